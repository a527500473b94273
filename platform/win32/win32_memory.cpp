// Memory queries for both Windows platforms: physical memory from
// GlobalMemoryStatusEx; the process's limit from the job object it runs in,
// if that job caps the memory of its processes or of the whole job (Windows
// has no per-process address-space limit of its own). Any thread.
#include <windows.h>

#include "platform/platform.h"

uint64_t platformPhysicalMemoryBytes() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) == 0) return 0;
    return status.ullTotalPhys;
}

uint64_t platformProcessMemoryLimitBytes() {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job;
    ZeroMemory(&job, sizeof job);
    // A null handle asks about the job of the calling process; outside a
    // job the call fails and there is no limit.
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                  nullptr) == 0)
        return 0;
    uint64_t smallest = 0;
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) smallest = job.ProcessMemoryLimit;
    if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0 && job.JobMemoryLimit > 0 &&
        (smallest == 0 || job.JobMemoryLimit < smallest))
        smallest = job.JobMemoryLimit;
    return smallest;
}
