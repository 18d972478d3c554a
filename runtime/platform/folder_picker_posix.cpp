// The desktop's folder dialog in a child process, looked at without waiting.
#include "runtime/platform/folder_picker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/platform/platform.h"

namespace plat {
namespace {

// Runs `program` with `args` in a group of its own, its standard error
// dropped (the desktop tools print toolkit warnings there) and its standard
// output on `output`.
pid_t SpawnQuiet(const std::filesystem::path& program, const std::vector<std::string>& args, int output) {
    // The program goes in as $0 and the arguments as "$@", so titles and paths with spaces or
    // quotes pass through unchanged. exec replaces the shell, making the spawned pid the tool's
    // own.
    std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" 2>/dev/null", program.string()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return Spawn("/bin/sh", shellArgs, {}, output, true, true);
}

// Only trailing line ends are removed; trailing spaces that belong to a path are kept.
void TrimLineEnds(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

} // namespace

const char* PickerName(PickerKind kind) {
    switch (kind) {
    case PickerKind::Zenity:
        return "zenity";
    case PickerKind::Kdialog:
        return "kdialog";
    case PickerKind::Portal:
        return "the desktop portal";
    case PickerKind::None:
        break;
    }
    return "none";
}

// Known phrases are looked for as substrings of SDL's text. Any other non-empty text is returned
// as SDL gave it.
std::string ReadablePortalProblem(const std::string& sdlError) {
    if (sdlError.find("driver unsupported") != std::string::npos)
        return "no desktop portal with a folder chooser answers on the session bus (xdg-desktop-portal and a "
               "back-end such as xdg-desktop-portal-gtk or -kde)";
    if (sdlError.find("connect to DBus") != std::string::npos)
        return "there is no desktop session bus (D-Bus) to ask the desktop portal";
    if (sdlError.find("Invalid response") != std::string::npos)
        return "the desktop portal refused to show a folder chooser";
    return sdlError.empty() ? std::string("the desktop portal gave no reason") : sdlError;
}

FolderPicker::~FolderPicker() { Close(); }

bool FolderPicker::Start(const std::string& title, const std::filesystem::path& start,
                         const std::filesystem::path& portalHelper) {
    // Close kills a dialog still open and sets m_done, so the resets below must come after it.
    Close();
    m_kind = PickerKind::None;
    m_text.clear();
    m_folder.clear();
    m_problem.clear();
    m_done = false;

    // When both `start` and the home folder are empty, the dialog opens at the root.
    std::filesystem::path from = start.empty() ? HomeFolder() : start;
    if (from.empty()) from = "/";
    std::filesystem::path program;
    std::vector<std::string> args;
    // Tools are tried in order: zenity first, then kdialog; the portal helper is used only when
    // neither is installed, even if one is given.
    if (const std::filesystem::path zenity = FindProgram("zenity"); !zenity.empty()) {
        m_kind = PickerKind::Zenity;
        program = zenity;
        // A trailing slash opens the folder itself rather than selecting it in its parent.
        args = {"--file-selection", "--directory", "--title=" + title, "--filename=" + (from / "").string()};
    } else if (const std::filesystem::path kdialog = FindProgram("kdialog"); !kdialog.empty()) {
        m_kind = PickerKind::Kdialog;
        program = kdialog;
        args = {"--getexistingdirectory", from.string(), "--title", title};
    } else if (!portalHelper.empty()) {
        m_kind = PickerKind::Portal;
        program = portalHelper;
        args = {"--choose-folder", title, from.string()};
    } else {
        m_problem = "neither zenity nor kdialog is installed, and no desktop portal can be asked";
        return false;
    }

    int fds[2];
    // O_CLOEXEC keeps both ends out of any program spawned later. The write end reaches this child
    // only through Spawn's output argument.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        m_problem = std::string("the folder dialog could not be started: ") + std::strerror(errno);
        m_kind = PickerKind::None;
        return false;
    }
    // The portal helper runs without the shell wrapper, so its standard error is not dropped.
    const pid_t pid = m_kind == PickerKind::Portal ? Spawn(program, args, {}, fds[1], true, true)
                                                   : SpawnQuiet(program, args, fds[1]);
    // errno is read at once so that the close calls below cannot change it before it goes into the
    // message.
    const int error = errno;
    // The parent gives up its write end straight away, leaving the child as the only writer.
    close(fds[1]);
    if (pid <= 0) {
        close(fds[0]);
        m_problem = std::string("the folder dialog (") + PickerName(m_kind) +
                    ") could not be started: " + std::strerror(error);
        m_kind = PickerKind::None;
        return false;
    }
    // With the read end non-blocking, Poll's reads return at once when the child has written
    // nothing yet.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    m_pid = pid;
    m_output = fds[0];
    return true;
}

bool FolderPicker::Poll() {
    // Poll reports finished before any Start, after Finish, and after Close.
    if (m_done || m_pid <= 0) return true;
    char piece[512];
    for (;;) {
        // This drains everything available and stops on EAGAIN, on end of file, or on an error
        // other than EINTR. Draining on every Poll also stops a chatty child from filling the pipe
        // and stalling.
        const ssize_t got = read(m_output, piece, sizeof piece);
        if (got > 0) {
            m_text.append(piece, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(m_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // WNOHANG makes waitpid return 0 while the child still runs, so the caller keeps drawing and
    // polls again later.
    if (r == 0) return false;
    // Whatever the child wrote last is in the pipe by now.
    for (ssize_t got; (got = read(m_output, piece, sizeof piece)) > 0;) m_text.append(piece, static_cast<size_t>(got));
    // If waitpid failed, -1 is passed on so that Finish reports code -1.
    Finish(r < 0 ? -1 : status);
    return true;
}

void FolderPicker::Finish(int status) {
    close(m_output);
    m_output = -1;
    m_pid = 0;
    m_done = true;
    if (m_kind != PickerKind::Portal) {
        // The tools print the folder chosen and nothing when cancelled.
        TrimLineEnds(m_text);
        m_folder = m_text;
        return;
    }
    // The helper's answer is the last line it wrote that says one; SDL may
    // have written lines of its own before it.
    size_t at = 0;
    bool answered = false;
    while (at < m_text.size()) {
        size_t end = m_text.find('\n', at);
        if (end == std::string::npos) end = m_text.size();
        std::string line = m_text.substr(at, end - at);
        // Example: the text "warning\nfolder /home/a\n" yields the line "warning", which is
        // ignored, and then "folder /home/a", so the folder becomes /home/a. A later answering
        // line overrides an earlier one.
        at = end + 1;
        TrimLineEnds(line);
        if (line.rfind("folder ", 0) == 0) {
            // 7 is the length of "folder ", and 6 further down is the length of "error ".
            m_folder = line.substr(7);
            m_problem.clear();
            answered = true;
        } else if (line == "cancel") {
            m_folder.clear();
            m_problem.clear();
            answered = true;
        } else if (line.rfind("error ", 0) == 0) {
            m_folder.clear();
            m_problem = line.substr(6);
            answered = true;
        }
    }
    if (!answered) {
        // Example: a helper killed by signal 9 gives code 137, and one that exits with 2 without
        // writing an answer gives code 2.
        const int code = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_problem = "the desktop portal's helper ended without an answer (code " + std::to_string(code) + ")";
    }
}

void FolderPicker::Close() {
    if (m_pid > 0) {
        // The negative pid signals the child's whole process group, which reaches any processes
        // the helper started. The second call reaches the child itself.
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        int status = 0;
        // The blocking wait reaps the killed child so that no zombie process is left.
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = 0;
        m_text.clear();
        m_folder.clear();
        // Marking the dialog done with an empty folder makes the next Poll return true, as if the
        // player had cancelled.
        m_done = true;
    }
    // The read end is closed here whether or not a child was still running.
    if (m_output >= 0) {
        close(m_output);
        m_output = -1;
    }
}

} // namespace plat
