// Language packs: language.toml read, packs added as languages, their texts
// read and the package rewrites registered.
#include "runtime/settings/language_pack.h"

#include "runtime/platform/text.h"
#include "runtime/settings/language_pack_internal.h"
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "runtime/settings/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings::language_pack {

namespace fs = std::filesystem;
using menu_art::LE32;

namespace {

// Packs live in a deque because each added Language holds c_str pointers into its Pack's strings;
// emplace_back never moves existing entries, and pop_back removes only the newest, so those
// pointers stay valid.
std::deque<Pack> g_packs;
// RegisterPack fills this table, and the package rewrites it registers keep a reference to it, so
// it must outlive them.
Texts g_texts;

// The warning flag is ignored: every report goes to the log the same way, passed as a "%s"
// argument so a percent sign in a pack's text is not read as a format.
void ToLog(const std::string& line, bool) { Log("%s", line.c_str()); }

std::string TrimText(std::string_view text) { return std::string(settings::Trim(text)); }

} // namespace

// A va_list is used up by one vsnprintf, so the length is measured on one copy and the text
// written from another. The buffer gets n + 1 bytes for the terminating NUL and is then cut to n.
// An empty result or an encoding error (n <= 0) gives an empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        out.resize(size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(size_t(n));
    }
    va_end(again);
    return out;
}

// O_NONBLOCK keeps the open from hanging on a FIFO. fstat runs on the opened descriptor, so the
// regular-file check and the read see the same file. Reads interrupted by EINTR are retried. On
// any failure the text is cleared and false returned; an empty file gives true and empty text.
bool ReadRegularText(const fs::path& file, std::string& text) {
    text.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        text.append(buffer, size_t(got));
    }
    ::close(fd);
    if (!ok) text.clear();
    return ok;
}

// ---- names and values -----------------------------------------------------------

std::string EntryName(std::string_view name) {
    // Makes spellings comparable: " Art/Menu.P3D" and "art\menu.p3d" both become "art\menu.p3d".
    std::string text(name);
    std::replace(text.begin(), text.end(), '/', '\\');
    return plat::AsciiLower(settings::Trim(text));
}

// Each pair of double quotes gives the text between them, with no escapes, so a quote cannot be
// part of a string. An unmatched final quote is dropped: `["a", "b` gives only "a".
std::vector<std::string> Strings(std::string_view value) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t open = value.find('"', at);
        if (open == std::string_view::npos) break;
        const size_t close = value.find('"', open + 1);
        if (close == std::string_view::npos) break;
        out.emplace_back(value.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return out;
}

// ---- language.toml ----------------------------------------------------------------

void ReadPackText(std::string_view text, const std::string& file, Pack& pack, const Report& report) {
    // A non-empty key on entry means the previous line left an array open; this line is then
    // joined to its value with a space.
    std::string key, value;
    ForEachTextLine(text, [&](std::string_view line, int) {
        const std::string_view trimmed = settings::Trim(line);
        if (!key.empty()) {
            value += ' ';
            value += trimmed;
        } else {
            if (trimmed.empty() || trimmed.front() == '#') return;
            const size_t eq = trimmed.find('=');
            if (eq == std::string_view::npos) return;
            key = plat::AsciiLower(settings::Trim(trimmed.substr(0, eq)));
            value = TrimText(trimmed.substr(eq + 1));
        }
        // A comment ends the value ("#" inside quotes belongs to the text).
        bool quoted = false;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '"') quoted = !quoted;
            else if (value[i] == '#' && !quoted) {
                value = TrimText(std::string_view(value).substr(0, i));
                break;
            }
        }
        // An array without its "]" goes on on the next line.
        if (!value.empty() && value.front() == '[' && value.find(']') == std::string::npos) return;

        // Single-value keys take the first quoted string, so an unquoted value such as `id =
        // french` sets an empty id, which AddPack then refuses.
        const std::vector<std::string> strings = Strings(value);
        const std::string first = strings.empty() ? std::string() : strings[0];
        if (key == "id") pack.id = plat::AsciiLower(first);
        else if (key == "name") pack.name = first;
        else if (key == "base") pack.base = plat::AsciiLower(first);
        else if (key == "archive") pack.archive = plat::AsciiLower(first);
        else if (key == "help") {
            // The two help strings fill the language's two help lines; a missing second one leaves
            // that line empty.
            pack.help1 = first;
            pack.help2 = strings.size() > 1 ? strings[1] : std::string();
        } else if (key == "packages") {
            // Package names are normalised the same way as the archive entries they are matched
            // against later.
            for (const std::string& s : strings) pack.packages.push_back(EntryName(s));
        } else if (key == "glyphs") {
            for (const std::string& s : strings) {
                language_font::Recipe recipe;
                // Recipes are parsed as UTF-16; a recipe that does not parse is reported and
                // skipped, and the others are kept.
                if (language_font::ParseRecipe(plat::Utf16FromUtf8(s), recipe)) {
                    pack.glyphs.push_back(recipe);
                } else {
                    report(Format("[language] %s: glyph recipe \"%s\" is not \"x = base + accent - accent base\" "
                                  "(ignored)",
                                  file.c_str(), s.c_str()), true);
                }
            }
        }
        // The key is cleared only once its value is complete, so an unknown key is read and then
        // silently ignored.
        key.clear();
    });
    // A value still open at the end of the file is dropped.
}

// False only when the file cannot be read; missing fields are for the caller to judge.
bool ReadPack(const fs::path& file, Pack& pack, const Report& report) {
    std::string text;
    if (!ReadRegularText(file, text)) return false;
    ReadPackText(text, file.string(), pack, report);
    return true;
}

// ---- packs ------------------------------------------------------------------------

std::vector<fs::path> PackFolders(const fs::path& dir) {
    // A folder counts as a pack only when it holds a language.toml and its name does not start
    // with '_'. An iteration error ends the scan, keeping the folders found so far. The result is
    // sorted, so load order does not depend on directory order.
    std::vector<fs::path> folders;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return folders;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        const std::string name = folder.filename().string();
        std::error_code typeError, existsError;
        if (name.empty() || name.front() == '_') continue;
        if (!fs::is_directory(folder, typeError) || !fs::exists(folder / "language.toml", existsError)) continue;
        folders.push_back(folder);
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

Verdict AddPack(const fs::path& folder, std::deque<Pack>& packs, const Report& report) {
    Pack pack;
    pack.root = folder;
    pack.folder = folder.string();
    if (!ReadPack(folder / "language.toml", pack, report) || pack.id.empty() || pack.name.empty() ||
        pack.packages.empty()) {
        report(Format("[language] %s\\language.toml: needs id, name and packages; pack ignored", pack.folder.c_str()),
               true);
        return Verdict::Incomplete;
    }
    // Without a base, the pack is laid over English.
    if (pack.base.empty()) pack.base = "english";
    // A copy: adding a language may move the list's entries.
    const Language base = LanguageById(pack.base);
    // The id comparison refuses a lookup that came back with a different language. The pack check
    // refuses a base that is itself a pack, so packs never chain.
    if (pack.base != base.id || base.pack != nullptr) {
        report(Format("[language] %s: unknown base language \"%s\"; pack ignored", pack.id.c_str(),
                      pack.base.c_str()),
               true);
        return Verdict::UnknownBase;
    }

    // The pack is stored before AddLanguage because the Language points into the stored strings.
    // On refusal, pop_back removes it again.
    const Pack& stored = packs.emplace_back(std::move(pack));
    Language language = base;
    language.id = stored.id.c_str();
    language.name = stored.name.c_str();
    language.pack = stored.folder.c_str();
    language.help[0] = stored.help1.empty() ? nullptr : stored.help1.c_str();
    language.help[1] = stored.help2.empty() ? nullptr : stored.help2.c_str();
    if (!AddLanguage(language)) {
        // The list also refuses ids that settings.toml could not carry.
        if (LanguageById(stored.id).id == stored.id) {
            report(Format("[language] %s: id already used by another language; pack ignored", stored.id.c_str()), true);
        } else {
            report(Format("[language] %s: id cannot be stored in settings.toml (a double quote or a line break); "
                          "pack ignored",
                          stored.id.c_str()), true);
        }
        packs.pop_back();
        return Verdict::IdTaken;
    }
    report(Format("[language] pack %s (%s): base %s, %zu package(s) in %s.rcf", stored.id.c_str(),
                  stored.name.c_str(), base.id, stored.packages.size(), stored.archive.c_str()), false);
    return Verdict::Added;
}

// Only regular files with a .txt extension (in any case) are read, in sorted order. Each file's
// lowercase stem names its table, so "Menu.txt" and "menu.TXT" fill the same table. The result is
// the sum of what ReadTexts counted.
size_t ReadPackTexts(const Pack& pack, Texts& texts, const Report& report) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(pack.root / "texts", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || plat::AsciiLower(it->path().extension().string()) != ".txt") continue;
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    size_t total = 0;
    for (const fs::path& file : files) total += ReadTexts(file, texts[plat::AsciiLower(file.stem().string())], report);
    return total;
}

size_t RegisterPack(const Pack& pack, char letter, const std::string& voices, Texts& texts,
                    const Registrar& registrar, const Report& report) {
    // With no texts, no rewrite is registered at all, so the base language's text shows unchanged.
    const size_t total = ReadPackTexts(pack, texts, report);
    if (total == 0) {
        report(Format("[language] %s: no texts in %s\\texts; the game shows %s", pack.id.c_str(), pack.folder.c_str(),
                      pack.base.c_str()), true);
        return 0;
    }
    // The glyphs and the table are captured by reference: both the pack in g_packs and the texts
    // must outlive every registered rewrite. Each package name is captured by value.
    const std::vector<language_font::Recipe>& glyphs = pack.glyphs;
    const Texts& table = texts;
    for (const std::string& package : pack.packages) {
        registrar(pack.archive, package, "idioma " + pack.id,
                  [package, letter, &glyphs, &table](std::vector<uint8_t>& data) {
                      return RewritePackage(data, package, letter, glyphs, table, ToLog);
                  });
    }
    report(Format("[language] %s: %zu text(s) from %zu bible file(s), texts of letter %c rewritten in %zu "
                  "package(s); voices %s",
                  pack.id.c_str(), total, texts.size(), letter, pack.packages.size(), voices.c_str()), false);
    return total;
}

const std::deque<Pack>& LoadedPacks() { return g_packs; }
const Texts& LoadedTexts() { return g_texts; }

} // namespace settings::language_pack

namespace settings {

// Folders are added in sorted order, so when two packs share an id, the folder that sorts first is
// kept and the other is reported.
void LoadLanguagePacks(const std::filesystem::path& dir) {
    for (const std::filesystem::path& folder : language_pack::PackFolders(dir))
        language_pack::AddPack(folder, language_pack::g_packs, language_pack::ToLog);
}

// Acts only when the startup language came from a pack. AddLanguage keeps ids unique, so at most
// one pack matches. A language without a voice archive reports an empty voices name.
void RegisterLanguagePack() {
    const Language& language = StartupLanguage();
    if (!language.pack) return;
    for (const language_pack::Pack& pack : language_pack::g_packs) {
        if (pack.id != language.id) continue;
        language_pack::RegisterPack(pack, language.letter, language.voiceRcf ? language.voiceRcf : "",
                                    language_pack::g_texts, rcf_overlay::RegisterEntryRewrite,
                                    language_pack::ToLog);
        return;
    }
}

} // namespace settings
