// State lines on stderr for scripted runs (QUILVANE_TRACE=1). Main thread only.
#include "shell/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool tracingOn() {
    // Read once, at the first call; later changes to the environment have no effect.
    static const bool on = [] {
        const char* value = std::getenv("QUILVANE_TRACE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return on;
}
}  // namespace

void traceState(const char* state) {
    if (!tracingOn()) return;
    std::fprintf(stderr, "%s\n", state);
    std::fflush(stderr);
}

// Both rates print as raw hundredths, so 60.00 per second appears as 6000.
void traceRates(uint32_t imageRate, uint32_t audioRate) {
    if (!tracingOn()) return;
    static uint32_t passes = 0;
    // Calls 1 to 59 print nothing and the 60th does, about one line a second at 60 passes.
    if (++passes % 60 != 0) return;
    std::fprintf(stderr, "rates %u %u\n", imageRate, audioRate);
    std::fflush(stderr);
}
