// velkor-settings from the outside: a copy of the program in a folder of its
// own, run on a fresh and on a damaged settings.toml.
#include "tests/support/files.h"
#include "tests/support/flow_support.h"
#include "tests/support/settings_tool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/settings/settings.h"

namespace fs = std::filesystem;

namespace {

using settings::Values;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The tool and this test see the same monitor.
const int g_monitor = setenv("VELKOR_MONITOR", "1920x1080", 1);

using Result = testsupport::ToolResult;
using Tool = testsupport::SettingsTool;

// Returns 0 when stat fails. An unchanged inode after a refused set shows the file was not
// replaced by a newly written copy.
ino_t Inode(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// All steps share one folder, and each step depends on the file the previous step left. The
// sequence is: path prints the location, check and get run without creating anything, set writes
// the file, refusals leave it alone, and reset restores defaults while keeping paths.game.
TEST(SettingsTool, FreshFolder) {
    TempDir dir("tool-fresh");
    Tool tool(dir.path());
    const fs::path file = tool.UserData() / "settings.toml";
    // An installer's log beside the tool stays as it was: the tool keeps a log of its own.
    const fs::path installerLog = tool.UserData().parent_path() / "VelkorSetup.log";
    WriteFile(installerLog, "[launcher] an earlier installer run\n");

    Result r = tool.Run({"path"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, file.string() + "\n");

    r = tool.Run({"check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, file.string() + ": not there yet; the game creates it with the defaults\n");
    // Keys are matched without regard to case and are echoed as typed. An unset paths.game prints
    // as an empty quoted string.
    r = tool.Run({"get", "video.window", "CONTROLS.JUMP", "paths.game"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "video.window = \"windowed\"\nCONTROLS.JUMP = \"SPACE\"\npaths.game = \"\"\n");
    // Even the userdata folder is still absent after path, check and get.
    EXPECT_FALSE(fs::exists(tool.UserData()));  // reading never writes

    r = tool.Run({"get"});
    EXPECT_EQ(r.status, 0);
    // get with no keys prints every setting, one "key = value" per line.
    EXPECT_NE(r.out.find("\ncontrols.player2 = \"auto\"\ncamera.free_camera = false\n"), std::string::npos) << r.out;

    // One call sets several pairs. Key case does not matter, spaces around "=" are allowed, quoted
    // values lose their quotes, and "space, ctrl" becomes the two key codes listed below.
    r = tool.Run({"set", "video.window=fullscreen", "controls.jump=space, ctrl", "paths.game=\"/games/Velkor\"",
                  "Audio.Master = 35"});
    EXPECT_EQ(r.status, 0) << r.err;
    Values expected;
    expected.window = settings::WindowMode::Fullscreen;
    expected.controls.keys[static_cast<size_t>(settings::Action::Jump)] = {32, 162};
    expected.gamePath = "/games/Velkor";
    expected.masterVolume = 35;
    // Comparing with Serialize shows the tool writes exactly what the library writes for these
    // values.
    EXPECT_EQ(ReadFile(file), settings::Serialize(expected));
    r = tool.Run({"check"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, file.string() + ": no problems\n");

    // Refused: nothing is written, not even the valid pairs before.
    const std::string before = ReadFile(file);
    const ino_t inode = Inode(file);
    // A bad value or unknown key exits 1 with an exact message. Malformed arguments exit 2 with
    // the --help hint. In every case the content and inode stay the same, so audio.master=5 is not
    // written even though it comes before the bad pair.
    struct Refusal {
        std::vector<std::string> args;
        int status;
        const char* message;
    } refusals[] = {
        {{"set", "audio.master=5", "video.fps_limit=45"}, 1,
         "velkor-settings: invalid value \"45\" for video.fps_limit; nothing written\n"},
        {{"set", "Extra.Thing=1"}, 1, "velkor-settings: unknown setting extra.thing; nothing written\n"},
        {{"set", "controls.jump=space, foo"}, 1,
         "velkor-settings: invalid value \"space, foo\" for controls.jump; nothing written\n"},
        {{"set", "audio.master"}, 2, nullptr},
        {{"set", "master=5"}, 2, nullptr},
        {{"set"}, 2, nullptr},
        {{"get", "video.window", "video.nothing"}, 1, "velkor-settings: unknown setting video.nothing\n"},
    };
    for (const Refusal& refusal : refusals) {
        r = tool.Run(refusal.args);
        EXPECT_EQ(r.status, refusal.status) << refusal.args.back();
        if (refusal.message) {
            EXPECT_EQ(r.err, refusal.message);
        } else {
            EXPECT_NE(r.err.find("Try 'velkor-settings --help'"), std::string::npos) << r.err;
        }
        EXPECT_EQ(ReadFile(file), before);
        EXPECT_EQ(Inode(file), inode);
    }

    // reset brings back the defaults but keeps paths.game, which is why the expected values set
    // gamePath.
    r = tool.Run({"reset"});
    EXPECT_EQ(r.status, 0) << r.err;
    Values defaults;
    defaults.gamePath = "/games/Velkor";
    EXPECT_EQ(ReadFile(file), settings::Serialize(defaults));
    EXPECT_EQ(fs::directory_iterator(tool.UserData()) != fs::directory_iterator(), true);
    // The file and its lock file, nothing left over.
    EXPECT_EQ(std::distance(fs::directory_iterator(tool.UserData()), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_regular_file(tool.UserData() / "settings.toml.lock"));
    EXPECT_EQ(ReadFile(installerLog), "[launcher] an earlier installer run\n");
    // The tool writes its own log, velkor-settings.log, beside the userdata folder, and it
    // contains "[paths]".
    EXPECT_NE(ReadFile(tool.UserData().parent_path() / "velkor-settings.log").find("[paths]"), std::string::npos);
}

TEST(SettingsTool, DamagedFile) {
    TempDir dir("tool-damaged");
    Tool tool(dir.path());
    const fs::path userData = dir / "elsewhere";
    const fs::path file = userData / "settings.toml";
    const std::string damaged = "[video]\nwindow = huge\n\x01\xff garbage\n[extra]\nx = 1\n[audio]\nmaster = 40\n";
    WriteFile(file, damaged);

    Result r = tool.Run({"--userdata", userData.string(), "check"}, "VELKOR_SETTINGS='video.vsync=maybe'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "settings.toml:2: invalid value \"huge\" for video.window (default kept)\n"
                     "settings.toml:3: expected key = value\n"
                     "settings.toml:5: unknown setting extra.x (ignored)\n"
                     "settings.toml:0: invalid value \"maybe\" for video.vsync (default kept)\n");
    EXPECT_EQ(ReadFile(file), damaged);

    // The "--userdata=DIR" form works too. The bad window value reads as windowed, while the valid
    // master = 40 is kept.
    r = tool.Run({"--userdata=" + userData.string(), "get", "audio.master", "video.window"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "audio.master = 40\nvideo.window = \"windowed\"\n");

    // A change writes the file as the game would: the bad lines give way to defaults.
    r = tool.Run({"--userdata", userData.string(), "set", "video.vsync=true"});
    EXPECT_EQ(r.status, 0) << r.err;
    Values expected;
    expected.masterVolume = 40;
    expected.vsync = true;
    // The rewrite drops the garbage line and the [extra] section, and writes defaults in place of
    // the bad window value.
    EXPECT_EQ(ReadFile(file), settings::Serialize(expected));

    // A settings.toml that is not a file.
    fs::remove(file);
    fs::create_directories(file);
    // check, get and set each exit 1 and leave the folder in place.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"check"}, {"get", "video.window"}, {"set", "video.vsync=true"}}) {
        std::vector<std::string> full{"--userdata", userData.string()};
        full.insert(full.end(), args.begin(), args.end());
        r = tool.Run(full);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_TRUE(fs::is_directory(file));
    }
}

// --help exits 0 and lists each command on an indented line. Usage errors exit 2 with the message
// and the --help hint on standard error and nothing on standard output.
TEST(SettingsTool, Usage) {
    TempDir dir("tool-usage");
    Tool tool(dir.path());
    Result r = tool.Run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: velkor-settings [--userdata DIR] COMMAND [ARGUMENTS]\n", 0), 0u);
    for (const char* command : {"check", "get", "set", "reset", "path"}) {
        EXPECT_NE(r.out.find(std::string("\n  ") + command), std::string::npos) << command;
    }
    // -h after the command is an error, because options are read only before the command.
    EXPECT_EQ(tool.Run({"check", "-h"}).status, 2);  // options come before the command
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"--frobnicate", "check"}, "unknown option --frobnicate"},
        {{"--userdata"}, "--userdata needs a folder"},
        {{"--userdata", "", "check"}, "--userdata needs a folder"},
        {{"check", "extra"}, "check takes no arguments"},
        {{"path", "x"}, "path takes no arguments"},
        {{"reset", "x"}, "reset takes no arguments"},
    };
    for (const Case& c : cases) {
        r = tool.Run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, std::string("velkor-settings: ") + c.message +
                             "\nTry 'velkor-settings --help' for more information.\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(SettingsTool, FailedSaveIsReportedAndKeepsTheFile) {
    TempDir dir("tool-readonly");
    Tool tool(dir.path());
    // The test is skipped when no tmpfs can be mounted. The read-only remount is undone right
    // after each run, before any check, so the later WriteFile can still write.
    flow_support::Tmpfs tmpfs(dir / "mnt", "size=64k");
    if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs here: " << tmpfs.error();
    const fs::path file = dir / "mnt" / "settings.toml";
    WriteFile(file, "[audio]\nmaster = 3\n");
    ASSERT_TRUE(tmpfs.Remount("size=64k", MS_RDONLY));
    const Result r = tool.Run({"--userdata", (dir / "mnt").string(), "set", "audio.master=90"});
    ASSERT_TRUE(tmpfs.Remount("size=64k"));
    EXPECT_EQ(r.status, 1);
    // No lock file can be made there: the folder's reason is the answer.
    EXPECT_EQ(r.err, "velkor-settings: could not lock " + file.string() +
                         ".lock: Read-only file system; nothing written\n");
    EXPECT_EQ(ReadFile(file), "[audio]\nmaster = 3\n");
    // With a lock file there, the write itself says why it fails.
    WriteFile(dir / "mnt" / "settings.toml.lock", "");
    ASSERT_TRUE(tmpfs.Remount("size=64k", MS_RDONLY));
    const Result locked = tool.Run({"--userdata", (dir / "mnt").string(), "set", "audio.master=90"});
    ASSERT_TRUE(tmpfs.Remount("size=64k"));
    EXPECT_EQ(locked.status, 1);
    // rfind with position 0 checks that the message starts with this prefix; the rest of the
    // temporary file's name is not fixed, so only the reason is checked after it.
    EXPECT_EQ(locked.err.rfind("velkor-settings: could not write " + file.string() + ".tmp.", 0), 0u) << locked.err;
    EXPECT_NE(locked.err.find(": Read-only file system (the old file is unchanged)\n"), std::string::npos)
        << locked.err;
    EXPECT_EQ(ReadFile(file), "[audio]\nmaster = 3\n");
}

// A resolution valid for a 1366x768 monitor is stored as given. The same file read with a
// 3440x1440 monitor reports 1720x720, and setting the 16:10 aspect changes the reported resolution
// to 1280x800.
TEST(SettingsTool, ResolutionsFollowTheMonitor) {
    TempDir dir("tool-monitor");
    Tool tool(dir.path());
    const std::string monitor = "VELKOR_MONITOR=1366x768";
    EXPECT_EQ(tool.Run({"set", "video.resolution=1366x768"}, monitor).status, 0);
    EXPECT_EQ(tool.Run({"get", "video.resolution"}, monitor).out, "video.resolution = \"1366x768\"\n");
    EXPECT_EQ(tool.Run({"get", "video.resolution"}, "VELKOR_MONITOR=3440x1440").out,
              "video.resolution = \"1720x720\"\n");
    EXPECT_EQ(tool.Run({"set", "video.aspect=16:10"}, monitor).status, 0);
    EXPECT_EQ(tool.Run({"get", "video.resolution"}, monitor).out, "video.resolution = \"1280x800\"\n");
}

} // namespace

// esperanto is refused and no file is created until the sample pack is copied into "languages"
// beside the userdata folder. After that, set, get and the game tab all accept it.
TEST(SettingsTool, LanguagesAddedByPacksAreAccepted) {
    TempDir dir("tool-packs");
    Tool tool(dir.path());
    Result r = tool.Run({"set", "game.language=esperanto"});
    EXPECT_EQ(r.status, 1) << "no pack yet";
    EXPECT_FALSE(fs::exists(tool.UserData() / "settings.toml"));

    fs::create_directories(tool.UserData().parent_path() / "languages");
    fs::copy(fs::path(VELKOR_SOURCE_DIR) / "tools" / "sample-language-pack" / "esperanto",
             tool.UserData().parent_path() / "languages" / "esperanto", fs::copy_options::recursive);
    r = tool.Run({"set", "game.language=esperanto"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = tool.Run({"get", "game.language"});
    EXPECT_EQ(r.out, "game.language = \"esperanto\"\n");
    r = tool.Run({"screen", "--tab", "game"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("LANGUAGE: ESPERANTO"), std::string::npos) << r.out;
}
