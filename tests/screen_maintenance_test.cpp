// VERIFY, REPAIR and UNINSTALL on the setup screen when the chosen install
// folder holds an installation, through the real frame loop with the keyboard
// alone and with SDL's virtual gamepad alone: the menu entries, the progress
// view, the results (PROBLEMS FOUND with REPAIR offered, REPAIRED, REMOVED with
// what was kept), and screenshots of each screen in English and Brazilian
// Portuguese (kept with VELKOR_KEEP_SHOTS=<folder> for a look).
#include "launcher/dialogs.h"
#include "launcher/installer/installation_check.h"
#include "launcher/installer/installed_manifest.h"
#include "launcher/installer/maintenance_task.h"
#include "launcher/screen/key_focus.h"
#include "runtime/fs/confined_folder.h"
#include "runtime/platform/text.h"
#include "tests/support/install_screen.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>

namespace fs = std::filesystem;

namespace {

enum class Act { Down, Up, Take, Back, Switch, Left };

struct Controls {
    const char* name;
    bool pad;
};

int g_asked = 0;
int AnswerUninstall(const char*, const std::string&, std::initializer_list<const char*>, bool) {
    ++g_asked;
    return 0;
}

class MaintenanceScreen : public testsupport::InstallScreen {
protected:
    void SetUp() override {
        InstallScreen::SetUp();
        if (HasFatalFailure()) return;
        inst = g_inst.installDir;
        LayOut();
        if (HasFatalFailure()) return;
        SetAskButtonsForTesting(&AnswerUninstall);
        g_asked = 0;
        // The screen looks at the folder again within a second.
        ASSERT_TRUE(screen.RunUntil([] { return InstallationPresent(); }, 5000));
    }

    // An installation of this payload, as the installer leaves it, and a save
    // of the player's.
    void LayOut() {
        ExtractProgress progress;
        ASSERT_EQ(ExtractPayload(g_payload, inst / INSTALL_ROOT_FOLDER, {}, progress), "");
        std::set<std::string> paths;
        for (const PayloadFile& file : g_payload.files) {
            std::string path;
            ASSERT_TRUE(NormalizeRelative(plat::NarrowUtf8(file.path), path));
            paths.insert(path);
        }
        std::string list;
        for (const std::string& path : paths) list += path + "\n";
        testsupport::WriteFile(inst / INSTALLED_FILES, list);
        testsupport::WriteFile(inst / VERSION_FILE, g_payload.tag + "\n");
        std::string error;
        const UniqueFd root = OpenRootFolder(inst / INSTALL_ROOT_FOLDER, false, error);
        Manifest manifest;
        ASSERT_TRUE(MakeManifest(g_payload, {}, root.get(), manifest, error)) << error;
        testsupport::WriteFile(inst / MANIFEST_FILE, ManifestText(manifest));
        testsupport::WriteFile(inst / "userdata" / "slot1.sav", "save");
    }

    void TearDown() override {
        CloseMaintenance();
        ShutdownMaintenance();
        SetAskButtonsForTesting(nullptr);
        InstallScreen::TearDown();
    }

    void Press(bool pad, Act act) {
        if (pad) {
            static const SDL_GamepadButton BUTTONS[] = {SDL_GAMEPAD_BUTTON_DPAD_DOWN, SDL_GAMEPAD_BUTTON_DPAD_UP,
                                                        SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_BUTTON_EAST,
                                                        SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER,
                                                        SDL_GAMEPAD_BUTTON_DPAD_LEFT};
            screen.Pad(BUTTONS[static_cast<int>(act)]);
        } else {
            static const SDL_Keycode KEYS[] = {SDLK_DOWN, SDLK_UP, SDLK_RETURN, SDLK_ESCAPE, SDLK_TAB, SDLK_LEFT};
            screen.Key(KEYS[static_cast<int>(act)]);
        }
    }

    // Lets go of the key or button of `act` held since the press that opened
    // the window dialog now shown.
    void Release(bool pad, Act act) {
        if (pad) {
            screen.PadUp(act == Act::Take ? SDL_GAMEPAD_BUTTON_SOUTH : SDL_GAMEPAD_BUTTON_EAST);
        } else {
            screen.KeyUp(act == Act::Take ? SDLK_RETURN : SDLK_ESCAPE);
        }
    }

    // Moves the menu focus to `entry` with Up / Down (the focus in the menu first).
    void FocusEntry(bool pad, int entry) {
        if (g_keyFocus.area != KeyArea::Menu) Press(pad, Act::Switch);
        ASSERT_EQ(g_keyFocus.area, KeyArea::Menu);
        for (int i = 0; i < 8 && FocusedMenuEntry() != entry; ++i) Press(pad, FocusedMenuEntry() < entry ? Act::Down : Act::Up);
        ASSERT_EQ(FocusedMenuEntry(), entry);
    }

    // Takes menu entry `entry` and waits for the task it starts.
    void TakeAndWait(bool pad, int entry) {
        FocusEntry(pad, entry);
        Press(pad, Act::Take);
        ASSERT_TRUE(screen.RunUntil([] { return !Maintenance().running; }));
        screen.Turns(2);
    }

    // One picture of the window, checked with pngcheck.
    void Shot(const std::string& name) {
        const fs::path file = tmp.path() / (name + ".png");
        g_inst.pendingShot = file; // taken by the frame loop after the next frame is drawn
        ASSERT_TRUE(screen.RunUntil([] { return g_inst.pendingShot.empty(); }, 10000));
        std::string out;
        EXPECT_EQ(testsupport::Shell("pngcheck " + testsupport::Quote(file), out), 0) << out;
        if (const char* keep = std::getenv("VELKOR_KEEP_SHOTS")) {
            std::error_code ec;
            fs::copy_file(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing, ec);
        }
    }

    fs::path inst;
};

class MaintenanceControls : public MaintenanceScreen, public ::testing::WithParamInterface<Controls> {};

TEST_P(MaintenanceControls, VerifyRepairAndUninstallFromTheSetupScreen) {
    const bool pad = GetParam().pad;
    if (pad && !screen.AttachPad()) GTEST_SKIP() << "no virtual gamepad: " << SDL_GetError();
    // INSTALL, VERIFY, UNINSTALL, EXIT.
    EXPECT_TRUE(InstallationPresent());
    EXPECT_EQ(PanelTitle(), "INSTALLATION");

    // An installation that is all right.
    TakeAndWait(pad, 1);
    EXPECT_EQ(PanelTitle(), "ALL RIGHT");
    EXPECT_FALSE(Maintenance().repairOffered);
    TakeAndWait(pad, 0); // BACK
    EXPECT_EQ(PanelTitle(), "INSTALLATION");

    // A file goes missing: PROBLEMS FOUND, then REPAIR (offered first) copies it again.
    fs::remove(inst / INSTALL_ROOT_FOLDER / "tools" / "setup.py");
    TakeAndWait(pad, 1);
    EXPECT_EQ(PanelTitle(), "PROBLEMS FOUND");
    ASSERT_TRUE(Maintenance().repairOffered);
    EXPECT_EQ(Maintenance().lines, std::vector<std::string>{"missing: tools/setup.py"});
    TakeAndWait(pad, 0); // REPAIR
    EXPECT_EQ(PanelTitle(), "REPAIRED");
    EXPECT_EQ(Maintenance().lines, std::vector<std::string>{"repaired: tools/setup.py"});
    EXPECT_TRUE(fs::is_regular_file(inst / INSTALL_ROOT_FOLDER / "tools" / "setup.py"));
    TakeAndWait(pad, 0); // BACK

    // UNINSTALL asks first, then removes and shows what it kept.
    TakeAndWait(pad, 2);
    EXPECT_EQ(g_asked, 1);
    EXPECT_EQ(PanelTitle(), "REMOVED");
    EXPECT_EQ(Maintenance().lines, std::vector<std::string>{"kept: userdata/slot1.sav"});
    EXPECT_FALSE(fs::exists(inst / INSTALL_ROOT_FOLDER));
    EXPECT_FALSE(fs::exists(inst / VERSION_FILE));
    EXPECT_EQ(testsupport::ReadFile(inst / "userdata" / "slot1.sav"), "save");
    TakeAndWait(pad, 0); // BACK: no installation any more, INSTALL and EXIT only
    EXPECT_FALSE(InstallationPresent());
    EXPECT_EQ(PanelTitle(), "INSTALLATION");
    FocusEntry(pad, 1); // EXIT, the last entry
    Press(pad, Act::Down);
    EXPECT_EQ(g_keyFocus.area, KeyArea::Rows) << "past the last of two entries the rows take the keys";
}

TEST_P(MaintenanceControls, AFirstPressOnEachScreenChangesNothing) {
    const bool pad = GetParam().pad;
    if (pad && !screen.AttachPad()) GTEST_SKIP() << "no virtual gamepad: " << SDL_GetError();
    // The setup screen with an installation: INSTALL, VERIFY, UNINSTALL,
    // EXIT, the focus on INSTALL.
    ASSERT_TRUE(InstallationPresent());
    EXPECT_EQ(FocusedMenuEntry(), 0) << "INSTALL";

    // The result of a verification that found a problem: REPAIR, BACK, EXIT,
    // the focus on BACK; the first press repairs nothing.
    const fs::path missing = inst / INSTALL_ROOT_FOLDER / "tools" / "setup.py";
    fs::remove(missing);
    TakeAndWait(pad, 1);
    ASSERT_EQ(PanelTitle(), "PROBLEMS FOUND");
    ASSERT_TRUE(Maintenance().repairOffered);
    EXPECT_EQ(FocusedMenuEntry(), 1) << "BACK";
    Press(pad, Act::Take);
    screen.Turns(2);
    EXPECT_EQ(PanelTitle(), "INSTALLATION");
    EXPECT_FALSE(fs::exists(missing)) << "repaired by the first press";
    EXPECT_EQ(FocusedMenuEntry(), 0) << "INSTALL again";

    // The uninstall question in the window starts on Cancel: the first
    // press keeps the installation.
    SetAskButtonsForTesting(nullptr);
    bool asked = false;
    SetDialogHookForTests([&] {
        asked = ShownWindowDialog() != nullptr;
        Release(pad, Act::Take);
        Press(pad, Act::Take);
    });
    FocusEntry(pad, 2);
    Press(pad, Act::Take);
    screen.Turns(2);
    EXPECT_TRUE(asked);
    EXPECT_EQ(PanelTitle(), "INSTALLATION") << "uninstalled by the first press";
    EXPECT_TRUE(fs::exists(inst / VERSION_FILE));

    // Over to Uninstall and taken: removed; the result's focus is on BACK.
    SetDialogHookForTests([&] {
        Release(pad, Act::Take);
        Press(pad, Act::Left);
        Press(pad, Act::Take);
    });
    FocusEntry(pad, 2);
    Press(pad, Act::Take);
    ASSERT_TRUE(screen.RunUntil([] { return !Maintenance().running; }));
    screen.Turns(2);
    EXPECT_EQ(PanelTitle(), "REMOVED");
    EXPECT_FALSE(fs::exists(inst / VERSION_FILE));
    EXPECT_EQ(FocusedMenuEntry(), 0) << "BACK";
    // Down past EXIT goes around the menu: this screen has no rows.
    Press(pad, Act::Down);
    Press(pad, Act::Down);
    EXPECT_EQ(FocusedMenuEntry(), 0) << "the focus left for rows that are not shown";
    Press(pad, Act::Take);
    screen.Turns(2);
    EXPECT_EQ(PanelTitle(), "INSTALLATION");
}

INSTANTIATE_TEST_SUITE_P(Controls, MaintenanceControls,
                         ::testing::Values(Controls{"keyboard", false}, Controls{"gamepad", true}),
                         [](const ::testing::TestParamInfo<Controls>& info) { return std::string(info.param.name); });

TEST_F(MaintenanceScreen, ScreensInBothLanguages) {
    for (const char* language : {"english", "pt-br"}) {
        SCOPED_TRACE(language);
        g_values.language = language;
        const bool pt = std::string(language) == "pt-br";
        const std::string tag = pt ? "pt" : "en";
        screen.Turns(2);
        Shot("maintenance-setup-" + tag);
        fs::remove(inst / INSTALL_ROOT_FOLDER / "tools" / "setup.py");
        testsupport::WriteFile(inst / INSTALL_ROOT_FOLDER / "data" / "big.bin", "damaged");
        TakeAndWait(false, 1);
        EXPECT_EQ(PanelTitle(), pt ? "PROBLEMAS ENCONTRADOS" : "PROBLEMS FOUND");
        Shot("maintenance-verify-" + tag);
        TakeAndWait(false, 0);
        EXPECT_EQ(PanelTitle(), pt ? "REPARADO" : "REPAIRED");
        Shot("maintenance-repaired-" + tag);
        TakeAndWait(false, 0);
        testsupport::WriteFile(inst / "mods" / "hud" / "mod.ini", "[mod]");
        TakeAndWait(false, 2);
        EXPECT_EQ(PanelTitle(), pt ? "REMOVIDO" : "REMOVED");
        Shot("maintenance-removed-" + tag);
        TakeAndWait(false, 0);
        if (pt) break;
        LayOut();
        ASSERT_TRUE(screen.RunUntil([] { return InstallationPresent(); }, 5000));
    }
}

} // namespace
