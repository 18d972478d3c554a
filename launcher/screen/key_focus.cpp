// The keyboard and gamepad focus of the installer screen.
#include "launcher/screen/key_focus.h"

#include <algorithm>

#include "imgui.h"

KeyFocus g_keyFocus;

namespace {

// 1 gamepad, 0 keyboard or pointer, -1 nothing used yet.
int g_lastDevice = -1;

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
    if (g_lastDevice >= 0) return g_lastDevice == 1;
    return ImGui::GetCurrentContext() && (ImGui::GetIO().BackendFlags & ImGuiBackendFlags_HasGamepad) != 0;
}

void ResetInputDevice() { g_lastDevice = -1; }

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
    NoteInputDevice();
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
