// The setup script runner: folder layout, process start, output reader and
// the "@@" line protocol.
#include "launcher/installer/setup_script.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "launcher/installer/installer_state.h"
#include "runtime/log.h"
#include "runtime/paths.h"
#include "runtime/platform/platform.h"
#include "runtime/platform/text.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t READ_CHUNK = 65536;
// The reader wakes at least this often to see a cancellation through.
constexpr int READER_TICK_MS = 100;
// The script's steps are numbered 1 to 9; 0 is "none yet".
constexpr long LAST_STEP = 9;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A fraction of the protocol as the state keeps it: 0 to 1, or -1 for "no
// measurable progress" (negative values, and what is not a number).
float Fraction(double value) {
    if (std::isnan(value) || value < 0.0) return -1.0f;
    return value > 1.0 ? 1.0f : static_cast<float>(value);
}

// "status name | path" of "@@prereq " and "@@pypkg ".
Prereq ParsePrereq(const std::string& rest) {
    Prereq item;
    const size_t space = rest.find(' ');
    const std::string status = rest.substr(0, space);
    item.ok = StartsWith(status, "ok");
    if (space == std::string::npos) return item;
    const std::string tail = rest.substr(space + 1);
    const size_t bar = tail.find(" | ");
    item.name = tail.substr(0, bar);
    if (bar != std::string::npos) item.path = tail.substr(bar + 3);
    return item;
}

void HandleDownload(const std::string& rest) {
    const size_t last = rest.rfind(' ');
    if (last == std::string::npos || last == 0) return;
    const size_t before = rest.rfind(' ', last - 1);
    if (before == std::string::npos) return;
    const std::string label = rest.substr(0, before);
    double done = std::strtod(rest.substr(before + 1, last - before - 1).c_str(), nullptr);
    const double total = std::strtod(rest.substr(last + 1).c_str(), nullptr);
    if (!(total > 0) || !std::isfinite(total) || !std::isfinite(done)) return;
    done = std::clamp(done, 0.0, total);
    g_inst.progress = Fraction(done / total);
    char text[512];
    std::snprintf(text, sizeof text, "%s  %.0f / %.0f MB", label.c_str(), done / 1048576.0, total / 1048576.0);
    g_inst.download = text;
}

// The step number at the start of `rest`, within the steps that exist.
int StepNumber(const std::string& rest) {
    const long value = std::strtol(rest.c_str(), nullptr, 10); // saturates instead of overflowing
    return static_cast<int>(std::clamp(value, 0L, LAST_STEP));
}

void LogIfCut(const OutputLines::Line& line) {
    if (line.dropped == 0) return;
    Log("[setup] an output line of %zu bytes was cut to its first %zu", line.text.size() + line.dropped,
        line.text.size());
}

void Deliver(const OutputLines::Line& line) {
    LogIfCut(line);
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    HandleLine(line.text);
}

// Whether the child has ended, without reaping it: while it stays waitable
// its id, which is also its process group's id, cannot be given to another
// process, so signalling the group remains safe.
bool Ended(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

// A descriptor that becomes readable when the process ends; -1 where the
// kernel has none (the reader then looks at every tick).
int ProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
    if (when <= now) return 0;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count()) + 1;
}

// Reads the script's output until the script has ended and its output is
// closed (or SETUP_DRAIN_AFTER_EXIT has passed since it ended), escalates a
// cancellation to SIGKILL, then reaps the script.
void ReadOutput(int fd, pid_t pid) {
    OutputLines lines;
    std::vector<OutputLines::Line> ready;
    std::vector<char> chunk(READ_CHUNK);
    const int exitFd = ProcessDescriptor(pid);
    bool open = true;
    bool ended = false;
    bool cancelSeen = false;
    bool killed = false;
    Clock::time_point endedAt, cancelAt;

    for (;;) {
        Clock::time_point now = Clock::now();
        if (!ended && Ended(pid)) {
            ended = true;
            endedAt = now;
        }
        if (ended && !open) break;
        if (ended && now >= endedAt + SETUP_DRAIN_AFTER_EXIT) {
            Log("[setup] the script has ended but a process it started keeps its output open; not reading on");
            break;
        }
        if (!ended && !killed) {
            bool cancelled;
            {
                std::lock_guard<std::mutex> lock(g_inst.mutex);
                cancelled = g_inst.cancelled;
            }
            if (cancelled && !cancelSeen) {
                cancelSeen = true;
                cancelAt = now;
            }
            if (cancelSeen && now >= cancelAt + SETUP_KILL_AFTER) {
                Log("[setup] the script is still running %lld ms after SIGTERM; killing its process group",
                    static_cast<long long>(SETUP_KILL_AFTER.count()));
                kill(-pid, SIGKILL);
                killed = true;
            }
        }

        int timeout = READER_TICK_MS;
        if (ended) timeout = std::min(timeout, MillisecondsUntil(endedAt + SETUP_DRAIN_AFTER_EXIT, now));
        if (cancelSeen && !killed) timeout = std::min(timeout, MillisecondsUntil(cancelAt + SETUP_KILL_AFTER, now));
        pollfd fds[2];
        nfds_t count = 0;
        if (open) fds[count++] = {fd, POLLIN, 0};
        const bool watchExit = exitFd >= 0 && !ended;
        if (watchExit) fds[count++] = {exitFd, POLLIN, 0};
        const int woken = poll(fds, count, timeout);
        if (woken < 0 && errno != EINTR) {
            if (open) {
                open = false; // the output cannot be watched; the script is still waited for
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(READER_TICK_MS));
            continue;
        }
        if (woken <= 0 || !open || fds[0].revents == 0) continue;
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            open = false;
            close(fd);
            continue;
        }
        ready.clear();
        lines.Feed(chunk.data(), static_cast<size_t>(got), ready);
        for (const OutputLines::Line& line : ready) Deliver(line);
    }
    if (open) close(fd);
    if (exitFd >= 0) close(exitFd);

    OutputLines::Line last;
    const bool haveLast = lines.Finish(last);
    if (haveLast) LogIfCut(last);
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    // What is left of a cancelled run's group goes with it. The script has
    // ended but is not reaped yet, so the group id is still its own.
    if (g_inst.cancelled) kill(-pid, SIGKILL);
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (haveLast) HandleLine(last.text);
    if (waited < 0) {
        g_inst.exitCode = 127;
    } else if (WIFSIGNALED(status)) {
        g_inst.exitCode = 128 + WTERMSIG(status);
    } else {
        g_inst.exitCode = WEXITSTATUS(status);
    }
    g_inst.processDone = true;
}

} // namespace

std::vector<std::string> SplitArgs(const std::string& line) {
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    bool any = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside quotes a backslash keeps a following quote or backslash
        // literally, so any folder name survives the round trip.
        if (quoted && c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
            item += line[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (!item.empty() || any) items.push_back(item);
            item.clear();
            any = false;
            quoted = false;
        } else {
            item += c;
        }
    }
    if (!item.empty() || any) items.push_back(item);
    return items;
}

std::wstring ToolchainArg() {
    if (!g_inst.toolchainChosen) return {};
    return L" --toolchain " + plat::WidenUtf8(g_inst.toolchain);
}

std::wstring FindPython() {
    const fs::path python = plat::FindProgram("python3");
    return python.empty() ? std::wstring() : plat::WidenUtf8(python.string());
}

void OutputLines::Take(Line& line) {
    line.text = std::move(m_text);
    line.dropped = m_dropped;
    if (m_lastReturn) {
        if (m_dropped != 0) {
            --line.dropped;
        } else {
            line.text.pop_back();
        }
    }
    if (line.dropped != 0) {
        // Cut back to the start of the last character when the cap fell
        // inside it.
        size_t start = line.text.size();
        while (start > 0 && line.text.size() - start < 4 &&
               (static_cast<unsigned char>(line.text[start - 1]) & 0xC0) == 0x80)
            --start;
        if (start > 0) {
            const unsigned char lead = static_cast<unsigned char>(line.text[start - 1]);
            const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            const size_t have = line.text.size() - (start - 1);
            if (have < length) {
                line.dropped += have;
                line.text.resize(start - 1);
            }
        }
    }
    m_text.clear();
    m_dropped = 0;
    m_any = false;
    m_lastReturn = false;
}

void OutputLines::Feed(const char* data, size_t size, std::vector<Line>& out) {
    while (size > 0) {
        const char* feed = static_cast<const char*>(std::memchr(data, '\n', size));
        const size_t piece = feed ? static_cast<size_t>(feed - data) : size;
        if (piece > 0) {
            const size_t keep = std::min(piece, m_cap - std::min(m_cap, m_text.size()));
            m_text.append(data, keep);
            m_dropped += piece - keep;
            m_any = true;
            m_lastReturn = data[piece - 1] == '\r';
        }
        if (!feed) return;
        out.emplace_back();
        Take(out.back());
        data += piece + 1;
        size -= piece + 1;
    }
}

bool OutputLines::Finish(Line& last) {
    if (!m_any) return false;
    // Without a line feed the carriage return is part of the line.
    m_lastReturn = false;
    Take(last);
    return true;
}

bool StartSetup(const std::wstring& args, bool check) {
    std::string reason;
    return StartSetup(args, check, reason);
}

bool StartSetup(const std::wstring& args, bool check, std::string& reason) {
    reason.clear();
    if (g_inst.reader.joinable()) g_inst.reader.join();
    const std::string python = plat::NarrowUtf8(g_inst.python);
    // Why the script did not start goes to both logs: this program's and, for
    // an installation, setup.log, where the script's output would have gone.
    const auto failed = [&](const std::string& why) {
        reason = python + ": " + why;
        Log("[setup] cannot start the setup script with %s", reason.c_str());
        if (check) return false;
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        FILE* log = g_inst.logFile ? g_inst.logFile : std::fopen(SetupLog().c_str(), "w");
        if (log) {
            std::fprintf(log, "The setup script could not be started with %s\n", reason.c_str());
            std::fflush(log);
            if (log != g_inst.logFile) std::fclose(log);
        }
        return false;
    };
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return failed(std::strerror(errno));

    std::vector<std::string> argv{"-u", SetupScript().string()};
    for (std::string& item : SplitArgs(plat::NarrowUtf8(args))) argv.push_back(std::move(item));
    plat::SetEnvironment("PYTHONUTF8", "1");
    plat::SetEnvironment("PYTHONIOENCODING", "utf-8");
    plat::SetEnvironment("PYTHONDONTWRITEBYTECODE", "1");
    plat::SetEnvironment("PYTHONHOME", nullptr);
    plat::SetEnvironment("PYTHONPATH", nullptr);

    const pid_t pid = plat::Spawn(fs::path(python), argv, Root(), fds[1], true, true);
    const int spawnError = errno;
    close(fds[1]);
    if (pid == 0) {
        close(fds[0]);
        return failed(std::strerror(spawnError));
    }
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        g_inst.process = pid;
        g_inst.processDone = false;
        g_inst.cancelled = false;
        g_inst.error.clear();
        g_inst.hint.clear();
        g_inst.lastOutput.clear();
        if (check) {
            g_inst.prereqs.clear();
            g_inst.packages.clear();
        } else {
            if (!g_inst.bundle) g_inst.log.clear();
            g_inst.step = 0;
            g_inst.progress = -1.0f;
            g_inst.download.clear();
            if (!g_inst.logFile) g_inst.logFile = std::fopen(SetupLog().c_str(), "w");
        }
    }
    g_inst.reader = std::thread(ReadOutput, fds[0], pid);
    return true;
}

void HandleLine(const std::string& line) {
    if (g_inst.logFile) {
        std::fputs(line.c_str(), g_inst.logFile);
        std::fputc('\n', g_inst.logFile);
        std::fflush(g_inst.logFile);
    }
    if (!StartsWith(line, "@@")) {
        AddLogLine(line);
        g_inst.lastOutput = line;
        return;
    }
    auto rest = [&line](const char* marker) { return line.substr(std::strlen(marker)); };
    if (StartsWith(line, "@@step ")) {
        g_inst.step = StepNumber(rest("@@step "));
        const size_t bar = line.find(" | ");
        g_inst.stepDetail = bar == std::string::npos ? std::string() : line.substr(bar + 3);
        g_inst.progress = -1.0f;
        g_inst.download.clear();
    } else if (StartsWith(line, "@@progress ")) {
        g_inst.progress = Fraction(std::strtod(rest("@@progress ").c_str(), nullptr));
        g_inst.download.clear();
    } else if (StartsWith(line, "@@download ")) {
        HandleDownload(rest("@@download "));
    } else if (StartsWith(line, "@@prereq ")) {
        g_inst.prereqs.push_back(ParsePrereq(rest("@@prereq ")));
    } else if (StartsWith(line, "@@pypkg ")) {
        g_inst.packages.push_back(ParsePrereq(rest("@@pypkg ")));
    } else if (StartsWith(line, "@@toolchain ")) {
        if (!g_inst.toolchainChosen) g_inst.toolchain = rest("@@toolchain ");
    } else if (StartsWith(line, "@@error ")) {
        g_inst.error = rest("@@error ");
    } else if (StartsWith(line, "@@hint ")) {
        g_inst.hint = rest("@@hint ");
    } else if (StartsWith(line, "@@game-ready ")) {
        g_inst.gameReady = true;
        g_inst.finishedDir = rest("@@game-ready ");
    } else if (StartsWith(line, "@@finished ")) {
        g_inst.finishedDir = rest("@@finished ");
    }
}
