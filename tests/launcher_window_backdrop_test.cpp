// The window-sized background picture and the texture helpers: the plain
// gradient without art, the composition with the synthetic dump's art against
// a straightforward model of the recipe (1 x 1, a tall window, an ordinary
// one), un-premultiplying, and texture creation in a software renderer.
#include "launcher/screenshot.h"
#include "launcher/screen/ui_fonts.h"
#include "launcher/window.h"
#include "runtime/fs/vfs.h"
#include "runtime/paths.h"
#include "runtime/platform/image_posix.h"
#include "runtime/settings/menu_art/menu_art_fonts.h"
#include "tests/support/files.h"
#include "tests/support/synthetic_dump.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cmath>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace ma = settings::menu_art;

namespace {

// Packs one pixel with red in the lowest byte and alpha in the highest, the packed layout SDL
// names ABGR8888; for example Word(1, 2, 3, 4) is 0x04030201.
uint32_t Word(int r, int g, int b, int a) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24; }

// A software renderer on a surface stands in for the window's renderer.
class SoftwareRenderer {
public:
    // Publishes the renderer as g_renderer so the code under test draws into this surface; if the
    // surface cannot be made, both stay null and get() reports it.
    SoftwareRenderer(int w = 64, int h = 64) {
        m_surface = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_RGBA32);
        if (m_surface) m_renderer = SDL_CreateSoftwareRenderer(m_surface);
        g_renderer = m_renderer;
    }
    // g_renderer is cleared first so later tests see no renderer until they build their own; the
    // renderer goes before the surface it draws into.
    ~SoftwareRenderer() {
        g_renderer = nullptr;
        if (m_renderer) SDL_DestroyRenderer(m_renderer);
        if (m_surface) SDL_DestroySurface(m_surface);
    }
    SDL_Renderer* get() const { return m_renderer; }

private:
    SDL_Surface* m_surface = nullptr;
    SDL_Renderer* m_renderer = nullptr;
};

// ---- before any art is loaded (this suite runs first) ------------------------

TEST(BackdropWithoutArt, IsThePlainGradient) {
    // This suite must run before any art is loaded, and this check proves that none has been.
    ASSERT_EQ(ma::GetArt(ma::Art::BackdropWeave), nullptr);
    // A one-pixel picture has only row 0, so t is 0 and the pixel is the top colour.
    std::vector<uint32_t> one = ComposeBackdrop(1, 1, 1.0f / 720);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], Word(255, 204, 66, 255)) << "t = 0: the top colour";

    // With two rows, t steps from 0 to 1 in a single step, so row 1 is the bottom colour: 255 -
    // 14, 204 - 58 and 66 - 34 give 241, 146 and 32.
    const std::vector<uint32_t> two = ComposeBackdrop(3, 2, 0.0f);
    ASSERT_EQ(two.size(), 6u);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(two[x], Word(255, 204, 66, 255));
        EXPECT_EQ(two[3 + x], Word(241, 146, 32, 255));
    }

    const std::vector<uint32_t> pic = ComposeBackdrop(1280, 720, 1.0f);
    ASSERT_EQ(pic.size(), size_t(1280) * 720);
    // Rows at both ends and around the middle, with t = y / 719 and truncation; for row 360, 14 *
    // 360 / 719 is about 7.01, so red is int(247.99) = 247. The first and last columns must agree,
    // so the colour depends on the row alone.
    for (int y : {0, 1, 359, 360, 718, 719}) {
        const float t = float(y) / 719.0f;
        const uint32_t want = Word(int(255 - 14 * t), int(204 - 58 * t), int(66 - 34 * t), 255);
        EXPECT_EQ(pic[size_t(y) * 1280], want) << "row " << y;
        EXPECT_EQ(pic[size_t(y) * 1280 + 1279], want) << "row " << y;
    }
    // A zero or negative width or height gives an empty picture.
    EXPECT_TRUE(ComposeBackdrop(0, 10, 1.0f).empty());
    EXPECT_TRUE(ComposeBackdrop(10, -1, 1.0f).empty());
}

// Even with a renderer present, art that has not loaded gives an empty texture of size 0 x 0.
TEST(BackdropWithoutArt, ArtTexturesOfMissingImagesAreEmpty) {
    SoftwareRenderer renderer;
    const Texture t = ArtTexture(ma::Art::TitleLogo);
    EXPECT_EQ(t.view, nullptr);
    EXPECT_EQ(t.w, 0);
    EXPECT_EQ(t.h, 0);
}

TEST(Straight, UndoesThePremultiplicationRoundingDown) {
    ma::Image image;
    image.w = 5, image.h = 1;
    // Expected values divide each colour by alpha and round down: 100 * 255 / 200 = 127.5 gives
    // 127, 50 * 255 / 200 = 63.75 gives 63, and 1, 2, 3 at alpha 3 give 85, 170 and 255.
    image.px = {Word(100, 50, 0, 200), Word(9, 9, 9, 0), Word(255, 255, 255, 255), Word(1, 2, 3, 3),
                Word(200, 0, 0, 100)};
    const std::vector<uint32_t> s = Straight(image);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0], Word(127, 63, 0, 200));
    EXPECT_EQ(s[1], 0u) << "alpha 0 is a fully zero pixel";
    EXPECT_EQ(s[2], Word(255, 255, 255, 255));
    EXPECT_EQ(s[3], Word(85, 170, 255, 3));
    // 200 * 255 / 100 would be 510, so the red channel stops at 255.
    EXPECT_EQ(s[4], Word(255, 0, 0, 100)) << "colours above the alpha are capped";
    // An image without pixels gives an empty vector.
    EXPECT_TRUE(Straight(ma::Image()).empty());
}

TEST(MakeTexture, NeedsPixelsAndASizeAndIsBlendedAndLinear) {
    // The last pixel is fully transparent, and the second has green at half alpha.
    const uint32_t px[4] = {Word(255, 0, 0, 255), Word(0, 255, 0, 128), Word(0, 0, 255, 255), 0};
    // No SoftwareRenderer exists yet and the last one cleared g_renderer, so there is nothing to
    // make the texture with.
    EXPECT_EQ(MakeTexture(px, 2, 2), nullptr) << "no renderer";
    SoftwareRenderer renderer;
    ASSERT_NE(renderer.get(), nullptr);
    // Zero width, zero height, negative width and null pixels each give no texture.
    EXPECT_EQ(MakeTexture(px, 0, 2), nullptr);
    EXPECT_EQ(MakeTexture(px, 2, 0), nullptr);
    EXPECT_EQ(MakeTexture(px, -1, 2), nullptr);
    EXPECT_EQ(MakeTexture(nullptr, 2, 2), nullptr);

    SDL_Texture* t = MakeTexture(px, 2, 2);
    ASSERT_NE(t, nullptr);
    // The texture's format matches Word's packing, so the pixels go in without conversion.
    EXPECT_EQ(t->format, SDL_PIXELFORMAT_ABGR8888);
    SDL_BlendMode blend = SDL_BLENDMODE_NONE;
    SDL_GetTextureBlendMode(t, &blend);
    EXPECT_EQ(blend, SDL_BLENDMODE_BLEND);
    SDL_ScaleMode scale = SDL_SCALEMODE_NEAREST;
    SDL_GetTextureScaleMode(t, &scale);
    EXPECT_EQ(scale, SDL_SCALEMODE_LINEAR);
    // Drawn 1:1 over black, the straight pixels come back blended.
    SDL_SetRenderDrawColor(renderer.get(), 0, 0, 0, 255);
    SDL_RenderClear(renderer.get());
    const SDL_FRect dst = {0, 0, 2, 2};
    // Nearest sampling makes each destination pixel take exactly one texel for the readback.
    SDL_SetTextureScaleMode(t, SDL_SCALEMODE_NEAREST);
    SDL_RenderTexture(renderer.get(), t, nullptr, &dst);
    SDL_Surface* read = SDL_RenderReadPixels(renderer.get(), nullptr);
    ASSERT_NE(read, nullptr);
    SDL_Surface* rgba = SDL_ConvertSurface(read, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(read);
    ASSERT_NE(rgba, nullptr);
    // The readback is RGBA32 bytes. Pixel (0,0) is opaque red; p[5] is the green of pixel (1,0),
    // 255 at alpha 128 over black, near 128. row1[2] is the blue of pixel (0,1), and pixel (1,1)
    // is transparent, so it stays black.
    const uint8_t* p = static_cast<const uint8_t*>(rgba->pixels);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_NEAR(p[5], 128, 2);
    const uint8_t* row1 = p + rgba->pitch;
    EXPECT_EQ(row1[2], 255);
    EXPECT_EQ(row1[4] + row1[5] + row1[6], 0);
    SDL_DestroySurface(rgba);

    // ReleaseTexture nulls the caller's pointer, so the second call finds null and does nothing.
    ReleaseTexture(t);
    EXPECT_EQ(t, nullptr);
    ReleaseTexture(t);  // twice is harmless
    EXPECT_EQ(t, nullptr);
}

TEST(SaveScreenshot, WritesTheTargetOpaqueWhateverAlphaItHolds) {
    testsupport::TempDir tmp("save-shot");
    // Before any renderer exists, SaveScreenshot fails.
    EXPECT_FALSE(SaveScreenshot(tmp / "none.png")) << "no renderer";
    SoftwareRenderer renderer(7, 3);
    ASSERT_NE(renderer.get(), nullptr);
    // With blending off, the draw colour's alpha goes into the target as it is: 0 for the clear
    // and 77 for the point.
    SDL_SetRenderDrawBlendMode(renderer.get(), SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer.get(), 10, 20, 30, 0);
    SDL_RenderClear(renderer.get());
    SDL_SetRenderDrawColor(renderer.get(), 200, 100, 50, 77);
    SDL_RenderPoint(renderer.get(), 6, 2);
    const fs::path file = tmp / "shot.png";
    ASSERT_TRUE(SaveScreenshot(file));
    const std::string bytes = testsupport::ReadFile(file);
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(plat::DecodePng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), w, h, rgba));
    ASSERT_EQ(w, 7);
    ASSERT_EQ(h, 3);
    EXPECT_EQ(rgba[0], 10);
    EXPECT_EQ(rgba[1], 20);
    EXPECT_EQ(rgba[2], 30);
    // The point at column 6, row 2 of a 7-wide image starts at byte (2 * 7 + 6) * 4 = 80.
    const uint8_t* last = &rgba[(2 * 7 + 6) * 4];
    EXPECT_EQ(last[0], 200);
    EXPECT_EQ(last[1], 100);
    EXPECT_EQ(last[2], 50);
    // Every alpha byte is 255, although the target held 0 and 77.
    for (size_t i = 3; i < rgba.size(); i += 4) EXPECT_EQ(rgba[i], 255);
    // A folder that cannot exist (its parent is a file): false, nothing written.
    std::ofstream(tmp / "file") << "x";
    EXPECT_FALSE(SaveScreenshot(tmp / "file" / "shot.png"));
}

// ---- with the synthetic dump's art --------------------------------------------

// The recipe, pixel by pixel, in the plainest form.
std::vector<uint32_t> Model(int W, int H, float s) {
    // Luminance here is the lowest byte alone, red in Word's packing, scaled to 0..1.
    auto lum = [](uint32_t p) { return float(p & 0xFF) / 255.0f; };
    std::vector<float> rgb(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y) {
        // The max keeps a one-row picture from dividing by zero; its only row gets t = 0.
        const float t = float(y) / float(std::max(H - 1, 1));
        for (int x = 0; x < W; ++x) {
            float* c = &rgb[(size_t(y) * W + x) * 3];
            c[0] = 255 - 14 * t, c[1] = 204 - 58 * t, c[2] = 66 - 34 * t;
        }
    }
    const ma::Image* weave = ma::GetArt(ma::Art::BackdropWeave);
    // The weave tile edge is 256 * s rounded, never below 16: 300 x 169 gives s = 0.234375 and a
    // tile of 60, while 1 x 1 gives 0.2 and so 16.
    const int tile = std::max(16L, std::lround(256 * s));
    const ma::Image& w = ma::Scaled(*weave, tile, tile, false, false);
    double sum = 0;
    for (uint32_t p : w.px) sum += lum(p);
    // The tile's mean luminance; the max guards against an empty tile.
    const float mean = float(sum / std::max<size_t>(w.px.size(), 1));
    const ma::Image& fold = ma::Scaled(*ma::GetArt(ma::Art::BackdropFold), W, H, false, false);
    const ma::Image& light = ma::Scaled(*ma::GetArt(ma::Art::LightMap), W, H, false, false);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float* c = &rgb[(size_t(y) * W + x) * 3];
            // Contrast around the mean, with the tile repeated by the modulo: a texel at the mean
            // leaves the colour as it is, and one 0.1 above it multiplies by 1.11.
            const float k = (lum(w.px[size_t(y % tile) * tile + x % tile]) - mean) * 1.1f + 1;
            for (int i = 0; i < 3; ++i) c[i] *= k;
            const float v = lum(fold.px[size_t(y) * W + x]);
            // The fold scales colour by 0.86 to 1.16 and adds up to 40 to red and 30 to green,
            // nothing to blue.
            const float kf = v * 0.3f + 0.86f;
            c[0] = c[0] * kf + 40 * v, c[1] = c[1] * kf + 30 * v, c[2] = c[2] * kf;
            // The light map only scales: from 1.1 where it is black down to 0.76 where it is
            // white.
            const float kl = 1.1f - 0.34f * lum(light.px[size_t(y) * W + x]);
            for (int i = 0; i < 3; ++i) c[i] *= kl;
        }
    // Foliage squares have an edge of 0.62 of the height, in the four corners; for H = 169, 104.78
    // rounds to 105.
    const int size = int(std::lround(H * 0.62f));
    for (int bottom = 0; bottom < 2; ++bottom) {
        const ma::Image* leaf = ma::GetArt(bottom ? ma::Art::FoliageBottom : ma::Art::FoliageTop);
        for (int right = 0; right < 2; ++right) {
            const ma::Image& copy = ma::Scaled(*leaf, size, size, right == 1, false);
            // When the square is wider than the window, x0 goes negative: 64 x 1000 gives size 620
            // and x0 = -556 on the right, and the bounds check skips the pixels outside.
            const int x0 = right ? W - size : 0, y0 = bottom ? H - size : 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    const int wx = x0 + x, wy = y0 + y;
                    if (wx < 0 || wx >= W || wy < 0 || wy >= H) continue;
                    // The leaf's alpha byte times 0.36 is the weight toward the target colour, so
                    // an opaque leaf moves the colour 36 % of the way.
                    const float a = float(copy.px[size_t(y) * size + x] >> 24) / 255.0f * 0.36f;
                    float* c = &rgb[(size_t(wy) * W + wx) * 3];
                    const float target[3] = {196, 92, 12};
                    for (int i = 0; i < 3; ++i) c[i] = c[i] + (target[i] - c[i]) * a;
                }
        }
    }
    std::vector<uint32_t> out(size_t(W) * H);
    for (size_t i = 0; i < out.size(); ++i) {
        int v[3];
        // Channels are clamped to 0..255 and truncated, as in the gradient expectations.
        for (int c = 0; c < 3; ++c) v[c] = int(std::min(std::max(rgb[i * 3 + c], 0.0f), 255.0f));
        out[i] = Word(v[0], v[1], v[2], 255);
    }
    return out;
}

class BackdropWithArt : public ::testing::Test {
protected:
    static testsupport::TempDir* s_tmp;
    // A single dump is written, mounted and loaded for the whole suite. If writing fails, the
    // failure is recorded and SetUp then skips every test, because the art is missing.
    static void SetUpTestSuite() {
        s_tmp = new testsupport::TempDir("backdrop");
        std::string error;
        const fs::path dump = s_tmp->path() / "dump";
        if (!testsupport::WriteSyntheticDump(dump, error)) {
            ADD_FAILURE() << error;
            return;
        }
        testsupport::MountGame(dump);
        ma::StartLoading();
        ma::Ready(20000);
    }
    static void TearDownTestSuite() {
        delete s_tmp;
        s_tmp = nullptr;
    }
    // Each test is skipped unless all five background images loaded.
    void SetUp() override {
        for (ma::Art art : {ma::Art::BackdropWeave, ma::Art::BackdropFold, ma::Art::LightMap, ma::Art::FoliageTop,
                            ma::Art::FoliageBottom})
            if (!ma::GetArt(art)) GTEST_SKIP() << "the dump's background art did not load";
    }
    // Counts channel bytes that differ by more than 1, which tolerates float rounding; pictures of
    // different sizes give -1, which also fails the comparison with 0.
    static int Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        if (a.size() != b.size()) return -1;
        int n = 0;
        for (size_t i = 0; i < a.size(); ++i)
            for (int c = 0; c < 32; c += 8) n += std::abs(int((a[i] >> c) & 0xFF) - int((b[i] >> c) & 0xFF)) > 1;
        return n;
    }
};
testsupport::TempDir* BackdropWithArt::s_tmp = nullptr;

TEST_F(BackdropWithArt, FollowsTheRecipeForTinyTallAndOrdinaryWindows) {
    const struct {
        int w, h;
    } SIZES[] = {{1, 1}, {64, 1000}, {300, 169}, {2, 2}};
    for (const auto& size : SIZES) {
        // s is the smaller of the two ratios to 1280 x 720; 64 x 1000 gives 0.05, a tile of 13
        // raised to 16.
        const float s = std::min(size.w / 1280.0f, size.h / 720.0f);
        const std::vector<uint32_t> pic = ComposeBackdrop(size.w, size.h, s);
        EXPECT_EQ(Differences(pic, Model(size.w, size.h, s)), 0) << size.w << "x" << size.h;
        ma::ClearCache();
    }
}

TEST_F(BackdropWithArt, TheArtChangesTheGradientAndEveryPixelIsOpaque) {
    const std::vector<uint32_t> pic = ComposeBackdrop(640, 360, 0.5f);
    int plain = 0;
    for (int y = 0; y < 360; ++y) {
        const float t = float(y) / 359.0f;
        const uint32_t gradient = Word(int(255 - 14 * t), int(204 - 58 * t), int(66 - 34 * t), 255);
        for (int x = 0; x < 640; ++x) {
            const uint32_t p = pic[size_t(y) * 640 + x];
            // The assertion stops at the first pixel that is not opaque.
            ASSERT_EQ(p >> 24, 255u);
            plain += p == gradient;
        }
    }
    // Fewer than one pixel in twenty, 11520 of 230400, may still equal the plain gradient.
    EXPECT_LT(plain, 640 * 360 / 20);
    ma::ClearCache();
}

// Both the Texture fields and the SDL texture's own size equal the image's size.
TEST_F(BackdropWithArt, ArtTexturesCarryTheImageSize) {
    SoftwareRenderer renderer;
    const ma::Image* star = ma::GetArt(ma::Art::StarFull);
    ASSERT_NE(star, nullptr);
    const Texture t = ArtTexture(ma::Art::StarFull);
    ASSERT_NE(t.view, nullptr);
    EXPECT_EQ(t.w, star->w);
    EXPECT_EQ(t.h, star->h);
    float w = 0, h = 0;
    SDL_GetTextureSize(t.view, &w, &h);
    EXPECT_EQ(int(w), star->w);
    EXPECT_EQ(int(h), star->h);
}

} // namespace
