// Runs the renderer of the test's own build (QUILVANE_RENDERER, set by CMake)
// with an argument vector and no shell; its output and errors pass through
// files in the test's temporary folder. Test thread only.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

inline ProgramRun runRenderer(const TempDir& dir, const std::vector<std::string>& arguments) {
    return runProgram(QUILVANE_RENDERER, arguments, dir.file("renderer.out"),
                      dir.file("renderer.err"));
}
