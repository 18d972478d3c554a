// The screen hooks of the installer engine.
#include "launcher/installer/installer_ui.h"

#include <cstdio>
#include <mutex>

#include "launcher/installer/installer_state.h"
#include "runtime/log.h"

namespace {

// Screen hooks. Set once by the screen; read on the main thread.
std::mutex g_uiMutex;
InstallerUi g_ui;
std::string g_lastMessage[2];
bool g_quitRequested = false;

} // namespace

void SetInstallerUi(const InstallerUi& ui) {
    std::lock_guard<std::mutex> lock(g_uiMutex);
    g_ui = ui;
}

void ShowMessage(const std::string& line0, const std::string& line1) {
    // What the player is told is in the log too; an unattended run has nobody
    // to read the dialog, so it says it on standard error as well.
    const std::string text = line1.empty() ? line0 : line0 + " " + line1;
    Log("[launcher] message: %s", text.c_str());
    if (g_inst.autoFinish) std::fprintf(stderr, "VelkorLauncher: %s\n", text.c_str());
    InstallerUi ui;
    {
        std::lock_guard<std::mutex> lock(g_uiMutex);
        g_lastMessage[0] = line0;
        g_lastMessage[1] = line1;
        ui = g_ui;
    }
    if (ui.message) ui.message(line0, line1);
}

void RequestQuit() {
    InstallerUi ui;
    {
        std::lock_guard<std::mutex> lock(g_uiMutex);
        g_quitRequested = true;
        ui = g_ui;
    }
    if (ui.quit) ui.quit();
}

std::string LastMessage(int line) {
    std::lock_guard<std::mutex> lock(g_uiMutex);
    return line == 0 || line == 1 ? g_lastMessage[line] : std::string();
}

bool QuitRequested() {
    std::lock_guard<std::mutex> lock(g_uiMutex);
    return g_quitRequested;
}

void ClearInstallerUiState() {
    std::lock_guard<std::mutex> lock(g_uiMutex);
    g_lastMessage[0].clear();
    g_lastMessage[1].clear();
    g_quitRequested = false;
}
