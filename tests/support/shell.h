#pragma once
// Running a command line through the shell from a test, as a user would type
// it: its standard output and error come back as text, with its exit status.
#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/wait.h>

namespace testsupport {

// Runs `command` with its standard error joined to its output, which comes
// back in `out`; the exit status, or -1 when it did not exit normally.
inline int Shell(const std::string& command, std::string& out) {
    out.clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A path in single quotes for a command line (paths here hold no quote).
inline std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

} // namespace testsupport
