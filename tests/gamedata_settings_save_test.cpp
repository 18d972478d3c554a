// Saving settings.toml: a save that cannot write keeps the old file and says
// why, a save killed at any moment leaves the old or the new file whole, two
// processes saving at once leave one complete file, a change the player makes
// while a save waits for the file's lock is saved, a read-only folder is
// reported, and the process-wide values may be used from several threads.
#include "tests/support/files.h"
#include "tests/support/flow_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/settings/settings.h"

namespace fs = std::filesystem;

namespace {

using settings::Values;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const int g_monitor = setenv("VELKOR_MONITOR", "1920x1080", 1);

// Two sets of values whose texts differ all through the file.
Values First() {
    Values v;
    v.gamePath = "/games/first/" + std::string(3000, 'a');
    v.masterVolume = 11;
    v.language = "french";
    return v;
}

Values Second() {
    Values v;
    v.gamePath = "/games/second/" + std::string(5000, 'b');
    v.controls.walkSpeed = 77;
    v.launcherAdvanced = true;
    return v;
}

// The names in the folder other than the given ones (left-over temporary files).
std::vector<std::string> OtherFiles(const fs::path& dir, std::vector<std::string> known) {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
}

TEST(SettingsSave, WritesAtomicallyAndKeepsPermissions) {
    TempDir dir("settings-save");
    const fs::path file = dir / "settings.toml";
    WriteFile(file, "old");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    std::string error;
    ASSERT_TRUE(settings::SaveTo(file, First(), error)) << error;
    EXPECT_EQ(ReadFile(file), settings::Serialize(First()));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(OtherFiles(dir.path(), {"settings.toml"}).empty());

    // A folder without write permission (where permissions bind: not for root).
    if (::geteuid() != 0) {
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(settings::SaveTo(file, Second(), error));
        fs::permissions(dir.path(), fs::perms::owner_all);
        EXPECT_NE(error.find(": Permission denied"), std::string::npos) << error;
        EXPECT_EQ(ReadFile(file), settings::Serialize(First()));
    }

    // A folder in the file's place is not replaced.
    fs::remove(file);
    fs::create_directories(file / "inside");
    EXPECT_FALSE(settings::SaveTo(file, First(), error));
    EXPECT_NE(error.find("could not replace " + file.string() + ": "), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_EQ(OtherFiles(dir.path(), {"settings.toml"}), std::vector<std::string>{});
}

// The child (in a program folder of its own, for its log) saves onto a small
// tmpfs: read-only, then full. The parent checks the file and the log.
TEST(SettingsSave, FailedSaveKeepsTheOldFileAndLogsWhy) {
    if (const char* app = std::getenv(flow_support::APP_VARIABLE)) {
        const fs::path mount = fs::path(app) / "mnt";
        flow_support::Tmpfs tmpfs(mount, "size=64k");
        if (!tmpfs.mounted()) {
            std::printf("NO-TMPFS %s\n", tmpfs.error().c_str());
            return;
        }
        settings::Save();  // nothing loaded: nothing written
        settings::Load(mount);
        const std::string created = ReadFile(mount / "settings.toml");
        settings::Set(First());
        ASSERT_TRUE(tmpfs.Remount("size=64k", MS_RDONLY));
        settings::Save();
        ASSERT_TRUE(tmpfs.Remount("size=64k"));
        // Fill the file system.
        {
            std::string chunk(4096, 'x');
            FILE* filler = std::fopen((mount / "filler").c_str(), "wb");
            ASSERT_NE(filler, nullptr);
            while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size() && std::fflush(filler) == 0) {
            }
            std::fclose(filler);
        }
        settings::Save();
        EXPECT_EQ(ReadFile(mount / "settings.toml"), created);
        EXPECT_EQ(OtherFiles(mount, {"settings.toml", "settings.toml.lock", "filler"}), std::vector<std::string>{});
        // Space again: the save goes through.
        fs::remove(mount / "filler");
        settings::Save();
        EXPECT_EQ(ReadFile(mount / "settings.toml"), settings::Serialize(First()));
        // A game folder the file cannot hold is left out, and said so.
        Values v = First();
        v.gamePath = "/games/two\nlines";
        settings::Set(v);
        settings::Save();
        return;
    }
    TempDir dir("settings-fail");
    std::string output;
    ASSERT_EQ(flow_support::RunInApp(dir.path(), "SettingsSave.FailedSaveKeepsTheOldFileAndLogsWhy", output), 0)
        << output;
    if (output.find("NO-TMPFS") != std::string::npos) GTEST_SKIP() << "no tmpfs here: " << output;
    std::vector<std::string> saveLines;
    const std::string log = ReadFile(dir / "VelkorSetup.log");
    for (size_t start = 0, nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = log.substr(start, nl - start);
        if (line.rfind("[settings] created", 0) == 0 || line.rfind("[settings] could", 0) == 0 ||
            line.rfind("[settings] saved", 0) == 0 || line.rfind("[settings] the game", 0) == 0) {
            saveLines.push_back(line);
        }
    }
    const std::string file = (dir / "mnt" / "settings.toml").string();
    ASSERT_EQ(saveLines.size(), 6u) << log;
    EXPECT_EQ(saveLines[0], "[settings] created " + file);
    const std::string temporary = "[settings] could not write " + file + ".tmp.";
    EXPECT_EQ(saveLines[1].rfind(temporary, 0), 0u) << saveLines[1];
    EXPECT_NE(saveLines[1].find(": Read-only file system"), std::string::npos) << saveLines[1];
    EXPECT_EQ(saveLines[2].rfind(temporary, 0), 0u) << saveLines[2];
    EXPECT_NE(saveLines[2].find(": No space left on device"), std::string::npos) << saveLines[2];
    EXPECT_EQ(saveLines[3], "[settings] saved " + file);
    // The folder's line break is shown escaped: the log line stays one line.
    EXPECT_EQ(saveLines[4], "[settings] the game folder \"/games/two\\nlines\" holds a double quote and a \"#\", or a "
                            "line break, which settings.toml cannot hold: not written");
    EXPECT_EQ(saveLines[5], "[settings] saved " + file);
}

// Saves first/second alternately until killed.
[[noreturn]] void SaveForever(const fs::path& dir, bool startWithSecond) {
    settings::Load(dir);
    for (unsigned i = startWithSecond ? 1 : 0;; ++i) {
        settings::Set(i % 2 ? Second() : First());
        settings::Save();
    }
}

TEST(SettingsSave, KilledSaveLeavesTheOldOrTheNewFile) {
    TempDir dir("settings-kill");
    const std::string first = settings::Serialize(First());
    const std::string second = settings::Serialize(Second());
    std::string error;
    ASSERT_TRUE(settings::SaveTo(dir / "settings.toml", First(), error)) << error;
    std::mt19937 rng(7);
    int sawSecond = 0;
    for (int round = 0; round < 24; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) SaveForever(dir.path(), round % 2);
        // Every fourth round the kill waits until a save has gone through
        // (however slow saves are here), so some kills meet a written file.
        bool seen = false;
        if (round % 4 == 3) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!seen && std::chrono::steady_clock::now() < deadline) {
                seen = ReadFile(dir / "settings.toml") == second;
                if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string now = ReadFile(dir / "settings.toml");
        ASSERT_TRUE(now == first || now == second) << "round " << round << ": " << now.size() << " bytes";
        sawSecond += now == second || seen;
    }
    EXPECT_GT(sawSecond, 0);
    // The next load clears what the killed saves left behind.
    settings::Load(dir.path());
    EXPECT_EQ(OtherFiles(dir.path(), {"settings.toml", "settings.toml.lock"}), std::vector<std::string>{});
}

TEST(SettingsSave, TwoProcessesSavingAtOnceLeaveOneCompleteFile) {
    TempDir dir("settings-race");
    const std::string first = settings::Serialize(First());
    const std::string second = settings::Serialize(Second());
    std::string error;
    ASSERT_TRUE(settings::SaveTo(dir / "settings.toml", First(), error)) << error;
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            settings::Load(dir.path());
            settings::Set(i ? Second() : First());
            for (int n = 0; n < 60; ++n) settings::Save();
            std::_Exit(0);
        }
    }
    // Meanwhile every read finds one whole file.
    int reads = 0;
    for (bool running = true; running;) {
        const std::string now = ReadFile(dir / "settings.toml");
        ASSERT_TRUE(now == first || now == second) << now.size() << " bytes";
        ++reads;
        running = false;
        for (pid_t child : children) running = running || ::waitpid(child, nullptr, WNOHANG) == 0;
    }
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    const std::string now = ReadFile(dir / "settings.toml");
    EXPECT_TRUE(now == first || now == second);
    EXPECT_EQ(OtherFiles(dir.path(), {"settings.toml", "settings.toml.lock"}), std::vector<std::string>{});
    EXPECT_GT(reads, 0);
}

// How many descriptors of this process lead to `file`.
int OpenCount(const fs::path& file) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) == file) ++count;
    }
    return count;
}

// The tool holds the file's lock and changes two settings; the game's save
// waits for the lock, and meanwhile the player changes one of the two in the
// game. The player's change is newer than the tool's: it is saved and kept;
// the tool's other change is kept in the file and taken on by the game.
TEST(SettingsSave, APlayersChangeWhileTheSaveWaitsForTheLockIsKept) {
    TempDir dir("settings-wait");
    settings::Load(dir.path());
    const fs::path file = dir / "settings.toml";
    const fs::path lockFile = dir / "settings.toml.lock";
    const int held = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Values tool;
    tool.masterVolume = 5;
    tool.musicVolume = 12;
    std::string error;
    ASSERT_TRUE(settings::SaveTo(file, tool, error)) << error;

    std::thread save([] { settings::Save(); });
    // The save has opened the lock file: it waits for the lock now.
    for (int i = 0; i < 60000 && OpenCount(lockFile) < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(OpenCount(lockFile), 2);
    Values player = settings::Get();
    player.masterVolume = 77;
    settings::Set(player);
    ::close(held);
    save.join();

    Values back;
    std::vector<std::string> problems;
    ASSERT_EQ(settings::ReadFile(file, back, problems), settings::FileState::Read);
    EXPECT_EQ(back.masterVolume, 77) << "the player's change was not saved";
    EXPECT_EQ(back.musicVolume, 12) << "the tool's change was lost";
    EXPECT_EQ(settings::Get().masterVolume, 77) << "the player's change was undone";
    EXPECT_EQ(settings::Get().musicVolume, 12);
    // Nothing is pending: the next save writes the same file.
    const std::string saved = ReadFile(file);
    settings::Save();
    EXPECT_EQ(ReadFile(file), saved);
}

// A user-data folder that cannot be written: Load creates nothing, says why
// in the log, and still gives the defaults; Save says why too. Run as an
// unprivileged user, whom the folder's permissions bind.
TEST(SettingsSave, AReadOnlyFolderIsReported) {
    if (const char* app = std::getenv(flow_support::APP_VARIABLE)) {
        const fs::path folder = fs::path(app) / "readonly";
        testsupport::AsUnprivilegedUser([&] {
            settings::Load(folder);
            EXPECT_TRUE(settings::Get() == Values());
            settings::Set(First());
            settings::Save();
        });
        return;
    }
    TempDir dir("settings-readonly", testsupport::ReachableTempBase());
    const fs::path folder = dir / "readonly";
    fs::create_directories(folder);
    ASSERT_TRUE(testsupport::GiveToUnprivilegedUser(dir.path()));
    fs::permissions(folder, fs::perms(0555));
    std::string output;
    ASSERT_EQ(flow_support::RunInApp(dir.path(), "SettingsSave.AReadOnlyFolderIsReported", output), 0) << output;
    fs::permissions(folder, fs::perms(0755));
    EXPECT_TRUE(fs::is_empty(folder));
    std::vector<std::string> lines;
    const std::string log = ReadFile(dir / "VelkorSetup.log");
    for (size_t start = 0, nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = log.substr(start, nl - start);
        if (line.find("settings.toml") != std::string::npos) lines.push_back(line);
    }
    const std::string lockFile = (folder / "settings.toml.lock").string();
    const std::vector<std::string> expected = {
        "[settings] could not lock " + lockFile + ": Permission denied; " + (folder / "settings.toml").string() +
            " not created",
        "[settings] could not lock " + lockFile + ": Permission denied; not saved",
    };
    EXPECT_EQ(lines, expected) << log;
}

TEST(SettingsThreads, GetSetSaveAndQueriesFromSeveralThreads) {
    TempDir dir("settings-threads");
    settings::Load(dir.path());
    const Values first = First();
    const Values second = Second();
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                settings::Set((i + t) % 2 ? second : first);
                settings::Save();
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 400; ++i) {
            const Values v = settings::Get();
            const float volume = settings::MasterVolume();
            if (!(v == first || v == second || v == Values())) bad = true;
            if (volume != 0.11f && volume != 1.0f) bad = true;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 400; ++i) {
            settings::RendererApplied(i % 2 ? 1080 : 720, settings::Aspect::R16_9, settings::Upscaler::Off,
                                      settings::UpscalerQuality::Native);
            const float scale = settings::RenderScale();
            if (scale != 1.0f && scale != 1.5f) bad = true;
            if (settings::AtStartup().renderHeight % 360 != 0) bad = true;
            settings::SceneScale();
            settings::RendererDiffers(first);
            settings::NeedsRestart(second);
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(bad);
    const std::string now = ReadFile(dir / "settings.toml");
    EXPECT_TRUE(now == settings::Serialize(first) || now == settings::Serialize(second));
    // The file holds the values of the last Set.
    Values back;
    std::vector<std::string> problems;
    settings::ReadFile(dir / "settings.toml", back, problems);
    EXPECT_TRUE(back == settings::Get());
}

} // namespace
