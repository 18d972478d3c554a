// Desktop entries and the hand-over to the installed launcher or a restarted
// installer.
#include "launcher/installer/shortcuts.h"
#include "launcher/restart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/fs/confined_folder.h"
#include "launcher/installer/installer_ui.h"
#include "launcher/installer/install_dir.h"
#include "launcher/installer/installer_state.h"
#include "launcher/launcher.h"
#include "runtime/log.h"
#include "runtime/platform/platform.h"
#include "runtime/platform/file.h"

namespace fs = std::filesystem;

namespace {

// fgets reads at most this many bytes less one, so a longer line arrives in pieces and each piece
// is checked on its own.
constexpr size_t USER_DIRS_LINE = 1024;
// The opening quote is part of the key, so only quoted values match.
constexpr const char DESKTOP_KEY[] = "XDG_DESKTOP_DIR=\"";

// Five %s, filled in order: comment, exec, path, icon and the uninstall action's command. Callers
// pass them already escaped.
const char* const ENTRY_FORMAT =
    "[Desktop Entry]\nType=Application\nName=Velkor of the Ombrax - Lumenfall\nComment=%s\nExec=%s\nPath=%s\n"
    "Icon=%s\nTerminal=false\nCategories=Game;\nStartupWMClass=VelkorLauncher\nActions=uninstall;\n"
    "\n[Desktop Action uninstall]\nName=Uninstall\nName[pt_BR]=Desinstalar\nExec=%s\n";

using plat::FilePtr;

// Starts `exe`; 0 with the system's reason in `reason` (also logged) when it
// cannot run.
pid_t StartProgram(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
                   std::string& reason) {
    // errno is read at once, before Log can change it. A zero pid is taken as failure.
    const pid_t pid = plat::Spawn(exe, args, cwd, -1, false);
    if (pid == 0) {
        reason = std::strerror(errno);
        Log("[launcher] cannot start %s: %s", exe.c_str(), reason.c_str());
    }
    return pid;
}

// The desktop's opener, run for one file or address.
constexpr const char* OPENER = "xdg-open";
// How long the opener is waited for: it hands the file to an application and
// ends, and says through its exit status when it could not.
constexpr int OPENER_WAIT_MS = 2000;
// Poll interval: the 2000 ms wait is at most 200 looks.
constexpr int OPENER_LOOK_MS = 10;

// Openers that were still running when their wait ended; reaped later.
std::vector<pid_t> g_openers;

// waitpid returns 0 for an opener still running, which is kept; one that ended is reaped, which
// stops it lingering as a zombie. Any other result also drops the pid.
void ReapOpeners() {
    std::vector<pid_t> running;
    for (const pid_t pid : g_openers) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == 0) running.push_back(pid);
    }
    g_openers.swap(running);
}

// What xdg-open's exit status means.
std::string OpenerStatusText(int status) {
    // Statuses 2 to 4 get a sentence in the installer's language; any other status is shown as its
    // number.
    switch (status) {
    case 2: return InstallerText("it does not exist", "não existe");
    case 3: return InstallerText("no application for it is installed", "nenhum aplicativo para ele está instalado");
    case 4: return InstallerText("the application could not open it", "o aplicativo não conseguiu abri-lo");
    default: return InstallerText("xdg-open ended with status ", "o xdg-open terminou com o status ") + std::to_string(status);
    }
}

// `home`/`sub`, or nothing without a home folder.
fs::path InHome(const fs::path& home, const char* sub) {
    // An empty home yields an empty path, which callers treat as "no folder".
    return home.empty() ? fs::path() : home / sub;
}

} // namespace

// Example: the text a\b with a line feed after it becomes a\\b\n, each escape written as two
// characters.
std::string DesktopStringValue(const std::string& text) {
    std::string value;
    value.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c;
        }
    }
    return value;
}

std::string DesktopExecValue(const fs::path& target) {
    // The Desktop Entry quoting rule: inside double quotes, a backslash goes
    // before a double quote, dollar sign, backquote or backslash. The Exec
    // value is a key-file string as well, whose own escapes are undone before
    // the quoting is read, so every backslash is written twice; and "%"
    // starts a field code unless doubled.
    std::string command = "\"";
    // Example: the path /opt/a\b%c becomes "/opt/a\\b%%c" after quoting. DesktopStringValue then
    // doubles each backslash again, so four stand in the value.
    for (const char c : target.string()) {
        if (c == '"' || c == '$' || c == '\\' || c == '`') command += '\\';
        if (c == '%') command += '%';
        command += c;
    }
    command += '"';
    return DesktopStringValue(command);
}

void CreateShortcut(const fs::path& file, const fs::path& target, const std::string& description) {
    // An empty folder from DesktopFolder or ApplicationsFolder leaves only a file name, which has
    // no parent path.
    if (!file.has_parent_path()) {
        Log("[setup] shortcut %s: %s", file.c_str(), "failed (no home folder)");
        return;
    }
    std::error_code ec;
    // Errors here are ignored; ReplaceFile reports the failure if the folder is still missing.
    fs::create_directories(file.parent_path(), ec);
    const fs::path folder = target.parent_path();
    const std::string icon = DesktopStringValue((folder / "VelkorRecomp" / "velkorrecomp.png").string());
    const std::string exec = DesktopExecValue(target);
    const std::string comment = DesktopStringValue(description);
    const std::string path = DesktopStringValue(folder.string());
    // The "Uninstall" action asks before it removes anything.
    const std::string uninstall = exec + " --uninstall " + DesktopExecValue(folder);
    // The first snprintf only measures; the string is sized one larger for the terminator, which
    // pop_back removes.
    const int size = std::snprintf(nullptr, 0, ENTRY_FORMAT, comment.c_str(), exec.c_str(), path.c_str(), icon.c_str(),
                                   uninstall.c_str());
    std::string entry(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
    std::snprintf(entry.data(), entry.size(), ENTRY_FORMAT, comment.c_str(), exec.c_str(), path.c_str(), icon.c_str(),
                  uninstall.c_str());
    entry.pop_back();
    // Written beside and renamed into place: a link standing at the entry's
    // name is replaced, never written through.
    std::string error;
    // ReplaceFile fills error when it fails; a failed shortcut is only logged, and installation
    // goes on.
    if (!ReplaceFile(file, entry, 0755, error)) {
        Log("[setup] shortcut %s: %s (%s)", file.c_str(), "failed", error.c_str());
        return;
    }
    Log("[setup] shortcut %s: %s", file.c_str(), "ok");
}

fs::path DesktopFolder() {
    const fs::path home = plat::HomeFolder();
    const fs::path config = plat::XdgFolder("XDG_CONFIG_HOME", InHome(home, ".config"));
    const fs::path dirs = config.empty() ? fs::path() : config / "user-dirs.dirs";
    // No file, an empty config folder, or no matching line all fall through to <home>/Desktop.
    if (FilePtr in{dirs.empty() ? nullptr : std::fopen(dirs.c_str(), "rb")}) {
        const size_t keyLength = std::strlen(DESKTOP_KEY);
        char line[USER_DIRS_LINE];
        while (std::fgets(line, sizeof line, in.get())) {
            line[std::strcspn(line, "\r\n")] = '\0';
            if (std::strncmp(line, DESKTOP_KEY, keyLength) != 0) continue;
            // Example: the line XDG_DESKTOP_DIR="$HOME/Bureau" leaves $HOME/Bureau" here. The last
            // quote is cut and $HOME is replaced, giving <home>/Bureau. Without a home folder the
            // loop stops and the result is empty.
            std::string value = line + keyLength;
            const size_t quote = value.rfind('"');
            if (quote != std::string::npos) value.erase(quote);
            if (value.compare(0, 5, "$HOME") == 0) {
                if (home.empty()) break;
                value = home.string() + value.substr(5);
            }
            // Only absolute folders count; anything else means the default.
            if (value.empty() || value.front() != '/') break;
            return fs::path(value);
        }
    }
    return InHome(home, "Desktop");
}

fs::path ApplicationsFolder() {
    const fs::path data = plat::XdgFolder("XDG_DATA_HOME", InHome(plat::HomeFolder(), ".local/share"));
    return data.empty() ? fs::path() : data / "applications";
}

void ApplyShortcuts() {
    // shortcutsDone is set before any entry is written, so a failed write is not retried on a
    // later call.
    if (!g_inst.bundle || g_inst.shortcutsDone || g_inst.phase != Phase::Done) return;
    g_inst.shortcutsDone = true;
    const fs::path target = PlayDir() / LAUNCHER_PROGRAM;
    if (g_inst.desktopShortcut) CreateShortcut(DesktopFolder() / SHORTCUT_FILE, target, SHORTCUT_DESCRIPTION);
    if (g_inst.startMenu) CreateShortcut(ApplicationsFolder() / SHORTCUT_FILE, target, SHORTCUT_DESCRIPTION);
}

void OpenLauncher() {
    ApplyShortcuts();
    fs::path dir;
    {
        // finishedDir is read under g_inst.mutex; an empty one falls back to PlayDir.
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        dir = g_inst.finishedDir;
    }
    if (dir.empty()) dir = PlayDir();
    const fs::path launcher = dir / LAUNCHER_PROGRAM;
    std::string reason;
    // A nonzero pid means the launcher started, and the installer then asks to quit.
    if (StartProgram(launcher, {}, dir, reason) != 0) {
        RequestQuit();
        return;
    }
    ShowMessage(InstallerText("The game's launcher could not be started:", "O launcher do jogo não pôde ser aberto:"),
                ShownFolder(launcher) + ": " + reason);
}

void OpenFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    OpenWithDesktop(folder);
}

bool OpenWithDesktop(const fs::path& path) {
    ReapOpeners();
    const std::string text = path.string();
    const std::string url = text.find("://") != std::string::npos ? text : "file://" + text;
    const std::string headline = InstallerText("This could not be opened:", "Não foi possível abrir isto:");
    const fs::path opener = plat::FindProgram(OPENER);
    if (opener.empty()) {
        Log("[launcher] could not open %s: %s is not installed", url.c_str(), OPENER);
        ShowMessage(headline, ShownFolder(text) + InstallerText(" (nothing opens files here: install xdg-open, of the "
                                                                "xdg-utils package)",
                                                                " (nada abre arquivos aqui: instale o xdg-open, do "
                                                                "pacote xdg-utils)"));
        return false;
    }
    // xdg-open is started with the URL as its only argument.
    const pid_t pid = plat::Spawn(opener, {url}, {}, -1, false);
    if (pid == 0) {
        const std::string reason = std::strerror(errno);
        Log("[launcher] could not open %s: %s: %s", url.c_str(), opener.c_str(), reason.c_str());
        ShowMessage(headline, ShownFolder(text) + " (" + opener.string() + ": " + reason + ")");
        return false;
    }
    // Polls until the opener ends or 2000 ms pass. Exit status 0, death by a signal, or a waitpid
    // error all count as success. Only a nonzero exit status produces a message.
    for (int waited = 0; waited < OPENER_WAIT_MS; waited += OPENER_LOOK_MS) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) {
            ::usleep(OPENER_LOOK_MS * 1000);
            continue;
        }
        if (done == pid && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            const std::string reason = OpenerStatusText(WEXITSTATUS(status));
            Log("[launcher] could not open %s: %s ended with status %d", url.c_str(), OPENER, WEXITSTATUS(status));
            ShowMessage(headline, ShownFolder(text) + " (" + reason + ")");
            return false;
        }
        return true;
    }
    // Still running after the wait: counted as opened, and reaped by a later ReapOpeners.
    g_openers.push_back(pid);
    return true;
}

// --install-dir is passed only for a bundle. Subtitles are always passed, on or off, while the
// other options appear only when chosen.
std::vector<std::string> InstallerRelaunchArgs() {
    std::vector<std::string> args;
    if (g_inst.bundle) {
        args.push_back("--install-dir");
        args.push_back(g_inst.installDir.string());
    }
    args.push_back("--option");
    args.push_back(g_inst.subtitles ? "subtitles" : "no-subtitles");
    if (g_inst.remaster) {
        args.push_back("--option");
        args.push_back("remaster");
    }
    if (g_inst.extractAssets) {
        args.push_back("--option");
        args.push_back("assets");
    }
    if (g_inst.copyGame) {
        args.push_back("--option");
        args.push_back("copy");
    }
    if (!g_inst.shots.empty()) {
        args.push_back("--shots");
        args.push_back(g_inst.shots.string());
    }
    return args;
}

bool Relaunch() {
    std::vector<std::string> args = g_passArgs;
    const std::vector<std::string> choices = InstallerRelaunchArgs();
    args.insert(args.end(), choices.begin(), choices.end());
    // The same program file, in place, after the window has closed: it runs
    // however the installer was started and keeps its caller.
    const fs::path exe = plat::ExecutablePath();
    // access sets errno, which becomes the reason shown; an empty path has its own reason.
    if (exe.empty() || ::access(exe.c_str(), X_OK) != 0) {
        const std::string reason = exe.empty() ? std::string("the program's own file is unknown") : std::strerror(errno);
        ShowMessage(InstallerText("The installer could not be restarted:", "O instalador não pôde ser reiniciado:"),
                    ShownFolder(exe) + ": " + reason);
        return false;
    }
    // The restart is recorded before the quit is requested.
    RequestRestart(exe, args);
    RequestQuit();
    return true;
}
