#pragma once
// The installer screen of this process in single-file mode, ready to install:
// the synthetic dump with its art and the game fonts as the game folder, a
// payload written by the fixture (the stand-in setup script tools/setup.py and
// a toolchain interpreter that is the machine's python3), an install folder,
// HOME and the XDG folders in a temporary folder, the stand-in desktop tools
// (xdg-open, the launcher) first on PATH, and the window open under SDL's
// offscreen video driver, driven with real SDL events (ScreenDriver). The
// stand-in script follows the plan given to Plan(). The diagnostic log of the
// process gets a name of its own beside the test program (LogText()).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/installer/install_dir.h"
#include "launcher/installer/installer.h"
#include "launcher/installer/installer_payload.h"
#include "launcher/installer/installer_ui.h"
#include "launcher/launcher.h"
#include "launcher/screen/key_focus.h"
#include "launcher/screen/screen.h"
#include "launcher/window.h"
#include "runtime/log.h"
#include "runtime/paths.h"
#include "runtime/settings/menu_art/menu_art_fonts.h"
#include "tests/support/files.h"
#include "tests/support/installer_reset.h"
#include "tests/support/payload_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/screen_driver.h"
#include "tests/support/synthetic_dump.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class InstallScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Before anything is logged: this process's own diagnostic log.
        LogName() = "VelkorSetup-" + std::to_string(::getpid()) + ".log";
        SetLogFileName(LogName().c_str());
        Dump() = new TempDir("screen-dump");
        std::string error;
        if (!WriteSyntheticDump(Dump()->path(), error) ||
            !WriteDefaultRcf(Dump()->path(), GameFontsIn::Both, error)) {
            ADD_FAILURE() << error;
            return;
        }
        MountGame(Dump()->path());
        settings::menu_art::StartLoading();
        if (!settings::menu_art::Ready(30000)) ADD_FAILURE() << "the dump's art did not load";
    }
    static void TearDownTestSuite() {
        delete Dump();
        Dump() = nullptr;
        std::error_code ec;
        std::filesystem::remove(LogPath(), ec);
    }

    void SetUp() override {
        namespace fs = std::filesystem;
        setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
        payload_fixture::UseTemporaryHome(tmp.path() / "home");
        setenv("PATH", (fs::path(VELKOR_SOURCE_DIR) / "tests/support/bin").string().append(":/usr/bin:/bin").c_str(),
               1);
        setenv("XDG_OPEN_RECORD", OpenRecord().c_str(), 1);
        setenv("FAKE_LAUNCHER_RECORD", LauncherRecord().c_str(), 1);
        Plan(R"([{"line": "@@step 1 | tools"}, {"hang": true}])");

        python = RealPython();
        ASSERT_FALSE(python.empty()) << "no python3 for the stand-in setup script";
        const fs::path payload = tmp.path() / "image" / "payload";
        ASSERT_EQ(payload_fixture::WritePayload(
                      payload, "v1",
                      payload_fixture::SampleEntries(fs::path(VELKOR_SOURCE_DIR) / "tools/setup.py", python)),
                  "");
        g_payload = Payload();
        ASSERT_TRUE(ReadPayloadIndex(payload, g_payload));
        g_payload.present = true;

        ClearInstallerUiState();
        installer_reset::ResetRun();
        installer_reset::ResetChoices();
        g_keyFocus = KeyFocus(); // the first frame places the focus for a new screen
        g_values.language = "english";
        g_quit = false;
        g_modal = Modal::None;
        g_inst.bundle = true;
        g_inst.installDir = tmp.path() / "Games" / "Velkor";
        g_inst.gpuKnown = true;
        g_inst.dlss = false;
        g_inst.finalCode = 0;
        g_inst.gameBytes = 1;
        {
            std::lock_guard<std::mutex> lock(g_inst.mutex);
            g_inst.dump = DumpProblem();
            g_inst.prereqs.clear();
            g_inst.packages.clear();
        }
        CheckPrerequisites();
        ASSERT_TRUE(g_inst.checked);
        ASSERT_EQ(OpenWindow(false), 0) << SDL_GetError();
        LoadScreenArt();
        ASSERT_TRUE(g_artLoaded);
        screen.Turns(2);
    }

    void TearDown() override {
        screen.DetachPad();
        CloseWindow(); // stops and joins what still runs
        installer_reset::ResetRun();
        installer_reset::ResetChoices();
        g_payload = Payload();
        ClearInstallerUiState();
        g_modal = Modal::None;
        g_quit = false;
        g_values.language = "english";
    }

    // The stand-in script's plan for the next runs (tools/setup.py).
    void Plan(const std::string& json) {
        const std::filesystem::path plan = tmp.path() / "plan.json";
        std::ofstream(plan, std::ios::binary | std::ios::trunc) << json;
        setenv("VELKOR_STANDIN_PLAN", plan.c_str(), 1);
    }

    static std::string Read(const std::filesystem::path& file) { return ReadFile(file); }
    static std::filesystem::path LogPath() {
        return std::filesystem::read_symlink("/proc/self/exe").parent_path() / LogName();
    }
    static std::string LogText() { return Read(LogPath()); }
    std::filesystem::path OpenRecord() const { return tmp.path() / "xdg-open.txt"; }
    std::filesystem::path LauncherRecord() const { return tmp.path() / "launcher.txt"; }

    static std::vector<std::string> VisibleLog() {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        return g_inst.log;
    }
    static std::string Error() {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        return g_inst.error;
    }
    // The setup script has started and reported its first step.
    static bool ScriptRunning() {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        return g_inst.process != 0 && !g_inst.processDone && g_inst.step >= 1;
    }

    EnvGuard env{"SDL_VIDEO_DRIVER", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "PATH",
                 "XDG_OPEN_RECORD", "FAKE_LAUNCHER_RECORD", "VELKOR_STANDIN_PLAN"};
    TempDir tmp{"install-screen"};
    std::filesystem::path python;
    ScreenDriver screen;

private:
    static std::filesystem::path RealPython() {
        for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3", "/bin/python3"}) {
            if (::access(candidate, X_OK) == 0) return candidate;
        }
        return {};
    }
    static TempDir*& Dump() {
        static TempDir* dump = nullptr;
        return dump;
    }
    static std::string& LogName() {
        static std::string name;
        return name;
    }
};

} // namespace testsupport
