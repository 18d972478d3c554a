// The player's stop of a running installation.
#include "launcher/installer/install_stop.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "launcher/installer/installer.h"
#include "runtime/fs/confined_folder.h"
#include "runtime/log.h"

namespace {

// The line setup.log gets (the script's own output is English too).
const char* const SETUP_LOG_LINE = "Installation stopped by the player.";

// setup.log says that the player stopped the run: after what the script wrote
// so far, or, while the files are still being copied and no script has
// written anything, as this run's whole log.
void NoteInSetupLog() {
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        if (g_inst.logFile) {
            std::fputs(SETUP_LOG_LINE, g_inst.logFile);
            std::fputc('\n', g_inst.logFile);
            std::fflush(g_inst.logFile);
            return;
        }
    }
    std::string error;
    if (!ReplaceFile(SetupLog(), std::string(SETUP_LOG_LINE) + "\n", 0644, error)) {
        Log("[setup] setup.log not written: %s", error.c_str());
    }
}

} // namespace

void StopInstall() {
    if (g_inst.phase != Phase::Running || g_inst.stopAsked) return;
    g_inst.stopAsked = true;
    const bool copying = g_inst.extracting || g_inst.setupPending;
    Log("[setup] the player stopped the installation %s",
        copying ? "while the files were being copied" : "while the setup script ran");
    NoteInSetupLog();
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        AddLogLine(InstallerText("You stopped the installation.", "Você interrompeu a instalação."));
    }
    CancelInstall();
}

bool Stopping() { return g_inst.phase == Phase::Running && g_inst.stopAsked; }

bool StoppedByPlayer() { return g_inst.phase == Phase::Failed && g_inst.stopAsked; }

void SettleStop() {
    if (!Stopping() || !g_inst.setupPending) return;
    g_inst.setupPending = false;
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    g_inst.error = InstallerText("Stopped.", "Interrompido.");
    g_inst.phase = Phase::Failed;
}
