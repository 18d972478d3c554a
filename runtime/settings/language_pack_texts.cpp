// Language packs: the text files read, and the texts and letters of a pack
// rewritten into one of the game's P3D packages.
#include "runtime/platform/text.h"
#include "runtime/settings/language_pack_internal.h"
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "runtime/settings/settings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace settings::language_pack {

namespace fs = std::filesystem;
using menu_art::LE32;

namespace {

void StoreLE32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

void AppendLE32(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    StoreLE32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

// A hexadecimal hash with or without "0x": true when the whole text is one,
// `hash` then holding the low 32 bits of its value.
bool ParseHash(std::string_view text, uint32_t& hash) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty()) return false;
    uint32_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        value = value << 4 | uint32_t(digit);
    }
    hash = value;
    return true;
}

bool IsHexUnit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return c - u'A' + 10;
}

// ---- package rewrite: the pieces ----------------------------------------------

struct Rewrite {
    const std::vector<uint8_t>& data;
    const std::string& package;
    char letter;
    const std::vector<language_font::Recipe>& glyphs;
    const Texts& texts;
    RewriteCounts counts;
};

const std::u16string* Find(const StringMap* map, uint32_t hash) {
    if (!map) return nullptr;
    const auto it = map->find(hash);
    return it == map->end() ? nullptr : &it->second;
}

// One bible language chunk of `size` bytes at `offset`: rebuilt with the
// replacement texts when it is sound, of the rewrite's letter and has
// anything to replace; otherwise copied as it is.
void RebuildLanguage(Rewrite& r, size_t offset, size_t size, const BibleTexts& texts, std::vector<uint8_t>& out) {
    const uint8_t* chunk = r.data.data() + offset;
    const auto unchanged = [&] { out.insert(out.end(), chunk, chunk + size); };
    if (size < 26) return unchanged();
    const size_t L = chunk[12];
    if (LE32(chunk + 4) != LE32(chunk + 8) || 26 + L > size || char(chunk[13 + L]) != r.letter) return unchanged();
    const uint32_t count = LE32(chunk + 14 + L);
    const uint32_t bufferSize = LE32(chunk + 22 + L);
    if (26 + L + 8 * uint64_t(count) + bufferSize > size) return unchanged();
    const uint8_t* hashes = chunk + 26 + L;
    const uint8_t* offsets = hashes + 4 * size_t(count);
    const uint8_t* buffer = offsets + 4 * size_t(count);

    const StringMap* onlyHere = nullptr;
    if (const auto it = texts.byPackage.find(r.package); it != texts.byPackage.end()) onlyHere = &it->second;
    const StringMap* common = texts.common.empty() ? nullptr : &texts.common;
    std::vector<const std::u16string*> replacement(count, nullptr);
    size_t replaced = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t hash = LE32(hashes + 4 * size_t(i));
        const std::u16string* text = Find(onlyHere, hash);
        if (!text) text = Find(common, hash);
        if (text) {
            replacement[i] = text;
            ++replaced;
        }
    }
    if (replaced == 0) return unchanged();

    // The strings in index order, identical ones sharing one copy: each is
    // appended, looked for among those before it (by a hash of its units),
    // and taken back off when it was there already. A chunk whose sizes
    // would no longer fit their 32-bit fields is left as it was.
    const uint64_t fixed = 26 + L + 8 * uint64_t(count);
    std::u16string units;
    units.reserve(bufferSize / 2 + 64);
    std::vector<uint32_t> newOffsets(count);
    std::unordered_multimap<size_t, uint32_t> written;
    written.reserve(count);
    const std::hash<std::u16string_view> hasher;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t start = units.size();
        if (const std::u16string* text = replacement[i]) {
            units += *text;
        } else {
            for (size_t at = LE32(offsets + 4 * size_t(i)); at + 2 <= bufferSize; at += 2) {
                const char16_t unit = char16_t(buffer[at] | buffer[at + 1] << 8);
                if (unit == 0) break;
                units.push_back(unit);
            }
        }
        const size_t length = units.size() - start;
        const std::u16string_view text = std::u16string_view(units).substr(start, length);
        const size_t hash = hasher(text);
        bool shared = false;
        for (auto [it, end] = written.equal_range(hash); it != end; ++it) {
            const size_t before = it->second;
            if (before + length < start && units[before + length] == 0 &&
                std::u16string_view(units).substr(before, length) == text) {
                newOffsets[i] = uint32_t(2 * before);
                shared = true;
                break;
            }
        }
        if (shared) {
            units.resize(start);
            continue;
        }
        units.push_back(0);
        if (fixed + 2 * uint64_t(units.size()) > 0xFFFFFFFFu) return unchanged();
        written.emplace(hash, uint32_t(start));
        newOffsets[i] = uint32_t(2 * start);
    }

    const size_t head = out.size();
    out.insert(out.end(), chunk, chunk + 14 + L);  // head, name, letter
    AppendLE32(out, count);
    AppendLE32(out, LE32(chunk + 18 + L));  // modulo
    AppendLE32(out, uint32_t(2 * units.size()));
    out.insert(out.end(), hashes, hashes + 4 * size_t(count));
    size_t at = out.size();
    out.resize(at + 4 * size_t(count) + 2 * units.size());
    for (uint32_t i = 0; i < count; ++i, at += 4) StoreLE32(out.data() + at, newOffsets[i]);
    for (char16_t unit : units) {
        out[at++] = uint8_t(unit & 0xFF);
        out[at++] = uint8_t(unit >> 8);
    }
    const uint32_t length = uint32_t(out.size() - head);
    StoreLE32(out.data() + head + 4, length);
    StoreLE32(out.data() + head + 8, length);
    r.counts.languages += 1;
    r.counts.texts += replaced;
}

// The text bible named in a bible chunk at `begin` (its name read up to `end`).
const BibleTexts* BibleOf(const Rewrite& r, size_t begin, size_t end) {
    if (end - begin < 13) return nullptr;
    const uint8_t* p = r.data.data() + begin;
    const size_t n = std::min<size_t>(p[12], end - begin - 13);
    const char* name = reinterpret_cast<const char*>(p + 13);
    const std::string wanted = plat::AsciiLower(std::string_view(name, strnlen(name, n)));
    const auto it = r.texts.find(wanted);
    return it == r.texts.end() ? nullptr : &it->second;
}

// Copies the chunks in [begin, end) of the package to `out`, rewriting the
// bible language chunks below a text bible that has texts and the font
// chunks; a copied parent gets the total size of what was written for it.
// Nesting is followed with a stack of our own, so deep data cannot exhaust
// the thread's stack.
void RewriteChunks(Rewrite& r, size_t begin, size_t end, const BibleTexts* bible, std::vector<uint8_t>& out) {
    constexpr size_t NO_HEAD = size_t(-1);
    struct Range {
        size_t pos, end;
        const BibleTexts* bible;
        size_t head;  // where the parent's copy begins in `out`
    };
    const uint8_t* data = r.data.data();
    std::vector<Range> stack{{begin, end, bible, NO_HEAD}};
    while (!stack.empty()) {
        Range& range = stack.back();
        if (range.end - range.pos >= 12) {
            const size_t at = range.pos;
            const uint32_t id = LE32(data + at);
            const size_t H = LE32(data + at + 4), T = LE32(data + at + 8);
            if (T >= H && H >= 12 && T >= 12 && T <= range.end - at) {
                range.pos += T;
                if (range.bible && id == CHUNK_BIBLE_LANGUAGE) {
                    RebuildLanguage(r, at, T, *range.bible, out);
                } else if (id == menu_art::CHUNK_FONT && !r.glyphs.empty()) {
                    r.counts.composed += language_font::ComposeFont(data + at, T, r.glyphs, out, r.counts.fonts);
                } else {
                    const BibleTexts* inner = id == CHUNK_TEXT_BIBLE ? BibleOf(r, at, range.end) : nullptr;
                    const size_t head = out.size();
                    out.insert(out.end(), data + at, data + at + H);
                    stack.push_back({at + H, at + T, inner, head});  // `range` is not used after this
                }
                continue;
            }
        }
        // The rest of the range (shorter than a chunk head, or from a
        // malformed chunk on) as it is; then the parent's size.
        out.insert(out.end(), data + range.pos, data + range.end);
        if (range.head != NO_HEAD) StoreLE32(out.data() + range.head + 8, uint32_t(out.size() - range.head));
        stack.pop_back();
    }
}
} // namespace

std::u16string Unescape(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c != u'\\' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        const char16_t next = text[i + 1];
        if (next == u'\\' || next == u'n' || next == u't' || next == u'r') {
            out.push_back(next == u'\\' ? u'\\' : next == u'n' ? u'\n' : next == u't' ? u'\t' : u'\r');
            ++i;
        } else if (next == u'u' && i + 5 < text.size() && IsHexUnit(text[i + 2]) && IsHexUnit(text[i + 3]) &&
                   IsHexUnit(text[i + 4]) && IsHexUnit(text[i + 5])) {
            out.push_back(char16_t(HexValue(text[i + 2]) << 12 | HexValue(text[i + 3]) << 8 |
                                   HexValue(text[i + 4]) << 4 | HexValue(text[i + 5])));
            i += 5;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// ---- text files -------------------------------------------------------------------

size_t ReadTextsText(std::string_view text, const std::string& fileName, BibleTexts& texts, const Report& report) {
    std::vector<StringMap*> section{&texts.common};
    size_t count = 0;
    ForEachTextLine(text, [&](std::string_view line, int number) {
        if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = settings::Trim(line);
        if (trimmed.empty() || trimmed.front() == '#') return;
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            std::string names(trimmed.substr(1, trimmed.size() - 2));
            std::replace(names.begin(), names.end(), ',', ' ');
            section.clear();
            size_t at = 0;
            while (at < names.size()) {
                while (at < names.size() && std::isspace(static_cast<unsigned char>(names[at]))) ++at;
                size_t stop = at;
                while (stop < names.size() && !std::isspace(static_cast<unsigned char>(names[stop]))) ++stop;
                if (stop > at) section.push_back(&texts.byPackage[EntryName(names.substr(at, stop - at))]);
                at = stop;
            }
            if (section.empty()) section.push_back(&texts.common);
            return;
        }
        const size_t eq = line.find(" = ");
        uint32_t hash = 0;
        if (eq == std::string_view::npos || !ParseHash(settings::Trim(line.substr(0, eq)), hash)) {
            report(Format("[language] %s:%d: expected 0xHASH = text (line ignored)", fileName.c_str(), number), true);
            return;
        }
        const std::u16string value = Unescape(plat::Utf16FromUtf8(line.substr(eq + 3)));
        for (StringMap* map : section) (*map)[hash] = value;
        ++count;
    });
    return count;
}

size_t ReadTexts(const fs::path& file, BibleTexts& texts, const Report& report) {
    std::string text;
    if (!ReadRegularText(file, text)) return 0;
    return ReadTextsText(text, file.filename().string(), texts, report);
}

// ---- package rewrite ----------------------------------------------------------

bool RewritePackage(std::vector<uint8_t>& data, const std::string& package, char letter,
                    const std::vector<language_font::Recipe>& glyphs, const Texts& texts, const Report& report,
                    RewriteCounts* counts) {
    if (data.size() < 12) return false;
    std::vector<uint8_t> out(data.begin(), data.begin() + 12);  // the root chunk's head
    out.reserve(data.size() + data.size() / 16 + 4096);
    Rewrite r{data, package, letter, glyphs, texts, {}};
    RewriteChunks(r, 12, data.size(), nullptr, out);
    if (!r.counts.fonts.empty())
        report(Format("[language] %s fonts: %s", package.c_str(), r.counts.fonts.c_str()), false);
    if (counts) *counts = r.counts;
    if (r.counts.composed == 0 && r.counts.languages == 0) return false;
    StoreLE32(out.data() + 8, LE32(data.data() + 8) + uint32_t(out.size() - data.size()));
    report(Format("[language] %s: %zu text(s) in %d bible language chunk(s), %d glyph(s) composed", package.c_str(),
                  r.counts.texts, r.counts.languages, r.counts.composed), false);
    data.swap(out);
    return true;
}

} // namespace settings::language_pack
