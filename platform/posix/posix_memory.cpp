// Memory queries for both POSIX platforms (the players' and the headless
// one): physical memory from sysconf, the process's limits from getrlimit.
// Any thread.
#include <sys/resource.h>
#include <unistd.h>

#include "platform/platform.h"

uint64_t platformPhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// The address-space and data limits (ulimit -v, ulimit -d): an allocation
// past either fails.
uint64_t platformProcessMemoryLimitBytes() {
    uint64_t smallest = 0;
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit;
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
        const uint64_t bytes = static_cast<uint64_t>(limit.rlim_cur);
        if (smallest == 0 || bytes < smallest) smallest = bytes;
    }
    return smallest;
}
