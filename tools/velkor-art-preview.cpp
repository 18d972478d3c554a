// velkor-art-preview --game FOLDER [--mods FOLDER] OUT.png: loads the menu art
// of a game dump the way the installer does (mount table, default.rcf, the
// loose files of the mods in the mods folder, the three packages, FindImage)
// and writes a contact sheet of every image found, printing one line per image
// with its name, size and source. It then runs the installer's art loader and
// writes a font sheet (OUT-fonts.png): the sample lines in both game fonts,
// the screen's text styles and the overlay font, and prints the loader's log
// line.
//
// velkor-art-preview --game FOLDER [--mods FOLDER] --text "TEXT" OUT.png: runs
// the art loader and writes OUT.png with TEXT in both game fonts and each of
// its characters alone in a box, so that a language pack's author sees the
// composed letters and any letter the fonts lack (an empty box). Prints the
// boxes' places and the letters the fonts lack; exit status 3 when there is
// one.
#include "runtime/fs/vfs.h"
#include "runtime/log.h"
#include "runtime/gpu/png_writer.h"
#include "runtime/platform/platform.h"
#include "runtime/platform/text.h"
#include "runtime/settings/menu_art/menu_art_fonts.h"
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "tests/support/font_preview.h"
#include "tools/tool_usage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace ma = settings::menu_art;

namespace {

constexpr const char PROGRAM[] = "velkor-art-preview";
// This tool's own log beside it, so that it leaves the installer's log alone.
constexpr const char LOG_NAME[] = "velkor-art-preview.log";
// The longest wait for the art loader, as the installer waits.
constexpr int LOADER_WAIT_MS = 8000;

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s --game FOLDER [--mods FOLDER] OUT.png\n"
                 "       %s --game FOLDER [--mods FOLDER] --text TEXT OUT.png\n"
                 "Loads the menu art of a game dump as the installer does and writes a contact\n"
                 "sheet of every image (OUT.png) and a font sheet (OUT-fonts.png); with --text,\n"
                 "writes TEXT in both game fonts and each of its letters alone in a box.\n"
                 "\n"
                 "  --game FOLDER   the game dump (the folder with default.rcf)\n"
                 "  --mods FOLDER   the mods folder whose loose files override the archive\n"
                 "  --text TEXT     a line of text instead of the sheets\n"
                 "  -h, --help      show this help and exit\n"
                 "\n"
                 "Exit status: 0 done, 1 the dump or the picture could not be read or written,\n"
                 "2 usage error, 3 an image is missing or a letter of TEXT is not in the fonts.\n",
                 PROGRAM, PROGRAM);
}

int Usage(const std::string& problem) { return tools::UsageError(PROGRAM, problem); }

// Waits for the art loader; when it gives no fonts, says why: the loader's
// own reason when it finished, the time limit otherwise.
bool WaitForLoader() {
    const auto start = std::chrono::steady_clock::now();
    if (ma::Ready(LOADER_WAIT_MS)) return true;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= std::chrono::milliseconds(LOADER_WAIT_MS)) {
        std::fprintf(stderr, "%s: the art loader did not finish in %d s\n", PROGRAM, LOADER_WAIT_MS / 1000);
    } else {
        std::fprintf(stderr, "%s: the art loader found no game fonts\n", PROGRAM);
    }
    return false;
}

struct Found {
    const ma::ArtSource* source;
    ma::Image image;
    std::string from;
};

// Blends a premultiplied pixel over an opaque straight RGB byte triple.
void Over(uint8_t* dst, uint32_t src) {
    const uint32_t a = src >> 24, k = 255 - a;
    for (int c = 0; c < 3; ++c) {
        const uint32_t s = (src >> (8 * c)) & 0xFF;
        dst[c] = uint8_t(std::min<uint32_t>(255, s + (dst[c] * k + 127) / 255));
    }
}

// The image reduced (area average over a 4 x 4 sample grid) to fit w x h.
uint32_t Sample(const ma::Image& img, double x0, double y0, double x1, double y1) {
    double acc[4] = {0, 0, 0, 0};
    int n = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
            const int x = std::clamp(int(x0 + (x1 - x0) * (sx + 0.5) / 4), 0, img.w - 1);
            const int y = std::clamp(int(y0 + (y1 - y0) * (sy + 0.5) / 4), 0, img.h - 1);
            const uint32_t p = img.px[size_t(y) * size_t(img.w) + size_t(x)];
            for (int c = 0; c < 4; ++c) acc[c] += (p >> (8 * c)) & 0xFF;
            ++n;
        }
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) out |= uint32_t(acc[c] / n + 0.5) << (8 * c);
    return out;
}

// The art loader's line of this run's log.
std::string LoaderLogLine() {
    std::ifstream in(plat::ExecutablePath().parent_path() / LOG_NAME);
    std::string line, found;
    while (std::getline(in, line))
        if (line.rfind("[settings] screen art:", 0) == 0) found = line;
    return found;
}

// The --text mode: the loader's fonts, then the text sheet.
int PreviewText(const std::string& text, const std::string& out) {
    ma::StartLoading();
    const bool fonts = WaitForLoader();
    const std::string logLine = LoaderLogLine();
    std::printf("%s\n", logLine.empty() ? "(no loader log line)" : logLine.c_str());
    ma::Canvas canvas;
    const std::vector<testsupport::LetterBoxes> boxes = testsupport::DrawTextSheet(canvas, text);
    if (!testsupport::WriteCanvasPng(canvas, out)) {
        std::fprintf(stderr, "%s: cannot write %s\n", PROGRAM, out.c_str());
        return 1;
    }
    std::printf("text sheet %s (%d x %d)\n", out.c_str(), canvas.Width(), canvas.Height());
    for (const testsupport::LetterBoxes& b : boxes) {
        std::printf("letter boxes of the %s font: box i at x %d + %d * i, y %d, %d x %d\n",
                    b.font == ma::FontId::Small ? "small" : "large", b.x0, b.pitch, b.y, b.size, b.size);
    }
    if (!fonts) {
        std::printf("the game fonts did not load: the text is drawn in the overlay font\n");
        return 3;
    }
    std::string missing;
    for (char32_t c : ma::Utf32(text)) {
        if (c == U' ' || (ma::HasGlyph(ma::FontId::Small, c) && ma::HasGlyph(ma::FontId::Large, c))) continue;
        const std::u32string one(1, c);
        std::string utf8 = plat::NarrowUtf8(std::wstring(one.begin(), one.end()));
        if (missing.find(utf8) == std::string::npos) missing += utf8;
    }
    if (missing.empty()) {
        std::printf("every letter of the text is in both game fonts\n");
        return 0;
    }
    std::printf("letters the game fonts lack: %s\n", missing.c_str());
    return 3;
}

} // namespace

int main(int argc, char** argv) {
    SetLogFileName(LOG_NAME);
    std::string game, out, mods, text;
    bool withText = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            PrintUsage(stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--game" && hasValue) game = argv[++i];
        else if (a == "--mods" && hasValue) mods = argv[++i];
        else if (a == "--text" && hasValue) {
            text = argv[++i];
            withText = true;
        } else if (a == "--game" || a == "--mods" || a == "--text") {
            return Usage(a + " needs a value");
        } else if (a.rfind("--", 0) == 0) {
            return Usage("unknown option " + a);
        } else if (!out.empty()) {
            return Usage("one picture only: " + a);
        } else {
            out = a;
        }
    }
    if (game.empty()) return Usage("no game folder given (--game FOLDER)");
    if (out.empty()) return Usage("no picture file given (OUT.png)");
    {
        std::error_code ec;
        const bool folder = std::filesystem::is_directory(game, ec);
        if (!folder) {
            const std::string reason = ec ? ec.message() : std::filesystem::exists(game, ec) ? "not a folder"
                                                                                           : "no such folder";
            std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, game.c_str(), reason.c_str());
            return 1;
        }
    }

    std::error_code ec;
    const std::filesystem::path userData = std::filesystem::temp_directory_path(ec) / "velkor-art-preview";
    vfs::Init({game, mods, userData});

    if (withText) return PreviewText(text, out);

    ma::Rcf rcf;
    const bool opened = ma::OpenRcf(rcf);
    if (!opened) std::fprintf(stderr, "%s: default.rcf could not be opened in %s\n", PROGRAM, game.c_str());

    // The installer's order: persistent, inGame, frontend; images in table order per package.
    std::vector<Found> found;
    int missing = 0;
    for (const char* package : {ma::PACKAGE_PERSISTENT, ma::PACKAGE_INGAME, ma::PACKAGE_FRONTEND}) {
        std::vector<unsigned char> data;
        std::string source;
        const bool read = opened && ma::ReadEntry(rcf, package, data, source);
        for (const ma::ArtSource& s : ma::ART_SOURCES) {
            if (std::string(s.package) != package) continue;
            ma::Image image;
            if (read) ma::FindImage(data, s.name, image);
            if (image.w == 0) {
                std::printf("%-36s missing (%s)\n", s.name, read ? package : "package not read");
                ++missing;
                continue;
            }
            std::printf("%-36s %4d x %-4d %s %s\n", s.name, image.w, image.h, source.c_str(), package);
            found.push_back({&s, std::move(image), source});
        }
    }

    // Contact sheet: three columns of 520 x 390 cells (the art at full size) on a dark checkerboard
    // (so white, tinted art and transparency show).
    const int cols = 3, cellW = 520, cellH = 390, pad = 12;
    const int rows = std::max<int>(1, (int(found.size()) + cols - 1) / cols);
    const int W = cols * (cellW + pad) + pad, H = rows * (cellH + pad) + pad;
    std::vector<uint8_t> sheet(size_t(W) * size_t(H) * 4, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = &sheet[(size_t(y) * size_t(W) + size_t(x)) * 4];
            const bool dark = ((x / 12) + (y / 12)) % 2 == 0;
            p[0] = dark ? 34 : 48;
            p[1] = dark ? 38 : 54;
            p[2] = dark ? 46 : 64;
            p[3] = 255;
        }
    for (size_t i = 0; i < found.size(); ++i) {
        const ma::Image& img = found[i].image;
        const int cx = pad + int(i % cols) * (cellW + pad), cy = pad + int(i / cols) * (cellH + pad);
        const double scale = std::min({1.0, double(cellW) / img.w, double(cellH) / img.h});
        const int dw = std::max(1, int(img.w * scale)), dh = std::max(1, int(img.h * scale));
        const int ox = cx + (cellW - dw) / 2, oy = cy + (cellH - dh) / 2;
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                const uint32_t p = Sample(img, x / scale, y / scale, (x + 1) / scale, (y + 1) / scale);
                Over(&sheet[(size_t(oy + y) * size_t(W) + size_t(ox + x)) * 4], p);
            }
    }
    if (!gpu::WritePng(out, sheet.data(), uint32_t(W), uint32_t(H), uint32_t(W) * 4)) {
        std::fprintf(stderr, "%s: cannot write %s\n", PROGRAM, out.c_str());
        return 1;
    }
    std::printf("%zu of %d images, contact sheet %s (%d x %d)\n", found.size(), ma::ART_COUNT, out.c_str(), W, H);

    // The fonts as the installer gets them: the loader thread, then the sheet.
    ma::StartLoading();
    WaitForLoader();
    const std::string logLine = LoaderLogLine();
    std::printf("%s\n", logLine.empty() ? "(no loader log line)" : logLine.c_str());
    std::filesystem::path fontsOut = out;
    fontsOut.replace_filename(fontsOut.stem().string() + "-fonts.png");
    ma::Canvas canvas;
    testsupport::DrawFontSheet(canvas);
    if (!testsupport::WriteCanvasPng(canvas, fontsOut)) {
        std::fprintf(stderr, "%s: cannot write %s\n", PROGRAM, fontsOut.c_str());
        return 1;
    }
    std::printf("font sheet %s (%d x %d)\n", fontsOut.c_str(), canvas.Width(), canvas.Height());
    return missing == 0 ? 0 : 3;
}
