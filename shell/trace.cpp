// State lines on stderr for scripted runs (QUILVANE_TRACE=1). Main thread only.
#include "shell/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool tracingOn() {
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
