// Drawing primitives of the installer screen.
#include "launcher/screen/screen_draw.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

#include "launcher/screen/ui_fonts.h"
#include "launcher/window.h"

View g_view;
ImDrawList* g_draw = nullptr;

const Style TITLE = {IM_COL32(236, 150, 20, 255), IM_COL32(70, 28, 0, 255)};
const Style INFO = {IM_COL32(150, 104, 46, 255), IM_COL32(84, 42, 2, 150)};
const Style MENU_SELECTED = {IM_COL32(255, 236, 120, 255), IM_COL32(120, 50, 0, 255)};
const Style MENU = {IM_COL32(250, 160, 30, 255), IM_COL32(70, 28, 0, 255)};
const Style SELECTED = {IM_COL32(150, 218, 212, 255), IM_COL32(30, 104, 110, 255)};
const Style NORMAL = {IM_COL32(214, 120, 14, 255), IM_COL32(70, 28, 0, 255)};
const Style WARNING = {IM_COL32(232, 64, 24, 255), IM_COL32(80, 16, 0, 255)};
const Style HELP = {IM_COL32(238, 226, 196, 255), IM_COL32(52, 28, 4, 255)};
const Style GOLD = {IM_COL32(255, 180, 40, 255), IM_COL32(80, 30, 0, 255)};
const Style FOCUS = {IM_COL32(255, 255, 255, 255), IM_COL32(34, 14, 0, 255)};

namespace {

constexpr float FIT_SLACK = 0.01f;
std::vector<DrawnText> g_drawnTexts;

void NoteText(const std::string& text, bool game, ImFont* font, ImVec2 at, float width, float size, ImU32 fill) {
    if (text.empty()) return;
    DrawnText t;
    t.text = text;
    t.game = game;
    t.x = at.x;
    t.y = at.y;
    t.width = width * g_view.s;
    t.size = size * g_view.s;
    // Measured at the virtual size and scaled: small bakes round their boxes.
    t.capHeight = CapHeight(font, size) * g_view.s;
    t.fill = fill;
    g_drawnTexts.push_back(std::move(t));
}

const ImU32 UI_SHADOW = IM_COL32(40, 16, 0, 200);
const ImU32 FRAME_TINT = IM_COL32(236, 222, 190, 230);
const ImU32 PANEL_FILL = IM_COL32(20, 8, 0, 225);
const ImU32 PANEL_BORDER = IM_COL32(236, 222, 190, 200);
const ImU32 STAR_EMPTY = IM_COL32(84, 42, 2, 110);
const ImU32 CELL_EMPTY = IM_COL32(84, 42, 2, 120);
const ImU32 DIVIDER_TINT = IM_COL32(70, 28, 0, 255);
const ImU32 ICON_WHITE = IM_COL32(255, 255, 255, 255);

// The plain style's outline: its width as a share of the text height, and a
// dark brown that every fill colour of the screen stands out from.
constexpr float PLAIN_OUTLINE = 0.06f;
const ImU32 PLAIN_OUTLINE_COLOR = IM_COL32(40, 14, 0, 255);

bool GameSlot(int font) { return font == 0 || font == 1; }

float WidthIn(ImFont* font, const std::string& text, float size) {
    if (!font || text.empty() || !(size > 0.0f)) return 0.0f;
    CoverText(font, text);
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// ImGui draws a text of size 0 at the draw list's default size, so a text
// shrunk to nothing is left out here.
void Text(ImFont* font, float size, ImVec2 at, ImU32 color, const std::string& text) {
    if (!g_draw || !font || text.empty() || !(size > 0.0f)) return;
    CoverText(font, text);
    g_draw->AddText(font, size, at, color, text.data(), text.data() + text.size());
}

// SDL's software renderer draws an axis-aligned textured rectangle as a blit
// whose position and size are each cut down to whole pixels, so two images
// that meet at a fractional coordinate can leave a column (or row) of pixels
// between them that neither covers, where a GPU renderer covers every pixel
// exactly once. Images drawn edge to edge therefore meet on whole pixels of
// the frame buffer: `v` is a display coordinate on the x (axis 0) or y
// (axis 1) axis, rounded to the nearest pixel boundary.
float SnapToPixel(float v, int axis) {
    const ImVec2 fb = ImGui::GetIO().DisplayFramebufferScale;
    const float scale = axis == 0 ? fb.x : fb.y;
    if (!(scale > 0.0f)) return std::round(v);
    return std::round(v * scale) / scale;
}

void Image(const Texture& t, ImVec2 a, ImVec2 b, ImVec2 uv0, ImVec2 uv1, ImU32 tint) {
    if (g_draw && t.view) g_draw->AddImage(t.Id(), a, b, uv0, uv1, tint);
}

} // namespace

View ViewFor(float W, float H) {
    View v;
    v.s = std::min(W / 1280.0f, H / 720.0f);
    v.ox = (W - 1280.0f * v.s) * 0.5f;
    v.oy = (H - 720.0f * v.s) * 0.5f;
    return v;
}

float TextWidth(int font, const std::string& text, float size) {
    if (!GameSlot(font)) return 0.0f;
    return WidthIn(g_fill[font], text, size);
}

void Draw(int font, const std::string& text, float x, float y, float size, const Style& style, float align,
          float maxWidth) {
    if (!GameSlot(font)) return;
    float width = TextWidth(font, text, size);
    float fitted = size;
    std::string shown = text;
    // A text fitted to its width by the caller (CommonSize) is not shrunk
    // again for a rounding error.
    if (width > maxWidth + FIT_SLACK && width > 0.0f) {
        fitted = size * maxWidth / width;
        width = maxWidth;
        const float smallest = std::min(size, SmallestSize(font));
        if (fitted < smallest) {
            // No smaller than the smallest text of the screen: cut instead.
            fitted = smallest;
            shown = ShortenMiddle(text, [&](const std::string& t) { return TextWidth(font, t, fitted) <= maxWidth; });
            width = TextWidth(font, shown, fitted);
        }
        y += (size - fitted) * 0.5f;
    }
    const float left = x - width * align;
    const ImVec2 at = g_view.P(left, y);
    if (!g_haveFonts) {
        // The plain style draws both layers in one system font, where the
        // outline would hide exactly under the fill: it is drawn around the
        // letters instead, so that every text stands out from the bright
        // backdrop without game art.
        const float r = std::max(1.0f, fitted * PLAIN_OUTLINE) * g_view.s;
        for (const ImVec2 d : {ImVec2(-r, 0), ImVec2(r, 0), ImVec2(0, -r), ImVec2(0, r), ImVec2(-r, -r),
                               ImVec2(r, -r), ImVec2(-r, r), ImVec2(r, r)}) {
            Text(g_outline[font], fitted * g_view.s, ImVec2(at.x + d.x, at.y + d.y), PLAIN_OUTLINE_COLOR, shown);
        }
    } else {
        Text(g_outline[font], fitted * g_view.s, at, style.outline, shown);
    }
    Text(g_fill[font], fitted * g_view.s, at, style.fill, shown);
    NoteText(shown, true, g_fill[font], at, width, fitted, style.fill);
}

namespace {

bool Continuation(const std::string& text, size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

// The start of the UTF-8 character at or after `i`.
size_t NextCharStart(const std::string& text, size_t i) {
    while (Continuation(text, i)) ++i;
    return i;
}

} // namespace

std::string ShortenMiddle(const std::string& text, const std::function<bool(const std::string&)>& fits) {
    if (fits(text)) return text;
    static const std::string ELLIPSIS = "\xE2\x80\xA6"; // U+2026
    // A path keeps its last folder whole; any other text keeps its start. A
    // slash at the very end does not begin a folder.
    const size_t slash = text.size() > 1 ? text.find_last_of('/', text.size() - 2) : std::string::npos;
    const bool path = slash != std::string::npos && slash > 0;
    const std::string head = path ? text.substr(0, slash) : text;
    const std::string tail = path ? text.substr(slash) : std::string();
    // The longest start of `head` that fits with the tail: the width grows
    // with what is kept, so the search halves the range each time.
    size_t lo = 0, hi = head.size();
    while (lo < hi) {
        size_t mid = NextCharStart(head, lo + (hi - lo + 1) / 2);
        if (mid > hi) mid = NextCharStart(head, lo + 1);
        if (mid > hi) break;
        if (fits(head.substr(0, mid) + ELLIPSIS + tail)) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    if (lo > 0 || fits(ELLIPSIS + tail)) return head.substr(0, lo) + ELLIPSIS + tail;
    // Not even the last folder fits: the end of it is kept.
    size_t from = 0;
    while (from < tail.size() && !fits(ELLIPSIS + tail.substr(from))) from = NextCharStart(tail, from + 1);
    // Where not even the ellipsis fits, nothing does.
    return fits(ELLIPSIS + tail.substr(from)) ? ELLIPSIS + tail.substr(from) : std::string();
}

void DrawUi(const std::string& text, float x, float y, float size, ImU32 color, float align, float maxWidth) {
    const float width = WidthIn(g_ui, text, size);
    float fitted = size;
    float drawn = width;
    std::string shown = text;
    if (maxWidth + FIT_SLACK < width) {
        fitted = size * maxWidth / width;
        drawn = maxWidth;
        const float smallest = std::min(size, MIN_UI_TEXT);
        if (fitted < smallest) {
            // Shrinking further would make the text unreadable: it is cut in
            // the middle instead (a long folder keeps its start and its name).
            fitted = smallest;
            shown = ShortenMiddle(text, [&](const std::string& t) { return WidthIn(g_ui, t, fitted) <= maxWidth; });
            drawn = WidthIn(g_ui, shown, fitted);
        }
    }
    const float left = x - drawn * align;
    Text(g_ui, fitted * g_view.s, g_view.P(left + 1.5f, y + 1.5f), UI_SHADOW, shown);
    Text(g_ui, fitted * g_view.s, g_view.P(left, y), color, shown);
    NoteText(shown, false, g_ui, g_view.P(left, y), drawn, fitted, color);
}

float SmallestSize(int font) {
    if (!GameSlot(font)) return MIN_UI_TEXT;
    // As tall in its capitals as the smallest interface text.
    const float ui = CapHeight(g_ui, MIN_UI_TEXT);
    const float game = CapHeight(g_fill[font], MIN_UI_TEXT);
    if (!(ui > 0.0f) || !(game > 0.0f)) return MIN_UI_TEXT;
    return std::max(MIN_UI_TEXT, std::ceil(MIN_UI_TEXT * ui / game));
}

float FittedSize(int font, const std::string& text, float size, float maxWidth) {
    const float width = TextWidth(font, text, size);
    if (!(width > maxWidth) || !(width > 0.0f)) return size;
    return std::max(size * maxWidth / width, std::min(size, SmallestSize(font)));
}

float CommonSize(int font, const std::vector<std::string>& texts, float size, float maxWidth) {
    float common = size;
    for (const std::string& text : texts) common = std::min(common, FittedSize(font, text, size, maxWidth));
    return common;
}

std::vector<std::string> WrapText(int font, const std::string& text, float size, float maxWidth) {
    const auto fits = [&](const std::string& t) { return TextWidth(font, t, size) <= maxWidth; };
    // The words, a word too long for a line split after its slashes into
    // pieces glued to the one before (no space between them).
    struct Word {
        std::string text;
        bool glued;
    };
    std::vector<Word> words;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        bool glued = false;
        while (!fits(word)) {
            // The longest start that ends after a slash and fits.
            size_t cut = std::string::npos;
            for (size_t at = word.find('/'); at != std::string::npos && at + 1 < word.size(); at = word.find('/', at + 1)) {
                if (!fits(word.substr(0, at + 1))) break;
                cut = at + 1;
            }
            if (cut == std::string::npos) break;
            words.push_back({word.substr(0, cut), glued});
            word = word.substr(cut);
            glued = true;
        }
        words.push_back({word, glued});
        start = end + 1;
    }
    std::vector<std::string> lines;
    std::string line;
    for (const Word& word : words) {
        const std::string candidate = line.empty() ? word.text : line + (word.glued ? "" : " ") + word.text;
        if (line.empty() || fits(candidate)) {
            line = candidate;
        } else {
            lines.push_back(line);
            line = word.text;
        }
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    for (std::string& l : lines) {
        if (!fits(l)) l = ShortenMiddle(l, fits);
    }
    return lines;
}

const std::vector<DrawnText>& DrawnTexts() { return g_drawnTexts; }

void ClearDrawnTexts() { g_drawnTexts.clear(); }

void FocusFrame(float x0, float y0, float x1, float y1) {
    if (!g_draw) return;
    const float s = g_view.s;
    const float radius = std::min(10.0f, (y1 - y0) * 0.3f) * s;
    g_draw->AddRectFilled(g_view.P(x0, y0), g_view.P(x1, y1), FOCUS_PLATE, radius);
    g_draw->AddRect(g_view.P(x0, y0), g_view.P(x1, y1), FOCUS_RIM, radius, 0, std::max(2.0f, 2.0f * s));
}

std::string IconText(char32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((code >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

float Icon(char32_t code, float x, float y, float size) {
    if (!g_haveFonts) return x;
    const std::string text = IconText(code);
    Text(g_fill[1], size * g_view.s, g_view.P(x, y), ICON_WHITE, text);
    const float width = TextWidth(1, text, size);
    NoteText(text, true, g_fill[1], g_view.P(x, y), width, size, ICON_WHITE);
    g_drawnTexts.back().icon = true;
    return x + width;
}

void DrawFrame(float x0, float y0, float x1, float y1) {
    if (!g_draw) return;
    const ImVec2 a = g_view.P(x0, y0);
    const ImVec2 b = g_view.P(x1, y1);
    const float s = g_view.s;
    if (!g_frame.view || g_frame.w <= 0 || g_frame.h <= 0) {
        g_draw->AddRectFilled(a, b, PANEL_FILL, 18.0f * s);
        g_draw->AddRect(a, b, PANEL_BORDER, 18.0f * s, 0, 3.0f * s);
        return;
    }
    const float w = static_cast<float>(g_frame.w);
    const float h = static_cast<float>(g_frame.h);
    const float halfW = (b.x - a.x) * 0.5f;
    const float H = b.y - a.y;
    const float qh = std::min(H * 0.5f, 96.0f * s);
    const float k = qh / h;
    const float curlW = std::min(halfW, w * (1.0f / 3.0f) * k);
    const float lastRow = 1.0f - 2.0f / h;
    const float third = 1.0f / 3.0f;

    // The frame is pieced together from up to ten images that meet edge to
    // edge; every edge they share lies on a whole pixel (see SnapToPixel).
    const float xLeft = SnapToPixel(a.x, 0), xCurl0 = SnapToPixel(a.x + curlW, 0);
    const float xMid = SnapToPixel(a.x + halfW, 0);
    const float xCurl1 = SnapToPixel(b.x - curlW, 0), xRight = SnapToPixel(b.x, 0);
    const float yHigh = SnapToPixel(a.y, 1), yTop = SnapToPixel(a.y + qh, 1);
    const float yBottom = SnapToPixel(b.y - qh, 1), yLow = SnapToPixel(b.y, 1);

    for (int q = 0; q < 4; ++q) {
        const bool flipX = (q & 1) != 0;
        const bool flipY = q >= 2;
        const float top = flipY ? yBottom : yHigh, bottom = flipY ? yLow : yTop;
        const float cx0 = flipX ? xCurl1 : xLeft, cx1 = flipX ? xRight : xCurl0;
        const float ex0 = flipX ? xMid : xCurl0, ex1 = flipX ? xCurl1 : xMid;
        const float cu0 = flipX ? third : 0.0f, cu1 = flipX ? 0.0f : third;
        const float eu0 = flipX ? 1.0f : third, eu1 = flipX ? third : 1.0f;
        const float v0 = flipY ? 1.0f : 0.0f, v1 = flipY ? 0.0f : 1.0f;
        Image(g_frame, ImVec2(cx0, top), ImVec2(cx1, bottom), ImVec2(cu0, v0), ImVec2(cu1, v1), FRAME_TINT);
        Image(g_frame, ImVec2(ex0, top), ImVec2(ex1, bottom), ImVec2(eu0, v0), ImVec2(eu1, v1), FRAME_TINT);
        if (!flipY && yBottom > yTop) {
            Image(g_frame, ImVec2(cx0, yTop), ImVec2(cx1, yBottom), ImVec2(cu0, lastRow), ImVec2(cu1, 1.0f),
                  FRAME_TINT);
            Image(g_frame, ImVec2(ex0, yTop), ImVec2(ex1, yBottom), ImVec2(eu0, lastRow), ImVec2(eu1, 1.0f),
                  FRAME_TINT);
        }
    }
}

void DrawStars(float x, float y, int value, int maximum, const Style& style) {
    if (!g_draw) return;
    // A maximum of 0 or below shows an empty bar instead of dividing by it.
    const float filled = maximum > 0 ? static_cast<float>(value) / static_cast<float>(maximum) * 10.0f : 0.0f;
    const float sy = y + 3.0f;
    for (int i = 0; i < 10; ++i) {
        const float sx = x + static_cast<float>(i) * 25.0f;
        const float part = std::min(filled - static_cast<float>(i), 1.0f);
        if (g_star.view) {
            Image(g_star, g_view.P(sx + 3.6f, sy + 3.6f), g_view.P(sx + 20.4f, sy + 20.4f), ImVec2(0, 0), ImVec2(1, 1),
                  STAR_EMPTY);
            if (filled > static_cast<float>(i)) {
                Image(g_star, g_view.P(sx - 1.5f, sy - 1.5f), g_view.P(sx - 1.5f + part * 27.0f, sy + 25.5f),
                      ImVec2(0, 0), ImVec2(part, 1), style.outline);
                Image(g_star, g_view.P(sx, sy), g_view.P(sx + part * 24.0f, sy + 24.0f), ImVec2(0, 0),
                      ImVec2(part, 1), style.fill);
            }
        } else {
            g_draw->AddRectFilled(g_view.P(sx, sy + 9.0f), g_view.P(sx + 21.0f, sy + 17.0f), CELL_EMPTY);
            if (filled > static_cast<float>(i))
                g_draw->AddRectFilled(g_view.P(sx, sy + 9.0f), g_view.P(sx + part * 21.0f, sy + 17.0f), style.fill);
        }
    }
}

void DrawPanelTitle(const std::string& title) {
    Draw(1, title, 859.0f, 26.0f, 36.0f, SELECTED, 0.5f, 1e9f);
    if (!g_dividerL.view || !g_dividerR.view || g_dividerL.h <= 0 || g_dividerR.h <= 0) return;
    const float wl = static_cast<float>(g_dividerL.w) * 18.0f / static_cast<float>(g_dividerL.h);
    const float wr = static_cast<float>(g_dividerR.w) * 18.0f / static_cast<float>(g_dividerR.h);
    Image(g_dividerL, g_view.P(851.0f - wl, 70.0f), g_view.P(851.0f, 88.0f), ImVec2(0, 0), ImVec2(1, 1), DIVIDER_TINT);
    Image(g_dividerR, g_view.P(867.0f, 70.0f), g_view.P(867.0f + wr, 88.0f), ImVec2(0, 0), ImVec2(1, 1), DIVIDER_TINT);
}
