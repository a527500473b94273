// The end of the process for both Windows platforms: TerminateProcess on
// the process itself. Unlike ExitProcess (what exit and _Exit come to), it
// does not let the system's libraries run their clean-up while the audio
// device thread may still be inside winmm: under Wine that clean-up could
// crash the process now and then, ending it with a signal instead of the
// status. Any thread.
#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"

void platformEndProcess(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);  // not reached: the call above does not return for its own process
}
