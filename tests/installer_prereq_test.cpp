// The prerequisite check of the mode without a payload, with the stand-in
// setup script (tools/setup.py) in a release folder of its own: this program
// runs again from that folder (PrereqInApp), because the installer takes the
// setup script and the toolchain from beside its own executable.
#include <gtest/gtest.h>

#include <unistd.h>

#include "launcher/installer/install_sequence.h"
#include "launcher/installer/installer.h"
#include "launcher/launcher.h"
#include "launcher/installer/prereq.h"
#include "launcher/installer/setup_script.h"
#include "runtime/paths.h"
#include "tests/support/flow_support.h"
#include "tests/support/payload_fixture.h"

namespace fs = std::filesystem;
using flow_support::EnvGuard;
using flow_support::ReadText;
using flow_support::WriteText;
using payload_fixture::TempDir;

namespace {

// Path of the setup script in the source tree, built from the VELKOR_SOURCE_DIR macro;
// InAReleaseFolder copies it into the temporary release folder.
const fs::path SETUP_SCRIPT = fs::path(VELKOR_SOURCE_DIR) / "tools" / "setup.py";

// Looks only at fixed absolute locations, never at PATH, so it still finds an interpreter after
// SetUp has cut PATH down to pathDir. Returns the first candidate the process may execute, or an
// empty path when none qualifies; InAReleaseFolder turns the empty result into a failed assertion.
fs::path RealPython() {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3", "/bin/python3"}) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    return {};
}

// Replaces both lists under g_inst.mutex, the lock every test here also holds while it reads the
// lists or calls MissingCount and MissingPackages.
void SetLists(std::vector<Prereq> prereqs, std::vector<Prereq> packages) {
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    g_inst.prereqs = std::move(prereqs);
    g_inst.packages = std::move(packages);
}

// MissingCount counts only tools whose ok flag is false: clang and cmake give 2, and git is
// present. MissingPackages joins the missing package names with ", " and cuts each name at its
// first ">=": "numpy>=1.26" gives "numpy", "a>=1>=2" gives "a", and the present tomli is left out.
TEST(Prereq, MissingCountAndPackages) {
    SetLists({{"git", "/usr/bin/git", true}, {"clang", "", false}, {"cmake", "", false}},
             {{"numpy>=1.26", "", false}, {"tomli>=2.0", "", true}, {"pillow", "", false},
              {"a>=1>=2", "", false}});
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        EXPECT_EQ(MissingCount(), 2);
        EXPECT_EQ(MissingPackages(), "numpy, pillow, a");
    }
    // With nothing missing the count is 0 and the joined text is empty.
    SetLists({{"git", "", true}}, {{"tomli>=2.0", "", true}});
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        EXPECT_EQ(MissingCount(), 0);
        EXPECT_EQ(MissingPackages(), "");
    }
    // Empties the lists so that later tests in this process start without these entries.
    SetLists({}, {});
}

// InstallMissing runs nothing itself. It posts the instruction in the current language and the
// fetch command, and the command text is the same in every language.
TEST(Prereq, InstallMissingTellsTheCommand) {
    // Clears earlier messages so that LastMessage sees only the ones posted by this test.
    ClearInstallerUiState();
    g_values.language = "english";
    InstallMissing();
    EXPECT_EQ(LastMessage(0), "Run in a terminal, then CHECK AGAIN:");
    EXPECT_EQ(LastMessage(1), "python3 tools/toolchain.py fetch");
    g_values.language = "pt-br";
    InstallMissing();
    EXPECT_EQ(LastMessage(0), "Rode num terminal e depois VERIFICAR DE NOVO:");
    EXPECT_EQ(LastMessage(1), "python3 tools/toolchain.py fetch");
    // Puts the language and the message state back for the tests that follow.
    g_values.language = "english";
    ClearInstallerUiState();
}

// In the bundle (single-file) mode the check ends at once. It is marked checked and not running,
// the stale "old" entry is gone, and no process id is recorded.
TEST(Prereq, SingleFileModeNeedsNoCheck) {
    g_inst.bundle = true;
    g_inst.checked = false;
    SetLists({{"old", "", false}}, {});
    CheckPrerequisites();
    EXPECT_TRUE(g_inst.checked);
    EXPECT_FALSE(g_inst.checking);
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        EXPECT_TRUE(g_inst.prereqs.empty());
        EXPECT_EQ(g_inst.process, 0);
    }
    // Puts the global flags back to the mode with no payload that the other tests expect.
    g_inst.bundle = false;
    g_inst.checked = false;
}

// Builds a release folder whose name contains a space, puts HOME and the XDG folders inside the
// temporary folder (EnvGuard restores them), and runs this same test program again from that
// folder with only PrereqInApp.* selected.
TEST(Prereq, InAReleaseFolder) {
    const fs::path python = RealPython();
    ASSERT_FALSE(python.empty()) << "no python3 for the stand-in setup script";
    TempDir tmp("velkor-prereq");
    EnvGuard env{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    setenv("HOME", (tmp.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp.path() / "home" / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp.path() / "home" / ".local" / "share").c_str(), 1);
    const fs::path app = tmp.path() / "release folder";
    fs::create_directories(app / "tools");
    fs::copy_file(SETUP_SCRIPT, app / "tools" / "setup.py");
    std::string output;
    const int status = flow_support::RunInApp(app, "PrereqInApp.*", output);
    EXPECT_EQ(status, 0) << output;
    // Any skipped test in the inner run means SetUp found no APP_VARIABLE; failing on it keeps the
    // inner run from passing without testing anything.
    EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos) << output;
}

// --- Run inside the release folder -------------------------------------------

class PrereqInApp : public ::testing::Test {
protected:
    // Without APP_VARIABLE every test of this fixture is skipped. That is the case in the outer
    // run, where only InAReleaseFolder does work.
    void SetUp() override {
        const char* appVariable = std::getenv(flow_support::APP_VARIABLE);
        if (!appVariable) GTEST_SKIP() << "runs inside its release folder (Prereq.InAReleaseFolder)";
        app = appVariable;
        // argv[0] is made of the release folder and this program's own file name, read from
        // /proc/self/exe, so paths::Init takes the release folder as the folder of the executable.
        // The next assertion confirms that ExeDir points there.
        std::string self = (app / fs::read_symlink("/proc/self/exe").filename()).string();
        char* argv[] = {self.data(), nullptr};
        ASSERT_TRUE(paths::Init(1, argv, false));
        ASSERT_EQ(paths::ExeDir(), app);

        // PATH becomes a single folder holding one python3 link, so an interpreter found through
        // PATH can only be this one. The link lives beside the release folder, and the error code
        // is ignored because the link may remain from an earlier test in the same run.
        python = RealPython();
        pathDir = app.parent_path() / "path";
        fs::create_directories(pathDir);
        std::error_code ec;
        fs::create_symlink(python, pathDir / "python3", ec);
        setenv("PATH", pathDir.c_str(), 1);
        // The script writes what it received into the record file, which RecordedArgs reads.
        // Unsetting SCRIPT and PLAN keeps a scenario from an earlier test out of this one; Plan
        // sets PLAN again where a test needs it.
        record = app.parent_path() / "record.json";
        setenv("VELKOR_STANDIN_RECORD", record.c_str(), 1);
        unsetenv("VELKOR_STANDIN_SCRIPT");
        unsetenv("VELKOR_STANDIN_PLAN");

        // The baseline of toolchain "bundled" and toolchainChosen false is what
        // ToolchainRowSwitchesAndPassesTheChoice starts from.
        g_inst.bundle = false;
        g_inst.checked = g_inst.checking = false;
        g_inst.toolchain = "bundled";
        g_inst.toolchainChosen = false;
        g_inst.python.clear();
        g_inst.extract.cancel.store(false);
        SetLists({}, {});
        // The guard holds the mutex until SetUp returns, covering the dump reset and
        // ClearInstallerUiState. A default DumpProblem has no text, which CanInstall accepts;
        // CheckResultsFillTheListsAndGateInstall sets en[0] to show the opposite.
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        g_inst.dump = DumpProblem();
        ClearInstallerUiState();
    }

    // RowsWaitForARunningCheck leaves a check hanging on purpose, so a running check is cancelled
    // and polled to its end here before the reader thread is joined.
    void TearDown() override {
        if (g_inst.checking) {
            CancelInstall();
            WaitForCheck();
        }
        // Joins a reader thread that has ended but was not yet joined, so the next test can start
        // a new one.
        if (g_inst.reader.joinable()) g_inst.reader.join();
        g_inst.extract.cancel.store(false);
        std::error_code ec;
        // Removes the toolchain folder that CheckResultsFillTheListsAndGateInstall creates, so
        // later tests fall back to the python3 found through PATH.
        fs::remove_all(app / "toolchain", ec);
    }

    // The running check to its end, as the frame loop sees it.
    bool WaitForCheck() {
        // Calls UpdateInstaller over and over until checking turns false. Callers assert the
        // result that PollUntil returns.
        return flow_support::PollUntil([] { UpdateInstaller(); }, [] { return !g_inst.checking; });
    }

    // The plan file sits beside the release folder, outside it, and the next check run follows its
    // entries in order: lines to print, an exit status, or a hang.
    void Plan(const std::string& json) {
        const fs::path plan = app.parent_path() / "plan.json";
        WriteText(plan, json);
        setenv("VELKOR_STANDIN_PLAN", plan.c_str(), 1);
    }

    // The arguments the stand-in script received (after its own path).
    std::string RecordedArgs() {
        // Takes the text from just after the key through the first ']' that follows it. For
        // `"argv": ["--check"]` the substring starts at the '[' (start + 8) and has end - start -
        // 7 characters, which includes the ']', giving `["--check"]`. When the key is absent the
        // whole record is returned, so a failed comparison shows what the script wrote.
        const std::string text = ReadText(record);
        const size_t start = text.find("\"argv\": ");
        const size_t end = text.find(']', start);
        return start == std::string::npos ? text : text.substr(start + 8, end - start - 7);
    }

    // app is the release folder, python the interpreter found by RealPython, pathDir the only PATH
    // folder, and record the file the script writes its arguments into.
    fs::path app, python, pathDir, record;
};

// With the link removed and no toolchain folder, no interpreter is found. The check then ends
// synchronously with a single missing "Python 3.11+" entry that has no path, and INSTALL stays
// off.
TEST_F(PrereqInApp, NoInterpreterMeansPythonIsMissing) {
    fs::remove(pathDir / "python3");
    CheckPrerequisites();
    EXPECT_TRUE(g_inst.python.empty());
    EXPECT_TRUE(g_inst.checked);
    EXPECT_FALSE(g_inst.checking);
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        ASSERT_EQ(g_inst.prereqs.size(), 1u);
        EXPECT_EQ(g_inst.prereqs[0].name, "Python 3.11+");
        EXPECT_EQ(g_inst.prereqs[0].path, "");
        EXPECT_FALSE(g_inst.prereqs[0].ok);
        EXPECT_EQ(MissingCount(), 1);
    }
    EXPECT_FALSE(CanInstall());
}

TEST_F(PrereqInApp, NoScriptMeansTheScriptIsMissing) {
    const fs::path script = app / "tools" / "setup.py";
    const fs::path aside = app / "tools" / "setup.py.aside";
    // The script is moved aside only for the call and put back right after, because
    // CheckPrerequisites decides this case before it returns.
    fs::rename(script, aside);
    CheckPrerequisites();
    fs::rename(aside, script);
    EXPECT_EQ(fs::path(g_inst.python), pathDir / "python3");
    EXPECT_TRUE(g_inst.checked);
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    ASSERT_EQ(g_inst.prereqs.size(), 1u);
    // The entry's name uses a backslash as the separator, as the assertion shows.
    EXPECT_EQ(g_inst.prereqs[0].name, "tools\\setup.py");
    EXPECT_FALSE(g_inst.prereqs[0].ok);
}

TEST_F(PrereqInApp, CheckResultsFillTheListsAndGateInstall) {
    // The toolchain's own interpreter is preferred over PATH.
    fs::create_directories(app / "toolchain" / "python" / "bin");
    // A python3 in the release folder's toolchain is taken before the one on PATH, as the
    // comparison with BundledPython below shows.
    fs::create_symlink(python, app / "toolchain" / "python" / "bin" / "python3");
    Plan(R"([{"line": "@@prereq ok Python 3.11+ | /usr/bin/python3"},
             {"line": "@@prereq missing clang"},
             {"line": "@@prereq ok cmake | /opt/cmake dir/bin/cmake | x"},
             {"line": "@@pypkg missing numpy>=1.26"},
             {"line": "@@pypkg ok tomli>=2.0"},
             {"line": "@@pypkg missing pillow"},
             {"exit": 1}])");
    CheckPrerequisites();
    EXPECT_EQ(fs::path(g_inst.python), BundledPython());
    // Unlike the two failures above, a found interpreter and script start an asynchronous check,
    // so it is still running and INSTALL stays off while it runs.
    EXPECT_TRUE(g_inst.checking);
    EXPECT_FALSE(g_inst.checked);
    EXPECT_FALSE(CanInstall());
    ASSERT_TRUE(WaitForCheck());
    // The script exits with 1 here, and its lines are still taken as the result.
    EXPECT_TRUE(g_inst.checked); // whatever the exit status
    EXPECT_EQ(RecordedArgs(), "[\"--check\"]");
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        ASSERT_EQ(g_inst.prereqs.size(), 3u);
        EXPECT_EQ(g_inst.prereqs[0].name, "Python 3.11+");
        EXPECT_EQ(g_inst.prereqs[0].path, "/usr/bin/python3");
        EXPECT_EQ(g_inst.prereqs[1].name, "clang");
        EXPECT_FALSE(g_inst.prereqs[1].ok);
        // The name ends at the first " | " and the path takes the rest of the line, spaces and any
        // further " | " included.
        EXPECT_EQ(g_inst.prereqs[2].path, "/opt/cmake dir/bin/cmake | x");
        ASSERT_EQ(g_inst.packages.size(), 3u);
        // Only clang is missing, so the count is 1; packages are not counted.
        EXPECT_EQ(MissingCount(), 1);
        EXPECT_EQ(MissingPackages(), "numpy, pillow");
    }
    // clang is missing, so INSTALL stays off.
    EXPECT_FALSE(CanInstall());

    // The row: something is missing, so the command is shown, and the check
    // runs again behind the message. Missing packages alone do not block.
    Plan(R"([{"line": "@@prereq ok clang | /usr/bin/clang"}, {"line": "@@pypkg missing numpy>=1.26"}])");
    // The row looks at the lists of the check before (clang missing), shows the command, and
    // starts a new check whose plan reports clang present and only numpy missing.
    PrereqsRowAction();
    EXPECT_EQ(LastMessage(0), "Run in a terminal, then CHECK AGAIN:");
    EXPECT_TRUE(g_inst.checking);
    EXPECT_FALSE(g_inst.checked);
    ASSERT_TRUE(WaitForCheck());
    // Only a package is missing now, and INSTALL is allowed.
    EXPECT_TRUE(CanInstall());

    // The row again: only a package is missing, still the message.
    ClearInstallerUiState();
    Plan(R"([{"line": "@@prereq ok clang | /usr/bin/clang"}])");
    // The message still appears because the lists of the previous check still list numpy as
    // missing; the new plan reports no packages at all.
    PrereqsRowAction();
    EXPECT_EQ(LastMessage(0), "Run in a terminal, then CHECK AGAIN:");
    ASSERT_TRUE(WaitForCheck());

    // Nothing missing: the row only checks again, without a message.
    ClearInstallerUiState();
    // The plan of the previous step runs again. Its lists have nothing missing, so the row only
    // restarts the check, with no message.
    PrereqsRowAction();
    EXPECT_EQ(LastMessage(0), "");
    EXPECT_TRUE(g_inst.checking);
    ASSERT_TRUE(WaitForCheck());
    EXPECT_TRUE(CanInstall());

    // A check that prints nothing: all present.
    Plan(R"([{"exit": 3}])");
    // A check that prints no line leaves both lists empty, and empty lists count as all present
    // whatever the exit status (3 here).
    CheckPrerequisites();
    ASSERT_TRUE(WaitForCheck());
    EXPECT_TRUE(CanInstall());

    // A dump that is not compatible keeps INSTALL off.
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        // Any text in the dump's first English line makes CanInstall refuse, even with every
        // prerequisite present.
        g_inst.dump.en[0] = "The game files are incomplete.";
    }
    EXPECT_FALSE(CanInstall());
}

TEST_F(PrereqInApp, ToolchainRowSwitchesAndPassesTheChoice) {
    Plan(R"([{"line": "@@toolchain msvc"}])");
    CheckPrerequisites();
    ASSERT_TRUE(WaitForCheck());
    EXPECT_EQ(RecordedArgs(), "[\"--check\"]");
    // The "@@toolchain" line is taken while toolchainChosen is false, and with no choice made only
    // "--check" is passed.
    EXPECT_EQ(g_inst.toolchain, "msvc"); // the script's own choice, while the user made none

    // Each row action switches between "bundled" and "msvc", marks the choice as the user's, and
    // starts a new check that passes "--toolchain" and the choice. From then on the script's
    // "@@toolchain msvc" line no longer changes the value.
    ToolchainRowAction();
    EXPECT_EQ(g_inst.toolchain, "bundled");
    EXPECT_TRUE(g_inst.toolchainChosen);
    ASSERT_TRUE(WaitForCheck());
    EXPECT_EQ(RecordedArgs(), "[\"--check\", \"--toolchain\", \"bundled\"]");
    EXPECT_EQ(g_inst.toolchain, "bundled"); // the script no longer decides

    ToolchainRowAction();
    ASSERT_TRUE(WaitForCheck());
    EXPECT_EQ(g_inst.toolchain, "msvc");
    EXPECT_EQ(RecordedArgs(), "[\"--check\", \"--toolchain\", \"msvc\"]");

    ToolchainRowAction();
    ASSERT_TRUE(WaitForCheck());
    EXPECT_EQ(g_inst.toolchain, "bundled");
    EXPECT_TRUE(g_inst.toolchainChosen);
    EXPECT_EQ(RecordedArgs(), "[\"--check\", \"--toolchain\", \"bundled\"]");
}

TEST_F(PrereqInApp, RowsWaitForARunningCheck) {
    // The plan prints one line and then hangs, so the check stays running for the rest of the
    // test, and TearDown cancels it.
    Plan(R"([{"line": "@@prereq missing clang"}, {"hang": true}])");
    CheckPrerequisites();
    ASSERT_TRUE(g_inst.checking);
    pid_t running;
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        running = g_inst.process;
    }
    // While a check runs both row actions do nothing. No message appears, the toolchain and its
    // chosen flag stay as they were, and the recorded process id stays the same, so no new check
    // was started.
    PrereqsRowAction();
    ToolchainRowAction();
    EXPECT_EQ(LastMessage(0), "");
    EXPECT_EQ(g_inst.toolchain, "bundled");
    EXPECT_FALSE(g_inst.toolchainChosen);
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        EXPECT_EQ(g_inst.process, running);
    }
    EXPECT_FALSE(CanInstall());
}

} // namespace
