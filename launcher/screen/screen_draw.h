#pragma once
// The drawing primitives of the installer screen: a fixed 1280 x 720 virtual
// screen scaled uniformly and centred in the window, the game's two-layer
// lettering, interface text with a shadow, framed panels, the star bar and the
// panel title with its ornaments. Everything adds to the draw list g_draw and
// runs on the main thread inside a frame.
#include <functional>
#include <string>
#include <vector>

#include "imgui.h"

// Virtual units -> window coordinates (ImGui display coordinates).
struct View {
    float s = 1.0f;   // scale
    float ox = 0.0f;  // window x of virtual x = 0
    float oy = 0.0f;  // window y of virtual y = 0
    ImVec2 P(float x, float y) const { return ImVec2(ox + x * s, oy + y * s); }
};

// The mapping for a display of W x H: the 16:9 virtual screen as large as it
// fits, centred.
View ViewFor(float W, float H);

extern View g_view;            // recomputed at the start of every frame
extern ImDrawList* g_draw;     // where the primitives draw

// The colours of one kind of text.
struct Style {
    ImU32 fill;
    ImU32 outline;
};

extern const Style TITLE;
extern const Style INFO;
extern const Style MENU_SELECTED;
extern const Style MENU;
extern const Style SELECTED;
extern const Style NORMAL;
extern const Style WARNING;
extern const Style HELP;
extern const Style GOLD;
// The keyboard's and the gamepad's focus (and the pointer's, which moves it):
// white letters over a dark plate with a white rim (FocusFrame), a colour no
// value and no other text of the screen has, at least 3:1 against the
// unfocused neighbours and the rim against the backdrop and the panel.
extern const Style FOCUS;
// The rim of the focus around the virtual rectangle (x0, y0)-(x1, y1): a dark
// plate under the text (so that it stands out from the bright backdrop) and a
// white line around it.
void FocusFrame(float x0, float y0, float x1, float y1);
inline constexpr ImU32 FOCUS_RIM = IM_COL32(255, 255, 255, 255);
inline constexpr ImU32 FOCUS_PLATE = IM_COL32(34, 14, 0, 235);

// The size Draw(font, text, ..., size, ..., maxWidth) draws `text` at: `size`
// shrunk to fit `maxWidth`, but not below SmallestSize (or `size`).
float FittedSize(int font, const std::string& text, float size, float maxWidth);
// The common size of texts drawn as one block or one column: the smallest of
// their fitted sizes, so that none is larger than its neighbours.
float CommonSize(int font, const std::vector<std::string>& texts, float size, float maxWidth);
// `text` broken into lines of at most `maxWidth` at `size` in the game font
// `font`: between words, and a word too long for a line (a path) between its
// folders; a piece still too long is shortened (ShortenMiddle).
std::vector<std::string> WrapText(int font, const std::string& text, float size, float maxWidth);

// One text as the screen drew it in this frame, for the checks of the layout:
// where, in which font and how large on the window (pixels), in which style.
struct DrawnText {
    std::string text;       // as drawn (shortened where it did not fit)
    bool game = false;      // the game's lettering (Draw), else interface text (DrawUi)
    bool icon = false;      // a button-prompt glyph (Icon), in its own colours
    float x = 0.0f;         // window coordinates of the top left corner
    float y = 0.0f;
    float width = 0.0f;     // window pixels
    float size = 0.0f;      // the font size in window pixels
    float capHeight = 0.0f; // the height of a capital "H" in window pixels
    ImU32 fill = 0;         // the fill colour
};
// The texts drawn since the last ClearDrawnTexts (the frame function clears
// them at the start of every frame).
const std::vector<DrawnText>& DrawnTexts();
void ClearDrawnTexts();

// The smallest interface text the screen draws (the log lines): text that
// would have to shrink below it to fit is shortened instead (ShortenMiddle).
inline constexpr float MIN_UI_TEXT = 14.0f;
// The smallest size of the game font `font` (0 small, 1 large; in the plain
// style the system font): as tall in its capitals as MIN_UI_TEXT interface
// text, for the game's letters are smaller than their size says.
float SmallestSize(int font);
// Width in virtual units of `text` in the fill font `font` (0 small, 1 large)
// at height `size`.
float TextWidth(int font, const std::string& text, float size);
// Game lettering: the outline layer under the fill layer. `align` 0 = left
// edge at x, 0.5 = centred, 1 = right edge; `y` is the top. Text wider than
// `maxWidth` shrinks (and stays centred on its line), but not below
// SmallestSize (or `size` when smaller): then it is shortened (ShortenMiddle).
// Pass 1e9 for no limit. Without the game fonts (plain style) the outline
// layer is drawn around the letters in dark brown.
void Draw(int font, const std::string& text, float x, float y, float size, const Style& style, float align,
          float maxWidth);
// `text` when `fits` accepts it, else the longest form that fits with "…" in
// the middle: a path keeps its start and its last folder whole (when only the
// last folder fits, the end of it); other text keeps its start; empty when
// not even "…" fits. Cuts only between UTF-8 characters.
std::string ShortenMiddle(const std::string& text, const std::function<bool(const std::string&)>& fits);
// Interface text in g_ui with a drop shadow; shrinks to `maxWidth` likewise,
// but not below MIN_UI_TEXT (or `size` when smaller): then it is shortened.
void DrawUi(const std::string& text, float x, float y, float size, ImU32 color, float align, float maxWidth);
// UTF-8 of one code point.
std::string IconText(char32_t code);
// One button-prompt glyph (a private-use code of the large game font) in
// white; returns the x where text may continue. Nothing without game fonts.
float Icon(char32_t code, float x, float y, float size);
// The framed panel over the virtual rectangle (x0, y0)-(x1, y1).
void DrawFrame(float x0, float y0, float x1, float y1);
// Ten stars at (x, y) filled to value / maximum.
void DrawStars(float x, float y, int value, int maximum, const Style& style);
// The right-hand panel's title with its two divider ornaments.
void DrawPanelTitle(const std::string& title);
