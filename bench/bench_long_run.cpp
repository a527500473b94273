// The long runs: an hour of song time at 60 frames per second and ten
// minutes at 1000 and at 48000, in simulated time, with the playback loop,
// the callback and the device ring over a simulated sound device, seeded
// seeks, pauses, restarts and scale and language changes, and the device's
// 32-bit position wrapping early on (tests/support/playback_simulation.h).
// Prints what each run did and whether everything held; exit status 1 when
// something did not. The minutes-long versions run in the tests
// (tests/shell/long_run_test.cpp).
//
//   bench_long_run-19 [--quick]   (--quick: a tenth of each run)
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tests/support/playback_simulation.h"

namespace {

struct Run {
    const char* name;
    int32_t framesPerSecond;
    double songSeconds;
    double runSeconds;
    uint32_t passMicros;
};

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const Run runs[] = {
        {"60 fps, one hour", 60, 300.0, 3600.0, 500},
        {"1000 fps, ten minutes", 1000, 60.0, 600.0, 2000},
        {"48000 fps, ten minutes", 48000, 2.0, 600.0, 2000},
    };
    bool allHeld = true;
    for (const Run& run : runs) {
        SimulationConfig config;
        config.framesPerSecond = run.framesPerSecond;
        config.songSeconds = quick ? run.songSeconds / 10 : run.songSeconds;
        config.runSeconds = quick ? run.runSeconds / 10 : run.runSeconds;
        config.warmUpSeconds = config.runSeconds < 600 ? config.runSeconds / 10 : 60.0;
        config.passMicros = run.passMicros;
        config.secondsBeforeWrap = 30.0;
        config.seed = static_cast<uint32_t>(run.framesPerSecond) * 7 + 3;
        const auto started = std::chrono::steady_clock::now();
        const SimulationResult r = runPlaybackSimulation(config);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const bool held = r.wrongBytes == 0 && r.frameDrift == 0 && r.leadViolations == 0 &&
                          r.pastMark == 0 && r.soundSideAllocations == 0 &&
                          r.liveBytesHigh == r.liveBytesLow && r.positionWraps >= 1;
        allHeld = allHeld && held;
        std::printf(
            "%s (%.0f s simulated in %.1f s): %llu callbacks (%llu playing), %llu passes, "
            "%llu bytes played over %llu ring passes and %llu position wrap(s); %llu toggles, "
            "%llu seeks, %llu restarts, %llu scale and %llu language changes; wrong bytes %llu, "
            "frame drift %lld, lead violations %llu, past the mark %llu, sound-side allocations "
            "after %.0f s: %llu, memory in use %lld..%lld bytes: %s\n",
            run.name, config.runSeconds, seconds, static_cast<unsigned long long>(r.callbacks),
            static_cast<unsigned long long>(r.playingCallbacks),
            static_cast<unsigned long long>(r.passes), static_cast<unsigned long long>(r.bytesPlayed),
            static_cast<unsigned long long>(r.ringPasses),
            static_cast<unsigned long long>(r.positionWraps),
            static_cast<unsigned long long>(r.toggles), static_cast<unsigned long long>(r.seeks),
            static_cast<unsigned long long>(r.restarts),
            static_cast<unsigned long long>(r.scaleChanges),
            static_cast<unsigned long long>(r.languageChanges),
            static_cast<unsigned long long>(r.wrongBytes), static_cast<long long>(r.frameDrift),
            static_cast<unsigned long long>(r.leadViolations),
            static_cast<unsigned long long>(r.pastMark), config.warmUpSeconds,
            static_cast<unsigned long long>(r.soundSideAllocations),
            static_cast<long long>(r.liveBytesLow), static_cast<long long>(r.liveBytesHigh),
            held ? "all held" : "FAILED");
        std::fflush(stdout);
    }
    return allHeld ? 0 : 1;
}
