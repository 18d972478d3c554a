// The installer lifecycle: language, command-line options, the visible log,
// whole single-file installations (extraction thread, then the stand-in setup
// script), cancellation and re-installation, shutdown and unattended mode.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "launcher/installer/installer.h"
#include "launcher/launcher.h"
#include "launcher/installer/setup_script.h"
#include "launcher/installer/sha256.h"
#include "runtime/platform/text.h"
#include "tests/support/files.h"
#include "tests/support/installer_reset.h"
#include "tests/support/open_gate.h"
#include "tests/support/payload_fixture.h"
#include "tests/support/temporary_home.h"

namespace fs = std::filesystem;
using payload_fixture::Entry;
using payload_fixture::TempDir;

namespace {

using payload_fixture::MarkFiles;
using payload_fixture::Rewritten;

// The fixture passes this setup script to SampleEntries, so it is packed into every payload the
// run tests build.
const fs::path SETUP_SCRIPT = fs::path(VELKOR_SOURCE_DIR) / "tools" / "setup.py";
// Upper bound on the wall time of one frame loop: a run that never leaves Phase::Running fails the
// test instead of blocking the suite.
const auto LIMIT = std::chrono::seconds(60);

// Maps each path under root, relative to it, to the SHA-256 of a regular file or to "link
// <target>" for a symbolic link; folders and other entries are left out. Two trees with the same
// files, contents and link targets therefore give equal maps.
std::map<std::string, std::string> Digest(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        // The payload index is skipped so that a payload folder and a tree extracted from it can
        // compare equal.
        if (rel == PAYLOAD_INDEX) continue;
        // Links are tested before regular files because directory_entry::is_regular_file follows
        // links, so a link to a file would otherwise be hashed as its target.
        if (it->is_symlink()) {
            tree[rel] = "link " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            tree[rel] = Sha256File(it->path());
        }
    }
    return tree;
}

// Clears what the shared reset leaves alone but the tests in this file set: selection, final exit
// code, unattended flags, prerequisite-check state and GPU decision. This keeps one test's values
// from leaking into the next.
void ResetRun() {
    installer_reset::ResetRun();
    g_inst.selected = 0;
    g_inst.finalCode = 0;
    g_inst.autoStart = g_inst.autoFinish = false;
    g_inst.checked = g_inst.checking = false;
    g_inst.gpuKnown = false;
    // Only the dump is assigned under the mutex; the lock lasts until the function returns.
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    g_inst.dump = DumpProblem{};
}

// Starts a single-file installation the way INSTALL does: the payload is
// copied into the install root on the extraction thread, stale files are
// removed, and the setup script waits in pendingArgs.
void StartExtractionRun(const std::string& args, const ComponentSet& skip) {
    {
        // These fields are written under the mutex because the extraction thread and
        // UpdateInstaller also touch the shared state under it. extractFinished is cleared here so
        // a flag left by an earlier run cannot end this one at once.
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        g_inst.log.clear();
        g_inst.error.clear();
        g_inst.step = 0;
        g_inst.progress = 0.0f;
        g_inst.extracting = true;
        g_inst.extractFinished = false;
    }
    g_inst.pendingArgs = args;
    // The counters start from zero so that extract.done ends equal to the bytes copied in this
    // run. cancel is cleared so a CancelInstall from an earlier run does not stop this one at the
    // start.
    g_inst.extract.done = 0;
    g_inst.extract.total = 0;
    g_inst.extract.cancel = false;
    // The phase is set before the thread starts, so RunFrames keeps calling UpdateInstaller until
    // the run ends.
    g_inst.phase = Phase::Running;
    // skip is captured by value because the thread outlives this call and the caller's set.
    g_inst.extractor = std::thread([skip] {
        std::string error = ExtractPayload(g_payload, Root(), skip, g_inst.extract);
        // Stale files are removed only after a successful copy, so a failed or cancelled
        // extraction leaves the tree as it was copied so far.
        if (error.empty()) RemoveStaleFiles(skip);
        // The error and the finished flag are set under one lock, so a frame sees either both or
        // neither.
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        g_inst.extractError = error;
        g_inst.extractFinished = true;
    });
}

// Frames until the run has ended.
void RunFrames() {
    const auto limit = std::chrono::steady_clock::now() + LIMIT;
    while (g_inst.phase == Phase::Running) {
        UpdateInstaller();
        // An ASSERT inside this helper returns only from RunFrames; the calling test carries on
        // and its own expectations report the state that was reached.
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the run did not end";
        // A 1 ms pause between frames keeps the loop from spinning a core while the threads work.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// HOME and the XDG folders point into a temporary folder for the whole run.
::testing::Environment* const g_home = ::testing::AddGlobalTestEnvironment(new testsupport::TemporaryHome);

class InstallRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        ResetRun();
        g_values.language = "english";
        // The Python found on PATH is written into the sample entries, so the run tests need
        // python3.
        const std::wstring python = FindPython();
        ASSERT_FALSE(python.empty()) << "python3 is needed on PATH";
        entries = payload_fixture::SampleEntries(SETUP_SCRIPT, fs::path(plat::NarrowUtf8(python)));
        // The 120 generated files go under gen/, named "part 000.bin" to "part 119.bin" with a
        // space in the name. The cancel test places its held files among the last 80 entries of
        // this list.
        for (int i = 0; i < 120; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "gen/part %03d.bin", i);
            entries.push_back({"base", name, payload_fixture::Bytes(100 + i, 20000 + 997 * i), "", {}, false});
        }
        // WritePayload reports success with an empty string and a failure with its message.
        ASSERT_EQ(payload_fixture::WritePayload(source(), "r7", entries), "");
        // g_payload is cleared first so nothing from an earlier test stays in it when the index is
        // read.
        g_payload = Payload{};
        ASSERT_TRUE(ReadPayloadIndex(source(), g_payload));
        g_inst.bundle = true;
        g_inst.installDir = tmp.path() / "Games" / "Velkor of the Ombrax Lumenfall";
        setenv("VELKOR_STANDIN_SCRIPT", "ok", 1);
    }
    void TearDown() override {
        // Cancelling comes first so any thread still running stops before the shared state is
        // reset under it.
        CancelInstall();
        ResetRun();
        unsetenv("VELKOR_STANDIN_SCRIPT");
        g_payload = Payload{};
        g_inst.bundle = false;
        g_inst.installDir.clear();
        g_inst.python.clear();
    }
    fs::path source() const { return tmp.path() / "payload"; }

    TempDir tmp{"install"};
    std::vector<Entry> entries;
};

} // namespace

// Sets the five variables in the order of `names`, then checks InstallerPt. The table shows that
// empty values count as unset and that the first set variable decides alone. The "pt" prefix is
// matched without regard to case, and "p" is not enough. Only the first item of a colon list
// counts, and "C" in LC_ALL gives English even though LC_MESSAGES says pt_BR.
TEST(InstallerLanguage, EnvironmentDecides) {
    const char* const names[] = {"VELKOR_SETUP_LANGUAGE", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    struct Case {
        std::vector<const char*> values; // in the order of `names`; nullptr: unset
        bool pt;
    };
    const Case cases[] = {
        {{nullptr, nullptr, nullptr, nullptr, nullptr}, false},
        {{"", "", "", "", ""}, false},
        {{nullptr, "pt_BR", nullptr, nullptr, "en_US.UTF-8"}, true},
        {{"en", nullptr, nullptr, nullptr, "pt_BR"}, false},
        {{"", "", "PT_br.UTF-8", "en_US", "en_US"}, true},
        {{nullptr, nullptr, nullptr, nullptr, "pt"}, true},
        {{nullptr, nullptr, nullptr, nullptr, "p"}, false},
        {{nullptr, "de_DE:pt_BR", "pt_BR", nullptr, nullptr}, false},
        {{nullptr, nullptr, "C", "pt_BR", nullptr}, false},
        {{nullptr, nullptr, nullptr, "Pt-PT", nullptr}, true},
    };
    for (const Case& c : cases) {
        // trace lists the variables this case sets, so a failing case can be told apart in the
        // output.
        std::string trace;
        for (size_t i = 0; i < 5; ++i) {
            if (c.values[i]) {
                setenv(names[i], c.values[i], 1);
                trace += std::string(names[i]) + "=" + c.values[i] + " ";
            } else {
                unsetenv(names[i]);
            }
        }
        EXPECT_EQ(InstallerPt(), c.pt) << trace;
    }
    // All five variables are unset so the checks below and later tests start from a clean
    // environment.
    for (const char* name : names) unsetenv(name);

    // InitInstaller fixes the language of every text.
    setenv("LANG", "pt_BR.UTF-8", 1);
    // InitInstaller reads the environment once and stores the language in g_values.language;
    // InstallerText then picks the matching string.
    InitInstaller();
    EXPECT_EQ(g_values.language, "pt-br");
    EXPECT_STREQ(InstallerText("Stopped.", "Interrompido."), "Interrompido.");
    unsetenv("LANG");
    InitInstaller();
    EXPECT_EQ(g_values.language, "english");
    EXPECT_STREQ(InstallerText("Stopped.", "Interrompido."), "Stopped.");
    // Without a game folder the verdict is a problem.
    EXPECT_FALSE(g_inst.dump.Ok());
    // ShutdownInstaller is called because InitInstaller may have left a check thread running.
    ShutdownInstaller(); // a prerequisite check may have started
}

// The test holds g_inst.mutex across every AddLogLine call, as the other writers of the log do.
TEST(InstallerLog, FourHundredLinesAtMost) {
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    g_inst.log.clear();
    for (int i = 1; i <= 400; ++i) AddLogLine("line " + std::to_string(i));
    ASSERT_EQ(g_inst.log.size(), 400u);
    EXPECT_EQ(g_inst.log.front(), "line 1");
    AddLogLine("line 401");
    ASSERT_EQ(g_inst.log.size(), 301u);
    EXPECT_EQ(g_inst.log.front(), "line 101");
    EXPECT_EQ(g_inst.log.back(), "line 401");
    g_inst.log.clear();
}

// APPDIR points at a folder holding a payload tagged "t1", so every case must find a bundle. HOME
// and XDG_CONFIG_HOME are redirected to the temporary folder and restored at the end.
TEST(InstallerPrepare, PayloadAndFolderOptions) {
    TempDir tmp;
    ASSERT_EQ(payload_fixture::WritePayload(tmp.path() / "payload", "t1", {{"base", "a.txt", "a", "", {}, false}}), "");
    setenv("APPDIR", tmp.path().c_str(), 1);
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    setenv("HOME", tmp.path().c_str(), 1);
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = config ? config : "";
    setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    // Relative option values are expected to resolve against the working directory.
    const fs::path cwd = fs::current_path();
    struct Case {
        std::vector<std::string> args;
        fs::path installDir, shots;
    };
    // The cases cover the following: with no options the install folder defaults to Games under
    // HOME; a relative --install-dir is joined to the working directory; an absolute --shots is
    // kept; a relative --shots is joined to the working directory; a trailing --install-dir with
    // no value leaves the default.
    const Case cases[] = {
        {{"VelkorLauncher"}, tmp.path() / "Games" / "Velkor of the Ombrax Lumenfall", {}},
        {{"VelkorLauncher", "--install-dir", "rel/dir", "--shots", "/abs/shots"}, cwd / "rel/dir", "/abs/shots"},
        {{"VelkorLauncher", "--game", "/g", "--shots", "s", "--install-dir"},
         tmp.path() / "Games" / "Velkor of the Ombrax Lumenfall", cwd / "s"},
    };
    for (const Case& c : cases) {
        // Both fields are cleared before each case, so the values checked come from this call of
        // PrepareInstaller alone.
        g_inst.installDir.clear();
        g_inst.shots.clear();
        PrepareInstaller(c.args);
        EXPECT_TRUE(g_inst.bundle);
        EXPECT_EQ(g_payload.tag, "t1");
        EXPECT_EQ(g_inst.installDir, c.installDir);
        EXPECT_EQ(g_inst.shots, c.shots);
    }
    unsetenv("APPDIR");
    setenv("HOME", savedHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    g_payload = Payload{};
    g_inst.bundle = false;
    g_inst.installDir.clear();
    g_inst.shots.clear();
}

TEST_F(InstallRunTest, ExtractionThenTheScriptToDone) {
    // The quoted game path holds a space and must reach the script as one argument. modding and
    // dlss are skipped and must not be copied.
    StartExtractionRun("--game \"/data/my game\" --copy-game", {"modding", "dlss"});
    RunFrames();
    EXPECT_EQ(g_inst.phase, Phase::Done);
    EXPECT_EQ(g_inst.error, "");
    EXPECT_EQ(g_inst.python, plat::WidenUtf8(BundledPython().string()));
    EXPECT_EQ(g_inst.log, (std::vector<std::string>{"Files extracted; building the game...", "preparing", "done"}));
    EXPECT_EQ(g_inst.step, 8);
    EXPECT_EQ(g_inst.hint, "keep the window open");
    EXPECT_TRUE(g_inst.gameReady);
    EXPECT_EQ(g_inst.finishedDir, "/games/velkor final");
    EXPECT_EQ(g_inst.selected, 2);
    // extract.done counts only the bytes of the components that were copied, so it equals the
    // payload size without modding and dlss.
    EXPECT_EQ(g_inst.extract.done.load(), g_payload.Bytes({"modding", "dlss"}));
    // The version file holds the payload tag "r7" and a newline.
    EXPECT_EQ(testsupport::ReadFile(PlayDir() / VERSION_FILE), "r7\n");
    EXPECT_NE(testsupport::ReadFile(SetupLog()).find("@@finished /games/velkor final\n"), std::string::npos);
    EXPECT_NE(testsupport::ReadFile(PlayDir() / INSTALLED_FILES).find("tools/setup.py\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(Root() / "modding"));
    EXPECT_FALSE(fs::exists(Root() / "thirdparty"));
}

TEST_F(InstallRunTest, CancelDuringExtractionThenInstallAgain) {
    // Four entries in the middle of the payload are held when opened: every
    // copy worker stops on one of them, so the cancel lands at a known point.
    const size_t first = entries.size() - 80;
    std::vector<fs::path> gated;
    for (size_t i = first; i < first + 4; ++i) gated.push_back(source() / entries[i].path);
    // The number of held files is min(workers, 4): with 8 workers all 4 gated files are held, with
    // 2 workers only 2.
    const unsigned workers = ExtractWorkerCount(std::thread::hardware_concurrency());
    auto gate = std::make_unique<testsupport::OpenGate>(gated);
    // Holding files on open needs fanotify permission events; where they are refused the test is
    // skipped rather than failed.
    if (!gate->available()) GTEST_SKIP() << "fanotify permission events are not allowed here";

    StartExtractionRun("", {});
    // The cancel is sent only once every worker is stopped on a held file, so the point it lands
    // at does not depend on timing.
    ASSERT_TRUE(gate->WaitForHeld(std::min(workers, 4u)));
    CancelInstall();
    // Destroying the gate releases the held opens; those files are completed, then the workers see
    // the cancel.
    gate.reset(); // the held workers finish their file, then stop
    RunFrames();
    EXPECT_EQ(g_inst.phase, Phase::Failed);
    EXPECT_EQ(g_inst.error, "Stopped.");
    // process 0 shows that no script process was started for the cancelled run.
    EXPECT_EQ(g_inst.process, 0);

    // Everything up to the held files is there; nothing after them.
    std::set<std::string> missing;
    for (const PayloadFile& file : g_payload.files) {
        if (!file.link.empty()) continue;
        if (!fs::exists(Root() / plat::NarrowUtf8(file.path))) missing.insert(plat::NarrowUtf8(file.path));
    }
    // The 80 entries from `first` on are not copied, except the held ones that were finished. With
    // 4 workers that leaves 80 - 4 = 76 missing files; with 2 workers, 78.
    EXPECT_EQ(missing.size(), 80u - std::min(workers, 4u));

    // MarkFiles records each file's inode; Rewritten later returns the paths whose mark changed,
    // that is the files the next run wrote again.
    const payload_fixture::FileMarks marks = MarkFiles(Root());
    // The phase goes back to Setup, as before a new INSTALL after a failure.
    g_inst.phase = Phase::Setup;
    StartExtractionRun("", {});
    RunFrames();
    EXPECT_EQ(g_inst.phase, Phase::Done) << g_inst.error;
    // The second run writes exactly the files the cancelled run left out and leaves every file
    // already in place untouched.
    EXPECT_EQ(Rewritten(Root(), marks), missing);
    EXPECT_EQ(Digest(Root()), Digest(source()));

    // Over an unchanged tree nothing is copied.
    const payload_fixture::FileMarks again = MarkFiles(Root());
    g_inst.phase = Phase::Setup;
    StartExtractionRun("", {});
    RunFrames();
    EXPECT_EQ(g_inst.phase, Phase::Done) << g_inst.error;
    EXPECT_TRUE(Rewritten(Root(), again).empty());
    EXPECT_EQ(Digest(Root()), Digest(source()));
}

TEST_F(InstallRunTest, AFailedExtractionFailsTheRun) {
    // Removing a source file after the index was read makes the extraction fail partway through.
    fs::remove(source() / "data/big.bin");
    StartExtractionRun("", {});
    RunFrames();
    EXPECT_EQ(g_inst.phase, Phase::Failed);
    EXPECT_EQ(g_inst.error, (Root() / "data/big.bin").string() + ": No such file or directory");
    // The script never ran, so no version file was written.
    EXPECT_FALSE(fs::exists(PlayDir() / VERSION_FILE));
}

TEST_F(InstallRunTest, ScriptFailureAfterTheGameIsReadyStillWritesTheVersion) {
    const fs::path plan = tmp.path() / "plan.json";
    std::ofstream(plan) << R"([{"line": "@@step 9"}, {"line": "@@game-ready /p"}, {"line": "@@error assets failed"},
                               {"exit": 2}])";
    setenv("VELKOR_STANDIN_PLAN", plan.c_str(), 1);
    StartExtractionRun("", {});
    RunFrames();
    // The plan variable is unset right after the frames, before any expectation, so later tests
    // never see it.
    unsetenv("VELKOR_STANDIN_PLAN");
    EXPECT_EQ(g_inst.phase, Phase::Failed);
    EXPECT_EQ(g_inst.error, "assets failed");
    // The selection stays 0 because the run failed; the version file is still written because the
    // game was reported ready first.
    EXPECT_EQ(g_inst.selected, 0);
    EXPECT_EQ(testsupport::ReadFile(PlayDir() / VERSION_FILE), "r7\n");
}

TEST_F(InstallRunTest, ClosingTheWindowStopsARunningScript) {
    setenv("VELKOR_STANDIN_SCRIPT", "hang", 1);
    StartExtractionRun("", {});
    const auto limit = std::chrono::steady_clock::now() + LIMIT;
    // Frames run until the script reports step 6, so the window is closed while the script process
    // is alive.
    for (;;) {
        UpdateInstaller();
        {
            std::lock_guard<std::mutex> lock(g_inst.mutex);
            // step is read under the mutex because the thread reading the script's output writes
            // it under the same lock.
            if (g_inst.step == 6) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool quit = false;
    InstallerExit(quit);
    EXPECT_TRUE(quit);
    ShutdownInstaller();
    // ShutdownInstaller must have joined the reader thread and closed the log file before it
    // returns.
    EXPECT_FALSE(g_inst.reader.joinable());
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    EXPECT_TRUE(g_inst.processDone);
    EXPECT_TRUE(g_inst.cancelled);
    EXPECT_EQ(g_inst.exitCode, 143);
    EXPECT_EQ(g_inst.logFile, nullptr);
}

// Each case sets the unattended flags and the run state, calls UpdateUnattended once and checks
// what it returns. The table reads: autoStart is dropped once the check is done and INSTALL stays
// disabled, and kept while the check runs or a bundle waits for the GPU decision. autoFinish quits
// with 0 on Done and with 1 on Failed, in Setup after the GPU decision, or when a message ends the
// run. It waits while the run is going, while screenshots are pending, or while a bundle waits for
// the GPU decision.
TEST(InstallerUnattended, Rules) {
    struct Case {
        const char* name;
        bool autoStart, autoFinish;
        Phase phase;
        bool checked, bundle, gpuKnown, messageOpen, shotPending;
        bool closeMessage, quit;
        int finalCode;
        bool autoStartAfter;
    };
    const Case cases[] = {
        {"interactive", false, false, Phase::Setup, true, false, false, false, false, false, false, 0, false},
        {"give up when INSTALL stays disabled", true, false, Phase::Setup, true, false, false, false, false, false,
         false, 0, false},
        {"wait for the check", true, false, Phase::Setup, false, false, false, false, false, false, false, 0, true},
        {"wait for the GPU decision", true, false, Phase::Setup, true, true, false, false, false, false, false, 0, true},
        {"message ends the run", false, true, Phase::Running, false, false, false, true, false, true, true, 1, false},
        {"finished", false, true, Phase::Done, true, false, false, false, false, false, true, 0, false},
        {"failed", false, true, Phase::Failed, true, false, false, false, false, false, true, 1, false},
        {"still running", false, true, Phase::Running, true, false, false, false, false, false, false, 0, false},
        {"screenshots pending", false, true, Phase::Done, true, false, false, false, true, false, false, 0, false},
        {"setup before the GPU decision", false, true, Phase::Setup, true, true, false, false, false, false, false, 0,
         false},
        {"setup after the GPU decision", false, true, Phase::Setup, true, true, true, false, false, false, true, 1,
         false},
        {"start gives up, then finish", true, true, Phase::Setup, true, false, true, false, false, false, true, 1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRun();
        // A problem in the dump keeps INSTALL disabled in every case.
        g_inst.dump.en[0] = "No game folder chosen."; // INSTALL is never possible here
        g_inst.autoStart = c.autoStart;
        g_inst.autoFinish = c.autoFinish;
        g_inst.phase = c.phase;
        g_inst.checked = c.checked;
        g_inst.bundle = c.bundle;
        g_inst.gpuKnown = c.gpuKnown;
        const UnattendedResult r = UpdateUnattended(c.messageOpen, c.shotPending);
        EXPECT_EQ(r.closeMessage, c.closeMessage);
        EXPECT_EQ(r.quit, c.quit);
        EXPECT_EQ(g_inst.finalCode, c.finalCode);
        EXPECT_EQ(g_inst.autoStart, c.autoStartAfter);
    }
    ResetRun();
    g_inst.bundle = false;
}

// Quitting under autoFinish before the run is Done must leave exit code 1; Done leaves 0. Without
// autoFinish the code stays 0 whatever the phase.
TEST(InstallerUnattended, AQuitRequestBeforeTheEndIsAFailure) {
    struct Case {
        bool autoFinish;
        Phase phase;
        int finalCode;
    };
    const Case cases[] = {
        {true, Phase::Setup, 1}, {true, Phase::Failed, 1}, {true, Phase::Done, 0},
        {false, Phase::Setup, 0}, {false, Phase::Failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.autoFinish) + " " + std::to_string(int(c.phase)));
        ResetRun();
        g_inst.autoFinish = c.autoFinish;
        g_inst.phase = c.phase;
        // shortcutsDone is set so that InstallerExit has no desktop entries to write.
        g_inst.shortcutsDone = true; // nothing to write here
        bool quit = false;
        InstallerExit(quit);
        EXPECT_TRUE(quit);
        EXPECT_EQ(g_inst.finalCode, c.finalCode);
    }
    ResetRun();
    g_inst.shortcutsDone = false;
}
