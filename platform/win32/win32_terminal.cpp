// The standard error stream's kind over the Windows C library: _isatty is
// true for a character device (a console) and false for a file or a pipe.
// Any thread.
#include <io.h>

#include <cstdio>

#include "platform/terminal.h"

bool platformStandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
