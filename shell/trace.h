// State lines for scripted end-to-end runs. The player prints nothing, except
// when the environment variable QUILVANE_TRACE is 1: then each change of
// stage ("chooser", "loading", "paused", "playing", "exported", ...) is
// printed as one line on stderr, so that a test can follow the program
// without looking at the screen. Main thread only.
#pragma once

#include <cstdint>

// Prints `state` as one line on stderr when tracing is on.
void traceState(const char* state);

// Called once per playback pass with the measured rates (hundredths): when
// tracing is on, every 60th call prints "rates IMAGE AUDIO" on stderr, so a
// test can check that playback holds its rate without reading the screen.
void traceRates(uint32_t imageRate, uint32_t audioRate);
