#pragma once
// Language packs: folders that add a game language on top of one of the
// game's own (texts rewritten inside the game's P3D packages, letters composed
// into its bitmap fonts, voices of the base language). Both functions are for
// start-up, on one thread, before the game reads its packages.
#include <filesystem>

namespace settings {

// Reads every pack folder directly below `dir` (in path order; folders whose
// name begins with "_" and folders without language.toml are skipped) and
// adds one language per valid pack to the list of languages. Problems are
// logged under "[language]"; none stops the program.
void LoadLanguagePacks(const std::filesystem::path& dir);

// When the start-up language comes from a pack: reads the pack's texts and
// registers one package rewrite per package the pack names with the RCF
// overlay. Does nothing for the game's own languages.
void RegisterLanguagePack();

} // namespace settings
