#pragma once
// How the installer asks the player for a folder (the game folder, the
// install folder): the desktop's folder dialog in a child process while the
// installer's window keeps drawing and says that it waits (with a way out),
// or the folder browser inside the window when no desktop dialog can be
// shown, in a handheld's game mode, or when the player's last input came from
// a gamepad. Without a window (and none allowed yet) the desktop's dialog is
// waited for as before. Main thread, between frames.
#include <filesystem>
#include <string>

#include "runtime/platform/platform.h"

// Asks for a folder with `prompt`, starting in `start` (the home folder when
// empty). The choice's folder is empty when the player cancelled; `shown` is
// false (with `problem`) only when no way of choosing could be shown at all.
plat::FolderChoice ChooseFolderForInstaller(const std::string& prompt, const std::filesystem::path& start);

// The program that shows the desktop portal's chooser (RunLauncher names
// itself, which answers to "--choose-folder"); empty: no portal is asked.
void SetPortalHelper(const std::filesystem::path& program);

// A handheld's game mode (a gamescope session): there is no desktop there to
// show a folder dialog on, and no on-screen keyboard for one.
bool GameModeSession();
