// The window step and the end of the process, built on the platform.
#include "shell/process_end.h"

#include <cstdio>

#include "platform/platform.h"

void pumpOneEvent() {
    if (platformPumpOneEvent()) endProcess(0);
}

void endProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    platformEndProcess(status);
}
