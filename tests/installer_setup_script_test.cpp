// The setup-script runner: argument splitting, the "@@" line protocol, the
// interpreter search, process start, and whole runs of the stand-in script
// (tools/setup.py) through the reader thread.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "launcher/installer/installer.h"
#include "launcher/launcher.h"
#include "launcher/screen/screen_progress.h"
#include "launcher/installer/setup_script.h"
#include "runtime/platform/platform.h"
#include "runtime/platform/text.h"
#include "tests/support/files.h"
#include "tests/support/installer_reset.h"
#include "tests/support/payload_fixture.h"
#include "tests/support/temporary_home.h"

namespace fs = std::filesystem;
using payload_fixture::TempDir;

namespace {

// Path of the setup script in the source tree; each SetupRunTest links it into place.
const fs::path SETUP_SCRIPT = fs::path(VELKOR_SOURCE_DIR) / "tools" / "setup.py";

// Puts every field a run touches back to its default.
void ResetRun() {
    // Besides the shared reset, clears the toolchain choice, the check flags and both prerequisite
    // lists, which the tests in this file change. The lists are cleared under the mutex.
    installer_reset::ResetRun();
    g_inst.toolchain = "bundled";
    g_inst.toolchainChosen = false;
    g_inst.checking = false;
    g_inst.checked = false;
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    g_inst.prereqs.clear();
    g_inst.packages.clear();
}

// Runs UpdateInstaller until the started process has been taken in.
void FinishRun() {
    // Polls every 2 ms for up to 60 s. g_inst.process turns 0 once UpdateInstaller has taken in
    // the ended process and stored its outcome.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        UpdateInstaller();
        {
            std::lock_guard<std::mutex> lock(g_inst.mutex);
            if (g_inst.process == 0) return;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the setup process did not end";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Waits until the reader has handled the step line `step`.
void WaitForStep(int step) {
    // g_inst.step is written under the mutex as step lines are handled, so it is read under the
    // same lock. Cancelling tests wait here until the script has printed "@@step 6" and reached
    // its hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(g_inst.mutex);
            if (g_inst.step == step) return;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no step " << step;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Whether process `pid` exists and is not a zombie.
bool Alive(pid_t pid) {
    // The state letter is the character two places after the last ')' of the stat line, because
    // the command name in parentheses may itself hold spaces or ')'. A missing /proc entry reads
    // as not alive, and 'Z' marks a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// Waits up to `limit` for process `pid` to be gone.
bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
    // Checks every 10 ms and returns false once the limit has passed while the process is still
    // alive.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Alive(pid)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// HOME and the XDG folders point into a temporary folder for the whole run.
::testing::Environment* const g_home = ::testing::AddGlobalTestEnvironment(new testsupport::TemporaryHome);

// Each test gets a bundle-mode install folder with a space in its name, the setup script linked
// into the place SetupScript() names, and the python3 that FindPython finds on the real PATH.
class SetupRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        ResetRun();
        g_values.language = "english";
        g_inst.bundle = true;
        g_inst.installDir = tmp.path() / "My Games" / "Velkor";
        fs::create_directories(SetupScript().parent_path());
        fs::create_symlink(SETUP_SCRIPT, SetupScript());
        python = FindPython();
        ASSERT_FALSE(python.empty()) << "python3 is needed on PATH";
        g_inst.python = python;
    }
    void TearDown() override {
        // Cancels anything the test left running before the global state is reset.
        CancelInstall();
        ResetRun();
        unsetenv("VELKOR_STANDIN_SCRIPT");
        unsetenv("VELKOR_STANDIN_RECORD");
        g_inst.bundle = false;
        g_inst.installDir.clear();
        g_inst.python.clear();
    }
    // Starts an installation run of the stand-in with `scenario`.
    void Start(const char* scenario, const std::wstring& args = L"") {
        // The scenario goes to the script through the environment. The phase is set to Running
        // first, and the end of the run moves it to Done or Failed; the false argument makes this
        // a full run, not a check.
        setenv("VELKOR_STANDIN_SCRIPT", scenario, 1);
        g_inst.phase = Phase::Running;
        ASSERT_TRUE(StartSetup(args, false));
    }
    // Starts an installation run of the stand-in following the JSON `plan`.
    void StartPlan(const std::string& plan) {
        const fs::path file = tmp.path() / "plan.json";
        // The temporary stream is flushed and closed at the end of this statement, before
        // StartSetup launches the script.
        std::ofstream(file) << plan;
        setenv("VELKOR_STANDIN_PLAN", file.c_str(), 1);
        g_inst.phase = Phase::Running;
        ASSERT_TRUE(StartSetup(L"", false));
        // The child inherited the environment when it started, so removing the variable here
        // affects only later runs.
        unsetenv("VELKOR_STANDIN_PLAN");
    }
    // The process id the stand-in printed as "spawned <pid>".
    pid_t Spawned() {
        // Scans the visible log every 5 ms for a line starting with "spawned " and reads the
        // number after those 8 characters. Returns 0 after 30 s without such a line.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(g_inst.mutex);
                for (const std::string& line : g_inst.log) {
                    if (line.rfind("spawned ", 0) == 0) return std::atoi(line.c_str() + 8);
                }
            }
            if (std::chrono::steady_clock::now() > limit) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    TempDir tmp{"setup"};
    std::wstring python;
};

} // namespace

TEST(SetupArgs, SplitArgs) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {}},
        {"   ", {}},
        {"--check", {"--check"}},
        {"a  b   c", {"a", "b", "c"}},
        {"--game \"/home/u/my game\" --subtitles", {"--game", "/home/u/my game", "--subtitles"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"unclosed quote", {"unclosed quote"}},
        {" --toolchain msvc", {"--toolchain", "msvc"}},
        // Escapes inside quotes keep quotes and backslashes of folder names.
        {"--game \"/g/say \\\"hi\\\"\" x", {"--game", "/g/say \"hi\"", "x"}},
        {"\"/g/ends\\\\\" y", {"/g/ends\\", "y"}},
        {"\"a\\b\"", {"a\\b"}},
        {"C:\\dir\\ z", {"C:\\dir\\", "z"}},
    };
    for (const auto& [line, items] : cases) EXPECT_EQ(SplitArgs(line), items) << line;
}

// The argument is empty until the user has chosen, and it starts with a space so it can be
// appended to "--check".
TEST(SetupArgs, ToolchainArgOnlyWhenChosen) {
    g_inst.toolchain = "msvc";
    g_inst.toolchainChosen = false;
    EXPECT_EQ(ToolchainArg(), L"");
    g_inst.toolchainChosen = true;
    EXPECT_EQ(ToolchainArg(), L" --toolchain msvc");
    g_inst.toolchain = "bundled";
    g_inst.toolchainChosen = false;
}

// Each case starts from a reset run and feeds its lines to HandleLine with the mutex held, then
// compares every field the protocol can change.
TEST(SetupProtocol, LinesChangeTheState) {
    struct Expect {
        int step = 0;
        std::string stepDetail;
        float progress = -1.0f;
        std::string download;
        std::string error, hint, finishedDir;
        bool gameReady = false;
        std::vector<std::string> log;
        std::string toolchain = "bundled";
    };
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        Expect expect;
        bool toolchainChosen = false;
    };
    // Builds an Expect from its defaults and applies the lambda, so each case spells out only the
    // fields it changes.
    auto with = [](auto f) {
        Expect e;
        f(e);
        return e;
    };
    const std::vector<Case> cases = {
        {"plain lines are the visible log", {"hello", "world\r"},
         with([](Expect& e) { e.log = {"hello", "world\r"}; })},
        {"step with a detail", {"@@progress 0.5", "@@step 3 | a | b"},
         with([](Expect& e) { e.step = 3, e.stepDetail = "a | b"; })},
        {"step without a detail", {"@@step 7"}, with([](Expect& e) { e.step = 7; })},
        {"progress clears the download", {"@@download x 1 2", "@@progress 0.75"},
         with([](Expect& e) { e.progress = 0.75f; })},
        {"download with spaces in the label", {"@@download game data pack 52428800 104857600"},
         with([](Expect& e) { e.progress = 0.5f, e.download = "game data pack  50 / 100 MB"; })},
        {"download of unknown size changes nothing", {"@@progress 0.25", "@@download x 5 0"},
         with([](Expect& e) { e.progress = 0.25f; })},
        {"error, hint, game ready, finished",
         {"@@error it broke", "@@hint try again", "@@game-ready /g/play dir", "@@finished /g/final"},
         with([](Expect& e) {
             e.error = "it broke", e.hint = "try again", e.gameReady = true, e.finishedDir = "/g/final";
         })},
        {"unknown markers are dropped", {"@@nothing here", "@@", "@@step"}, Expect{}},
        {"toolchain from the script", {"@@toolchain msvc"}, with([](Expect& e) { e.toolchain = "msvc"; })},
        {"toolchain chosen by the user wins", {"@@toolchain msvc"}, Expect{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting before each case keeps state from one case out of the next.
        ResetRun();
        g_inst.toolchainChosen = c.toolchainChosen;
        {
            std::lock_guard<std::mutex> lock(g_inst.mutex);
            // A step line sets progress back to -1, which is why the second case expects no
            // progress after "@@progress 0.5". The detail is everything after the first " | ", so
            // "a | b" stays whole.
            for (const std::string& line : c.lines) HandleLine(line);
        }
        EXPECT_EQ(g_inst.step, c.expect.step);
        EXPECT_EQ(g_inst.stepDetail, c.expect.stepDetail);
        EXPECT_FLOAT_EQ(g_inst.progress, c.expect.progress);
        EXPECT_EQ(g_inst.download, c.expect.download);
        EXPECT_EQ(g_inst.error, c.expect.error);
        EXPECT_EQ(g_inst.hint, c.expect.hint);
        EXPECT_EQ(g_inst.finishedDir, c.expect.finishedDir);
        EXPECT_EQ(g_inst.gameReady, c.expect.gameReady);
        EXPECT_EQ(g_inst.log, c.expect.log);
        EXPECT_EQ(g_inst.toolchain, c.expect.toolchain);
    }
    ResetRun();
}

// "okay" counts as present but "OK" does not, so the status word is compared case-sensitively. A
// tool line without " | " has an empty path. The package lines fill a separate list, and neither
// kind reaches the visible log.
TEST(SetupProtocol, PrerequisiteLines) {
    ResetRun();
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        HandleLine("@@prereq ok Python 3.11+ | /usr/bin/python3");
        HandleLine("@@prereq okay cmake");
        HandleLine("@@prereq OK git | /usr/bin/git");
        HandleLine("@@prereq missing clang");
        HandleLine("@@pypkg missing numpy>=1.26");
        HandleLine("@@pypkg ok tomli");
    }
    ASSERT_EQ(g_inst.prereqs.size(), 4u);
    const std::vector<std::tuple<bool, std::string, std::string>> tools = {
        {true, "Python 3.11+", "/usr/bin/python3"}, {true, "cmake", ""}, {false, "git", "/usr/bin/git"},
        {false, "clang", ""}};
    for (size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ(g_inst.prereqs[i].ok, std::get<0>(tools[i])) << i;
        EXPECT_EQ(g_inst.prereqs[i].name, std::get<1>(tools[i])) << i;
        EXPECT_EQ(g_inst.prereqs[i].path, std::get<2>(tools[i])) << i;
    }
    ASSERT_EQ(g_inst.packages.size(), 2u);
    EXPECT_FALSE(g_inst.packages[0].ok);
    EXPECT_EQ(g_inst.packages[0].name, "numpy>=1.26");
    EXPECT_TRUE(g_inst.packages[1].ok);
    EXPECT_TRUE(g_inst.log.empty());
    ResetRun();
}

// Progress above 1 (inf included) becomes 1, and NaN or any negative value becomes -1. Steps are
// held to 0 through 9, even when they overflow an int. A download whose done count is above its
// total shows 100 / 100 MB at progress 1, a negative done count shows 0, and an infinite, NaN or
// negative total is ignored, leaving the earlier 0.25.
TEST(SetupProtocol, AbsurdValuesAreClampedToTheirMeaning) {
    struct Case {
        std::string line;
        float progress;       // after "@@progress 0.25" and the line
        int step;             // after "@@step 3" and the line
        std::string download; // after the line
    };
    const Case cases[] = {
        {"@@progress inf", 1.0f, 3, ""},
        {"@@progress 1e30", 1.0f, 3, ""},
        {"@@progress 1.5", 1.0f, 3, ""},
        {"@@progress nan", -1.0f, 3, ""},
        {"@@progress -0.5", -1.0f, 3, ""},
        {"@@progress -inf", -1.0f, 3, ""},
        {"@@progress 0.5", 0.5f, 3, ""},
        {"@@progress 1", 1.0f, 3, ""},
        {"@@step 2147483647", -1.0f, 9, ""},
        {"@@step 99999999999999999999999", -1.0f, 9, ""},
        {"@@step -2147483648", -1.0f, 0, ""},
        {"@@step -1 | detail", -1.0f, 0, ""},
        {"@@step 9", -1.0f, 9, ""},
        {"@@download pack 1e30 104857600", 1.0f, 3, "pack  100 / 100 MB"},
        {"@@download pack -52428800 104857600", 0.0f, 3, "pack  0 / 100 MB"},
        {"@@download pack 52428800 inf", 0.25f, 3, ""},
        {"@@download pack nan 104857600", 0.25f, 3, ""},
        {"@@download pack inf inf", 0.25f, 3, ""},
        {"@@download pack 1 -5", 0.25f, 3, ""},
    };
    // The whole table runs with bundle set, the mode in which CurrentShownStep is checked to stay
    // at most 10.
    g_inst.bundle = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ResetRun();
        {
            std::lock_guard<std::mutex> lock(g_inst.mutex);
            HandleLine("@@step 3");
            HandleLine("@@progress 0.25");
            HandleLine(c.line);
        }
        EXPECT_FLOAT_EQ(g_inst.progress, c.progress);
        EXPECT_EQ(g_inst.step, c.step);
        EXPECT_EQ(g_inst.download, c.download);
        // The progress view never shows a step beyond its list.
        EXPECT_LE(CurrentShownStep(), 10);
    }
    g_inst.bundle = false;
    ResetRun();
}

// With a cap of 8 bytes, "1234567890ab" keeps 8 bytes and counts 4 dropped. A cut that would split
// a UTF-8 character moves back to the character's start: 7 ASCII bytes and a 2-byte é make 9, so é
// is dropped with "xyz" (5 bytes). A "\r" right before the line feed is removed and not counted as
// dropped, while a lone "\r" stays in the text.
TEST(SetupOutput, LinesAreCutAtTheCapAndAtCharacterStarts) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::pair<std::string, size_t>> lines; // text, bytes dropped
        std::string last;                                  // unfinished line at the end
    };
    const std::string e = "\xC3\xA9";       // a two-byte character
    const std::string euro = "\xE2\x82\xAC"; // a three-byte character
    const std::vector<Case> cases = {
        {"short lines", "ab\ncd\r\n\n", {{"ab", 0}, {"cd", 0}, {"", 0}}, ""},
        {"a lone carriage return stays", "a\rb\n", {{"a\rb", 0}}, ""},
        {"a line at the cap", "12345678\n", {{"12345678", 0}}, ""},
        {"a longer line keeps its start", "1234567890ab\nnext\n", {{"12345678", 4}, {"next", 0}}, ""},
        {"the carriage return beyond the cap", "123456789\r\n", {{"12345678", 1}}, ""},
        {"a character cut by the cap", "1234567" + e + "xyz\n", {{"1234567", 5}}, ""},
        {"a three-byte character cut", "123456" + euro + "z\n", {{"123456", 4}}, ""},
        {"a whole character at the cap", "123456" + e + "z\n", {{"123456" + e, 1}}, ""},
        {"no line feed at the end", "ab\ncd\r", {{"ab", 0}}, "cd\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and one byte at a time: the same lines.
        for (size_t piece : {c.output.size(), size_t(1)}) {
            OutputLines reader(8);
            std::vector<OutputLines::Line> got;
            for (size_t at = 0; at < c.output.size(); at += piece)
                reader.Feed(c.output.data() + at, std::min(piece, c.output.size() - at), got);
            std::vector<std::pair<std::string, size_t>> lines;
            for (const auto& line : got) lines.emplace_back(line.text, line.dropped);
            EXPECT_EQ(lines, c.lines) << "pieces of " << piece;
            OutputLines::Line last;
            // Finish reports whether bytes are left without a line feed and hands them over, a
            // trailing "\r" included.
            EXPECT_EQ(reader.Finish(last), !c.last.empty());
            EXPECT_EQ(last.text, c.last);
        }
    }
}

// Three folders each hold a python3 script: one executable, one without any execute bit, and one
// in the folder that becomes the working folder.
TEST(SetupPython, FindPythonWalksPath) {
    TempDir tmp;
    const fs::path noExec = tmp.path() / "noexec", good = tmp.path() / "good", cwd = tmp.path() / "cwd";
    for (const fs::path& d : {noExec, good, cwd}) {
        fs::create_directories(d);
        std::ofstream(d / "python3") << "#!/bin/sh\n";
    }
    fs::permissions(good / "python3", fs::perms(0755));
    fs::permissions(cwd / "python3", fs::perms(0755));
    fs::permissions(noExec / "python3", fs::perms(0644));

    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    const fs::path savedCwd = fs::current_path();
    // The working folder changes so that an empty PATH element leads to a folder holding an
    // executable python3.
    fs::current_path(cwd);
    const std::string missing = (tmp.path() / "missing").string();
    const std::vector<std::pair<std::string, std::wstring>> cases = {
        {missing + ":" + good.string(), plat::WidenUtf8((good / "python3").string())},
        {missing, L""},
        // A candidate without any execute bit is passed over (even for root).
        {noExec.string() + ":" + good.string(), plat::WidenUtf8((good / "python3").string())},
        // An empty element names the working folder, unchanged.
        {":" + good.string(), L"python3"},
    };
    for (const auto& [path, expected] : cases) {
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(FindPython(), expected) << path;
    }
    // Without PATH only the fixed locations are tried, and /usr/bin/python3 wins whenever it is
    // executable.
    unsetenv("PATH");
    const std::wstring fallback = FindPython();
    EXPECT_TRUE(fallback.empty() || fallback == L"/usr/bin/python3" || fallback == L"/bin/python3");
    if (access("/usr/bin/python3", X_OK) == 0) {
        EXPECT_EQ(fallback, L"/usr/bin/python3");
    }
    setenv("PATH", savedPath.c_str(), 1);
    fs::current_path(savedCwd);
}

TEST(SetupSpawn, NewGroupWorkingFolderAndFailures) {
    TempDir tmp;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The shell prints its own pid, its process group and its working folder. A group equal to the
    // pid shows that Spawn made the child lead a new group, and the working folder is compared in
    // canonical form because the temporary path may run through a link.
    const pid_t pid = plat::Spawn("/bin/sh", {"-c", "echo $$ $(ps -o pgid= -p $$) $(pwd)"}, tmp.path(), fds[1], true);
    // The test closes its copy of the write end so the read loop sees end of file once the child
    // exits.
    close(fds[1]);
    ASSERT_NE(pid, 0);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::istringstream words(out);
    pid_t self = 0, group = 0;
    std::string cwd;
    words >> self >> group >> cwd;
    EXPECT_EQ(self, pid);
    EXPECT_EQ(group, pid);
    EXPECT_EQ(fs::path(cwd), fs::canonical(tmp.path()));

    // What keeps the program from running is reported by Spawn itself, with
    // its errno, and the child that could not run it is already reaped.
    const fs::path broken = tmp.path() / "broken-python";
    testsupport::WriteFile(broken, "#!/nonexistent/interpreter\n");
    fs::permissions(broken, fs::perms::owner_all);
    const fs::path notExecutable = tmp.path() / "not-executable";
    testsupport::WriteFile(notExecutable, "#!/bin/sh\n");
    fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path garbage = tmp.path() / "garbage";
    testsupport::WriteFile(garbage, std::string(64, '\x7f'));
    fs::permissions(garbage, fs::perms::owner_all);
    struct Case {
        fs::path exe, cwd;
        int error;
    };
    // When the program cannot be run, Spawn returns 0 and leaves errno set: ENOENT for a missing
    // working folder, a missing program or a missing interpreter, EACCES for a file without
    // execute permission, and ENOEXEC for bytes that are no program.
    const Case CASES[] = {
        {"/bin/true", tmp.path() / "missing", ENOENT},           // no such working folder
        {tmp.path() / "no-such-program", "", ENOENT},            // no such program
        {broken, "", ENOENT},                                   // its interpreter line names nothing
        {notExecutable, "", geteuid() == 0 ? 0 : EACCES},       // root may run it anyway (then it runs)
        {garbage, "", ENOEXEC},                                 // not a program at all
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.exe.string());
        errno = 0;
        const pid_t child = plat::Spawn(c.exe, {}, c.cwd, -1, false);
        if (c.error == 0) {
            // The root case runs the file, so the child is reaped and no errno is checked.
            if (child != 0) waitpid(child, &status, 0);
            continue;
        }
        const int error = errno;
        EXPECT_EQ(child, 0);
        EXPECT_EQ(error, c.error) << std::strerror(error);
    }
}

TEST_F(SetupRunTest, EveryMarkerOfARunArrives) {
    // The "ok" scenario ends at step 8 with progress back at -1, and only the plain lines reach
    // the visible log. setup.log is closed after the run (logFile is null) and holds every line,
    // markers and the unknown one included, ending in "done\n".
    Start("ok");
    FinishRun();
    EXPECT_EQ(g_inst.phase, Phase::Done);
    EXPECT_EQ(g_inst.exitCode, 0);
    EXPECT_EQ(g_inst.error, "");
    EXPECT_EQ(g_inst.step, 8);
    EXPECT_EQ(g_inst.stepDetail, "");
    EXPECT_FLOAT_EQ(g_inst.progress, -1.0f);
    EXPECT_EQ(g_inst.hint, "keep the window open");
    EXPECT_TRUE(g_inst.gameReady);
    EXPECT_EQ(g_inst.finishedDir, "/games/velkor final");
    EXPECT_EQ(g_inst.log, (std::vector<std::string>{"preparing", "done"}));
    EXPECT_EQ(g_inst.logFile, nullptr);
    // setup.log holds every line, the unknown marker included.
    const std::string log = testsupport::ReadFile(SetupLog());
    EXPECT_NE(log.find("@@unknown marker\n"), std::string::npos);
    EXPECT_NE(log.find("@@download game data 52428800 104857600\n"), std::string::npos);
    EXPECT_EQ(log.rfind("done\n"), log.size() - 5);
    EXPECT_EQ(g_inst.selected, 2);
}

TEST_F(SetupRunTest, OutputInPiecesIsReassembled) {
    // The script writes its output in fragments. Lines still arrive whole, a lone "\r" stays
    // inside its line, and a last line without a line feed is still logged when the run ends.
    Start("pieces");
    FinishRun();
    EXPECT_EQ(g_inst.phase, Phase::Done);
    EXPECT_EQ(g_inst.step, 4);
    EXPECT_EQ(g_inst.stepDetail, "libraries");
    EXPECT_EQ(g_inst.log, (std::vector<std::string>{"first\rhalf", "no line feed at the end"}));
}

TEST_F(SetupRunTest, CommandLineEnvironmentAndFolder) {
    const fs::path record = tmp.path() / "record.json";
    setenv("VELKOR_STANDIN_RECORD", record.c_str(), 1);
    setenv("PYTHONHOME", "/nowhere", 1);
    setenv("PYTHONPATH", "/nowhere", 1);
    setenv("PYTHONUTF8", "0", 1);
    // Each word becomes one argument for the script, the empty quoted one included, in order.
    Start("args", L"--game \"/data/my game\" \"\" --copy-game --toolchain msvc");
    FinishRun();
    EXPECT_EQ(g_inst.log, (std::vector<std::string>{"arg[0]=--game", "arg[1]=/data/my game", "arg[2]=",
                                                    "arg[3]=--copy-game", "arg[4]=--toolchain", "arg[5]=msvc"}));
    const std::string json = testsupport::ReadFile(record);
    // The script runs in Root(). PYTHONUTF8, PYTHONIOENCODING and PYTHONDONTWRITEBYTECODE are set
    // even against the "0" set above, and PYTHONHOME and PYTHONPATH are removed ("null" in the
    // record).
    EXPECT_NE(json.find("\"cwd\": \"" + fs::canonical(Root()).string() + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"PYTHONUTF8\": \"1\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"PYTHONIOENCODING\": \"utf-8\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"PYTHONDONTWRITEBYTECODE\": \"1\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"PYTHONHOME\": null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"PYTHONPATH\": null"), std::string::npos) << json;
}

TEST_F(SetupRunTest, HowARunEnds) {
    struct Case {
        const char* scenario;
        bool cancel;
        const char* language;
        int exitCode;
        const char* error;
    };
    // A nonzero exit without an "@@error" line gives the generic message in the current language,
    // while the script's own "@@error" text wins over it. A run ended by a signal reports 128 plus
    // the signal number: 137 for SIGKILL (9) and 143 for SIGTERM (15). A cancelled run shows
    // "Stopped." in the current language.
    const Case cases[] = {
        {"fail", false, "english", 1, "setup.py failed (see the log)."},
        {"fail", false, "pt-br", 1, "o setup.py falhou (veja o log)."},
        {"error", false, "english", 3, "The recompiler ran out of memory."},
        {"killed", false, "english", 137, "setup.py failed (see the log)."},
        {"hang", true, "english", 143, "Stopped."},
        {"hang", true, "pt-br", 143, "Interrompido."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + c.language);
        ResetRun();
        g_values.language = c.language;
        Start(c.scenario);
        if (c.cancel) {
            // Cancelling only after step 6 makes the signal reach a script that is already
            // hanging.
            WaitForStep(6);
            CancelInstall();
        }
        FinishRun();
        EXPECT_EQ(g_inst.exitCode, c.exitCode);
        EXPECT_EQ(g_inst.phase, Phase::Failed);
        EXPECT_EQ(g_inst.error, c.error);
        EXPECT_EQ(g_inst.cancelled, c.cancel);
    }
}

TEST_F(SetupRunTest, AnInterpreterThatCannotRunIsRefusedWithItsReason) {
    // Missing, and present but with an interpreter line that names nothing.
    const fs::path broken = tmp.path() / "broken-python";
    testsupport::WriteFile(broken, "#!/nonexistent/python3\n");
    fs::permissions(broken, fs::perms::owner_all);
    // Both a missing file and one whose interpreter line names nothing are refused before a run
    // starts. The reason is the path and the errno text, no process is recorded, and setup.log
    // notes the failed start.
    for (const fs::path& python : {tmp.path() / "no-python", broken}) {
        SCOPED_TRACE(python.string());
        g_inst.python = plat::WidenUtf8(python.string());
        std::string reason;
        EXPECT_FALSE(StartSetup(L"", false, reason));
        EXPECT_EQ(reason, python.string() + ": No such file or directory");
        EXPECT_EQ(g_inst.process, 0);
        EXPECT_NE(testsupport::ReadFile(SetupLog()).find("could not be started with " + reason), std::string::npos)
            << testsupport::ReadFile(SetupLog());
    }
}

// An interpreter that starts but cannot run (its library is missing): the
// loader's last words are the cause on screen, not "see the log".
TEST_F(SetupRunTest, AnInterpreterThatStartsButCannotRunShowsWhy) {
    const fs::path python = tmp.path() / "python3";
    const std::string loader = "python3: error while loading shared libraries: libpython3.12.so.1.0: cannot open "
                               "shared object file: No such file or directory";
    // The fake interpreter prints a loader error on stderr and exits with 127. That stderr line
    // becomes the shown error after the fixed prefix, and it also lands in setup.log.
    testsupport::WriteFile(python, "#!/bin/sh\necho '" + loader + "' >&2\nexit 127\n");
    fs::permissions(python, fs::perms::owner_all);
    g_inst.python = plat::WidenUtf8(python.string());
    g_inst.phase = Phase::Running;
    ASSERT_TRUE(StartSetup(L"", false));
    FinishRun();
    EXPECT_EQ(g_inst.exitCode, 127);
    EXPECT_EQ(g_inst.phase, Phase::Failed);
    EXPECT_EQ(g_inst.error, "The setup script could not run: " + loader);
    EXPECT_NE(testsupport::ReadFile(SetupLog()).find(loader), std::string::npos);
}

TEST_F(SetupRunTest, ACheckFillsThePrerequisites) {
    setenv("VELKOR_STANDIN_SCRIPT", "check", 1);
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        g_inst.prereqs = {Prereq{"stale", "", false}};
        g_inst.log = {"kept"};
    }
    // true makes this a check; with no toolchain chosen, ToolchainArg adds nothing to "--check".
    g_inst.checking = StartSetup(L"--check" + ToolchainArg(), true);
    ASSERT_TRUE(g_inst.checking);
    FinishRun();
    EXPECT_FALSE(g_inst.checking);
    EXPECT_TRUE(g_inst.checked);
    EXPECT_EQ(g_inst.phase, Phase::Setup);
    ASSERT_EQ(g_inst.prereqs.size(), 3u);
    EXPECT_EQ(g_inst.prereqs[0].name, "Python 3.11+");
    EXPECT_TRUE(g_inst.prereqs[0].ok);
    ASSERT_EQ(g_inst.packages.size(), 1u);
    EXPECT_EQ(g_inst.packages[0].name, "tomli>=2.0");
    // A check replaces the prerequisite lists, dropping the stale entry, but it keeps the visible
    // log, leaves the phase at Setup and writes no setup.log.
    EXPECT_EQ(g_inst.log, std::vector<std::string>{"kept"});
    EXPECT_FALSE(fs::exists(SetupLog()));
}

TEST(SetupSpawn, AChildMadeToDieWithItsParentDoes) {
    for (const bool dieWithParent : {true, false}) {
        SCOPED_TRACE(dieWithParent ? "dies with its parent" : "outlives its parent");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // A forked intermediate parent spawns a 30 s sleep, sends its pid through the pipe and
        // waits. The test then kills that parent with SIGKILL and watches the sleep.
        const pid_t parent = fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            close(fds[0]);
            const pid_t child = plat::Spawn("/bin/sleep", {"30"}, {}, -1, false, dieWithParent);
            (void)!write(fds[1], &child, sizeof child);
            pause();
            _exit(0);
        }
        close(fds[1]);
        pid_t child = 0;
        ASSERT_EQ(read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
        close(fds[0]);
        ASSERT_GT(child, 0);
        EXPECT_TRUE(Alive(child));
        kill(parent, SIGKILL);
        waitpid(parent, nullptr, 0);
        // With dieWithParent the sleep must be gone within 3 s; without it the sleep must still
        // run after 300 ms.
        EXPECT_EQ(GoneWithin(child, std::chrono::milliseconds(dieWithParent ? 3000 : 300)), dieWithParent);
        // Ends the sleep whichever case ran.
        kill(child, SIGKILL);
    }
}

TEST_F(SetupRunTest, AVeryLongLineTakesLinearTimeAndKeepsItsStart) {
    struct Case {
        const char* name;
        const char* plan;
        std::vector<std::string> tail; // what follows the long line in the visible log
    };
    // Fifty million 'x' bytes go out as one unbroken run. In the first plan the empty "line" entry
    // ends that run, so no empty log line follows it, only "after".
    const Case cases[] = {
        {"50 MB and a line feed", R"([{"raw": "x", "times": 50000000}, {"line": ""}, {"line": "after"}])", {"after"}},
        {"50 MB without a line feed", R"([{"raw": "x", "times": 50000000}])", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRun();
        const auto start = std::chrono::steady_clock::now();
        StartPlan(c.plan);
        FinishRun();
        // Far inside what a reader of quadratic time would need (hours).
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(g_inst.phase, Phase::Done);
        std::vector<std::string> log = {std::string(MAX_OUTPUT_LINE, 'x')};
        log.insert(log.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(g_inst.log, log);
        // setup.log gets the same capped first line, followed by its line feed.
        EXPECT_EQ(testsupport::ReadFile(SetupLog()).substr(0, MAX_OUTPUT_LINE + 1), log[0] + "\n");
    }
}

TEST_F(SetupRunTest, NoRunWaitsForeverForItsScript) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        const char* plan;
        bool cancel;
        int exitCode;
        milliseconds atLeast, atMost; // from the cancellation, or from the start
        bool straggler;               // the spawned process still runs afterwards
    };
    // A process the script spawns keeps the output open after the script exits. The run still ends
    // within the drain time plus slack, with exit 0, and that process is left running. A cancelled
    // script that ignores SIGTERM is killed after SETUP_KILL_AFTER (137). A helper that ignores
    // SIGTERM is gone within 3 s after its script ends by SIGTERM (143).
    const Case cases[] = {
        {"a process the script started keeps the output open",
         R"([{"spawn": ["sleep", "30"]}, {"line": "bye"}])", false, 0, milliseconds(0),
         SETUP_DRAIN_AFTER_EXIT + milliseconds(2500), true},
        {"a cancelled script that ignores SIGTERM gets SIGKILL",
         R"([{"ignore": "TERM"}, {"line": "@@step 6"}, {"hang": true}])", true, 137, SETUP_KILL_AFTER,
         SETUP_KILL_AFTER + milliseconds(2500), false},
        {"a cancelled script's helper that ignores SIGTERM goes with it",
         R"([{"spawn": ["sh", "-c", "trap '' TERM; sleep 30"]}, {"line": "@@step 6"}, {"hang": true}])", true, 143,
         milliseconds(0), SETUP_DRAIN_AFTER_EXIT + milliseconds(2500), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRun();
        auto start = std::chrono::steady_clock::now();
        StartPlan(c.plan);
        pid_t spawned = 0;
        // Only plans that spawn a process print a pid to wait for.
        if (std::string(c.plan).find("spawn") != std::string::npos) {
            spawned = Spawned();
            ASSERT_GT(spawned, 0);
        }
        if (c.cancel) {
            WaitForStep(6);
            // For cancelled runs the timing restarts at the cancellation, which the case's limits
            // are measured from.
            start = std::chrono::steady_clock::now();
            CancelInstall();
        }
        FinishRun();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, c.atLeast);
        EXPECT_LE(took, c.atMost);
        EXPECT_EQ(g_inst.exitCode, c.exitCode);
        EXPECT_EQ(g_inst.phase, c.exitCode == 0 ? Phase::Done : Phase::Failed);
        if (c.cancel) {
            EXPECT_EQ(g_inst.error, "Stopped.");
        }
        if (spawned != 0) {
            if (c.straggler) {
                EXPECT_TRUE(Alive(spawned));
            } else {
                EXPECT_TRUE(GoneWithin(spawned, std::chrono::milliseconds(3000)));
            }
            // Ends any spawned process that is still running, the deliberate straggler included.
            kill(spawned, SIGKILL);
        }
    }
}
