// The end of the process for both POSIX platforms: _Exit, which runs no exit
// handler and no destructor. Any thread.
#include <cstdlib>

#include "platform/platform.h"

void platformEndProcess(int status) { std::_Exit(status); }
