// Navigation of the installer screen driven through whole frames of the real
// window under SDL's offscreen driver: keys and mouse events are fed to ImGui
// as its SDL back-end would, gamepad buttons come from an SDL virtual gamepad.
// Covers the way from the rows into the menu and around, mouse mode and the
// information rows, activation keys, F5 / Start only while installing is
// possible, Escape, the left menu and the message dialog keeping input away
// from the rows. Clicks wait until what they aim at has been on screen for
// the moment a button needs before it takes one.
#include "imgui.h"
#include "launcher/installer/install_sequence.h"
#include "launcher/installer/installer.h"
#include "launcher/launcher.h"
#include "launcher/screen/button_ages.h"
#include "launcher/screen/key_focus.h"
#include "launcher/screen/screen.h"
#include "launcher/screen/screen_draw.h"
#include "launcher/screen/screen_rows.h"
#include "launcher/window.h"
#include "tests/support/installer_reset.h"
#include "tests/support/screen_driver.h"
#include "tests/support/temp_dir.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Rows without a payload: 0 GAME FOLDER, 1 GAME (information, plain help),
// 2 PREREQUISITES, 3 header, 4 SUBTITLES, 5 HD AI REMASTER, 6 ASSETS,
// 7 COPY, 8 BUILD TOOLS.
constexpr int GAME_FOLDER = 0;
constexpr int GAME_INFO = 1;
constexpr int HEADER = 3;
constexpr int SUBTITLES = 4;
constexpr int REMASTER = 5;
constexpr int COPY = 7;
constexpr int TOOLS = 8;

class Navigation : public ::testing::Test {
protected:
    testsupport::TempDir tmp{"navigation"};

    void SetUp() override {
        setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
        setenv("HOME", (tmp.path() / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp.path() / "home/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (tmp.path() / "home/.config").c_str(), 1);
        unsetenv("XDG_DESKTOP_DIR");
        fs::create_directories(tmp.path() / "home/.local/share");
        fs::create_directories(tmp.path() / "home/Desktop");
        g_values.language = "english";
        g_quit = false;
        g_modal = Modal::None;
        ResetInstaller();
        g_keyFocus = KeyFocus(); // the first frame places the focus for a new screen
        SetButtonClockForTests([] { return s_now; });
        ASSERT_EQ(OpenWindow(false), 0) << SDL_GetError();
        LoadScreenArt();
        Frame();
        Frame();
        Settle();
        // A new setup screen puts the focus on INSTALL; Tab takes it over to
        // the rows, where these tests start.
        ASSERT_EQ(FocusedMenuEntry(), 0);
        Press(ImGuiKey_Tab);
        ASSERT_EQ(g_keyFocus.area, KeyArea::Rows);
    }

    // What is on screen takes clicks from now on: the buttons' clock, which
    // this test moves itself, goes on by the time a button needs.
    void Settle() {
        Frame();
        s_now += BUTTON_SETTLE_SECONDS + 0.1;
        Frame();
    }
    static double s_now;

    void TearDown() override {
        if (m_pad) SDL_CloseJoystick(m_pad);
        if (m_padId) SDL_DetachVirtualJoystick(m_padId);
        m_pad = nullptr;
        m_padId = 0;
        CloseWindow();
        SetButtonClockForTests(nullptr);
        g_modal = Modal::None;
        g_quit = false;
    }

    // The installer state of a fresh setup screen without a payload whose
    // prerequisite check found nothing missing.
    static void ResetInstaller() {
        installer_reset::ResetChoices();
        g_inst.phase = Phase::Setup;
        g_inst.checking = false;
        g_inst.checked = true;
        g_inst.gameBytes = 1; // no folder walk when COPY is switched on
        g_inst.gpuKnown = true;
        g_inst.dlss = false;
        g_inst.finalCode = 0;
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        g_inst.prereqs.clear();
        g_inst.packages.clear();
        g_inst.toolchain = "bundled";
        g_inst.dump = DumpProblem();
    }

    void Frame() { ASSERT_NE(RunFrame({}, m_frames), FrameTurn::Idle); }

    // A key pressed in one frame and released in the next.
    void Press(ImGuiKey key) {
        ImGui::GetIO().AddKeyEvent(key, true);
        Frame();
        ImGui::GetIO().AddKeyEvent(key, false);
        Frame();
    }

    // A virtual gamepad attached to SDL; its buttons reach ImGui through the
    // SDL back-end like a real pad's.
    bool AttachPad() {
        m_pad = testsupport::AttachVirtualGamepad(m_padId);
        if (!m_pad) return false;
        for (int i = 0; i < 3; ++i) Frame(); // the back-end opens the new gamepad
        return true;
    }

    void PressPad(SDL_GamepadButton button) {
        SDL_SetJoystickVirtualButton(m_pad, button, true);
        Frame();
        SDL_SetJoystickVirtualButton(m_pad, button, false);
        Frame();
    }

    // Window coordinates of the middle of row i.
    static ImVec2 RowPoint(int i) { return g_view.P(700.0f, 119.0f + 44.0f * static_cast<float>(i) + 15.0f); }

    // Moves the pointer there in two steps (ImGui reports no movement for the
    // very first position it learns).
    void MoveTo(ImVec2 point) {
        ImGui::GetIO().AddMousePosEvent(point.x - 3.0f, point.y);
        Frame();
        ImGui::GetIO().AddMousePosEvent(point.x, point.y);
        Frame();
    }

    void Click(ImVec2 point) {
        MoveTo(point);
        ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, true);
        Frame();
        ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, false);
        Frame();
    }

    int m_frames = 0;
    SDL_JoystickID m_padId = 0;
    SDL_Joystick* m_pad = nullptr;
};

double Navigation::s_now = 0.0;

TEST_F(Navigation, UpAndDownRunThroughTheRowsAndTheMenu) {
    // Down from the last selectable row goes on to the menu (INSTALL, EXIT)
    // and from there back to the first row; Up the other way round. The
    // information row and the header are passed over.
    const struct {
        KeyArea area;
        int from; // a row, or a menu entry
        ImGuiKey key;
        KeyArea toArea;
        int to;
    } CASES[] = {
        {KeyArea::Rows, TOOLS, ImGuiKey_DownArrow, KeyArea::Menu, 0},
        {KeyArea::Menu, 0, ImGuiKey_DownArrow, KeyArea::Menu, 1},
        {KeyArea::Menu, 1, ImGuiKey_DownArrow, KeyArea::Rows, GAME_FOLDER},
        {KeyArea::Rows, GAME_FOLDER, ImGuiKey_UpArrow, KeyArea::Menu, 1},
        {KeyArea::Menu, 1, ImGuiKey_UpArrow, KeyArea::Menu, 0},
        {KeyArea::Menu, 0, ImGuiKey_UpArrow, KeyArea::Rows, TOOLS},
        {KeyArea::Rows, GAME_FOLDER, ImGuiKey_DownArrow, KeyArea::Rows, 2},
        {KeyArea::Rows, 2, ImGuiKey_DownArrow, KeyArea::Rows, SUBTITLES},
        {KeyArea::Rows, SUBTITLES, ImGuiKey_UpArrow, KeyArea::Rows, 2},
        {KeyArea::Rows, 2, ImGuiKey_UpArrow, KeyArea::Rows, GAME_FOLDER},
        {KeyArea::Rows, HEADER, ImGuiKey_DownArrow, KeyArea::Rows, 2}, // a header snaps to the first, then moves
        {KeyArea::Rows, SUBTITLES, ImGuiKey_Tab, KeyArea::Menu, 0},     // Tab goes over
        {KeyArea::Menu, 1, ImGuiKey_Tab, KeyArea::Rows, SUBTITLES},
    };
    for (const auto& c : CASES) {
        if (c.area == KeyArea::Rows) {
            FocusRows(0);
            g_inst.selected = c.from;
        } else {
            g_inst.selected = SUBTITLES;
            FocusMenu(c.from);
        }
        Press(c.key);
        const int to = c.toArea == KeyArea::Rows ? g_inst.selected : FocusedMenuEntry();
        EXPECT_EQ(g_keyFocus.area, c.toArea) << c.from << " key " << ImGui::GetKeyName(c.key);
        EXPECT_EQ(to, c.to) << c.from << " key " << ImGui::GetKeyName(c.key);
        EXPECT_FALSE(g_inst.mouseMode);
    }
    // Without a key a selection on the header snaps to the first selectable row.
    FocusRows(0);
    g_inst.selected = HEADER;
    Frame();
    EXPECT_EQ(g_inst.selected, GAME_FOLDER);
    // With INSTALL off (the check still runs) the menu's only entry is EXIT.
    g_inst.checking = true;
    g_inst.selected = TOOLS;
    Press(ImGuiKey_DownArrow);
    EXPECT_EQ(FocusedMenuEntry(), 1);
    Press(ImGuiKey_UpArrow);
    EXPECT_EQ(g_keyFocus.area, KeyArea::Rows);
    EXPECT_EQ(g_inst.selected, TOOLS);
    g_inst.checking = false;
}

TEST_F(Navigation, EnterSpaceLeftAndRightActivateTheSelectedRow) {
    g_inst.selected = SUBTITLES;
    bool expected = g_inst.subtitles;
    for (ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_KeypadEnter, ImGuiKey_Space, ImGuiKey_LeftArrow,
                         ImGuiKey_RightArrow}) {
        Press(key);
        expected = !expected;
        EXPECT_EQ(g_inst.subtitles, expected) << ImGui::GetKeyName(key);
    }
    g_inst.selected = COPY;
    Press(ImGuiKey_Enter);
    EXPECT_TRUE(g_inst.copyGame);
    // The build-tools row switches the toolchain only while no check runs.
    g_inst.checking = true;
    g_inst.selected = TOOLS;
    Press(ImGuiKey_Enter);
    EXPECT_EQ(g_inst.toolchain, "bundled");
    EXPECT_FALSE(g_inst.toolchainChosen);
    g_inst.checking = false;
}

TEST_F(Navigation, TheGamepadMovesAndActivatesLikeTheKeys) {
    if (!AttachPad()) GTEST_SKIP() << "no virtual gamepad: " << SDL_GetError();
    g_inst.selected = TOOLS;
    PressPad(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
    EXPECT_EQ(FocusedMenuEntry(), 0) << "past the last row: INSTALL";
    PressPad(SDL_GAMEPAD_BUTTON_DPAD_UP);
    EXPECT_EQ(g_keyFocus.area, KeyArea::Rows);
    EXPECT_EQ(g_inst.selected, TOOLS);
    PressPad(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER);
    EXPECT_EQ(FocusedMenuEntry(), 0);
    PressPad(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER);
    EXPECT_EQ(g_keyFocus.area, KeyArea::Rows);
    g_inst.selected = REMASTER;
    PressPad(SDL_GAMEPAD_BUTTON_SOUTH);
    EXPECT_TRUE(g_inst.remaster);
    PressPad(SDL_GAMEPAD_BUTTON_DPAD_RIGHT);
    EXPECT_FALSE(g_inst.remaster);
    // The left stick pushed down moves like the D-pad.
    SDL_SetJoystickVirtualAxis(m_pad, SDL_GAMEPAD_AXIS_LEFTY, 32767);
    Frame();
    SDL_SetJoystickVirtualAxis(m_pad, SDL_GAMEPAD_AXIS_LEFTY, 0);
    Frame();
    EXPECT_EQ(g_inst.selected, 6);
    // B leaves the program.
    PressPad(SDL_GAMEPAD_BUTTON_EAST);
    EXPECT_TRUE(g_quit);
}

TEST_F(Navigation, TheMouseSelectsInformationRowsAndKeysLeaveThemForTheNeighbours) {
    MoveTo(RowPoint(GAME_INFO));
    EXPECT_TRUE(g_inst.mouseMode);
    EXPECT_EQ(g_inst.selected, GAME_INFO) << "a disabled row with plain help is selected by hovering";
    Press(ImGuiKey_DownArrow);
    EXPECT_EQ(g_inst.selected, GAME_FOLDER) << "from the information row Down goes to the first";
    MoveTo(RowPoint(GAME_INFO));
    EXPECT_EQ(g_inst.selected, GAME_INFO);
    Press(ImGuiKey_UpArrow);
    EXPECT_EQ(g_inst.selected, COPY) << "and Up to the one before the last";
    // The header is never selected by the mouse; the selection stays.
    MoveTo(RowPoint(HEADER));
    EXPECT_EQ(g_inst.selected, COPY);
    // A click on a disabled row does nothing; on an enabled one it selects
    // and activates in the same frame.
    Click(RowPoint(GAME_INFO));
    EXPECT_EQ(g_inst.selected, GAME_INFO);
    EXPECT_TRUE(g_inst.subtitles);
    Click(RowPoint(SUBTITLES));
    EXPECT_EQ(g_inst.selected, SUBTITLES);
    EXPECT_FALSE(g_inst.subtitles);
}

TEST_F(Navigation, F5AndStartInstallOnlyWhileInstallingIsPossible) {
    // Single-file mode with an install folder that cannot be made: a started
    // installation reports it in the message dialog and changes nothing else.
    std::ofstream(tmp.path() / "file") << "x";
    g_inst.bundle = true;
    g_inst.installDir = tmp.path() / "file" / "inst";
    g_inst.checked = false; // the check has not finished: INSTALL is off
    ASSERT_FALSE(CanInstall());
    Press(ImGuiKey_F5);
    EXPECT_EQ(g_modal, Modal::None);
    EXPECT_EQ(g_inst.phase, Phase::Setup);

    g_inst.checked = true;
    ASSERT_TRUE(CanInstall());
    Press(ImGuiKey_F5);
    ASSERT_EQ(g_modal, Modal::Message);
    EXPECT_EQ(g_message[1], g_inst.installDir.string());
    Press(ImGuiKey_Enter);
    EXPECT_EQ(g_modal, Modal::None);

    if (AttachPad()) {
        PressPad(SDL_GAMEPAD_BUTTON_START);
        EXPECT_EQ(g_modal, Modal::Message);
        PressPad(SDL_GAMEPAD_BUTTON_SOUTH);
        EXPECT_EQ(g_modal, Modal::None);
    }

    // On the rows of a finished installation F5 does nothing.
    g_inst.phase = Phase::Done;
    Press(ImGuiKey_F5);
    EXPECT_EQ(g_modal, Modal::None);
    g_inst.phase = Phase::Setup;
    g_inst.bundle = false;
    g_inst.installDir.clear();
}

TEST_F(Navigation, EscapeAppliesTheShortcutsAndEnds) {
    g_inst.bundle = true;
    g_inst.phase = Phase::Done;
    g_inst.installDir = tmp.path() / "Games" / "Velkor";
    g_inst.selected = 2; // the desktop-shortcut row, as after an installation
    Frame();
    // The focus starts on PLAY; Up goes to the last row, then the desktop's.
    Press(ImGuiKey_UpArrow);
    Press(ImGuiKey_UpArrow);
    EXPECT_EQ(g_inst.selected, 2);
    EXPECT_TRUE(g_inst.desktopShortcut);
    Press(ImGuiKey_Enter);
    EXPECT_FALSE(g_inst.desktopShortcut);
    EXPECT_FALSE(g_quit);
    Press(ImGuiKey_Escape);
    EXPECT_TRUE(g_quit);
    EXPECT_TRUE(g_inst.shortcutsDone);
    EXPECT_TRUE(fs::exists(tmp.path() / "home/.local/share/applications/velkorrecomp-velkorlumen.desktop"));
    EXPECT_FALSE(fs::exists(tmp.path() / "home/Desktop/velkorrecomp-velkorlumen.desktop"));
    EXPECT_EQ(RunFrame({}, m_frames), FrameTurn::Quit);
    g_inst.phase = Phase::Setup;
    g_inst.bundle = false;
}

TEST_F(Navigation, WhileTheDialogIsOpenNoInputReachesTheRows) {
    g_inst.selected = SUBTITLES;
    OpenMessage("first line", "second line");
    Press(ImGuiKey_DownArrow);
    EXPECT_EQ(g_inst.selected, SUBTITLES);
    EXPECT_EQ(g_modal, Modal::Message);
    // Enter closes the dialog and does not toggle the row under it.
    Press(ImGuiKey_Enter);
    EXPECT_EQ(g_modal, Modal::None);
    EXPECT_TRUE(g_inst.subtitles);
    // Escape closes it without leaving the program.
    OpenMessage("again", "");
    Press(ImGuiKey_Escape);
    EXPECT_EQ(g_modal, Modal::None);
    EXPECT_FALSE(g_quit);
    // Hovering still selects in mouse mode; a click within the moment after
    // the dialog appeared does not close it, and the click that dismisses it
    // does not press the row beneath, even when released over it.
    OpenMessage("click", "");
    MoveTo(RowPoint(REMASTER));
    EXPECT_EQ(g_inst.selected, REMASTER);
    Click(RowPoint(REMASTER));
    EXPECT_EQ(g_modal, Modal::Message) << "a click on a dialog that has only just appeared";
    Settle();
    Click(RowPoint(REMASTER));
    EXPECT_EQ(g_modal, Modal::None);
    EXPECT_FALSE(g_inst.remaster);
    // The next click is an ordinary one.
    Click(RowPoint(REMASTER));
    EXPECT_TRUE(g_inst.remaster);
}

TEST_F(Navigation, TheMenuInstallsOnlyWhenPossibleAndExitEnds) {
    // INSTALL while the prerequisites are still being checked: drawn off,
    // clicking it does nothing.
    g_inst.checking = true;
    const float installH = 54.0f;
    Click(g_view.P(236.0f, 384.0f + installH / 2.0f));
    EXPECT_EQ(g_inst.phase, Phase::Setup);
    EXPECT_EQ(g_modal, Modal::None);
    EXPECT_FALSE(g_quit);
    Click(g_view.P(236.0f, 384.0f + installH + 18.0f + 21.0f));
    EXPECT_TRUE(g_quit);
    g_inst.checking = false;
}

TEST_F(Navigation, AMessageUnderTheUnattendedFinishEndsWithStatusOne) {
    g_inst.autoFinish = true;
    g_inst.gpuKnown = true;
    g_inst.phase = Phase::Running; // nothing else would end the program
    ShowMessage("Not enough free space on this drive:", "needs 1 GB, free 2 MB");
    EXPECT_EQ(g_modal, Modal::Message);
    EXPECT_EQ(g_message[0], "Not enough free space on this drive:");
    Frame();
    EXPECT_EQ(g_modal, Modal::None);
    EXPECT_TRUE(g_quit);
    EXPECT_EQ(g_inst.finalCode, 1);
    g_inst.phase = Phase::Setup;
    g_inst.autoFinish = false;
}

} // namespace
