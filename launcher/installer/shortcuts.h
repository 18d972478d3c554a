#pragma once
// Desktop and applications-menu entries for the installed launcher, and the
// hand-over: starting the installed launcher, opening folders and files with
// the desktop's default application, and restarting the installer.
#include <filesystem>
#include <string>
#include <vector>

// Same file name on the desktop and in the applications folder.
inline constexpr const char* SHORTCUT_FILE = "velkorrecomp-velkorlumen.desktop";
inline constexpr const char* SHORTCUT_DESCRIPTION = "VelkorRecomp: Velkor of the Ombrax (launcher)";
// The installed launcher in the play folder.
inline constexpr const char* LAUNCHER_PROGRAM = "VelkorLauncher";

// Once, after a finished single-file installation: the desktop entry and the
// menu entry the user asked for. Does nothing otherwise.
void ApplyShortcuts();
// Writes one desktop entry starting `target`; mode 0755. The entry is written
// beside its name and renamed into place (a link there is replaced, not
// followed). Failures are logged.
void CreateShortcut(const std::filesystem::path& file, const std::filesystem::path& target,
                    const std::string& description);
// The Exec value for `target`: the path in double quotes with the Desktop Entry
// quoting, written with the key-file escapes (and "%" doubled).
std::string DesktopExecValue(const std::filesystem::path& target);
// `text` with the key-file string escapes (backslash, line feed, tab, carriage
// return).
std::string DesktopStringValue(const std::string& text);
// XDG_DESKTOP_DIR of user-dirs.dirs (when absolute), else <home>/Desktop;
// <home> is plat::HomeFolder, and relative XDG values are ignored. Empty
// when no home folder is known.
std::filesystem::path DesktopFolder();
// ($XDG_DATA_HOME, else <home>/.local/share)/applications; empty when no home
// folder is known.
std::filesystem::path ApplicationsFolder();
// Shortcuts, then starts the installed launcher in the finished folder and
// ends the installer when it started; otherwise says why in a message.
void OpenLauncher();
// Creates `folder` when needed and opens it with the file manager.
void OpenFolder(const std::filesystem::path& folder);
// Opens a path (as a file:// URL) or a URL with the desktop's default
// application through xdg-open. When xdg-open is missing, cannot run or
// reports a failure within a short wait, a message and a log line say why and
// the result is false. Main thread.
bool OpenWithDesktop(const std::filesystem::path& path);
// The arguments that give a restarted installer the current choices.
std::vector<std::string> InstallerRelaunchArgs();
// Restarts the installer with the pass-through arguments and the current
// choices: asks this run to end and records a restart of the same program in
// place (see launcher/restart.h). Returns whether it will restart (a message
// says why not).
bool Relaunch();
