// Language packs end to end, as a pack author works: velkor-language-pack
// checks the sample pack and applies it to a synthetic dump; velkor-art-preview
// with the resulting mods folder draws the sample line with every composed
// letter (checked pixel by pixel, letter box by letter box); and the installer
// started with --mods on that folder comes up and takes its screenshot.
#include "runtime/platform/image_posix.h"
#include "tests/support/files.h"
#include "tests/support/font_preview.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path BUILD = VELKOR_BUILD_DIR;
const fs::path SAMPLE_PACK = fs::path(VELKOR_SOURCE_DIR) / "tools" / "sample-language-pack" / "esperanto";
// Tests below index this line through a UTF-32 copy, one box per character: Ĉ is 0, ŝ is 6, s is
// 10 and ĝ is 12, with spaces at 2, 5 and 11.
const char SAMPLE_LINE[] = "Ĉu vi ŝatas ĝin?";

using testsupport::Quote;
using testsupport::Shell;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// args are pasted in as they stand, so each caller quotes its own paths; the exit status is
// returned and the tool's output lands in out.
int Tool(const std::string& tool, const std::string& args, std::string& out) {
    return Shell(Quote(BUILD / tool) + " " + args, out);
}

class LanguagePackEndToEnd : public ::testing::Test {
protected:
    static testsupport::TempDir* s_tmp;
    static fs::path s_dump, s_mods;

    // The synthetic dump is built once and shared read-only by every test. A failure is only
    // recorded, so each test then fails on its own with the tool's output.
    static void SetUpTestSuite() {
        s_tmp = new testsupport::TempDir("pack-e2e");
        s_dump = s_tmp->path() / "dump";
        s_mods = s_tmp->path() / "mods";
        std::string out;
        if (Tool("velkor-make-dump", Quote(s_dump), out) != 0) ADD_FAILURE() << out;
    }
    static void TearDownTestSuite() {
        delete s_tmp;
        s_tmp = nullptr;
    }

    // Each test gets its own folder, so the mods and outputs of one test never reach another.
    testsupport::TempDir t{"pack-run"};
};
testsupport::TempDir* LanguagePackEndToEnd::s_tmp = nullptr;
fs::path LanguagePackEndToEnd::s_dump;
fs::path LanguagePackEndToEnd::s_mods;

// Always applies the sample pack. The exit code comes back through code and the output is
// returned, so callers can both check the status and search the text.
std::string Apply(const fs::path& dump, const fs::path& mods, int& code) {
    std::string out;
    code = Tool("velkor-language-pack", "apply " + Quote(SAMPLE_PACK) + " --game " + Quote(dump) + " --out " +
                                            Quote(mods),
                out);
    return out;
}

TEST_F(LanguagePackEndToEnd, CheckReportsTheSamplePackAndABrokenCopy) {
    std::string out;
    EXPECT_EQ(Tool("velkor-language-pack", "check " + Quote(SAMPLE_PACK), out), 0) << out;
    // Each expected line is searched as a substring, so their order and any other lines in the
    // output do not matter.
    for (const char* line :
         {"[language] pack esperanto (ESPERANTO): base english, 3 package(s) in default.rcf\n",
          "  base language english: found (letter E, voices english.rcf)\n", "  package package\\cdd70a8c.p3d\n",
          "  recipe ŭ = u + ñ - n\n", "  bible frontend: 13 common text(s)\n",
          "  bible frontend, [package\\cdd70a8c.p3d]: 1 text(s)\n", "no problems\n"}) {
        EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
    }

    // A copy with a skipped line, a bad recipe and a section for a package it
    // does not list; and a pack on an unknown base.
    const fs::path broken = t.path() / "broken";
    fs::copy(SAMPLE_PACK, broken, fs::copy_options::recursive);
    std::string toml = testsupport::ReadFile(broken / "language.toml");
    // Appends a glyphs recipe that stops after the plus sign, which check must report and ignore.
    toml += "glyphs = \"ĉ = c +\"\n";
    testsupport::WriteFile(broken / "language.toml", toml);
    testsupport::WriteFile(broken / "texts" / "Menu.TXT", "# menu\n0x1 = one\nnot a text\n[art\\x.p3d]\n0x2 = two\n");
    const fs::path unknown = t.path() / "unknown";
    testsupport::WriteFile(unknown / "language.toml", "id = \"u\"\nname = \"U\"\nbase = \"latin\"\npackages = \"p\"\n");
    // Both packs are checked in one run; any problem in either one makes the exit status 1.
    EXPECT_EQ(Tool("velkor-language-pack", "check " + Quote(broken) + " " + Quote(unknown / "language.toml"), out), 1);
    for (const std::string& line :
         {"[language] " + (broken / "language.toml").string() +
              ": glyph recipe \"ĉ = c +\" is not \"x = base + accent - accent base\" (ignored)\n",
          std::string("[language] Menu.TXT:3: expected 0xHASH = text (line ignored)\n"),
          std::string("  bible menu, [art\\x.p3d]: 1 text(s) (not one of the pack's packages: never used)\n"),
          std::string("[language] u: unknown base language \"latin\"; pack ignored\n"),
          std::string("  base languages: english, french, german, spanish, italian, dutch\n"),
          std::string("problems found\n")}) {
        EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
    }
    EXPECT_EQ(Tool("velkor-language-pack", "check " + Quote(t.path() / "nothing"), out), 1);
    EXPECT_TRUE(Has(out, "not a folder")) << out;
    EXPECT_EQ(Tool("velkor-language-pack", "--help", out), 0);
    EXPECT_TRUE(Has(out, "Usage: velkor-language-pack check PACK...")) << out;
    // A --game with no value, and no arguments at all, are usage errors with status 2, unlike pack
    // problems with status 1.
    EXPECT_EQ(Tool("velkor-language-pack", "apply " + Quote(SAMPLE_PACK) + " --game", out), 2);
    EXPECT_EQ(Tool("velkor-language-pack", "", out), 2);
}

TEST_F(LanguagePackEndToEnd, ApplyWritesTheChangedPackagesAsModFiles) {
    int code = 0;
    const fs::path mods = t.path() / "mods";
    const std::string out = Apply(s_dump, mods, code);
    EXPECT_EQ(code, 0) << out;
    const fs::path folder = mods / "esperanto" / "rcf" / "default";
    EXPECT_TRUE(fs::is_regular_file(folder / "package\\b4c85fe7.p3d")) << out;
    EXPECT_TRUE(fs::is_regular_file(folder / "package\\cdd70a8c.p3d")) << out;
    // This package has nothing to change for the sample pack, so no override may be written for
    // it.
    EXPECT_FALSE(fs::exists(folder / "package\\c1e387c7.p3d")) << out;
    for (const std::string& line :
         {std::string("[language] package\\cdd70a8c.p3d: 13 text(s) in 1 bible language chunk(s), 0 glyph(s) "
                      "composed\n"),
          "package\\cdd70a8c.p3d: 13 text(s) replaced, 1 language chunk(s) rebuilt, 0 letter(s) composed -> " +
              (folder / "package\\cdd70a8c.p3d").string() + "\n",
          std::string("package\\b4c85fe7.p3d: 0 text(s) replaced, 0 language chunk(s) rebuilt, 24 letter(s) "
                      "composed -> "),
          std::string("package\\c1e387c7.p3d: nothing to change; not written\n"),
          "2 package(s) written for mod \"esperanto\" in " + mods.string() + "\n"}) {
        EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
    }
    // A stale override of a package that no longer changes is removed.
    testsupport::WriteFile(folder / "package\\c1e387c7.p3d", "stale");
    EXPECT_TRUE(Has(Apply(s_dump, mods, code), "  removed the earlier " + (folder / "package\\c1e387c7.p3d").string()));
    EXPECT_FALSE(fs::exists(folder / "package\\c1e387c7.p3d"));
    // A letter the fonts cannot be given (no ŵ to take the accent from): the
    // packages are still written, and the tool says so and fails.
    const fs::path pack = t.path() / "pack";
    fs::copy(SAMPLE_PACK, pack, fs::copy_options::recursive);
    // The recipe takes its accent from ŵ, which no game font has. Apply still writes both packages
    // but exits with 1.
    testsupport::WriteFile(pack / "language.toml",
                           testsupport::ReadFile(pack / "language.toml") + "glyphs = \"ẑ = z + ŵ - w\"\n");
    std::string partial;
    EXPECT_EQ(Tool("velkor-language-pack", "apply " + Quote(pack) + " --game " + Quote(s_dump) + " --out " +
                                               Quote(t.path() / "partial"),
                   partial),
              1);
    EXPECT_TRUE(Has(partial, "Ombrax_Small: cannot compose ẑ; ")) << partial;
    EXPECT_TRUE(Has(partial, "2 package(s) written for mod \"esperanto\"")) << partial;

    // A folder that is no dump.
    std::string missing;
    // The temporary folder holds no archive, so opening the dump fails and the run ends with
    // status 1.
    EXPECT_EQ(Tool("velkor-language-pack", "apply " + Quote(SAMPLE_PACK) + " --game " + Quote(t.path()) + " --out " +
                                               Quote(mods),
                   missing),
              1);
    EXPECT_TRUE(Has(missing, "cannot be opened as an RCF archive")) << missing;
}

// The letter boxes of one font as velkor-art-preview reports them.
struct Boxes {
    // Box i spans x0 + pitch * i to that plus size across, and y to y + size down. Only the width
    // is parsed and InkIn uses it for both sides.
    int x0 = 0, pitch = 0, y = 0, size = 0;
};

std::vector<Boxes> ParseBoxes(const std::string& out) {
    std::vector<Boxes> boxes;
    // Groups 2 to 5 fill a Boxes; the font name in group 1 is dropped, so the boxes keep the order
    // in which the tool printed them.
    const std::regex line(
        R"(letter boxes of the (small|large) font: box i at x (\d+) \+ (\d+) \* i, y (\d+), (\d+) x \d+)");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        boxes.push_back({std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[5])});
    }
    return boxes;
}

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    // Row-major RGBA with 4 bytes per pixel and no bounds check. With w 1280, pixel (2, 1) starts
    // at (1 * 1280 + 2) * 4 = 5128.
    const uint8_t* At(int x, int y) const { return rgba.data() + (size_t(y) * size_t(w) + size_t(x)) * 4; }
};

bool Load(const fs::path& file, Picture& p) {
    const std::string bytes = testsupport::ReadFile(file);
    // DecodePng fills w, h and rgba; the result is false when the bytes cannot be decoded.
    return plat::DecodePng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), p.w, p.h, p.rgba);
}

// Ink inside box i: the pixels that are not the box fill, and the first row
// holding one (size when none).
struct Ink {
    int pixels = 0;
    int top = 0;
};

// Only the inner (size - 2) squared pixels are looked at, leaving out the one-pixel edge of the
// box. top starts at size, so an empty box reports size.
Ink InkIn(const Picture& p, const Boxes& b, int i) {
    const auto& fill = testsupport::LETTER_BOX_FILL;
    Ink ink{0, b.size};
    const int x0 = b.x0 + i * b.pitch;
    for (int y = 1; y < b.size - 1; ++y)
        for (int x = 1; x < b.size - 1; ++x) {
            const uint8_t* px = p.At(x0 + x, b.y + y);
            // A pixel counts as ink when its red, green and blue distances from the fill add up to
            // more than 24. Channels off by 10, 10 and 5 make 25 and count; 8, 8 and 8 make 24 and
            // do not.
            if (std::abs(px[0] - fill.r) + std::abs(px[1] - fill.g) + std::abs(px[2] - fill.b) > 24) {
                ++ink.pixels;
                ink.top = std::min(ink.top, y);
            }
        }
    return ink;
}

TEST_F(LanguagePackEndToEnd, ArtPreviewDrawsTheSampleLineWithEveryComposedLetter) {
    int code = 0;
    const fs::path mods = t.path() / "mods";
    Apply(s_dump, mods, code);
    ASSERT_EQ(code, 0);

    // UTF-32 keeps one element per letter; in the UTF-8 SAMPLE_LINE, Ĉ, ŝ and ĝ each take two
    // bytes, so indices there would not line up with boxes.
    const std::u32string letters = U"Ĉu vi ŝatas ĝin?";
    std::string out;
    const fs::path withPack = t.path() / "esperanto.png";
    // The line is wrapped in single quotes because it holds spaces and a question mark that the
    // shell would otherwise split or expand.
    EXPECT_EQ(Tool("velkor-art-preview", "--game " + Quote(s_dump) + " --mods " + Quote(mods) + " --text '" +
                                             SAMPLE_LINE + "' " + Quote(withPack),
                   out),
              0)
        << out;
    EXPECT_TRUE(Has(out, "(mod esperanto; ")) << out;
    EXPECT_TRUE(Has(out, "every letter of the text is in both game fonts\n")) << out;
    Picture picture;
    ASSERT_TRUE(Load(withPack, picture));
    std::vector<Boxes> boxes = ParseBoxes(out);
    // One entry each for the small and the large font is expected.
    ASSERT_EQ(boxes.size(), 2u) << out;
    for (const Boxes& b : boxes) {
        // These asserts keep every At call in InkIn inside the decoded picture.
        ASSERT_LE(b.x0 + int(letters.size()) * b.pitch, picture.w);
        ASSERT_LE(b.y + b.size, picture.h);
        for (size_t i = 0; i < letters.size(); ++i) {
            const Ink ink = InkIn(picture, b, int(i));
            // A space must draw nothing, while every other letter needs more than 40 ink pixels.
            if (letters[i] == U' ') EXPECT_EQ(ink.pixels, 0) << i;
            else EXPECT_GT(ink.pixels, 40) << "letter " << i << " is missing";
        }
        // ŝ (index 6) carries its circumflex above the top of s (index 10).
        EXPECT_LT(InkIn(picture, b, 6).top + 3, InkIn(picture, b, 10).top);
    }

    // Without the mods the same line lacks its three Esperanto letters: their
    // boxes stay empty and the tool says so.
    const fs::path plain = t.path() / "plain.png";
    // Without --mods the tool still draws the line but exits with 3, naming the letters the fonts
    // lack.
    EXPECT_EQ(Tool("velkor-art-preview", "--game " + Quote(s_dump) + " --text '" + std::string(SAMPLE_LINE) + "' " +
                                             Quote(plain),
                   out),
              3)
        << out;
    EXPECT_TRUE(Has(out, "letters the game fonts lack: Ĉŝĝ\n")) << out;
    ASSERT_TRUE(Load(plain, picture));
    boxes = ParseBoxes(out);
    ASSERT_EQ(boxes.size(), 2u);
    for (const Boxes& b : boxes)
        for (int i : {0, 6, 12}) EXPECT_EQ(InkIn(picture, b, i).pixels, 0) << i;
}

TEST_F(LanguagePackEndToEnd, InstallerWithTheModsComesUpAndTakesItsScreenshot) {
    int code = 0;
    const fs::path mods = t.path() / "mods";
    Apply(s_dump, mods, code);
    ASSERT_EQ(code, 0);
    const fs::path program = t.path() / "program" / "VelkorLauncher";
    fs::create_directories(program.parent_path());
    fs::create_directories(t.path() / "home");
    // The launcher runs from a copy in its own folder, because its log is read from beside the
    // program.
    fs::copy_file(VELKOR_SYNTHETIC_LAUNCHER_BIN, program);
    const fs::path shot = t.path() / "shot.png";
    const std::string home = (t.path() / "home").string();
    // env -i clears the environment. HOME and the XDG folders point into the test folder, the
    // D-Bus address points nowhere, and SDL draws offscreen, so the run touches no user settings
    // and needs no display. PATH puts tests/support/bin first.
    const std::string command = "cd " + Quote(t.path()) + " && env -i PATH='" VELKOR_SOURCE_DIR
                                "/tests/support/bin:/usr/bin:/bin' HOME='" + home + "' XDG_CONFIG_HOME='" + home +
                                "/.config' XDG_DATA_HOME='" + home + "/.local/share' XDG_CACHE_HOME='" + home +
                                "/.cache' TMPDIR=" + Quote(t.path()) +
                                " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus VELKOR_SETUP_LANGUAGE=en "
                                "SDL_VIDEO_DRIVER=offscreen " + Quote(program) + " --game " + Quote(s_dump) +
                                " --mods " + Quote(mods) + " --screenshot " + Quote(shot);
    std::string out;
    EXPECT_EQ(Shell(command, out), 0) << out;
    const std::string log = testsupport::ReadFile(program.parent_path() / "VelkorSetup.log");
    EXPECT_TRUE(Has(log, "[launcher] screenshot " + shot.string() + ": ok\n")) << log;
    EXPECT_TRUE(Has(log, "(mod esperanto; ")) << log;
    EXPECT_TRUE(Has(log, "[launcher] fonts: the game's Ombrax fonts, atlas ")) << log;
    Picture picture;
    ASSERT_TRUE(Load(shot, picture));
    // The screenshot is expected at 1280 by 720.
    EXPECT_EQ(picture.w, 1280);
    EXPECT_EQ(picture.h, 720);
    // pngcheck checks the file independently of the project's own PNG decoder.
    EXPECT_EQ(Shell("pngcheck " + Quote(shot), out), 0) << out;
}

} // namespace
