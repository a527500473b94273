// The command line of a Windows program started with an argument vector:
// every argument quoted by the rules that the C runtime's start-up (and
// CommandLineToArgvW) undo, so that the child's argv is exactly the vector.
// Used by the child processes of the Windows platform and by the tests that
// start programs. Any thread.
#pragma once

#include <string>
#include <vector>

// One argument as the C runtime's parser reads it back: as it is when it
// holds no blank and no quote; otherwise in quotes, every quote escaped by a
// backslash and the backslashes before a quote (or the closing quote)
// doubled.
inline void appendQuotedArgument(std::string& line, const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += argument;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

inline std::string win32CommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (size_t k = 0; k < arguments.size(); ++k) {
        if (k > 0) line += ' ';
        appendQuotedArgument(line, arguments[k]);
    }
    return line;
}
