// The font sample sheet drawn with the installer's own text functions.
#include "tests/support/font_preview.h"

#include "runtime/gpu/png_writer.h"
#include "runtime/settings/menu_art/menu_art_fonts_internal.h"
#include "tests/support/font_fixture.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

namespace ma = settings::menu_art;

namespace {

// Pairs a label with a style; the row of styles at the end of each font section draws each name in
// its own style.
struct NamedStyle {
    const char* name;
    ma::TextStyle style;
};

// The screen's text styles (fill, outline).
const NamedStyle STYLES[] = {
    {"TITLE", {{236, 150, 20, 255}, {70, 28, 0, 255}, 1.0f}},
    {"INFO", {{150, 104, 46, 255}, {84, 42, 2, 150}, 1.0f}},
    {"MENU_SELECTED", {{255, 236, 120, 255}, {120, 50, 0, 255}, 1.0f}},
    {"MENU", {{250, 160, 30, 255}, {70, 28, 0, 255}, 1.0f}},
    {"SELECTED", {{150, 218, 212, 255}, {30, 104, 110, 255}, 1.0f}},
    {"NORMAL", {{214, 120, 14, 255}, {70, 28, 0, 255}, 1.0f}},
    {"WARNING", {{232, 64, 24, 255}, {80, 16, 0, 255}, 1.0f}},
    {"HELP", {{238, 226, 196, 255}, {52, 28, 4, 255}, 1.0f}},
    {"GOLD", {{255, 180, 40, 255}, {80, 30, 0, 255}, 1.0f}},
};

// The sample lines, each drawn in turn with the next entry of STYLES, so with seven lines and nine
// styles they take TITLE through WARNING. The sixth line carries ã, õ, Ã, Õ, Ê and Ô, which the
// fixture fonts leave to the loader to compose.
const char* const SAMPLES[] = {
    "INSTALAÇÃO CONCLUÍDA",
    "PRÉ-REQUISITOS",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "abcdefghijklmnopqrstuvwxyz",
    "0123456789 .,:;!?()[]-+=%/#@*",
    "ÃÕÊÔ ãõêô ÁÉÍÓÚ áéíóú ÂÎÛ Çç Ññ ÀÈ",
    "Não há espaço: São Paulo, Ações, Opções, Você",
};

// The sheet has this fixed width; MARGIN is the inset on the left and right, the first y and the
// gap left below the last line.
constexpr int SHEET_W = 1800;
constexpr int MARGIN = 24;

// A cursor down a canvas: y is the top of the next thing to draw, and each call moves it down past
// what it drew.
struct Sheet {
    ma::Canvas& canvas;
    float y = MARGIN;
    const ma::TextStyle label{{238, 226, 196, 255}, {40, 20, 4, 255}, 1.0f};

    // Draws the title at cell 30 with a 2-pixel rule under it, then moves y by 54 in all. Example:
    // from y = 24 the text goes at 34, the rule at 68 to 70, and y becomes 78.
    void Heading(const std::string& text) {
        y += 10;
        ma::DrawGameText(canvas, ma::FontId::Small, ma::Utf32(text), MARGIN, y, 30, label, 1);
        canvas.Fill(MARGIN, int(y) + 34, SHEET_W - MARGIN, int(y) + 36, {150, 104, 46, 255});
        y += 44;
    }
    // Moves down 1.1 cells, so a 44-pixel line moves y by 48.4.
    void Line(ma::FontId font, const std::string& text, float cell, const ma::TextStyle& style) {
        ma::DrawGameText(canvas, font, ma::Utf32(text), MARGIN, y, cell, style, 1);
        y += cell * 1.1f;
    }
};

// Draws the sample lines, then one row of every icon followed by a short prompt, then one row
// naming every style. The cursor ends 1.2 cells below the icon row plus 0.8 cells below the style
// row.
void FontSection(Sheet& s, ma::FontId font, const char* title, float cell) {
    s.Heading(title);
    size_t style = 0;
    for (const char* text : SAMPLES) s.Line(font, text, cell, STYLES[style++ % std::size(STYLES)].style);

    // Every icon: inside text in the large font (where icons are glyphs), drawn
    // with DrawIcon beside the small font's text.
    float x = MARGIN;
    const ma::TextStyle& help = STYLES[7].style;
    // Codes 177 to 190, fourteen icons. In the large font each icon is drawn as a glyph followed
    // by a space, and x takes DrawGameText's return value. In the small font x grows by DrawIcon's
    // return value plus a quarter cell.
    for (uint32_t code = ICON_FIRST; code <= ICON_LAST; ++code) {
        if (font == ma::FontId::Large) {
            x = ma::DrawGameText(s.canvas, font, std::u32string(1, char32_t(code)) + U" ", x, s.y, cell, help, 0.9f);
        } else {
            x += ma::DrawIcon(s.canvas, char32_t(code), x, s.y + cell * 0.05f, cell * 0.9f, 1, false) + cell * 0.25f;
        }
    }
    // The prompt continues on the icon row from the x the icons reached, chaining each piece's
    // return value as the start of the next.
    x = ma::DrawGameText(s.canvas, font, U" PRESS ", x, s.y, cell, help, 1);
    x += ma::DrawIcon(s.canvas, char32_t(ICON_FIRST), x, s.y + cell * 0.05f, cell * 0.9f, 1, false);
    ma::DrawGameText(s.canvas, font, U" TO INSTALL", x, s.y, cell, help, 1);
    s.y += cell * 1.2f;

    // The styles side by side.
    x = MARGIN;
    // Style names at 0.6 cells, each followed by a gap of 0.4 cells.
    for (const NamedStyle& named : STYLES) {
        x = ma::DrawGameText(s.canvas, font, ma::Utf32(named.name), x, s.y, cell * 0.6f, named.style, 1) + cell * 0.4f;
    }
    s.y += cell * 0.8f;
}

// Uses the small font at cell 27. The caller turns FontsOk off around this call so that the
// overlay font draws it.
void OverlaySection(Sheet& s) {
    s.Heading("OVERLAY FONT (NO GAME FONTS)");
    size_t style = 0;
    for (const char* text : SAMPLES) s.Line(ma::FontId::Small, text, 27, STYLES[style++ % std::size(STYLES)].style);
}

// Lays the pages out left to right and starts a new row when the next page would pass the right
// margin. rowH holds the tallest page of the current row.
void PagesSection(Sheet& s) {
    // The pages as the loader cut them, on a checkerboard, small font first.
    float x = MARGIN;
    float rowH = 0;
    for (ma::FontId id : {ma::FontId::Small, ma::FontId::Large}) {
        const ma::Font* font = ma::LoadedFont(id);
        if (!font) continue;
        for (const ma::Image& page : font->pages) {
            // Pages of zero width are skipped.
            if (page.w == 0) continue;
            if (x + float(page.w) > SHEET_W - MARGIN) {
                x = MARGIN;
                s.y += rowH + 12;
                rowH = 0;
            }
            // A checkerboard of 16-pixel squares, clipped at the page edge by the min calls. The
            // square at y 0 and cx 16 gives (0 + 16) / 16 = 1, odd, so it is light.
            for (int y = 0; y < page.h; y += 16) {
                for (int cx = 0; cx < page.w; cx += 16) {
                    const bool dark = ((y + cx) / 16) % 2 == 0;
                    const ma::Color c = dark ? ma::Color{60, 64, 72, 255} : ma::Color{84, 88, 96, 255};
                    s.canvas.Fill(int(x) + cx, int(s.y) + y, int(x) + std::min(cx + 16, page.w),
                                  int(s.y) + std::min(y + 16, page.h), c);
                }
            }
            s.canvas.Blit(page, int(x), int(s.y), {255, 255, 255, 255}, 0x40000000);
            x += float(page.w) + 12;
            rowH = std::max(rowH, float(page.h));
        }
    }
    s.y += rowH + 12;
}

void Backdrop(ma::Canvas& canvas) {
    canvas.FillGradient(0, 0, canvas.Width(), canvas.Height(), {34, 22, 14, 255}, {12, 16, 24, 255});
}

} // namespace

// The && skips loading the large font when the small one fails; PublishFonts still gets both
// objects and the flag.
bool UsePackageFonts(const std::vector<uint8_t>& persistent, std::string& log) {
    ma::Font small, large;
    const bool ok = ma::LoadFont(persistent, "Ombrax_Small", small, log) &&
                    ma::LoadFont(persistent, "Ombrax_Large", large, log);
    ma::testing::PublishFonts(std::move(small), std::move(large), ok);
    ma::ClearCache();
    return ok;
}

// The sheet's height is known only after laying it out. Pass 0 draws onto a scratch canvas only to
// move the cursor, then sizes the real canvas; pass 1 draws onto it.
void DrawFontSheet(ma::Canvas& canvas) {
    const bool fonts = ma::FontsOk();
    // Two passes: the first measures the height, the second draws.
    for (int pass = 0; pass < 2; ++pass) {
        ma::Canvas scratch;
        ma::Canvas& target = pass == 0 ? scratch : canvas;
        if (pass == 0) {
            target.Reset(SHEET_W, 1);
        } else {
            Backdrop(target);
        }
        Sheet s{target};
        if (fonts) {
            FontSection(s, ma::FontId::Small, "SMALL FONT  Ombrax_Small  44 PX", 44);
            FontSection(s, ma::FontId::Large, "LARGE FONT  Ombrax_Large  60 PX", 60);
            // Draws the small font at its own cell size, read from the loaded font.
            FontSection(s, ma::FontId::Small, "SMALL FONT AT ITS OWN SIZE", float(ma::LoadedFont(ma::FontId::Small)->cell));
            ma::testing::SetFontsOk(false);
            OverlaySection(s);
            ma::testing::SetFontsOk(true);
            s.Heading("FONT PAGES");
            PagesSection(s);
        } else {
            OverlaySection(s);
        }
        // Example: a final y of 1234.4 gives a height of 1235 + 24 = 1259.
        if (pass == 0) canvas.Reset(SHEET_W, int(std::ceil(s.y)) + MARGIN);
    }
}

std::vector<LetterBoxes> DrawTextSheet(ma::Canvas& canvas, const std::string& text) {
    constexpr float LINE_CELL = 56, LETTER_CELL = 48;
    constexpr int BOX = 64, PITCH = 72;
    const std::u32string line = ma::Utf32(text);
    const ma::FontId fonts[] = {ma::FontId::Small, ma::FontId::Large};
    const NamedStyle* styles[] = {&STYLES[5], &STYLES[2], &STYLES[7]};  // NORMAL, MENU_SELECTED, HELP

    // The width is at least one pitch per character, or the widest of the lines drawn at 56 pixels
    // if that is wider.
    float width = float(line.size()) * PITCH;
    for (ma::FontId font : fonts) width = std::max(width, ma::TextWidth(font, line, LINE_CELL, 1));
    const int lines = int(std::size(fonts) * std::size(styles));
    // Six lines of int(61.6) = 61 pixels each plus two 80-pixel box rows plus both margins: 366 +
    // 160 + 48 = 574. This matches the steps the loops below take.
    const int height = MARGIN + lines * int(LINE_CELL * 1.1f) + int(std::size(fonts)) * (BOX + 16) + MARGIN;
    canvas.Reset(int(std::ceil(width)) + 2 * MARGIN, height);
    Backdrop(canvas);

    float y = MARGIN;
    for (ma::FontId font : fonts)
        for (const NamedStyle* style : styles) {
            ma::DrawGameText(canvas, font, line, MARGIN, y, LINE_CELL, style->style, 1);
            y += int(LINE_CELL * 1.1f);
        }
    std::vector<LetterBoxes> boxes;
    const ma::TextStyle& ink = STYLES[7].style;
    for (ma::FontId font : fonts) {
        // Records this font's box row so the caller can find each letter's box.
        const LetterBoxes row{font, MARGIN, int(y), BOX, PITCH};
        for (size_t i = 0; i < line.size(); ++i) {
            const int x = row.x0 + int(i) * PITCH;
            // The outer fill is the frame and the inner fill, inset by one pixel, leaves a 1-pixel
            // ring.
            canvas.Fill(x, row.y, x + BOX, row.y + BOX, {150, 104, 46, 255});
            canvas.Fill(x + 1, row.y + 1, x + BOX - 1, row.y + BOX - 1, LETTER_BOX_FILL);
            const std::u32string letter(1, line[i]);
            const float w = ma::TextWidth(font, letter, LETTER_CELL, 1);
            // Centres the letter in its box. Vertically it starts (64 - 48) / 2 = 8 pixels below
            // the box top.
            ma::DrawGameText(canvas, font, letter, float(x) + (BOX - w) / 2, float(row.y) + (BOX - LETTER_CELL) / 2,
                             LETTER_CELL, ink, 1);
        }
        boxes.push_back(row);
        y += BOX + 16;
    }
    return boxes;
}

bool WriteCanvasPng(const ma::Canvas& canvas, const std::filesystem::path& path) {
    std::vector<uint32_t> pixels;
    canvas.Export(pixels);
    // The stride is four bytes per pixel of the canvas width.
    return gpu::WritePng(path, reinterpret_cast<const uint8_t*>(pixels.data()), uint32_t(canvas.Width()),
                         uint32_t(canvas.Height()), uint32_t(canvas.Width()) * 4);
}

} // namespace testsupport
