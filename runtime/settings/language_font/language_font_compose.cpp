// Composition of missing accented letters for the game's bitmap fonts, and
// the rewriting of the font chunk that carries them.
#include "runtime/settings/language_font/language_font_compose.h"

#include "runtime/settings/language_font/png_codec.h"
#include "runtime/settings/menu_art/glyph_bleed.h"
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "runtime/platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace settings::language_font {

namespace {

using menu_art::Chunk;
using menu_art::Children;
using menu_art::LE32;

constexpr uint32_t CHUNK_TEXTURE = menu_art::CHUNK_TEXTURE;
constexpr uint32_t CHUNK_IMAGE = menu_art::CHUNK_IMAGE;
constexpr uint32_t CHUNK_IMAGE_DATA = menu_art::CHUNK_IMAGE_DATA;
constexpr uint32_t CHUNK_GLYPHS = menu_art::CHUNK_GLYPHS;
constexpr int INK = 24;    // alpha above this is ink
constexpr int BODY = 200;  // alpha above this is the letter's fill
// Fonts with fewer texture pages than this get the composed letters on one new page; fonts with
// this many or more must name a donor glyph whose cell is repainted.
constexpr size_t MAX_TEXTURES_FOR_NEW_PAGE = 32;

// The 40-byte glyph record, kept as read and written back.
struct Glyph {
    // Record layout: texture index at byte 0, eight floats at bytes 4 to 32 in this order, code at
    // byte 36.
    uint32_t texture = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float left = 0, right = 0, width = 0, advance = 0;
    uint32_t code = 0;
    // A cell with no positive area in u or v (or a not-a-number coordinate, since every comparison
    // then fails) counts as missing, both as a target and as a source.
    bool Empty() const { return !(u1 > u0 && v1 > v0); }
};

// Half-open pixel box: x1 and y1 are one past the last column and row.
struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Reinterprets the little-endian word's bits as a float through memcpy rather than a pointer cast.
float LEF(const uint8_t* p) {
    const uint32_t bits = LE32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Low byte first, matching LE32.
void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
// Grows `out` by four bytes and writes the word into them; the caller must not hold pointers into
// `out` across this.
void AppendLE32(std::vector<uint8_t>& out, uint32_t v) {
    const size_t at = out.size();
    out.resize(at + 4);
    PutLE32(out.data() + at, v);
}
void AppendLEF(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    AppendLE32(out, bits);
}

// Reads 40 bytes at `r`; the caller must have checked that they exist, as step 3 of ComposeFont
// does against the table size.
Glyph ReadGlyph(const uint8_t* r) {
    Glyph g;
    g.texture = LE32(r);
    g.u0 = LEF(r + 4);
    g.v0 = LEF(r + 8);
    g.u1 = LEF(r + 12);
    g.v1 = LEF(r + 16);
    g.left = LEF(r + 20);
    g.right = LEF(r + 24);
    g.width = LEF(r + 28);
    g.advance = LEF(r + 32);
    g.code = LE32(r + 36);
    return g;
}

// Writes fields in the order ReadGlyph reads them, and the floats by their bits, so an unchanged
// record is written back byte for byte.
void AppendGlyph(std::vector<uint8_t>& out, const Glyph& g) {
    AppendLE32(out, g.texture);
    for (float f : {g.u0, g.v0, g.u1, g.v1, g.left, g.right, g.width, g.advance}) AppendLEF(out, f);
    AppendLE32(out, g.code);
}

// The UTF-8 form of one UTF-16 code unit (a lone surrogate in the
// three-byte form).
std::string Utf8(char16_t c) {
    // Example: U+00E3 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x23 = 0xA3.
    std::string s;
    if (c < 0x80) {
        s.push_back(char(c));
    } else if (c < 0x800) {
        s.push_back(char(0xC0 | (c >> 6)));
        s.push_back(char(0x80 | (c & 0x3F)));
    } else {
        s.push_back(char(0xE0 | (c >> 12)));
        s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(char(0x80 | (c & 0x3F)));
    }
    return s;
}

// round(v) clamped into [lo, hi] (not-a-number gives lo).
int RoundClamp(double v, int lo, int hi) {
    // The negated comparison also catches not-a-number, which fails every comparison.
    if (!(v >= lo)) return lo;
    // Values at or past `hi` return before lround, so huge inputs never reach the int conversion.
    // Example: RoundClamp(2.6, 0, 5) is 3.
    if (v >= hi) return hi;
    return std::clamp(int(std::lround(v)), lo, hi);
}

int Alpha(const Image& image, int x, int y) { return image.At(x, y)[3]; }

// ---- glyph cells ------------------------------------------------------------

// A decoded page, read in place in the decoder's buffer.
struct PageView {
    // Non-owning: the pointer stays valid only while the Page that owns the decoder's buffer keeps
    // it.
    const uint8_t* rgba = nullptr;
    int w = 0;
    int h = 0;
    // Row-major RGBA, four bytes per pixel; the index is built in size_t so large pages do not
    // overflow int.
    const uint8_t* At(int x, int y) const { return rgba + (size_t(y) * size_t(w) + size_t(x)) * 4; }
};

// Maps a glyph's UV box to pixels, flipping v because v grows upward while rows grow downward: y0
// comes from v1 and y1 from v0. Each far edge is clamped to at least its near edge, so the box is
// never inverted. Example: W 256, u 0.25 to 0.3125 gives x 64 to 80; H 128, v 0.5 to 0.625 gives y
// 48 to 64.
template <class Page>
Rect CellRect(const Glyph& g, const Page& page) {
    const int W = page.w, H = page.h;
    Rect r;
    r.x0 = RoundClamp(double(W) * g.u0, 0, W);
    r.x1 = RoundClamp(double(W) * g.u1, r.x0, W);
    r.y0 = RoundClamp(double(H) * (1.0 - double(g.v1)), 0, H);
    r.y1 = RoundClamp(double(H) * (1.0 - double(g.v0)), r.y0, H);
    return r;
}

template <class Page>
Image Crop(const Page& page, const Rect& r) {
    Image cell;
    // The rectangle must lie inside the page, as CellRect guarantees; an inverted one gives an
    // empty cell.
    cell.w = std::max(0, r.x1 - r.x0);
    cell.h = std::max(0, r.y1 - r.y0);
    cell.rgba.resize(size_t(cell.w) * size_t(cell.h) * 4);
    for (int y = 0; y < cell.h; ++y) {
        if (cell.w > 0) std::memcpy(cell.At(0, y), page.At(r.x0, r.y0 + y), size_t(cell.w) * 4);
    }
    return cell;
}

// A crop with the ink that bleeds in from the glyph above erased.
template <class Page>
Image CleanCrop(const Page& page, const Rect& r) {
    Image cell = Crop(page, r);
    // A cell on the top row has no row above it to bleed from, and an empty cell has nothing to
    // erase.
    if (r.y0 <= 0 || cell.w <= 0 || cell.h <= 0) return cell;
    // This threshold is lower than INK, so faint pixels also count when tracing bleed.
    auto ink = [](const uint8_t* p) { return p[3] > 16; };
    // The callbacks report ink in the page row just above the cell, report ink inside the cell,
    // and clear one cell pixel to fully transparent.
    menu_art::EraseBleedFromAbove(
        cell.w, cell.h, [&](int x) { return ink(page.At(r.x0 + x, r.y0 - 1)); },
        [&](int x, int y) { return ink(cell.At(x, y)); }, [&](int x, int y) { std::memset(cell.At(x, y), 0, 4); });
    return cell;
}

// Returns the first row with any alpha above `threshold`, or cell.h when there is none; callers
// treat a result of cell.h or more as having no such ink.
int TopRow(const Image& cell, int threshold) {
    for (int y = 0; y < cell.h; ++y) {
        for (int x = 0; x < cell.w; ++x) {
            if (Alpha(cell, x, y) > threshold) return y;
        }
    }
    return cell.h;
}

// Returns the midpoint of the leftmost and rightmost ink columns within rows [y0, y1), or -1 when
// those rows have no ink. Example: ink in columns 3 to 8 gives 5.5.
float InkCenter(const Image& cell, int y0, int y1, int threshold) {
    int lo = -1, hi = -1;
    for (int y = std::max(y0, 0); y < std::min(y1, cell.h); ++y) {
        for (int x = 0; x < cell.w; ++x) {
            if (Alpha(cell, x, y) <= threshold) continue;
            if (lo < 0 || x < lo) lo = x;
            if (x > hi) hi = x;
        }
    }
    return lo < 0 ? -1.0f : float(lo + hi) * 0.5f;
}

// Breadth-first distances (8 neighbours) from the non-zero seeds over the
// cell's non-transparent pixels, up to `limit`; -1 where not reached.
// Only the pixels of `area` take part (seeds outside it are ignored; the
// rest of the result stays -1); by default the whole cell.
std::vector<int> Distances(const Image& cell, const std::vector<uint8_t>& seeds, int limit, Rect area) {
    // The result always has one entry per seed, so on a size mismatch or an empty cell the caller
    // gets all -1, not an empty vector.
    std::vector<int> dist(seeds.size(), -1);
    const int W = cell.w, H = cell.h;
    if (W <= 0 || H <= 0 || seeds.size() != size_t(W) * size_t(H)) return dist;
    area.x0 = std::clamp(area.x0, 0, W);
    area.x1 = std::clamp(area.x1, area.x0, W);
    area.y0 = std::clamp(area.y0, 0, H);
    area.y1 = std::clamp(area.y1, area.y0, H);
    const int AW = area.x1 - area.x0, AH = area.y1 - area.y0;
    if (AW == 0 || AH == 0) return dist;
    // The search runs on a copy of the area with a closed one-pixel border,
    // so that neighbours need no bounds checks.
    const size_t PW = size_t(AW) + 2;
    // Each area pixel maps to index (y - y0 + 1) * PW + (x - x0 + 1); the border rows and columns
    // stay -2.
    std::vector<int> padded(PW * (size_t(AH) + 2), -2);  // -2: closed, -1: open and not reached
    std::vector<size_t> queue;
    for (int y = area.y0; y < area.y1; ++y) {
        for (int x = area.x0; x < area.x1; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            const size_t p = (size_t(y - area.y0) + 1) * PW + size_t(x - area.x0) + 1;
            // Seeds start at distance 0 even when transparent; other transparent pixels stay
            // closed, so paths run only through visible pixels.
            if (seeds[i]) {
                padded[p] = 0;
                queue.push_back(p);
            } else if (cell.At(x, y)[3] != 0) {
                padded[p] = -1;
            }
        }
    }
    const ptrdiff_t pw = ptrdiff_t(PW);
    const ptrdiff_t around[8] = {-pw - 1, -pw, -pw + 1, -1, 1, pw - 1, pw, pw + 1};
    for (size_t head = 0; head < queue.size(); ++head) {
        const size_t at = queue[head];
        const int d = padded[at];
        // Pixels already at `limit` are not expanded, so no distance exceeds `limit`.
        if (d >= limit) continue;
        for (ptrdiff_t step : around) {
            // Every step from an area pixel lands inside `padded`, at worst on the closed border.
            const size_t n = size_t(ptrdiff_t(at) + step);
            if (padded[n] != -1) continue;
            padded[n] = d + 1;
            queue.push_back(n);
        }
    }
    for (int y = area.y0; y < area.y1; ++y) {
        const int* row = padded.data() + (size_t(y - area.y0) + 1) * PW + 1;
        int* to = dist.data() + size_t(y) * size_t(W) + size_t(area.x0);
        // Both -2 (closed) and -1 (unreached) come out as -1.
        for (int x = 0; x < AW; ++x) to[x] = row[x] < 0 ? -1 : row[x];
    }
    return dist;
}

std::vector<int> Distances(const Image& cell, const std::vector<uint8_t>& seeds, int limit) {
    return Distances(cell, seeds, limit, Rect{0, 0, cell.w, cell.h});
}

// Puts the accent that distinguishes `accent` from `accentBase` onto `base`.
bool Compose(const Image& base, const Image& accent, const Image& accentBase, Image& out) {
    const int H = base.h;
    // All three cells must share one height, as cells of one font line do, and none may be empty.
    if (accent.h != H || accentBase.h != H || base.w == 0 || accent.w == 0 || accentBase.w == 0) return false;
    // The rows from `top` (first ink of the plain letter) down to `bodyTop` (its first fill row)
    // are where an accent would sit; `span` is that height, at least 1.
    const int top = TopRow(accentBase, INK);
    const int bodyTop = TopRow(accentBase, BODY);
    const int span = std::max(bodyTop - top, 1);
    if (bodyTop >= H) return false;
    const float aC = InkCenter(accent, bodyTop, H, INK);
    const float bC = InkCenter(accentBase, bodyTop, H, INK);
    if (aC < 0 || bC < 0) return false;
    // Horizontal offset that lines up the accented letter with the plain one, measured on the body
    // rows, so that their pixels can be compared column for column.
    const int shift = int(std::lround(aC - bC));

    // The accent's fill: fill pixels of `accent` above the letter body that
    // the plain letter does not have.
    const int W = accent.w;
    const size_t n = size_t(W) * size_t(H);
    std::vector<uint8_t> mask(n, 0);
    // The accent is sought only above the body top plus one more `span` of rows, which leaves room
    // for accents that reach into the letter.
    const int maskRows = std::min(bodyTop + span + 1, H);
    for (int y = 0; y < maskRows; ++y) {
        for (int x = 0; x < W; ++x) {
            const int a = Alpha(accent, x, y);
            const int bx = x - shift;
            // A pixel counts as accent when it is fill and stronger than the aligned plain-letter
            // pixel plus INK. Example: alpha 230 over plain 180 gives ref 204, so it is marked;
            // over plain 220, ref is 244 and it is not.
            const int ref = (bx >= 0 && bx < accentBase.w) ? Alpha(accentBase, bx, y) + INK : INK;
            mask[size_t(y) * size_t(W) + size_t(x)] = (a > BODY && a > ref) ? 1 : 0;
        }
    }

    // Keep the large 8-connected parts of the mask.
    std::vector<int> label(n, -1);
    std::vector<size_t> sizes;
    // Labels 8-connected parts of the mask with an explicit stack and counts each part's pixels.
    for (size_t i = 0; i < n; ++i) {
        if (!mask[i] || label[i] >= 0) continue;
        const int id = int(sizes.size());
        size_t count = 0;
        std::vector<size_t> stack{i};
        label[i] = id;
        while (!stack.empty()) {
            const size_t at = stack.back();
            stack.pop_back();
            ++count;
            const int cx = int(at % size_t(W)), cy = int(at / size_t(W));
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = cx + dx, ny = cy + dy;
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                    const size_t m = size_t(ny) * size_t(W) + size_t(nx);
                    if (mask[m] && label[m] < 0) {
                        label[m] = id;
                        stack.push_back(m);
                    }
                }
            }
        }
        sizes.push_back(count);
    }
    // With no accent fill found, there is nothing to move onto `base`.
    if (sizes.empty()) return false;
    const size_t largest = *std::max_element(sizes.begin(), sizes.end());
    for (size_t i = 0; i < n; ++i) {
        // Parts smaller than a quarter of the largest are dropped. Example: beside a 40-pixel
        // part, one of 9 pixels goes (36 < 40) while one of 10 stays.
        if (mask[i] && sizes[size_t(label[i])] * 4 < largest) mask[i] = 0;
    }

    // The letter's fill, and which pixels lie nearer the accent than the body.
    std::vector<uint8_t> body(n, 0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            // The body seeds are the accented glyph's fill pixels that are not accent, so dB
            // measures nearness to the letter itself.
            body[i] = (!mask[i] && Alpha(accent, x, y) > BODY) ? 1 : 0;
        }
    }
    const int limit = span + 2;
    // dA spreads from the accent fill over visible pixels, picking up its anti-aliased edge up to
    // `limit` steps away.
    const std::vector<int> dA = Distances(accent, mask, limit);
    // dB matters only where dA was reached, and a path of at most `limit`
    // steps to such a pixel stays within `limit` of it: the search for dB
    // covers the box around those pixels widened by `limit`, no more.
    Rect near{W, H, 0, 0};
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            if (dA[size_t(y) * size_t(W) + size_t(x)] < 0) continue;
            near.x0 = std::min(near.x0, x);
            near.y0 = std::min(near.y0, y);
            near.x1 = std::max(near.x1, x + 1);
            near.y1 = std::max(near.y1, y + 1);
        }
    }
    const std::vector<int> dB =
        Distances(accent, body, limit, Rect{near.x0 - limit, near.y0 - limit, near.x1 + limit, near.y1 + limit});

    std::vector<uint8_t> extract(n, 0);
    int minY = H, minX = W, maxX = -1;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            // A pixel goes with the accent when dA reached it and the body is not strictly nearer;
            // ties go to the accent.
            if (dA[i] < 0 || (dB[i] != -1 && dB[i] < dA[i])) continue;
            extract[i] = uint8_t(Alpha(accent, x, y));
            minY = std::min(minY, y);
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
        }
    }
    const float cB = InkCenter(base, 0, H, INK);
    if (maxX < 0 || cB < 0) return false;

    // Centres the extracted accent over the base letter's ink. Example: cB 6, accent columns 2 to
    // 7 (centre 4.5) gives dx = lround(1.5) = 2.
    const int dx = int(std::lround(cB - float(minX + maxX) * 0.5f));
    // Moves the accent by the height difference between the base letter's top and the plain
    // letter's top, but never so far up that its top row would leave the cell. Example: base top
    // 10, plain top 8, minY 2 gives dy 2.
    const int dy = std::max(TopRow(base, INK) - top, -minY);
    out = base;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const uint8_t e = extract[size_t(y) * size_t(W) + size_t(x)];
            const int tx = x + dx, ty = y + dy;
            // `out` has the base's width, which can differ from the accent's, so each target is
            // checked against out's bounds.
            if (e == 0 || tx < 0 || ty < 0 || tx >= out.w || ty >= out.h) continue;
            // The accent pixel, colour included, replaces the base pixel only where it is more
            // opaque, so the letter's stronger strokes survive the overlap.
            if (e > out.At(tx, ty)[3]) std::memcpy(out.At(tx, ty), accent.At(x, y), 4);
        }
    }
    return true;
}

// ---- texture chunks ---------------------------------------------------------

bool TexturePng(const uint8_t* data, const Chunk& texture, const uint8_t*& png, size_t& size) {
    // Returns at the first image-data child with a header of at least 16 bytes: the PNG length is
    // the word at byte 12 and the PNG follows at byte 16.
    for (const Chunk& image : Children(data, texture.offset + texture.header, texture.offset + texture.size)) {
        if (image.id != CHUNK_IMAGE) continue;
        for (const Chunk& bits : Children(data, image.offset + image.header, image.offset + image.size)) {
            if (bits.id != CHUNK_IMAGE_DATA || bits.header < 16) continue;
            size = LE32(data + bits.offset + 12);
            png = data + bits.offset + 16;
            // Computed in 64 bits so that a huge declared length cannot wrap past the chunk size.
            return uint64_t(bits.size) >= uint64_t(size) + 16;
        }
    }
    return false;
}

// Overwrites one character of a length-prefixed name so that a cloned texture
// gets a distinct name of the same length.
void MarkName(uint8_t* p, size_t limit, char mark) {
    if (limit == 0) return;
    // p[0] is the name's length byte; capping it at limit - 1 keeps p[n] inside the copied data.
    const size_t n = std::min<size_t>(p[0], limit - 1);
    if (n == 0) return;
    std::string lower(reinterpret_cast<const char*>(p + 1), n);
    lower = plat::AsciiLower(lower);
    const size_t i = lower.rfind(".bmp");
    // Marks the character before a case-insensitive ".bmp", so the extension survives; otherwise
    // the last character. Example: "font.bmp" becomes "fonP.bmp" with mark 'P'.
    if (i != std::string::npos && i > 0) {
        p[1 + i - 1] = uint8_t(mark);
    } else {
        p[n] = uint8_t(mark);
    }
}

void CopyChunk(const uint8_t* data, const Chunk& c, std::vector<uint8_t>& out) {
    out.insert(out.end(), data + c.offset, data + c.offset + c.size);
}

// Copies the own data of a texture or image chunk, its name marked when
// `mark` is not 0; returns where it starts in `out`.
size_t CopyOwnData(const uint8_t* data, const Chunk& c, char mark, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.insert(out.end(), data + c.offset, data + c.offset + c.header);
    // The name is taken to start at byte 12 of the own data, after the id, header-size and size
    // words.
    if (mark != 0 && c.header > 12) MarkName(out.data() + start + 12, c.header - 12, mark);
    return start;
}

// Appends a copy of a texture whose image-data chunks all carry `png`
// instead, its names marked when `mark` is not 0.
void CloneTexture(const uint8_t* data, const Chunk& texture, const std::vector<uint8_t>& png, char mark,
                  std::vector<uint8_t>& out) {
    const size_t textureStart = CopyOwnData(data, texture, mark, out);
    for (const Chunk& child : Children(data, texture.offset + texture.header, texture.offset + texture.size)) {
        // Children other than images are copied unchanged.
        if (child.id != CHUNK_IMAGE) {
            CopyChunk(data, child, out);
            continue;
        }
        const size_t start = CopyOwnData(data, child, mark, out);
        for (const Chunk& grand : Children(data, child.offset + child.header, child.offset + child.size)) {
            if (grand.id != CHUNK_IMAGE_DATA) {
                CopyChunk(data, grand, out);
                continue;
            }
            // The new image-data chunk declares its header and total size both as the whole chunk,
            // then the PNG length at byte 12 and the PNG at byte 16, the layout TexturePng reads.
            AppendLE32(out, CHUNK_IMAGE_DATA);
            AppendLE32(out, uint32_t(png.size() + 16));
            AppendLE32(out, uint32_t(png.size() + 16));
            AppendLE32(out, uint32_t(png.size()));
            out.insert(out.end(), png.begin(), png.end());
        }
        // The image's size word is patched only after its children are appended, when its length
        // is known; the texture's size is patched the same way below.
        PutLE32(out.data() + start + 8, uint32_t(out.size() - start));
    }
    PutLE32(out.data() + textureStart + 8, uint32_t(out.size() - textureStart));
}

// A decoded texture page with the palette of its PNG.
struct Page {
    // `tried` makes each page decode at most once; `ok` turns false again once its pixels move
    // into KnownPages.
    bool tried = false;
    bool ok = false;
    const uint8_t* png = nullptr;  // the PNG bytes it was decoded from
    size_t pngSize = 0;
    PngPixels pixels;  // the decoder's buffer
    PageView image;    // its pixels
    std::vector<uint8_t> plte;
    std::vector<uint8_t> trns;
};

} // namespace

bool ParseRecipe(const std::u16string& text, Recipe& recipe) {
    std::u16string s;
    for (char16_t c : text) {
        if (c != u' ' && c != u'\t') s.push_back(c);
    }
    // Each letter is a single UTF-16 unit, so the stripped text is exactly 7 or 9 units. Example:
    // "ã=a+ñ-n@å" has the target at 0, base at 2, accent at 4, plain accent letter at 6 and donor
    // at 8.
    if (s.size() != 7 && s.size() != 9) return false;
    if (s[1] != u'=' || s[3] != u'+' || s[5] != u'-') return false;
    if (s.size() == 9 && s[7] != u'@') return false;
    // Fields are assigned only after every check passed, so a failed parse leaves `recipe`
    // unchanged.
    recipe.target = s[0];
    recipe.base = s[2];
    recipe.accent = s[4];
    recipe.accentBase = s[6];
    recipe.donor = s.size() == 9 ? s[8] : char16_t(0);
    return true;
}

int ComposeFont(const uint8_t* data, size_t size, const std::vector<Recipe>& recipes, std::vector<uint8_t>& out,
                std::string& log) {
    // Same work, without recording any pixels.
    return ComposeFont(data, size, recipes, out, log, nullptr);
}

int ComposeFont(const uint8_t* data, size_t size, const std::vector<Recipe>& recipes, std::vector<uint8_t>& out,
                std::string& log, KnownPages* known) {
    // `out` may already hold data; every offset in `known` is relative to `start`.
    const size_t start = out.size();
    std::vector<const Chunk*> textures;
    std::vector<Page> pages;
    // A decoded page's pixels, for the copy of `texture` written at `at` in
    // `out`: kept when the PNG a reader of that copy decodes is the one the
    // page came from.
    auto rememberCopy = [&](size_t at, const Chunk& texture, Page& page) {
        const uint8_t* png = nullptr;
        size_t pngSize = 0;
        if (!known || !page.ok || !menu_art::OwnerPng(data, texture, png, pngSize)) return;
        if (png != page.png || pngSize != page.pngSize) return;
        // A copied texture keeps its layout, so its PNG lies at the copy's offset plus the PNG's
        // offset inside the source texture chunk.
        KnownPages::Pixels& pixels = known->byOffset[at - start + size_t(png - data) - texture.offset];
        pixels = {pngSize, page.image.w, page.image.h, std::move(page.pixels), {}};
        page.ok = false;  // its pixels have moved
    };
    // A texture written at `at` with a new PNG whose decoded pixels are known.
    auto rememberClone = [&](size_t at, const std::vector<uint8_t>& newPng, int w, int h, EncodedPixels& drawn) {
        if (!known || !drawn.known) return;
        // Views the texture just written in `out` as a chunk, reading its id and two size words
        // back, so OwnerPng can locate the PNG in the clone.
        const Chunk clone{LE32(out.data() + at), at, LE32(out.data() + at + 4), LE32(out.data() + at + 8)};
        const uint8_t* png = nullptr;
        size_t pngSize = 0;
        if (!menu_art::OwnerPng(out.data(), clone, png, pngSize) || pngSize != newPng.size()) return;
        known->byOffset[size_t(png - out.data()) - start] = {pngSize, w, h, {}, std::move(drawn)};
    };
    auto unchanged = [&]() {
        if (size > 0) out.insert(out.end(), data, data + size);
        // The copy is byte-identical, so each page already decoded is recorded at its texture's
        // original offset shifted by `start`.
        for (size_t k = 0; k < pages.size(); ++k) rememberCopy(start + textures[k]->offset, *textures[k], pages[k]);
        return 0;
    };
    // 1. The chunk's own data.
    if (size < 12) return unchanged();
    // The word at byte 4 is the size of the font's own data; children follow it up to `size`.
    const size_t H = LE32(data + 4);
    if (H < 16 || size < H) return unchanged();
    const std::string name = H >= 18 ? menu_art::Pascal(data + 16, H - 17) : std::string();

    // 2. Glyph table and texture pages; their count is the last word of the
    // font's own data.
    const std::vector<Chunk> children = Children(data, H, size);
    const Chunk* table = nullptr;
    for (const Chunk& c : children) {
        if (c.id == CHUNK_GLYPHS) table = &c;
        if (c.id == CHUNK_TEXTURE) textures.push_back(&c);
    }
    // `textures` and `table` point into `children`, which must stay unchanged while they are used.
    if (!table || textures.empty() || LE32(data + H - 4) != textures.size() || table->header < 16) {
        return unchanged();
    }

    // 3. The records by code; a later duplicate replaces the earlier one.
    const uint64_t count = LE32(data + table->offset + 12);
    // The product is taken in 64 bits, so a huge count cannot wrap and pass the check.
    if (uint64_t(table->size) < 16 + 40 * count) return unchanged();
    std::map<uint32_t, Glyph> glyphs;
    for (uint64_t i = 0; i < count; ++i) {
        const Glyph g = ReadGlyph(data + table->offset + 16 + 40 * i);
        glyphs[g.code] = g;
    }

    // 4. Pages decode on first need.
    const size_t T = textures.size();
    pages.resize(T);
    // Decodes a page on first request and returns null for an index past the last page or a page
    // that fails to decode; later calls return the cached result.
    auto page = [&](uint32_t index) -> Page* {
        if (index >= T) return nullptr;
        Page& p = pages[index];
        if (!p.tried) {
            p.tried = true;
            const uint8_t* png = nullptr;
            size_t pngSize = 0;
            if (TexturePng(data, *textures[index], png, pngSize) &&
                (p.pixels = DecodePngBuffer(png, pngSize, p.image.w, p.image.h)) != nullptr) {
                p.image.rgba = p.pixels.get();
                p.ok = true;
                p.png = png;
                p.pngSize = pngSize;
                p.plte = PngChunk(png, pngSize, "PLTE");
                p.trns = PngChunk(png, pngSize, "tRNS");
            }
        }
        return p.ok ? &p : nullptr;
    };
    // A letter is usable when it has a record, a non-empty cell and a page that decodes.
    auto usable = [&](char16_t code, const Glyph*& g, Page*& p) {
        auto found = glyphs.find(code);
        if (found == glyphs.end() || found->second.Empty()) return false;
        g = &found->second;
        p = page(g->texture);
        return p != nullptr;
    };

    // 5. Compose each missing letter.
    struct Composed {
        Recipe recipe;
        Glyph base;
        Image cell;
    };
    std::vector<Composed> composed;
    std::string skipped;
    for (const Recipe& recipe : recipes) {
        auto target = glyphs.find(recipe.target);
        // Targets the font already draws are passed over without a log entry.
        if (target != glyphs.end() && !target->second.Empty()) continue;
        const Glyph *base = nullptr, *accent = nullptr, *accentBase = nullptr;
        Page *basePage = nullptr, *accentPage = nullptr, *accentBasePage = nullptr;
        Image cell;
        // Short-circuit order: a later letter's page is decoded only when every earlier letter was
        // usable, and Compose runs only when all three were.
        if (usable(recipe.base, base, basePage) && usable(recipe.accent, accent, accentPage) &&
            usable(recipe.accentBase, accentBase, accentBasePage) &&
            Compose(CleanCrop(basePage->image, CellRect(*base, basePage->image)),
                    CleanCrop(accentPage->image, CellRect(*accent, accentPage->image)),
                    CleanCrop(accentBasePage->image, CellRect(*accentBase, accentBasePage->image)), cell)) {
            composed.push_back({recipe, *base, std::move(cell)});
        } else {
            skipped += Utf8(recipe.target);
        }
    }

    // 6. Nothing composed.
    if (composed.empty()) {
        // When every target was already present nothing is logged.
        if (!skipped.empty()) log += name + ": cannot compose " + skipped + "; ";
        return unchanged();
    }

    // 7. Placement: a new page while the font has few, else the donor cells.
    std::string names, where;
    int placed = 0;
    const bool newPage = T < MAX_TEXTURES_FOR_NEW_PAGE;
    uint32_t templateIndex = 0;
    std::vector<uint8_t> newPng;
    EncodedPixels newPixels;
    int newW = 0, newH = 0;
    std::map<uint32_t, Image> edited;
    if (newPage) {
        // `usable` already decoded this base glyph's page, so `page` cannot return null here.
        templateIndex = composed.front().base.texture;
        const Page& tpl = *page(templateIndex);
        // The blank sheet with the cells on it is encoded without being built.
        std::vector<SheetPiece> pieces;
        const int W = tpl.image.w, PH = tpl.image.h;
        // Shelf packing with a one-pixel gap: cells go left to right, and a row that would reach
        // the right edge wraps below the tallest cell so far. Example: W 64 and 20-pixel cells
        // place at x 1, 22 and 43, then wrap.
        int x = 1, y = 1, r = 0;
        for (const Composed& c : composed) {
            const int w = c.cell.w, h = c.cell.h;
            if (x + w >= W) {
                x = 1;
                y = y + r + 1;
                r = 0;
            }
            // A cell that does not fit is skipped without moving the cursor, so later, smaller
            // cells may still fit.
            if (y + h >= PH || w + 2 > W) {
                skipped += Utf8(c.recipe.target);
                continue;
            }
            pieces.push_back({x, y, &c.cell});
            Glyph g = c.base;
            // The new page is appended after every existing page, so its index is T.
            g.texture = uint32_t(T);
            g.u0 = float(x) / float(W);
            // The inverse of CellRect's flip: the cell's bottom row gives v0, its top row v1.
            g.v0 = 1.0f - float(y + h) / float(PH);
            g.u1 = float(x + w) / float(W);
            g.v1 = 1.0f - float(y) / float(PH);
            g.width = float(w);
            g.code = c.recipe.target;
            glyphs[g.code] = g;
            names += Utf8(c.recipe.target);
            ++placed;
            x = x + w + 1;
            r = std::max(r, h);
        }
        where = "on new page " + std::to_string(T);
        // Pixels are requested from the encoder only when a caller wants them recorded.
        if (placed > 0) newPng = EncodeSheetPng(W, PH, pieces, tpl.plte, tpl.trns, known ? &newPixels : nullptr);
        newW = W;
        newH = PH;
    } else {
        std::string donors;
        for (const Composed& c : composed) {
            const Glyph* donor = nullptr;
            Page* donorPage = nullptr;
            // Without a new page a letter can only go into a donor cell, so a recipe without a
            // usable donor is skipped.
            if (c.recipe.donor == 0 || !usable(c.recipe.donor, donor, donorPage)) {
                skipped += Utf8(c.recipe.target);
                continue;
            }
            auto slot = edited.find(donor->texture);
            // Each donor page is copied once; every letter using that page paints into the same
            // copy.
            if (slot == edited.end()) {
                const PageView& from = donorPage->image;
                Image copy;
                copy.w = from.w;
                copy.h = from.h;
                copy.rgba.assign(from.rgba, from.rgba + size_t(from.w) * size_t(from.h) * 4);
                slot = edited.emplace(donor->texture, std::move(copy)).first;
            }
            Image& sheet = slot->second;
            const Rect rect = CellRect(*donor, sheet);
            const int dw = rect.x1 - rect.x0;
            for (int y = rect.y0; y < rect.y1; ++y) {
                // Clears the donor cell entirely before the composed letter goes in.
                if (dw > 0) std::memset(sheet.At(rect.x0, y), 0, size_t(dw) * 4);
            }
            const int w = c.cell.w, h = c.cell.h;
            // Centres the cell horizontally and aligns it to the top; a negative offset crops both
            // sides. Example: dw 10, w 14 gives off -2 and copies columns 2 to 11.
            const int off = (dw - w) / 2;
            for (int row = 0; row < h && row < rect.y1 - rect.y0; ++row) {
                for (int col = std::max(-off, 0); col < w && col < dw - off; ++col) {
                    std::memcpy(sheet.At(rect.x0 + off + col, rect.y0 + row), c.cell.At(col, row), 4);
                }
            }
            // Keeps the donor's texture and UV box and takes the spacing metrics from the base
            // letter.
            Glyph g = *donor;
            g.left = c.base.left;
            g.right = c.base.right;
            g.advance = c.base.advance;
            g.width = float(dw);
            g.code = c.recipe.target;
            glyphs[g.code] = g;
            names += Utf8(c.recipe.target);
            donors += Utf8(c.recipe.donor);
            ++placed;
        }
        where = "in the cells of " + donors;
    }

    // 8. Nothing placed.
    if (placed == 0) {
        log += name + ": cannot compose " + skipped + "; ";
        return unchanged();
    }

    // 9. The rewritten chunk.
    struct Encoded {
        std::vector<uint8_t> png;
        EncodedPixels pixels;
        int w = 0, h = 0;
    };
    std::map<uint32_t, Encoded> editedPng;
    for (const auto& [index, sheet] : edited) {
        Encoded& e = editedPng[index];
        // Each edited page is encoded with its source PNG's palette and transparency chunks.
        e.png = EncodePng(sheet, pages[index].plte, pages[index].trns, known ? &e.pixels : nullptr);
        e.w = sheet.w;
        e.h = sheet.h;
    }
    // Room for the usual chunk at once: the input, the new page (one image
    // chunk with one PNG) and the edited pages' PNGs.
    size_t room = size + 40 * glyphs.size() + 64;
    if (newPage) room += textures[templateIndex]->size + newPng.size();
    for (const auto& entry : editedPng) room += entry.second.png.size();
    out.reserve(out.size() + room);
    out.insert(out.end(), data, data + H);
    // The page count, the last word of the copied own data, grows by one for the new page.
    if (newPage) PutLE32(out.data() + start + H - 4, uint32_t(T + 1));
    // The new page is written right after the last texture chunk, so it lands at index T as the
    // new glyphs expect.
    const Chunk* lastTexture = textures.back();
    size_t textureIndex = 0;
    for (const Chunk& c : children) {
        const size_t at = out.size();
        if (&c == table) {
            // The table is rebuilt from the map, new glyphs included, sorted by code.
            const uint32_t bytes = uint32_t(16 + 40 * glyphs.size());
            AppendLE32(out, CHUNK_GLYPHS);
            AppendLE32(out, bytes);
            AppendLE32(out, bytes);
            AppendLE32(out, uint32_t(glyphs.size()));
            for (const auto& entry : glyphs) AppendGlyph(out, entry.second);
        } else if (c.id == CHUNK_TEXTURE) {
            // `textureIndex` counts texture chunks in file order, matching the indices of
            // `textures` and `pages`.
            auto png = editedPng.find(uint32_t(textureIndex));
            if (png != editedPng.end()) {
                // Edited pages keep their names (mark 0); only the new page's clone is marked 'P'.
                CloneTexture(data, c, png->second.png, 0, out);
                rememberClone(at, png->second.png, png->second.w, png->second.h, png->second.pixels);
            } else {
                CopyChunk(data, c, out);
                rememberCopy(at, c, pages[textureIndex]);
            }
            ++textureIndex;
        } else {
            CopyChunk(data, c, out);
        }
        if (newPage && &c == lastTexture) {
            const size_t cloneAt = out.size();
            CloneTexture(data, *textures[templateIndex], newPng, 'P', out);
            rememberClone(cloneAt, newPng, newW, newH, newPixels);
        }
    }
    // The font chunk's size word is patched once all children are written.
    PutLE32(out.data() + start + 8, uint32_t(out.size() - start));

    // 10. The summary.
    log += name + ": " + names + " composed " + where + "; ";
    if (!skipped.empty()) log += name + ": cannot compose " + skipped + "; ";
    return placed;
}

} // namespace settings::language_font
