/*
 * Builds, in memory, every file of a folder laid out like a game disc dump and writes it to disk.
 * Images from the art painter become PNG tiles and texture or sprite chunks, those chunks are
 * grouped into the three menu packages, and the packages become entries of default.rcf.
 * WriteSyntheticDump writes that archive beside default.xex, three more archives and two shader
 * files. WriteDefaultRcf rebuilds only default.rcf with a chosen set of fonts, and MountGame
 * points the path and file-system layers at such a folder.
 */
#include "tests/support/synthetic_dump.h"

#include "runtime/fs/vfs.h"
#include "runtime/paths.h"
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "tests/support/font_fixture.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace testsupport {
namespace {

using settings::menu_art::Art;
using settings::menu_art::ART_SOURCES;

std::vector<uint8_t> Png(const RgbaImage& image) { return settings::language_font::EncodePng(image, {}, {}); }

RgbaImage Region(const RgbaImage& image, int x0, int y0, int w, int h) {
    // Pixels outside the image repeat its nearest edge pixel.
    RgbaImage out;
    out.w = w;
    out.h = h;
    // Four bytes per pixel, row after row; the size_t products keep large sizes from overflowing
    // int.
    out.rgba.resize(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Clamping each coordinate into the image makes reads at negative or past-the-end
            // positions take the nearest edge pixel: with x0 = -1, output column 0 copies source
            // column 0.
            const int sx = std::clamp(x0 + x, 0, image.w - 1), sy = std::clamp(y0 + y, 0, image.h - 1);
            std::copy(image.At(sx, sy), image.At(sx, sy) + 4, out.At(x, y));
        }
    return out;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Deterministic filler for entries the installer never reads.
std::vector<uint8_t> Filler(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    // Each byte is the top eight bits of a 32-bit state after three shift-and-xor steps, so the
    // same size and seed always give the same bytes; the multiply wraps modulo 2^32, and seed 0
    // starts the state at 1.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    return out;
}

// A short sound bank: a header and 16-bit PCM of a soft chord.
std::vector<uint8_t> SoundBank(float base, size_t samples) {
    // An eight-character tag, then channels, bits and rate as little-endian 32-bit words, then the
    // interleaved frames.
    std::vector<uint8_t> out = Bytes("RSD4PCM ");
    AppendLE32(out, 2);      // channels
    AppendLE32(out, 16);     // bits
    AppendLE32(out, 44100);  // rate
    for (size_t i = 0; i < samples; ++i) {
        const float t = float(i) / 44100;
        // The envelope rises linearly over the first 0.125 s (t * 8 reaches 1 near sample 5512)
        // while decaying by exp(-1.5 t), so at the end of the rise it is about 0.83.
        const float env = std::min(1.0f, t * 8) * std::exp(-t * 1.5f);
        // A tone at `base` plus one at 1.5 times `base` at half strength: their sum stays within
        // ±1.5, so with the 0.3 gain |v| is at most 0.45 and the 32767 scale never leaves int16
        // range.
        const float v = env * 0.3f * (std::sin(6.2831853f * base * t) + 0.5f * std::sin(6.2831853f * base * 1.5f * t));
        const int16_t s = int16_t(std::lround(v * 32767));
        // The same sample goes to both channels, low byte first.
        for (int ch = 0; ch < 2; ++ch) {
            out.push_back(uint8_t(s & 0xFF));
            out.push_back(uint8_t((s >> 8) & 0xFF));
        }
    }
    return out;
}

// A chunk the menu code does not know (a shader description).
P3dChunk ShaderChunk(const std::string& name) {
    // The name, a zero word, the word "simple" and a one word, each string written through
    // AppendPascal.
    P3dChunk c;
    c.id = 0x11000;
    AppendPascal(c.data, name);
    AppendLE32(c.data, 0);
    AppendPascal(c.data, "simple");
    AppendLE32(c.data, 1);
    return c;
}

} // namespace

std::vector<uint8_t> SyntheticXex() {
    std::vector<uint8_t> out(SYNTHETIC_XEX_SIZE);
    out[0] = 'X';
    out[1] = 'E';
    out[2] = 'X';
    out[3] = '2';
    // The loop starts at 4 so the signature stays; the uint32_t product wraps modulo 2^32 before
    // the shift keeps its top byte.
    for (uint32_t i = 4; i < SYNTHETIC_XEX_SIZE; ++i) out[i] = uint8_t((i * 2654435761u) >> 24);
    return out;
}

SpriteTile BorderedTile(const RgbaImage& image) {
    // Starting one pixel up and left and taking two more pixels each way adds the repeated-edge
    // border: a 32 x 32 image gives a 34 x 34 tile.
    const RgbaImage tile = Region(image, -1, -1, image.w + 2, image.h + 2);
    return {Png(tile), uint32_t(tile.w), uint32_t(tile.h)};
}

std::vector<SpriteTile> SpriteTiles(const RgbaImage& image, int tileW, int tileH) {
    std::vector<SpriteTile> tiles;
    for (int y = 0; y < image.h; y += tileH)
        for (int x = 0; x < image.w; x += tileW) {
            // Tiles in the last column or row take what is left: a 300-pixel-wide image cut at 128
            // gives interiors 128, 128 and 44, so tiles 130, 130 and 46 wide.
            const int w = std::min(tileW, image.w - x), h = std::min(tileH, image.h - y);
            // Borders between neighbouring tiles copy the neighbour's real pixels; only borders on
            // the image's outer edge repeat edge pixels.
            const RgbaImage tile = Region(image, x - 1, y - 1, w + 2, h + 2);
            tiles.push_back({Png(tile), uint32_t(tile.w), uint32_t(tile.h)});
        }
    return tiles;
}

P3dChunk ArtTexture(const std::string& name, const RgbaImage& image) {
    return TextureChunk(name, Png(image), uint32_t(image.w), uint32_t(image.h));
}

std::vector<BibleString> SyntheticEnglishTexts() {
    // Each hash appears in both language lists with its translation; two hashes carry the same
    // word (BACK, RETOUR), and OPTIONS and Journal are spelled alike in both languages.
    return {
        {0x0B1E55ED, u"NEW GAME"},
        {0x1CE0FFEE, u"CONTINUE"},
        {0x2BADC0DE, u"OPTIONS"},
        {0x3DEC0DED, u"QUIT"},
        {0x4A11CE55, u"Do you like it?"},
        {0x5EEDF00D, u"The bridge to Velkor is closed."},
        {0x6F00D00D, u"Collect every shard of light."},
        {0x7ACEFACE, u"Saving... do not switch off the console."},
        {0x0DDBA11A, u"BACK"},
        {0x1DEA0123, u"BACK"},
        {0x2EC40000, u"Hurry, the echo fades!"},
        {0x3A1B2C3D, u"Journal"},
        {0x4C0FFEE4, u"Press START to begin."},
        {0x5A5A0001, u"Goodbye!"},
    };
}

std::vector<BibleString> SyntheticFrenchTexts() {
    return {
        {0x0B1E55ED, u"NOUVELLE PARTIE"},
        {0x1CE0FFEE, u"CONTINUER"},
        {0x2BADC0DE, u"OPTIONS"},
        {0x3DEC0DED, u"QUITTER"},
        {0x4A11CE55, u"Ça te plaît ?"},
        {0x5EEDF00D, u"Le pont vers Velkor est fermé."},
        {0x6F00D00D, u"Ramasse chaque éclat de lumière."},
        {0x7ACEFACE, u"Sauvegarde... n'éteignez pas la console."},
        {0x0DDBA11A, u"RETOUR"},
        {0x1DEA0123, u"RETOUR"},
        {0x2EC40000, u"Vite, l'écho s'éteint !"},
        {0x3A1B2C3D, u"Journal"},
        {0x4C0FFEE4, u"Appuie sur START pour commencer."},
        {0x5A5A0001, u"Au revoir !"},
    };
}

P3dChunk SyntheticTextBible() {
    // Both languages sit under one bible named "frontend", English under the letter 'E' and French
    // under 'F'.
    return TextBibleChunk("frontend", {BibleLanguageChunk("frontend", 'E', SyntheticEnglishTexts(), 17),
                                       BibleLanguageChunk("frontend", 'F', SyntheticFrenchTexts(), 17)});
}

MenuPackages SyntheticMenuPackages() {
    MenuPackages p;
    // Art values index ART_SOURCES, so each texture takes the name listed there for that art.
    const auto name = [](Art a) { return std::string(ART_SOURCES[int(a)].name); };

    // persistent: the message frame (the fonts live here too).
    p.persistent.push_back(ShaderChunk("MSG_Background_shader"));
    p.persistent.push_back(ArtTexture(name(Art::MessageFrame), PaintArt(Art::MessageFrame)));

    // inGame: a decoy star, the pause strip as a four-tile sprite, and the star
    // as a single-tile sprite with its border; names in another case.
    p.inGame.push_back(ArtTexture("FE_star_closed.tga", PaintDecoyStar()));
    const RgbaImage strip = PaintArt(Art::PauseStrip);
    p.inGame.push_back(SpriteChunk("INGAME_PAUSE_BACKGROUND.TGA", uint32_t(strip.w), uint32_t(strip.h),
                                   SpriteTiles(strip, 128, strip.h)));
    const RgbaImage star = PaintArt(Art::StarFull);
    p.inGame.push_back(SpriteChunk("fe_star_open.tga", uint32_t(star.w), uint32_t(star.h), {BorderedTile(star)}));

    // frontend: textures under a dictionary chunk, a damaged copy of the logo
    // before the real one (a multi-row sprite that must be stitched).
    P3dChunk dictionary;
    dictionary.id = 0x19100;
    AppendPascal(dictionary.data, "frontend_textures");
    for (Art a : {Art::DividerLeft, Art::DividerRight, Art::BackdropWeave, Art::BackdropFold, Art::FoliageTop,
                  Art::FoliageBottom, Art::LightMap})
        dictionary.children.push_back(ArtTexture(name(a), PaintArt(a)));
    p.frontend.push_back(ShaderChunk("fe_background"));
    p.frontend.push_back(SyntheticTextBible());
    std::vector<uint8_t> damaged = Png(PaintDecoyStar());
    // Halving the encoded bytes leaves a PNG cut short; the chunk still claims 48 x 48 and comes
    // ahead of the dictionary and the real logo sprite.
    damaged.resize(damaged.size() / 2);  // a truncated PNG that cannot decode
    p.frontend.push_back(TextureChunk(name(Art::TitleLogo), damaged, 48, 48));
    p.frontend.push_back(std::move(dictionary));
    const RgbaImage logo = PaintArt(Art::TitleLogo);
    // Tiles of 256 x 128, so a logo taller than 128 pixels spans several rows of tiles.
    p.frontend.push_back(SpriteChunk("Fe_Title_Logo.TGA", uint32_t(logo.w), uint32_t(logo.h), SpriteTiles(logo, 256, 128)));
    return p;
}

std::vector<RcfEntry> SyntheticDefaultRcf(const MenuPackages& packages) {
    std::vector<RcfEntry> entries;
    // Entry names mix case and use backslashes; the three packages sit among unrelated entries,
    // with the in-game package after the script.
    entries.push_back({"art\\Loading.p3d", BuildPackage({ShaderChunk("loading")})});
    entries.push_back({"package\\B4C85FE7.p3d", BuildPackage(packages.persistent)});
    entries.push_back({"scripts\\frontend.lua", Bytes("-- menu flow\nreturn { start = \"title\" }\n")});
    entries.push_back({"Package\\c1e387c7.P3D", BuildPackage(packages.inGame)});
    entries.push_back({"package\\CDD70A8C.p3d", BuildPackage(packages.frontend)});
    entries.push_back({"world\\l1z1.rsd", Filler(40000, 7)});
    return entries;
}

bool WriteSyntheticDump(const std::filesystem::path& folder, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Making the shaders subfolder also makes `folder` itself; this is the only step whose error
    // code is checked here, the others report through the two lambdas.
    fs::create_directories(folder / "shaders", ec);
    if (ec) {
        error = "cannot create " + (folder / "shaders").string() + ": " + ec.message();
        return false;
    }
    // Both helpers put the failing path into `error` and return false, so the chain below stops at
    // the first failure and leaves the files already written in place.
    const auto write = [&](const fs::path& path, const std::vector<uint8_t>& bytes) {
        if (WriteFileBytes(path, bytes)) return true;
        error = "cannot write " + path.string();
        return false;
    };
    const auto archive = [&](const fs::path& path, const std::vector<RcfEntry>& entries) {
        if (WriteRcf(path, entries)) return true;
        error = "cannot write " + path.string();
        return false;
    };
    if (!write(folder / "default.xex", SyntheticXex())) return false;
    if (!archive(folder / "default.rcf", SyntheticDefaultRcf(SyntheticMenuPackages()))) return false;
    if (!archive(folder / "english.rcf",
                 {{"text\\english\\frontend.txt", Bytes("TITLE=Velkor of the Ombrax\nSTART=Begin the journey\n")},
                  {"text\\english\\ingame.txt", Bytes("PAUSE=Paused\nRESUME=Resume\n")}}))
        return false;
    if (!archive(folder / "sound1.rcf", {{"sound\\music\\Theme.rsd", SoundBank(220, 22050)}})) return false;
    if (!archive(folder / "sound2.rcf", {{"sound\\dialog\\Narrator01.rsd", SoundBank(330, 11025)}})) return false;
    if (!write(folder / "shaders" / "frontend.fxo", Filler(4096, 3))) return false;
    if (!write(folder / "shaders" / "world.fxo", Filler(8192, 4))) return false;
    return true;
}

bool WriteDefaultRcf(const std::filesystem::path& folder, GameFontsIn fonts, std::string& error) {
    MenuPackages packages = SyntheticMenuPackages();
    auto& persistent = packages.persistent;
    // Drops every chunk with the font id, so the persistent package carries only the fonts added
    // below.
    persistent.erase(std::remove_if(persistent.begin(), persistent.end(),
                                    [](const P3dChunk& c) { return c.id == settings::menu_art::CHUNK_FONT; }),
                     persistent.end());
    if (fonts != GameFontsIn::None) {
        GameFontSet set;
        if (!GameFonts(set, &error)) return false;
        // Both adds the small font before the large one; LargeOnly adds the large one alone.
        if (fonts == GameFontsIn::Both) persistent.push_back(set.small);
        persistent.push_back(set.large);
    }
    std::error_code ec;
    // An error here is not reported by itself; a folder that could not be made shows up as the
    // write failure below.
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path rcf = folder / "default.rcf";
    if (WriteRcf(rcf, SyntheticDefaultRcf(packages))) return true;
    error = "cannot write " + rcf.string();
    return false;
}

void MountGame(const std::filesystem::path& game) {
    // These strings live to the end of the function, so argv's pointers stay valid through
    // paths::Init, which gets a three-entry, null-terminated argv as if from the command line.
    std::string a0 = "VelkorLauncher", a1 = "--game", a2 = game.string();
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    paths::Init(3, argv, false);
    // paths is set up first because the mount configuration takes its game, mods and user-data
    // folders from it.
    vfs::Config config;
    config.gameRoot = paths::Game();
    config.modsDir = paths::Mods();
    config.userDataDir = paths::UserData();
    vfs::Init(config);
}

} // namespace testsupport
