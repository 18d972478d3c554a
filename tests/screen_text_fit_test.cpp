// Text that fits: a long path is cut in the middle instead of shrinking below
// the smallest text size, and the plain style (no game art) keeps every text
// readable. The cut is checked on its own with a width of one unit per
// character, then on the program's own screenshot: the program runs from a
// folder whose path is 385 characters long (the bottom note shows it) on a
// dump without the game fonts, under SDL's offscreen driver.
#include "launcher/screen/screen_draw.h"
#include "runtime/platform/image_posix.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/synthetic_dump.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::Quote;
using testsupport::Shell;

const std::string ELLIPSIS = "\xE2\x80\xA6";

// Width in characters (a UTF-8 sequence counts once).
size_t Chars(const std::string& text) {
    size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

TEST(ShortenMiddle, KeepsTheStartAndTheLastFolder) {
    struct Case {
        std::string text;
        size_t width;
        std::string expected;
    };
    const Case CASES[] = {
        {"/home/ana/Games/Velkor", 40, "/home/ana/Games/Velkor"},         // fits: unchanged
        {"/home/ana/very/long/folder/Velkor", 20, "/home/ana/ve…/Velkor"}, // cut in the middle
        {"/mnt/ção/ção/ção/ção/Velkor", 16, "/mnt/ção…/Velkor"},           // cuts between characters
        {"/a/VeryLongLastFolderName", 12, "…tFolderName"},                 // only the end of the last one fits
        {"/games/Velkor/", 10, "/…/Velkor/"},                             // a trailing slash begins no folder
        {"No slash in this text at all", 10, "No slash …"},               // other text keeps its start
        {"/a/b", 0, ""},                                                   // not even "…" fits: nothing
    };
    for (const Case& c : CASES) {
        const std::string got = ShortenMiddle(c.text, [&](const std::string& t) { return Chars(t) <= c.width; });
        EXPECT_EQ(got, c.expected) << c.text;
        EXPECT_LE(Chars(got), c.width);
    }
}

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* At(int x, int y) const { return rgba.data() + (size_t(y) * size_t(w) + size_t(x)) * 4; }
};

// Rows of [x0, x1) x [y0, y1) holding a pixel within `tolerance` of the colour.
int RowsWith(const Picture& p, int x0, int y0, int x1, int y1, const int rgb[3], int tolerance) {
    int rows = 0;
    for (int y = y0; y < y1; ++y) {
        bool found = false;
        for (int x = x0; x < x1 && !found; ++x) {
            const uint8_t* px = p.At(x, y);
            found = std::abs(px[0] - rgb[0]) <= tolerance && std::abs(px[1] - rgb[1]) <= tolerance &&
                    std::abs(px[2] - rgb[2]) <= tolerance;
        }
        rows += found;
    }
    return rows;
}

TEST(TextThatFits, ALongProgramFolderAndThePlainStyleStayReadable) {
    testsupport::TempDir t("text-fit");
    const fs::path dump = t.path() / "dump";
    std::string error;
    ASSERT_TRUE(testsupport::WriteSyntheticDump(dump, error)) << error;
    ASSERT_TRUE(testsupport::WriteDefaultRcf(dump, testsupport::GameFontsIn::None, error)) << error;

    // A program folder of exactly 385 characters, whose last folder is short.
    const std::string last = "Velkor Lumenfall";
    const size_t base = t.path().string().size();
    ASSERT_LT(base + 1 + 150 + 1 + 20 + 1 + last.size(), 385u) << "the temporary folder's path is too long";
    const size_t middle = 385 - base - 1 - 150 - 1 - 1 - last.size();
    const fs::path folder = t.path() / std::string(150, 'v') / std::string(middle, 'w') / last;
    ASSERT_EQ(folder.string().size(), 385u);
    fs::create_directories(folder);
    const fs::path program = folder / "VelkorLauncher";
    fs::copy_file(VELKOR_SYNTHETIC_LAUNCHER_BIN, program);
    fs::create_directories(t.path() / "home");

    const fs::path shot = t.path() / "plain.png";
    const std::string home = (t.path() / "home").string();
    std::string out;
    const int code = Shell("env -i PATH=/usr/bin:/bin HOME=" + Quote(home) + " XDG_CONFIG_HOME=" + Quote(home) +
                               " XDG_DATA_HOME=" + Quote(home) + " VELKOR_SETUP_LANGUAGE=en TMPDIR=" +
                               Quote(t.path()) + " SDL_VIDEO_DRIVER=offscreen " + Quote(program) + " --game " +
                               Quote(dump) + " --screenshot " + Quote(shot),
                           out);
    ASSERT_EQ(code, 0) << out;
    const std::string log = testsupport::ReadFile(folder / "VelkorSetup.log");
    ASSERT_NE(log.find("[launcher] no game art (game folder without the fonts)"), std::string::npos) << log;
    if (const char* keep = std::getenv("VELKOR_KEEP_SHOTS")) {
        std::error_code ec;
        fs::copy_file(shot, fs::path(keep) / "plain-long-folder.png", fs::copy_options::overwrite_existing, ec);
    }
    const std::string bytes = testsupport::ReadFile(shot);
    Picture p;
    ASSERT_TRUE(plat::DecodePng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), p.w, p.h, p.rgba));
    ASSERT_EQ(p.w, 1280);
    ASSERT_EQ(p.h, 720);

    // The bottom note (x 21 to 451, top at y 674, 15 units high): the folder
    // in letters at least MIN_UI_TEXT high, not squeezed to a few pixels. Its
    // letters' shadow is the only dark ink there on the bright backdrop.
    int noteRows = 0;
    for (int y = 664; y < 700; ++y) {
        bool dark = false;
        for (int x = 21; x < 452 && !dark; ++x) {
            const uint8_t* px = p.At(x, y);
            dark = 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2] < 110.0;
        }
        noteRows += dark;
    }
    EXPECT_GE(noteRows, 8) << "rows of the bottom note's letters";

    // The plain style outlines the game lettering in dark brown: the title
    // (top left) and EXIT (the menu's second entry) stand out from the bright
    // backdrop.
    const int outline[3] = {40, 14, 0};
    EXPECT_GE(RowsWith(p, 30, 120, 440, 175, outline, 24), 20) << "title";
    EXPECT_GE(RowsWith(p, 150, 450, 320, 500, outline, 24), 20) << "EXIT";
}

} // namespace
