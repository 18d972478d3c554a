// System fonts and the text canvas. FreeType and fontconfig are opened at run
// time; the few structures read from FreeType are declared here with the
// layout of FreeType 2's public interface.
#include "runtime/platform/text_canvas.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "runtime/log.h"
#include "runtime/platform/platform.h"

namespace plat {
namespace {

// ---- FreeType 2 public structures (only as far as they are read) -------------

using FT_Error = int;
using FT_Pos = long;
using FT_Fixed = long;
using FT_Long = long;
// Opaque: only handles to it are passed back to FreeType.
struct FT_LibraryRec;
using FT_Library = FT_LibraryRec*;
struct FT_Generic {
    void* data;
    void (*finalizer)(void*);
};
struct FT_Vector {
    FT_Pos x, y;
};
struct FT_BBox {
    FT_Pos xMin, yMin, xMax, yMax;
};
struct FT_Bitmap {
    unsigned int rows;
    unsigned int width;
    int pitch;
    unsigned char* buffer;
    unsigned short num_grays;
    unsigned char pixel_mode;
    unsigned char palette_mode;
    void* palette;
};
struct FT_Glyph_Metrics {
    FT_Pos width, height, horiBearingX, horiBearingY, horiAdvance, vertBearingX, vertBearingY, vertAdvance;
};
// Field order matches FreeType's glyph slot up to bitmap_top, the last field read. A removed or
// misplaced field shifts every offset after it.
struct FT_GlyphSlotRec {
    FT_Library library;
    void* face;
    FT_GlyphSlotRec* next;
    unsigned int glyph_index;
    FT_Generic generic;
    FT_Glyph_Metrics metrics;
    FT_Fixed linearHoriAdvance;
    FT_Fixed linearVertAdvance;
    FT_Vector advance;
    unsigned int format;
    FT_Bitmap bitmap;
    int bitmap_left;
    int bitmap_top;
};
// Values in 26.6 fixed point (1/64 pixel). SetFont rounds ascender and descender to whole pixels.
struct FT_Size_Metrics {
    unsigned short x_ppem, y_ppem;
    FT_Fixed x_scale, y_scale;
    FT_Pos ascender, descender, height, max_advance;
};
struct FT_SizeRec {
    void* face;
    FT_Generic generic;
    FT_Size_Metrics metrics;
};
// Declared only as far as size, the last member read. glyph and size are found through the sizes
// of all members before them, so none may be removed or reordered.
struct FT_FaceRec {
    FT_Long num_faces, face_index, face_flags, style_flags, num_glyphs;
    char* family_name;
    char* style_name;
    int num_fixed_sizes;
    void* available_sizes;
    int num_charmaps;
    void* charmaps;
    FT_Generic generic;
    FT_BBox bbox;
    unsigned short units_per_EM;
    short ascender, descender, height, max_advance_width, max_advance_height, underline_position,
        underline_thickness;
    FT_GlyphSlotRec* glyph;
    FT_SizeRec* size;
};
using FT_Face = FT_FaceRec*;
constexpr int FT_LOAD_RENDER_LIGHT = 0x10004;  // FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT

// fontconfig handles and constants.
struct FcPattern;
struct FcConfig;
struct FcCharSet;
using FcBool = int;
using FcChar8 = unsigned char;
constexpr int FC_MATCH_PATTERN = 0;
constexpr int FC_RESULT_MATCH = 0;

// Entry points resolved by name from the libraries opened in Load. Load hands the table out only
// when every pointer was found.
struct Api {
    FT_Error (*FT_Init_FreeType)(FT_Library*);
    FT_Error (*FT_New_Face)(FT_Library, const char*, FT_Long, FT_Face*);
    FT_Error (*FT_Set_Pixel_Sizes)(FT_Face, unsigned int, unsigned int);
    unsigned int (*FT_Get_Char_Index)(FT_Face, unsigned long);
    FT_Error (*FT_Load_Glyph)(FT_Face, unsigned int, int);
    FcBool (*FcInit)();
    FcPattern* (*FcPatternCreate)();
    FcBool (*FcPatternAddString)(FcPattern*, const char*, const FcChar8*);
    FcBool (*FcPatternAddInteger)(FcPattern*, const char*, int);
    FcBool (*FcPatternAddBool)(FcPattern*, const char*, FcBool);
    FcBool (*FcConfigSubstitute)(FcConfig*, FcPattern*, int);
    void (*FcDefaultSubstitute)(FcPattern*);
    FcPattern* (*FcFontMatch)(FcConfig*, FcPattern*, int*);
    int (*FcPatternGetString)(const FcPattern*, const char*, int, FcChar8**);
    void (*FcPatternDestroy)(FcPattern*);
};

// A null library resolves to nothing, so a failed OpenLibrary simply makes the caller's && chain
// false.
template <typename T>
bool Resolve(void* library, const char* name, T& slot) {
    void* symbol = library ? FindSymbol(library, name) : nullptr;
    slot = reinterpret_cast<T>(symbol);
    return symbol != nullptr;
}

// fontconfig is opened only after FreeType was. The && chain stops at the first missing symbol and
// leaves the later slots null, and the table is then not returned. Nothing here closes the
// libraries; the table's pointers are used for the rest of the process.
const Api* Load() {
    static Api api;
    void* ft = OpenLibrary("libfreetype.so.6");
    void* fc = ft ? OpenLibrary("libfontconfig.so.1") : nullptr;
    const bool ok = ft && fc && Resolve(ft, "FT_Init_FreeType", api.FT_Init_FreeType) &&
                    Resolve(ft, "FT_New_Face", api.FT_New_Face) &&
                    Resolve(ft, "FT_Set_Pixel_Sizes", api.FT_Set_Pixel_Sizes) &&
                    Resolve(ft, "FT_Get_Char_Index", api.FT_Get_Char_Index) &&
                    Resolve(ft, "FT_Load_Glyph", api.FT_Load_Glyph) && Resolve(fc, "FcInit", api.FcInit) &&
                    Resolve(fc, "FcPatternCreate", api.FcPatternCreate) &&
                    Resolve(fc, "FcPatternAddString", api.FcPatternAddString) &&
                    Resolve(fc, "FcPatternAddInteger", api.FcPatternAddInteger) &&
                    Resolve(fc, "FcPatternAddBool", api.FcPatternAddBool) &&
                    Resolve(fc, "FcConfigSubstitute", api.FcConfigSubstitute) &&
                    Resolve(fc, "FcDefaultSubstitute", api.FcDefaultSubstitute) &&
                    Resolve(fc, "FcFontMatch", api.FcFontMatch) &&
                    Resolve(fc, "FcPatternGetString", api.FcPatternGetString) &&
                    Resolve(fc, "FcPatternDestroy", api.FcPatternDestroy);
    if (ok) return &api;
    Log("[text] libfreetype.so.6 / libfontconfig.so.1 not usable (%s): no subtitles or console text",
        LastErrorText().c_str());
    return nullptr;
}

// The entry points, or null; computed once.
const Api* LoadApi() {
    // A function-local static is initialised once, even when threads race to it. A failure (null)
    // is kept as well, so Load and its log line run a single time.
    static const Api* api = Load();
    return api;
}

// The further fontconfig entry points of the fallback search: a pattern that
// asks for one character and what the match offers.
struct CharsetApi {
    FcCharSet* (*FcCharSetCreate)();
    FcBool (*FcCharSetAddChar)(FcCharSet*, uint32_t);
    FcBool (*FcCharSetHasChar)(const FcCharSet*, uint32_t);
    void (*FcCharSetDestroy)(FcCharSet*);
    FcBool (*FcPatternAddCharSet)(FcPattern*, const char*, const FcCharSet*);
    int (*FcPatternGetCharSet)(const FcPattern*, const char*, int, FcCharSet**);
    int (*FcPatternGetInteger)(const FcPattern*, const char*, int, int*);
};

// Kept apart from Api, so a fontconfig without these entry points still gives the primary fonts;
// only the fallback lookup is lost. It needs LoadApi to have succeeded first.
const CharsetApi* LoadCharsetApi() {
    static const CharsetApi* api = []() -> const CharsetApi* {
        static CharsetApi table;
        if (!LoadApi()) return nullptr;
        void* fc = OpenLibrary("libfontconfig.so.1");
        const bool ok = fc && Resolve(fc, "FcCharSetCreate", table.FcCharSetCreate) &&
                        Resolve(fc, "FcCharSetAddChar", table.FcCharSetAddChar) &&
                        Resolve(fc, "FcCharSetHasChar", table.FcCharSetHasChar) &&
                        Resolve(fc, "FcCharSetDestroy", table.FcCharSetDestroy) &&
                        Resolve(fc, "FcPatternAddCharSet", table.FcPatternAddCharSet) &&
                        Resolve(fc, "FcPatternGetCharSet", table.FcPatternGetCharSet) &&
                        Resolve(fc, "FcPatternGetInteger", table.FcPatternGetInteger);
        if (ok) return &table;
        Log("[text] libfontconfig.so.1 has no character sets (%s): no fallback fonts", LastErrorText().c_str());
        return nullptr;
    }();
    return api;
}

// A rendered glyph. left and top place the bitmap relative to the pen and the baseline, and
// advance is the pen step in whole pixels. coverage holds width x height grey levels row by row,
// one byte each.
struct Glyph {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int advance = 0;
    std::vector<uint8_t> coverage;
};

// One face at one pixel size, shared by every canvas that picked the same face, size and weight.
// The mutex guards the glyph cache and the face, whose single glyph slot each FT_Load_Glyph
// overwrites.
struct Font {
    FT_Face face = nullptr;
    int ascent = 0;
    int height = 0;
    int averageWidth = 1;
    std::unordered_map<char32_t, Glyph> glyphs;
    std::mutex mutex;

    // The glyph of `c`, rendered on first use; the caller holds `mutex` (or
    // is the only one who can see this font).
    const Glyph& Get(char32_t c) {
        // Results, misses included, are returned by reference. unordered_map never moves its
        // elements when it grows, so a reference stays valid across later insertions.
        auto found = glyphs.find(c);
        if (found != glyphs.end()) return found->second;
        Glyph g;
        const Api* api = LoadApi();
        if (api && face) {
            // Index 0 means the face lacks the character. The glyph is then cached empty with zero
            // advance, so it takes no space and is not looked up again.
            const unsigned int index = api->FT_Get_Char_Index(face, c);
            if (index != 0 && api->FT_Load_Glyph(face, index, FT_LOAD_RENDER_LIGHT) == 0) {
                const FT_GlyphSlotRec* slot = face->glyph;
                g.left = slot->bitmap_left;
                g.top = slot->bitmap_top;
                g.width = static_cast<int>(slot->bitmap.width);
                g.height = static_cast<int>(slot->bitmap.rows);
                // advance.x is in 1/64 pixel, and adding 32 before the shift rounds to the nearest
                // pixel: 1000 (15.625 px) gives 1032 >> 6 = 16.
                g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
                if (slot->bitmap.buffer && g.width > 0 && g.height > 0) {
                    g.coverage.resize(static_cast<size_t>(g.width) * g.height);
                    for (int y = 0; y < g.height; ++y) {
                        // pitch is the bitmap's bytes per row and may exceed width, so each row is
                        // copied on its own from its pitch-based start.
                        const unsigned char* row = slot->bitmap.buffer + static_cast<long>(slot->bitmap.pitch) * y;
                        std::copy(row, row + g.width, g.coverage.begin() + static_cast<size_t>(y) * g.width);
                    }
                } else {
                    // A glyph with no bitmap, such as a space, keeps its advance but has no
                    // pixels, so drawing it only moves the pen.
                    g.width = g.height = 0;
                }
            }
        }
        return glyphs.emplace(c, std::move(g)).first->second;
    }
};

// Guards g_files, g_fallbacks, g_library and g_fonts. A font in g_fonts is never erased, so the
// Font pointers that canvases hold stay valid.
std::mutex g_mutex;
// Keyed by face and weight. An empty path is cached as well, so a failed lookup is not repeated.
std::map<std::pair<int, bool>, std::string> g_files;
// Keyed by character and weight. A miss is stored as an empty file.
std::map<std::pair<char32_t, bool>, FontFileFace> g_fallbacks;
// Created by the first SetFont that needs a new face. It is reset to null when creation fails, so
// a later call tries again.
FT_Library g_library = nullptr;
// Keyed by face, pixel height and weight; owns every Font.
std::map<std::tuple<int, int, bool>, std::unique_ptr<Font>> g_fonts;

// The fontconfig query for a face and weight, cached; the caller holds g_mutex.
std::string FontFile(FontFace face, bool semibold) {
    const auto key = std::make_pair(static_cast<int>(face), semibold);
    auto found = g_files.find(key);
    if (found != g_files.end()) return found->second;
    std::string path;
    const Api* api = LoadApi();
    if (api && api->FcInit()) {
        const char* family = face == FontFace::Monospace ? "monospace" : "sans-serif";
        if (FcPattern* pattern = api->FcPatternCreate()) {
            api->FcPatternAddString(pattern, "family", reinterpret_cast<const FcChar8*>(family));
            // The weights asked for are 180 for semibold and 80 for regular, on fontconfig's
            // weight scale.
            api->FcPatternAddInteger(pattern, "weight", semibold ? 180 : 80);
            api->FcPatternAddBool(pattern, "scalable", 1);
            // Configuration rules and then defaults complete the pattern before matching. A null
            // config means fontconfig's current one.
            api->FcConfigSubstitute(nullptr, pattern, FC_MATCH_PATTERN);
            api->FcDefaultSubstitute(pattern);
            int result = 0;
            if (FcPattern* match = api->FcFontMatch(nullptr, pattern, &result)) {
                FcChar8* file = nullptr;
                // The file string belongs to match, so it is copied into path before match is
                // destroyed.
                if (api->FcPatternGetString(match, "file", 0, &file) == FC_RESULT_MATCH && file)
                    path = reinterpret_cast<const char*>(file);
                api->FcPatternDestroy(match);
            }
            api->FcPatternDestroy(pattern);
        }
        // Logged once per face and weight, because the result is cached below. Nothing is logged
        // when FcInit fails.
        Log("[text] %s%s: %s", family, semibold ? " semibold" : "", path.empty() ? "no font found" : path.c_str());
    }
    g_files.emplace(key, path);
    return path;
}

// Text split into wrapped lines of at most maxWidth (a longer word stays
// whole); "\n" separates paragraphs, a "\r" before it is dropped.
std::vector<std::wstring> Wrap(Font& font, const std::wstring& text, int maxWidth) {
    auto width = [&font](const std::wstring& s) {
        int w = 0;
        for (wchar_t c : s) w += font.Get(static_cast<char32_t>(c)).advance;
        return w;
    };
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (;;) {
        // Each paragraph is wrapped on its own. A trailing newline yields a final empty line and
        // an empty text yields one empty line, so measured heights count them.
        const size_t end = text.find(L'\n', start);
        std::wstring paragraph = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!paragraph.empty() && paragraph.back() == L'\r') paragraph.pop_back();
        std::wstring line;
        size_t pos = 0;
        for (;;) {
            // Consecutive spaces give empty words, so the extra spaces are kept inside the line.
            const size_t space = paragraph.find(L' ', pos);
            const std::wstring word =
                paragraph.substr(pos, space == std::wstring::npos ? std::wstring::npos : space - pos);
            if (line.empty()) {
                // The first word of a line is taken whole, even when it is wider than maxWidth.
                line = word;
            } else {
                std::wstring candidate = line + L" " + word;
                // Greedy: a word is appended while the joined line fits; otherwise the line is
                // emitted and the word starts the next one. With every advance 5 and maxWidth 20,
                // "ab cd ef" gives "ab", "cd", "ef", since each two-word candidate is 25 wide.
                if (width(candidate) > maxWidth) {
                    lines.push_back(line);
                    line = word;
                } else {
                    line = std::move(candidate);
                }
            }
            if (space == std::wstring::npos) break;
            pos = space + 1;
        }
        lines.push_back(line);
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return lines;
}

} // namespace

// LoadApi is checked outside the lock; FontFile needs g_mutex held.
std::string SystemFontFile(FontFace face, bool bold) {
    if (!LoadApi()) return {};
    std::lock_guard<std::mutex> lock(g_mutex);
    return FontFile(face, bold);
}

FontFileFace FallbackFontFile(char32_t c, bool bold) {
    const Api* api = LoadApi();
    const CharsetApi* cs = LoadCharsetApi();
    if (!api || !cs) return {};
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto key = std::make_pair(c, bold);
    // A cached miss returns its empty file at once, without asking fontconfig again.
    if (auto found = g_fallbacks.find(key); found != g_fallbacks.end()) return found->second;
    FontFileFace face;
    if (api->FcInit()) {
        FcPattern* pattern = api->FcPatternCreate();
        FcCharSet* wanted = cs->FcCharSetCreate();
        // If any of these fails, nothing is queried and the empty result is cached like any other
        // miss.
        if (pattern && wanted && cs->FcCharSetAddChar(wanted, static_cast<uint32_t>(c))) {
            api->FcPatternAddString(pattern, "family", reinterpret_cast<const FcChar8*>("sans-serif"));
            api->FcPatternAddInteger(pattern, "weight", bold ? 180 : 80);
            api->FcPatternAddBool(pattern, "scalable", 1);
            cs->FcPatternAddCharSet(pattern, "charset", wanted);
            api->FcConfigSubstitute(nullptr, pattern, FC_MATCH_PATTERN);
            api->FcDefaultSubstitute(pattern);
            int result = 0;
            if (FcPattern* match = api->FcFontMatch(nullptr, pattern, &result)) {
                // The best match is the best font of the family when no font
                // has the character: only a match that has it is taken.
                FcCharSet* offered = nullptr;
                FcChar8* file = nullptr;
                int index = 0;
                if (cs->FcPatternGetCharSet(match, "charset", 0, &offered) == FC_RESULT_MATCH && offered &&
                    cs->FcCharSetHasChar(offered, static_cast<uint32_t>(c)) &&
                    api->FcPatternGetString(match, "file", 0, &file) == FC_RESULT_MATCH && file) {
                    face.file = reinterpret_cast<const char*>(file);
                    // A match without an index keeps face number 0.
                    if (cs->FcPatternGetInteger(match, "index", 0, &index) == FC_RESULT_MATCH) face.index = index;
                }
                api->FcPatternDestroy(match);
            }
        }
        // Both objects are destroyed whether or not the query ran; only the copied face outlives
        // this block.
        if (wanted) cs->FcCharSetDestroy(wanted);
        if (pattern) api->FcPatternDestroy(pattern);
    }
    g_fallbacks.emplace(key, face);
    return face;
}

// font is borrowed from g_fonts and may be shared with other canvases. bits holds m_width x
// m_height pixels, row by row.
struct TextCanvas::Impl {
    Font* font = nullptr;
    std::vector<uint32_t> bits;
};

namespace {

// One line into a canvas of width x height; the caller holds the font's mutex.
void DrawLine(Font& font, std::vector<uint32_t>& bits, int width, int height, int x, int y,
              const std::wstring& text, int clipTop, int clipBottom) {
    // Rows are clipped to both the canvas and the caller's band [clipTop, clipBottom); columns are
    // clipped only to the canvas.
    const int top = std::max(clipTop, 0);
    const int bottom = std::min(height, clipBottom);
    for (wchar_t c : text) {
        const Glyph& g = font.Get(static_cast<char32_t>(c));
        for (int gy = 0; gy < g.height; ++gy) {
            // The glyph's top sits g.top rows above the baseline, and the baseline lies ascent
            // rows below y. With ascent 12 and top 9, the bitmap starts at row y + 3.
            const int row = y + font.ascent + gy - g.top;
            if (row < top || row >= bottom) continue;
            for (int gx = 0; gx < g.width; ++gx) {
                const int column = x + g.left + gx;
                if (column < 0 || column >= width) continue;
                const uint32_t v = g.coverage[static_cast<size_t>(gy) * g.width + gx];
                uint32_t& pixel = bits[static_cast<size_t>(row) * width + column];
                // Keeps the brighter grey. The low byte holds the current level, so overlapping
                // glyphs never darken each other. A level of 0x80 is stored as 0x808080.
                if (v > (pixel & 0xFFu)) pixel = v * 0x010101u;
            }
        }
        x += g.advance;
    }
}

// Sum of the advances, with no kerning. The caller holds the font's mutex.
int LineWidth(Font& font, const std::wstring& text) {
    int w = 0;
    for (wchar_t c : text) w += font.Get(static_cast<char32_t>(c)).advance;
    return w;
}

} // namespace

TextCanvas::TextCanvas() : m_impl(std::make_unique<Impl>()) {}
TextCanvas::~TextCanvas() = default;
// A copy shares the Font pointer (fonts live in g_fonts) and duplicates the pixel buffer.
TextCanvas::TextCanvas(const TextCanvas& other)
    : m_impl(std::make_unique<Impl>(*other.m_impl)), m_width(other.m_width), m_height(other.m_height) {}
TextCanvas& TextCanvas::operator=(const TextCanvas& other) {
    if (this != &other) {
        *m_impl = *other.m_impl;
        m_width = other.m_width;
        m_height = other.m_height;
    }
    return *this;
}

bool TextCanvas::SetFont(FontFace face, int pixelHeight, bool semibold) {
    // Zero and negative heights become 1 too.
    if (pixelHeight < 2) pixelHeight = 1;
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto key = std::make_tuple(static_cast<int>(face), pixelHeight, semibold);
    auto found = g_fonts.find(key);
    // A cached font is switched to without touching FreeType.
    if (found != g_fonts.end()) {
        m_impl->font = found->second.get();
        return true;
    }
    const Api* api = LoadApi();
    if (!api) return false;
    if (!g_library && api->FT_Init_FreeType(&g_library) != 0) {
        g_library = nullptr;
        return false;
    }
    const std::string path = FontFile(face, semibold);
    FT_Face ftFace = nullptr;
    // A failure here stores nothing in g_fonts, so the next call with this key tries FreeType
    // again. The canvas keeps its previous font.
    if (path.empty() || api->FT_New_Face(g_library, path.c_str(), 0, &ftFace) != 0 || !ftFace) return false;
    // A width of 0 makes FreeType use the height for both dimensions.
    api->FT_Set_Pixel_Sizes(ftFace, 0, static_cast<unsigned int>(pixelHeight));
    auto font = std::make_unique<Font>();
    font->face = ftFace;
    if (ftFace->size) {
        // The ascender is rounded up to whole pixels, and the negative descender is shifted down.
        // An ascender of 760 gives 12 and a descender of -200 gives -4, for a line height of 16.
        font->ascent = static_cast<int>((ftFace->size->metrics.ascender + 63) >> 6);
        font->height = font->ascent - static_cast<int>(ftFace->size->metrics.descender >> 6);
    }
    // Get runs without the font's mutex because the font is still owned by this call and no other
    // thread can reach it. averageWidth is at least 1 even when the face has no 'x'.
    font->averageWidth = std::max(font->Get(U'x').advance, 1);
    m_impl->font = font.get();
    g_fonts.emplace(key, std::move(font));
    return true;
}

void TextCanvas::Metrics(int& charWidth, int& lineHeight) const {
    if (!m_impl->font) {
        charWidth = lineHeight = 1;
        return;
    }
    charWidth = m_impl->font->averageWidth;
    lineHeight = m_impl->font->height;
}

bool TextCanvas::Resize(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    // Reallocates and zeroes the buffer, so earlier contents are lost. The product is taken in
    // size_t.
    m_impl->bits.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    m_width = width;
    m_height = height;
    return true;
}

// Keeps the size and sets every pixel to black.
void TextCanvas::Clear() { std::fill(m_impl->bits.begin(), m_impl->bits.end(), 0u); }

void TextCanvas::Draw(int x, int y, const std::wstring& text) {
    Font* font = m_impl->font;
    if (!font || m_impl->bits.empty()) return;
    // Fonts are shared between canvases, so glyph rendering into a font's cache is serialised per
    // font.
    std::lock_guard<std::mutex> lock(font->mutex);
    DrawLine(*font, m_impl->bits, m_width, m_height, x, y, text, 0, m_height);
}

int TextCanvas::TextWidth(const std::wstring& text) const {
    Font* font = m_impl->font;
    if (!font) return 0;
    std::lock_guard<std::mutex> lock(font->mutex);
    return LineWidth(*font, text);
}

void TextCanvas::MeasureWrapped(const std::wstring& text, int maxWidth, int& width, int& height) {
    width = height = 0;
    Font* font = m_impl->font;
    if (!font) return;
    std::lock_guard<std::mutex> lock(font->mutex);
    const std::vector<std::wstring> lines = Wrap(*font, text, maxWidth);
    int widest = 0;
    for (const std::wstring& line : lines) widest = std::max(widest, LineWidth(*font, line));
    // A single word wider than maxWidth still reports maxWidth.
    width = std::min(maxWidth, widest);
    // Empty lines count, so a blank paragraph adds one line height.
    height = static_cast<int>(lines.size()) * font->height;
}

void TextCanvas::DrawWrapped(const std::wstring& text, int x, int y, int width, int height) {
    Font* font = m_impl->font;
    if (!font || m_impl->bits.empty() || height <= 0) return;
    std::lock_guard<std::mutex> lock(font->mutex);
    const std::vector<std::wstring> lines = Wrap(*font, text, width);
    for (size_t i = 0; i < lines.size(); ++i) {
        const int row = y + static_cast<int>(i) * font->height;
        // Stops at the first line whose top is at or past the band's end. A line that starts
        // inside the band is drawn and clipped at y + height.
        if (row >= y + height) break;
        const int left = x + (width - LineWidth(*font, lines[i])) / 2;
        DrawLine(*font, m_impl->bits, m_width, m_height, left, row, lines[i], y, y + height);
    }
}

// All drawing writes the buffer directly, so there is nothing pending.
void TextCanvas::Flush() {}

// Null until a Resize has succeeded.
const uint32_t* TextCanvas::Pixels() const { return m_impl->bits.empty() ? nullptr : m_impl->bits.data(); }

} // namespace plat
