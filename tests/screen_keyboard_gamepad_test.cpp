// Every action of the installer screen with the keyboard alone and with a
// gamepad alone (SDL's virtual gamepad), driven through the real frame loop
// with real SDL events under SDL's offscreen driver, in single-file mode with
// the stand-in setup script: from the setup rows down into the menu and
// INSTALL; while installing, CANCEL and Escape / B with the question before
// stopping; on the stopped screen OPEN LOG and TRY AGAIN; a second
// installation to its end; on the finished screen the rows (OPEN..., the
// shortcuts) and PLAY. Also the finished screen of the mode without a payload,
// which has only its menu.
#include "launcher/installer/install_sequence.h"
#include "launcher/installer/install_stop.h"
#include "launcher/installer/shortcuts.h"
#include "launcher/screen/key_focus.h"
#include "launcher/screen/stop_question.h"
#include "tests/support/install_screen.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

enum class Act { Down, Up, Take, Back, Right, Switch };

// One way to play: the keys of a keyboard or the buttons of a gamepad.
struct Controls {
    const char* name;
    bool pad;
};

// Single-file rows of the setup screen: 0 INSTALL TO, 1 GAME FOLDER, 2 GAME
// (information), 3 VIDEO CARD, 4 DISK SPACE, 5 header, 6 SUBTITLES, 7 HD AI
// REMASTER, 8 ASSETS. Rows of the finished screen: 0 INSTALLED IN, 1 header,
// 2 DESKTOP SHORTCUT, 3 APPLICATIONS MENU.
constexpr int ASSETS_ROW = 8;
constexpr int INSTALLED_IN_ROW = 0;
constexpr int DESKTOP_ROW = 2;
constexpr int MENU_ROW = 3;

class KeysAndGamepad : public testsupport::InstallScreen, public ::testing::WithParamInterface<Controls> {
protected:
    void SetUp() override {
        InstallScreen::SetUp();
        if (HasFatalFailure()) return;
        if (GetParam().pad && !screen.AttachPad()) GTEST_SKIP() << "no virtual gamepad: " << SDL_GetError();
    }

    void Press(Act act) {
        if (GetParam().pad) {
            static const SDL_GamepadButton BUTTONS[] = {
                SDL_GAMEPAD_BUTTON_DPAD_DOWN, SDL_GAMEPAD_BUTTON_DPAD_UP,    SDL_GAMEPAD_BUTTON_SOUTH,
                SDL_GAMEPAD_BUTTON_EAST,      SDL_GAMEPAD_BUTTON_DPAD_RIGHT, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER};
            screen.Pad(BUTTONS[static_cast<int>(act)]);
        } else {
            static const SDL_Keycode KEYS[] = {SDLK_DOWN, SDLK_UP, SDLK_RETURN, SDLK_ESCAPE, SDLK_RIGHT, SDLK_TAB};
            screen.Key(KEYS[static_cast<int>(act)]);
        }
    }
    void Press(Act act, int times) {
        for (int i = 0; i < times; ++i) Press(act);
    }

    // What xdg-open was asked to open, waited for (SDL starts it detached).
    std::string Opened(const std::string& expected) {
        std::string text;
        screen.RunUntil([&] { return (text = Read(OpenRecord())).find(expected) != std::string::npos; }, 10000);
        return text;
    }
};

TEST_P(KeysAndGamepad, EveryActionFromSetupToPlay) {
    // Setup: the focus starts on INSTALL; over to the rows, from the first
    // row down to the last and on into the menu.
    EXPECT_EQ(FocusedMenuEntry(), 0) << "INSTALL";
    Press(Act::Switch);
    EXPECT_EQ(g_keyFocus.area, KeyArea::Rows);
    EXPECT_EQ(g_inst.selected, 0);
    Press(Act::Down, 4);
    EXPECT_EQ(g_inst.selected, ASSETS_ROW);
    Press(Act::Down);
    EXPECT_EQ(FocusedMenuEntry(), 0) << "INSTALL";
    Press(Act::Down);
    EXPECT_EQ(FocusedMenuEntry(), 1) << "EXIT";
    Press(Act::Down);
    EXPECT_EQ(g_keyFocus.area, KeyArea::Rows);
    EXPECT_EQ(g_inst.selected, 0);
    Press(Act::Up);
    EXPECT_EQ(FocusedMenuEntry(), 1);
    Press(Act::Up);
    EXPECT_EQ(FocusedMenuEntry(), 0);
    Press(Act::Take);
    ASSERT_EQ(g_inst.phase, Phase::Running) << "INSTALL taken";

    // Running: CANCEL has the focus; Back and CANCEL ask before stopping.
    EXPECT_EQ(FocusedMenuEntry(), 0);
    ASSERT_TRUE(screen.RunUntil(ScriptRunning)) << Error();
    Press(Act::Back);
    ASSERT_EQ(g_modal, Modal::StopQuestion);
    Press(Act::Take); // CONTINUE, selected at first
    EXPECT_EQ(g_modal, Modal::None);
    EXPECT_FALSE(Stopping());
    Press(Act::Take); // CANCEL
    ASSERT_EQ(g_modal, Modal::StopQuestion);
    Press(Act::Back); // keeps installing
    EXPECT_EQ(g_modal, Modal::None);
    EXPECT_TRUE(ScriptRunning());
    Press(Act::Take);
    ASSERT_EQ(g_modal, Modal::StopQuestion);
    Press(Act::Right);
    EXPECT_EQ(StopQuestionChoice(), 0) << "STOP";
    Press(Act::Take);
    ASSERT_TRUE(screen.RunUntil([] { return g_inst.phase != Phase::Running; }));
    ASSERT_TRUE(StoppedByPlayer());

    // The stopped screen: TRY AGAIN, OPEN LOG, EXIT; the focus starts on
    // EXIT, its main action (the game cannot be played).
    EXPECT_EQ(FocusedMenuEntry(), 2) << "EXIT";
    Press(Act::Up);
    EXPECT_EQ(FocusedMenuEntry(), 1);
    Press(Act::Take);
    EXPECT_NE(Opened("setup.log").find("file://" + (g_inst.installDir / "setup.log").string()), std::string::npos);
    Press(Act::Down);
    EXPECT_EQ(FocusedMenuEntry(), 2);
    Press(Act::Down);
    EXPECT_EQ(FocusedMenuEntry(), 0) << "around: the screen has no rows";
    Press(Act::Up);
    EXPECT_EQ(FocusedMenuEntry(), 2);
    Press(Act::Down);
    EXPECT_FALSE(g_quit);
    Press(Act::Take);
    ASSERT_EQ(g_inst.phase, Phase::Setup) << "TRY AGAIN taken";
    EXPECT_EQ(FocusedMenuEntry(), 0) << "INSTALL";

    // A second installation, started from the menu reached with Tab / the
    // shoulder button from the rows, runs to its end.
    const std::string inst = g_inst.installDir.string();
    Plan(R"([{"line": "@@step 1 | tools"}, {"line": "@@game-ready )" + inst + R"("}, {"line": "@@finished )" +
         inst + R"("}, {"exit": 0}])");
    Press(Act::Switch);
    EXPECT_EQ(g_keyFocus.area, KeyArea::Rows);
    Press(Act::Switch);
    EXPECT_EQ(FocusedMenuEntry(), 0);
    Press(Act::Take);
    ASSERT_TRUE(screen.RunUntil([] { return g_inst.phase != Phase::Running; })) << Error();
    ASSERT_EQ(g_inst.phase, Phase::Done) << Error();

    // Finished: the focus is on PLAY; Up goes into the rows from their last.
    EXPECT_EQ(FocusedMenuEntry(), 0) << "PLAY";
    Press(Act::Up);
    EXPECT_EQ(g_keyFocus.area, KeyArea::Rows);
    EXPECT_EQ(g_inst.selected, MENU_ROW);
    Press(Act::Up);
    EXPECT_EQ(g_inst.selected, DESKTOP_ROW);
    Press(Act::Take);
    EXPECT_FALSE(g_inst.desktopShortcut);
    Press(Act::Up);
    EXPECT_EQ(g_inst.selected, INSTALLED_IN_ROW);
    Press(Act::Take);
    EXPECT_NE(Opened(inst + "\n").find("file://" + inst + "\n"), std::string::npos);
    Press(Act::Down, 2);
    EXPECT_EQ(g_inst.selected, MENU_ROW);
    Press(Act::Down);
    EXPECT_EQ(FocusedMenuEntry(), 0) << "PLAY";
    Press(Act::Down);
    EXPECT_EQ(FocusedMenuEntry(), 1) << "FINISH";
    Press(Act::Up);
    EXPECT_EQ(FocusedMenuEntry(), 0);

    // PLAY: the shortcuts as chosen, the installed launcher started, the end.
    fs::copy_file(fs::path(VELKOR_SOURCE_DIR) / "tests/support/bin/fake-launcher", g_inst.installDir / "VelkorLauncher",
                  fs::copy_options::overwrite_existing);
    fs::permissions(g_inst.installDir / "VelkorLauncher", fs::perms(0755));
    Press(Act::Take);
    EXPECT_TRUE(g_quit);
    EXPECT_TRUE(screen.RunUntil([&] { return fs::exists(LauncherRecord()); }, 10000));
    EXPECT_TRUE(g_inst.shortcutsDone);
    EXPECT_FALSE(fs::exists(tmp.path() / "home/Desktop/velkorrecomp-velkorlumen.desktop"));
    EXPECT_TRUE(fs::exists(tmp.path() / "home/.local/share/applications/velkorrecomp-velkorlumen.desktop"));
}

TEST_P(KeysAndGamepad, TheFinishedScreenWithoutAPayloadHasItsMenu) {
    // PLAY, OPEN FOLDER, EXIT: no rows, so the menu has the focus, on PLAY.
    g_inst.bundle = false;
    g_inst.phase = Phase::Done;
    screen.Turn();
    EXPECT_EQ(g_keyFocus.area, KeyArea::Menu);
    EXPECT_EQ(FocusedMenuEntry(), 0);
    Press(Act::Down);
    EXPECT_EQ(FocusedMenuEntry(), 1);
    Press(Act::Down);
    EXPECT_EQ(FocusedMenuEntry(), 2);
    Press(Act::Down);
    EXPECT_EQ(FocusedMenuEntry(), 0);
    Press(Act::Up);
    EXPECT_EQ(FocusedMenuEntry(), 2);
    Press(Act::Take);
    EXPECT_TRUE(g_quit) << "EXIT taken";
    g_quit = false;
    // Back leaves too.
    Press(Act::Back);
    EXPECT_TRUE(g_quit);
}

INSTANTIATE_TEST_SUITE_P(Controls, KeysAndGamepad,
                         ::testing::Values(Controls{"keyboard", false}, Controls{"gamepad", true}),
                         [](const ::testing::TestParamInfo<Controls>& info) { return std::string(info.param.name); });

} // namespace
