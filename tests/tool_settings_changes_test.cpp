// Changing settings.toml while others change it too: eight velkor-settings
// runs at once keep all eight changes, the game's own save keeps what the tool
// wrote meanwhile, a change that cannot get the file's lock gives up with its
// reason, every accepted value reads back as set and every other is refused
// with the file untouched, a byte-order mark or a repeated key loses nothing,
// reset refuses a file it cannot read, killed saves' temporary files go, and
// the tool never starts the display system.
#include "tests/support/files.h"
#include "tests/support/settings_tool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/settings/settings.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using Result = testsupport::ToolResult;
using Tool = testsupport::SettingsTool;

// The tool and this test see the same monitor.
const int g_monitor = setenv("VELKOR_MONITOR", "1920x1080", 1);

std::string Get(const Tool& tool, const std::string& name) {
    const Result r = tool.Run({"get", name});
    return r.status == 0 ? r.out : "status " + std::to_string(r.status) + ": " + r.err;
}

TEST(SettingsToolChanges, EightSetsAtOnceKeepAllEightChanges) {
    TempDir dir("tool-eight");
    Tool tool(dir.path());
    ASSERT_EQ(tool.Run({"reset"}).status, 0);
    const std::vector<std::string> keys = {"audio.master",         "audio.music",       "audio.effects",
                                           "audio.voice",          "graphics.sharpness", "game.subtitle_background",
                                           "lighting.gi_intensity", "camera.distance"};
    const fs::path program = dir / "bin" / "velkor-settings";
    for (int round = 0; round < 5; ++round) {
        // All eight started before any is waited for; each exit status kept.
        std::string script;
        for (size_t i = 0; i < keys.size(); ++i) {
            const std::string value = std::to_string(51 + round * 8 + int(i));
            script += testsupport::ShellQuote(program.string()) + " set " + keys[i] + "=" + value + " 2>>" +
                      testsupport::ShellQuote((dir / "errors").string()) + " & p" + std::to_string(i) + "=$!\n";
        }
        script += "failed=0\n";
        for (size_t i = 0; i < keys.size(); ++i) script += "wait $p" + std::to_string(i) + " || failed=1\n";
        script += "exit $failed\n";
        WriteFile(dir / "eight.sh", script);
        const int raw = std::system(("sh " + testsupport::ShellQuote((dir / "eight.sh").string())).c_str());
        ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << ReadFile(dir / "errors");
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(Get(tool, keys[i]), keys[i] + " = " + std::to_string(51 + round * 8 + int(i)) + "\n")
                << "round " << round;
        }
    }
    EXPECT_EQ(ReadFile(dir / "errors"), "");
}

// The game saves with the library, the tool changes the file in between: the
// save keeps the tool's change, and the game's values take it on.
TEST(SettingsToolChanges, GameSaveKeepsWhatTheToolChanged) {
    TempDir dir("tool-game");
    Tool tool(dir.path());
    settings::Load(tool.UserData());
    ASSERT_EQ(tool.Run({"set", "audio.music=12", "video.window=borderless"}).status, 0);
    settings::Values mine = settings::Get();
    mine.masterVolume = 33;
    settings::Set(mine);
    settings::Save();
    EXPECT_EQ(Get(tool, "audio.master"), "audio.master = 33\n");
    EXPECT_EQ(Get(tool, "audio.music"), "audio.music = 12\n");
    EXPECT_EQ(Get(tool, "video.window"), "video.window = \"borderless\"\n");
    EXPECT_EQ(settings::Get().musicVolume, 12);
    EXPECT_EQ(settings::Get().masterVolume, 33);
    // The game's own change wins over the tool's older one of the same key.
    ASSERT_EQ(tool.Run({"set", "audio.master=1"}).status, 0);
    mine = settings::Get();
    mine.masterVolume = 44;
    settings::Set(mine);
    settings::Save();
    EXPECT_EQ(Get(tool, "audio.master"), "audio.master = 44\n");
    EXPECT_TRUE(fs::is_regular_file(tool.UserData() / "settings.toml.lock"));
}

TEST(SettingsToolChanges, ALockThatCannotBeHadIsAnError) {
    TempDir dir("tool-lock");
    Tool tool(dir.path());
    ASSERT_EQ(tool.Run({"set", "audio.master=5"}).status, 0);
    const std::string before = ReadFile(tool.UserData() / "settings.toml");
    const int held = ::open((tool.UserData() / "settings.toml.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const Result r = tool.Run({"set", "audio.master=6"});
    ::close(held);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velkor-settings: could not lock " + (tool.UserData() / "settings.toml.lock").string() +
                         ": another program has been changing settings.toml for more than 5 s; nothing written\n");
    EXPECT_EQ(ReadFile(tool.UserData() / "settings.toml"), before);

    // A link planted at the lock file's name is not followed.
    fs::remove(tool.UserData() / "settings.toml.lock");
    WriteFile(dir / "canary", "canary");
    fs::create_symlink(dir / "canary", tool.UserData() / "settings.toml.lock");
    const Result linked = tool.Run({"set", "audio.master=7"});
    EXPECT_EQ(linked.status, 1);
    EXPECT_NE(linked.err.find("could not lock"), std::string::npos) << linked.err;
    EXPECT_EQ(ReadFile(dir / "canary"), "canary");
    EXPECT_EQ(ReadFile(tool.UserData() / "settings.toml"), before);
}

// Every value set reads back as `get` prints it, or is refused with the
// loader's reason and the file left as it was.
TEST(SettingsToolChanges, EverySetReadsBackOrIsRefused) {
    struct Case {
        std::string argument;
        std::string got;      // what get prints after it; empty: refused
        std::string refusal;  // part of the message when refused
    };
    const std::vector<Case> cases = {
        {"paths.game=/g/a b", "paths.game = \"/g/a b\"\n", ""},
        {"paths.game=\"  /g/spaced  \"", "paths.game = \"  /g/spaced  \"\n", ""},
        {"paths.game=/g/with\"quote", "paths.game = /g/with\"quote\n", ""},
        {"paths.game=\"/g/#hash\"", "paths.game = \"/g/#hash\"\n", ""},
        {"paths.game=/g/Ünïcode/ゲーム", "paths.game = \"/g/Ünïcode/ゲーム\"\n", ""},
        {"paths.game=/g/a\nb", "", "invalid value \"/g/a\\nb\" for paths.game; nothing written"},
        {"paths.game=/g/a\rb", "", "invalid value \"/g/a\\rb\" for paths.game; nothing written"},
        {"video.gpu_safe_mode=barriers\nserial", "", "invalid value \"barriers\\nserial\" for video.gpu_safe_mode"},
        {"video.gpu_safe_mode=Barriers, Serial", "video.gpu_safe_mode = \"barriers, serial\"\n", ""},
        {"video.window=FullScreen", "video.window = \"fullscreen\"\n", ""},
        {"video.fps_limit=unlimited", "video.fps_limit = 0\n", ""},
        {"video.fps_limit=45", "", "invalid value \"45\" for video.fps_limit"},
        {"video.resolution=2560x1440", "video.resolution = \"2560x1440\"\n", ""},
        {"video.resolution=1921x1081", "", "video.resolution: a height of 1081 is not one of the resolutions"},
        {"game.language=FRENCH", "game.language = \"french\"\n", ""},
        {"audio.master=50%", "", "invalid value \"50%\" for audio.master"},
        {"controls.jump=a\nb", "", "for controls.jump; nothing written"},
    };
    TempDir dir("tool-roundtrip");
    Tool tool(dir.path());
    ASSERT_EQ(tool.Run({"set", "paths.game=/games/kept", "video.gpu_safe_mode=memory"}).status, 0);
    for (const Case& c : cases) {
        const std::string before = ReadFile(tool.UserData() / "settings.toml");
        const Result r = tool.Run({"set", c.argument});
        const std::string name = c.argument.substr(0, c.argument.find('='));
        if (c.got.empty()) {
            EXPECT_EQ(r.status, 1) << c.argument;
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << c.argument << ": " << r.err;
            EXPECT_EQ(ReadFile(tool.UserData() / "settings.toml"), before) << c.argument;
        } else {
            EXPECT_EQ(r.status, 0) << c.argument << ": " << r.err;
            EXPECT_EQ(Get(tool, name), c.got) << c.argument;
            // The file the set wrote reads back without a problem.
            settings::Values values;
            std::vector<std::string> problems;
            settings::ReadFile(tool.UserData() / "settings.toml", values, problems);
            EXPECT_EQ(problems, std::vector<std::string>{}) << c.argument;
        }
    }
    // The refusals kept the game folder and the safe mode of before them.
    EXPECT_EQ(settings::ReadGameFolder(tool.UserData()), "/g/Ünïcode/ゲーム");
    EXPECT_EQ(Get(tool, "video.gpu_safe_mode"), "video.gpu_safe_mode = \"barriers, serial\"\n");

    // No value holds a line break or a NUL byte, whichever way it comes in.
    for (const std::string& bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        settings::Values v;
        EXPECT_EQ(settings::Apply(v, "paths", "game", bad), settings::ApplyResult::Invalid);
        EXPECT_EQ(settings::Apply(v, "video", "gpu_safe_mode", bad), settings::ApplyResult::Invalid);
        EXPECT_EQ(v, settings::Values());
    }
}

TEST(SettingsToolChanges, ByteOrderMarkAndRepeatedKeysLoseNothing) {
    TempDir dir("tool-bom");
    Tool tool(dir.path());
    const fs::path file = tool.UserData() / "settings.toml";
    WriteFile(file, "\xEF\xBB\xBF[paths]\ngame = \"/games/marked\"\n[audio]\nmaster = 5\n");
    EXPECT_EQ(tool.Run({"check"}).status, 0);
    EXPECT_EQ(settings::ReadGameFolder(tool.UserData()), "/games/marked");
    ASSERT_EQ(tool.Run({"set", "audio.music=7"}).status, 0);
    EXPECT_EQ(Get(tool, "paths.game"), "paths.game = \"/games/marked\"\n");
    EXPECT_EQ(Get(tool, "audio.master"), "audio.master = 5\n");

    // Two game lines: every reader takes the last, check reports the repeat.
    WriteFile(file, "[paths]\ngame = \"/games/first\"\ngame = \"/games/last\"\n");
    EXPECT_EQ(settings::ReadGameFolder(tool.UserData()), "/games/last");
    EXPECT_EQ(Get(tool, "paths.game"), "paths.game = \"/games/last\"\n");
    const Result check = tool.Run({"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "settings.toml:3: paths.game is given again (first on line 2); the last one counts\n");
    ASSERT_EQ(tool.Run({"reset"}).status, 0);
    EXPECT_EQ(settings::ReadGameFolder(tool.UserData()), "/games/last");
    WriteFile(file, "[paths]\ngame = \"/games/first\"\ngame = \"/games/last\"\n");
    ASSERT_EQ(tool.Run({"set", "audio.master=9"}).status, 0);
    EXPECT_EQ(settings::ReadGameFolder(tool.UserData()), "/games/last");
}

TEST(SettingsToolChanges, ResetRefusesAFileItCannotRead) {
    TempDir dir("tool-reset");
    Tool tool(dir.path());
    const fs::path file = tool.UserData() / "settings.toml";
    fs::create_directories(tool.UserData());
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"reset"}, std::vector<std::string>{"set", "audio.master=1"}}) {
        const Result r = tool.Run(command);
        EXPECT_EQ(r.status, 1) << command[0];
        EXPECT_EQ(r.err, "velkor-settings: cannot read " + file.string() + ": not a regular file\n");
        EXPECT_TRUE(fs::is_fifo(file)) << command[0];
    }
    fs::remove(file);
    if (::geteuid() != 0) {  // permissions bind
        WriteFile(file, "[paths]\ngame = \"/games/locked\"\n");
        fs::permissions(file, fs::perms::none);
        const Result r = tool.Run({"reset"});
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "velkor-settings: cannot read " + file.string() + ": Permission denied\n");
        EXPECT_EQ(ReadFile(file), "[paths]\ngame = \"/games/locked\"\n");
    }
}

TEST(SettingsToolChanges, TemporaryFilesOfKilledSavesGo) {
    TempDir dir("tool-stale");
    Tool tool(dir.path());
    ASSERT_EQ(tool.Run({"set", "audio.master=5"}).status, 0);
    // A process that has ended, and this one, which runs.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) std::_Exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const fs::path dead = tool.UserData() / ("settings.toml.tmp." + std::to_string(gone) + ".0");
    const fs::path live = tool.UserData() / ("settings.toml.tmp." + std::to_string(::getpid()) + ".3");
    WriteFile(dead, "half a save");
    WriteFile(live, "a save going on");
    ASSERT_EQ(tool.Run({"set", "audio.master=6"}).status, 0);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    // The game's save does the same.
    WriteFile(dead, "half a save");
    settings::Load(dir / "game");
    fs::copy_file(dead, dir / "game" / dead.filename());
    settings::Set(settings::Get());
    settings::Save();
    EXPECT_FALSE(fs::exists(dir / "game" / dead.filename()));
}

// Under sudo or ssh there is no display: the tool must not try one.
TEST(SettingsToolChanges, NoDisplayIsAskedFor) {
    TempDir dir("tool-display");
    Tool tool(dir.path());
    const std::string env = "env -u XDG_RUNTIME_DIR -u VELKOR_MONITOR -u DISPLAY -u WAYLAND_DISPLAY";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"get"}, std::vector<std::string>{"set", "audio.master=9"},
          std::vector<std::string>{"screen"}, std::vector<std::string>{"check"}}) {
        const Result r = tool.Run(command, env);
        EXPECT_EQ(r.status, 0) << command[0] << ": " << r.err;
        EXPECT_EQ(r.err, "") << command[0];
    }
    // Without VELKOR_MONITOR, the resolution the game wrote for "auto" stays.
    WriteFile(tool.UserData() / "settings.toml", "[video]\naspect = \"auto\"\nresolution = \"1920x1200\"\n");
    ASSERT_EQ(tool.Run({"set", "audio.master=8"}, env).status, 0);
    EXPECT_EQ(tool.Run({"get", "video.resolution"}, env).out, "video.resolution = \"1920x1200\"\n");
    WriteFile(tool.UserData() / "settings.toml", "[video]\naspect = \"auto\"\nresolution = \"1366x768\"\n");
    ASSERT_EQ(tool.Run({"set", "audio.master=8"}, env).status, 0);
    EXPECT_EQ(tool.Run({"get", "video.resolution"}, env).out, "video.resolution = \"1366x768\"\n");
}

} // namespace
