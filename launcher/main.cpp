// Entry point of the installer program; everything else lives in RunLauncher.
#include "launcher/launcher.h"
#include "launcher/restart.h"
#include "launcher/start_check.h"
#include "launcher/window.h"

int main(int argc, char** argv) {
    // Before anything is written or shown: a damaged single-file installer
    // ends here, and its start script says so.
    if (!StartedFileIsIntact()) return DAMAGED_FILE_EXIT;
    ReleaseQuitSignals();
    return RestartIfRequested(RunLauncher(argc, argv), QuitSignal);
}
