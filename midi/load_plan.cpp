// The load's plan: thread counts and bounds.
#include "midi/load_plan.h"

#include <algorithm>
#include <thread>

#include "synth/frame_grid.h"

namespace {

// Smaller files are read on one thread, where starting the threads costs
// more than they save; the bound falls with the rate, because every note
// then covers more frames to deposit (measured with bench_first_phase's
// small songs; the figures are in the performance notes).
constexpr uint64_t PARALLEL_MIN_BYTES = 1 << 20;         // at 60 frames per second and below
constexpr uint64_t PARALLEL_MIN_BYTES_FLOOR = 96 << 10;  // at high rates

constexpr uint32_t DEFERRED_NOTES = 2048;

// A track's spread is this many parts of it for every thread.
constexpr uint64_t SPREAD_PARTS_PER_THREAD = 8;
constexpr uint64_t ZERO_LEAD_SECONDS = 16;

constexpr uint64_t LEAST_RUN_BYTES = 16 << 10;
constexpr uint64_t MOST_RUN_BYTES = 256 << 10;
constexpr uint64_t RUNS_PER_THREAD = 8;

}  // namespace

int32_t loadingThreadsFor(const LoadSettings& settings, uint64_t fileSize,
                          int32_t framesPerSecond) {
    int32_t threads = settings.threads;
    if (threads <= 0) threads = static_cast<int32_t>(std::thread::hardware_concurrency());
    if (threads < 1) threads = 1;
    // 1 MB x 60 / fps (floor), within the floor and 1 MB.
    const uint64_t rate = framesPerSecond > 60 ? static_cast<uint64_t>(framesPerSecond) : 60;
    const uint64_t minimum = std::max(PARALLEL_MIN_BYTES * 60 / rate, PARALLEL_MIN_BYTES_FLOOR);
    if (!settings.parallelAlways && fileSize < minimum) threads = 1;
    return threads;
}

uint32_t deferredNotesPerThread(const LoadSettings& settings) {
    return settings.deferredNotes > 0 ? settings.deferredNotes : DEFERRED_NOTES;
}

uint32_t binFloorLagFrames(int32_t framesPerSecond) {
    return static_cast<uint32_t>(std::max(framesPerSecond, 16));
}

uint64_t zeroLeadRows(int32_t framesPerSecond) {
    return ZERO_LEAD_SECONDS * static_cast<uint64_t>(std::max(framesPerSecond, 1));
}

uint64_t trackSpreadBytes(uint64_t length, int32_t threads) {
    const uint64_t parts = SPREAD_PARTS_PER_THREAD * static_cast<uint64_t>(std::max(threads, 1));
    return std::min<uint64_t>(length / parts, 4 << 20);  // floor
}

uint64_t runBytesFor(const LoadSettings& settings, uint64_t fileSize, int32_t threads) {
    if (settings.runBytes > 0) return settings.runBytes;
    const uint64_t share = fileSize / (RUNS_PER_THREAD * static_cast<uint64_t>(std::max(threads, 1)));  // floor
    return std::clamp(share, LEAST_RUN_BYTES, MOST_RUN_BYTES);
}
