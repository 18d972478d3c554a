// The keyboard and gamepad focus of the installer screen.
#include "launcher/screen/key_focus.h"

#include "imgui.h"

#include "runtime/log.h"

// The one focus state: BeginKeyFrame places it for each new screen, FocusMenu and FocusRows move
// it, and the menu and rows read it through RowsTakeKeys, MenuTakesKeys and FocusedMenuEntry.
KeyFocus g_keyFocus;

namespace {

// 1 gamepad, 0 keyboard or pointer, -1 nothing used yet.
int g_lastDevice = -1;

// Checks each named key pressed this frame, without repeats: a gamepad key records the gamepad,
// and any other key except the mouse ones records the keyboard. Pointer movement or a left or
// right click is checked last, so it wins when a frame has both.
void NoteInputDevice() {
    if (!ImGui::GetCurrentContext()) return;
    const ImGuiIO& io = ImGui::GetIO();
    for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; ++key) {
        const ImGuiKey k = static_cast<ImGuiKey>(key);
        if (k >= ImGuiKey_ReservedForModCtrl) break;
        if (!ImGui::IsKeyPressed(k, false)) continue;
        if (k >= ImGuiKey_GamepadStart && k <= ImGuiKey_GamepadRStickDown) {
            g_lastDevice = 1;
        } else if (k < ImGuiKey_MouseLeft || k > ImGuiKey_MouseWheelY) {
            g_lastDevice = 0;
        }
    }
    if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f || ImGui::IsMouseClicked(ImGuiMouseButton_Left) ||
        ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        g_lastDevice = 0;
    }
}

} // namespace

bool GamepadPrompts() {
    // Once any input has been seen, the last device decides; before that, the prompts follow
    // whether the backend reports a gamepad.
    if (g_lastDevice >= 0) return g_lastDevice == 1;
    return ImGui::GetCurrentContext() && (ImGui::GetIO().BackendFlags & ImGuiBackendFlags_HasGamepad) != 0;
}

void ResetInputDevice() { g_lastDevice = -1; }

bool ScreenHasRows() { return g_keyFocus.rows; }

void BeginKeyFrame(bool dialogOpen, const KeyScreen& screen) {
    KeyFocus& f = g_keyFocus;
    f.rows = screen.rows;
    // Only a first frame or a new screen id places the focus; on the same screen the player's
    // focus is kept from frame to frame.
    if (!f.placed || f.screen != screen.id) {
        f.placed = true;
        f.screen = screen.id;
        f.enterRows = 0;
        f.enterRowId = 0;
        f.awaitedEntry = -1;
        // A ready main entry takes the focus, and so does a main entry on a screen without rows,
        // where there is no row to wait on.
        if (screen.mainEntry >= 0 && (screen.mainReady || !screen.rows)) {
            f.area = KeyArea::Menu;
            f.entry = screen.mainEntry;
            Log("[launcher] keys: the focus is on the screen's main action");
        } else if (screen.mainEntry >= 0) {
            // The main action waits: the focus on a row that changes nothing
            // until then.
            f.area = KeyArea::Rows;
            f.enterRowId = screen.waitRowId;
            // A waitRowId of 0 names no row, so the rows start on their first selectable row
            // instead.
            f.enterRows = screen.waitRowId == 0 ? 1 : 0;
            f.entry = screen.mainEntry;
            f.awaitedEntry = screen.mainEntry;
        } else {
            f.area = KeyArea::Menu;
            f.entry = 0;
        }
    }
    // FocusMenu calls NoteFocusMoved, which clears awaitedEntry, so this hand-over happens at most
    // once. A focus the player moved earlier has already cleared it, so this never fires.
    if (f.awaitedEntry >= 0 && screen.mainReady && screen.mainEntry == f.awaitedEntry) {
        FocusMenu(f.awaitedEntry);
        Log("[launcher] keys: the screen's main action can be taken and has the focus");
    }
    // A screen without rows cannot keep the focus in the rows.
    if (!f.rows) f.area = KeyArea::Menu;
    NoteInputDevice();
    // frameArea is fixed here. A FocusRows or FocusMenu call later in the frame changes area but
    // not frameArea, so the key that moved the focus is not taken again by the area it moved to.
    f.frameArea = f.area;
    f.frameKeys = !dialogOpen;
}

bool RowsTakeKeys() { return g_keyFocus.frameKeys && g_keyFocus.frameArea == KeyArea::Rows; }

bool MenuTakesKeys() { return g_keyFocus.frameKeys && g_keyFocus.frameArea == KeyArea::Menu; }

void FocusMenu(int entry) {
    g_keyFocus.area = KeyArea::Menu;
    g_keyFocus.entry = entry;
    g_keyFocus.enterRows = 0;
    g_keyFocus.enterRowId = 0;
    NoteFocusMoved();
}

void FocusRows(int edge) {
    // Whether there are rows comes from the last BeginKeyFrame; without rows this does nothing.
    if (!ScreenHasRows()) return;
    g_keyFocus.area = KeyArea::Rows;
    g_keyFocus.enterRows = edge;
    g_keyFocus.enterRowId = 0;
    NoteFocusMoved();
}

void NoteFocusMoved() { g_keyFocus.awaitedEntry = -1; }

int FocusedMenuEntry() { return g_keyFocus.area == KeyArea::Menu ? g_keyFocus.entry : -1; }
