// A new start of the player over Windows: a new process of the program's own
// file (GetModuleFileNameA, never a search), started with CreateProcessA
// and a command line that quotes the song's name as one argument
// (win32_command_line.h), so that the new program's argv[1] is the name
// exactly, blanks and quotes included; then this process ends with status 0.
//
// Why a new process rather than running the stages again: the stages of a
// run never repeat within one process, and the audio device thread, which
// has no stop operation, keeps calling the playback callback on the
// program's state until the process ends. Ending this process ends every
// thread of the run at once (the window and the sound device go with it),
// and the new start is as fresh as the first.
//
// The new process inherits this one's standard handles (a trace on stderr
// goes on in the same place) and nothing else: they are handed over by name
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). It may take the foreground, which
// this process gives it leave to.
//
// Main thread.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_command_line.h"

namespace {

// The program's own file; empty when the system does not say.
std::string ownProgramFile() {
    std::vector<char> name(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameA(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return "";
        if (length < name.size()) return std::string(name.data(), length);
        name.resize(name.size() * 2);  // cut short: ask again with more room
    }
}

}  // namespace

void platformStartAfresh(const std::string& songPath) {
    const std::string program = ownProgramFile();
    if (program.empty()) return;

    // Inheritable copies of the standard handles this process has.
    STARTUPINFOEXA startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* slots[3] = {&startup.StartupInfo.hStdInput, &startup.StartupInfo.hStdOutput,
                        &startup.StartupInfo.hStdError};
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE inherited[3];
    DWORD inheritedCount = 0;
    for (int k = 0; k < 3; ++k) {
        const HANDLE own = GetStdHandle(which[k]);
        HANDLE copy = nullptr;
        if (own != nullptr && own != INVALID_HANDLE_VALUE &&
            DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                            DUPLICATE_SAME_ACCESS) != 0) {
            *slots[k] = copy;
            inherited[inheritedCount++] = copy;
        }
    }

    SIZE_T listBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
    std::vector<unsigned char> listStorage(listBytes);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
    bool listMade = InitializeProcThreadAttributeList(list, 1, 0, &listBytes) != 0;
    if (listMade && inheritedCount > 0 &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  inheritedCount * sizeof(HANDLE), nullptr, nullptr) == 0) {
        DeleteProcThreadAttributeList(list);
        listMade = false;
    }
    std::string line = win32CommandLine({program, songPath});
    PROCESS_INFORMATION started = {};
    BOOL created = FALSE;
    if (listMade) {
        startup.lpAttributeList = list;
        AllowSetForegroundWindow(ASFW_ANY);
        created = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr,
                                 inheritedCount > 0 ? TRUE : FALSE, EXTENDED_STARTUPINFO_PRESENT,
                                 nullptr, nullptr, &startup.StartupInfo, &started);
        DeleteProcThreadAttributeList(list);
    }
    for (DWORD k = 0; k < inheritedCount; ++k) CloseHandle(inherited[k]);
    if (created == 0) return;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    platformEndProcess(0);
}
