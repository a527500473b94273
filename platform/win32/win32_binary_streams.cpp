// Linked into every Windows program (not through a library, so that it is
// never left out): files and the standard streams are opened as bytes, the
// way they are on POSIX systems. Without this the C runtime turns every
// "\n" written to a stream opened without "b" (the standard output, the
// renderer's grid text) into "\r\n", and the outputs would differ from the
// Linux programs' byte for byte. Runs before main, on the main thread.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

namespace {
struct BinaryStreams {
    BinaryStreams() {
        _fmode = _O_BINARY;  // the default mode of every later open
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
    }
};
const BinaryStreams binaryStreams;
}  // namespace
