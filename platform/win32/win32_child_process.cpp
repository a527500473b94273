// Child processes over Windows: CreateProcess with a command line made from
// the argument vector (win32_command_line.h), so the child's argv is exactly
// `arguments`; never cmd.exe, so no argument is ever read as a command. One anonymous
// pipe made with CreatePipe; the end the child gets is the only handle it
// inherits besides the null device and this program's error output: the
// three are handed over by name (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), so a
// child another thread starts at the same moment inherits none of them,
// and each pipe sees its end as soon as its own child has ended. The
// program is searched on PATH by this file (the directories of PATH only,
// the name as given or with .exe or .com added), not by CreateProcess, whose
// own search looks in this program's folder and the current one first.
//
// Each child is used by one thread at a time (the renderer's main thread for
// ffmpeg, a test's thread); children may be started from several threads
// at once.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/stop_requests.h"
#include "platform/win32/win32_command_line.h"

namespace {

// A picture of the video is about 3 MB; a large pipe buffer lets it pass in
// a few copies. Writes go in pieces of this size at most, so that a stop
// request is seen between them.
constexpr DWORD PIPE_BUFFER_BYTES = 1 << 20;
constexpr size_t WRITE_PIECE_BYTES = 1 << 20;

bool isProgramFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool hasProgramExtension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    const size_t slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string extension = name.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension == ".exe" || extension == ".com";
}

// The program `name` stands for: a name with a folder in it as it is (with
// .exe added when it has no extension), otherwise the first match in the
// folders of PATH. Empty when there is none.
std::string programPath(const std::string& name) {
    std::vector<std::string> names;
    if (hasProgramExtension(name)) {
        names.push_back(name);
    } else {
        names.push_back(name + ".exe");
        names.push_back(name + ".com");
    }
    if (name.find_first_of("/\\:") != std::string::npos) {
        for (const std::string& candidate : names)
            if (isProgramFile(candidate)) return candidate;
        return "";
    }
    const char* value = std::getenv("PATH");
    const std::string path = value != nullptr ? value : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(';', start);
        if (end == std::string::npos) end = path.size();
        std::string directory = path.substr(start, end - start);
        if (directory.size() >= 2 && directory.front() == '"' && directory.back() == '"')
            directory = directory.substr(1, directory.size() - 2);
        if (!directory.empty()) {
            if (directory.back() != '\\' && directory.back() != '/') directory += '\\';
            for (const std::string& candidate : names)
                if (isProgramFile(directory + candidate)) return directory + candidate;
        }
        start = end + 1;
    }
    return "";
}

// The errno value nearest to a Windows error.
int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            return ENOEXEC;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        default:
            return EIO;
    }
}

HANDLE handleOf(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

ChildEnd endOf(ChildProcess& child) {
    DWORD code = 0;
    ChildEnd end;
    if (GetExitCodeProcess(handleOf(child.process), &code) == 0) {
        end.state = ChildState::lost;
    } else {
        end.state = ChildState::exited;
        end.code = static_cast<int>(code);
    }
    CloseHandle(handleOf(child.process));
    child.process = -1;
    return end;
}

}  // namespace

ChildStart platformStartChild(const std::vector<std::string>& arguments, ChildPipe pipe,
                              ChildProcess& child, int& error) {
    child = ChildProcess{};
    if (arguments.empty()) {
        error = EINVAL;
        return ChildStart::failed;
    }
    const std::string program = programPath(arguments[0]);
    if (program.empty()) {
        error = ENOENT;
        return ChildStart::notFound;
    }

    // The pipe: both ends private at first; the child's end is made
    // inheritable on its own below.
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (CreatePipe(&readEnd, &writeEnd, nullptr, PIPE_BUFFER_BYTES) == 0) {
        error = errnoOf(GetLastError());
        return ChildStart::failed;
    }
    const bool toInput = pipe == ChildPipe::toInput;
    const HANDLE childEnd = toInput ? readEnd : writeEnd;
    const HANDLE ourEnd = toInput ? writeEnd : readEnd;

    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE nullDevice = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                          OPEN_EXISTING, 0, nullptr);
    // This program's error output, as an inheritable copy (or the null
    // device when it has none).
    HANDLE errors = nullptr;
    const HANDLE ownErrors = GetStdHandle(STD_ERROR_HANDLE);
    if (toInput && ownErrors != nullptr && ownErrors != INVALID_HANDLE_VALUE)
        DuplicateHandle(GetCurrentProcess(), ownErrors, GetCurrentProcess(), &errors, 0, TRUE,
                        DUPLICATE_SAME_ACCESS);
    SetHandleInformation(childEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    STARTUPINFOEXA startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = toInput ? childEnd : nullDevice;
    startup.StartupInfo.hStdOutput = toInput ? nullDevice : childEnd;
    startup.StartupInfo.hStdError =
        toInput ? (errors != nullptr ? errors : nullDevice) : nullDevice;

    // The handles the child inherits, each once (the list refuses a handle
    // named twice): its three standard handles and nothing else.
    HANDLE inherited[3];
    DWORD inheritedCount = 0;
    for (HANDLE handle : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
                          startup.StartupInfo.hStdError}) {
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
        bool named = false;
        for (DWORD k = 0; k < inheritedCount; ++k) named = named || inherited[k] == handle;
        if (!named) inherited[inheritedCount++] = handle;
    }
    SIZE_T listBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
    std::vector<unsigned char> listStorage(listBytes);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
    bool listMade = InitializeProcThreadAttributeList(list, 1, 0, &listBytes) != 0;
    if (listMade &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  inheritedCount * sizeof(HANDLE), nullptr, nullptr) == 0) {
        DeleteProcThreadAttributeList(list);
        listMade = false;
    }
    BOOL created = FALSE;
    DWORD createError = GetLastError();
    PROCESS_INFORMATION started = {};
    if (listMade) {
        startup.lpAttributeList = list;
        std::string line = win32CommandLine(arguments);
        created = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                 EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &startup.StartupInfo, &started);
        createError = GetLastError();
        DeleteProcThreadAttributeList(list);
    }
    CloseHandle(childEnd);
    if (nullDevice != INVALID_HANDLE_VALUE) CloseHandle(nullDevice);
    if (errors != nullptr) CloseHandle(errors);
    if (created == 0) {
        CloseHandle(ourEnd);
        error = errnoOf(createError);
        return error == ENOENT ? ChildStart::notFound : ChildStart::failed;
    }
    CloseHandle(started.hThread);
    child.process = reinterpret_cast<intptr_t>(started.hProcess);
    child.pipe = reinterpret_cast<intptr_t>(ourEnd);
    child.direction = pipe;
    return ChildStart::started;
}

bool platformFindProgram(const char* name) { return !programPath(name).empty(); }

// ---- The pipe -----------------------------------------------------------------

PipeWrite platformWriteToChild(ChildProcess& child, const uint8_t* bytes, size_t byteCount,
                               size_t& written) {
    written = 0;
    if (platformStopRequest() != 0) return PipeWrite::interrupted;
    const DWORD piece = static_cast<DWORD>(byteCount < WRITE_PIECE_BYTES ? byteCount : WRITE_PIECE_BYTES);
    DWORD wrote = 0;
    if (WriteFile(handleOf(child.pipe), bytes, piece, &wrote, nullptr) != 0 && wrote > 0) {
        written = wrote;
        child.handedOver += wrote;
        return PipeWrite::wrote;
    }
    const DWORD failure = GetLastError();
    if (failure == ERROR_BROKEN_PIPE || failure == ERROR_NO_DATA) return PipeWrite::readerGone;
    // A write cancelled by a stop request (see win32_stop_requests.cpp).
    if (failure == ERROR_OPERATION_ABORTED || platformStopRequest() != 0)
        return PipeWrite::interrupted;
    errno = errnoOf(failure);
    return PipeWrite::failed;
}

// A write into an anonymous pipe has copied the bytes when it returns, so
// lending is writing and the child never needs this program's bytes later.
PipeWrite platformLendToChild(ChildProcess& child, const uint8_t* bytes, size_t byteCount,
                              size_t& lent) {
    return platformWriteToChild(child, bytes, byteCount, lent);
}

uint64_t platformChildHasRead(ChildProcess& child, uint64_t /*atLeast*/) {
    return child.handedOver;
}

void platformReadFromChild(ChildProcess& child, std::string& output) {
    if (child.pipe == -1) return;
    for (;;) {
        DWORD available = 0;
        if (PeekNamedPipe(handleOf(child.pipe), nullptr, 0, nullptr, &available, nullptr) == 0 ||
            available == 0)
            return;  // nothing more for now, or the child has closed its end
        char buffer[4096];
        DWORD got = 0;
        const DWORD want = available < sizeof buffer ? available : sizeof buffer;
        if (ReadFile(handleOf(child.pipe), buffer, want, &got, nullptr) == 0 || got == 0) return;
        output.append(buffer, got);
    }
}

void platformClosePipe(ChildProcess& child) {
    if (child.pipe == -1) return;
    CloseHandle(handleOf(child.pipe));
    child.pipe = -1;
}

// ---- Ending -------------------------------------------------------------------

ChildEnd platformPollChild(ChildProcess& child) {
    if (child.process == -1) return ChildEnd{ChildState::lost, 0};
    const DWORD waited = WaitForSingleObject(handleOf(child.process), 0);
    if (waited == WAIT_TIMEOUT) return ChildEnd{};
    if (waited != WAIT_OBJECT_0) return ChildEnd{ChildState::lost, 0};
    return endOf(child);
}

ChildEnd platformWaitChild(ChildProcess& child) {
    if (child.process == -1) return ChildEnd{ChildState::lost, 0};
    if (WaitForSingleObject(handleOf(child.process), INFINITE) != WAIT_OBJECT_0)
        return ChildEnd{ChildState::lost, 0};
    return endOf(child);
}

void platformStopChild(const ChildProcess& child) {
    if (child.process != -1) TerminateProcess(handleOf(child.process), 1);
}
