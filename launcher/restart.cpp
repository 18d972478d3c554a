// The restart in place.
#include "launcher/restart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "launcher/run_folder.h"
#include "runtime/log.h"

namespace fs = std::filesystem;

namespace {

fs::path g_program;
std::vector<std::string> g_arguments;

} // namespace

void RequestRestart(const fs::path& program, const std::vector<std::string>& arguments) {
    g_program = program;
    g_arguments = arguments;
}

const fs::path& RestartProgram() { return g_program; }
const std::vector<std::string>& RestartArguments() { return g_arguments; }

void ClearRestart() {
    g_program.clear();
    g_arguments.clear();
}

int RestartIfRequested(int status) {
    if (g_program.empty()) return status;
    std::vector<std::string> words;
    words.push_back(g_program.string());
    words.insert(words.end(), g_arguments.begin(), g_arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    Log("[setup] restarting %s", g_program.c_str());
    std::fflush(nullptr);
    KeepRunFolderAcrossExec();
    ::execv(g_program.c_str(), argv.data());
    const int error = errno;
    Log("[setup] the installer could not be restarted: %s: %s", g_program.c_str(), std::strerror(error));
    std::fprintf(stderr, "%s: the installer could not be restarted: %s\n", g_program.c_str(), std::strerror(error));
    return 1;
}
