#pragma once
// The command-line tools' answer to bad usage: the problem and a pointer to
// --help on standard error, then exit status 2.
#include <cstdio>
#include <string>

namespace tools {

constexpr int EXIT_USAGE = 2;

// Prints "PROGRAM: PROBLEM" and the --help hint; returns EXIT_USAGE.
inline int UsageError(const char* program, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, problem.c_str(), program);
    return EXIT_USAGE;
}

} // namespace tools
