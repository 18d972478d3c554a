#pragma once
// The optional "HD AI Remaster" data (remastered textures and models in the
// shape of a mod folder under the data folder): where it is, whether it is
// there and covers the whole game, and adding it to the mod list at start-up.
// HdRemasterDir, HdRemasterAvailable and HdRemasterWholeGame are computed once
// and may be called from any thread after paths::Init; EnableHdRemaster runs on
// the main thread during start-up, before file lookups start.
#include <cstddef>
#include <filesystem>

namespace settings {

// Candidate folders relative to paths::Data(), in order of preference: the
// whole game, then the first level only.
constexpr size_t REMASTER_SUBDIR_COUNT = 2;
extern const char* const REMASTER_SUBDIRS[REMASTER_SUBDIR_COUNT];

// True when folder/rcf or folder/hd_textures is a directory (errors: false).
bool HasRemasterData(const std::filesystem::path& folder);

// The remaster folder for a data folder: the first candidate with data, else
// the whole-game location. (HdRemasterDir without the environment override.)
std::filesystem::path FindHdRemasterDir(const std::filesystem::path& dataDir);

// VELKOR_HD_REMASTER_DIR when set and not empty, else FindHdRemasterDir of
// paths::Data().
const std::filesystem::path& HdRemasterDir();
bool HdRemasterAvailable();
// Available, and not the first-level-only folder.
bool HdRemasterWholeGame();

// With the start-up hdRemaster on, appends the remaster folder to the mod list
// (lowest priority) unless it is missing or already listed; with it off, warns
// about remaster mods in the mods folder. Logs what it did.
void EnableHdRemaster();

} // namespace settings
