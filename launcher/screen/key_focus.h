#pragma once
// Where the keyboard and the gamepad act on the installer screen: the rows of
// the right-hand panel or the menu of the left column. Up and Down run through
// the rows and on into the menu, and from the menu back into the rows; Tab and
// the shoulder buttons jump between the two; the mouse moves the focus to what
// it points at. A screen without rows (running, failed, finished without a
// payload) has the focus on its menu. Main thread, inside a frame.
#include "launcher/installer/installer_state.h"

enum class KeyArea { Rows, Menu };

struct KeyFocus {
    KeyArea area = KeyArea::Rows;
    int entry = 0;          // the focused menu entry: an index into the entries shown
    int enterRows = 0;      // +1 / -1: the rows take the focus on their first / last selectable row
    KeyArea frameArea = KeyArea::Rows; // the area that takes this frame's keys
    bool frameKeys = false; // this frame's keys reach the rows or the menu (no dialog open)
    bool placed = false;    // the focus was placed for the screen below
    Phase phase = Phase::Setup;
    bool bundle = false;
};
extern KeyFocus g_keyFocus;

// Whether the screen of the current phase has rows (setup; finished in
// single-file mode).
bool ScreenHasRows();
// Once per frame before anything is drawn: a new screen puts the focus where
// that screen wants it, on its main action: the menu entry `mainEntry`, or its
// rows when that is -1 (the setup screen, whose first row asks for a folder
// and changes nothing by itself). A first key press thus never turns an
// option over. The area that takes this frame's keys is fixed too, so that a
// key moving the focus is not taken again by the area it moves to.
void BeginKeyFrame(bool dialogOpen, int mainEntry);
// This frame's keys go to the rows / to the menu.
bool RowsTakeKeys();
bool MenuTakesKeys();
// Moves the focus to the menu entry `entry`.
void FocusMenu(int entry);
// Moves the focus to the rows: `edge` +1 / -1 places the selection on the
// first / last selectable row (DrawRows does it), 0 keeps the selection.
void FocusRows(int edge);
// The menu entry drawn as focused, -1 when the menu does not have the focus.
int FocusedMenuEntry();

// Whether the button prompts are the gamepad's: the device used last was a
// gamepad (before any input: a gamepad is connected). Keys, the pointer and
// its buttons make it false, a gamepad's buttons and sticks true.
// BeginKeyFrame follows this frame's input.
bool GamepadPrompts();
// Tests: forget the device used last.
void ResetInputDevice();
