// Language packs: language.toml and the text files as pack authors write
// them, the folder and base-language rules of loading, and packages rewritten
// and read back through our own P3D reader (strings, untouched chunks, fonts
// with the composed letters), with the sample pack on the synthetic dump's
// packages.
#include "runtime/settings/language_pack.h"
#include "runtime/settings/language_pack_internal.h"
#include "runtime/settings/menu_art/menu_art_fonts_internal.h"
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "runtime/settings/settings.h"
#include "tests/support/files.h"
#include "tests/support/font_fixture.h"
#include "tests/support/p3d_writer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/synthetic_dump.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
namespace lp = settings::language_pack;
namespace ma = settings::menu_art;
using testsupport::BibleLanguageChunk;
using testsupport::BibleString;
using testsupport::P3dChunk;
using testsupport::TextBibleChunk;

namespace {

// Tests language packs from start to end. ReadPackText parses language.toml into a Pack.
// PackFolders and AddPack pick pack folders and register them as settings languages. ReadTextsText
// reads "0xHASH = text" files into common and per-package maps. RewritePackage rewrites P3D
// packages so that the chosen letter's bible language chunks carry the pack's strings and the
// fonts gain composed letters, and RegisterPack hands one patcher per package to a Registrar.
// Lines collects each reported line and counts problems, while helpers walk packages with ma::Walk
// and ma::Children to compare chunks before and after.
const fs::path SAMPLE_PACK = fs::path(VELKOR_SOURCE_DIR) / "tools" / "sample-language-pack" / "esperanto";
// The sample pack lists this entry second, so its patcher is registered[1] in the registration
// test.
const char FRONTEND[] = "package\\cdd70a8c.p3d";

// Collects what the pack code reports.
struct Lines {
    std::vector<std::string> all;
    size_t problems = 0;
    // The callback captures this, so the Lines object must outlive every call made through it.
    lp::Report Report() {
        return [this](const std::string& line, bool problem) {
            all.push_back(line);
            // The bool adds 0 or 1, so problems counts only the lines flagged as problems.
            problems += problem;
        };
    }
};

// Used only in failure messages; each UTF-16 unit is encoded in one, two or three bytes, for
// example é (0xE9) as C3 A9.
std::string Utf8(const std::u16string& text) {
    std::wstring wide(text.begin(), text.end());
    std::string out;
    for (wchar_t c : wide) {
        const uint32_t v = uint32_t(c);
        if (v < 0x80) out += char(v);
        else if (v < 0x800) out += {char(0xC0 | v >> 6), char(0x80 | (v & 0x3F))};
        else out += {char(0xE0 | v >> 12), char(0x80 | ((v >> 6) & 0x3F)), char(0x80 | (v & 0x3F))};
    }
    return out;
}

// ---- language.toml ----------------------------------------------------------

struct PackCase {
    const char* what;
    const char* toml;
    std::vector<std::string> packages;
    const char* id;
    const char* name;
    const char* base;
    const char* help1;
    const char* help2;
    size_t glyphs;
    std::vector<std::string> messages;
};

TEST(LanguagePackToml, KeysArraysCommentsAndNames) {
    // Ids and bases come out lower case while names keep their case. Package paths are trimmed,
    // lowered and given backslashes, and a # inside quotes is kept. Help takes two strings, and an
    // unquoted value reads as empty. A recipe that does not parse is reported and dropped, so two
    // of the three remain.
    const std::vector<PackCase> cases = {
        {"one line each, keys in any case",
         "ID = \"Esperanto\"\nName = \"ESPERANTO\"\nBASE = \"French\"\npackages = \"package\\a.p3d\"\n",
         {"package\\a.p3d"}, "esperanto", "ESPERANTO", "french", "", "", 0, {}},
        {"an array over lines with comments; # inside quotes belongs to the name",
         "packages = [   # the packages\n  \"pkg/one#1.p3d\",  # first\n\n  \"two.p3d\"\n]\nid = \"x\"\n",
         {"pkg\\one#1.p3d", "two.p3d"}, "x", "", "", "", "", 0, {}},
        {"names normalised: slashes, capitals, spaces",
         "packages = [\"  Package/ABC.P3D \", \"\tart/Menu/x.p3d\"]\n",
         {"package\\abc.p3d", "art\\menu\\x.p3d"}, "", "", "", "", "", 0, {}},
        {"help takes two strings; a value without quotes is empty",
         "help = \"English help\", \"Ajuda em portugues\"\nname = ESPERANTO\nid = \"a\" # comment \"b\"\n",
         {}, "a", "", "", "English help", "Ajuda em portugues", 0, {}},
        {"a recipe that does not parse is reported and skipped",
         "glyphs = [\"\xC4\x89 = c + \xC3\xAA - e\",\n \"\xC4\x89 = c +\",\n"
         " \"\xC5\xAD = u + \xC3\xB1 - n @ \xC3\xB9\"]\n",
         {}, "", "", "", "", "", 2,
         {"[language] pack/language.toml: glyph recipe \"\xC4\x89 = c +\" is not \"x = base + accent - accent "
          "base\" (ignored)"}},
        {"an array still open at the end is dropped",
         "id = \"x\"\npackages = [\n \"a.p3d\",\n \"b.p3d\"\n", {}, "x", "", "", "", "", 0, {}},
        {"lines without '=' and other keys are ignored; packages add up",
         "just words\n# id = \"no\"\nvoices = \"x\"\npackages = \"a\"\npackages = [\"b\"]\n", {"a", "b"}, "", "",
         "", "", "", 0, {}},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.what);
        lp::Pack pack;
        Lines lines;
        lp::ReadPackText(c.toml, "pack/language.toml", pack, lines.Report());
        EXPECT_EQ(pack.packages, c.packages);
        EXPECT_EQ(pack.id, c.id);
        EXPECT_EQ(pack.name, c.name);
        EXPECT_EQ(pack.base, c.base);
        EXPECT_EQ(pack.help1, c.help1);
        EXPECT_EQ(pack.help2, c.help2);
        // The archive defaults to "default" when the file does not set it.
        EXPECT_EQ(pack.archive, "default");
        EXPECT_EQ(pack.glyphs.size(), c.glyphs);
        EXPECT_EQ(lines.all, c.messages);
        // Every message in these cases is a problem.
        EXPECT_EQ(lines.problems, c.messages.size());
    }
}

TEST(LanguagePackToml, TheSamplePackReadsWhole) {
    lp::Pack pack;
    Lines lines;
    ASSERT_TRUE(lp::ReadPack(SAMPLE_PACK / "language.toml", pack, lines.Report()));
    EXPECT_TRUE(lines.all.empty());
    EXPECT_EQ(pack.id, "esperanto");
    EXPECT_EQ(pack.packages,
              (std::vector<std::string>{"package\\b4c85fe7.p3d", FRONTEND, "package\\c1e387c7.p3d"}));
    ASSERT_EQ(pack.glyphs.size(), 12u);
    // The first of the 12 recipes makes ĉ (U+0109) with the accent taken from ê.
    EXPECT_EQ(pack.glyphs[0].target, u'\u0109');
    EXPECT_EQ(pack.glyphs[0].accent, u'\u00EA');
    // A missing file makes ReadPack return false.
    EXPECT_FALSE(lp::ReadPack(SAMPLE_PACK / "missing.toml", pack, lines.Report()));
}

// ---- loading packs --------------------------------------------------------------

TEST(LanguagePackLoad, FolderBaseAndIdRules) {
    testsupport::TempDir dir("packs");
    const auto pack = [&](const std::string& folder, const std::string& toml) {
        testsupport::WriteFile(dir.path() / folder / "language.toml", toml);
    };
    pack("b_second", "id = \"ldtwin\"\nname = \"TWIN 2\"\npackages = \"p\"\n");
    pack("a_first", "id = \"LdTwin\"\nname = \"TWIN 1\"\npackages = \"p\"\nhelp = \"only English\"\n");
    pack("_hidden", "id = \"ldhidden\"\nname = \"H\"\npackages = \"p\"\n");
    fs::create_directories(dir.path() / "no_toml");
    pack("c_nobase", "id = \"ldnobase\"\nname = \"N\"\npackages = [\"x\", \"y\"]\narchive = \"Other\"\n");
    pack("d_unknown", "id = \"ldunknown\"\nname = \"U\"\nbase = \"klingon\"\npackages = \"p\"\n");
    pack("e_onpack", "id = \"ldonpack\"\nname = \"O\"\nbase = \"ldtwin\"\npackages = \"p\"\n");
    pack("f_incomplete", "id = \"ldincomplete\"\nname = \"I\"\npackages = []\n");
    pack("g_french", "id = \"ldfrench\"\nname = \"F\"\nbase = \"French\"\npackages = \"p\"\n");
    testsupport::WriteFile(dir.path() / "z_file", "not a folder");

    // Only folders holding a language.toml are returned, in name order. A name starting with an
    // underscore, a folder without the file and a plain file are all left out.
    const std::vector<fs::path> folders = lp::PackFolders(dir.path());
    std::vector<std::string> names;
    for (const fs::path& f : folders) names.push_back(f.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"a_first", "b_second", "c_nobase", "d_unknown", "e_onpack",
                                               "f_incomplete", "g_french"}));

    // The languages added point into the stored packs for the rest of the process.
    static std::deque<lp::Pack> packs;
    Lines lines;
    std::vector<lp::Verdict> verdicts;
    // A deque keeps the earlier packs at their addresses as more are stored, so the pointers held
    // by the registered languages stay valid.
    for (const fs::path& f : folders) verdicts.push_back(lp::AddPack(f, packs, lines.Report()));
    // Ids compare without case, so "ldtwin" after "LdTwin" is taken. A base must be a built-in
    // language, not another pack's id. Empty packages make a pack incomplete, and a missing base
    // defaults to english.
    EXPECT_EQ(verdicts, (std::vector<lp::Verdict>{lp::Verdict::Added, lp::Verdict::IdTaken, lp::Verdict::Added,
                                                  lp::Verdict::UnknownBase, lp::Verdict::UnknownBase,
                                                  lp::Verdict::Incomplete, lp::Verdict::Added}));
    const std::string d = dir.path().string();
    EXPECT_EQ(lines.all,
              (std::vector<std::string>{
                  "[language] pack ldtwin (TWIN 1): base english, 1 package(s) in default.rcf",
                  "[language] ldtwin: id already used by another language; pack ignored",
                  "[language] pack ldnobase (N): base english, 2 package(s) in other.rcf",
                  "[language] ldunknown: unknown base language \"klingon\"; pack ignored",
                  "[language] ldonpack: unknown base language \"ldtwin\"; pack ignored",
                  "[language] " + d + "/f_incomplete\\language.toml: needs id, name and packages; pack ignored",
                  "[language] pack ldfrench (F): base french, 1 package(s) in default.rcf"}));
    // The problems are the id clash, the two unknown bases and the incomplete pack; the three
    // "Added" lines are not problems.
    EXPECT_EQ(lines.problems, 4u);

    // The stored packs, and the languages pointing into them.
    ASSERT_EQ(packs.size(), 3u);
    const settings::Language& twin = settings::LanguageById("ldtwin");
    ASSERT_STREQ(twin.id, "ldtwin");
    EXPECT_EQ(twin.id, packs[0].id.c_str());
    EXPECT_STREQ(twin.name, "TWIN 1");
    EXPECT_EQ(twin.pack, packs[0].folder.c_str());
    EXPECT_STREQ(twin.help[0], "only English");
    EXPECT_EQ(twin.help[1], nullptr);
    // The letter, voice archive and xconfig come from the base language: E and english.rcf by
    // default, F and french.rcf for French.
    EXPECT_EQ(twin.letter, 'E');
    EXPECT_STREQ(twin.voiceRcf, "english.rcf");
    const settings::Language& french = settings::LanguageById("ldfrench");
    EXPECT_EQ(french.letter, 'F');
    EXPECT_STREQ(french.voiceRcf, "french.rcf");
    EXPECT_EQ(french.xconfig, settings::LanguageById("french").xconfig);
    EXPECT_EQ(packs[1].base, "english");
    // The archive name is lowered; the report line adds ".rcf" to it.
    EXPECT_EQ(packs[1].archive, "other");
}

TEST(LanguagePackLoad, PublicLoaderAddsTheSamplePackAndRegistersItWhenChosen) {
    testsupport::TempDir dir("packs");
    fs::copy(SAMPLE_PACK, dir.path() / "esperanto", fs::copy_options::recursive);
    settings::RegisterLanguagePack();  // the start-up language is the game's own: nothing to do
    EXPECT_TRUE(lp::LoadedTexts().empty());
    settings::LoadLanguagePacks(dir.path() / "missing");  // not a folder: nothing happens
    // Loading a real folder adds the copied sample pack, with its folder path as the language's
    // pack.
    settings::LoadLanguagePacks(dir.path());
    const settings::Language& language = settings::LanguageById("esperanto");
    ASSERT_STREQ(language.id, "esperanto");
    EXPECT_STREQ(language.name, "ESPERANTO");
    EXPECT_STREQ(language.pack, (dir.path() / "esperanto").c_str());
    ASSERT_NE(language.help[1], nullptr);
    EXPECT_STREQ(language.help[1], "Textos em esperanto sobre as vozes em inglês (pacote de idioma).");
    ASSERT_FALSE(lp::LoadedPacks().empty());
    EXPECT_EQ(lp::LoadedPacks().back().id, "esperanto");

    // Chosen in settings.toml, the pack's texts are read for the rewrites.
    testsupport::WriteFile(dir.path() / "user" / "settings.toml", "[game]\nlanguage = \"esperanto\"\n");
    const testsupport::ScopedEnv monitor("VELKOR_MONITOR", "1920x1080");  // no display is asked
    // settings::Load reads user/settings.toml, which picks the pack's language as the start-up
    // language.
    settings::Load(dir.path() / "user");
    ASSERT_STREQ(settings::StartupLanguage().id, "esperanto");
    // Now that the start-up language is the pack's, registration reads its texts.
    settings::RegisterLanguagePack();
    ASSERT_EQ(lp::LoadedTexts().count("frontend"), 1u);
    EXPECT_EQ(lp::LoadedTexts().at("frontend").common.size(), 13u);
    EXPECT_EQ(lp::LoadedTexts().at("frontend").common.at(0x4A11CE55), u"\u0108u vi \u015Datas \u011Din?");
}

// ---- text files -------------------------------------------------------------------

TEST(LanguagePackTexts, LineFormsSectionsAndNumbers) {
    const std::string file =
        "\xEF\xBB\xBF# Esperanto\r\n"   // 1: BOM, comment, CR
        "0x0000000A = ten  \r\n"        // 2: trailing spaces kept, CR dropped
        "\n"                            // 3
        "b = eleven\n"                  // 4: without 0x
        "0x1G = bad hash\n"             // 5
        "0x12 =missing space\n"         // 6
        "   # indented comment\n"       // 7
        "[Package/One.P3D, two.p3d]\n"  // 8
        "0xA = ten in one and two\n"    // 9
        "[ three.p3d ]\n"               // 10
        "0xc = twelve\n"                // 11
        "0xc = twelve again\n"          // 12: later entry wins
        "[]\n"                          // 13
        "0x10 = \\u0108u \\\\n\\x\n"    // 14: escapes
        "0x123456789 = low bits\n"      // 15
        "-1 = signed\n"                 // 16
        "  = no hash";                  // 17, no line feed
    lp::BibleTexts texts;
    Lines lines;
    EXPECT_EQ(lp::ReadTextsText(file, "menu.txt", texts, lines.Report()), 7u);
    EXPECT_EQ(lines.all, (std::vector<std::string>{"[language] menu.txt:5: expected 0xHASH = text (line ignored)",
                                                   "[language] menu.txt:6: expected 0xHASH = text (line ignored)",
                                                   "[language] menu.txt:16: expected 0xHASH = text (line ignored)",
                                                   "[language] menu.txt:17: expected 0xHASH = text (line ignored)"}));
    EXPECT_EQ(lines.problems, 4u);
    const lp::StringMap common = {{0xA, u"ten  "}, {0xB, u"eleven"}, {0x10, u"\u0108u \\n\\x"},
                                  {0x23456789, u"low bits"}};
    EXPECT_EQ(texts.common, common);
    ASSERT_EQ(texts.byPackage.size(), 3u);
    // Section names are trimmed, lowered and given backslashes; each listed package gets its own
    // copy of the entries.
    EXPECT_EQ(texts.byPackage["package\\one.p3d"], (lp::StringMap{{0xA, u"ten in one and two"}}));
    EXPECT_EQ(texts.byPackage["two.p3d"], (lp::StringMap{{0xA, u"ten in one and two"}}));
    EXPECT_EQ(texts.byPackage["three.p3d"], (lp::StringMap{{0xC, u"twelve again"}}));
}

TEST(LanguagePackTexts, Unescape) {
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"plain", u"plain"},
        {u"a\\\\b", u"a\\b"},
        {u"line\\nbreak\\ttab\\rret", u"line\nbreak\ttab\rret"},
        {u"\\u0108u", u"\u0108u"},
        {u"\\u00e9\\u00C9", u"\u00E9\u00C9"},
        {u"\\u12", u"\\u12"},          // too few digits
        {u"\\u12G4", u"\\u12G4"},      // not hexadecimal
        {u"\\x\\\"", u"\\x\\\""},      // other characters stay with their backslash
        {u"end\\", u"end\\"},          // a backslash at the very end
        {u"\\\\n", u"\\n"},            // an escaped backslash before n
        {u"\\u005Cn", u"\\n"},         // \u gives a backslash that escapes nothing more
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(lp::Unescape(in), want) << Utf8(in);
}

// ---- rewriting packages ------------------------------------------------------------

std::vector<uint8_t> Serialized(const P3dChunk& chunk) { return testsupport::SerializeChunk(chunk); }

// The synthetic dump's menu packages, painted once.
const testsupport::MenuPackages& Menu() {
    // Built on first use and shared by every test that needs the menu packages.
    static const testsupport::MenuPackages packages = testsupport::SyntheticMenuPackages();
    return packages;
}

// Every bible language chunk of a package, in file order.
std::vector<testsupport::BibleLanguage> Languages(const std::vector<uint8_t>& package) {
    std::vector<testsupport::BibleLanguage> out;
    auto visit = [&](const ma::Chunk& c) {
        if (c.id != lp::CHUNK_BIBLE_LANGUAGE) return;
        testsupport::BibleLanguage language;
        EXPECT_TRUE(testsupport::ReadBibleLanguage(package.data() + c.offset, c.size, language));
        out.push_back(language);
    };
    // The walk goes over the whole package, nested chunks included.
    ma::Walk(package.data(), 0, package.size(), visit);
    return out;
}

std::map<uint32_t, std::u16string> ByHash(const testsupport::BibleLanguage& language) {
    std::map<uint32_t, std::u16string> out;
    // Hashes and strings are parallel arrays; a repeated hash keeps the later string.
    for (size_t i = 0; i < language.hashes.size(); ++i) out[language.hashes[i]] = language.strings[i];
    return out;
}

// The bytes of every chunk outside the text bibles whose size cannot change
// (no children, or not a parent of a rewritten chunk), in file order.
std::vector<std::vector<uint8_t>> OtherChunks(const std::vector<uint8_t>& package) {
    std::vector<std::vector<uint8_t>> out;
    // Reading starts at 12, past the root's header of id, header size and total size.
    for (const ma::Chunk& top : ma::Children(package.data(), 12, package.size())) {
        auto visit = [&](const ma::Chunk& c) {
            // Bibles, language chunks and the 0x19100 chunk that the nested case wraps a bible in
            // are skipped, because their sizes can change.
            if (c.id == lp::CHUNK_TEXT_BIBLE || c.id == lp::CHUNK_BIBLE_LANGUAGE || c.id == 0x19100) return;
            out.emplace_back(package.begin() + long(c.offset), package.begin() + long(c.offset + c.size));
        };
        if (top.id != lp::CHUNK_TEXT_BIBLE) ma::Walk(package.data(), top.offset, top.offset + top.size, visit);
    }
    return out;
}

// The first row of a glyph cell with ink (alpha above 24), or its height.
int TopInk(const ma::Image& cell) {
    for (int y = 0; y < cell.h; ++y)
        for (int x = 0; x < cell.w; ++x)
            if ((cell.px[size_t(y) * size_t(cell.w) + size_t(x)] >> 24) > 24) return y;
    return cell.h;
}

lp::Texts SampleTexts(lp::Pack& pack) {
    Lines lines;
    EXPECT_TRUE(lp::ReadPack(SAMPLE_PACK / "language.toml", pack, lines.Report()));
    // root is set so that ReadPackTexts finds the pack's texts folder.
    pack.root = SAMPLE_PACK;
    lp::Texts texts;
    EXPECT_EQ(lp::ReadPackTexts(pack, texts, lines.Report()), 14u);
    EXPECT_EQ(lines.problems, 0u);
    return texts;
}

TEST(LanguagePackRewrite, SamplePackOnTheFrontendPackage) {
    lp::Pack pack;
    const lp::Texts texts = SampleTexts(pack);
    const std::vector<uint8_t> before = testsupport::BuildPackage(Menu().frontend);
    std::vector<uint8_t> after = before;
    Lines lines;
    lp::RewriteCounts counts;
    ASSERT_TRUE(lp::RewritePackage(after, FRONTEND, 'E', pack.glyphs, texts, lines.Report(), &counts));
    EXPECT_EQ(counts.texts, 13u);
    EXPECT_EQ(counts.languages, 1);
    EXPECT_EQ(counts.composed, 0);
    EXPECT_EQ(lines.all, (std::vector<std::string>{"[language] package\\cdd70a8c.p3d: 13 text(s) in 1 bible "
                                                   "language chunk(s), 0 glyph(s) composed"}));

    // The root's total size follows the file size; every other chunk is as it was.
    EXPECT_EQ(ma::LE32(after.data() + 8), after.size());
    EXPECT_EQ(ma::LE32(after.data() + 8) - ma::LE32(before.data() + 8), uint32_t(after.size() - before.size()));
    EXPECT_EQ(OtherChunks(after), OtherChunks(before));
    ASSERT_EQ(OtherChunks(after).size(), OtherChunks(before).size());

    const auto was = Languages(before), now = Languages(after);
    // The package has two language chunks: the rewritten E one and a French one that must stay
    // untouched.
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].letter, 'E');
    EXPECT_EQ(now[0].hashes, was[0].hashes);
    EXPECT_EQ(now[0].modulo, was[0].modulo);
    std::map<uint32_t, std::u16string> want = ByHash(was[0]);
    for (const auto& [hash, text] : texts.at("frontend").common) want[hash] = text;
    want[0x3DEC0DED] = u"ELIRI EL LA LUDO";  // the package's own text wins
    EXPECT_EQ(ByHash(now[0]), want);
    EXPECT_EQ(ByHash(now[0])[0x4A11CE55], u"\u0108u vi \u015Datas \u011Din?");
    EXPECT_EQ(ByHash(now[0])[0x7ACEFACE], u"Konservado...\nne mal\u015Daltu la konzolon.");
    EXPECT_EQ(ByHash(now[0])[0x4C0FFEE4], u"Press START to begin.");  // not translated
    // The two "REEN" share one copy.
    const auto index = [&](uint32_t hash) {
        return size_t(std::find(now[0].hashes.begin(), now[0].hashes.end(), hash) - now[0].hashes.begin());
    };
    // Equal strings are stored once, so both hashes point at the same offset.
    EXPECT_EQ(now[0].offsets[index(0x0DDBA11A)], now[0].offsets[index(0x1DEA0123)]);
    // The French chunk is byte for byte the same.
    EXPECT_EQ(now[1].strings, was[1].strings);
    EXPECT_EQ(now[1].offsets, was[1].offsets);
}

TEST(LanguagePackRewrite, SamplePackComposesItsLettersIntoTheFonts) {
    std::string error;
    testsupport::GameFontSet fonts;
    ASSERT_TRUE(testsupport::GameFonts(fonts, &error)) << error;
    const std::vector<uint8_t> before =
        testsupport::BuildPackage({Menu().persistent[1], fonts.small, fonts.large});
    lp::Pack pack;
    const lp::Texts texts = SampleTexts(pack);
    std::vector<uint8_t> after = before;
    Lines lines;
    lp::RewriteCounts counts;
    ASSERT_TRUE(lp::RewritePackage(after, "package\\b4c85fe7.p3d", 'E', pack.glyphs, texts, lines.Report(), &counts));
    // 24 is the 12 recipe letters composed in each of the two fonts; the package has no bible, so
    // no language chunk changes.
    EXPECT_EQ(counts.composed, 24);
    EXPECT_EQ(counts.languages, 0);
    ASSERT_EQ(lines.all.size(), 2u);
    EXPECT_EQ(lines.all[0], "[language] package\\b4c85fe7.p3d fonts: " + counts.fonts);
    EXPECT_NE(counts.fonts.find("Ombrax_Small: \u0109\u0108\u011D\u011C\u0125\u0124\u0135\u0134\u015D\u015C\u016D"
                                "\u016C composed on new page "),
              std::string::npos)
        << counts.fonts;
    EXPECT_EQ(ma::LE32(after.data() + 8), after.size());
    // The texture before the fonts is untouched.
    const auto top = ma::Children(after.data(), 12, after.size());
    ASSERT_EQ(top.size(), 3u);
    const std::vector<uint8_t> texture = Serialized(Menu().persistent[1]);
    // The first top-level chunk must match the serialized texture byte for byte at its new offset.
    EXPECT_TRUE(std::equal(texture.begin(), texture.end(), after.begin() + long(top[0].offset)));

    for (const char* name : {"Ombrax_Small", "Ombrax_Large"}) {
        SCOPED_TRACE(name);
        ma::Font was, now;
        std::string log;
        ASSERT_TRUE(ma::LoadFont(before, name, was, log));
        ASSERT_TRUE(ma::LoadFont(after, name, now, log));
        for (char32_t c : std::u32string_view(U"ĉĈĝĜĥĤĵĴŝŜŭŬ")) {
            EXPECT_FALSE(was.glyphs.count(c) && !was.glyphs.at(c).empty);
            ASSERT_TRUE(now.glyphs.count(c)) << uint32_t(c);
            EXPECT_FALSE(now.glyphs.at(c).empty) << uint32_t(c);
        }
        // A composed letter carries its accent: ink above the top of its base letter.
        for (auto [composed, base] : {std::pair{U'ŝ', U's'}, {U'ĉ', U'c'}, {U'Ĝ', U'G'}, {U'ŭ', U'u'}}) {
            // A lower TopInk row means the composed letter has ink higher than its base letter.
            EXPECT_LT(TopInk(now.glyphs.at(composed).cell), TopInk(now.glyphs.at(base).cell)) << uint32_t(composed);
        }
        // Every glyph the font had before keeps exactly the same cell pixels.
        for (const auto& [code, glyph] : was.glyphs) {
            ASSERT_TRUE(now.glyphs.count(code));
            EXPECT_EQ(now.glyphs.at(code).cell.px, glyph.cell.px) << uint32_t(code);
        }
    }
}

struct RewriteCase {
    const char* what;
    std::vector<P3dChunk> chunks;
    bool changed;
    size_t texts;
    std::vector<std::vector<std::u16string>> strings;  // of each language chunk afterwards
};

TEST(LanguagePackRewrite, ChunksRebuiltOrLeftAlone) {
    lp::Texts texts;
    // For pkg.p3d, hash 2 has a package text that wins over the common one. The other.p3d entry
    // must not apply, and the "empty" bible is named with no strings.
    texts["menu"].common = {{1, u"one"}, {2, u"two"}, {3, u"same"}, {4, u"same"}};
    texts["menu"].byPackage["pkg.p3d"] = {{2, u"TWO HERE"}};
    texts["menu"].byPackage["other.p3d"] = {{1, u"NOT HERE"}};
    texts["empty"];
    const std::vector<BibleString> english = {{1, u"en1"}, {2, u"en2"}, {9, u"en9"}};
    const auto menu = [](std::vector<P3dChunk> languages) { return TextBibleChunk("MENU", languages); };
    P3dChunk orphan = BibleLanguageChunk("menu", 'E', english);  // not inside a bible
    P3dChunk nested;
    nested.id = 0x19100;
    nested.children = {menu({BibleLanguageChunk("menu", 'E', english)})};

    // First case traced: English 1, 2 and 9 become "one" (common), "TWO HERE" (package) and "en9"
    // (no text), two replacements in all. The bible "MENU" still matches the text key "menu".
    const std::vector<RewriteCase> cases = {
        {"letter E replaced, package text over common", {menu({BibleLanguageChunk("menu", 'E', english)})}, true, 2,
         {{u"one", u"TWO HERE", u"en9"}}},
        {"another letter is left alone", {menu({BibleLanguageChunk("menu", 'F', english)})}, false, 0,
         {{u"en1", u"en2", u"en9"}}},
        {"nothing to replace", {menu({BibleLanguageChunk("menu", 'E', {{7, u"x"}})})}, false, 0, {{u"x"}}},
        {"a bible without texts", {TextBibleChunk("empty", {BibleLanguageChunk("menu", 'E', english)})}, false, 0,
         {{u"en1", u"en2", u"en9"}}},
        {"a bible nobody translates", {TextBibleChunk("other", {BibleLanguageChunk("menu", 'E', english)})}, false,
         0, {{u"en1", u"en2", u"en9"}}},
        {"a language chunk outside a bible", {orphan}, false, 0, {{u"en1", u"en2", u"en9"}}},
        {"a bible inside another chunk", {nested}, true, 2, {{u"one", u"TWO HERE", u"en9"}}},
        {"strings that end up identical share", {menu({BibleLanguageChunk("menu", 'E', {{3, u"a"}, {4, u"b"}})})},
         true, 2, {{u"same", u"same"}}},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before = testsupport::BuildPackage(c.chunks);
        std::vector<uint8_t> after = before;
        Lines lines;
        lp::RewriteCounts counts;
        // An empty recipe list means no fonts are composed, so only bible texts count.
        EXPECT_EQ(lp::RewritePackage(after, "pkg.p3d", 'E', {}, texts, lines.Report(), &counts), c.changed);
        EXPECT_EQ(counts.texts, c.texts);
        if (!c.changed) {
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(ma::LE32(after.data() + 8), after.size());
        std::vector<std::vector<std::u16string>> strings;
        for (const auto& language : Languages(after)) strings.push_back(language.strings);
        EXPECT_EQ(strings, c.strings);
        if (c.changed && c.texts == 2 && c.strings[0][0] == u"same") {
            const auto language = Languages(after)[0];
            EXPECT_EQ(language.offsets[0], language.offsets[1]);
            // "same" plus its terminator is 5 UTF-16 units, 10 bytes, stored once for both hashes.
            EXPECT_EQ(language.bufferSize, 10u);  // "same" and its zero, once
        }
    }
}

void SetLE32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

TEST(LanguagePackRewrite, MalformedDataIsCopiedAndNeverCrashes) {
    lp::Texts texts;
    texts["menu"].common = {{1, u"one!"}};
    const std::vector<uint8_t> good = Serialized(BibleLanguageChunk("menu", 'E', {{1, u"en1"}, {2, u"en2"}}));
    // Inside a bible: a sound language chunk, one whose total size runs past
    // the bible's end, and a few stray bytes.
    std::vector<uint8_t> bad = good;
    // The bad chunk claims 4 bytes more than it holds, while only 3 stray bytes follow it, so it
    // runs past the bible's end.
    SetLE32(bad, 8, uint32_t(bad.size() + 4));
    std::vector<uint8_t> bible = Serialized(TextBibleChunk("menu", {}));
    const size_t bibleAt = 12;
    bible.insert(bible.end(), good.begin(), good.end());
    bible.insert(bible.end(), bad.begin(), bad.end());
    bible.insert(bible.end(), {1, 2, 3});
    SetLE32(bible, 8, uint32_t(bible.size()));
    // The root has no data, so the bible starts right after its 12-byte header, at bibleAt.
    std::vector<uint8_t> package = Serialized(P3dChunk{testsupport::P3D_ROOT, {}, {}});
    package.insert(package.end(), bible.begin(), bible.end());
    SetLE32(package, 8, uint32_t(package.size()));

    std::vector<uint8_t> after = package;
    Lines lines;
    ASSERT_TRUE(lp::RewritePackage(after, "pkg.p3d", 'E', {}, texts, lines.Report()));
    // Only the good chunk is rewritten; its string grows by one UTF-16 unit, 2 bytes.
    EXPECT_EQ(after.size(), package.size() + 2);  // "one!" is one unit longer than "en1"
    // From the malformed chunk on, the bible's bytes are copied as they were,
    // and the bible's total size covers them.
    EXPECT_TRUE(std::equal(bad.begin(), bad.end(), after.end() - long(bad.size() + 3)));
    EXPECT_TRUE(std::equal(after.end() - 3, after.end(), std::vector<uint8_t>{1, 2, 3}.begin()));
    EXPECT_EQ(ma::LE32(after.data() + bibleAt + 8), after.size() - bibleAt);
    EXPECT_EQ(ma::LE32(after.data() + 8), after.size());

    // Chunks nested 200,000 deep, a bible at the bottom: followed to the end
    // without running out of stack, every parent's size fixed up.
    constexpr size_t DEPTH = 200000;
    std::vector<uint8_t> deep = Serialized(TextBibleChunk("menu", {BibleLanguageChunk("menu", 'E', {{1, u"en1"}})}));
    const size_t inner = deep.size();
    std::vector<uint8_t> nested(12 * (DEPTH + 1));
    for (size_t level = 0; level <= DEPTH; ++level) {
        SetLE32(nested, 12 * level, level == 0 ? testsupport::P3D_ROOT : 0x7000);
        SetLE32(nested, 12 * level + 4, 12);
        // Each level's header is 12 bytes, and its total covers its own header, every header below
        // it and the inner bible: 12 * (DEPTH + 1 - level) + inner.
        SetLE32(nested, 12 * level + 8, uint32_t(12 * (DEPTH + 1 - level) + inner));
    }
    nested.insert(nested.end(), deep.begin(), deep.end());
    const size_t nestedSize = nested.size();
    ASSERT_TRUE(lp::RewritePackage(nested, "pkg.p3d", 'E', {}, texts, lines.Report()));
    ASSERT_EQ(nested.size(), nestedSize + 2);
    // Every 997th level is sampled; each must have grown by the same 2 bytes.
    for (size_t level = 0; level <= DEPTH; level += 997)
        ASSERT_EQ(ma::LE32(nested.data() + 12 * level + 8), 12 * (DEPTH + 1 - level) + inner + 2) << level;
    EXPECT_EQ(Languages(nested).at(0).strings, std::vector<std::u16string>{u"one!"});

    // Every truncation of the package: never a crash, and either unchanged or
    // rewritten with the root's size following the file's.
    for (size_t n = 0; n <= package.size(); ++n) {
        std::vector<uint8_t> cut(package.begin(), package.begin() + long(n));
        const std::vector<uint8_t> copy = cut;
        // A rewrite must move the root's total size by exactly as much as the file grew.
        if (lp::RewritePackage(cut, "pkg.p3d", 'E', {}, texts, lines.Report())) {
            EXPECT_EQ(ma::LE32(cut.data() + 8) - ma::LE32(copy.data() + 8), uint32_t(cut.size() - copy.size()));
        } else {
            EXPECT_EQ(cut, copy);
        }
    }
}

// ---- registration -------------------------------------------------------------------

TEST(LanguagePackRegister, OneRewritePerPackageAndTheSummary) {
    lp::Pack pack;
    Lines lines;
    ASSERT_TRUE(lp::ReadPack(SAMPLE_PACK / "language.toml", pack, lines.Report()));
    pack.root = SAMPLE_PACK;
    pack.folder = SAMPLE_PACK.string();
    // The base is set by hand because ReadPack does not register the pack as a language.
    pack.base = "english";
    lp::Texts texts;
    struct Registered {
        std::string archive, entry, label;
        rcf_overlay::EntryPatcher patcher;
    };
    std::vector<Registered> registered;
    const lp::Registrar registrar = [&](const std::string& archive, const std::string& entry,
                                        const std::string& label, rcf_overlay::EntryPatcher patcher) {
        registered.push_back({archive, entry, label, std::move(patcher)});
    };
    // The result is the 14 texts read; the report names one bible file and the sample pack's three
    // packages.
    EXPECT_EQ(lp::RegisterPack(pack, 'E', "english.rcf", texts, registrar, lines.Report()), 14u);
    EXPECT_EQ(lines.all, (std::vector<std::string>{"[language] esperanto: 14 text(s) from 1 bible file(s), texts of "
                                                   "letter E rewritten in 3 package(s); voices english.rcf"}));
    ASSERT_EQ(registered.size(), 3u);
    for (const Registered& r : registered) {
        EXPECT_EQ(r.archive, "default");
        EXPECT_EQ(r.label, "idioma esperanto");
    }
    EXPECT_EQ(registered[1].entry, FRONTEND);
    // The patchers rewrite what they are given, or leave it and say so.
    std::vector<uint8_t> frontend = testsupport::BuildPackage(Menu().frontend);
    const std::vector<uint8_t> inGame = testsupport::BuildPackage(Menu().inGame);
    std::vector<uint8_t> inGameCopy = inGame;
    const size_t before = frontend.size();
    EXPECT_TRUE(registered[1].patcher(frontend));
    EXPECT_NE(frontend.size(), before);
    // The in-game package has nothing this patcher rewrites, so it returns false and leaves the
    // bytes as they were.
    EXPECT_FALSE(registered[2].patcher(inGameCopy));
    EXPECT_EQ(inGameCopy, inGame);

    // Without texts nothing is registered.
    testsupport::TempDir empty("pack");
    fs::create_directories(empty.path() / "texts");
    // menu.txt holds only a comment, and the .md file is not read as texts, so nothing counts.
    testsupport::WriteFile(empty.path() / "texts" / "menu.txt", "# nothing yet\n");
    testsupport::WriteFile(empty.path() / "texts" / "notes.md", "0x1 = ignored\n");
    pack.root = empty.path();
    pack.folder = empty.path().string();
    lp::Texts none;
    Lines quiet;
    EXPECT_EQ(lp::RegisterPack(pack, 'E', "english.rcf", none, registrar, quiet.Report()), 0u);
    EXPECT_EQ(quiet.all, (std::vector<std::string>{"[language] esperanto: no texts in " + pack.folder +
                                                   "\\texts; the game shows english"}));
    // Still three: nothing was registered for the empty pack.
    EXPECT_EQ(registered.size(), 3u);
    EXPECT_EQ(none.count("menu"), 1u);  // the bible is still named
}

} // namespace
