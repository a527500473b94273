// Temporary files over POSIX: mkstemps in $TMPDIR, or /tmp when it is unset
// or empty (the file is created with mode 0600). Any thread.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/temp_file.h"

bool platformCreateTempFile(const char* prefix, const char* suffix, std::string& path) {
    const char* directory = std::getenv("TMPDIR");
    if (directory == nullptr || *directory == 0) directory = "/tmp";
    std::string name = std::string(directory) + "/" + prefix + "XXXXXX" + suffix;
    const int fd = mkstemps(name.data(), static_cast<int>(std::strlen(suffix)));  // the suffix stays
    if (fd < 0) return false;
    close(fd);
    path = name;
    return true;
}
