// The demo payload's stand-in for the game, as the demo installs and plays it:
// the stand-in setup script's demo scenario installs the program found beside
// it as the play folder's VelkorLauncher, and that program, started as PLAY
// starts it, opens its window (SDL's offscreen driver) and ends with status 0
// when the desktop asks it to (SIGTERM).
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using testsupport::Quote;
using testsupport::Shell;

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(StandInGame, TheDemoInstallsItAndItStandsInForTheGame) {
    testsupport::TempDir t("standin-game");
    // The payload's tools folder as make_demo_payload lays it out.
    const fs::path tools = t.path() / "payload/tools";
    fs::create_directories(tools);
    fs::copy_file(fs::path(VELKOR_SOURCE_DIR) / "tools/setup.py", tools / "setup.py");
    fs::copy_file(fs::path(VELKOR_BUILD_DIR) / "velkor-standin-game", tools / "velkor-standin-game");
    const fs::path play = t.path() / "Games/Velkor";

    std::string out;
    ASSERT_EQ(Shell("cd " + Quote(t.path()) + " && VELKOR_STANDIN_SPEED=1000 python3 " + Quote(tools / "setup.py") +
                        " --play-dir " + Quote(play),
                    out),
              0)
        << out;
    const fs::path program = play / "VelkorLauncher";
    EXPECT_NE(out.find("installed " + program.string() + "\n@@game-ready " + play.string()), std::string::npos)
        << out;
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0) << "the demo installed no game program";
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // Started in the play folder as PLAY starts it; ended by the desktop.
    const fs::path log = t.path() / "game.txt";
    const std::string command = "cd " + Quote(play) + " && (env SDL_VIDEO_DRIVER=offscreen ./VelkorLauncher > " +
                                Quote(log) + " 2>&1 & p=$!; i=0; while ! grep -q 'stands in' " + Quote(log) +
                                " && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; kill -TERM $p; wait $p)";
    std::string result;
    EXPECT_EQ(Shell(command, result), 0) << Read(log);
    EXPECT_EQ(Read(log), "velkor-standin-game: the window stands in for the game\n");
}

} // namespace
