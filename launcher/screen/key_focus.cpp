// The keyboard and gamepad focus of the installer screen.
#include "launcher/screen/key_focus.h"

#include <algorithm>

KeyFocus g_keyFocus;

bool ScreenHasRows() { return g_inst.phase == Phase::Setup || (g_inst.phase == Phase::Done && g_inst.bundle); }

void BeginKeyFrame(bool dialogOpen, int mainEntry) {
    KeyFocus& f = g_keyFocus;
    if (!f.placed || f.phase != g_inst.phase || f.bundle != g_inst.bundle) {
        f.placed = true;
        f.phase = g_inst.phase;
        f.bundle = g_inst.bundle;
        f.area = mainEntry < 0 && ScreenHasRows() ? KeyArea::Rows : KeyArea::Menu;
        f.entry = std::max(mainEntry, 0);
        f.enterRows = 0;
    }
    if (!ScreenHasRows()) f.area = KeyArea::Menu;
    f.frameArea = f.area;
    f.frameKeys = !dialogOpen;
}

bool RowsTakeKeys() { return g_keyFocus.frameKeys && g_keyFocus.frameArea == KeyArea::Rows; }

bool MenuTakesKeys() { return g_keyFocus.frameKeys && g_keyFocus.frameArea == KeyArea::Menu; }

void FocusMenu(int entry) {
    g_keyFocus.area = KeyArea::Menu;
    g_keyFocus.entry = entry;
    g_keyFocus.enterRows = 0;
}

void FocusRows(int edge) {
    if (!ScreenHasRows()) return;
    g_keyFocus.area = KeyArea::Rows;
    g_keyFocus.enterRows = edge;
}

int FocusedMenuEntry() { return g_keyFocus.area == KeyArea::Menu ? g_keyFocus.entry : -1; }
