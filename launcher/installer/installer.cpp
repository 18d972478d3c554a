// The installer's lifecycle: start-up, the per-frame update that advances
// the phase, cancellation, shutdown and unattended mode.
#include "launcher/installer/installer.h"

#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <strings.h>
#include <system_error>

#include "launcher/gpu/dlss_probe.h"
#include "launcher/installer/install_dir.h"
#include "launcher/installer/install_sequence.h"
#include "launcher/installer/install_stop.h"
#include "launcher/installer/maintenance_task.h"
#include "launcher/launcher.h"
#include "launcher/installer/prereq.h"
#include "launcher/installer/setup_script.h"
#include "launcher/installer/shortcuts.h"
#include "runtime/log.h"
#include "runtime/platform/text.h"
#include "runtime/settings/options.h"

namespace fs = std::filesystem;

// Index 0 is skipped as the program name. An option given as the last argument has no value and is
// ignored, and other arguments are passed over one at a time.
void PrepareInstaller(const std::vector<std::string>& commandLine) {
    g_payload = ReadPayload();
    g_inst.bundle = g_payload.present;
    for (size_t i = 1; i + 1 < commandLine.size(); ++i) {
        const std::string& arg = commandLine[i];
        if (arg == "--install-dir" || arg == "--shots") {
            std::error_code ec;
            fs::path value = fs::absolute(fs::path(commandLine[i + 1]), ec);
            // When the path cannot be made absolute against the current folder, it is kept as
            // given.
            if (ec) value = commandLine[i + 1];
            (arg == "--install-dir" ? g_inst.installDir : g_inst.shots) = value;
            ++i;
        }
    }
    // A default folder is used only for a bundled payload with no folder given.
    if (g_inst.bundle && g_inst.installDir.empty()) g_inst.installDir = DefaultInstallDir();
}

void InitInstaller() {
    g_values.language = InstallerPt() ? "pt-br" : "english";
    const fs::path game = GameFolder();
    const DumpProblem dump = CheckDump(game);
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        // Stored under the mutex, since UnattendedFailure reads the verdict under that mutex too.
        g_inst.dump = dump;
    }
    Log("[setup] game folder %s: %s%s%s", game.c_str(), dump.Ok() ? "compatible" : dump.en[0].c_str(),
        dump.en[1].empty() ? "" : " ", dump.en[1].c_str());
    if (g_inst.bundle) {
        Log("[setup] single-file installer %s: %zu files, %.0f MB; install folder %s", g_payload.tag.c_str(),
            g_payload.files.size(), static_cast<double>(g_payload.Bytes({})) / 1048576.0,
            g_inst.installDir.c_str());
        StartGpuCheck();
        // The game folder's size is measured only when a payload is bundled.
        g_inst.gameBytes = FolderBytes(game);
    }
    CheckPrerequisites();
}

// Handles at most one stage per frame, in this order: the end of extraction, the pending setup
// start, then the end of the running process.
void UpdateInstaller() {
    UpdateGpuCheck();
    SettleStop();
    UpdateMaintenance();

    if (g_inst.extracting) {
        std::string extractError;
        {
            std::lock_guard<std::mutex> lock(g_inst.mutex);
            // While the extractor thread has not set extractFinished, nothing else advances this
            // frame.
            if (!g_inst.extractFinished) return;
            extractError = g_inst.extractError;
        }
        // Joined without the lock held; extractFinished is already set, so the join only waits for
        // the thread to end.
        if (g_inst.extractor.joinable()) g_inst.extractor.join();
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        g_inst.extracting = false;
        if (extractError.empty()) {
            g_inst.python = plat::WidenUtf8(BundledPython().string());
            AddLogLine(InstallerText("Files extracted; building the game...", "Arquivos extraídos; montando o jogo..."));
            g_inst.step = 1;
            // Starting the script is left to the next frame's setupPending branch.
            g_inst.setupPending = true;
        } else {
            // "cancelled" is the text ExtractPayload returns for a stop, shown here as "Stopped.".
            g_inst.error = extractError == "cancelled" ? InstallerText("Stopped.", "Interrompido.") : extractError;
            g_inst.phase = Phase::Failed;
        }
        return;
    }

    if (g_inst.setupPending) {
        g_inst.setupPending = false;
        std::string reason;
        if (!StartSetup(plat::WidenUtf8(g_inst.pendingArgs), false, reason)) {
            const std::string headline = InstallerText("Could not start the installed Python (toolchain/python).",
                                                       "Não foi possível abrir o Python instalado (toolchain/python).");
            {
                std::lock_guard<std::mutex> lock(g_inst.mutex);
                g_inst.error = headline;
                AddLogLine(reason);
                g_inst.phase = Phase::Failed;
            }
            // Shown after the lock is released.
            ShowMessage(headline, reason);
        }
        return;
    }

    std::lock_guard<std::mutex> lock(g_inst.mutex);
    if (!g_inst.processDone || g_inst.process == 0) return;
    // Clearing the id makes this end be handled only once.
    g_inst.process = 0;
    // A prerequisite check also runs as the process; its end only marks the check as answered and
    // leaves the phase alone.
    if (g_inst.checking) {
        g_inst.checking = false;
        g_inst.checked = true;
        // Taken in by the frame loop: the screen shows the answer from now on.
        Log("[setup] prerequisite check: %d missing (status %d)", MissingCount(), g_inst.exitCode);
        return;
    }
    const bool done = g_inst.exitCode == 0;
    g_inst.phase = done ? Phase::Done : Phase::Failed;
    // 126 and 127 are what a program that could not be run ends with (an
    // interpreter whose libraries are missing, a command not found): the
    // last thing it said is the cause, shown instead of a pointer to the log.
    const bool couldNotRun = g_inst.exitCode == 126 || g_inst.exitCode == 127;
    // This cause is shown only when no earlier error exists, the run was not cancelled, and the
    // program left some output.
    if (!done && g_inst.error.empty() && !g_inst.cancelled && couldNotRun && !g_inst.lastOutput.empty()) {
        g_inst.error = InstallerText("The setup script could not run: ", "O script de instalação não pôde rodar: ") +
                       g_inst.lastOutput;
        Log("[setup] the setup script could not run (status %d): %s", g_inst.exitCode, g_inst.lastOutput.c_str());
    }
    if (!done && g_inst.error.empty()) {
        g_inst.error = g_inst.cancelled ? InstallerText("Stopped.", "Interrompido.")
                                        : InstallerText("setup.py failed (see the log).", "o setup.py falhou (veja o log).");
    }
    if (done && g_inst.bundle) {
        RememberInstallDir();
        g_inst.selected = 2;
    }
    // The version file is also written after a failed script when the game is ready, but a failed
    // write turns the phase to Failed only when the script succeeded.
    if (g_inst.bundle && (done || g_inst.gameReady) && !g_payload.tag.empty()) {
        std::string error;
        // The version file is the installation's last write: an installation
        // that could not make it (a full disk) has not finished.
        if (!WriteVersionFile(error) && done) {
            g_inst.phase = Phase::Failed;
            g_inst.gameReady = false;
            g_inst.error = InstallerText("The installation could not be finished: ",
                                         "A instalação não pôde ser concluída: ") + error;
            AddLogLine(g_inst.error);
            if (g_inst.logFile) {
                std::fprintf(g_inst.logFile, "%s\n", g_inst.error.c_str());
                std::fflush(g_inst.logFile);
            }
            Log("[setup] the installation failed at its last write: %s", error.c_str());
        }
    }
    // The setup log closes once the script has ended, whatever the outcome.
    if (g_inst.logFile) {
        std::fclose(g_inst.logFile);
        g_inst.logFile = nullptr;
    }
    Log("[setup] the setup script ended (status %d): %s", g_inst.exitCode,
        g_inst.phase == Phase::Done ? "installed" : g_inst.cancelled ? "stopped" : "failed");
}

void CancelInstall() {
    // Raised first, so extraction workers stop taking new files even when no process runs yet.
    g_inst.extract.cancel.exchange(true);
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    if (g_inst.process != 0 && !g_inst.processDone) {
        g_inst.cancelled = true;
        // A negative id sends SIGTERM to the whole process group; the end is seen later through
        // processDone.
        kill(-g_inst.process, SIGTERM);
    }
}

void InstallerExit(bool& quit) {
    // An unattended run that is ended before it has finished has failed.
    if (g_inst.autoFinish && g_inst.phase != Phase::Done) g_inst.finalCode = 1;
    if (g_inst.phase == Phase::Running) CancelInstall();
    // Shortcuts are applied on every exit, finished or not.
    ApplyShortcuts();
    quit = true;
}

void ShutdownInstaller() {
    // Cancelling first lets the joins below return.
    CancelInstall();
    ShutdownMaintenance();
    if (g_inst.extractor.joinable()) g_inst.extractor.join();
    if (g_inst.reader.joinable()) g_inst.reader.join();
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        // Closed only after the threads are joined, with the lock held.
        if (g_inst.logFile) {
            std::fclose(g_inst.logFile);
            g_inst.logFile = nullptr;
        }
    }
    if (!g_inst.probeDir.empty() && g_dlssProbe.state.load() == 2) {
        std::error_code ec;
        fs::remove_all(g_inst.probeDir, ec);
    }
}

namespace {

// Why an unattended run ends without a finished installation, in the
// installer's language: the failure, or what kept the installation from
// starting.
std::string UnattendedFailure() {
    // The reasons are tried in order: the recorded failure, then the game folder's verdict, then
    // the missing prerequisites, then a generic "did not start".
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    if (g_inst.phase == Phase::Failed && !g_inst.error.empty()) return g_inst.error;
    if (!g_inst.dump.Ok()) {
        const auto& lines = Pt() ? g_inst.dump.pt : g_inst.dump.en;
        return GameFolder().string() + ": " + lines[0] + (lines[1].empty() ? "" : " " + lines[1]);
    }
    std::string missing;
    for (const Prereq& item : g_inst.prereqs) {
        if (!item.ok) missing += (missing.empty() ? "" : ", ") + item.name;
    }
    if (!missing.empty()) return InstallerText("Missing: ", "Faltam: ") + missing;
    return InstallerText("Nothing was installed: the installation did not start.",
                         "Nada foi instalado: a instalação não começou.");
}

} // namespace

UnattendedResult UpdateUnattended(bool messageOpen, bool shotPending) {
    UnattendedResult result;
    // Starts once installation is possible and no dialog or screenshot is pending. It gives up
    // once every check has answered (and the GPU check too, for a bundle) and installation is
    // still impossible.
    if (g_inst.autoStart && g_inst.phase == Phase::Setup) {
        if (CanInstall() && !messageOpen && !shotPending) {
            g_inst.autoStart = false;
            StartInstall(false);
        } else if (g_inst.checked && !g_inst.checking && (!g_inst.bundle || g_inst.gpuKnown) && !CanInstall()) {
            g_inst.autoStart = false;
        }
    }
    // With --autofinish, any message dialog counts as failure: it is closed and the run quits with
    // code 1.
    if (g_inst.autoFinish && messageOpen) {
        result.closeMessage = true;
        g_inst.finalCode = 1;
        result.quit = true;
        return result;
    }
    // Ends once no start is pending and nothing runs; still in Setup, it first waits for the GPU
    // answer.
    if (g_inst.autoFinish && !g_inst.autoStart && g_inst.phase != Phase::Running && !shotPending &&
        (g_inst.phase != Phase::Setup || g_inst.gpuKnown)) {
        ApplyShortcuts();
        g_inst.finalCode = g_inst.phase == Phase::Done ? 0 : 1;
        if (g_inst.finalCode != 0) {
            // Nobody watches the window: the reason goes to standard error.
            const std::string why = UnattendedFailure();
            Log("[launcher] unattended run ended without a finished installation: %s", why.c_str());
            std::fprintf(stderr, "VelkorLauncher: %s\n", why.c_str());
        }
        result.quit = true;
    }
    return result;
}
