// Desktop entries, the desktop and menu folders, and the hand-over to the
// installed launcher or a restarted installer. HOME and the XDG folders point
// into a temporary folder; started programs are our own stand-ins.
#include "tests/support/files.h"
#include "tests/support/installer_reset.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "launcher/installer/install_sequence.h"
#include "launcher/installer/installer.h"
#include "launcher/launcher.h"
#include "launcher/installer/setup_script.h"
#include "launcher/installer/shortcuts.h"
#include "launcher/restart.h"
#include "tests/support/payload_fixture.h"
#include "tests/support/temporary_home.h"

namespace fs = std::filesystem;
using payload_fixture::TempDir;

namespace {

// Programs under tests/support/bin; SetUp puts this folder first on PATH, and PlaceProgram copies
// fake-launcher from it.
const fs::path STANDINS = fs::path(VELKOR_SOURCE_DIR) / "tests" / "support" / "bin";

using testsupport::EnvGuard;

using testsupport::PasswordHome;

// Waits for a file another process writes (the stand-ins write theirs
// complete, under their final name).
bool WaitForFile(const fs::path& path) {
    // Polls every 10 ms for up to 3000 rounds, about 30 seconds; since the writer creates the file
    // complete under its final name, existence alone means it is ready to read.
    for (int i = 0; i < 3000; ++i) {
        std::error_code ec;
        if (fs::exists(path, ec)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The NUL-separated record of tests/support/bin/fake-launcher.
std::vector<std::string> ReadRecord(const fs::path& path) {
    std::vector<std::string> items;
    std::string text = testsupport::ReadFile(path);
    size_t start = 0;
    // Each NUL ends one item; text after the last NUL is not returned. A launcher started with no
    // arguments records two items: its program path and its working folder.
    for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
        items.push_back(text.substr(start, nul - start));
    }
    return items;
}

// Key-file string value: undoes \s \n \t \r \\ (anything else is an error here).
bool UnescapeString(const std::string& value, std::string& out) {
    // Example: a\sb\\c gives "a b\c". A backslash as the last character has nothing to escape and
    // fails.
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) return false;
        switch (value[i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: return false;
        }
    }
    return true;
}

// The Exec value as a launcher reads it: string escapes, then the quoting rule
// (inside double quotes a backslash escapes " ` $ \), then "%%" -> "%".
bool ExecArguments(const std::string& value, std::vector<std::string>& args) {
    // Escapes are undone first, so four backslashes in the file reach the quoting rule as two and
    // end as one backslash in the argument.
    std::string text;
    if (!UnescapeString(value, text)) return false;
    args.clear();
    std::string arg;
    // any marks that an argument has begun, so "" yields one empty argument while runs of spaces
    // yield none.
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                // A backslash ending the text inside quotes has nothing to escape and fails.
                if (++i == text.size()) return false;
                const char next = text[i];
                if (next != '"' && next != '`' && next != '$' && next != '\\') return false;
                arg += next;
            } else if (c == '`' || c == '$') {
                return false; // must be escaped inside quotes
            } else {
                arg += c;
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ' ') {
            if (any) args.push_back(arg);
            arg.clear();
            any = false;
        } else {
            // Outside quotes these characters fail the parse, so the writer must quote any path
            // holding them.
            if (c == '\\' || c == '`' || c == '$') return false; // reserved outside quotes
            arg += c;
            any = true;
        }
    }
    // An unclosed quote fails the whole value.
    if (quoted) return false;
    if (any) args.push_back(arg);
    for (std::string& a : args) {
        std::string plain;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] == '%') {
                // A lone % starts a field code such as %f, which these entries must not contain;
                // "100%%d" becomes "100%d".
                if (i + 1 == a.size() || a[i + 1] != '%') return false; // a field code
                ++i;
            }
            plain += a[i];
        }
        a = plain;
    }
    return true;
}

// The keys of one group ("Desktop Entry" unless named) of a desktop entry.
std::map<std::string, std::string> EntryKeys(const std::string& text, const std::string& group = "Desktop Entry") {
    // Every line starting with [ switches groups; only lines inside the named group are kept,
    // split at the first = without trimming, and a repeated key keeps its last value.
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') {
            inside = line == "[" + group + "]";
            continue;
        }
        const size_t eq = line.find('=');
        if (inside && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// desktop-file-validate's exit status and output.
int Validate(const fs::path& file, std::string& output) {
    // 2>&1 merges warnings into output, so callers can demand both status 0 and no text; -1 means
    // popen failed or the tool did not exit normally.
    const std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char chunk[512];
    size_t got;
    output.clear();
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Called from both SetUp and TearDown so every test starts from, and leaves, the same installer
// run and choices.
void ResetInstaller() {
    installer_reset::ResetRun();
    installer_reset::ResetChoices();
}

class ShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetInstaller();
        ClearInstallerUiState();
        g_passArgs.clear();
        home = tmp.path() / "home";
        fs::create_directories(home);
        // HOME points into the temporary folder and the XDG overrides are removed, so every
        // expected folder derives from HOME.
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        unsetenv("APPIMAGE");
        // The support programs come first on PATH, so lookups such as xdg-open find them before
        // any system program.
        setenv("PATH", (STANDINS.string() + ":/usr/bin:/bin").c_str(), 1);
        record = tmp.path() / "record";
        // Tells the copied launcher where to write its record.
        setenv("FAKE_LAUNCHER_RECORD", record.c_str(), 1);
    }
    void TearDown() override {
        ResetInstaller();
        ClearInstallerUiState();
        g_passArgs.clear();
    }

    // A copy of the stand-in program at `path`.
    void PlaceProgram(const fs::path& path) {
        fs::create_directories(path.parent_path());
        // overwrite_existing lets a test place the same program twice; mode 0755 makes it
        // runnable.
        fs::copy_file(STANDINS / "fake-launcher", path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms(0755));
    }

    // EnvGuard is given every variable these tests set or unset.
    EnvGuard env{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "APPIMAGE", "PATH", "FAKE_LAUNCHER_RECORD",
                 "XDG_OPEN_RECORD", "XDG_OPEN_EXIT"};
    TempDir tmp{"velkor-shortcuts"};
    fs::path home;
    fs::path record;
};

TEST_F(ShortcutsTest, DesktopFolderFollowsUserDirs) {
    struct Case {
        const char* name;
        const char* file; // nullptr: no user-dirs.dirs
        std::string expected;
    };
    const std::string h = home.string();
    // The cases fix the parsing rules: only a line starting with XDG_DESKTOP_DIR=" counts, the
    // first wins, the value runs to the last quote on the line (or the line end, minus a CR,
    // without one), and must be $HOME-based or absolute; leading spaces, unquoted, relative or
    // empty values, or no file give HOME/Desktop.
    const Case cases[] = {
        {"quoted $HOME path", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", h + "/Schreibtisch"},
        {"after comments and other folders",
         "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Área de "
         "trabalho\"\n",
         h + "/Área de trabalho"},
        {"absolute path", "XDG_DESKTOP_DIR=\"/srv/desk top\"\n", "/srv/desk top"},
        {"first desktop line wins", "XDG_DESKTOP_DIR=\"$HOME/one\"\nXDG_DESKTOP_DIR=\"$HOME/two\"\n", h + "/one"},
        {"up to the last quote", "XDG_DESKTOP_DIR=\"$HOME/a\"b\" # note\n", h + "/a\"b"},
        {"no closing quote", "XDG_DESKTOP_DIR=\"$HOME/open\n", h + "/open"},
        {"CR LF line end", "XDG_DESKTOP_DIR=\"$HOME/crlf\"\r\n", h + "/crlf"},
        {"no desktop line", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", h + "/Desktop"},
        {"leading spaces", "  XDG_DESKTOP_DIR=\"$HOME/indented\"\n", h + "/Desktop"},
        {"unquoted value", "XDG_DESKTOP_DIR=$HOME/bare\n", h + "/Desktop"},
        {"missing file", nullptr, h + "/Desktop"},
        {"relative value", "XDG_DESKTOP_DIR=\"Desktop here\"\n", h + "/Desktop"},
        {"empty value", "XDG_DESKTOP_DIR=\"\"\n", h + "/Desktop"},
    };
    const fs::path dirs = home / ".config" / "user-dirs.dirs";
    for (const Case& c : cases) {
        std::error_code ec;
        // Removes the previous case's file so the missing-file case really has none.
        fs::remove(dirs, ec);
        if (c.file) testsupport::WriteFile(dirs, c.file);
        EXPECT_EQ(DesktopFolder(), fs::path(c.expected)) << c.name;
    }

    // XDG_CONFIG_HOME moves the file; "$HOME" still means HOME.
    setenv("HOME", "/home/ana", 1);
    setenv("XDG_CONFIG_HOME", (tmp.path() / "cfg").c_str(), 1);
    testsupport::WriteFile(tmp.path() / "cfg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(DesktopFolder(), fs::path("/home/ana/Schreibtisch"));
    setenv("XDG_CONFIG_HOME", "", 1); // empty counts as unset
    EXPECT_EQ(DesktopFolder(), fs::path("/home/ana/Desktop"));
    setenv("XDG_CONFIG_HOME", "cfg", 1); // relative: ignored
    EXPECT_EQ(DesktopFolder(), fs::path("/home/ana/Desktop"));
    // Without HOME, the user's home from the password database; never /tmp.
    unsetenv("HOME");
    EXPECT_EQ(DesktopFolder(), PasswordHome() / "Desktop");
}

TEST_F(ShortcutsTest, ApplicationsFolderUnderDataHome) {
    EXPECT_EQ(ApplicationsFolder(), home / ".local" / "share" / "applications");
    setenv("XDG_DATA_HOME", "/data home", 1);
    EXPECT_EQ(ApplicationsFolder(), fs::path("/data home/applications"));
    // An empty or relative XDG_DATA_HOME, "./data" included, is treated like an unset one.
    for (const char* ignored : {"", "data", "./data"}) {
        setenv("XDG_DATA_HOME", ignored, 1);
        EXPECT_EQ(ApplicationsFolder(), home / ".local" / "share" / "applications") << ignored;
    }
    unsetenv("HOME");
    EXPECT_EQ(ApplicationsFolder(), PasswordHome() / ".local" / "share" / "applications");
}

TEST_F(ShortcutsTest, EntriesReplaceLinksInsteadOfWritingThroughThem) {
    const fs::path canary = tmp.path() / "canary.txt";
    const fs::path entry = home / "Desktop" / SHORTCUT_FILE;
    const fs::path target = tmp.path() / "inst" / "VelkorLauncher";
    // Each plant puts something at the entry's path first: a symbolic link to canary, a hard link
    // sharing canary's data, or a link to a file that does not exist yet.
    const std::pair<const char*, void (*)(const fs::path&, const fs::path&)> plants[] = {
        {"link to a file", [](const fs::path& at, const fs::path& to) { fs::create_symlink(to, at); }},
        {"hard link", [](const fs::path& at, const fs::path& to) { fs::create_hard_link(to, at); }},
        {"link to a missing file", [](const fs::path& at, const fs::path& to) {
             fs::create_symlink(to.parent_path() / "made.desktop", at);
         }},
    };
    for (const auto& [name, plant] : plants) {
        testsupport::WriteFile(canary, "precious");
        fs::create_directories(entry.parent_path());
        std::error_code ec;
        // create_symlink and create_hard_link fail on an existing path, so the previous round's
        // entry goes first.
        fs::remove(entry, ec);
        plant(entry, canary);
        CreateShortcut(entry, target, SHORTCUT_DESCRIPTION);
        // Writing through the link would change canary, or, for the dangling link, create
        // made.desktop.
        EXPECT_EQ(testsupport::ReadFile(canary), "precious") << name;
        EXPECT_FALSE(fs::exists(tmp.path() / "made.desktop")) << name;
        // symlink_status does not follow links, so this passes only when the link itself was
        // replaced by a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry))) << name;
        EXPECT_EQ((fs::status(entry).permissions() & fs::perms::all), fs::perms(0755)) << name;
        EXPECT_NE(testsupport::ReadFile(entry).find("Exec=\"" + target.string() + "\"\n"), std::string::npos) << name;
        // Only the entry may remain; a temporary file left behind after writing would show up
        // here.
        for (const auto& item : fs::directory_iterator(entry.parent_path())) {
            EXPECT_EQ(item.path(), entry) << name << ": left behind";
        }
    }
}

TEST_F(ShortcutsTest, EntryIsValidForAwkwardLauncherPaths) {
    // The validator is required at this exact path; without it the test fails instead of skipping.
    ASSERT_EQ(access("/usr/bin/desktop-file-validate", X_OK), 0) << "desktop-file-validate is not installed";
    // Each folder holds a character that key-file escaping or Exec quoting treats specially; the
    // one with a newline tries to add a NoDisplay key.
    const char* folders[] = {
        "/opt/Velkor Games",   "/games/price$HOME",   "/games/say \"hi\"",        "/games/back`tick`",
        "/games/back\\slash",  "/games/100%d done",   "/games/tab\there",         "/games/line\nNoDisplay=true",
        "/jogos/ação & \"$`\\%",
    };
    int n = 0;
    for (const char* folder : folders) {
        const fs::path target = fs::path(folder) / "VelkorLauncher";
        const fs::path file = tmp.path() / "apps" / ("entry" + std::to_string(n++) + ".desktop");
        CreateShortcut(file, target, SHORTCUT_DESCRIPTION);
        ASSERT_TRUE(fs::exists(file)) << folder;

        std::string output;
        EXPECT_EQ(Validate(file, output), 0) << folder << "\n" << output;
        // The validator must print nothing, not even warnings.
        EXPECT_EQ(output, "") << folder;

        struct stat st{};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;

        const std::string text = testsupport::ReadFile(file);
        const auto keys = EntryKeys(text);
        std::vector<std::string> args;
        // Exec must parse back to the launcher path as exactly one argument, whatever the folder
        // holds.
        ASSERT_TRUE(ExecArguments(keys.at("Exec"), args)) << keys.at("Exec");
        ASSERT_EQ(args.size(), 1u) << keys.at("Exec");
        EXPECT_EQ(args[0], target.string());
        std::string path, icon;
        ASSERT_TRUE(UnescapeString(keys.at("Path"), path));
        ASSERT_TRUE(UnescapeString(keys.at("Icon"), icon));
        EXPECT_EQ(path, folder);
        EXPECT_EQ(icon, std::string(folder) + "/VelkorRecomp/velkorrecomp.png");
        // The main group has ten keys, Type, Name, Comment, Exec, Path, Icon, Terminal,
        // Categories, StartupWMClass and Actions, so a newline that escaped unescaped would show
        // as an extra key.
        EXPECT_EQ(keys.size(), 10u) << "a path must not add keys:\n" << text;
        EXPECT_EQ(keys.at("Actions"), "uninstall;");
        // The "Uninstall" action runs the installed program on this folder.
        const auto action = EntryKeys(text, "Desktop Action uninstall");
        EXPECT_EQ(action.size(), 3u) << text;
        EXPECT_EQ(action.at("Name"), "Uninstall");
        EXPECT_EQ(action.at("Name[pt_BR]"), "Desinstalar");
        ASSERT_TRUE(ExecArguments(action.at("Exec"), args)) << action.at("Exec");
        EXPECT_EQ(args, (std::vector<std::string>{target.string(), "--uninstall", folder}));
    }
}

TEST_F(ShortcutsTest, EntryTextForAPlainPath) {
    const fs::path file = tmp.path() / "deep" / "er" / SHORTCUT_FILE;
    // The entry's parent folders do not exist yet; CreateShortcut must create them.
    CreateShortcut(file, "/home/ana/Games/Velkor of the Ombrax Lumenfall/VelkorLauncher", SHORTCUT_DESCRIPTION);
    // Exec quotes the path while Path and Icon hold it unquoted; the action's Exec quotes both the
    // program and the folder argument.
    EXPECT_EQ(testsupport::ReadFile(file), "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Velkor of the Ombrax - Lumenfall\n"
                              "Comment=VelkorRecomp: Velkor of the Ombrax (launcher)\n"
                              "Exec=\"/home/ana/Games/Velkor of the Ombrax Lumenfall/VelkorLauncher\"\n"
                              "Path=/home/ana/Games/Velkor of the Ombrax Lumenfall\n"
                              "Icon=/home/ana/Games/Velkor of the Ombrax Lumenfall/VelkorRecomp/velkorrecomp.png\n"
                              "Terminal=false\n"
                              "Categories=Game;\n"
                              "StartupWMClass=VelkorLauncher\n"
                              "Actions=uninstall;\n"
                              "\n"
                              "[Desktop Action uninstall]\n"
                              "Name=Uninstall\n"
                              "Name[pt_BR]=Desinstalar\n"
                              "Exec=\"/home/ana/Games/Velkor of the Ombrax Lumenfall/VelkorLauncher\" --uninstall "
                              "\"/home/ana/Games/Velkor of the Ombrax Lumenfall\"\n");
}

TEST_F(ShortcutsTest, ApplyShortcutsOnceAfterAFinishedSingleFileInstall) {
    testsupport::WriteFile(home / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Mesa\"\n");
    const fs::path desktopEntry = home / "Mesa" / SHORTCUT_FILE;
    const fs::path menuEntry = home / ".local" / "share" / "applications" / SHORTCUT_FILE;
    g_inst.installDir = tmp.path() / "Velkor of the Ombrax Lumenfall";

    // Outside single-file mode, or before Done: nothing, and nothing is marked.
    g_inst.phase = Phase::Done;
    ApplyShortcuts();
    g_inst.bundle = true;
    // With bundle set, each phase other than Done must also do nothing.
    for (Phase phase : {Phase::Setup, Phase::Running, Phase::Failed}) {
        g_inst.phase = phase;
        ApplyShortcuts();
    }
    // shortcutsDone stays false, so the Done call below still runs.
    EXPECT_FALSE(g_inst.shortcutsDone);
    EXPECT_FALSE(fs::exists(desktopEntry));
    EXPECT_FALSE(fs::exists(menuEntry));

    g_inst.phase = Phase::Done;
    ApplyShortcuts();
    // Both choices are on by default: the desktop entry lands in the folder user-dirs.dirs names,
    // the menu entry under the applications folder.
    EXPECT_TRUE(g_inst.shortcutsDone);
    for (const fs::path& entry : {desktopEntry, menuEntry}) {
        std::vector<std::string> args;
        ASSERT_TRUE(ExecArguments(EntryKeys(testsupport::ReadFile(entry)).at("Exec"), args)) << entry;
        EXPECT_EQ(args, std::vector<std::string>{(g_inst.installDir / "VelkorLauncher").string()});
    }

    // Once per run: a second call writes nothing.
    fs::remove(desktopEntry);
    fs::remove(menuEntry);
    ApplyShortcuts();
    EXPECT_FALSE(fs::exists(desktopEntry));
    EXPECT_FALSE(fs::exists(menuEntry));
}

TEST_F(ShortcutsTest, ShortcutChoicesAndAFailedEntry) {
    g_inst.bundle = true;
    g_inst.phase = Phase::Done;
    g_inst.installDir = tmp.path() / "inst";
    const fs::path desktopEntry = home / "Desktop" / SHORTCUT_FILE;
    const fs::path menuEntry = home / ".local" / "share" / "applications" / SHORTCUT_FILE;

    // Both off: nothing written, but done.
    g_inst.desktopShortcut = g_inst.startMenu = false;
    ApplyShortcuts();
    EXPECT_TRUE(g_inst.shortcutsDone);
    EXPECT_FALSE(fs::exists(desktopEntry));
    EXPECT_FALSE(fs::exists(menuEntry));

    // Only the menu entry.
    g_inst.shortcutsDone = false;
    g_inst.startMenu = true;
    ApplyShortcuts();
    EXPECT_FALSE(fs::exists(desktopEntry));
    EXPECT_TRUE(fs::exists(menuEntry));

    // The desktop entry cannot be written (its folder is a file): the menu
    // entry is still written, and the failure is not retried.
    fs::remove(menuEntry);
    // A regular file where the Desktop folder belongs makes the desktop entry fail.
    testsupport::WriteFile(home / "Desktop", "not a folder");
    g_inst.shortcutsDone = false;
    g_inst.desktopShortcut = true;
    ApplyShortcuts();
    EXPECT_TRUE(g_inst.shortcutsDone);
    EXPECT_TRUE(fs::exists(menuEntry));
    // The failed entry leaves the file in its way untouched.
    EXPECT_TRUE(fs::is_regular_file(home / "Desktop"));
}

TEST_F(ShortcutsTest, OpenLauncherStartsTheInstalledLauncherAndEnds) {
    g_inst.bundle = true;
    g_inst.phase = Phase::Done;
    g_inst.installDir = tmp.path() / "play folder";
    // Both folder names hold a space, and one a $, so a start through a shell would split or
    // expand them.
    const fs::path finished = tmp.path() / "finished $folder";
    PlaceProgram(g_inst.installDir / "VelkorLauncher");
    PlaceProgram(finished / "VelkorLauncher");

    // The folder the script reported wins over the play folder.
    {
        // finishedDir is changed only while holding g_inst.mutex.
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        g_inst.finishedDir = finished.string();
    }
    OpenLauncher();
    // A successful start asks the installer to quit and applies the shortcuts on the way.
    EXPECT_TRUE(QuitRequested());
    EXPECT_TRUE(g_inst.shortcutsDone);
    EXPECT_TRUE(fs::exists(home / "Desktop" / SHORTCUT_FILE));
    ASSERT_TRUE(WaitForFile(record));
    std::vector<std::string> started = ReadRecord(record);
    ASSERT_EQ(started.size(), 2u); // no arguments
    EXPECT_EQ(started[0], (finished / "VelkorLauncher").string());
    // Compared after canonical because the recorded working folder may be the resolved form of the
    // temporary path.
    EXPECT_EQ(fs::path(started[1]), fs::canonical(finished));

    // Without a reported folder: the play folder.
    fs::remove(record);
    // Clears the first start's quit request before the second.
    ClearInstallerUiState();
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        g_inst.finishedDir.clear();
    }
    OpenLauncher();
    EXPECT_TRUE(QuitRequested());
    ASSERT_TRUE(WaitForFile(record));
    started = ReadRecord(record);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(fs::path(started[1]), fs::canonical(g_inst.installDir));

    // No launcher there, or one that cannot run: the installer stays open
    // and says why.
    struct Broken {
        const char* name;
        std::string content;
        std::string reason;
    };
    // The reasons are the system's exec error texts: a missing file and a missing interpreter both
    // give no such file, and 32 bytes of 0x7f are no runnable format.
    const Broken BROKEN[] = {
        {"missing", "", "No such file or directory"},
        {"broken interpreter line", "#!/nonexistent/sh\n", "No such file or directory"},
        {"not a program", std::string(32, '\x7f'), "Exec format error"},
    };
    for (const Broken& b : BROKEN) {
        SCOPED_TRACE(b.name);
        ClearInstallerUiState();
        const fs::path launcher = g_inst.installDir / "VelkorLauncher";
        fs::remove(launcher);
        if (!b.content.empty()) {
            testsupport::WriteFile(launcher, b.content);
            fs::permissions(launcher, fs::perms(0755));
        }
        OpenLauncher();
        // A failed start keeps the installer open and names the launcher path with the exec error,
        // so OpenLauncher learns of the failure before it returns.
        EXPECT_FALSE(QuitRequested());
        EXPECT_EQ(LastMessage(0), "The game's launcher could not be started:");
        EXPECT_EQ(LastMessage(1), launcher.string() + ": " + b.reason);
    }
}

TEST_F(ShortcutsTest, WhatTheDesktopCannotOpenIsSaid) {
    const fs::path file = tmp.path() / "setup.log";
    testsupport::WriteFile(file, "log\n");
    const fs::path empty = tmp.path() / "empty-bin";
    fs::create_directories(empty);
    const fs::path broken = tmp.path() / "broken-bin";
    testsupport::WriteFile(broken / "xdg-open", "#!/nonexistent/sh\n");
    fs::permissions(broken / "xdg-open", fs::perms(0755));
    struct Case {
        const char* name;
        std::string path;     // PATH
        const char* exit;     // XDG_OPEN_EXIT, or null
        std::string detail;   // the message's second line after the file
    };
    // Each case picks a PATH and an exit status: no xdg-open at all, one whose interpreter is
    // missing, or the support xdg-open exiting with 3 or 4, which the message must tell apart.
    const Case CASES[] = {
        {"no xdg-open", empty.string(), nullptr,
         " (nothing opens files here: install xdg-open, of the xdg-utils package)"},
        {"an xdg-open that cannot run", broken.string(), nullptr,
         " (" + (broken / "xdg-open").string() + ": No such file or directory)"},
        {"no application", STANDINS.string(), "3", " (no application for it is installed)"},
        {"the application failed", STANDINS.string(), "4", " (the application could not open it)"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        ClearInstallerUiState();
        setenv("PATH", c.path.c_str(), 1);
        if (c.exit) setenv("XDG_OPEN_EXIT", c.exit, 1);
        else unsetenv("XDG_OPEN_EXIT");
        // OpenWithDesktop returns false when nothing opened the file, and gives the reason on the
        // second message line.
        EXPECT_FALSE(OpenWithDesktop(file));
        EXPECT_EQ(LastMessage(0), "This could not be opened:");
        EXPECT_EQ(LastMessage(1), file.string() + c.detail);
    }
    unsetenv("XDG_OPEN_EXIT");
}

TEST_F(ShortcutsTest, OpenWithDesktopAndOpenFolder) {
    const fs::path opened = tmp.path() / "opened";
    // XDG_OPEN_RECORD tells the xdg-open on PATH where to write the argument it received.
    setenv("XDG_OPEN_RECORD", opened.c_str(), 1);
    const fs::path folder = tmp.path() / "a b" / "new" / "folder";
    OpenFolder(folder);
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_TRUE(WaitForFile(opened));
    EXPECT_EQ(testsupport::ReadFile(opened), "file://" + folder.string() + "\n");

    fs::remove(opened);
    // A URL is passed through unchanged, space and query included.
    OpenWithDesktop("https://example.org/a b?x=1");
    ASSERT_TRUE(WaitForFile(opened));
    EXPECT_EQ(testsupport::ReadFile(opened), "https://example.org/a b?x=1\n");
}

TEST_F(ShortcutsTest, RelaunchArgumentsReproduceTheChoices) {
    // With the default choices only the subtitles option is passed on.
    EXPECT_EQ(InstallerRelaunchArgs(), (std::vector<std::string>{"--option", "subtitles"}));

    g_inst.bundle = true;
    g_inst.installDir = "/games/my dir";
    g_inst.subtitles = false;
    g_inst.remaster = g_inst.extractAssets = g_inst.copyGame = true;
    g_inst.desktopShortcut = g_inst.startMenu = false; // never passed on
    g_inst.shots = "/tmp/shots";
    // The order is fixed: the install folder, the subtitles choice, then remaster, assets and
    // copy, and --shots last.
    EXPECT_EQ(InstallerRelaunchArgs(),
              (std::vector<std::string>{"--install-dir", "/games/my dir", "--option", "no-subtitles", "--option",
                                        "remaster", "--option", "assets", "--option", "copy", "--shots",
                                        "/tmp/shots"}));
}

TEST_F(ShortcutsTest, RelaunchRestartsThisProgramInPlace) {
    // From the single-file installer too: the program file itself runs again,
    // not the installer file (which may lack the execute bit).
    setenv("APPIMAGE", (tmp.path() / "VelkorSetup.run").c_str(), 1);
    // g_passArgs come first in the restart arguments, followed by the choices.
    g_passArgs = {"--game", "/dumps/my game"};
    g_inst.remaster = true;
    ClearRestart();
    EXPECT_TRUE(Relaunch());
    EXPECT_TRUE(QuitRequested());
    // The program restarted is the running executable itself, not the APPIMAGE file.
    EXPECT_EQ(fs::canonical(RestartProgram()), fs::canonical("/proc/self/exe"));
    EXPECT_EQ(RestartArguments(), (std::vector<std::string>{"--game", "/dumps/my game", "--option", "subtitles",
                                                             "--option", "remaster"}));
    ClearRestart();
}

TEST(Restart, TheSameProcessRunsTheNewProgramAndItsStatusCounts) {
    // A child records a restart into a shell that reports its pid, then ends
    // as main does: the caller sees the same process end with the new run's
    // status; a restart that cannot exec ends with 1.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child points its standard output at the pipe so the shell's echo of its pid reaches the
    // parent; _exit skips the inherited cleanup in the forked child.
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        RequestRestart("/bin/sh", {"-c", "echo $$; exit 7"});
        ::_exit(RestartIfRequested(0, nullptr));
    }
    ::close(pipeFds[1]);
    char said[32] = {};
    ASSERT_GT(::read(pipeFds[0], said, sizeof said - 1), 0);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The shell's pid equals the child's, so the restart replaced the program inside the same
    // process instead of starting a new one.
    EXPECT_EQ(std::atoi(said), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The new run's exit status 7 becomes the process's status.
    EXPECT_EQ(WEXITSTATUS(status), 7);

    const pid_t failing = ::fork();
    ASSERT_GE(failing, 0);
    if (failing == 0) {
        RequestRestart("/nonexistent/VelkorLauncher", {});
        ::_exit(RestartIfRequested(0, nullptr));
    }
    ASSERT_EQ(::waitpid(failing, &status, 0), failing);
    // An exec that fails ends the process with status 1.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // With no restart recorded, the given status passes through unchanged.
    EXPECT_EQ(RestartIfRequested(5, nullptr), 5); // nothing recorded here
}

// The callback RestartIfRequested asks for the signal the program noted: NoSignal reports none,
// TerminateNoted reports SIGTERM.
int NoSignal() { return 0; }
int TerminateNoted() { return SIGTERM; }

TEST(Restart, AQuitSignalAfterTheRequestEndsTheProgramInsteadOfRestartingIt) {
    // A child records a restart into a shell that would end with 7, then a
    // quit signal comes: noted by the program's handler before main gets to
    // the restart, or still waiting (blocked) when it does. Either way the
    // shell never runs; a waiting signal is then delivered and ends the child.
    struct Case {
        const char* name;
        int (*noted)();
        bool pending;
        int exitCode;   // -1: ended by SIGTERM
    };
    // Without a signal the shell runs and exits 7; with SIGTERM noted, RestartIfRequested returns
    // the given 3 instead of restarting.
    for (const Case& c : {Case{"nothing came", NoSignal, false, 7}, Case{"noted by the handler", TerminateNoted, false, 3},
                          Case{"waiting", NoSignal, true, -1}}) {
        SCOPED_TRACE(c.name);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGTERM, SIG_DFL);
            if (c.pending) {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, SIGTERM);
                // Blocked before kill, SIGTERM stays pending instead of ending the child at once,
                // and RestartIfRequested must find it waiting.
                sigprocmask(SIG_BLOCK, &set, nullptr);
                ::kill(::getpid(), SIGTERM);
            }
            RequestRestart("/bin/sh", {"-c", "exit 7"});
            ::_exit(RestartIfRequested(3, c.noted));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.exitCode < 0) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        }
    }
}

} // namespace
