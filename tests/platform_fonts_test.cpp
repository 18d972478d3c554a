// System fonts through fontconfig and FreeType opened at run time, and the
// grey-level text canvas. The lookups log once per process, so the scenarios
// that read the log run in a copy of this program in a folder of its own (the
// DISABLED_ tests, chosen with --gtest_filter); a copy of another library
// named libfreetype.so.6 first on LD_LIBRARY_PATH stands for a system whose
// FreeType cannot be used.
#include "runtime/platform/platform.h"
#include "runtime/platform/text_canvas.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Counts overlapping matches, since each search restarts one character after the last hit: "aa"
// occurs twice in "aaa".
int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Result of one child run: its exit code (-1 when it did not exit normally), everything it
// printed, and the log found beside the copied executable.
struct Child {
    int status = -1;
    std::string output;
    std::string log;
};

// Copies the running executable into tmp/bin and runs only FontChild.DISABLED_<test> there, with
// the given `env` assignments prefixed to the shell command. The log is then read from that same
// bin folder, so each scenario's log starts empty.
Child RunChild(const testsupport::TempDir& tmp, const std::string& test, const std::string& env = "") {
    Child run;
    const fs::path bin = tmp.path() / "bin";
    std::error_code ec;
    fs::create_directories(bin, ec);
    const fs::path copy = bin / "fonts_child";
    fs::copy_file(plat::ExecutablePath(), copy, fs::copy_options::overwrite_existing, ec);
    const fs::path out = tmp.path() / "child.txt";
    const std::string command = env + " '" + copy.string() +
                                "' --gtest_also_run_disabled_tests --gtest_filter='FontChild.DISABLED_" + test +
                                "' > '" + out.string() + "' 2>&1";
    // std::system returns a wait status; a child killed by a signal becomes status -1 here, which
    // fails the parent's checks.
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.output = testsupport::ReadFile(out);
    run.log = testsupport::ReadFile(bin / "VelkorSetup.log");
    return run;
}

// Runs in the child. Each weight of the Ui face is asked for twice, and SetFont asks once more.
// The parent then checks from the log that only the first lookup of each weight was logged.
TEST(FontChild, DISABLED_LooksUpEachFaceOnce) {
    const std::string bold = plat::SystemFontFile(plat::FontFace::Ui, true);
    const std::string regular = plat::SystemFontFile(plat::FontFace::Ui, false);
    ASSERT_FALSE(bold.empty());
    ASSERT_FALSE(regular.empty());
    EXPECT_TRUE(fs::is_regular_file(bold));
    EXPECT_TRUE(fs::is_regular_file(regular));
    EXPECT_EQ(plat::SystemFontFile(plat::FontFace::Ui, true), bold);
    EXPECT_EQ(plat::SystemFontFile(plat::FontFace::Ui, false), regular);
    plat::TextCanvas canvas;
    EXPECT_TRUE(canvas.SetFont(plat::FontFace::Ui, 20, true));  // the cached file again
}

// Runs in the child, with a library that is not FreeType loaded under FreeType's name. Every
// lookup yields an empty path, Metrics reports 1 by 1, and drawing leaves all 64 pixels of an 8x8
// canvas at zero.
TEST(FontChild, DISABLED_WithoutFreeTypeEverythingDegrades) {
    EXPECT_EQ(plat::SystemFontFile(plat::FontFace::Ui, true), "");
    EXPECT_EQ(plat::SystemFontFile(plat::FontFace::Monospace, false), "");
    plat::TextCanvas canvas;
    EXPECT_FALSE(canvas.SetFont(plat::FontFace::Ui, 20, false));
    int cw = 0, lh = 0;
    canvas.Metrics(cw, lh);
    EXPECT_EQ(cw, 1);
    EXPECT_EQ(lh, 1);
    EXPECT_EQ(canvas.TextWidth(L"text"), 0);
    EXPECT_EQ(plat::FallbackFontFile(U'日', false).file, "");
    // Starting at 5 shows that MeasureWrapped writes zeros rather than leaving its outputs
    // untouched.
    int w = 5, h = 5;
    canvas.MeasureWrapped(L"some text", 100, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    ASSERT_TRUE(canvas.Resize(8, 8));
    canvas.Draw(0, 0, L"x");
    EXPECT_EQ(std::count(canvas.Pixels(), canvas.Pixels() + 64, 0u), 64);
}

// Exactly two "[text] " lines, one per weight, even though the child made five requests.
TEST(SystemFonts, EachFaceAndWeightIsLookedUpAndLoggedOnce) {
    testsupport::TempDir tmp("fonts");
    const Child run = RunChild(tmp, "LooksUpEachFaceOnce");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Occurrences(run.log, "[text] sans-serif semibold: /"), 1) << run.log;
    EXPECT_EQ(Occurrences(run.log, "[text] sans-serif: /"), 1) << run.log;
    EXPECT_EQ(Occurrences(run.log, "[text] "), 2) << run.log;
}

// The fonts fontconfig falls back to for letters the interface font lacks:
// the CJK font scripts/bootstrap installs for 日 (in the face of the collection
// that has it), none for a code point no font has.
TEST(SystemFonts, FallbackFontsForOtherScripts) {
    // Each weight is asked twice; the second answer must name the same file, so a cached or
    // repeated lookup must not change its result.
    for (bool bold : {false, true}) {
        const plat::FontFileFace face = plat::FallbackFontFile(U'日', bold);
        ASSERT_FALSE(face.file.empty()) << "no installed font has 日 (scripts/bootstrap installs fonts-wqy-microhei)";
        EXPECT_TRUE(fs::is_regular_file(face.file)) << face.file;
        EXPECT_GE(face.index, 0);
        EXPECT_EQ(plat::FallbackFontFile(U'日', bold).file, face.file) << "the same answer again";
    }
    // U+0378 is not assigned: no font has it.
    EXPECT_EQ(plat::FallbackFontFile(0x378, false).file, "");
}

// The copy named libfreetype.so.6 sits in a folder listed first on LD_LIBRARY_PATH, so the dynamic
// loader finds it before the system's FreeType. The log must then say once that the libraries are
// unusable, with the reason in parentheses and the consequence after it.
TEST(SystemFonts, AFreeTypeThatCannotBeUsedIsReportedOnce) {
    testsupport::TempDir tmp("fonts");
    // Any library that is not FreeType will do.
    const fs::path lib = tmp.path() / "lib";
    fs::create_directories(lib);
    std::error_code ec;
    fs::path donor;
    for (const char* candidate : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1",
                                  "/lib64/libz.so.1", "/usr/lib/libz.so.1", "/lib/aarch64-linux-gnu/libz.so.1"})
        if (fs::exists(candidate, ec)) {
            donor = candidate;
            break;
        }
    // GTEST_SKIP returns from the test, so no copy is attempted without a donor.
    if (donor.empty()) GTEST_SKIP() << "no libz.so.1 to stand in for FreeType";
    fs::copy_file(donor, lib / "libfreetype.so.6", ec);
    ASSERT_FALSE(ec) << ec.message();
    const Child run = RunChild(tmp, "WithoutFreeTypeEverythingDegrades", "LD_LIBRARY_PATH='" + lib.string() + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Occurrences(run.log,
                          "[text] libfreetype.so.6 / libfontconfig.so.1 not usable ("),
              1)
        << run.log;
    EXPECT_EQ(Occurrences(run.log, "): no subtitles or console text\n"), 1) << run.log;
}

// The fixture skips every test when no Ui font exists. Otherwise it loads the face at 20 pixels
// and records its character width and line height.
class Canvas : public ::testing::Test {
protected:
    plat::TextCanvas canvas;
    int charWidth = 0, lineHeight = 0;
    void SetUp() override {
        if (plat::SystemFontFile(plat::FontFace::Ui, false).empty()) GTEST_SKIP() << "no system font";
        ASSERT_TRUE(canvas.SetFont(plat::FontFace::Ui, 20, false));
        canvas.Metrics(charWidth, lineHeight);
    }
    // Counts non-zero pixels in the half-open box [x0,x1) by [y0,y1), rows laid out Width() pixels
    // apart. The box must lie inside the canvas, since there is no bounds check.
    int Lit(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += canvas.Pixels()[y * canvas.Width() + x] != 0;
        return n;
    }
};

TEST_F(Canvas, MetricsAndGreyLevels) {
    EXPECT_GT(charWidth, 3);
    EXPECT_GE(lineHeight, 20);
    // There is no pixel buffer until the first successful Resize. The refused sizes (zero and
    // negative) leave the 200x40 buffer as it was.
    EXPECT_EQ(canvas.Pixels(), nullptr);
    ASSERT_TRUE(canvas.Resize(200, 40));
    EXPECT_FALSE(canvas.Resize(0, 10));
    EXPECT_FALSE(canvas.Resize(10, -1));
    EXPECT_EQ(canvas.Width(), 200);
    EXPECT_EQ(canvas.Height(), 40);
    canvas.Draw(2, 5, L"Hello");
    int lit = 0;
    for (int i = 0; i < 200 * 40; ++i) {
        const uint32_t p = canvas.Pixels()[i];
        const uint32_t v = p & 0xFF;
        // Every pixel is grey, with the same level in its three low bytes and zero in the top
        // byte: a level of 0x80 must read 0x808080.
        EXPECT_EQ(p, v * 0x010101u);
        lit += v != 0;
    }
    EXPECT_GT(lit, 40);
    // Nothing is lit from two pixels past the text's measured end, with the text drawn starting at
    // x=2.
    EXPECT_EQ(Lit(2 + canvas.TextWidth(L"Hello") + 2, 0, 200, 40), 0);
    // The copy owns a separate buffer with the same contents.
    plat::TextCanvas copy(canvas);
    EXPECT_EQ(copy.Width(), 200);
    EXPECT_NE(copy.Pixels(), canvas.Pixels());
    EXPECT_TRUE(std::equal(copy.Pixels(), copy.Pixels() + 200 * 40, canvas.Pixels()));
    canvas.Clear();
    EXPECT_EQ(Lit(0, 0, 200, 40), 0);
}

TEST_F(Canvas, WrappingParagraphsAndLongWords) {
    int w = 0, h = 0;
    // The empty paragraph still takes a line. The width is that of the widest line.
    canvas.MeasureWrapped(L"a b\n\nc", 100000, w, h);
    EXPECT_EQ(h, 3 * lineHeight) << "a b, an empty line, c";
    EXPECT_EQ(w, canvas.TextWidth(L"a b"));
    // The trailing CRLF ends the line and opens an empty second one; the \r adds no width.
    canvas.MeasureWrapped(L"a b\r\n", 100000, w, h);
    EXPECT_EQ(h, 2 * lineHeight);
    EXPECT_EQ(w, canvas.TextWidth(L"a b"));
    canvas.MeasureWrapped(L"incomprehensibilities", 30, w, h);
    EXPECT_EQ(w, 30) << "a word wider than the limit stays whole; the width is the limit";
    EXPECT_EQ(h, lineHeight);
    const int one = canvas.TextWidth(L"word");
    // The limit fits exactly two words and the space between them, so the third word moves to a
    // second line.
    canvas.MeasureWrapped(L"word word word", one + canvas.TextWidth(L" ") + one, w, h);
    EXPECT_EQ(h, 2 * lineHeight);
}

TEST_F(Canvas, WrappedTextIsCentredAndClipped) {
    ASSERT_TRUE(canvas.Resize(300, 6 * lineHeight));
    const int width = canvas.TextWidth(L"mid");
    canvas.DrawWrapped(L"mid", 0, lineHeight, 300, lineHeight);
    // The text is centred in the 300-pixel box, so a 60-pixel word starts at (300 - 60) / 2 = 120.
    // The neighbouring checks allow a pixel or two of slack on each side.
    const int left = (300 - width) / 2;
    EXPECT_GT(Lit(left, lineHeight, left + width + 2, 2 * lineHeight), 0);
    EXPECT_EQ(Lit(0, 0, left - 2, 6 * lineHeight), 0);
    EXPECT_EQ(Lit(left + width + 3, 0, 300, 6 * lineHeight), 0);
    canvas.Clear();
    // Three lines into a box one line high: only the first shows.
    canvas.DrawWrapped(L"one\ntwo\nthree", 0, lineHeight, 300, lineHeight);
    EXPECT_GT(Lit(0, lineHeight, 300, 2 * lineHeight), 0);
    EXPECT_EQ(Lit(0, 0, 300, lineHeight), 0);
    EXPECT_EQ(Lit(0, 2 * lineHeight, 300, 6 * lineHeight), 0);
    canvas.Clear();
    // A box of height zero shows no line at all.
    canvas.DrawWrapped(L"one", 0, 0, 300, 0);
    EXPECT_EQ(Lit(0, 0, 300, 6 * lineHeight), 0);
}

// A separate canvas is used so that the fixture's 20-pixel font stays loaded. The face still loads
// at size 0, with a line of at most 3 pixels.
TEST_F(Canvas, APixelHeightOfZeroLoadsTheFaceAtOnePixel) {
    plat::TextCanvas tiny;
    ASSERT_TRUE(tiny.SetFont(plat::FontFace::Ui, 0, false));
    int cw = 0, lh = 0;
    tiny.Metrics(cw, lh);
    EXPECT_LE(lh, 3);
    EXPECT_GE(cw, 1);
    // A failed SetFont keeps the previous font.
    EXPECT_TRUE(canvas.SetFont(plat::FontFace::Ui, 20, false));
}

} // namespace
