// The log file VelkorSetup.log. The log is opened once per process next to the
// running program, so each case runs a copy of this test program, placed in a
// folder of the case's choosing, as a log writer (see LOG_CHILD below).
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/log.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

constexpr int THREADS = 8;
constexpr int LINES_PER_THREAD = 400;

// With VELKOR_LOG_CHILD set this program only writes log lines and ends,
// before any test runs: "lines" writes two lines naming VELKOR_LOG_TEXT,
// "threads" writes from several threads at once.
[[maybe_unused]] const bool LOG_CHILD = [] {
    const char* mode = getenv("VELKOR_LOG_CHILD");
    if (!mode) return false;
    if (std::strcmp(mode, "lines") == 0) {
        const char* text = getenv("VELKOR_LOG_TEXT");
        Log("[launcher] run %s", text ? text : "");
        Log("[launcher] a line without conversions");
    } else if (std::strcmp(mode, "breaks") == 0) {
        // A question the installer logs, with the line breaks of its text.
        const char* text = getenv("VELKOR_LOG_TEXT");
        Log("[setup] asked: %s", text ? text : "");
        Log("[setup] answered\nin two lines\n");
        Log("no tag\nat all");
    } else if (std::strcmp(mode, "threads") == 0) {
        const std::string padding(300, '.');
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([t, &padding] {
                for (int i = 0; i < LINES_PER_THREAD; ++i) Log("[launcher] thread %d line %d %s", t, i, padding.c_str());
            });
        }
        for (auto& th : threads) th.join();
    }
    std::fflush(nullptr);
    _exit(0);
}();

class LogTest : public ::testing::Test {
protected:
    TempDir t{"velkor", testsupport::ReachableTempBase()};
    fs::path programDir = t.path() / "program";
    fs::path tmpDir = t.path() / "tmp";
    std::string libraryPath; // "LD_LIBRARY_PATH=... " for a writer run as another user

    void SetUp() override {
        fs::create_directories(programDir);
        fs::create_directories(tmpDir);
        fs::copy_file(fs::read_symlink("/proc/self/exe"), programDir / "writer");
    }

    // Runs the copied writer; returns its exit status.
    int Write(const char* mode, const std::string& text = "") {
        const std::string command = "env VELKOR_LOG_CHILD=" + std::string(mode) + " VELKOR_LOG_TEXT='" + text +
                                    "' TMPDIR='" + tmpDir.string() + "' " + libraryPath + "'" +
                                    (programDir / "writer").string() + "'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string Lines(const std::string& text) {
        return "[launcher] run " + text + "\n[launcher] a line without conversions\n";
    }
};

TEST_F(LogTest, NextToTheProgramAndEmptiedByEachRun) {
    ASSERT_EQ(Write("lines", "first"), 0);
    EXPECT_EQ(ReadFile(programDir / "VelkorSetup.log"), Lines("first"));
    ASSERT_EQ(Write("lines", "second"), 0);
    EXPECT_EQ(ReadFile(programDir / "VelkorSetup.log"), Lines("second"));
    EXPECT_FALSE(fs::exists(tmpDir / "VelkorSetup.log"));
}

TEST_F(LogTest, ProgramFolderNotWritableFallsBackToTheTemporaryFolder) {
    // A folder in the way of the file works for every user, root included.
    fs::create_directories(programDir / "VelkorSetup.log");
    ASSERT_EQ(Write("lines", "fallback"), 0);
    EXPECT_EQ(ReadFile(tmpDir / "VelkorSetup.log"), Lines("fallback"));
}

// Root writes into any folder: as root, the writer runs as an unprivileged
// user, whom the folder's permissions bind.
TEST_F(LogTest, ProgramFolderWithoutWritePermission) {
    if (testsupport::RunsAsRoot()) {
        libraryPath = "LD_LIBRARY_PATH='" + testsupport::CopyUnreachableLibraries(t.path() / "lib").string() + "' ";
    }
    fs::permissions(programDir, fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_TRUE(testsupport::GiveToUnprivilegedUser(t.path()));
    testsupport::AsUnprivilegedUser([&] { EXPECT_EQ(Write("lines", "fallback"), 0); });
    fs::permissions(programDir, fs::perms::owner_all);
    EXPECT_EQ(ReadFile(tmpDir / "VelkorSetup.log"), Lines("fallback"));
    EXPECT_FALSE(fs::exists(programDir / "VelkorSetup.log"));
}

TEST_F(LogTest, NowhereToWriteDropsTheLinesAndSaysSoOnce) {
    fs::create_directories(programDir / "VelkorSetup.log");
    fs::create_directories(tmpDir / "VelkorSetup.log");
    const fs::path err = t.path() / "stderr.txt";
    const std::string command = "env VELKOR_LOG_CHILD=lines VELKOR_LOG_TEXT=lost TMPDIR='" + tmpDir.string() + "' '" +
                                (programDir / "writer").string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Two lines were dropped; the note comes once.
    EXPECT_EQ(ReadFile(err), "writer: no log is written (" + (programDir / "VelkorSetup.log").string() + ": Is a directory)\n");
}

TEST_F(LogTest, APipeInTheWayNeitherBlocksNorReceivesTheLog) {
    ASSERT_EQ(mkfifo((programDir / "VelkorSetup.log").c_str(), 0644), 0);
    ASSERT_EQ(Write("lines", "fifo"), 0);
    EXPECT_EQ(ReadFile(tmpDir / "VelkorSetup.log"), Lines("fifo"));
}

TEST_F(LogTest, ALinkInTheTemporaryFolderIsNotFollowed) {
    fs::create_directories(programDir / "VelkorSetup.log");
    std::ofstream(t.path() / "victim") << "keep";
    fs::create_symlink(t.path() / "victim", tmpDir / "VelkorSetup.log");
    EXPECT_EQ(Write("lines", "link"), 0);
    EXPECT_EQ(ReadFile(t.path() / "victim"), "keep");
}

// A message with line breaks stays one "[area] text" entry per line: every
// line after a break carries the message's tag too.
TEST_F(LogTest, EveryLineOfAMessageWithLineBreaksIsTagged) {
    const struct {
        const char* text;
        const char* lines; // what the first message becomes
    } cases[] = {
        {"Install here?\nThe folder is not empty.", "[setup] asked: Install here?\n[setup] The folder is not empty.\n"},
        {"one\r\ntwo\n\nfour", "[setup] asked: one\n[setup] two\n[setup] \n[setup] four\n"},
        {"[gpu] not a tag of its own\n[x]", "[setup] asked: [gpu] not a tag of its own\n[setup] [x]\n"},
        {"no break", "[setup] asked: no break\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(Write("breaks", c.text), 0);
        EXPECT_EQ(ReadFile(programDir / "VelkorSetup.log"),
                  std::string(c.lines) + "[setup] answered\n[setup] in two lines\nno tag\nat all\n");
    }
}

// Started from the single-file installer (APPIMAGE set), whose unpacked
// folder is removed when the run ends, the program keeps its log in the
// user's cache folder. Where that cannot be, it says so once on standard
// error, with where this run's log went (the temporary folder) or that there
// is none.
TEST_F(LogTest, UnderTheSingleFileInstallerTheLogIsKeptInTheCacheFolder) {
    const fs::path home = t.path() / "home";
    const fs::path cache = t.path() / "cache";
    fs::create_directories(home);
    std::ofstream(t.path() / "a-file") << "x";
    std::ofstream(t.path() / "victim") << "keep";
    const std::string tmpLog = (tmpDir / "VelkorSetup.log").string();
    struct Case {
        const char* name;
        std::string env;       // APPIMAGE, HOME and XDG_CACHE_HOME
        fs::path log;          // where the log is; empty: nowhere
        std::string note;      // on standard error
        std::function<void()> prepare = [] {};
    };
    const std::vector<Case> cases = {
        {"XDG_CACHE_HOME", "APPIMAGE=/x/Setup.run HOME=" + home.string() + " XDG_CACHE_HOME=" + cache.string(),
         cache / "VelkorSetup.log", ""},
        {"HOME/.cache when XDG_CACHE_HOME is relative",
         "APPIMAGE=/x/Setup.run HOME=" + home.string() + " XDG_CACHE_HOME=rel/cache", home / ".cache/VelkorSetup.log",
         ""},
        {"HOME/.cache when XDG_CACHE_HOME is empty", "APPIMAGE=/x/Setup.run HOME=" + home.string() + " XDG_CACHE_HOME=",
         home / ".cache/VelkorSetup.log", ""},
        {"an empty APPIMAGE is no single-file installer",
         "APPIMAGE= HOME=" + home.string() + " XDG_CACHE_HOME=" + cache.string(), programDir / "VelkorSetup.log", ""},
        {"HOME unset", "-u HOME -u XDG_CACHE_HOME APPIMAGE=/x/Setup.run", tmpDir / "VelkorSetup.log",
         "writer: the log cannot be kept (HOME is not set); this run's log is " + tmpLog + "\n"},
        {"a cache folder that cannot be made",
         "APPIMAGE=/x/Setup.run HOME=" + home.string() + " XDG_CACHE_HOME=" + (t.path() / "a-file/cache").string(),
         tmpDir / "VelkorSetup.log",
         "writer: the log cannot be kept (" + (t.path() / "a-file/cache").string() +
             ": Not a directory); this run's log is " + tmpLog + "\n"},
        {"a link in the cache folder is not followed",
         "APPIMAGE=/x/Setup.run HOME=" + home.string() + " XDG_CACHE_HOME=" + cache.string(),
         tmpDir / "VelkorSetup.log",
         "writer: the log cannot be kept (" + (cache / "VelkorSetup.log").string() +
             ": Too many levels of symbolic links); this run's log is " + tmpLog + "\n",
         [&] { fs::create_symlink(t.path() / "victim", cache / "VelkorSetup.log"); }},
        {"a second name (hard link) in the cache folder is not written",
         "APPIMAGE=/x/Setup.run HOME=" + home.string() + " XDG_CACHE_HOME=" + cache.string(),
         tmpDir / "VelkorSetup.log",
         "writer: the log cannot be kept (" + (cache / "VelkorSetup.log").string() +
             ": it has other names (hard links)); this run's log is " + tmpLog + "\n",
         [&] { fs::create_hard_link(t.path() / "victim", cache / "VelkorSetup.log"); }},
        {"nowhere at all, said once",
         "-u HOME -u XDG_CACHE_HOME APPIMAGE=/x/Setup.run", {}, "writer: no log is written (HOME is not set)\n",
         [&] { fs::create_directories(tmpDir / "VelkorSetup.log"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& p : {cache, home / ".cache", programDir / "VelkorSetup.log", tmpDir / "VelkorSetup.log"})
            fs::remove_all(p);
        fs::create_directories(cache);
        c.prepare();
        const fs::path err = t.path() / "stderr.txt";
        const std::string command = "env " + c.env + " VELKOR_LOG_CHILD=lines VELKOR_LOG_TEXT=cached TMPDIR='" +
                                    tmpDir.string() + "' '" + (programDir / "writer").string() + "' 2>'" +
                                    err.string() + "'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(ReadFile(err), c.note);
        if (!c.log.empty()) {
            EXPECT_EQ(ReadFile(c.log), Lines("cached"));
        }
        for (const fs::path& other : {cache / "VelkorSetup.log", home / ".cache/VelkorSetup.log",
                                      programDir / "VelkorSetup.log", tmpDir / "VelkorSetup.log"}) {
            if (other != c.log) {
                EXPECT_EQ(ReadFile(other).find("cached"), std::string::npos) << other << " holds no log";
            }
        }
        EXPECT_EQ(ReadFile(t.path() / "victim"), "keep");
    }
    // What the help names: the same place.
    EXPECT_EQ(LogFolderFor("/x/Setup.run", "/c", "/h", "/p/prog"), fs::path("/c"));
    EXPECT_EQ(LogFolderFor("/x/Setup.run", "c", "/h", "/p/prog"), fs::path("/h/.cache"));
    EXPECT_EQ(LogFolderFor("/x/Setup.run", nullptr, nullptr, "/p/prog"), fs::path());
    EXPECT_EQ(LogFolderFor("/x/Setup.run", nullptr, "", "/p/prog"), fs::path());
    EXPECT_EQ(LogFolderFor("", "/c", "/h", "/p/prog"), fs::path("/p"));
    EXPECT_EQ(LogFolderFor(nullptr, "/c", "/h", "/p/prog"), fs::path("/p"));
}

TEST_F(LogTest, ConcurrentWritersProduceCompleteLines) {
    ASSERT_EQ(Write("threads"), 0);
    std::ifstream in(programDir / "VelkorSetup.log", std::ios::binary);
    const std::string padding(300, '.');
    std::vector<int> next(THREADS, 0);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        int thread = -1, number = -1;
        char rest[400] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "[launcher] thread %d line %d %399s", &thread, &number, rest), 3) << line;
        ASSERT_TRUE(thread >= 0 && thread < THREADS) << line;
        EXPECT_EQ(number, next[thread]++) << "each thread's lines stay in order";
        EXPECT_EQ(rest, padding);
        EXPECT_EQ(line, "[launcher] thread " + std::to_string(thread) + " line " + std::to_string(number) + " " + padding);
    }
    EXPECT_EQ(count, THREADS * LINES_PER_THREAD);
    const std::string all = ReadFile(programDir / "VelkorSetup.log");
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), '\n');
}

} // namespace
