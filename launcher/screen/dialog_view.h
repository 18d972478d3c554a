#pragma once
// The pieces of the installer's own dialogs drawn over the window (questions,
// the wait for the desktop's folder dialog, the folder browser): the framed
// box with its text wrapped to fit, and the row of buttons along its bottom
// with their keys, gamepad buttons and pointer. Main thread, inside a frame,
// drawing on g_draw.
#include <string>
#include <vector>

#include "launcher/screen/button_ages.h"

// One line of a dialog's text: game lettering, or interface text for a path
// (one line, shortened in its middle when it does not fit); `gap` is the
// blank line between two paragraphs.
struct DialogLine {
    std::string text;
    bool path = false;
    bool gap = false;
};

// The text's paragraphs (split at line feeds; a blank line between paragraphs
// is kept as a gap) wrapped at spaces to lines at most `width` virtual units
// wide in the small game lettering at `size`. A paragraph that starts with
// "/" is a path and stays one line.
std::vector<DialogLine> WrapDialogText(const std::string& text, float size, float width);

// The dialog box: its text size, line height and where things go.
inline constexpr float DIALOG_TEXT = 24.0f;
inline constexpr float DIALOG_LINE = 32.0f;
inline constexpr float DIALOG_LEFT = 220.0f;
inline constexpr float DIALOG_RIGHT = 1060.0f;
inline constexpr float DIALOG_TEXT_WIDTH = 760.0f;

// A dialog's framed box over (x0, y0)-(x1, y1), filled so that nothing of
// the screen beneath shows through its text.
void DrawDialogFrame(float x0, float y0, float x1, float y1);
// Dims the window and frames a box of `height` virtual units centred on the
// virtual screen; returns the box's top.
float DrawDialogBox(float height);
// Draws `lines` from `y` down, centred on the virtual screen's middle; returns
// the y below the last line.
float DrawDialogLines(const std::vector<DialogLine>& lines, float y);

// The buttons along the bottom of a dialog. Left / Right / Tab (the D-pad,
// the left stick) move the choice, Enter / Space / A take it, Escape / B take
// the last button (the dialog's cancel), and the pointer chooses the button
// under it and clicks it once the button has been shown long enough
// (ButtonAges).
class DialogButtons {
public:
    // A new set of buttons with `choice` chosen.
    void Reset(int choice);
    // Draws `labels` side by side centred on x 640 at `y` and returns the
    // button taken in this frame, -1 when none. Keys are taken only when
    // `keys` is true (another part of the dialog may have them).
    int Draw(const std::vector<std::string>& labels, float y, bool keys);
    int Choice() const { return m_choice; }
    void SetChoice(int choice) { m_choice = choice; }

private:
    int m_choice = 0;
    int m_firstFrame = -1;
    ButtonAges m_ages;
};

// The labels' letters in capitals (ASCII and the accented Latin letters).
std::string DialogCaps(const std::string& label);
