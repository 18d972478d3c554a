// Process-level services on Linux: dynamic libraries, the running program,
// child processes, environment variables and dialogs through zenity/kdialog
// (SDL's folder dialog when neither is there).
#include "runtime/platform/platform.h"

#include "runtime/platform/clock.h"
#include "runtime/log.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

namespace plat {
namespace {

// Holds the reason for this thread's last failed OpenLibrary; LastErrorText hands it out once and
// leaves it empty.
thread_local std::string t_dlError;

// Steady-clock milliseconds, which wall-clock changes do not move, so the WaitForProcessExit
// deadline stays correct.
uint64_t MonotonicMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// True when `name` is a command on PATH.
bool HasTool(const char* name) { return !FindProgram(name).empty(); }

// One shell word holding exactly `text`.
std::string ShellQuote(const char* text) {
    // Each single quote inside becomes '\'' (close, escaped quote, reopen), so it's gives
    // 'it'\''s'; a null text gives the empty word ''.
    std::string quoted = "'";
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\'')
            quoted += "'\\''";
        else
            quoted += *p;
    }
    quoted += '\'';
    return quoted;
}

// Runs the command through the shell and drops its exit status, so a failed or dismissed dialog is
// not reported to the caller.
void RunIgnoringStatus(const std::string& command) {
    const int status = std::system(command.c_str());
    (void)status;
}

} // namespace

void* OpenLibrary(const std::filesystem::path& path) {
    if (!path.has_parent_path()) {
        // A bare name: a copy next to the program wins over the system's.
        const std::filesystem::path exe = ExecutablePath();
        if (!exe.empty()) {
            const std::filesystem::path candidate = exe.parent_path() / path;
            std::error_code ec;
            // Only an existing file is tried; when the existence check itself errors, the
            // candidate is treated as missing.
            if (std::filesystem::exists(candidate, ec) && !ec) {
                if (void* handle = dlopen(candidate.c_str(), RTLD_NOW)) return handle;
                dlerror(); // only the last attempt's reason is kept
            }
        }
    }
    // Either a path with folders, or a bare name left to the loader's usual search when the copy
    // next to the program failed.
    if (void* handle = dlopen(path.c_str(), RTLD_NOW)) return handle;
    const char* reason = dlerror();
    // A null or empty dlerror still stores a text, so LastErrorText does not fall back to an
    // unrelated errno.
    t_dlError = reason && *reason ? reason : "dlopen failed";
    return nullptr;
}

void* FindSymbol(void* library, const char* name) {
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

void CloseLibrary(void* library) {
    if (library) dlclose(library);
}

std::string LastErrorText() {
    if (!t_dlError.empty()) {
        std::string text;
        // Swapping empties the stored reason, so a second call reports strerror(errno) instead.
        text.swap(t_dlError);
        return text;
    }
    return std::strerror(errno);
}

// No version is read on this platform; callers always get an empty string.
std::string LibraryFileVersion(const std::filesystem::path&) { return {}; }

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    // The target of /proc/self/exe; any failure to read it gives an empty path.
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return path;
}

uint32_t CurrentProcessId() { return uint32_t(getpid()); }

std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> arguments;
    std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
    if (!file) return arguments;
    std::string current;
    bool first = true;
    int c;
    // Each NUL byte ends one argument, and the first, the program itself, is dropped: the bytes
    // app\0-v\0x\0 give {"-v", "x"}.
    while ((c = std::fgetc(file)) != EOF) {
        if (c != 0) {
            current += char(c);
            continue;
        }
        if (!first) arguments.push_back(current);
        first = false;
        current.clear();
    }
    std::fclose(file);
    return arguments;
}

uint32_t StartSelf(const std::vector<std::string>& arguments) {
    const std::filesystem::path exe = ExecutablePath();
    if (exe.empty()) return 0;
    // Everything the child needs is built before fork: a child of a threaded
    // process may not allocate.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    // argv[0] is the resolved executable path, not the name this process was started with.
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        execv(exe.c_str(), argv.data());
        // A failed execv ends the child with 127; the parent still gets its pid and learns of the
        // failure only from the exit status.
        _exit(127);
    }
    return uint32_t(pid);
}

bool WaitForProcessExit(uint32_t pid, uint32_t timeoutMs) {
    // 0 is StartSelf's failure value, taken as a process that is already gone.
    if (pid == 0) return true;
    const uint64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        // A child of ours that has ended stays a zombie (and answers the probe
        // below) until it is collected.
        int status = 0;
        if (waitpid(pid_t(pid), &status, WNOHANG) == pid_t(pid)) return true;
        // Signal 0 only probes: ESRCH means the process is gone, while EPERM means it exists but
        // belongs to someone else, so waiting goes on.
        if (kill(pid_t(pid), 0) != 0 && errno != EPERM) return true;
        const uint64_t now = MonotonicMs();
        if (now >= deadline) return false;
        // Polls every 20 ms, shorter near the deadline: a 50 ms timeout sleeps about 20, 20 and
        // 10; a zero timeout checks once and returns false.
        SleepMs(deadline - now < 20 ? deadline - now : 20);
    }
}

std::filesystem::path FindProgram(const char* name) {
    // Names with a slash are paths, not commands, and are not looked up.
    if (!name || !*name || std::strchr(name, '/')) return {};
    const char* env = getenv("PATH");
    const std::string path = env ? env : "/usr/bin:/bin";
    for (size_t start = 0;;) {
        const size_t colon = path.find(':', start);
        // The text between colons: PATH "/a::/b" gives "/a", "" and "/b" in that order.
        const std::string folder = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty element is the working folder: the bare name, relative to it.
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        std::error_code ec;
        // Directories are skipped, and access with X_OK checks execute permission for the real
        // user.
        if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return {};
}

void SetEnvironment(const char* name, const char* value) {
    // A null value removes the variable instead of setting it.
    if (!name) return;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

std::filesystem::path HomeFolder() {
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may report no limit (-1); 16 KiB is used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // The buffer doubles on each ERANGE, and growth stops once it reaches 1 MiB, after which the
    // lookup counts as failed.
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found && found->pw_dir && found->pw_dir[0] == '/') return found->pw_dir;
    return {};
}

std::filesystem::path XdgFolder(const char* name, const std::filesystem::path& fallback) {
    const char* value = getenv(name);
    return value && value[0] == '/' ? std::filesystem::path(value) : fallback;
}

bool DisablePowerThrottling() { return true; }

int CompareNoCase(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : ""); }

void ExitProcess(uint32_t exitCode) {
    // _exit skips stdio's own flushing and atexit handlers, so all C streams are flushed by hand
    // first; no destructors run.
    std::fflush(nullptr);
    _exit(int(exitCode));
}

FolderChoice ChooseFolder(const char* title, void* owner) {
    FolderChoice choice;
    std::string command;
    // zenity is preferred, then kdialog; SDL's dialog is asked only when neither command is on
    // PATH.
    if (HasTool("zenity")) {
        command = "zenity --file-selection --directory --title=" + ShellQuote(title) + " 2>/dev/null";
    } else if (HasTool("kdialog")) {
        // The unquoted ~ is expanded by the shell, so kdialog starts in the user's home folder.
        command = "kdialog --getexistingdirectory ~ --title " + ShellQuote(title) + " 2>/dev/null";
    } else {
        std::string reason;
        choice.shown = PickFolderWithSdl(title, owner, choice.folder, reason);
        if (!choice.shown) {
            choice.problem = "no folder picker: neither zenity nor kdialog is installed, and no desktop portal "
                             "answers (" + reason + ")";
        }
        return choice;
    }

    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        choice.problem = std::string("the folder picker could not be started: ") + std::strerror(errno);
        return choice;
    }
    // shown is true once the tool has started; a cancelled dialog prints nothing, which leaves
    // folder empty.
    choice.shown = true;
    std::string output;
    char piece[512];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, pipe)) > 0) output.append(piece, got);
    pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    choice.folder = std::filesystem::path(output);
    return choice;
}

std::filesystem::path PickFolder(const char* title, void* owner) { return ChooseFolder(title, owner).folder; }

void ShowMessageBox(const char* title, const char* text, MessageKind kind, void*) {
    const char* word = "info";
    const char* zenityOption = "--info";
    // The kdialog options end in a space because the quoted text is appended straight after them.
    const char* kdialogOption = "--msgbox ";
    if (kind == MessageKind::Warning) {
        word = "warning";
        zenityOption = "--warning";
        kdialogOption = "--sorry ";
    } else if (kind == MessageKind::Error) {
        word = "error";
        zenityOption = "--error";
        kdialogOption = "--error ";
    }
    // The message always goes to stderr and the log first, so it is kept even when no dialog tool
    // is installed.
    std::fprintf(stderr, "[%s] %s: %s\n", word, title ? title : "", text ? text : "");
    Log("[launcher] %s box: %s: %s", word, title ? title : "", text ? text : "");

    if (HasTool("zenity")) {
        RunIgnoringStatus(std::string("zenity ") + zenityOption + " --title=" + ShellQuote(title) +
                          " --text=" + ShellQuote(text) + " >/dev/null 2>&1");
    } else if (HasTool("kdialog")) {
        RunIgnoringStatus(std::string("kdialog ") + kdialogOption + ShellQuote(text) + " --title " +
                          ShellQuote(title) + " >/dev/null 2>&1");
    }
}

pid_t Spawn(const std::filesystem::path& exe, const std::vector<std::string>& args, const std::filesystem::path& cwd, int output,
            bool group, bool dieWithParent) {
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls run in the child.
    const std::string exeText = exe.string();
    const std::string cwdText = cwd.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(exeText.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Taken before fork so the child can tell whether the process that started it is still its
    // parent.
    const pid_t parent = getpid();
    // The child reports why it could not run the program through this pipe,
    // which closes by itself when execv succeeds.
    int report[2];
    // O_CLOEXEC closes the write end in the child when execv succeeds, so the parent then reads
    // end-of-file instead of an error number.
    if (pipe2(report, O_CLOEXEC) != 0) return 0;

    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        errno = error;
        return 0;
    }
    if (pid == 0) {
        close(report[0]);
        // Sends the child's errno to the parent, then ends the child with 127 without running any
        // exit handlers.
        const auto fail = [&](int error) {
            ssize_t ignored = write(report[1], &error, sizeof error);
            (void)ignored;
            _exit(127);
        };
        if (dieWithParent) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have died before the request took effect.
            if (getppid() != parent) _exit(127);
        }
        // The group is set in both processes, so it exists whichever of them runs first.
        if (group) setpgid(0, 0);
        if (output >= 0) {
            // Both standard output and standard error go to the same descriptor.
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
        }
        if (!cwdText.empty() && chdir(cwdText.c_str()) != 0) fail(errno);
        execv(exeText.c_str(), argv.data());
        fail(errno);
    }
    // The parent's copy of the write end must close, or the read below would never see end-of-file
    // after a successful execv.
    close(report[1]);
    // Also set the group from this side, so that a signal to the group sent
    // right after this call already reaches the child.
    if (group) setpgid(pid, pid);
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // A full int means the child failed before or inside execv; it is reaped so no zombie stays,
    // and its error is left in errno.
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        errno = error;
        return 0;
    }
    return pid;
}

} // namespace plat
