#pragma once
// Building blocks of the language packs (runtime/settings/language_pack.cpp),
// shared with their tests, fuzz targets and the pack tool. Not part of the
// public interface. Nothing here takes a lock; the readers are for start-up on
// one thread, and RewritePackage may run on any thread once the pack's texts
// and recipes no longer change.
#include "runtime/log.h"
#include "runtime/settings/language_font/language_font_compose.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace settings::language_pack {

// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The whole file, only when it is a regular file: it is opened without
// blocking and its type checked on the open descriptor, so a FIFO in a pack
// folder cannot stall the reader. False (text empty) otherwise.
bool ReadRegularText(const std::filesystem::path& file, std::string& text);

// Calls line(text, number) for every line of `text` ('\n' ends a line; a
// last line without one counts too), numbered from 1.
template <class Line>
void ForEachTextLine(std::string_view text, Line line) {
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        line(text.substr(start, end - start), ++number);
        start = end + 1;
    }
}

// Receives each diagnostic line (formatted, no line feed); `problem` is true
// for lines that tell of something ignored or skipped. The public entry points
// send every line to Log; the pack tool prints them.
using Report = std::function<void(const std::string& line, bool problem)>;

inline constexpr uint32_t CHUNK_TEXT_BIBLE = 0x1800D;
inline constexpr uint32_t CHUNK_BIBLE_LANGUAGE = 0x1800E;

// One accepted pack, as read from its language.toml.
struct Pack {
    std::string id;       // lower-cased
    std::string name;     // as written
    std::string base;     // id of the base language, lower-cased ("english" when absent)
    std::string archive = "default";  // base name of the RCF archive, lower-cased
    std::string folder;   // the pack folder as UTF-8 text
    std::string help1;    // English help text, may be empty
    std::string help2;    // Portuguese help text, may be empty
    std::filesystem::path root;
    std::vector<std::string> packages;  // archive entry names, normalised by EntryName
    std::vector<language_font::Recipe> glyphs;
};

// The replacement texts of one text bible, hash -> text.
using StringMap = std::unordered_map<uint32_t, std::u16string>;
struct BibleTexts {
    StringMap common;                            // applied in every package
    std::map<std::string, StringMap> byPackage;  // entry name -> texts of that package only
};
// Bible name (lower-cased file stem) -> its texts.
using Texts = std::map<std::string, BibleTexts>;

// "/" becomes "\", then spaces, tabs, CR and LF are trimmed and every byte
// lower-cased: the form of the archive's entry names.
std::string EntryName(std::string_view name);
// Every run of characters between a pair of double quotes, in order; a quote
// without a partner ends the scan.
std::vector<std::string> Strings(std::string_view value);
// The text escapes of a text file: \\ \n \t \r and \uXXXX; a backslash before
// anything else stays as it is.
std::u16string Unescape(std::u16string_view text);

// Reads one language.toml into `pack` (keys it does not hold keep their
// values). False only when the file cannot be opened or is not a regular file.
bool ReadPack(const std::filesystem::path& file, Pack& pack, const Report& report);
// The same over the file's text; `file` names it in messages.
void ReadPackText(std::string_view text, const std::string& file, Pack& pack, const Report& report);

// Reads one text file into `texts`; returns the number of entries read. A
// file that cannot be opened (or is not a regular file) gives 0.
size_t ReadTexts(const std::filesystem::path& file, BibleTexts& texts, const Report& report);
// The same over the file's text; `fileName` (without its folder) names it in
// messages.
size_t ReadTextsText(std::string_view text, const std::string& fileName, BibleTexts& texts,
                     const Report& report);

// The pack folders below `dir` in the order they load: directories holding a
// language.toml whose name does not begin with "_", sorted by path. Empty
// when `dir` is not a directory; listing errors end the listing.
std::vector<std::filesystem::path> PackFolders(const std::filesystem::path& dir);

enum class Verdict {
    Added,        // appended to `packs` and to the list of languages
    Incomplete,   // unreadable language.toml, or no id, name or packages
    UnknownBase,  // the base is not one of the game's own languages
    IdTaken,      // the list refused the id (another language has it, or it cannot be stored)
};
// Reads the pack in `folder` and adds its language when it is valid; the
// stored pack stays at the back of `packs` only when the verdict is Added.
// The language points into the stored pack, so `packs` must never move its
// elements (append only).
Verdict AddPack(const std::filesystem::path& folder, std::deque<Pack>& packs, const Report& report);

// Reads every "*.txt" file of the pack's texts folder (in name order) into
// `texts` under its lower-cased stem; returns the number of entries read.
size_t ReadPackTexts(const Pack& pack, Texts& texts, const Report& report);

// What one package rewrite did.
struct RewriteCounts {
    size_t texts = 0;   // strings replaced
    int languages = 0;  // bible language chunks rebuilt
    int composed = 0;   // glyphs composed
    std::string fonts;  // the composition summary of the font chunks
};

// Rewrites one P3D package in place: the strings of the bible language
// chunks of `letter` that `texts` replaces (texts of `package` over common
// ones) and the letters the recipes compose into its fonts. False, with
// `data` unchanged, when nothing was rewritten. `counts` (may be null)
// receives what was done.
bool RewritePackage(std::vector<uint8_t>& data, const std::string& package, char letter,
                    const std::vector<language_font::Recipe>& glyphs, const Texts& texts,
                    const Report& report, RewriteCounts* counts = nullptr);

// Takes a package rewrite: the archive's base name, the entry name, a label
// and the patcher (rcf_overlay::RegisterEntryRewrite has this form).
using Registrar = std::function<void(const std::string& archive, const std::string& entry,
                                     const std::string& label, rcf_overlay::EntryPatcher patcher)>;
// Reads the pack's texts into `texts` and registers one rewrite per package
// of the pack. The patchers keep references to `pack.glyphs` and `texts`,
// which must outlive them unchanged. Returns the number of texts read
// (nothing is registered when it is 0).
size_t RegisterPack(const Pack& pack, char letter, const std::string& voices, Texts& texts,
                    const Registrar& registrar, const Report& report);

// The pack tool's and the tests' view of the process-wide packs and of the
// texts RegisterLanguagePack read.
const std::deque<Pack>& LoadedPacks();
const Texts& LoadedTexts();

} // namespace settings::language_pack
