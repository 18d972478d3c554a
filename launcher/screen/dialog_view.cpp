// The installer's own dialogs: the framed box, wrapped text and buttons.
#include "launcher/screen/dialog_view.h"

#include <algorithm>

#include "imgui.h"
#include "launcher/installer/installer_state.h"
#include "launcher/screen/screen.h"
#include "launcher/screen/screen_draw.h"
#include "launcher/screen/screen_rows.h"
#include "launcher/screen/ui_fonts.h"
#include "launcher/window.h"

namespace {

// Alpha 170 dims the whole window behind a dialog without hiding it.
const ImU32 DIM = IM_COL32(10, 4, 0, 170);
const ImU32 BOX_FILL = IM_COL32(26, 12, 2, 244);
const ImU32 PATH_COLOR = IM_COL32(255, 245, 220, 245);
// The focused button's frame.
const ImU32 FOCUS_FRAME = IM_COL32(150, 218, 212, 230);
// The game font's confirm-button icon, in front of the chosen button.
constexpr char32_t CONFIRM_ICON = ICON_CODE_BASE + 177;
// Button text size and the space between two buttons, in virtual units; each button's pointer area
// reaches 16 units beyond its text on each side.
constexpr float BUTTON_SIZE = 30.0f;
constexpr float BUTTON_GAP = 70.0f;
// The interface font's size for a path line.
constexpr float PATH_SIZE = 21.0f;

// Greedy wrap: words join the current line while it measures at most `width`, and an empty line
// takes any word, so a word wider than `width` gets a line of its own. Runs of spaces give empty
// words, which are dropped.
void WrapParagraph(const std::string& paragraph, float size, float width, std::vector<DialogLine>& lines) {
    std::string line;
    size_t at = 0;
    // `<=` lets the text after the last space through: find gives npos, end becomes the size, and
    // `at` then passes the size and ends the loop.
    while (at <= paragraph.size()) {
        size_t end = paragraph.find(' ', at);
        if (end == std::string::npos) end = paragraph.size();
        const std::string word = paragraph.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        const std::string longer = line.empty() ? word : line + " " + word;
        if (line.empty() || TextWidth(0, longer, size) <= width) {
            line = longer;
        } else {
            lines.push_back({line, false, false});
            line = word;
        }
    }
    if (!line.empty()) lines.push_back({line, false, false});
}

// UTF-8 of the capital of a Latin-1 letter after 0xC3 (à-þ but ÷), else the
// byte unchanged.
bool LatinSmall(unsigned char second) { return second >= 0xA0 && second <= 0xBE && second != 0xB7; }

} // namespace

// Blank lines only mark a gap, pushed before the next paragraph, so "a\n\n\nb" gives "a", one gap,
// "b", while blank lines at the start or the end give none.
std::vector<DialogLine> WrapDialogText(const std::string& text, float size, float width) {
    std::vector<DialogLine> lines;
    size_t at = 0;
    bool gapPending = false;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string paragraph = text.substr(at, end - at);
        at = end + 1;
        if (paragraph.empty()) {
            gapPending = !lines.empty();
            continue;
        }
        if (gapPending) lines.push_back({"", false, true});
        gapPending = false;
        // Path lines are not wrapped; DrawDialogLines draws them in the interface font.
        if (paragraph[0] == '/') {
            lines.push_back({paragraph, true, false});
        } else {
            WrapParagraph(paragraph, size, width, lines);
        }
    }
    return lines;
}

void DrawDialogFrame(float x0, float y0, float x1, float y1) {
    g_draw->AddRectFilled(g_view.P(x0 + 6.0f, y0 + 6.0f), g_view.P(x1 - 6.0f, y1 - 6.0f), BOX_FILL,
                          14.0f * g_view.s);
    DrawFrame(x0, y0, x1, y1);
}

// Height 300 gives a top of 360 - 150 = 210; height 700 would give 10 and is held at 20.
float DrawDialogBox(float height) {
    g_draw->AddRectFilled(ImVec2(0.0f, 0.0f), ImGui::GetIO().DisplaySize, DIM);
    const float top = std::max(20.0f, 360.0f - height / 2.0f);
    DrawDialogFrame(DIALOG_LEFT, top, DIALOG_RIGHT, top + height);
    return top;
}

float DrawDialogLines(const std::vector<DialogLine>& lines, float y) {
    for (const DialogLine& line : lines) {
        if (line.gap) {
            y += DIALOG_LINE / 2.0f;
        } else if (line.path) {
            DrawUi(line.text, 640.0f, y + 3.0f, PATH_SIZE, PATH_COLOR, 0.5f, DIALOG_TEXT_WIDTH);
            y += DIALOG_LINE;
        } else {
            Draw(0, line.text, 640.0f, y, DIALOG_TEXT, HELP, 0.5f, DIALOG_TEXT_WIDTH);
            y += DIALOG_LINE;
        }
    }
    return y;
}

// Works byte by byte: ASCII a-z move up by 32, and the second byte of a 0xC3 pair that LatinSmall
// accepts drops by 0x20; all other bytes, other multi-byte letters among them, stay as they are.
std::string DialogCaps(const std::string& label) {
    std::string caps = label;
    for (size_t i = 0; i < caps.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(caps[i]);
        if (c >= 'a' && c <= 'z') {
            caps[i] = static_cast<char>(c - 'a' + 'A');
        } else if (c == 0xC3 && i + 1 < caps.size() && LatinSmall(static_cast<unsigned char>(caps[i + 1]))) {
            caps[i + 1] = static_cast<char>(static_cast<unsigned char>(caps[i + 1]) - 0x20);
            // Skips the byte just changed so that it is not read as a letter of its own.
            ++i;
        }
    }
    return caps;
}

// m_firstFrame -1 makes Draw ignore keys in the first frame it runs, and fresh ButtonAges make
// every button count as new again.
void DialogButtons::Reset(int choice) {
    m_choice = choice;
    m_firstFrame = -1;
    m_ages = ButtonAges();
}

int DialogButtons::Draw(const std::vector<std::string>& labels, float y, bool keys) {
    const int count = static_cast<int>(labels.size());
    if (count == 0) return -1;
    // A choice out of range, as after Reset with a choice past the labels given, falls back to the
    // first button.
    if (m_choice < 0 || m_choice >= count) m_choice = 0;
    const int frame = ImGui::GetFrameCount();
    if (m_firstFrame < 0) m_firstFrame = frame;
    int taken = -1;
    // The key that opened the dialog is not its answer.
    if (keys && frame > m_firstFrame) {
        if (KeyPressed({ImGuiKey_RightArrow, ImGuiKey_Tab, ImGuiKey_GamepadDpadRight, ImGuiKey_GamepadLStickRight,
                        ImGuiKey_GamepadR1},
                       true)) {
            g_inst.mouseMode = false;
            // Wraps: with three buttons, Right from 2 gives 0, and Left from 0 gives (0 + 2) % 3 =
            // 2.
            m_choice = (m_choice + 1) % count;
        }
        if (KeyPressed({ImGuiKey_LeftArrow, ImGuiKey_GamepadDpadLeft, ImGuiKey_GamepadLStickLeft, ImGuiKey_GamepadL1},
                       true)) {
            g_inst.mouseMode = false;
            m_choice = (m_choice + count - 1) % count;
        }
        if (KeyPressed({ImGuiKey_Enter, ImGuiKey_KeypadEnter, ImGuiKey_Space, ImGuiKey_GamepadFaceDown}, false))
            taken = m_choice;
        // Checked after Enter, so Escape wins when both are pressed in one frame.
        if (KeyPressed({ImGuiKey_Escape, ImGuiKey_GamepadFaceRight}, false)) taken = count - 1;
    }

    const ImGuiIO& io = ImGui::GetIO();
    // Every button reserves room for the icon, so moving the choice never shifts the row.
    const float iconWidth = g_haveFonts ? TextWidth(1, IconText(CONFIRM_ICON), 32.0f) + 8.0f : 0.0f;
    std::vector<float> widths;
    float total = 0.0f;
    for (const std::string& label : labels) {
        widths.push_back(iconWidth + TextWidth(0, DialogCaps(label), BUTTON_SIZE));
        total += widths.back();
    }
    total += BUTTON_GAP * static_cast<float>(count - 1);
    // The pointer takes the choice only when it moves, so a still pointer resting on a button does
    // not undo a choice made with the keys.
    const bool moved = io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f;
    float left = 640.0f - total / 2.0f;
    for (int b = 0; b < count; ++b) {
        const ImVec2 a = g_view.P(left - 16.0f, y - 10.0f);
        const ImVec2 z = g_view.P(left + widths[b] + 16.0f, y + BUTTON_SIZE + 10.0f);
        const ImVec2 m = io.MousePos;
        const bool hovered = m.x >= a.x && m.x < z.x && m.y >= a.y && m.y < z.y;
        // Settled is called for every button in every frame; a button skipped for a frame would
        // count as new.
        const bool settled = m_ages.Settled(static_cast<size_t>(b), 1);
        if (hovered && moved) {
            g_inst.mouseMode = true;
            m_choice = b;
        }
        // `taken < 0` lets a key taken in this frame win over a click.
        if (hovered && settled && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && taken < 0) taken = b;
        const bool chosen = m_choice == b;
        if (chosen) {
            g_draw->AddRect(a, z, FOCUS_FRAME, 6.0f * g_view.s, 0, 2.0f * g_view.s);
            Icon(CONFIRM_ICON, left, y - 2.0f, 32.0f);
        }
        ::Draw(0, DialogCaps(labels[b]), left + iconWidth, y, BUTTON_SIZE, chosen ? SELECTED : NORMAL, 0.0f, 1e9f);
        left += widths[b] + BUTTON_GAP;
    }
    // A left click in the frame of the answer goes to NoteDismissingClick, whether the click or a
    // key chose the button.
    if (taken >= 0 && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) NoteDismissingClick();
    return taken;
}
