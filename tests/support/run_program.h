// Runs another program of the build (the renderer, a generator) from a test:
// started directly with an argument vector, never through a shell, so no path
// or argument is ever parsed as a command; its standard output and error go to
// files. Test thread only; POSIX.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/files.h"

extern char** environ;

struct ProgramRun {
    int status = -1;     // exit status; -1 when it could not start or did not exit normally
    int signal = 0;      // the signal that ended it, 0 when it exited
    std::string output;  // what it wrote on standard output
    std::string errors;  // what it wrote on standard error
};

// Runs `program` with `arguments` (argv[1] onwards) and waits for it. Its
// standard output and error pass through `outputPath` and `errorsPath` (files
// the caller's temporary folder owns); standard input is /dev/null.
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
