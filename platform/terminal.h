// Whether the standard error stream is a terminal, where the renderer draws
// its progress bars (a file or a pipe gets none).
//
// Implemented in platform/posix/ with isatty; a Windows build asks the C
// library, which tells a console from a file or a pipe by GetFileType. Any
// thread.
#pragma once

bool platformStandardErrorIsTerminal();
