// Entry point of the installer program; everything else lives in RunLauncher.
#include "launcher/launcher.h"
#include "launcher/restart.h"

int main(int argc, char** argv) {
    return RestartIfRequested(RunLauncher(argc, argv));
}
