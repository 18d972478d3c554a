// The restart in place.
#include "launcher/restart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <signal.h>
#include <unistd.h>

#include "launcher/run_folder.h"
#include "runtime/log.h"

namespace fs = std::filesystem;

namespace {

// The recorded restart; an empty g_program means none was asked for.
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

namespace {

// The signals that end the installer.
constexpr int QUIT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Built afresh for each block and unblock of SIGINT, SIGTERM and SIGHUP.
sigset_t QuitSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : QUIT_SIGNALS) sigaddset(&set, signal);
    return set;
}

// The quit signal waiting in `pending`, 0 when none.
int PendingQuitSignal(const sigset_t& pending) {
    // Checked in the list's order, so with several signals pending, SIGINT wins.
    for (const int signal : QUIT_SIGNALS) {
        if (sigismember(&pending, signal) == 1) return signal;
    }
    return 0;
}

} // namespace

void ReleaseQuitSignals() {
    const sigset_t set = QuitSignalSet();
    // Unblocking delivers at once any of the three that is pending, under its current disposition.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int RestartIfRequested(int status, int (*quitSignal)()) {
    if (g_program.empty()) return status;
    // From here on a quit signal waits; one that came before has been noted.
    const sigset_t set = QuitSignalSet();
    // Blocked before checking, so a signal arriving after the check waits instead of ending the
    // process between the check and execv.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A signal the program noted takes precedence over a pending one.
    const int noted = quitSignal ? quitSignal() : 0;
    if (const int signal = noted ? noted : PendingQuitSignal(pending)) {
        Log("[setup] the restart was dropped: signal %d (%s) came to end the installer", signal, strsignal(signal));
        ClearRestart();
        // Unblocking here delivers the pending signal, which may end the process before `status`
        // is returned.
        ReleaseQuitSignals();
        return status;
    }
    std::vector<std::string> words;
    words.push_back(g_program.string());
    words.insert(words.end(), g_arguments.begin(), g_arguments.end());
    std::vector<char*> argv;
    // `argv` points into `words`, which must outlive execv. argv[0] is the program path.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    Log("[setup] restarting %s", g_program.c_str());
    // Unflushed stdio buffers, the log's included, would be lost across exec.
    std::fflush(nullptr);
    KeepRunFolderAcrossExec();
    ::execv(g_program.c_str(), argv.data());
    // errno is saved first, since ReleaseQuitSignals and Log may change it.
    const int error = errno;
    ReleaseQuitSignals();
    Log("[setup] the installer could not be restarted: %s: %s", g_program.c_str(), std::strerror(error));
    std::fprintf(stderr, "%s: the installer could not be restarted: %s\n", g_program.c_str(), std::strerror(error));
    return 1;
}
