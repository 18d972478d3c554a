// P3D packages as the art loader meets them: the chunk walk over good and
// malformed heads, names, premultiplication, and textures and sprites (with
// borders, tiles and damaged data) found by name.
#include "runtime/settings/language_font/png_codec.h"
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "tests/support/p3d_writer.h"
#include "tests/support/synthetic_dump.h"

#include <gtest/gtest.h>

#include <functional>

namespace ma = settings::menu_art;
namespace lf = settings::language_font;
using testsupport::P3dChunk;

namespace {

// Builds a bare 12-byte chunk head from three little-endian 32-bit words: id, header size and
// total size. Head(1, 12, 12) is a whole chunk with no data and no children.
std::vector<uint8_t> Head(uint32_t id, uint32_t header, uint32_t size) {
    std::vector<uint8_t> out;
    testsupport::AppendLE32(out, id);
    testsupport::AppendLE32(out, header);
    testsupport::AppendLE32(out, size);
    return out;
}

// Gathers every chunk that Walk visits, in visit order, so tests can compare ids and offsets
// against the layout they built.
std::vector<ma::Chunk> WalkAll(const std::vector<uint8_t>& buf) {
    std::vector<ma::Chunk> seen;
    auto visit = [&](const ma::Chunk& c) { seen.push_back(c); };
    // A buffer shorter than one 12-byte head is not walked at all, so the 11-byte buffer in the
    // malformed-head test yields an empty list.
    if (buf.size() >= 12) ma::Walk(buf.data(), 0, buf.size(), visit);
    return seen;
}

// An image whose pixel (x, y) encodes its position and the tile it came from.
lf::Image Gradient(int w, int h, uint8_t tag, uint8_t alpha = 255) {
    lf::Image img;
    img.w = w;
    img.h = h;
    img.rgba.resize(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.At(x, y);
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = tag;
            p[3] = alpha;
        }
    return img;
}

std::vector<uint8_t> Png(const lf::Image& img) { return lf::EncodePng(img, {}, {}); }

// Packs an opaque pixel the way the decoded images store it: red in the low byte, green next, blue
// in bits 16 to 23 and alpha 0xFF on top. For example, Word(3, 2, 7) is 0xFF070203.
uint32_t Word(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | uint32_t(b) << 16 | uint32_t(g) << 8 | r; }

// Each tile is encoded to PNG and passed on with its own pixel size, while w and h are the size
// the sprite states for the whole picture.
P3dChunk Sprite(const std::string& name, uint32_t w, uint32_t h, const std::vector<lf::Image>& tiles) {
    std::vector<testsupport::SpriteTile> t;
    for (const lf::Image& img : tiles) t.push_back({Png(img), uint32_t(img.w), uint32_t(img.h)});
    return testsupport::SpriteChunk(name, w, h, t);
}

TEST(P3dChunks, MalformedHeadsEndTheSiblingList) {
    // Eleven bytes are one short of a head, so no chunk is reported.
    EXPECT_TRUE(WalkAll(std::vector<uint8_t>(11, 0)).empty());
    struct Case {
        const char* what;
        std::vector<uint32_t> third;  // id, header, size of the third sibling
        size_t expected;
    };
    // Chunk 1 spans bytes 0 to 11, chunk 2 spans 12 to 27 and the third head starts at 28. Only
    // the well-formed case reaches chunk 4, which gives four siblings. Every bad third head leaves
    // just the first two.
    const Case cases[] = {
        {"well formed", {3, 12, 12}, 4},
        {"total below header", {3, 20, 16}, 2},
        {"header below 12", {3, 8, 12}, 2},
        {"total below 12", {3, 4, 8}, 2},
        {"runs past the end", {3, 12, 400}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is rebuilt for every case, so each case sees only its own third head.
        std::vector<uint8_t> buf = Head(1, 12, 12);
        const auto b = Head(2, 16, 16);
        buf.insert(buf.end(), b.begin(), b.end());
        // These four zero bytes fill chunk 2 out to its stated 16-byte header and size. Without
        // them the third head would not start at offset 28.
        buf.insert(buf.end(), 4, 0);
        const auto t = Head(c.third[0], c.third[1], c.third[2]);
        buf.insert(buf.end(), t.begin(), t.end());
        const auto d = Head(4, 12, 12);  // after a bad head nothing more is read
        buf.insert(buf.end(), d.begin(), d.end());
        // Children lists only the top-level siblings of the whole buffer, so the count stops
        // wherever the sibling list ends.
        EXPECT_EQ(ma::Children(buf.data(), 0, buf.size()).size(), c.expected);
    }
}

TEST(P3dChunks, WalkIsDepthFirstParentBeforeChildren) {
    // The root has no data, so mid starts right after the root's 12-byte head. Mid's header is 12
    // + 1 = 13 because of its one data byte. Its size is 13, plus leaf1 (12 + 2), plus leaf2 (12),
    // which is 39.
    P3dChunk leaf1{0x10, {1, 2}, {}}, leaf2{0x11, {}, {}}, mid{0x20, {9}, {leaf1, leaf2}}, last{0x30, {}, {}};
    P3dChunk root{0x40, {}, {mid, last}};
    const std::vector<uint8_t> buf = testsupport::SerializeChunk(root);
    std::vector<uint32_t> ids;
    for (const ma::Chunk& c : WalkAll(buf)) ids.push_back(c.id);
    // Each chunk is reported before its children, and the children come in file order.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x40, 0x20, 0x10, 0x11, 0x30}));
    const auto all = WalkAll(buf);
    EXPECT_EQ(all[1].offset, 12u);
    EXPECT_EQ(all[1].header, 13u);
    EXPECT_EQ(all[1].size, 13u + 14 + 12);
}

TEST(P3dChunks, DeepNestingDoesNotExhaustTheStack) {
    // 200,000 chunks each holding the next: the walk keeps its own stack.
    const size_t depth = 200000;
    // Each chunk here is only a 12-byte head with no data, so chunk i starts at byte i * 12.
    std::vector<uint8_t> buf(depth * 12);
    for (size_t i = 0; i < depth; ++i) {
        // Chunk i's stated size covers itself and every chunk after it. That makes chunk i + 1 its
        // only child, and the tree is a single chain 200,000 deep.
        const uint32_t size = uint32_t((depth - i) * 12);
        for (int k = 0; k < 4; ++k) {
            // The id (i), header (12) and size are written byte by byte in little-endian order.
            buf[i * 12 + k] = uint8_t(i >> (8 * k));
            buf[i * 12 + 4 + k] = uint8_t(12u >> (8 * k));
            buf[i * 12 + 8 + k] = uint8_t(size >> (8 * k));
        }
    }
    size_t count = 0, lastId = 0;
    auto visit = [&](const ma::Chunk& c) {
        ++count;
        lastId = c.id;
    };
    ma::Walk(buf.data(), 0, buf.size(), visit);
    EXPECT_EQ(count, depth);
    // The last chunk visited is the deepest one, with id depth - 1, so the walk reached the bottom
    // of the chain.
    EXPECT_EQ(lastId, depth - 1);
    ma::Image image;
    // The name search walks the same deep tree and must also finish, returning false because the
    // tree holds no texture.
    EXPECT_FALSE(ma::FindImage(buf, "FE_Title_Logo.tga", image));
}

TEST(P3dNames, PascalStopsAtLimitAndNul) {
    const uint8_t text[] = {8, 'a', 'b', 'c', 0, 0, 0, 0, 0, 'z'};
    // The length byte says 8, but the NUL after "abc" ends the name early.
    EXPECT_EQ(ma::Pascal(text, 100), "abc");
    // The limit of 2 cuts the name before either the stated length or the NUL.
    EXPECT_EQ(ma::Pascal(text, 2), "ab");
    const uint8_t full[] = {3, 'x', 'y', 'z', 'w'};
    // Only the 3 stated characters are read, so the trailing 'w' is left out.
    EXPECT_EQ(ma::Pascal(full, 100), "xyz");
    const uint8_t none[] = {0, 'q'};
    EXPECT_EQ(ma::Pascal(none, 100), "");
}

TEST(P3dImages, PremultiplicationRoundsToNearest) {
    struct Case {
        std::array<uint8_t, 4> rgba;
        uint32_t word;
    };
    const Case cases[] = {
        {{200, 100, 50, 0}, 0},                 // fully transparent: word 0 whatever the colour
        {{200, 100, 50, 255}, 0xFF3264C8u},     // opaque keeps its colour bytes
        {{255, 128, 1, 128}, 0x80014080u},      // 128.5 -> 128, 64.25 -> 64, 0.50 -> 1
        {{1, 2, 3, 127}, 0x7F010100u},          // 0.498 -> 0, 0.996 -> 1, 1.49 -> 1
        {{255, 255, 255, 1}, 0x01010101u},
    };
    for (const Case& c : cases) {
        ma::Image img;
        // Four bytes make a 1 x 1 image, and the test checks its single premultiplied word against
        // the expected rounding.
        ASSERT_TRUE(ma::Premultiplied(std::vector<unsigned char>(c.rgba.begin(), c.rgba.end()), 1, 1, img));
        EXPECT_EQ(img.w, 1);
        ASSERT_EQ(img.px.size(), 1u);
        EXPECT_EQ(img.px[0], c.word) << int(c.rgba[0]) << "," << int(c.rgba[3]);
    }
}

// The wanted texture sits one level down inside a 0x19100 chunk, and a sibling texture with
// another name comes first. The lookup has to walk into children and skip names that do not match.
TEST(P3dImages, TexturesAreFoundByNameInAnyCase) {
    const auto package = testsupport::BuildPackage(
        {testsupport::TextureChunk("Other.tga", Png(Gradient(3, 3, 9)), 3, 3),
         P3dChunk{0x19100, {}, {testsupport::TextureChunk("FE_Title_Logo.tga", Png(Gradient(5, 4, 7)), 5, 4)}}});
    for (const char* name : {"FE_Title_Logo.tga", "FE_TITLE_LOGO.TGA", "fe_title_logo.tga"}) {
        ma::Image img;
        // All three spellings find the same 5 x 4 texture, because name matching ignores letter
        // case.
        ASSERT_TRUE(ma::FindImage(package, name, img)) << name;
        EXPECT_EQ(img.w, 5);
        EXPECT_EQ(img.h, 4);
        // Pixel (3, 2) is at index 3 + 2 * 5. Gradient put x in red, y in green and the tag 7 in
        // blue, and alpha 255 leaves the colour unchanged.
        EXPECT_EQ(img.px[3 + 2 * 5], Word(3, 2, 7));
    }
    ma::Image none;
    // Dropping the extension gives no match, so the whole name is compared and not a prefix.
    EXPECT_FALSE(ma::FindImage(package, "FE_Title_Logo", none));
    // When the lookup fails, the output image keeps its empty width of 0.
    EXPECT_EQ(none.w, 0);
}

TEST(P3dImages, FirstImageChildDecidesAndFailuresLetTheWalkGoOn) {
    // A texture whose first image child has no image data fails even though its
    // second image child would decode.
    P3dChunk broken{0x19000, {}, {P3dChunk{0x19001, {1, 2, 3}, {}}, testsupport::ImageChunk("i", Png(Gradient(2, 2, 1)), 2, 2)}};
    // The texture's name is added to its own data as a length-prefixed string.
    testsupport::AppendPascal(broken.data, "Star.tga");
    {
        ma::Image img;
        EXPECT_FALSE(ma::FindImage(testsupport::BuildPackage({broken}), "star.tga", img));
        EXPECT_EQ(img.w, 0);
    }
    // A PNG shorter than its stated byte count fails; a later texture of the
    // same name succeeds; one after that is ignored.
    std::vector<uint8_t> png = Png(Gradient(4, 4, 2));
    P3dChunk shortData = testsupport::TextureChunk("Star.tga", png, 4, 4);
    auto& data = shortData.children[0].children[0].data;
    data[0] = uint8_t(data[0] + 1);  // states one byte more than the chunk holds
    // The textures are searched in file order. The broken one and the short one fail, STAR.TGA (6
    // x 2, tag 3) is the first to decode, and the 8 x 8 star.tga after it is never reached.
    const auto package = testsupport::BuildPackage({broken, shortData, testsupport::TextureChunk("STAR.TGA", Png(Gradient(6, 2, 3)), 6, 2),
                                                    testsupport::TextureChunk("star.tga", Png(Gradient(8, 8, 4)), 8, 8)});
    ma::Image img;
    ASSERT_TRUE(ma::FindImage(package, "Star.tga", img));
    EXPECT_EQ(img.w, 6);
    EXPECT_EQ(img.px[0], Word(0, 0, 3));
}

TEST(P3dSprites, SingleTileBorderIsCroppedWhenItFits) {
    struct Case {
        int pngW, pngH;
        int w, h;
        int expectW, expectH;
        uint32_t firstPixel;
    };
    // A single tile two pixels wider and taller than the stated size has its one-pixel border cut
    // away. The first output pixel is then source pixel (1, 1).
    const Case cases[] = {
        {102, 22, 100, 20, 100, 20, Word(1, 1, 5)},   // border removed
        {101, 22, 100, 20, 101, 22, Word(0, 0, 5)},   // one column short: kept as decoded
        {102, 22, 0, 20, 102, 22, Word(0, 0, 5)},     // no size: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pngW) + "x" + std::to_string(c.pngH));
        const auto package = testsupport::BuildPackage({Sprite("fe_star_open.tga", uint32_t(c.w), uint32_t(c.h),
                                                               {Gradient(c.pngW, c.pngH, 5)})});
        ma::Image img;
        // The stored name is lower case, so this lookup also tests case folding for sprites.
        ASSERT_TRUE(ma::FindImage(package, "FE_star_open.tga", img));
        EXPECT_EQ(img.w, c.expectW);
        EXPECT_EQ(img.h, c.expectH);
        EXPECT_EQ(img.px[0], c.firstPixel);
    }
}

// Each 66 x 34 tile is a 64 x 32 interior with a one-pixel border. Placed at x = -1 and x = 63,
// the two tiles cover columns 0 to 127 and rows 0 to 31 of the output.
TEST(P3dSprites, TwoTilesStitchIntoOneRow) {
    // Two 66 x 34 tiles into 128 x 32: the first at (-1, -1), the second at (63, -1).
    const auto package =
        testsupport::BuildPackage({Sprite("Strip.tga", 128, 32, {Gradient(66, 34, 1), Gradient(66, 34, 2)})});
    ma::Image img;
    ASSERT_TRUE(ma::FindImage(package, "strip.tga", img));
    ASSERT_EQ(img.w, 128);
    ASSERT_EQ(img.h, 32);
    // Output (0, 0) comes from tile 1 at (1, 1), inside its border.
    EXPECT_EQ(img.px[0], Word(1, 1, 1));
    EXPECT_EQ(img.px[62], Word(63, 1, 1));
    EXPECT_EQ(img.px[63], Word(0, 1, 2));  // the overlap column belongs to the later tile
    EXPECT_EQ(img.px[64], Word(1, 1, 2));
    // The bottom-right pixel (127, 31) comes from tile 2 at (127 - 63, 31 + 1) = (64, 32).
    EXPECT_EQ(img.px[127 + 31 * 128], Word(64, 32, 2));
}

TEST(P3dSprites, StitchFailures) {
    struct Case {
        const char* what;
        uint32_t w, h;
        std::vector<std::pair<int, int>> tiles;
    };
    const Case cases[] = {
        {"second tile of another height in the row", 190, 32, {{66, 34}, {66, 30}, {66, 34}}},
        {"last tile does not close its row", 200, 32, {{66, 34}, {66, 34}}},
        {"rows do not reach the bottom", 128, 64, {{66, 34}, {66, 34}}},
        {"a tile below the last row", 64, 32, {{66, 34}, {66, 34}}},
        {"larger than its tiles could cover", 100000, 100000, {{66, 34}, {66, 34}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<lf::Image> tiles;
        // Every tile uses tag 1 and its own listed size. Only the geometry decides whether the
        // stitch fails.
        for (const auto& [w, h] : c.tiles) tiles.push_back(Gradient(w, h, 1));
        ma::Image img;
        // Each layout must make the lookup fail outright, with no partly filled image returned.
        EXPECT_FALSE(ma::FindImage(testsupport::BuildPackage({Sprite("s.tga", c.w, c.h, tiles)}), "s.tga", img));
        // Nothing of the failed stitch is left behind: the image is absent.
        EXPECT_EQ(img.w, 0);
        EXPECT_TRUE(img.px.empty());
    }
    // A failed stitch lets the walk go on to the next sprite of the same name.
    const auto package = testsupport::BuildPackage(
        {Sprite("s.tga", 200, 32, {Gradient(66, 34, 1), Gradient(66, 34, 1)}),
         Sprite("S.TGA", 128, 32, {Gradient(66, 34, 3), Gradient(66, 34, 4)})});
    ma::Image img;
    ASSERT_TRUE(ma::FindImage(package, "s.tga", img));
    EXPECT_EQ(img.px[0], Word(1, 1, 3));
}

TEST(P3dSprites, WriterTilesRoundTripThroughTheStitch) {
    // The fixture writer's tiling (rows of different heights, a narrow last
    // column) comes back pixel for pixel.
    lf::Image art = Gradient(300, 170, 0, 200);
    for (int y = 0; y < art.h; ++y)
        for (int x = 0; x < art.w; ++x) art.At(x, y)[2] = uint8_t(x * y);
    const auto package = testsupport::BuildPackage(
        {testsupport::SpriteChunk("Tiles.tga", 300, 170, testsupport::SpriteTiles(art, 128, 64))});
    ma::Image img, want;
    ASSERT_TRUE(ma::FindImage(package, "tiles.tga", img));
    // The expected pixels come from premultiplying the source art with the same function the
    // loader uses, so any mismatch points at tiling or stitching.
    ma::Premultiplied(art.rgba, art.w, art.h, want);
    EXPECT_EQ(img.w, 300);
    EXPECT_EQ(img.h, 170);
    EXPECT_EQ(img.px, want.px);
}

TEST(P3dImages, CropClampsToTheImage) {
    ma::Image img;
    ma::Premultiplied(Gradient(10, 6, 0).rgba, 10, 6, img);
    // A 5 x 5 request at (8, 4) in a 10 x 6 image is clamped to the two columns 8 and 9 and the
    // two rows 4 and 5.
    const ma::Image a = ma::Crop(img, 8, 4, 5, 5);
    EXPECT_EQ(a.w, 2);
    EXPECT_EQ(a.h, 2);
    // Index 3 is the crop's pixel (1, 1), which is source pixel (9, 5).
    EXPECT_EQ(a.px[3], Word(9, 5, 0));
    // A negative width leaves nothing to copy, so the crop has width 0 and no pixels.
    const ma::Image b = ma::Crop(img, 2, 1, -3, 2);
    EXPECT_EQ(b.w, 0);
    EXPECT_TRUE(b.px.empty());
}

} // namespace
