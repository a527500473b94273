// Runs another program of the build (the renderer, a generator) from a test:
// started directly with an argument vector, never through a shell, so no path
// or argument is ever parsed as a command; its standard output and error go to
// files. Test thread only; POSIX posix_spawn, or CreateProcess on Windows.
#pragma once

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN  // nothing that clashes with the program's names
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/files.h"
#ifdef _WIN32
#include "platform/win32/win32_command_line.h"
#else
extern char** environ;
#endif

struct ProgramRun {
    int status = -1;     // exit status; -1 when it could not start or did not exit normally
    int signal = 0;      // the signal that ended it, 0 when it exited
    std::string output;  // what it wrote on standard output
    std::string errors;  // what it wrote on standard error
};

// Runs `program` with `arguments` (argv[1] onwards) and waits for it. Its
// standard output and error pass through `outputPath` and `errorsPath` (files
// the caller's temporary folder owns); standard input is /dev/null.
#ifdef _WIN32
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& outputPath, const std::string& errorsPath) {
    ProgramRun run;
    SECURITY_ATTRIBUTES inherited = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, 0, nullptr);
    const HANDLE output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE errors = CreateFileA(errorsPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string line = win32CommandLine(argv);
    PROCESS_INFORMATION started = {};
    const BOOL created = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &started);
    for (const HANDLE handle : {input, output, errors})
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (created == 0) {
        run.errors = "cannot start " + program;
        return run;
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(started.hProcess, &code) != 0) run.status = static_cast<int>(code);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    run.output = readText(outputPath);
    run.errors += readText(errorsPath);
    return run;
}
#else
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& outputPath, const std::string& errorsPath) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ProgramRun run;
    pid_t pid = -1;
    const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        run.errors = "cannot start " + program;
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.output = readText(outputPath);
    run.errors += readText(errorsPath);
    return run;
}
#endif
