// The folder browser inside the installer's window.
#include "launcher/screen/folder_browser.h"

#include <SDL3/SDL.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/installer/installer_state.h"
#include "launcher/screen/dialog_view.h"
#include "launcher/screen/screen.h"
#include "launcher/screen/screen_draw.h"
#include "launcher/screen/screen_rows.h"
#include "launcher/window.h"
#include "runtime/fs/confined_folder.h"
#include "runtime/log.h"
#include "runtime/platform/platform.h"

namespace fs = std::filesystem;

namespace {

// The box and its list, in virtual units.
constexpr float BOX_LEFT = 150.0f;
constexpr float BOX_RIGHT = 1130.0f;
constexpr float BOX_TOP = 24.0f;
constexpr float BOX_BOTTOM = 696.0f;
constexpr float LIST_LEFT = 190.0f;
constexpr float LIST_RIGHT = 1090.0f;
// Height of one list row; VisibleRows and the wheel both count in rows.
constexpr float ROW = 36.0f;
constexpr float ROW_TEXT = 22.0f;
constexpr float SMALL_TEXT = 17.0f;
constexpr float BUTTONS_Y = 636.0f;
// The hint line; the list stops 12 units above it, and the buttons sit below at BUTTONS_Y.
constexpr float HINT_Y = 598.0f;
// Rows scrolled per whole wheel step.
constexpr int WHEEL_ROWS = 3;

const ImU32 ROW_TEXT_COLOR = IM_COL32(255, 245, 220, 245);
const ImU32 PLACE_COLOR = IM_COL32(255, 200, 110, 255);
const ImU32 NOTE_COLOR = IM_COL32(255, 210, 150, 235);
const ImU32 HINT_COLOR = IM_COL32(255, 245, 220, 200);
const ImU32 FOCUS_FILL = IM_COL32(30, 104, 110, 200);
const ImU32 FOCUS_EDGE = IM_COL32(150, 218, 212, 255);
const ImU32 HOVER_FILL = IM_COL32(236, 222, 190, 40);
const ImU32 LIST_FILL = IM_COL32(0, 0, 0, 90);

// The error_code form returns false for a missing or unreadable path instead of throwing.
bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Byte by byte through std::tolower; used only for the sort order in BrowserFolders.
std::string Lower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The account's name from the password database, else $USER, else empty; an empty name makes
// BrowserPlaces skip the per-user folder of drives.
std::string UserName() {
    if (const struct passwd* entry = getpwuid(getuid()); entry && entry->pw_name) return entry->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

// Rows are ordered with Place rows first, then at most one Parent row, then Folder rows.
enum class RowKind { Place, Parent, Folder };

struct ListRow {
    RowKind kind;
    std::string label;
    fs::path folder;
};

// Where the keys move: among the rows or along the button row.
enum class Zone { List, Buttons };

// Indices into the three labels DrawBrowser passes to m_buttons; their order must match.
constexpr int USE = 0;
constexpr int NEW_FOLDER = 1;
constexpr int CANCEL = 2;

// A WindowDialog whose Draw handles one frame; Done turns true on Use or Cancel, with Used telling
// the two apart and Folder giving the result.
class FolderBrowser : public WindowDialog {
public:
    // The start folder falls back to the home folder and then to "/", so the browser opens in an
    // existing folder.
    FolderBrowser(const std::string& prompt, const fs::path& start, const std::string& note)
        : m_prompt(prompt), m_note(note) {
        m_places = BrowserPlaces();
        fs::path from = start;
        if (from.empty() || !IsFolder(from)) from = plat::HomeFolder();
        if (from.empty() || !IsFolder(from)) from = "/";
        Enter(from);
        m_buttons.Reset(USE);
    }

    // While naming, the browser is drawn with active false, so its keys, wheel and clicks are
    // ignored and only the naming box reacts.
    void Draw() override {
        if (m_naming) {
            DrawBrowser(false);
            DrawNaming();
        } else {
            DrawBrowser(true);
        }
    }
    // StopTyping comes first so that SDL's text input does not stay on after the dialog ends.
    void Cancel() override {
        StopTyping();
        m_done = true;
        m_used = false;
    }
    bool Done() const override { return m_done; }
    bool Used() const { return m_used; }
    const fs::path& Folder() const { return m_folder; }

private:
    // Rebuilds the rows for `folder`; `from` is the child folder just left when going up, and
    // empty otherwise.
    void Enter(const fs::path& folder, const fs::path& from = {}) {
        m_folder = folder.lexically_normal();
        // Drops a trailing slash: "/a/b/" normalises with an empty filename and becomes "/a/b",
        // while "/" itself, one byte long, stays.
        if (m_folder.string().size() > 1 && m_folder.filename().empty()) m_folder = m_folder.parent_path();
        m_rows.clear();
        for (const BrowserPlace& place : m_places) m_rows.push_back({RowKind::Place, place.label, place.folder});
        m_firstFolderRow = static_cast<int>(m_rows.size());
        // Only a root has no relative path, so "/" gets no ".." row.
        if (m_folder.has_relative_path())
            m_rows.push_back({RowKind::Parent, InstallerText(".. (one folder up)", ".. (uma pasta acima)"),
                              m_folder.parent_path()});
        // BrowserFolders also sets m_readable, which DrawBrowser reads for its note.
        for (const std::string& name : BrowserFolders(m_folder, m_readable))
            m_rows.push_back({RowKind::Folder, name, m_folder / name});
        // The focus lands on the folder just left (going up), else on the
        // first folder of this one.
        m_focus = std::min(m_firstFolderRow, static_cast<int>(m_rows.size()) - 1);
        // With no Parent or Folder rows, the min above picks the last place; with no rows at all
        // it gives -1, which DrawBrowser clamps to 0.
        for (int i = m_firstFolderRow; i < static_cast<int>(m_rows.size()); ++i) {
            if (!from.empty() && m_rows[i].kind == RowKind::Folder && m_rows[i].folder == from) m_focus = i;
        }
        // Going down into a folder, a ".." row in the first folder position is passed over when a
        // real folder follows: with rows Home, "..", games, the focus lands on games.
        if (m_focus == m_firstFolderRow && m_focus < static_cast<int>(m_rows.size()) &&
            m_rows[m_focus].kind == RowKind::Parent && m_focus + 1 < static_cast<int>(m_rows.size()) && from.empty())
            ++m_focus;
        m_top = 0;
        m_zone = Zone::List;
    }

    // Passing the current folder as `from` puts the focus on it in the parent's list.
    void Up() {
        if (m_folder.has_relative_path()) Enter(m_folder.parent_path(), m_folder);
    }

    void Open(int row) {
        if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
        // A copy, since Enter clears m_rows and a reference into it would dangle.
        const ListRow target = m_rows[row];
        if (target.kind == RowKind::Parent) {
            Up();
        } else {
            Enter(target.folder);
        }
    }

    // The answer is the folder shown now; no row needs to be chosen.
    void Use() {
        StopTyping();
        m_used = true;
        m_done = true;
    }

    // The suggested name stays dimmed until the first typed letter or a Backspace replaces it;
    // m_nameButtons start on "Make it".
    void StartNaming() {
        m_naming = true;
        m_name = InstallerText("Games", "Jogos");
        m_suggested = true;
        m_nameProblem.clear();
        m_nameButtons.Reset(0);
        if (g_window) SDL_StartTextInput(g_window);
    }
    void StopTyping() {
        if (m_naming && g_window) SDL_StopTextInput(g_window);
        m_naming = false;
    }

    // The folder is made with mkdirat relative to the descriptor from OpenRootFolder; EEXIST
    // counts as success, so an existing folder of that name is simply entered.
    void MakeFolder() {
        if (!NewFolderNameOk(m_name)) {
            m_nameProblem = InstallerText("This name cannot be a folder's name.", "Este nome não serve para uma pasta.");
            return;
        }
        std::string error;
        const UniqueFd dir = OpenRootFolder(m_folder, false, error);
        if (!dir || (mkdirat(dir.get(), m_name.c_str(), 0755) != 0 && errno != EEXIST)) {
            // errno is saved before Log, which could change it.
            const int code = errno;
            Log("[setup] new folder %s in %s: %s", m_name.c_str(), m_folder.c_str(),
                error.empty() ? std::strerror(code) : error.c_str());
            m_nameProblem = InstallerText("The folder cannot be made here: choose another place.",
                                          "Não dá para criar a pasta aqui: escolha outro lugar.");
            return;
        }
        const fs::path made = m_folder / m_name;
        // Needed after EEXIST: the existing name may be a file rather than a folder.
        if (!IsFolder(made)) {
            m_nameProblem = InstallerText("Something that is not a folder has this name.",
                                          "Já existe algo com este nome que não é uma pasta.");
            return;
        }
        Log("[setup] new folder %s", made.c_str());
        StopTyping();
        Enter(made);
    }

    // The list's rows that fit between the header and the hints.
    int VisibleRows(float listTop) const { return std::max(3, static_cast<int>((HINT_Y - 12.0f - listTop) / ROW)); }

    // Down past the last row moves into the buttons, and Up from the buttons returns to the last
    // row; PageUp and PageDown move by the rows that fit this frame.
    void ListKeys(int count) {
        if (KeyPressed({ImGuiKey_DownArrow, ImGuiKey_GamepadDpadDown, ImGuiKey_GamepadLStickDown}, true)) {
            g_inst.mouseMode = false;
            if (m_zone == Zone::List && m_focus + 1 < count) {
                ++m_focus;
            } else if (m_zone == Zone::List) {
                m_zone = Zone::Buttons;
            }
        }
        if (KeyPressed({ImGuiKey_UpArrow, ImGuiKey_GamepadDpadUp, ImGuiKey_GamepadLStickUp}, true)) {
            g_inst.mouseMode = false;
            if (m_zone == Zone::Buttons) {
                m_zone = Zone::List;
                m_focus = count - 1;
            } else if (m_focus > 0) {
                --m_focus;
            }
        }
        if (KeyPressed({ImGuiKey_PageDown}, true)) m_focus = std::min(count - 1, m_focus + m_visible);
        if (KeyPressed({ImGuiKey_PageUp}, true)) m_focus = std::max(0, m_focus - m_visible);
        if (KeyPressed({ImGuiKey_Tab}, false)) m_zone = m_zone == Zone::List ? Zone::Buttons : Zone::List;
        if (m_zone == Zone::Buttons) {
            // Steps modulo 3 with wrapping: Right from CANCEL gives USE, and Left from USE gives
            // (0 + 2) % 3 = CANCEL.
            if (KeyPressed({ImGuiKey_RightArrow, ImGuiKey_GamepadDpadRight, ImGuiKey_GamepadLStickRight}, true))
                m_buttons.SetChoice((m_buttons.Choice() + 1) % 3);
            if (KeyPressed({ImGuiKey_LeftArrow, ImGuiKey_GamepadDpadLeft, ImGuiKey_GamepadLStickLeft}, true))
                m_buttons.SetChoice((m_buttons.Choice() + 2) % 3);
        }
        // Each action returns at once, since Open, Up, Use and Cancel change the rows or end the
        // dialog, and the keys after them must not act on that new state.
        if (KeyPressed({ImGuiKey_Enter, ImGuiKey_KeypadEnter, ImGuiKey_Space, ImGuiKey_GamepadFaceDown}, false)) {
            if (m_zone == Zone::List) {
                Open(m_focus);
            } else {
                TakeButton(m_buttons.Choice());
            }
            return;
        }
        if (KeyPressed({ImGuiKey_Backspace, ImGuiKey_GamepadFaceRight}, false)) {
            Up();
            return;
        }
        if (KeyPressed({ImGuiKey_Escape}, false)) {
            Cancel();
            return;
        }
        if (KeyPressed({ImGuiKey_GamepadFaceLeft, ImGuiKey_GamepadStart}, false)) {
            Use();
            return;
        }
        if (KeyPressed({ImGuiKey_GamepadFaceUp}, false)) StartNaming();
    }

    void TakeButton(int button) {
        if (button == USE) Use();
        if (button == NEW_FOLDER) StartNaming();
        if (button == CANCEL) Cancel();
    }

    // One frame: header text, then keys, then scroll, rows and pointer, then hints and buttons;
    // m_done is checked after the keys because they may end the dialog.
    void DrawBrowser(bool active) {
        g_draw->AddRectFilled(ImVec2(0.0f, 0.0f), ImGui::GetIO().DisplaySize, IM_COL32(10, 4, 0, 170));
        DrawDialogFrame(BOX_LEFT, BOX_TOP, BOX_RIGHT, BOX_BOTTOM);
        const float width = LIST_RIGHT - LIST_LEFT;
        float y = BOX_TOP + 26.0f;
        for (const DialogLine& line : WrapDialogText(m_prompt, DIALOG_TEXT, width)) {
            ::Draw(0, line.text, 640.0f, y, DIALOG_TEXT, HELP, 0.5f, width);
            y += DIALOG_LINE;
        }
        if (!m_note.empty()) {
            for (const DialogLine& line : WrapDialogText(m_note, SMALL_TEXT, width)) {
                DrawUi(line.text, 640.0f, y, SMALL_TEXT, NOTE_COLOR, 0.5f, width);
                y += SMALL_TEXT + 6.0f;
            }
        }
        y += 4.0f;
        DrawUi(m_folder.u8string(), 640.0f, y, ROW_TEXT, ROW_TEXT_COLOR, 0.5f, width);
        y += ROW + 4.0f;

        const float listTop = y;
        // Computed from the header's height, before ListKeys uses it for PageUp and PageDown.
        m_visible = VisibleRows(listTop);
        const int count = static_cast<int>(m_rows.size());
        // Keys are read only from the second frame on: m_firstFrame is set after this check, so
        // the key that opened the browser does nothing.
        if (active && ImGui::GetFrameCount() > m_firstFrame && m_firstFrame >= 0) ListKeys(count);
        if (m_firstFrame < 0) m_firstFrame = ImGui::GetFrameCount();
        if (m_done) return;
        const int rows = static_cast<int>(m_rows.size());
        // The rows may have changed above; an empty list clamps the focus to 0.
        m_focus = std::clamp(m_focus, 0, std::max(0, rows - 1));

        const ImGuiIO& io = ImGui::GetIO();
        const ImVec2 listA = g_view.P(LIST_LEFT - 8.0f, listTop - 4.0f);
        const ImVec2 listZ = g_view.P(LIST_RIGHT + 8.0f, listTop + m_visible * ROW + 4.0f);
        const bool overList = io.MousePos.x >= listA.x && io.MousePos.x < listZ.x && io.MousePos.y >= listA.y &&
                              io.MousePos.y < listZ.y;
        // A positive wheel scrolls toward the first row; a step below a whole notch truncates to
        // 0.
        if (active && overList && io.MouseWheel != 0.0f)
            m_top -= static_cast<int>(io.MouseWheel) * WHEEL_ROWS;
        // In mouse mode with the pointer on the list, the wheel's position is kept; otherwise the
        // view follows the focus: with 10 visible, focus 15 and top 0, top becomes 6.
        if (!g_inst.mouseMode || !overList) {
            // The focused row stays in view.
            if (m_focus < m_top) m_top = m_focus;
            if (m_focus >= m_top + m_visible) m_top = m_focus - m_visible + 1;
        }
        // Keeps the last page full: 20 rows with 10 visible allow tops 0 to 10, and 4 rows allow
        // only 0.
        m_top = std::clamp(m_top, 0, std::max(0, rows - m_visible));
        g_draw->AddRectFilled(listA, listZ, LIST_FILL, 4.0f * g_view.s);

        const bool moved = io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f;
        int clicked = -1;
        for (int i = m_top; i < std::min(rows, m_top + m_visible); ++i) {
            const float rowY = listTop + static_cast<float>(i - m_top) * ROW;
            const ImVec2 a = g_view.P(LIST_LEFT - 4.0f, rowY);
            const ImVec2 z = g_view.P(LIST_RIGHT + 4.0f, rowY + ROW - 2.0f);
            const bool hovered = io.MousePos.x >= a.x && io.MousePos.x < z.x && io.MousePos.y >= a.y &&
                                 io.MousePos.y < z.y;
            if (active && hovered && moved) {
                g_inst.mouseMode = true;
                m_focus = i;
                m_zone = Zone::List;
            }
            // Ages are kept per screen slot under the key m_generation, which each click-open
            // raises, so the row that appears under the pointer after a folder opens counts as new
            // and the second click of a double click does not open it too.
            const bool settled = m_ages.Settled(static_cast<size_t>(i - m_top), static_cast<int>(m_generation));
            // The click is only noted here; the folder is opened after the loop, since Open
            // rebuilds m_rows while the loop reads it.
            if (active && hovered && settled && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) clicked = i;
            const bool focused = m_zone == Zone::List && m_focus == i;
            if (focused) {
                g_draw->AddRectFilled(a, z, FOCUS_FILL, 4.0f * g_view.s);
                g_draw->AddRect(a, z, FOCUS_EDGE, 4.0f * g_view.s, 0, 2.0f * g_view.s);
            } else if (hovered) {
                g_draw->AddRectFilled(a, z, HOVER_FILL, 4.0f * g_view.s);
            }
            const ListRow& row = m_rows[i];
            const ImU32 color = row.kind == RowKind::Place ? PLACE_COLOR : ROW_TEXT_COLOR;
            std::string text = row.label;
            if (row.kind == RowKind::Folder) text += "/";
            DrawUi(text, LIST_LEFT + 8.0f, rowY + (ROW - ROW_TEXT) / 2.0f - 2.0f, ROW_TEXT, color, 0.0f,
                   LIST_RIGHT - LIST_LEFT - 16.0f);
        }
        // The note sits just under the last drawn row; "No folders" shows when nothing follows the
        // places but the optional ".." row.
        if (!m_readable) {
            DrawUi(InstallerText("This folder cannot be read.", "Esta pasta não pode ser lida."), 640.0f,
                   listTop + static_cast<float>(std::min(rows - m_top, m_visible)) * ROW + 6.0f, ROW_TEXT,
                   NOTE_COLOR, 0.5f, width);
        } else if (rows == m_firstFolderRow + (m_folder.has_relative_path() ? 1 : 0)) {
            DrawUi(InstallerText("No folders in here.", "Nenhuma pasta aqui."), 640.0f,
                   listTop + static_cast<float>(std::min(rows - m_top, m_visible)) * ROW + 6.0f, ROW_TEXT,
                   HINT_COLOR, 0.5f, width);
        }
        // Returning skips the hints and buttons in a frame whose rows just changed.
        if (clicked >= 0) {
            NoteDismissingClick();
            ++m_generation;
            Open(clicked);
            return;
        }

        DrawUi(LastInputFromGamepad()
                   ? InstallerText("A: open   B: one folder up   X: use this folder   Y: new folder",
                                   "A: abrir   B: uma pasta acima   X: usar esta pasta   Y: nova pasta")
                   : InstallerText("Enter: open   Backspace: one folder up   Esc: cancel",
                                   "Enter: abrir   Backspace: uma pasta acima   Esc: cancelar"),
               640.0f, HINT_Y, SMALL_TEXT, HINT_COLOR, 0.5f, width);
        // While the list has the keys, the button row shows USE as chosen, so Tab into the buttons
        // starts there.
        if (m_zone == Zone::List && m_buttons.Choice() != USE) m_buttons.SetChoice(USE);
        // With keys false, ListKeys drives this row and Draw only handles the pointer; the row is
        // drawn while inactive too, so the buttons keep their ages under the naming box.
        const int taken = m_buttons.Draw({InstallerText("Use this folder", "Usar esta pasta"),
                                          InstallerText("New folder", "Nova pasta"), InstallerText("Cancel", "Cancelar")},
                                         BUTTONS_Y, false);
        if (active && taken >= 0) TakeButton(taken);
    }

    // Drawn over the inactive browser; the name is built from the characters ImGui queued in this
    // frame.
    void DrawNaming() {
        g_draw->AddRectFilled(ImVec2(0.0f, 0.0f), ImGui::GetIO().DisplaySize, IM_COL32(10, 4, 0, 120));
        const float top = 220.0f;
        DrawDialogFrame(260.0f, top, 1020.0f, top + 290.0f);
        ::Draw(0, InstallerText("New folder in", "Nova pasta em"), 640.0f, top + 30.0f, DIALOG_TEXT, HELP, 0.5f, 680.0f);
        DrawUi(m_folder.u8string(), 640.0f, top + 66.0f, 19.0f, ROW_TEXT_COLOR, 0.5f, 680.0f);

        // The typed letters; the first one replaces the suggestion.
        ImGuiIO& io = ImGui::GetIO();
        const int frame = ImGui::GetFrameCount();
        if (m_nameFrame < 0) m_nameFrame = frame;
        // Like the browser, the naming box ignores keys in its first frame, so the Y or Enter that
        // opened it types nothing.
        const bool keys = frame > m_nameFrame;
        if (keys) {
            for (const ImWchar c : io.InputQueueCharacters) {
                // Control characters and DEL are dropped; Backspace is handled below as a key.
                if (c < 0x20 || c == 0x7F) continue;
                if (m_suggested) m_name.clear();
                m_suggested = false;
                char utf8[5] = {};
                ImTextCharToUtf8(utf8, c);
                m_name += utf8;
                m_nameProblem.clear();
            }
            if (KeyPressed({ImGuiKey_Backspace}, true) && !m_name.empty()) {
                if (m_suggested) {
                    m_name.clear();
                } else {
                    // Steps back over continuation bytes (10xxxxxx) to remove a whole character:
                    // for a name ending in a two-byte letter, cut starts on its last byte, moves
                    // to the lead byte, and both bytes go.
                    size_t cut = m_name.size() - 1;
                    while (cut > 0 && (static_cast<unsigned char>(m_name[cut]) & 0xC0) == 0x80) --cut;
                    m_name.erase(cut);
                }
                m_suggested = false;
            }
        }
        const ImVec2 a = g_view.P(300.0f, top + 104.0f);
        const ImVec2 z = g_view.P(980.0f, top + 148.0f);
        g_draw->AddRectFilled(a, z, IM_COL32(0, 0, 0, 160), 4.0f * g_view.s);
        g_draw->AddRect(a, z, FOCUS_EDGE, 4.0f * g_view.s, 0, 2.0f * g_view.s);
        // The caret shows for half a second, then hides for the next half.
        const bool caret = (SDL_GetTicks() / 500) % 2 == 0;
        DrawUi(m_name + (caret ? "|" : " "), 316.0f, top + 112.0f, ROW_TEXT, m_suggested ? HINT_COLOR : ROW_TEXT_COLOR,
               0.0f, 650.0f);
        if (!m_nameProblem.empty()) {
            DrawUi(m_nameProblem, 640.0f, top + 160.0f, SMALL_TEXT, NOTE_COLOR, 0.5f, 680.0f);
        } else {
            DrawUi(InstallerText("Type the name with the keyboard, or keep the one shown.",
                                 "Digite o nome no teclado, ou fique com o nome mostrado."),
                   640.0f, top + 160.0f, SMALL_TEXT, HINT_COLOR, 0.5f, 680.0f);
        }
        int taken = -1;
        if (keys) {
            // Enter, A: make the folder; Escape, B: back to the list.
            if (KeyPressed({ImGuiKey_Enter, ImGuiKey_KeypadEnter, ImGuiKey_GamepadFaceDown}, false))
                taken = m_nameButtons.Choice();
            // Escape and B take Back (index 1), overriding Enter in the same frame.
            if (KeyPressed({ImGuiKey_Escape, ImGuiKey_GamepadFaceRight}, false)) taken = 1;
            // With two buttons, 1 - choice switches between them.
            if (KeyPressed({ImGuiKey_Tab, ImGuiKey_GamepadDpadLeft, ImGuiKey_GamepadDpadRight, ImGuiKey_LeftArrow,
                            ImGuiKey_RightArrow},
                           false))
                m_nameButtons.SetChoice(1 - m_nameButtons.Choice());
        }
        // Keys are handled above, so the buttons' own keys are off here.
        const int clicked = m_nameButtons.Draw({InstallerText("Make it", "Criar"), InstallerText("Back", "Voltar")},
                                               top + 220.0f, false);
        // A key taken in this frame goes before a click.
        if (taken < 0) taken = clicked;
        if (taken == 0) {
            MakeFolder();
        } else if (taken == 1) {
            StopTyping();
            // Reset so that the next naming box again skips its first frame's keys; the line below
            // does the same after MakeFolder succeeds.
            m_nameFrame = -1;
        }
        if (!m_naming) m_nameFrame = -1;
    }

    std::string m_prompt;
    std::string m_note;
    std::vector<BrowserPlace> m_places;
    std::vector<ListRow> m_rows;
    // Index of the first row after the places, where ".." or the folders begin.
    int m_firstFolderRow = 0;
    fs::path m_folder;
    bool m_readable = true;
    int m_focus = 0;
    int m_top = 0;
    // Rows that fit, from the last DrawBrowser call.
    int m_visible = 8;
    Zone m_zone = Zone::List;
    int m_firstFrame = -1;
    unsigned m_generation = 1;
    ButtonAges m_ages;
    DialogButtons m_buttons;
    bool m_done = false;
    bool m_used = false;
    // The new folder's name being typed.
    bool m_naming = false;
    bool m_suggested = false;
    std::string m_name;
    std::string m_nameProblem;
    int m_nameFrame = -1;
    DialogButtons m_nameButtons;
};

} // namespace

// Home comes first, then for each media root the drives under root/<user> and then those under
// root itself; a drive reached twice is listed once, and root/<user> is not a drive of its own.
// With no roots given, /run/media and /media are searched, so /run/media/<user>/USB gives "Drive
// USB".
std::vector<BrowserPlace> BrowserPlaces(const std::vector<fs::path>& mediaRoots) {
    std::vector<BrowserPlace> places;
    std::set<fs::path> seen;
    const fs::path home = plat::HomeFolder();
    if (!home.empty() && IsFolder(home)) {
        places.push_back({InstallerText("Home folder", "Pasta pessoal"), home});
        seen.insert(home);
    }
    const std::vector<fs::path> roots =
        mediaRoots.empty() ? std::vector<fs::path>{"/run/media", "/media"} : mediaRoots;
    const std::string user = UserName();
    for (const fs::path& root : roots) {
        std::vector<fs::path> parents;
        if (!user.empty()) parents.push_back(root / user);
        parents.push_back(root);
        for (const fs::path& parent : parents) {
            bool readable = true;
            for (const std::string& name : BrowserFolders(parent, readable)) {
                const fs::path drive = parent / name;
                if (parent == root && name == user) continue; // the user's own folder of drives
                if (!seen.insert(drive).second) continue;
                places.push_back({std::string(InstallerText("Drive ", "Disco ")) + name, drive});
            }
        }
    }
    return places;
}

// Lists the subfolders whose names do not start with a dot; `readable` is false only when the
// folder cannot be opened, and an error while reading just ends the list. Names sort
// case-insensitively with a byte-order tie-break, so "b", "B", "a" become "a", "B", "b".
std::vector<std::string> BrowserFolders(const fs::path& folder, bool& readable) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    readable = !ec;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code kind;
        // Symbolic links to folders count as folders; an entry whose kind cannot be read is left
        // out.
        if (it->is_directory(kind)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = Lower(a), lb = Lower(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

// Rejects an empty name, "." and "..", names over 255 bytes, and any '/' or NUL byte.
bool NewFolderNameOk(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Returns false when the dialog could not run or was cancelled; `chosen` changes only on a true
// return.
bool BrowseForFolder(const std::string& prompt, const fs::path& start, const std::string& note, fs::path& chosen) {
    FolderBrowser browser(prompt, start, note);
    if (!RunWindowDialog(browser)) return false;
    if (!browser.Used()) return false;
    chosen = browser.Folder();
    return true;
}
