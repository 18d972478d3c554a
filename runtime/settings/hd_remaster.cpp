/*
 * Locates the optional remaster data folder and adds it to the virtual file system's mod list. The
 * folder is chosen once, under a once_flag, from the environment override or else the first
 * candidate under the data folder that has an rcf or hd_textures directory; HdRemasterDir,
 * HdRemasterAvailable and HdRemasterWholeGame all read that cached result. EnableHdRemaster
 * matches the folder against the listed mods by file identity, not by path text, and uses the
 * start-up hdRemaster setting to choose between warning about loaded remaster mods and adding the
 * folder.
 */
#include "runtime/settings/hd_remaster.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "runtime/fs/vfs.h"
#include "runtime/log.h"
#include "runtime/paths.h"
#include "runtime/settings/settings.h"
#include "runtime/platform/text.h"

namespace fs = std::filesystem;

namespace settings {

// The whole-game folder comes first. It is also what FindHdRemasterDir returns when neither folder
// has data, and HdRemasterWholeGame tells the second apart by its last component.
const char* const REMASTER_SUBDIRS[REMASTER_SUBDIR_COUNT] = {
    "remaster_full/mods/remaster_full",
    "remaster_l1/mods_final/remaster_l1_final",
};

namespace {

std::once_flag g_dirOnce;
fs::path g_dir;
bool g_available = false;

// The first caller computes the folder while any concurrent caller waits; g_dir and g_available
// are written only inside, so afterwards they are read without a lock. A folder from the
// environment is checked for data like any other.
void FindOnce() {
    std::call_once(g_dirOnce, [] {
        const char* forced = std::getenv("VELKOR_HD_REMASTER_DIR");
        g_dir = forced && *forced ? fs::path(forced) : FindHdRemasterDir(paths::Data());
        g_available = HasRemasterData(g_dir);
    });
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool IsDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// equivalent reports an error when either path does not exist, which counts as different folders;
// existing paths are compared by identity, so differently spelt paths to one folder match.
bool SameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}


} // namespace

bool HasRemasterData(const fs::path& folder) {
    return IsDirectory(folder / "rcf") || IsDirectory(folder / "hd_textures");
}

fs::path FindHdRemasterDir(const fs::path& dataDir) {
    for (const char* subdir : REMASTER_SUBDIRS) {
        fs::path candidate = dataDir / subdir;
        if (HasRemasterData(candidate)) return candidate;
    }
    return dataDir / REMASTER_SUBDIRS[0];
}

const fs::path& HdRemasterDir() {
    FindOnce();
    return g_dir;
}

bool HdRemasterAvailable() {
    FindOnce();
    return g_available;
}

// Decided by the last component alone, so a folder from the environment named remaster_l1_final
// also counts as first-level only.
bool HdRemasterWholeGame() {
    return HdRemasterAvailable() && HdRemasterDir().filename() != "remaster_l1_final";
}

void EnableHdRemaster() {
    const fs::path& dir = HdRemasterDir();
    const bool wanted = AtStartup().hdRemaster;
    bool listed = false;
    for (const vfs::ModInfo& mod : vfs::Mods()) {
        const bool isRemaster = SameFolder(mod.root, dir);
        listed = listed || isRemaster;
        // With the setting off, every mod that is the remaster folder or whose name contains
        // "remaster" in any case gets a warning; listed is gathered in the same pass.
        if (!wanted && (isRemaster || plat::AsciiLower(mod.name).find("remaster") != std::string::npos)) {
            Log("[remaster] WARNING: the mod \"%s\" (%s) is in the mods folder and is loaded even with "
                "graphics.hd_remaster = false",
                mod.name.c_str(), mod.root.c_str());
        }
    }
    if (!wanted) return;
    if (!HdRemasterAvailable()) {
        Log("[remaster] graphics.hd_remaster = true, but %s has no remaster data: playing without it", dir.c_str());
    } else if (listed) {
        Log("[remaster] HD AI Remaster: %s is already in the mod list", dir.c_str());
    } else {
        Log("[remaster] HD AI Remaster on: mod %s", dir.c_str());
        // The mod is named after the folder's last component, "remaster_full" for the default
        // location.
        vfs::AddMod(vfs::ModInfo{dir.filename().string(), dir});
    }
}

} // namespace settings
