#pragma once
// The folder browser inside the installer's window, for where no desktop
// folder dialog can be shown or used (a handheld's game mode, a gamepad in
// hand, no dialog tool): the places (the home folder, the mounted drives
// under /run/media/<user> and /media) and the folders of the current folder
// in a list driven by the D-pad (or the arrow keys, or the mouse), A to open,
// B to go one folder up, and the buttons "use this folder", "new folder"
// (named with the keyboard, or a fixed suggestion) and "cancel". Main thread,
// between frames (it runs as a WindowDialog).
#include <filesystem>
#include <string>
#include <vector>

// Shows the browser with `prompt` (and `note`, when not empty, saying why
// the installer's own browser is used) starting in `start` (the home folder
// when empty or unreadable). True with `chosen` set when the player used a
// folder; false when they cancelled or there is no window.
bool BrowseForFolder(const std::string& prompt, const std::filesystem::path& start, const std::string& note,
                     std::filesystem::path& chosen);

// One place of the browser's list: a label in the shown language and its
// folder.
struct BrowserPlace {
    std::string label;
    std::filesystem::path folder;
};
// The home folder, then the mounted drives: the folders in /run/media/<user>,
// /media/<user> and /media (but not /media/<user> itself), each once, sorted
// by name within its parent. `mediaRoots` replaces {"/run/media", "/media"}
// (tests).
std::vector<BrowserPlace> BrowserPlaces(const std::vector<std::filesystem::path>& mediaRoots = {});
// The folders in `folder` that are not hidden, sorted by name without regard
// to case; links to folders count as folders. Empty when it cannot be read.
std::vector<std::string> BrowserFolders(const std::filesystem::path& folder, bool& readable);
// Whether `name` can be a new folder's name: not empty, not "." or "..", no
// "/" and no NUL, at most 255 bytes.
bool NewFolderNameOk(const std::string& name);
