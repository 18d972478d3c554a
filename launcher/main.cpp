// Entry point of the installer program; everything else lives in RunLauncher.
#include "launcher/launcher.h"
#include "launcher/restart.h"
#include "launcher/window.h"

int main(int argc, char** argv) {
    ReleaseQuitSignals();
    return RestartIfRequested(RunLauncher(argc, argv), QuitSignal);
}
