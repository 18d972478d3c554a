#pragma once
// The installer's lifecycle calls of the program's spine: start-up, the
// per-frame update that advances the phase, cancellation, shutdown and
// unattended mode. Main thread.
#include <string>
#include <vector>

#include "launcher/installer/installer_state.h"

// Before the window: reads the payload and "--install-dir" / "--shots".
void PrepareInstaller(const std::vector<std::string>& commandLine);
// After the window and the fonts: language, dump verdict, GPU and prerequisite checks.
void InitInstaller();
// Once per frame on the main thread, before the screen is drawn.
void UpdateInstaller();
// Requests the end of the extraction and of the setup script; never waits.
void CancelInstall();
// Window close or quit request. Returns after asking the frame loop to end
// through `quit`. Under --autofinish a run that has not finished ends with
// final code 1.
void InstallerExit(bool& quit);
// After the frame loop: stops and joins the workers.
void ShutdownInstaller();

// Unattended mode (--autostart / --autofinish), evaluated by the frame right
// after UpdateInstaller. `messageOpen`: a message dialog is shown;
// `shotPending`: a screenshot series is still being taken.
struct UnattendedResult {
    bool closeMessage = false; // close the open message dialog
    bool quit = false;         // end the frame loop
};
UnattendedResult UpdateUnattended(bool messageOpen, bool shotPending);

