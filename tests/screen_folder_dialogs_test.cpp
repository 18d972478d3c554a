// The installer's folder choice and questions through the real frame loop:
// the window keeps drawing while the desktop's folder dialog is open, a
// portal that never answers can be left, a closed question is a cancel, and
// the folder browser inside the window is driven by gamepad, keys and text.
// The stand-in zenity (tests/support/bin) and portal helper
// (tests/support/portal_standin) play the desktop.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/dialogs.h"
#include "launcher/folder_choice.h"
#include "launcher/installer/dump.h"
#include "launcher/installer/install_dir.h"
#include "launcher/launcher.h"
#include "launcher/screen/folder_browser.h"
#include "launcher/screen/screen_rows.h"
#include "launcher/window.h"
#include "runtime/platform/folder_picker.h"
#include "tests/support/install_screen.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScreenDriver;

namespace {

const fs::path STANDINS = fs::path(VELKOR_SOURCE_DIR) / "tests/support/bin";
const fs::path PORTAL = fs::path(VELKOR_SOURCE_DIR) / "tests/support/portal_standin/choose-folder";

// Pictures go where VELKOR_KEEP_SHOTS names (to be looked at), else into `tmp`.
fs::path ShotFolder(const fs::path& tmp) {
    // An unset or empty VELKOR_KEEP_SHOTS both send the pictures to a "shots" folder under the
    // test's temporary folder.
    const char* keep = std::getenv("VELKOR_KEEP_SHOTS");
    const fs::path folder = keep && *keep ? fs::path(keep) : tmp / "shots";
    // This overload throws std::filesystem::filesystem_error if the folder cannot be made, so a
    // bad VELKOR_KEEP_SHOTS fails the test loudly.
    fs::create_directories(folder);
    return folder;
}

// A picture of the window as it is now, at `w` x `h`.
void Shot(ScreenDriver& screen, const fs::path& file, int w, int h) {
    SDL_SetWindowSize(g_window, w, h);
    // SDL_SyncWindow waits until the new size has taken effect, and the three turns let the frame
    // loop draw at that size before the picture is asked for.
    SDL_SyncWindow(g_window);
    screen.Turns(3);
    // The frame loop writes the file named in pendingShot on its next turn; only the file's
    // existence is checked here, not its content.
    g_inst.pendingShot = file;
    screen.Turn();
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
}

// True when no window dialog is shown or the shown one has finished; it serves as the RunUntil
// predicate while a desktop dialog or the portal is awaited.
bool DialogDone() { return !ShownWindowDialog() || ShownWindowDialog()->Done(); }

// The first line of the stand-in portal's record (its process id) and the rest.
std::vector<std::string> Lines(const fs::path& file) {
    // A file not yet written gives an empty vector, so callers can poll the size until the helper
    // has written enough lines.
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every test starts with a home holding Games and Music; the browser tests count rows on that
// listing.
class FolderDialogs : public testsupport::InstallScreen {
protected:
    void SetUp() override {
        InstallScreen::SetUp();
        setenv("STANDIN_LOG", (tmp.path() / "standin.log").c_str(), 1);
        setenv("STANDIN_ANSWERS", (tmp.path() / "answers").c_str(), 1);
        setenv("PORTAL_STANDIN_LOG", (tmp.path() / "portal.log").c_str(), 1);
        home = tmp.path() / "home";
        fs::create_directories(home / "Games");
        fs::create_directories(home / "Music");
    }
    void TearDown() override {
        // The portal helper and the window dialog state are cleared before the base teardown, so a
        // helper or hook from one test cannot reach the next.
        SetPortalHelper({});
        ResetWindowDialogsForTests();
        InstallScreen::TearDown();
    }
    // Only the stand-in portal: no zenity, no kdialog.
    void NoDialogTools() {
        // PATH pointing at an empty folder means no zenity or kdialog is found, so the folder
        // choice falls to the portal or the installer's own browser.
        fs::create_directories(tmp.path() / "empty-bin");
        setenv("PATH", (tmp.path() / "empty-bin").c_str(), 1);
    }
    // The temporary stream truncates the answers file, so each call replaces earlier answers
    // instead of adding to them.
    void Answer(const std::string& lines) { std::ofstream(tmp.path() / "answers") << lines; }

    testsupport::EnvGuard more{"STANDIN_LOG", "STANDIN_ANSWERS", "STANDIN_HOLD", "PORTAL_STANDIN",
                               "PORTAL_STANDIN_LOG", "VELKOR_SETUP_LANGUAGE"};
    fs::path home;
};

} // namespace

TEST_F(FolderDialogs, TheWindowKeepsDrawingWhileTheDesktopsFolderDialogIsOpen) {
    const fs::path drive = tmp.path() / "Drive";
    fs::create_directories(drive);
    Answer("0 " + drive.string() + "\n");
    const fs::path hold = tmp.path() / "hold";
    std::ofstream(hold) << "open";
    setenv("STANDIN_HOLD", hold.c_str(), 1);
    g_inst.installDir = home / TITLE_DIR;

    bool shown = false;
    SetDialogHookForTests([&] {
        shown = ShownWindowDialog() != nullptr;
        // Counters and selection are taken before driving the loop, so the checks below measure
        // only what happened while the dialog was open.
        const FrameCounters before = g_frameCounters;
        const int selected = g_inst.selected;
        // Frames go on, a resize is drawn anew, and keys do not reach the
        // screen beneath.
        screen.RunFor(300);
        SDL_SetWindowSize(g_window, 1000, 640);
        SDL_SyncWindow(g_window);
        screen.Turns(3);
        screen.Key(SDLK_DOWN);
        // At least five more frames, drawn or unchanged, prove the loop kept turning; a new
        // backdrop proves the resize was drawn; an unchanged selection proves the Down key did not
        // reach the screen beneath.
        EXPECT_GT(g_frameCounters.drawn + g_frameCounters.unchanged, before.drawn + before.unchanged + 5);
        EXPECT_GT(g_frameCounters.backdrops, before.backdrops) << "the resized window was not drawn";
        EXPECT_EQ(g_inst.selected, selected);
        EXPECT_FALSE(DialogDone()) << "the picker is still open";
        // The player picks the folder in the desktop's dialog.
        fs::remove(hold);
        EXPECT_TRUE(screen.RunUntil(DialogDone, 20000));
    });
    ActivateRow(RowInstallDir);
    // The row's action runs after its frame, and the hook runs from inside that action, so every
    // check in the hook is done by the time this turn returns.
    screen.Turn(); // the row's action runs after its frame
    EXPECT_TRUE(shown);
    // The chosen folder gets TITLE_DIR appended: picking Drive gives Drive/TITLE_DIR.
    EXPECT_EQ(g_inst.installDir, drive / TITLE_DIR);
    // The dialog opened where the installation was going.
    EXPECT_NE(ReadFile(tmp.path() / "standin.log").find("\"--filename=" + home.string() + "/\""), std::string::npos)
        << ReadFile(tmp.path() / "standin.log");
    EXPECT_NE(LogText().find("[setup] folder chosen in the folder dialog (zenity): " + drive.string()),
              std::string::npos);
}

TEST_F(FolderDialogs, APortalThatNeverAnswersCanBeLeftForTheInstallersBrowser) {
    NoDialogTools();
    SetPortalHelper(PORTAL);
    setenv("PORTAL_STANDIN", "hang", 1);
    const fs::path game = GameFolder();
    // Nothing is chosen in this test, so the pass arguments must come out unchanged.
    const std::vector<std::string> passArgs = g_passArgs;

    bool browsed = false;
    SetDialogHookForTests([&] {
        // The portal record is the helper's process id followed by its arguments; four lines mean
        // the helper has started and written everything checked below.
        ASSERT_TRUE(screen.RunUntil([&] { return Lines(tmp.path() / "portal.log").size() >= 4; }, 20000));
        screen.RunFor(200);
        EXPECT_FALSE(DialogDone()) << "still waiting for the portal";
        Shot(screen, ShotFolder(tmp.path()) / "portal_wait_1280x720.png", 1280, 720);
        // A second hook replaces this one for the next dialog, the installer's browser that opens
        // once the portal wait is given up.
        SetDialogHookForTests([&] {
            browsed = true;
            screen.Key(SDLK_ESCAPE); // the browser is cancelled too
        });
        screen.Key(SDLK_RETURN); // "CHOOSE HERE"
    });
    ActivateRow(RowGame);
    screen.Turn();
    EXPECT_TRUE(browsed);
    const std::vector<std::string> record = Lines(tmp.path() / "portal.log");
    ASSERT_EQ(record.size(), 4u);
    EXPECT_EQ(record[1], "--choose-folder");
    EXPECT_EQ(record[3], game.string()) << "the portal starts in the folder in use";
    const pid_t pid = static_cast<pid_t>(std::stoi(record[0]));
    // Signal 0 only asks whether the process exists; ESRCH means it does not, so giving up the
    // wait ended the helper.
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "the helper was left running";
    EXPECT_EQ(g_passArgs, passArgs) << "nothing chosen: no restart";
    EXPECT_NE(LogText().find("[setup] the folder dialog (the desktop portal) was given up"), std::string::npos);
}

TEST_F(FolderDialogs, WithoutAnyDesktopDialogTheBrowserSaysWhyAndTheLogGivesAReadableReason) {
    NoDialogTools();
    SetPortalHelper(PORTAL);
    setenv("PORTAL_STANDIN", "fail", 1);
    g_inst.installDir = home / TITLE_DIR;
    const fs::path before = g_inst.installDir;
    bool browsed = false;
    // The wait for the portal may still be shown when the hook runs: the
    // browser follows once the portal has failed.
    std::function<void()> leave = [&] {
        if (LogText().find("could not be shown") == std::string::npos) {
            ASSERT_TRUE(screen.RunUntil(DialogDone, 20000));
            SetDialogHookForTests(leave);
            return;
        }
        browsed = true;
        screen.Key(SDLK_ESCAPE);
    };
    SetDialogHookForTests(leave);
    ActivateRow(RowInstallDir);
    screen.Turn();
    EXPECT_TRUE(browsed);
    EXPECT_EQ(g_inst.installDir, before);
    const std::string log = LogText();
    EXPECT_NE(log.find("[setup] the folder dialog (the desktop portal) could not be shown: no desktop portal with a "
                       "folder chooser answers on the session bus"),
              std::string::npos)
        << log;
    // SDL's raw wording must not reach the log; only the reworded reason is written.
    EXPECT_EQ(log.find("driver unsupported"), std::string::npos);
}

TEST_F(FolderDialogs, AGamepadChoosesAndMakesTheInstallFolderInTheBrowser) {
    ASSERT_TRUE(screen.AttachPad());
    // Down then Up leaves the focus where it was but makes the gamepad the last input device,
    // which the browser's gamepad layout depends on.
    screen.Pad(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
    screen.Pad(SDL_GAMEPAD_BUTTON_DPAD_UP);
    ASSERT_TRUE(LastInputFromGamepad());
    g_inst.installDir = home / TITLE_DIR;
    for (const char* language : {"english", "pt-br"}) {
        g_values.language = language;
        const std::string pt = g_values.language == "pt-br" ? "_pt" : "";
        SetDialogHookForTests([&] {
            const fs::path shots = ShotFolder(tmp.path());
            Shot(screen, shots / ("browser_1280x720" + pt + ".png"), 1280, 720);
            Shot(screen, shots / ("browser_3840x2160" + pt + ".png"), 3840, 2160);
            // The last picture left the window at 3840x2160; the gamepad steps below expect the
            // 1280x720 layout.
            SDL_SetWindowSize(g_window, 1280, 720);
            SDL_SyncWindow(g_window);
            screen.Turns(2);
            // Home: [home] [..] [Games] [Music]; the focus is on Games.
            screen.Pad(SDL_GAMEPAD_BUTTON_SOUTH); // into Games
            screen.Pad(SDL_GAMEPAD_BUTTON_NORTH); // new folder, its name suggested
            if (pt.empty()) Shot(screen, shots / "browser_new_folder_1280x720.png", 1280, 720);
            screen.Pad(SDL_GAMEPAD_BUTTON_SOUTH); // made, and entered
            screen.Pad(SDL_GAMEPAD_BUTTON_WEST);  // use this folder
        });
        ActivateRow(RowInstallDir);
        screen.Turn();
        // The suggested name follows the language, "Games" in English and "Jogos" in Portuguese,
        // and is made inside Games.
        const fs::path made = home / "Games" / (pt.empty() ? "Games" : "Jogos");
        EXPECT_TRUE(fs::is_directory(made)) << made;
        EXPECT_EQ(g_inst.installDir, made / TITLE_DIR);
        // The install folder is reset, so the Portuguese round starts from the same place as the
        // English one.
        g_inst.installDir = home / TITLE_DIR;
    }
}

TEST_F(FolderDialogs, KeysAndTypedNamesDriveTheBrowser) {
    SDL_SetWindowSize(g_window, 1280, 720);
    NoDialogTools(); // no desktop dialog: the browser
    g_inst.installDir = home / TITLE_DIR;
    SetDialogHookForTests([&] {
        screen.Key(SDLK_DOWN);      // Music
        screen.Key(SDLK_RETURN);    // into it
        // Backspace leaves Music for its parent, so the new folder is made in home, as the
        // expected path shows.
        screen.Key(SDLK_BACKSPACE); // back up, on Music again
        screen.Key(SDLK_TAB);       // the buttons
        screen.Key(SDLK_RIGHT);     // NEW FOLDER
        screen.Key(SDLK_RETURN);
        // The typed name is pushed as an SDL text input event addressed to the test window; "Ação"
        // checks that a non-ASCII name reaches the folder on disk.
        SDL_Event e{};
        e.type = SDL_EVENT_TEXT_INPUT;
        e.text.windowID = ScreenDriver::Window();
        e.text.text = "Ação";
        ScreenDriver::Push(e);
        screen.Turns(2);
        screen.Key(SDLK_RETURN); // made, and entered
        screen.Key(SDLK_TAB);    // the buttons: USE THIS FOLDER
        screen.Key(SDLK_RETURN);
    });
    ActivateRow(RowInstallDir);
    screen.Turn();
    EXPECT_EQ(g_inst.installDir, home / "Ação" / TITLE_DIR);
}

TEST(BrowserPlaces, HomeThenTheMountedDrivesOnce) {
    testsupport::TempDir t("places");
    testsupport::EnvGuard env{"HOME", "USER"};
    setenv("HOME", (t.path() / "home").c_str(), 1);
    fs::create_directories(t.path() / "home");
    // Mounted drives are looked for under a folder named after the current user; "user" stands in
    // when getpwuid finds no entry.
    const passwd* entry = getpwuid(getuid());
    const std::string user = entry ? entry->pw_name : "user";
    fs::create_directories(t.path() / "run/media" / user / "USB STICK");
    fs::create_directories(t.path() / "media" / user / "sd");
    fs::create_directories(t.path() / "media/cdrom");
    fs::create_directories(t.path() / "media/.hidden");
    // The expected list is home first, then one entry per drive: the user's folders under
    // run/media and media are opened rather than listed, a drive directly under media is kept, and
    // a dot folder is left out.
    const std::vector<BrowserPlace> places = BrowserPlaces({t.path() / "run/media", t.path() / "media"});
    std::vector<fs::path> folders;
    for (const BrowserPlace& place : places) folders.push_back(place.folder);
    EXPECT_EQ(folders, (std::vector<fs::path>{t.path() / "home", t.path() / "run/media" / user / "USB STICK",
                                              t.path() / "media" / user / "sd", t.path() / "media/cdrom"}));
    // A drive's label is "Drive " followed by its folder name.
    EXPECT_EQ(places[1].label, "Drive USB STICK");
}

TEST(NewFolderName, WhatCanBeAFolderName) {
    const struct {
        std::string name;
        bool ok;
    } CASES[] = {{"Games", true}, {"Ação", true},  {"", false},          {".", false},
                 {"..", false},   {"a/b", false}, {std::string(256, 'x'), false}, {std::string(255, 'x'), true}};
    for (const auto& c : CASES) EXPECT_EQ(NewFolderNameOk(c.name), c.ok) << c.name;
}

// Start-up: the window opens for the game folder's questions.
class StartupQuestions : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
        payload_fixture::UseTemporaryHome(t.path() / "home");
        setenv("PATH", (STANDINS.string() + ":/usr/bin:/bin").c_str(), 1);
        setenv("STANDIN_LOG", (t.path() / "standin.log").c_str(), 1);
        setenv("STANDIN_ANSWERS", (t.path() / "answers").c_str(), 1);
        std::string error;
        ASSERT_TRUE(testsupport::WriteSyntheticDump(bad, error)) << error;
        // Another default.xex of the same size: not the supported version.
        std::string xex = ReadFile(bad / "default.xex");
        // Flipping one byte in the middle keeps the file's size while changing its content, so the
        // dump reads as another version of the same size.
        xex[xex.size() / 2] ^= 0x5A;
        std::ofstream(bad / "default.xex", std::ios::binary | std::ios::trunc) << xex;
        g_values.language = "english";
        g_quit = false;
        AllowStartupWindow(true);
    }
    void TearDown() override {
        screen.DetachPad();
        CloseWindow();
        ResetWindowDialogsForTests();
        g_values.language = "english";
        g_quit = false;
        SDL_Quit();
    }
    bool PickerRan() { return fs::exists(t.path() / "standin.log"); }

    testsupport::EnvGuard env{"SDL_VIDEO_DRIVER", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                              "PATH", "STANDIN_LOG", "STANDIN_ANSWERS", "VELKOR_SETUP_LANGUAGE"};
    testsupport::TempDir t{"startup-questions"};
    fs::path bad = t.path() / "dump";
    ScreenDriver screen;
};

TEST_F(StartupQuestions, ClosingTheWrongVersionQuestionQuitsInsteadOfPicking) {
    const struct {
        const char* how;
        std::function<void(ScreenDriver&)> close;
    } CASES[] = {
        {"Escape", [](ScreenDriver& s) { s.Key(SDLK_ESCAPE); }},
        {"gamepad B",
         [](ScreenDriver& s) {
             ASSERT_TRUE(s.AttachPad());
             s.Pad(SDL_GAMEPAD_BUTTON_EAST);
         }},
        {"the window's close button", [](ScreenDriver& s) { s.WindowEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED); s.Turn(); }},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.how);
        bool asked = false;
        SetDialogHookForTests([&] {
            asked = ShownWindowDialog() != nullptr;
            c.close(screen);
        });
        std::vector<std::string> args = {"prog", "--game", bad.string()};
        EXPECT_FALSE(ResolveGameFolder(args, false, false, t.path()));
        EXPECT_TRUE(asked);
        EXPECT_FALSE(PickerRan()) << "the folder picker opened";
        // Each case needs a fresh start: pad detached, window closed, dialogs reset, the startup
        // window allowed again and queued SDL events dropped so none reach the next case.
        screen.DetachPad();
        CloseWindow();
        ResetWindowDialogsForTests();
        AllowStartupWindow(true);
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    }
}

TEST_F(StartupQuestions, WithoutAnyFolderDialogTheWindowShowsTheBrowserAndQuitQuits) {
    fs::create_directories(t.path() / "empty-bin");
    // With no dialog tools on PATH the startup goes straight to the browser; cancelling it brings
    // up the question whose QUIT is taken.
    setenv("PATH", (t.path() / "empty-bin").c_str(), 1);
    for (const char* language : {"english", "pt-br"}) {
        SCOPED_TRACE(language);
        g_values.language = language;
        const std::string pt = g_values.language == "pt-br" ? "_pt" : "";
        // The environment language is set alongside the settings value, as "en" or "pt_BR".
        setenv("VELKOR_SETUP_LANGUAGE", pt.empty() ? "en" : "pt_BR", 1);
        bool told = false;
        SetDialogHookForTests([&] {
            const fs::path shots = ShotFolder(t.path());
            Shot(screen, shots / ("startup_no_picker_1280x720" + pt + ".png"), 1280, 720);
            Shot(screen, shots / ("startup_no_picker_3840x2160" + pt + ".png"), 3840, 2160);
            // shots is copied into the inner hook because that hook may run after the outer hook's
            // locals are gone.
            SetDialogHookForTests([&, shots] {
                // "The installer needs the folder ... Choose the folder now?"
                told = true;
                Shot(screen, shots / ("startup_needs_folder_1280x720" + pt + ".png"), 1280, 720);
                Shot(screen, shots / ("startup_needs_folder_3840x2160" + pt + ".png"), 3840, 2160);
                screen.Key(SDLK_RIGHT); // QUIT
                screen.Key(SDLK_RETURN);
            });
            screen.Key(SDLK_ESCAPE); // the browser: cancelled
        });
        std::vector<std::string> args = {"prog"};
        EXPECT_FALSE(ResolveGameFolder(args, false, false, t.path())) << "QUIT ends the installer";
        EXPECT_TRUE(told);
        CloseWindow();
        ResetWindowDialogsForTests();
        AllowStartupWindow(true);
    }
}

TEST(PortalHelper, TheInstallersOwnHelperSaysWhyNoPortalChooserCanBeShown) {
    // The real program in its helper mode, on a video driver with no desktop
    // bus: the picker ends at once with a reason a player can read.
    testsupport::TempDir t("portal-helper");
    testsupport::EnvGuard env{"PATH", "SDL_VIDEO_DRIVER"};
    fs::create_directories(t.path() / "empty-bin");
    setenv("PATH", (t.path() / "empty-bin").c_str(), 1);
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    plat::FolderPicker picker;
    // VELKOR_LAUNCHER_BIN is given as the helper program, so the installer's own binary runs in
    // its portal helper mode.
    ASSERT_TRUE(picker.Start("Choose", t.path(), VELKOR_LAUNCHER_BIN)) << picker.Problem();
    EXPECT_EQ(picker.Kind(), plat::PickerKind::Portal);
    // Poll is tried up to 3000 times with 10 ms pauses, about 30 seconds at most, stopping as soon
    // as it reports the picker has ended.
    for (int i = 0; i < 3000 && !picker.Poll(); ++i) SDL_Delay(10);
    ASSERT_FALSE(picker.Open());
    EXPECT_TRUE(picker.Folder().empty());
    EXPECT_EQ(picker.Problem(), "the video driver offscreen cannot show the desktop portal's chooser");
}

TEST(PortalHelper, SdlsReasonsAreWordedForPlayers) {
    // SDL's messages are mapped to sentences a player can act on: an unsupported dialog driver
    // names the portal packages, and a failed D-Bus connection says there is no session bus.
    EXPECT_EQ(plat::ReadablePortalProblem("File dialog driver unsupported (supported values for "
                                          "SDL_HINT_FILE_DIALOG_DRIVER are 'zenity' and 'portal')"),
              "no desktop portal with a folder chooser answers on the session bus (xdg-desktop-portal and a "
              "back-end such as xdg-desktop-portal-gtk or -kde)");
    EXPECT_EQ(plat::ReadablePortalProblem("Failed to connect to DBus"),
              "there is no desktop session bus (D-Bus) to ask the desktop portal");
}
