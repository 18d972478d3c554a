// The question before a running installation is stopped.
#include "launcher/screen/stop_question.h"

#include <string>

#include "imgui.h"
#include "launcher/installer/install_stop.h"
#include "launcher/installer/installer.h"
#include "launcher/screen/button_ages.h"
#include "launcher/screen/key_focus.h"
#include "launcher/screen/screen.h"
#include "launcher/screen/screen_draw.h"
#include "launcher/screen/screen_rows.h"
#include "launcher/screen/ui_fonts.h"
#include "launcher/window.h"

using settings::options::Text;

namespace {

// Translucent dark layer laid over the whole display first, so the screen behind the question
// recedes.
const ImU32 DIM = IM_COL32(10, 4, 0, 150);
// The game font's confirm-button icon, in front of the selected button.
constexpr char32_t CONFIRM_ICON = ICON_CODE_BASE + 177;

// These two values index BUTTONS and BUTTON_CENTRE, are what g_choice holds, and bound the drawing
// loop, so they must stay 0 and 1.
constexpr int STOP = 0;
constexpr int CONTINUE = 1;
const Text BUTTONS[2] = {{"STOP", "INTERROMPER"}, {"CONTINUE", "CONTINUAR"}};
constexpr float BUTTON_CENTRE[2] = {480.0f, 800.0f};
constexpr float BUTTON_Y = 402.0f;
constexpr float BUTTON_SIZE = 30.0f;

// The selection lasts across frames; AskToStop resets it to CONTINUE each time the question opens.
int g_choice = CONTINUE;
bool g_thenQuit = false;
ButtonAges g_ages;

// Every answer closes the question first. Only STOP stops the installation, and it exits the
// installer only when a quit request joined the question.
void Answer(int choice) {
    g_modal = Modal::None;
    if (choice != STOP) return;
    StopInstall();
    if (g_thenQuit) InstallerExit(g_quit);
}

} // namespace

void AskToStop(bool thenQuit) {
    // A repeated request while the question is open keeps the current selection and only ORs in
    // thenQuit. For example, CANCEL (false) followed by closing the window (true) leaves
    // g_thenQuit true.
    if (g_inst.phase != Phase::Running || Stopping()) return;
    if (g_modal == Modal::StopQuestion) {
        g_thenQuit = g_thenQuit || thenQuit;
        return;
    }
    g_modal = Modal::StopQuestion;
    g_thenQuit = thenQuit;
    g_choice = CONTINUE;
    NoteModalOpened();
}

int StopQuestionChoice() { return g_choice; }

void DrawStopQuestion() {
    const ImGuiIO& io = ImGui::GetIO();
    g_draw->AddRectFilled(ImVec2(0.0f, 0.0f), io.DisplaySize, DIM);
    DrawFrame(300.0f, 250.0f, 980.0f, 470.0f);
    Draw(0, T({"Stop the installation?", "Interromper a instalação?"}), 640.0f, 296.0f, 30.0f, HELP, 0.5f, 600.0f);
    Draw(0, T({"The game is ready only when the installation has finished.", "O jogo só fica pronto quando a instalação termina."}),
         640.0f, 340.0f, 28.0f, HELP, 0.5f, 600.0f);

    // The key that opened the question is not its answer.
    if (ImGui::GetFrameCount() > ModalFrame()) {
        // With only two buttons, any direction key toggles between them. Using a key also ends
        // mouse mode.
        if (KeyPressed({ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_Tab,
                        ImGuiKey_GamepadDpadLeft, ImGuiKey_GamepadDpadRight, ImGuiKey_GamepadDpadUp,
                        ImGuiKey_GamepadDpadDown, ImGuiKey_GamepadLStickLeft, ImGuiKey_GamepadLStickRight,
                        ImGuiKey_GamepadLStickUp, ImGuiKey_GamepadLStickDown},
                       false)) {
            g_inst.mouseMode = false;
            g_choice = g_choice == STOP ? CONTINUE : STOP;
        }
        // The early return skips drawing the buttons once the question has closed this frame.
        if (KeyPressed({ImGuiKey_Enter, ImGuiKey_KeypadEnter, ImGuiKey_Space, ImGuiKey_GamepadFaceDown}, false)) {
            Answer(g_choice);
            return;
        }
        if (KeyPressed({ImGuiKey_Escape, ImGuiKey_GamepadFaceRight}, false)) {
            // Escape or B always keeps installing, whatever button is selected.
            Answer(CONTINUE);
            return;
        }
    }

    // The gamepad's A only to a player on the gamepad.
    const bool icon = g_haveFonts && GamepadPrompts();
    // The 8-unit gap separates the icon from the text. Without an icon the width is zero, so the
    // text alone is centred.
    const float iconWidth = icon ? TextWidth(1, IconText(CONFIRM_ICON), 32.0f) + 8.0f : 0.0f;
    // Hover moves the selection only while the mouse moves, so a resting cursor cannot undo a
    // choice made with the keys.
    const bool moved = io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f;
    int clicked = -1;
    for (int b = STOP; b <= CONTINUE; ++b) {
        const std::string text = T(BUTTONS[b]);
        const float width = TextWidth(0, text, BUTTON_SIZE);
        // Text and icon are centred together. For example, 80-unit STOP text with no icon starts
        // at 480 - 40 = 440.
        const float left = BUTTON_CENTRE[b] - (iconWidth + width) / 2.0f;
        const ImVec2 a = g_view.P(left - 16.0f, BUTTON_Y - 10.0f);
        const ImVec2 z = g_view.P(left + iconWidth + width + 16.0f, BUTTON_Y + BUTTON_SIZE + 10.0f);
        const ImVec2 m = io.MousePos;
        // The hit box is half-open and padded by 16 sideways and 10 vertically, tested in screen
        // coordinates after g_view.P.
        const bool hovered = m.x >= a.x && m.x < z.x && m.y >= a.y && m.y < z.y;
        const bool settled = g_ages.Settled(static_cast<size_t>(b), 1);
        if (hovered && moved) {
            g_inst.mouseMode = true;
            g_choice = b;
        }
        // A click is recorded but applied after the loop, so both buttons are still drawn this
        // frame.
        if (hovered && settled && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) clicked = b;
        const bool selected = g_choice == b;
        if (selected) {
            FocusFrame(left - 16.0f, BUTTON_Y - 8.0f, left + iconWidth + width + 16.0f, BUTTON_Y + BUTTON_SIZE + 8.0f);
            if (icon) Icon(CONFIRM_ICON, left, BUTTON_Y - 2.0f, 32.0f);
        }
        Draw(0, text, left + iconWidth, BUTTON_Y, BUTTON_SIZE, selected ? FOCUS : NORMAL, 0.0f, 1e9f);
    }
    if (clicked >= 0) {
        NoteDismissingClick();
        Answer(clicked);
    }
}
