// Stopping a running installation, driven through the real frame loop with
// real SDL events (SDL's offscreen driver) in single-file mode with the
// stand-in setup script: a double click on INSTALL starts the installation
// and nothing else; CANCEL, a window close request (Alt+F4, the title bar)
// and a quit event ask "Stop the installation?" first, and a click on a
// button that has only just appeared is not taken; a stop the player asked
// for is told as a stop, not as a failure, on screen and in both logs.
// Pictures of the question and of the stopped screen in both languages are
// kept in $VELKOR_KEEP_SHOTS when it is set.
#include "launcher/installer/install_sequence.h"
#include "launcher/installer/install_stop.h"
#include "launcher/screen/key_focus.h"
#include "launcher/screen/stop_question.h"
#include "runtime/platform/image_posix.h"
#include "tests/support/install_screen.h"
#include "tests/support/open_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Window points of the first menu entry (INSTALL, CANCEL, TRY AGAIN) and of
// the question's two buttons.
ImVec2 FirstEntry() { return testsupport::ScreenDriver::At(236.0f, 384.0f + 27.0f); }
ImVec2 StopButton() { return testsupport::ScreenDriver::At(480.0f, 417.0f); }
ImVec2 ContinueButton() { return testsupport::ScreenDriver::At(800.0f, 417.0f); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class StopQuestion : public testsupport::InstallScreen {
protected:
    // Starts the installation with a click on INSTALL and waits until the
    // setup script runs.
    void StartByClick() {
        screen.LetButtonsSettle();
        ASSERT_TRUE(CanInstall());
        screen.Click(FirstEntry());
        ASSERT_EQ(g_inst.phase, Phase::Running);
        ASSERT_TRUE(screen.RunUntil(ScriptRunning)) << Error();
    }

    // A picture of the window as it is now; kept in $VELKOR_KEEP_SHOTS.
    fs::path Shot(const std::string& name) {
        const fs::path file = tmp.path() / (name + ".png");
        g_inst.pendingShot = file;
        screen.Turn();
        EXPECT_TRUE(g_inst.pendingShot.empty());
        if (const char* keep = std::getenv("VELKOR_KEEP_SHOTS")) {
            std::error_code ec;
            fs::create_directories(keep, ec);
            fs::copy_file(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing, ec);
        }
        return file;
    }

    // Pixels of the right-hand panel drawn in the fill colour of WARNING, the
    // style of a failed step and its "FAILED".
    static size_t WarningPixels(const fs::path& picture) {
        const std::string bytes = Read(picture);
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        if (!plat::DecodePng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), w, h, rgba)) return 0;
        const ImVec2 a = testsupport::ScreenDriver::At(462.0f, 84.0f);
        const ImVec2 b = testsupport::ScreenDriver::At(1256.0f, 642.0f);
        size_t count = 0;
        for (int y = std::max(0, int(a.y)); y < std::min(h, int(b.y)); ++y) {
            for (int x = std::max(0, int(a.x)); x < std::min(w, int(b.x)); ++x) {
                const uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
                count += std::abs(p[0] - 232) < 14 && std::abs(p[1] - 64) < 14 && std::abs(p[2] - 24) < 14;
            }
        }
        return count;
    }
};

TEST_F(StopQuestion, ADoubleClickOnInstallOnlyStarts) {
    // Two clicks 120 and 250 ms apart: the second lands on CANCEL, drawn in
    // INSTALL's place a moment before, and is not taken.
    for (const int gap : {120, 250}) {
        screen.LetButtonsSettle();
        ASSERT_TRUE(CanInstall());
        screen.DoubleClick(FirstEntry(), gap);
        screen.RunFor(700);
        EXPECT_EQ(g_inst.phase, Phase::Running) << gap << " ms: " << Error();
        EXPECT_EQ(g_modal, Modal::None) << gap << " ms";
        EXPECT_FALSE(Stopping()) << gap << " ms";
        ASSERT_TRUE(screen.RunUntil(ScriptRunning)) << Error();

        // CANCEL once it has been there a moment: the question, whose buttons
        // do not take a click in their first moment either.
        screen.LetButtonsSettle();
        screen.Click(FirstEntry());
        ASSERT_EQ(g_modal, Modal::StopQuestion);
        screen.Click(StopButton());
        EXPECT_EQ(g_modal, Modal::StopQuestion) << "a click on a button that has only just appeared";
        EXPECT_FALSE(Stopping());
        screen.LetButtonsSettle();
        screen.Click(StopButton());
        EXPECT_EQ(g_modal, Modal::None);
        ASSERT_TRUE(screen.RunUntil([] { return g_inst.phase != Phase::Running; }));
        EXPECT_TRUE(StoppedByPlayer());

        // TRY AGAIN: the setup screen again.
        screen.LetButtonsSettle();
        screen.Click(FirstEntry());
        ASSERT_EQ(g_inst.phase, Phase::Setup);
    }
}

TEST_F(StopQuestion, ClosingTheWindowOrQuittingWhileInstallingAsksFirst) {
    StartByClick();
    // Each way of asking to close, and how the question is answered: Escape
    // and CONTINUE keep the installation running, STOP ends it and the
    // program.
    const struct {
        std::vector<SDL_EventType> events; // pushed in one batch
        const char* answer;
    } CASES[] = {
        {{SDL_EVENT_WINDOW_CLOSE_REQUESTED}, "escape"},
        {{SDL_EVENT_QUIT}, "continue"},
        {{SDL_EVENT_WINDOW_CLOSE_REQUESTED, SDL_EVENT_QUIT}, "stop"}, // a window closing sends both
    };
    for (const auto& c : CASES) {
        for (SDL_EventType type : c.events) screen.WindowEvent(type);
        EXPECT_NE(screen.Turn(), FrameTurn::Quit) << c.answer;
        EXPECT_FALSE(g_quit) << c.answer;
        ASSERT_EQ(g_modal, Modal::StopQuestion) << c.answer;
        EXPECT_EQ(StopQuestionChoice(), 1) << "CONTINUE is selected at first";
        EXPECT_EQ(g_inst.phase, Phase::Running);
        const std::string answer = c.answer;
        if (answer == "escape") {
            screen.Key(SDLK_ESCAPE);
        } else {
            screen.LetButtonsSettle();
            screen.Click(answer == "stop" ? StopButton() : ContinueButton());
        }
        EXPECT_EQ(g_modal, Modal::None) << c.answer;
        if (answer != "stop") {
            EXPECT_FALSE(g_quit) << c.answer;
            screen.RunFor(200);
            EXPECT_TRUE(ScriptRunning()) << c.answer;
        }
    }
    EXPECT_TRUE(g_quit);
    EXPECT_TRUE(Stopping());
    EXPECT_EQ(screen.Turn(), FrameTurn::Quit);
    CloseWindow(); // the program's end: the script is stopped and waited for
    EXPECT_EQ(g_inst.finalCode, 0);
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        EXPECT_TRUE(g_inst.processDone);
        EXPECT_TRUE(g_inst.cancelled);
    }
    EXPECT_TRUE(Contains(Read(g_inst.installDir / "setup.log"), "Installation stopped by the player.\n"))
        << Read(g_inst.installDir / "setup.log");
    EXPECT_TRUE(Contains(LogText(), "[setup] the player stopped the installation while the setup script ran"))
        << LogText();
}

TEST_F(StopQuestion, AStopIsToldAsAStopNotAsAFailure) {
    const struct {
        const char* language;
        const char* title;
        const char* status;
        const char* line;
    } LANGUAGES[] = {
        {"english", "INSTALLATION STOPPED", "Stopped.", "You stopped the installation."},
        {"pt-br", "INSTALAÇÃO INTERROMPIDA", "Interrompido.", "Você interrompeu a instalação."},
    };
    for (const auto& l : LANGUAGES) {
        g_values.language = l.language;
        StartByClick();
        // Escape asks; the keys choose STOP and take it.
        screen.Key(SDLK_ESCAPE);
        ASSERT_EQ(g_modal, Modal::StopQuestion);
        Shot(std::string("stop-question-") + l.language);
        screen.Key(SDLK_RIGHT);
        EXPECT_EQ(StopQuestionChoice(), 0);
        screen.Key(SDLK_RETURN);
        EXPECT_EQ(g_modal, Modal::None);
        EXPECT_TRUE(Stopping() || StoppedByPlayer());
        ASSERT_TRUE(screen.RunUntil([] { return g_inst.phase != Phase::Running; }));

        EXPECT_EQ(g_inst.phase, Phase::Failed);
        EXPECT_TRUE(StoppedByPlayer());
        EXPECT_EQ(PanelTitle(), l.title);
        EXPECT_EQ(Error(), l.status);
        const std::vector<std::string> log = VisibleLog();
        EXPECT_NE(std::find(log.begin(), log.end(), l.line), log.end());
        const fs::path stopped = Shot(std::string("stopped-") + l.language);
        EXPECT_EQ(WarningPixels(stopped), 0u) << "no step is marked FAILED";
        EXPECT_TRUE(Contains(Read(g_inst.installDir / "setup.log"), "Installation stopped by the player.\n"));
        EXPECT_TRUE(Contains(LogText(), "[setup] the player stopped the installation")) << LogText();
        EXPECT_FALSE(g_quit);

        // EXIT, the main action of a screen that cannot play, has the
        // focus; Down goes around to TRY AGAIN, and Enter takes it.
        EXPECT_EQ(FocusedMenuEntry(), 2);
        screen.Key(SDLK_DOWN);
        EXPECT_EQ(FocusedMenuEntry(), 0);
        screen.Key(SDLK_RETURN);
        ASSERT_EQ(g_inst.phase, Phase::Setup);
    }

    // A run that fails by itself still says so, and marks its step.
    g_values.language = "english";
    Plan(R"([{"line": "@@step 2 | game"}, {"exit": 3}])");
    screen.LetButtonsSettle();
    screen.Click(FirstEntry());
    ASSERT_TRUE(screen.RunUntil([] { return g_inst.phase != Phase::Running; }));
    EXPECT_FALSE(StoppedByPlayer());
    EXPECT_EQ(PanelTitle(), "SOMETHING WENT WRONG");
    EXPECT_GT(WarningPixels(Shot("failed-english")), 0u);
}

TEST_F(StopQuestion, AStopWhileTheFilesAreCopiedIsTheRunsWholeSetupLog) {
    // The copy is held at one of its files until the stop has been asked.
    auto gate = std::make_unique<testsupport::OpenGate>(
        std::vector<fs::path>{tmp.path() / "image" / "payload" / "data" / "big.bin"});
    if (!gate->available()) GTEST_SKIP() << "fanotify permission events are not allowed here";
    std::ofstream(g_inst.installDir / "setup.log") << "the log of an earlier run\n";
    screen.LetButtonsSettle();
    screen.Click(FirstEntry());
    ASSERT_TRUE(gate->WaitForHeld(1));
    ASSERT_TRUE(g_inst.extracting);
    screen.Key(SDLK_ESCAPE);
    ASSERT_EQ(g_modal, Modal::StopQuestion);
    screen.Key(SDLK_LEFT);
    screen.Key(SDLK_SPACE);
    EXPECT_TRUE(Stopping());
    gate.reset();
    ASSERT_TRUE(screen.RunUntil([] { return g_inst.phase != Phase::Running; }));
    EXPECT_TRUE(StoppedByPlayer());
    EXPECT_EQ(PanelTitle(), "INSTALLATION STOPPED");
    EXPECT_EQ(Read(g_inst.installDir / "setup.log"), "Installation stopped by the player.\n");
    EXPECT_TRUE(Contains(LogText(), "[setup] the player stopped the installation while the files were being copied"))
        << LogText();
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        EXPECT_EQ(g_inst.process, 0) << "no setup script was started";
    }
    EXPECT_EQ(WarningPixels(Shot("stopped-while-copying")), 0u);
}

TEST_F(StopQuestion, AStopBetweenTheCopyAndTheScriptStartsNoScript) {
    // The frame that finishes the copy leaves the script's start to the next
    // frame; the player's STOP lands in between.
    screen.LetButtonsSettle();
    screen.Click(FirstEntry());
    ASSERT_EQ(g_inst.phase, Phase::Running);
    ASSERT_TRUE(screen.RunUntil([] { return g_inst.setupPending || g_inst.phase != Phase::Running; })) << Error();
    ASSERT_TRUE(g_inst.setupPending) << Error();
    StopInstall();
    ASSERT_TRUE(screen.RunUntil([] { return g_inst.phase != Phase::Running; }));
    EXPECT_TRUE(StoppedByPlayer());
    EXPECT_EQ(PanelTitle(), "INSTALLATION STOPPED");
    EXPECT_EQ(Read(g_inst.installDir / "setup.log"), "Installation stopped by the player.\n");
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    EXPECT_EQ(g_inst.process, 0) << "no setup script was started";
}

} // namespace
