// Frame pacing and rate measurement over the platform counter.
//
// Main thread: initTiming, measureImageRate, paceFrame. Audio device thread:
// measureAudioRate. The two rings of shell.pacing are each touched by one
// thread only; the published rates are atomic 32-bit words.
#include "shell/pacing.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// Shifts the ring by one reading, appends the counter now and publishes the
// resulting rate.
void measureRate(RateRing& ring, std::atomic<uint32_t>& rate) {
    std::memmove(&ring.times[0], &ring.times[1], sizeof(uint64_t) * (RATE_READINGS - 1));
    ring.times[RATE_READINGS - 1] = platformCounter();
    const uint64_t elapsed = ring.times[RATE_READINGS - 1] - ring.times[0];
    rate.store(rateFromElapsed(shell.pacing.counterFrequency, elapsed), std::memory_order_relaxed);
}

}  // namespace

uint32_t rateFromElapsed(uint64_t counterFrequency, uint64_t elapsedTicks) {
    if (elapsedTicks == 0) return 0xFFFFFFFFu;
    // 100 x 60 intervals x 2, so that the final halving rounds half up; the
    // product wraps modulo 2^64 and both divisions truncate.
    const uint64_t doubled = (counterFrequency * 12000u) / elapsedTicks;
    return static_cast<uint32_t>((doubled + 1) / 2);
}

void initTiming() {
    PacingState& pacing = shell.pacing;
    pacing.counterFrequency = platformCounterFrequency();
    // 1/60 s, rounded to the nearest tick (integer division of f + 30)
    pacing.pacePeriod = (pacing.counterFrequency + PACE_SLOTS_PER_SECOND / 2) / PACE_SLOTS_PER_SECOND;
    pacing.paceReference = platformCounter();
    const uint64_t now = platformCounter();
    // A history of one event per slot, the newest one slot before now.
    for (int32_t k = 0; k < RATE_READINGS; ++k) {
        const uint64_t reading =
            now - static_cast<uint64_t>(RATE_READINGS - k) * pacing.pacePeriod;
        pacing.audioTimes.times[k] = reading;
        pacing.imageTimes.times[k] = reading;
    }
}

void measureAudioRate() { measureRate(shell.pacing.audioTimes, shell.audioRate); }

void measureImageRate() { measureRate(shell.pacing.imageTimes, shell.imageRate); }

void paceFrame() {
    PacingState& pacing = shell.pacing;
    measureImageRate();
    uint64_t now = platformCounter();
    const uint64_t maxOwed = PACE_MAX_OWED_SLOTS * pacing.pacePeriod;
    if (now - pacing.paceReference > maxOwed) pacing.paceReference = now - maxOwed;
    // Busy-wait: passes start on slot boundaries with the counter's
    // resolution rather than a sleep's.
    while (now - pacing.paceReference < pacing.pacePeriod) now = platformCounter();
    pacing.paceReference += pacing.pacePeriod;
}
