#pragma once
// Removing an installation: exactly the files and links its installed-files
// list names, its own records (version file, list, manifest, setup log), the
// desktop and menu entries that start it, the remembered install folder when
// it names this one, and the folders left empty; everything else (saves,
// settings, mods, files the player put there) is kept and reported.
//
// Nothing is removed outside the install folder and no link is followed: a
// link standing where a file or folder of the installation belongs is itself
// either removed (when listed) or kept, never gone through. Any thread may
// call these; two removals of one folder at once are refused by a lock.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// Places outside the install folder that the installation wrote to.
struct UninstallPlaces {
    std::filesystem::path desktopEntry; // the desktop entry; removed when it starts this installation
    std::filesystem::path menuEntry;    // the applications-menu entry; likewise
    std::filesystem::path memory;       // the remembered install folder; removed when it names this one
};

struct UninstallProgress {
    std::atomic<size_t> done{0};  // listed entries handled
    std::atomic<size_t> total{0}; // listed entries
};

struct UninstallReport {
    std::string refusal;               // why nothing was removed; empty when the removal ran
    std::vector<std::string> removed;  // what was removed (paths)
    std::vector<std::string> kept;     // what stays in the install folder (relative paths), the player's
    std::vector<std::string> problems; // listed things that could not be removed, with the reason
    bool Ok() const { return refusal.empty() && problems.empty(); }
};

// Whether `installDir` holds an installation (a version file and an
// installed-files list, both regular files, in a folder that is no link);
// otherwise `reason` says why not.
bool IsInstallation(const std::filesystem::path& installDir, std::string& reason);

// Removes the installation in `installDir` as described above.
UninstallReport Uninstall(const std::filesystem::path& installDir, const UninstallPlaces& places,
                          UninstallProgress& progress);

// The places of this user's session: DesktopFolder(), ApplicationsFolder()
// and InstallDirMemory().
UninstallPlaces SessionUninstallPlaces();
