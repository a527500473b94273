// Frame pacing and rate measurement.
#include "shell/pacing.h"

std::atomic<uint32_t> audioRate{0};
std::atomic<uint32_t> imageRate{0};
