// The standard error stream's kind over POSIX isatty. Any thread.
#include <unistd.h>

#include "platform/terminal.h"

bool platformStandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }
