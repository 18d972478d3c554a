#pragma once
// A sample sheet of the game fonts as the installer draws them: the sample
// lines in both fonts and in the screen's text styles, every button icon, the
// same lines in the overlay font, and the font pages themselves.
#include "runtime/settings/menu_art/menu_art_fonts.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Loads "Ombrax_Small" and "Ombrax_Large" from a persistent package as the
// art loader does (composition included) and makes them the fonts the text
// functions draw with. `log` receives the composition summary. False when
// either font does not load (the text functions then use the overlay font).
bool UsePackageFonts(const std::vector<uint8_t>& persistent, std::string& log);

// Draws the sheet onto `canvas` (which it resizes). With the game fonts
// loaded it shows both fonts, then the overlay font; without them only the
// overlay font.
void DrawFontSheet(settings::menu_art::Canvas& canvas);

// Where DrawTextSheet put the letter boxes of one font: the box of the i-th
// character of the text covers x0 + i * pitch ... + size (exclusive) and
// y ... y + size, its frame the outermost pixel ring, its inside the box fill
// wherever the letter left no ink.
struct LetterBoxes {
    settings::menu_art::FontId font = settings::menu_art::FontId::Small;
    int x0 = 0;
    int y = 0;
    int size = 0;
    int pitch = 0;
};
inline constexpr settings::menu_art::Color LETTER_BOX_FILL{20, 24, 32, 255};

// Draws `text` (UTF-8) in both game fonts, as a line in three of the screen's
// styles, then each of its characters alone in a framed box per font, so that
// a letter the fonts lack shows as an empty box. Resizes `canvas`.
std::vector<LetterBoxes> DrawTextSheet(settings::menu_art::Canvas& canvas, const std::string& text);

// The canvas as an RGBA PNG file (straight alpha).
bool WriteCanvasPng(const settings::menu_art::Canvas& canvas, const std::filesystem::path& path);

} // namespace testsupport
