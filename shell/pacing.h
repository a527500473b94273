// Frame pacing and the two rate meters (audio callbacks and pictures per
// second), measured with the platform's monotonic counter.
#pragma once

#include <atomic>
#include <cstdint>

// Measured rates in hundredths (6000 = 60.00 per second). audioRate is
// written by the audio thread and read by the view on the main thread.
extern std::atomic<uint32_t> audioRate;
extern std::atomic<uint32_t> imageRate;
