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
    int enterRowId = 0;     // a RowId: the rows take the focus on that row (when it is selectable)
    KeyArea frameArea = KeyArea::Rows; // the area that takes this frame's keys
    bool frameKeys = false; // this frame's keys reach the rows or the menu (no dialog open)
    bool placed = false;    // the focus was placed for the screen below
    int screen = 0;         // the screen it was placed for (KeyScreen::id)
    bool rows = false;      // the screen below shows rows
    int awaitedEntry = -1;  // the main entry that takes the focus once it can be taken, -1 when none
};
extern KeyFocus g_keyFocus;

// What the screen below wants of the focus.
struct KeyScreen {
    int id = 0;            // which screen it is: the focus is placed anew when this changes
    bool rows = false;     // it shows rows (setup; finished in single-file mode)
    int mainEntry = -1;    // the menu entry of its main action, -1 when it has none
    bool mainReady = true; // that entry can be taken now
    int waitRowId = 0;     // a RowId whose action changes no choice: the focus while the main entry waits
};

// Whether the screen below has rows (as its last frame said).
bool ScreenHasRows();
// Once per frame before anything is drawn: a new screen puts the focus on its
// main action, so that a first key press never turns an option over. A main
// entry that cannot be taken yet (INSTALL while the checks run) leaves the
// focus on the row `waitRowId`, which changes no choice by itself, and takes
// it the moment it can be taken, unless the player has moved the focus by
// then. A screen without a main entry puts it on its menu's first entry. The
// area that takes this frame's keys is fixed too, so that a key moving the
// focus is not taken again by the area it moves to.
void BeginKeyFrame(bool dialogOpen, const KeyScreen& screen);
// This frame's keys go to the rows / to the menu.
bool RowsTakeKeys();
bool MenuTakesKeys();
// Moves the focus to the menu entry `entry`.
void FocusMenu(int entry);
// Moves the focus to the rows: `edge` +1 / -1 places the selection on the
// first / last selectable row (DrawRows does it), 0 keeps the selection.
void FocusRows(int edge);
// The player moved the focus (keys, the pointer): a main entry that waits no
// longer takes it. FocusMenu and FocusRows do this too.
void NoteFocusMoved();
// The menu entry drawn as focused, -1 when the menu does not have the focus.
int FocusedMenuEntry();

// Whether the button prompts are the gamepad's: the device used last was a
// gamepad (before any input: a gamepad is connected). Keys, the pointer and
// its buttons make it false, a gamepad's buttons and sticks true.
// BeginKeyFrame follows this frame's input.
bool GamepadPrompts();
// Tests: forget the device used last.
void ResetInputDevice();
