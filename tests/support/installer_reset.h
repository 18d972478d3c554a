#pragma once
// Puts the installer's one state object (g_inst) back between tests: the run
// (workers joined, phase, progress, output, setup.log closed) and the user's
// choices, each to the value of a fresh installer. Main thread; takes
// g_inst.mutex for the fields the workers share.
#include <cstdio>
#include <mutex>

#include "launcher/installer/installer_state.h"

namespace installer_reset {

// The values a fresh installer starts with.
inline const Installer& Fresh() {
    static const Installer fresh;
    return fresh;
}

// Joins the extraction and reader threads and forgets the last run.
inline void ResetRun() {
    if (g_inst.extractor.joinable()) g_inst.extractor.join();
    if (g_inst.reader.joinable()) g_inst.reader.join();
    g_inst.phase = Phase::Setup;
    g_inst.extracting = false;
    g_inst.setupPending = false;
    g_inst.pendingArgs.clear();
    g_inst.stopAsked = false;
    g_inst.extract.done.store(0);
    g_inst.extract.total.store(0);
    g_inst.extract.cancel.store(false);
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    g_inst.extractError.clear();
    g_inst.extractFinished = false;
    g_inst.log.clear();
    g_inst.step = 0;
    g_inst.stepDetail.clear();
    g_inst.progress = Fresh().progress;
    g_inst.download.clear();
    g_inst.error.clear();
    g_inst.hint.clear();
    g_inst.lastOutput.clear();
    g_inst.finishedDir.clear();
    g_inst.gameReady = false;
    g_inst.processDone = false;
    g_inst.exitCode = 0;
    g_inst.process = 0;
    g_inst.cancelled = false;
    if (g_inst.logFile) std::fclose(g_inst.logFile);
    g_inst.logFile = nullptr;
}

// The option rows, the install folder, the mode and the unattended switches.
inline void ResetChoices() {
    const Installer& fresh = Fresh();
    g_inst.bundle = fresh.bundle;
    g_inst.installDir.clear();
    g_inst.subtitles = fresh.subtitles;
    g_inst.remaster = fresh.remaster;
    g_inst.extractAssets = fresh.extractAssets;
    g_inst.copyGame = fresh.copyGame;
    g_inst.desktopShortcut = fresh.desktopShortcut;
    g_inst.startMenu = fresh.startMenu;
    g_inst.shortcutsDone = false;
    g_inst.shots.clear();
    g_inst.selected = 0;
    g_inst.mouseMode = false;
    g_inst.autoStart = false;
    g_inst.autoFinish = false;
}

} // namespace installer_reset
