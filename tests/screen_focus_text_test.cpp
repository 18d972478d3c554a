// Where the focus is and whether every text can be read, through the real
// frame loop with real SDL events (keys, the pointer and SDL's virtual
// gamepad) under SDL's offscreen driver, in single-file mode with the
// stand-in setup script: every screen starts with the focus on its main
// action, so that a first key press never turns an option over; the screen
// shows one highlight at a time, in a colour no value has and that stands out
// 3:1 from what surrounds it; every text is at least as tall as 14 px
// interface text, one size per block and per column, a folder in a message
// shown whole; letters of other scripts in a folder come from the system's
// fallback font. VELKOR_KEEP_SHOTS=<folder> keeps the pictures the checks
// look at (1280x720 and 3840x2160, English and Portuguese).
#include "launcher/installer/install_sequence.h"
#include "launcher/installer/shortcuts.h"
#include "launcher/screen/key_focus.h"
#include "launcher/screen/screen_draw.h"
#include "launcher/screen/ui_fonts.h"
#include "runtime/platform/text_canvas.h"
#include "runtime/settings/language_font/png_codec.h"
#include "tests/support/install_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace fs = std::filesystem;

namespace {

constexpr float LEFT_CENTRE = 236.0f;
constexpr float MENU_TOP = 384.0f;

// WCAG's relative luminance and contrast ratio of two opaque colours.
double Channel(int c) {
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double Luminance(int r, int g, int b) { return 0.2126 * Channel(r) + 0.7152 * Channel(g) + 0.0722 * Channel(b); }
double Contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }
double LuminanceOf(ImU32 c) {
    return Luminance(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    double At(float x, float y) const {
        const int px = std::clamp(static_cast<int>(x), 0, w - 1), py = std::clamp(static_cast<int>(y), 0, h - 1);
        const uint8_t* p = &rgba[(static_cast<size_t>(py) * w + px) * 4];
        return Luminance(p[0], p[1], p[2]);
    }
};

class FocusAndText : public testsupport::InstallScreen {
protected:
    // The texts of the last frame drawn in the focus colour.
    static std::vector<std::string> Focused() {
        std::vector<std::string> out;
        for (const DrawnText& t : DrawnTexts()) {
            if (t.fill == FOCUS.fill && !t.icon) out.push_back(t.text);
        }
        return out;
    }
    static const DrawnText* Find(const std::string& text) {
        for (const DrawnText& t : DrawnTexts()) {
            if (t.text == text) return &t;
        }
        return nullptr;
    }

    // An installation to its end.
    void Finish() {
        const std::string inst = g_inst.installDir.string();
        Plan(R"([{"line": "@@step 1 | tools"}, {"line": "@@game-ready )" + inst + R"("}, {"line": "@@finished )" +
             inst + R"("}, {"exit": 0}])");
        StartInstall(false);
        ASSERT_TRUE(screen.RunUntil([] { return g_inst.phase != Phase::Running; })) << Error();
        ASSERT_EQ(g_inst.phase, Phase::Done) << Error();
        screen.Turns(2);
    }

    // The window's picture now (the frame loop writes it before presenting).
    Picture Shot(const std::string& name) {
        const fs::path file = tmp.path() / (name + ".png");
        g_inst.pendingShot = file;
        screen.Turns(2);
        Picture p;
        const std::string bytes = Read(file);
        EXPECT_TRUE(settings::language_font::DecodePng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                       p.w, p.h, p.rgba))
            << name;
        if (const char* keep = std::getenv("VELKOR_KEEP_SHOTS")) {
            std::error_code ec;
            fs::create_directories(keep, ec);
            fs::copy_file(file, fs::path(keep) / (name + ".png"), fs::copy_options::overwrite_existing, ec);
        }
        return p;
    }

    void Resize(int w, int h) {
        SDL_SetWindowSize(g_window, w, h);
        screen.Turns(4);
    }

    // Every text of the last frame at least as tall as 14 px interface text.
    void ExpectReadable(const std::string& where) {
        const float minCap = CapHeight(g_ui, MIN_UI_TEXT) * g_view.s;
        ASSERT_GT(minCap, 0.0f);
        ASSERT_FALSE(DrawnTexts().empty());
        for (const DrawnText& t : DrawnTexts()) {
            EXPECT_GE(t.size, MIN_UI_TEXT * g_view.s - 0.01f) << where << ": " << t.text;
            EXPECT_GE(t.capHeight, minCap - 0.01f) << where << ": " << t.text << " (" << t.size << " px)";
        }
    }
};

// ---- 1. the focus starts on the main action --------------------------------

struct Controls {
    const char* name;
    bool pad;
};

class FirstPress : public FocusAndText, public ::testing::WithParamInterface<Controls> {
protected:
    void SetUp() override {
        FocusAndText::SetUp();
        if (HasFatalFailure()) return;
        if (GetParam().pad && !screen.AttachPad()) GTEST_SKIP() << "no virtual gamepad: " << SDL_GetError();
    }
    void Take() {
        if (GetParam().pad) {
            screen.Pad(SDL_GAMEPAD_BUTTON_SOUTH);
        } else {
            screen.Key(SDLK_RETURN);
        }
    }
    void Down() {
        if (GetParam().pad) {
            screen.Pad(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
        } else {
            screen.Key(SDLK_DOWN);
        }
    }

    // Every choice of the setup screen.
    struct Choices {
        bool subtitles, remaster, assets, copy;
        fs::path installDir, game;
        bool operator==(const Choices& o) const {
            return subtitles == o.subtitles && remaster == o.remaster && assets == o.assets && copy == o.copy &&
                   installDir == o.installDir && game == o.game;
        }
    };
    static Choices Now() {
        return {g_inst.subtitles, g_inst.remaster, g_inst.extractAssets, g_inst.copyGame, g_inst.installDir,
                GameFolder()};
    }

    // A new setup screen as TRY AGAIN opens it: from the failed screen, the
    // selection left on an option row.
    void AgainFromFailed() {
        g_inst.phase = Phase::Failed;
        screen.Turns(2);
        g_inst.selected = SUBTITLES_ROW;
        g_inst.phase = Phase::Setup;
        screen.Turns(2);
    }
    static constexpr int SUBTITLES_ROW = 6; // INSTALL TO, GAME FOLDER, GAME, VIDEO CARD, DISK SPACE, OPTIONS
};

TEST_P(FirstPress, OnTheSetupScreenInstallsWithTheChoicesAsMade) {
    AgainFromFailed();
    ASSERT_TRUE(CanInstall());
    EXPECT_EQ(Focused(), std::vector<std::string>{"INSTALL"});
    const Choices before = Now();
    Take();
    EXPECT_EQ(g_inst.phase, Phase::Running) << "INSTALL taken";
    EXPECT_TRUE(Now() == before) << "the first press changed a choice";
}

TEST_P(FirstPress, WhileInstallWaitsTheFocusChangesNoChoiceAndInstallTakesItWhenReady) {
    // The video card is still being looked at: INSTALL cannot be taken yet.
    g_inst.gpuKnown = false;
    AgainFromFailed();
    ASSERT_FALSE(CanInstall());
    EXPECT_EQ(Focused(), (std::vector<std::string>{"GAME FOLDER", "CHANGE..."}));
    const Choices before = Now();
    // The first press asks for a folder: in the desktop's dialog (the
    // stand-in zenity answers as a cancel) or, from the gamepad, in the
    // installer's browser, which the player leaves.
    const fs::path hold = tmp.path() / "hold"; // the desktop's dialog stays open while this is there
    testsupport::WriteFile(hold, "open");
    const testsupport::ScopedEnv holding("STANDIN_HOLD", hold.c_str());
    bool asked = false;
    SetDialogHookForTests([&] {
        const WindowDialog* shown = ShownWindowDialog();
        asked = shown != nullptr;
        if (GetParam().pad) {
            screen.PadUp(SDL_GAMEPAD_BUTTON_SOUTH);
            screen.Key(SDLK_ESCAPE);
        } else {
            screen.KeyUp(SDLK_RETURN);
            fs::remove(hold);
        }
        EXPECT_TRUE(screen.RunUntil([&] { return shown->Done(); }, 20000));
    });
    Take();
    screen.Turns(3);
    EXPECT_TRUE(asked) << "no folder was asked for";
    EXPECT_TRUE(Now() == before) << "the first press changed a choice";
    EXPECT_EQ(g_inst.phase, Phase::Setup);
    // The check ends: INSTALL takes the focus, and the next press installs.
    g_inst.gpuKnown = true;
    screen.Turns(2);
    EXPECT_EQ(Focused(), std::vector<std::string>{"INSTALL"});
    Take();
    EXPECT_EQ(g_inst.phase, Phase::Running) << "INSTALL taken";
    EXPECT_TRUE(Now() == before);
}

TEST_P(FirstPress, AFocusThePlayerMovedStaysWhereThePlayerPutIt) {
    g_inst.gpuKnown = false;
    AgainFromFailed();
    ASSERT_FALSE(CanInstall());
    Down();
    EXPECT_EQ(Focused(), (std::vector<std::string>{"SUBTITLES", "ON"}));
    g_inst.gpuKnown = true;
    screen.Turns(3);
    ASSERT_TRUE(CanInstall());
    EXPECT_EQ(Focused(), (std::vector<std::string>{"SUBTITLES", "ON"})) << "the focus was taken from the player";
}

TEST_P(FirstPress, OnTheFinishedScreenPlaysWithTheShortcutsAsChosen) {
    Finish();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Focused(), std::vector<std::string>{"PLAY"});
    fs::copy_file(fs::path(VELKOR_SOURCE_DIR) / "tests/support/bin/fake-launcher", g_inst.installDir / "VelkorLauncher",
                  fs::copy_options::overwrite_existing);
    fs::permissions(g_inst.installDir / "VelkorLauncher", fs::perms(0755));
    ASSERT_TRUE(g_inst.desktopShortcut);
    ASSERT_TRUE(g_inst.startMenu);
    Take();
    EXPECT_TRUE(g_quit) << "PLAY taken";
    EXPECT_TRUE(g_inst.desktopShortcut) << "the first press changed a choice";
    EXPECT_TRUE(g_inst.startMenu);
    EXPECT_TRUE(screen.RunUntil([&] { return fs::exists(LauncherRecord()); }, 10000));
    EXPECT_TRUE(fs::exists(tmp.path() / "home/Desktop/velkorrecomp-velkorlumen.desktop"));
}

INSTANTIATE_TEST_SUITE_P(Controls, FirstPress,
                         ::testing::Values(Controls{"keyboard", false}, Controls{"gamepad", true}),
                         [](const ::testing::TestParamInfo<Controls>& info) { return std::string(info.param.name); });

TEST_F(FocusAndText, EveryScreenStartsOnItsMainAction) {
    struct Case {
        const char* name;
        bool bundle;
        Phase phase;
        bool gameReady;  // with the last step: only the assets failed, the game plays
        const char* focused;
    };
    const Case cases[] = {
        {"finished, single file", true, Phase::Done, false, "PLAY"},
        {"finished, no payload", false, Phase::Done, false, "PLAY"},
        {"failed", true, Phase::Failed, false, "EXIT"},
        {"failed, the game ready", true, Phase::Failed, true, "PLAY"},
        {"running", true, Phase::Running, false, "CANCEL"},
        {"setup", true, Phase::Setup, false, "INSTALL"},
    };
    for (const Case& c : cases) {
        g_inst.bundle = c.bundle;
        {
            std::lock_guard<std::mutex> lock(g_inst.mutex);
            g_inst.phase = c.phase;
            g_inst.gameReady = c.gameReady;
            g_inst.step = c.gameReady ? 9 : 1; // 9: the assets, the last step
        }
        screen.Turns(2);
        EXPECT_EQ(Focused(), std::vector<std::string>{c.focused}) << c.name;
        // Back to a setup screen between cases (and to a failed one after
        // it), so that each is a new screen.
        g_inst.phase = c.phase == Phase::Setup ? Phase::Failed : Phase::Setup;
        screen.Turns(2);
    }
}

// ---- 2. one highlight, easy to see -----------------------------------------

TEST_F(FocusAndText, OneHighlightWhereverThePointerIs) {
    // The keys put the focus on a row (Tab from INSTALL over to the rows);
    // the pointer then rests on INSTALL.
    EXPECT_EQ(Focused(), std::vector<std::string>{"INSTALL"});
    screen.Key(SDLK_TAB);
    screen.Key(SDLK_DOWN);
    const std::vector<std::string> row = Focused();
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.front(), "GAME FOLDER");
    screen.MoveTo(screen.At(LEFT_CENTRE, MENU_TOP + 27.0f));
    EXPECT_EQ(Focused(), std::vector<std::string>{"INSTALL"}) << "the row lost its highlight to the pointer's";
    // A key moves the one highlight on, from where the pointer put it.
    screen.Key(SDLK_DOWN);
    EXPECT_EQ(Focused(), std::vector<std::string>{"EXIT"});
    // The pointer on a row: that row, and nothing in the menu.
    screen.MoveTo(screen.At(700.0f, 119.0f + 6 * 44.0f + 15.0f));
    EXPECT_EQ(Focused(), (std::vector<std::string>{"SUBTITLES", "ON"}));

    // No value and no other text has the focus colour.
    for (const Style* style : {&TITLE, &INFO, &MENU_SELECTED, &MENU, &SELECTED, &NORMAL, &WARNING, &HELP, &GOLD}) {
        EXPECT_NE(style->fill, FOCUS.fill);
    }
    for (const char* value : {"COMPATIBLE", "DLSS", "NO UPSCALER"}) {
        if (const DrawnText* t = Find(value)) {
            EXPECT_NE(t->fill, FOCUS.fill) << value;
        }
    }
    // The focused label stands out 3:1 from its unfocused neighbours and its
    // plate; the plate from the menu's letters.
    EXPECT_GE(Contrast(LuminanceOf(FOCUS.fill), LuminanceOf(NORMAL.fill)), 3.0);
    EXPECT_GE(Contrast(LuminanceOf(FOCUS.fill), LuminanceOf(FOCUS_PLATE)), 3.0);
    EXPECT_GE(Contrast(LuminanceOf(MENU.fill), LuminanceOf(FOCUS_PLATE)), 3.0);

    // On the picture: the rim against the panel beside it and, on the
    // menu, against the bright backdrop.
    for (const auto& [w, h] : {std::pair<int, int>{1280, 720}, {3840, 2160}}) {
        Resize(w, h);
        screen.MoveTo(screen.At(700.0f, 119.0f + 6 * 44.0f + 15.0f));
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        Picture rowShot = Shot("focus-row-" + size);
        const float rowY = 119.0f + 6 * 44.0f + 15.0f;
        const ImVec2 rim = screen.At(516.0f, rowY), panel = screen.At(506.0f, rowY);
        EXPECT_GE(Contrast(rowShot.At(rim.x + 0.5f, rim.y), rowShot.At(panel.x, panel.y)), 3.0) << size;
        screen.MoveTo(screen.At(LEFT_CENTRE, MENU_TOP + 27.0f));
        Picture menuShot = Shot("focus-menu-" + size);
        const DrawnText* install = Find("INSTALL");
        ASSERT_NE(install, nullptr);
        const float left = install->x - 20.0f * g_view.s;
        const float mid = install->y + install->size * 0.5f;
        // The plate inside the rim against the backdrop outside it.
        EXPECT_GE(Contrast(menuShot.At(left + 8.0f * g_view.s, mid), menuShot.At(left - 6.0f * g_view.s, mid)), 3.0)
            << size;
        EXPECT_GE(Contrast(menuShot.At(left + 0.5f, mid), menuShot.At(left + 8.0f * g_view.s, mid)), 3.0) << size;
    }
}

// ---- 3. text that can be read ----------------------------------------------

TEST_F(FocusAndText, EveryTextReadableOneSizePerBlockAndColumn) {
    for (const char* language : {"english", "pt_BR"}) {
        g_values.language = language;
        const std::string lang = language;
        for (const auto& [w, h] : {std::pair<int, int>{1280, 720}, {1280, 800}, {3840, 2160}}) {
            Resize(w, h);
            const std::string at = lang + " " + std::to_string(w) + "x" + std::to_string(h);
            // The setup rows, with the help of an option whose sentence
            // runs over both help lines.
            g_inst.phase = Phase::Setup;
            FocusRows(0);
            g_inst.selected = 6; // SUBTITLES
            screen.Turns(2);
            ExpectReadable("setup " + at);
            std::set<float> labelSizes;
            for (const char* label : {"INSTALL TO", "INSTALAR EM", "GAME FOLDER", "PASTA DO JOGO", "SUBTITLES",
                                      "LEGENDAS", "ASSETS FOR MODDING", "ASSETS PARA MODDING"}) {
                if (const DrawnText* t = Find(label)) labelSizes.insert(t->size);
            }
            EXPECT_EQ(labelSizes.size(), 1u) << at;
            std::set<float> helpSizes;
            for (const DrawnText& t : DrawnTexts()) {
                if (t.fill == HELP.fill && t.game) helpSizes.insert(t.size);
            }
            EXPECT_EQ(helpSizes.size(), 1u) << "the help sentence at two sizes, " << at;
            if (w == 1280 && h == 720) Shot("setup-" + lang + "-1280x720");
            if (w == 3840) Shot("setup-" + lang + "-3840x2160");

            // The finished screen: the long Portuguese shortcut label at the
            // size of its neighbours.
            g_inst.phase = Phase::Done;
            screen.Turns(2);
            ExpectReadable("finished " + at);
            const DrawnText* desktop = Find(lang == "english" ? "DESKTOP SHORTCUT" : "ATALHO NA ÁREA DE TRABALHO");
            const DrawnText* installed = Find(lang == "english" ? "INSTALLED IN" : "INSTALADO EM");
            if (!desktop) {
                for (const DrawnText& t : DrawnTexts()) ADD_FAILURE() << t.text << " " << t.size;
            }
            ASSERT_NE(desktop, nullptr) << at;
            ASSERT_NE(installed, nullptr) << at;
            EXPECT_EQ(desktop->size, installed->size) << at;
            if (w == 1280 && h == 720) Shot("finished-" + lang + "-1280x720");
            if (w == 3840) Shot("finished-" + lang + "-3840x2160");

            // The progress steps: one column, one size.
            g_inst.phase = Phase::Failed;
            screen.Turns(2);
            ExpectReadable("failed " + at);
            std::set<float> stepSizes;
            for (const char* step : {"PREREQUISITES", "PRÉ-REQUISITOS", "RECOMPILING THE GAME CODE",
                                     "RECOMPILANDO O CÓDIGO DO JOGO"}) {
                if (const DrawnText* t = Find(step)) stepSizes.insert(t->size);
            }
            EXPECT_EQ(stepSizes.size(), 1u) << at;

            // A message about a long folder: wrapped, every line readable,
            // the folder's start and its last folder both shown.
            const std::string folder = "/home/player/Games/Some very long library folder/with many folders/"
                                       "inside each other/Velkor of the Ombrax Lumenfall";
            g_inst.phase = Phase::Setup;
            OpenMessage(lang == "english" ? "This folder cannot be written:" : "Esta pasta não pode ser gravada:",
                        folder + " (Permission denied)");
            screen.Turns(2);
            ExpectReadable("message " + at);
            std::string shown;
            for (const DrawnText& t : DrawnTexts()) {
                if (t.fill == HELP.fill) shown += t.text + " ";
            }
            EXPECT_NE(shown.find("/home/player/Games/"), std::string::npos) << shown;
            EXPECT_NE(shown.find("Velkor of the Ombrax Lumenfall"), std::string::npos) << shown;
            if (w == 1280 && h == 720) Shot("message-" + lang + "-1280x720");
            if (w == 3840) Shot("message-" + lang + "-3840x2160");
            screen.Key(SDLK_RETURN);
            ASSERT_EQ(g_modal, Modal::None);
        }
    }
}

// ---- 4. other scripts ------------------------------------------------------

TEST_F(FocusAndText, AFolderInAnotherScriptTakesTheSystemsFallbackFont) {
    // The CJK font scripts/bootstrap installs.
    const plat::FontFileFace face = plat::FallbackFontFile(U'日', false);
    ASSERT_FALSE(face.file.empty()) << "no installed font has 日 (scripts/bootstrap installs fonts-wqy-microhei)";
    ASSERT_FALSE(g_ui->IsGlyphInFont(static_cast<ImWchar>(U'日'))) << "the interface font has CJK itself";

    g_inst.installDir = tmp.path() / "日本" / "Velkor";
    // The install folder's row selected: its help shows the folder.
    FocusRows(0);
    g_inst.selected = 0;
    for (const auto& [w, h] : {std::pair<int, int>{1280, 720}, {3840, 2160}}) {
        Resize(w, h);
        screen.Turns(2);
        EXPECT_TRUE(g_ui->IsGlyphInFont(static_cast<ImWchar>(U'日')));
        EXPECT_TRUE(g_ui->IsGlyphInFont(static_cast<ImWchar>(U'本')));
        // Drawn with the glyph itself, not the missing-glyph box.
        ImFontBaked* baked = g_ui->GetFontBaked(21.0f * g_view.s);
        ASSERT_NE(baked, nullptr);
        const ImFontGlyph* glyph = baked->FindGlyphNoFallback(static_cast<ImWchar>(U'日'));
        ASSERT_NE(glyph, nullptr);
        EXPECT_TRUE(glyph->Visible);
        const DrawnText* path = Find(g_inst.installDir.u8string());
        ASSERT_NE(path, nullptr) << "the folder is not shown whole";
        Shot("cjk-folder-" + std::to_string(w) + "x" + std::to_string(h));
        // In a message too (the game's lettering has no such letters).
        OpenMessage("This folder cannot be written:", g_inst.installDir.u8string());
        screen.Turns(2);
        EXPECT_TRUE(g_fill[0]->IsGlyphInFont(static_cast<ImWchar>(U'日')));
        Shot("cjk-message-" + std::to_string(w) + "x" + std::to_string(h));
        screen.Key(SDLK_RETURN);
    }
    EXPECT_NE(LogText().find("fallback font for U+65E5: " + face.file), std::string::npos);
}

} // namespace

namespace {

// ---- 5. the prompt of the device used last ---------------------------------

TEST_F(FocusAndText, TheConfirmPromptIsTheGamepadsOnlyForThePad) {
    const std::string confirm = IconText(ICON_CODE_BASE + 177);
    const auto prompted = [&] {
        return std::any_of(DrawnTexts().begin(), DrawnTexts().end(),
                           [&](const DrawnText& t) { return t.text == confirm; });
    };
    ResetInputDevice();
    // Keyboard: OK without the gamepad's A.
    screen.Key(SDLK_DOWN);
    OpenMessage("Message", "for the keyboard");
    screen.Turns(2);
    ASSERT_NE(Find("OK"), nullptr);
    EXPECT_FALSE(prompted()) << "keyboard";
    screen.Key(SDLK_RETURN);
    // The pointer: the same.
    screen.MoveTo(screen.At(900.0f, 650.0f));
    OpenMessage("Message", "for the pointer");
    screen.Turns(2);
    EXPECT_FALSE(prompted()) << "pointer";
    screen.Key(SDLK_RETURN);
    // The gamepad: its A.
    if (!screen.AttachPad()) GTEST_SKIP() << "no virtual gamepad: " << SDL_GetError();
    screen.Pad(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
    OpenMessage("Message", "for the gamepad");
    screen.Turns(2);
    EXPECT_TRUE(prompted()) << "gamepad";
    screen.Pad(SDL_GAMEPAD_BUTTON_SOUTH);
    EXPECT_EQ(g_modal, Modal::None);
    // The stop question follows the device too.
    screen.Key(SDLK_DOWN);
    StartInstall(false);
    ASSERT_TRUE(screen.RunUntil(ScriptRunning)) << Error();
    screen.Key(SDLK_ESCAPE);
    ASSERT_EQ(g_modal, Modal::StopQuestion);
    EXPECT_EQ(Focused(), std::vector<std::string>{"CONTINUE"});
    EXPECT_FALSE(prompted()) << "keyboard";
    ExpectReadable("the stop question");
    screen.Pad(SDL_GAMEPAD_BUTTON_DPAD_LEFT);
    screen.Pad(SDL_GAMEPAD_BUTTON_DPAD_RIGHT);
    EXPECT_TRUE(prompted()) << "gamepad";
    EXPECT_EQ(Focused(), std::vector<std::string>{"CONTINUE"});
    screen.Pad(SDL_GAMEPAD_BUTTON_EAST);
    EXPECT_EQ(g_modal, Modal::None);
}

} // namespace
