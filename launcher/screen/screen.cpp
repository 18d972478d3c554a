// The installer screen: the frame function, the left column with the logo and
// the menu of the current phase, the right-hand panel of each phase and the
// in-window message dialog.
#include "launcher/screen/screen.h"

#include <algorithm>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/dialogs.h"
#include "launcher/installer/install_dir.h"
#include "launcher/installer/install_sequence.h"
#include "launcher/installer/install_stop.h"
#include "launcher/installer/installer.h"
#include "launcher/installer/installer_payload.h"
#include "launcher/installer/maintenance_task.h"
#include "launcher/installer/prereq.h"
#include "launcher/screen/button_ages.h"
#include "launcher/screen/key_focus.h"
#include "launcher/screen/screen_draw.h"
#include "launcher/screen/screen_progress.h"
#include "launcher/screen/screen_rows.h"
#include "launcher/screen_shots.h"
#include "launcher/installer/setup_script.h"
#include "launcher/installer/shortcuts.h"
#include "launcher/screen/stop_question.h"
#include "launcher/screen/ui_fonts.h"
#include "launcher/window.h"
#include "runtime/paths.h"

using settings::options::Text;

// The dialog that covers the screen, and its two lines (heading and body) as OpenMessage set them.
Modal g_modal = Modal::None;
std::string g_message[2];

namespace {

// One action of the left menu.
struct Entry {
    Text text;
    int id;
    bool enabled;
};

// These ids are stored in Entry::id. They are also the ImGui ID of each menu button and part of
// its ButtonAges key (id * 2 + enabled).
enum Action : int {
    ActInstall = 0,
    ActCancel = 1,
    ActPlay = 2,
    ActExit = 3,
    ActOpenFolder = 4,
    ActTryAgain = 5,
    ActOpenLog = 6,
    ActAssetsRetry = 7,
    ActFinish = 8,
    ActVerify = 9,
    ActUninstall = 10,
    ActRepair = 11,
    ActBack = 12,
};

// The x of the left column's centre, in the layout units that g_view.P scales to the window.
constexpr float LEFT_CENTRE = 236.0f;
// The message dialog's text: its width, sizes and line pitches.
constexpr float MESSAGE_WIDTH = 600.0f;
constexpr float MESSAGE_HEAD = 30.0f;
constexpr float MESSAGE_HEAD_PITCH = 36.0f;
constexpr float MESSAGE_BODY = 26.0f;
constexpr float MESSAGE_BODY_PITCH = 31.0f;
// The y of the first menu entry's top.
constexpr float MENU_TOP = 384.0f;
const ImU32 DIM = IM_COL32(10, 4, 0, 150);
const ImU32 BOTTOM_LINE = IM_COL32(255, 245, 220, 235);
const ImU32 BOTTOM_NOTE = IM_COL32(255, 245, 220, 180);
// The game font's confirm-button icon.
constexpr char32_t CONFIRM_ICON = ICON_CODE_BASE + 177;

// The click that dismissed the dialog is still held.
bool g_clickHeld = false;
// The frame in which the open dialog appeared.
int g_modalFrame = -1;
// The menu's entries and the message dialog: a click on one only just drawn
// is not taken.
ButtonAges g_menuAges;
ButtonAges g_messageAges;

// The keys of the menu: Up / Down (D-pad, left stick) move, Enter / Space / A
// take the focused entry, Escape / B go back, Tab / the shoulder buttons go
// over to the rows, F5 / Start install from the setup screen.
const std::initializer_list<ImGuiKey> DOWN_KEYS = {ImGuiKey_DownArrow, ImGuiKey_GamepadDpadDown,
                                                   ImGuiKey_GamepadLStickDown};
const std::initializer_list<ImGuiKey> UP_KEYS = {ImGuiKey_UpArrow, ImGuiKey_GamepadDpadUp, ImGuiKey_GamepadLStickUp};
const std::initializer_list<ImGuiKey> TAKE_KEYS = {ImGuiKey_Enter, ImGuiKey_KeypadEnter, ImGuiKey_Space,
                                                   ImGuiKey_GamepadFaceDown};
const std::initializer_list<ImGuiKey> BACK_KEYS = {ImGuiKey_Escape, ImGuiKey_GamepadFaceRight};
const std::initializer_list<ImGuiKey> SWITCH_KEYS = {ImGuiKey_Tab, ImGuiKey_GamepadL1, ImGuiKey_GamepadR1};

// The list is rebuilt on every call from the phase and the maintenance state. g_keyFocus.entry is
// an index into it, so MenuKeys, DrawMenu, FocusScreen and FocusMenuEdge must all see the same
// order within a frame.
std::vector<Entry> MenuEntries() {
    switch (g_inst.phase) {
    case Phase::Setup: {
        // An installation in the chosen folder: verify, repair and uninstall.
        const MaintenanceView task = Maintenance();
        // While a verify, repair or uninstall runs, the menu is empty, so no entry can be taken
        // until it ends.
        if (task.running) return {};
        if (task.kind != MaintenanceKind::None) {
            std::vector<Entry> entries = {{{"BACK", "VOLTAR"}, ActBack, true}};
            // Inserting REPAIR at the front makes it entry 0, which DrawMenu draws at the larger
            // size.
            if (task.repairOffered) entries.insert(entries.begin(), {{"REPAIR", "REPARAR"}, ActRepair, true});
            entries.push_back({{"EXIT", "SAIR"}, ActExit, true});
            return entries;
        }
        if (g_inst.bundle && InstallationPresent()) {
            // INSTALL stays in the list while CanInstall is false, but disabled; EnabledNeighbour
            // skips it.
            return {{{"INSTALL", "INSTALAR"}, ActInstall, CanInstall()},
                    {{"VERIFY", "VERIFICAR"}, ActVerify, true},
                    {{"UNINSTALL", "DESINSTALAR"}, ActUninstall, true},
                    {{"EXIT", "SAIR"}, ActExit, true}};
        }
        return {{{"INSTALL", "INSTALAR"}, ActInstall, CanInstall()}, {{"EXIT", "SAIR"}, ActExit, true}};
    }
    case Phase::Running:
        // CANCEL is greyed out once a stop is under way.
        return {{{"CANCEL", "CANCELAR"}, ActCancel, !Stopping()}};
    case Phase::Done:
        if (g_inst.bundle) return {{{"PLAY", "JOGAR"}, ActPlay, true}, {{"FINISH", "CONCLUIR"}, ActFinish, true}};
        return {{{"PLAY", "JOGAR"}, ActPlay, true},
                {{"OPEN FOLDER", "ABRIR PASTA"}, ActOpenFolder, true},
                {{"EXIT", "SAIR"}, ActExit, true}};
    case Phase::Failed:
        // A failure of the assets alone still leaves a game to play, so PLAY is offered beside the
        // retry.
        if (AssetsOnlyFailed()) {
            return {{{"TRY AGAIN", "TENTAR DE NOVO"}, ActAssetsRetry, true},
                    {{"PLAY", "JOGAR"}, ActPlay, true},
                    {{"OPEN LOG", "ABRIR LOG"}, ActOpenLog, true},
                    {{"EXIT", "SAIR"}, ActExit, true}};
        }
        return {{{"TRY AGAIN", "TENTAR DE NOVO"}, ActTryAgain, true},
                {{"OPEN LOG", "ABRIR LOG"}, ActOpenLog, true},
                {{"EXIT", "SAIR"}, ActExit, true}};
    }
    return {};
}

// What the screen of this frame wants of the focus: its main action is PLAY
// where the game can be played, else FINISH or EXIT; INSTALL on the setup
// screen; BACK on the result of a verification, repair or uninstallation.
KeyScreen FocusScreen() {
    KeyScreen screen;
    const MaintenanceView task = g_inst.phase == Phase::Setup ? Maintenance() : MaintenanceView();
    // The id packs phase * 8, plus 4 in bundle mode, plus 0 / 1 / 2 for no maintenance / running /
    // result. For example, a phase of value 1 in bundle mode with a verify result gives 8 + 4 + 2
    // = 14. Each change of these gives a new id, so the focus is placed anew.
    screen.id = static_cast<int>(g_inst.phase) * 8 + (g_inst.bundle ? 4 : 0) +
                (task.kind == MaintenanceKind::None ? 0 : task.running ? 1 : 2);
    screen.rows = (g_inst.phase == Phase::Setup && task.kind == MaintenanceKind::None) ||
                  (g_inst.phase == Phase::Done && g_inst.bundle);
    const std::vector<Entry> entries = MenuEntries();
    const auto find = [&](int id) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].id == id) return static_cast<int>(i);
        }
        return -1;
    };
    switch (g_inst.phase) {
    case Phase::Setup:
        // waitRowId is set on every setup screen, but BeginKeyFrame uses it only while the main
        // entry waits.
        screen.mainEntry = task.kind == MaintenanceKind::None ? find(ActInstall) : find(ActBack);
        // Until INSTALL can be taken: the game folder's row, which asks for
        // a folder and changes nothing by itself.
        screen.waitRowId = RowGame;
        break;
    case Phase::Running:
        screen.mainEntry = find(ActCancel);
        break;
    case Phase::Done:
    case Phase::Failed:
        // The first of PLAY, FINISH and EXIT that is present and enabled wins. For example, an
        // ordinary failure has no PLAY or FINISH, so EXIT at index 2 becomes the main entry.
        for (int want : {ActPlay, ActFinish, ActExit}) {
            const int at = find(want);
            if (at >= 0 && entries[at].enabled) {
                screen.mainEntry = at;
                break;
            }
        }
        break;
    }
    // With no main entry this is false, and BeginKeyFrame then puts the focus on the first entry.
    screen.mainReady = screen.mainEntry >= 0 && entries[screen.mainEntry].enabled;
    return screen;
}

// Asks before uninstalling, the focus on Cancel: a first key press keeps the
// game.
void AskToUninstall() {
    const std::string question =
        T({"Remove the game from this folder? Your saves, settings, mods and files you added are kept.\n\n",
           "Remover o jogo desta pasta? Seus saves, configurações, mods e arquivos que você adicionou são "
           "mantidos.\n\n"}) +
        ShownFolder(g_inst.installDir);
    // Cancel is the button at index 1 and holds the focus. Only an answer of 0 starts the
    // uninstall, so any other way of closing the dialog keeps the game.
    if (AskButtons(T({"Uninstall", "Desinstalar"}), question,
                   {T({"Uninstall", "Desinstalar"}), T({"Cancel", "Cancelar"})}, true, 1) == 0) {
        StartMaintenance(MaintenanceKind::Uninstall);
    }
}

void PerformAction(int id) {
    switch (id) {
    case ActInstall:
        StartInstall(false);
        break;
    case ActCancel:
        AskToStop(false);
        break;
    case ActPlay:
        OpenLauncher();
        break;
    case ActExit:
        g_quit = true;
        break;
    case ActOpenFolder:
        OpenFolder(PlayDir());
        break;
    case ActTryAgain:
        // Goes back to the setup screen and runs the prerequisite checks again.
        g_inst.phase = Phase::Setup;
        CheckPrerequisites();
        break;
    case ActOpenLog:
        OpenWithDesktop(SetupLog());
        break;
    case ActAssetsRetry:
        StartInstall(true);
        break;
    case ActFinish:
        // FINISH applies the shortcuts before quitting, while EXIT quits without them.
        ApplyShortcuts();
        g_quit = true;
        break;
    case ActVerify:
        StartMaintenance(MaintenanceKind::Verify);
        break;
    case ActRepair:
        StartMaintenance(MaintenanceKind::Repair);
        break;
    case ActUninstall:
        // The question is a dialog of its own over the window, which runs
        // frames: it is asked after this one.
        RunAfterFrame(AskToUninstall);
        break;
    case ActBack:
        CloseMaintenance();
        break;
    default:
        break;
    }
}

// The next enabled entry from `from` in direction `step` (+1 / -1), without
// wrapping; -1 when there is none.
int EnabledNeighbour(const std::vector<Entry>& entries, int from, int step) {
    // Starting from -1 with step +1 finds the first enabled entry, and starting from the count
    // with step -1 finds the last. MenuKeys and FocusMenuEdge both rely on this.
    for (int i = from + step; i >= 0 && i < static_cast<int>(entries.size()); i += step) {
        if (entries[i].enabled) return i;
    }
    return -1;
}

void MenuKeys(const std::vector<Entry>& entries) {
    const int count = static_cast<int>(entries.size());
    if (count == 0) return;
    int& entry = g_keyFocus.entry;
    // A stale index is reset to 0. This happens when the list has shrunk, for example from four
    // entries to two after a phase change.
    if (entry < 0 || entry >= count) entry = 0;
    // Past the last entry the rows follow (the first entry again on a screen
    // without rows), before the first one the rows' last.
    if (KeyPressed(DOWN_KEYS, true)) {
        // Keyboard use turns mouseMode off, so a pointer resting on an entry does not pull the
        // focus back until it moves again.
        g_inst.mouseMode = false;
        const int next = EnabledNeighbour(entries, entry, 1);
        if (next >= 0) {
            entry = next;
        } else if (ScreenHasRows()) {
            FocusRows(1);
        } else if (const int first = EnabledNeighbour(entries, -1, 1); first >= 0) {
            entry = first;
        }
    }
    if (KeyPressed(UP_KEYS, true)) {
        g_inst.mouseMode = false;
        const int next = EnabledNeighbour(entries, entry, -1);
        if (next >= 0) {
            entry = next;
        } else if (ScreenHasRows()) {
            FocusRows(-1);
        } else if (const int last = EnabledNeighbour(entries, count, -1); last >= 0) {
            entry = last;
        }
    }
    if (KeyPressed(SWITCH_KEYS, false) && ScreenHasRows()) {
        g_inst.mouseMode = false;
        FocusRows(0);
    }
    // The area is checked again because Down, Up or Tab earlier in this same call may have sent
    // the focus to the rows. Only a disabled entry is never taken.
    if (g_keyFocus.area == KeyArea::Menu && KeyPressed(TAKE_KEYS, false) && entries[entry].enabled) {
        PerformAction(entries[entry].id);
        return;
    }
    if (KeyPressed(BACK_KEYS, false)) {
        GoBack();
        return;
    }
    // F5 or Start installs from the setup screen whichever entry has the focus, but only when
    // CanInstall allows it.
    if (g_inst.phase == Phase::Setup && KeyPressed({ImGuiKey_GamepadStart, ImGuiKey_F5}, false) && CanInstall()) {
        StartInstall(false);
    }
}

void DrawMenu() {
    const bool dialogOpen = g_modal != Modal::None;
    const ImGuiIO& io = ImGui::GetIO();
    // Any pointer movement turns mouseMode back on.
    if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) g_inst.mouseMode = true;
    // The list is read again after the keys, because an action taken by a key may have changed the
    // phase.
    if (MenuTakesKeys()) MenuKeys(MenuEntries());

    const bool blocked = PointerBlocked();
    const std::vector<Entry> entries = MenuEntries();
    // ImGui's own navigation is turned off for these buttons; the keys are handled only by
    // MenuKeys.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    float my = MENU_TOP;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        // The first entry is larger and each entry adds its size plus 18. For example, with two
        // entries the first is drawn at y 384 and the second at 384 + 54 + 18 = 456.
        const float size = i == 0 ? 54.0f : 42.0f;
        const std::string text = T(entry.text);
        const float width = TextWidth(1, text, size);
        ImGui::PushID(entry.id);
        ImGui::SetCursorScreenPos(g_view.P(LEFT_CENTRE - width / 2.0f - 20.0f, my - 4.0f));
        const bool pressed =
            ImGui::InvisibleButton("menu", ImVec2((width + 40.0f) * g_view.s, (size + 8.0f) * g_view.s));
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        // The age key includes the enabled flag, so INSTALL (id 0) moving from key 0 to key 1
        // counts as a newly drawn button, and a click at that moment is ignored.
        const bool settled = g_menuAges.Settled(i, entry.id * 2 + (entry.enabled ? 1 : 0));
        // The pointer moves the keyboard's focus to the entry it points at.
        if (hovered && g_inst.mouseMode && entry.enabled && !dialogOpen) FocusMenu(static_cast<int>(i));
        const int focused = FocusedMenuEntry();
        // One highlight on the whole screen: the focus, which the pointer
        // moves to what it points at.
        const bool lit = !dialogOpen && entry.enabled && focused == static_cast<int>(i);
        if (lit) FocusFrame(LEFT_CENTRE - width / 2.0f - 20.0f, my - 4.0f, LEFT_CENTRE + width / 2.0f + 20.0f, my + size + 4.0f);
        const Style& style = !entry.enabled ? INFO : (lit ? FOCUS : MENU);
        Draw(1, text, LEFT_CENTRE, my, size, style, 0.5f, 1e9f);
        // A click counts only on an enabled, settled entry, and never while a dialog is open or
        // the click that dismissed one is still held.
        if (pressed && entry.enabled && !blocked && settled) PerformAction(entry.id);
        my += size + 18.0f;
    }
    ImGui::PopItemFlag();
}

// Verify, repair or uninstall: its progress while it runs, then its result.
void DrawMaintenance(const MaintenanceView& task) {
    float y = 120.0f;
    DrawUi(ShownFolder(g_inst.installDir), 859.0f, y, 18.0f, IM_COL32(255, 245, 220, 200), 0.5f, 674.0f);
    y += 44.0f;
    if (task.running) {
        // A negative progress is shown as 0. For example, 0.537 lights 53 of the 100 stars and
        // shows "53%".
        const int lit = task.progress < 0.0f ? 0 : static_cast<int>(task.progress * 100.0f);
        DrawStars(600.0f, y, lit, 100, TITLE);
        Draw(0, std::to_string(lit) + "%", 1166.0f, y + 2.0f, 24.0f, TITLE, 1.0f, 1e9f);
        return;
    }
    Draw(0, task.summary, 859.0f, y, 22.0f, task.ok ? SELECTED : WARNING, 0.5f, 674.0f);
    y += 44.0f;
    for (const std::string& line : task.lines) {
        DrawUi(line, 522.0f, y, 16.0f, IM_COL32(255, 245, 220, 220), 0.0f, 674.0f);
        y += 24.0f;
    }
}

void DrawPanel() {
    DrawPanelTitle(PanelTitle());
    switch (g_inst.phase) {
    case Phase::Setup:
        // While a task runs or its result is shown, it takes the place of the install rows.
        if (const MaintenanceView task = Maintenance(); task.kind != MaintenanceKind::None) {
            DrawMaintenance(task);
        } else {
            DrawRows(InstallRows(), true);
        }
        break;
    case Phase::Running:
        DrawProgress();
        break;
    case Phase::Done:
        if (g_inst.bundle) {
            DrawRows(DoneRows(), false);
            Draw(1, T({"READY!", "PRONTO!"}), 859.0f, 656.0f, 40.0f, GOLD, 0.5f, 1e9f);
        } else {
            DrawProgress();
        }
        break;
    case Phase::Failed:
        DrawProgress();
        break;
    }
}

// These two hooks reach the installer through SetInstallerUi, so installer code can open the
// message dialog or end the program.
void MessageHook(const std::string& line0, const std::string& line1) { OpenMessage(line0, line1); }

void QuitHook() { g_quit = true; }

} // namespace

// The click that closed a dialog is still down in later frames, so the pointer stays blocked until
// it is released and does not press what lies under the dialog.
bool PointerBlocked() { return g_modal != Modal::None || g_clickHeld; }

std::string PanelTitle() {
    switch (g_inst.phase) {
    case Phase::Setup: {
        const MaintenanceView task = Maintenance();
        switch (task.kind) {
        case MaintenanceKind::None:
            break;
        case MaintenanceKind::Uninstall:
            if (task.running) return T({"UNINSTALLING...", "DESINSTALANDO..."});
            return task.ok ? T({"REMOVED", "REMOVIDO"}) : T({"NOT ALL REMOVED", "NEM TUDO FOI REMOVIDO"});
        case MaintenanceKind::Verify:
            if (task.running) return T({"VERIFYING...", "VERIFICANDO..."});
            return task.ok ? T({"ALL RIGHT", "TUDO CERTO"}) : T({"PROBLEMS FOUND", "PROBLEMAS ENCONTRADOS"});
        case MaintenanceKind::Repair:
            if (task.running) return T({"REPAIRING...", "REPARANDO..."});
            return task.ok ? T({"REPAIRED", "REPARADO"}) : T({"REPAIR FAILED", "O REPARO FALHOU"});
        }
        // The setup screen without a maintenance task reaches this title through the break above.
        return T({"INSTALLATION", "INSTALAÇÃO"});
    }
    case Phase::Running:
        return Stopping() ? T({"STOPPING...", "INTERROMPENDO..."}) : T({"INSTALLING...", "INSTALANDO..."});
    case Phase::Done:
        return T({"INSTALLED", "INSTALADO"});
    case Phase::Failed:
        // A stop the player asked for is not a failure.
        if (StoppedByPlayer()) return T({"INSTALLATION STOPPED", "INSTALAÇÃO INTERROMPIDA"});
        // A failure in the assets alone leaves a playable game, so the title says so.
        return AssetsOnlyFailed() ? T({"THE GAME IS READY", "O JOGO ESTÁ PRONTO"})
                                  : T({"SOMETHING WENT WRONG", "ALGO DEU ERRADO"});
    }
    return {};
}

void NoteDismissingClick() { g_clickHeld = true; }

void OpenMessage(const std::string& line0, const std::string& line1) {
    g_message[0] = line0;
    g_message[1] = line1;
    g_modal = Modal::Message;
    // Records the frame in which the dialog opened, so the key press that opened it cannot also
    // close it.
    NoteModalOpened();
}

int ModalFrame() { return g_modalFrame; }

// Without an ImGui context the frame is -1, so keys close the dialog in any frame.
void NoteModalOpened() { g_modalFrame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : -1; }

void CloseRequested() {
    // Closing the window during an install that is not already stopping asks first; otherwise the
    // installer exits, passing g_quit.
    if (g_inst.phase == Phase::Running && !Stopping()) {
        AskToStop(true);
        return;
    }
    InstallerExit(g_quit);
}

// Back during an install asks to stop it unless a stop is already under way; on other screens it
// applies the shortcuts and quits, as FINISH does.
void GoBack() {
    if (g_inst.phase == Phase::Running) {
        if (!Stopping()) AskToStop(false);
        return;
    }
    ApplyShortcuts();
    g_quit = true;
}

bool FocusMenuEdge(bool last) {
    const std::vector<Entry> entries = MenuEntries();
    const int count = static_cast<int>(entries.size());
    // Returns false when no entry is enabled, for example with the empty menu of a running task.
    const int entry = last ? EnabledNeighbour(entries, count, -1) : EnabledNeighbour(entries, -1, 1);
    if (entry < 0) return false;
    FocusMenu(entry);
    return true;
}

void InstallScreenHooks() {
    // DrawInstallerContents calls this at the start of every frame.
    InstallerUi ui;
    ui.message = MessageHook;
    ui.quit = QuitHook;
    SetInstallerUi(ui);
}

void DrawInstallerLeft() {
    float y = 184.0f;
    if (g_logo.view && g_logo.w > 0) {
        // The logo is scaled to 404 units wide, keeping its aspect. For example, an 808 × 300
        // image becomes 150 tall, and the title below it starts at 34 + 150 − 6 = 178.
        const float logoH = static_cast<float>(g_logo.h) * 404.0f / static_cast<float>(g_logo.w);
        g_draw->AddImage(g_logo.Id(), g_view.P(34.0f, 34.0f), g_view.P(438.0f, 34.0f + logoH));
        y = 34.0f + logoH - 6.0f;
    } else {
        Draw(1, "VELKOR OF THE OMBRAX", LEFT_CENTRE, 124.0f, 46.0f, TITLE, 0.5f, 420.0f);
    }
    Draw(1, "LUMENFALL", LEFT_CENTRE, y, 38.0f, GOLD, 0.5f, 420.0f);

    DrawMenu();

    if (g_inst.bundle) {
        std::string line = T({"Installer", "Instalador"});
        // The payload's tag is added only when it is not empty.
        if (!g_payload.tag.empty()) line += " " + g_payload.tag;
        line += T({": builds the game from your own copy", ": monta o jogo a partir da sua cópia"});
        DrawUi(line, LEFT_CENTRE, 650.0f, 17.0f, BOTTOM_LINE, 0.5f, 430.0f);
        DrawUi(T({"Everything included: nothing else to install", "Tudo incluído: nada mais para instalar"}),
               LEFT_CENTRE, 674.0f, 15.0f, BOTTOM_NOTE, 0.5f, 430.0f);
    } else {
        DrawUi(T({"Installer: builds the game from your own copy", "Instalador: monta o jogo a partir da sua cópia"}),
               LEFT_CENTRE, 650.0f, 17.0f, BOTTOM_LINE, 0.5f, 430.0f);
        DrawUi(paths::ExeDir().u8string(), LEFT_CENTRE, 674.0f, 15.0f, BOTTOM_NOTE, 0.5f, 430.0f);
    }
}

void DrawModal() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    g_draw->AddRectFilled(ImVec2(0.0f, 0.0f), display, DIM);
    // Both lines wrapped to the dialog's width at one size each, never
    // shrunk: a folder is shown whole, broken between its folders.
    const std::vector<std::string> head = WrapText(0, g_message[0], MESSAGE_HEAD, MESSAGE_WIDTH);
    std::vector<std::string> body = WrapText(0, g_message[1], MESSAGE_BODY, MESSAGE_WIDTH);
    // An empty second line is cleared so that it adds neither lines nor the 10-unit gap.
    if (g_message[1].empty()) body.clear();
    const float textH = static_cast<float>(head.size()) * MESSAGE_HEAD_PITCH + (body.empty() ? 0.0f : 10.0f) +
                        static_cast<float>(body.size()) * MESSAGE_BODY_PITCH;
    // The box is at least 220 tall and centred on y 360. For example, 2 heading lines and 3 body
    // lines give 72 + 10 + 93 = 175, so the box is 305 tall with its top at 207.5.
    const float boxH = std::max(220.0f, textH + 130.0f);
    const float top = 360.0f - boxH * 0.5f;
    DrawFrame(300.0f, top, 980.0f, top + boxH);
    float y = top + 46.0f;
    for (const std::string& line : head) {
        Draw(0, line, 640.0f, y, MESSAGE_HEAD, HELP, 0.5f, MESSAGE_WIDTH);
        y += MESSAGE_HEAD_PITCH;
    }
    y += 10.0f;
    for (const std::string& line : body) {
        Draw(0, line, 640.0f, y, MESSAGE_BODY, HELP, 0.5f, MESSAGE_WIDTH);
        y += MESSAGE_BODY_PITCH;
    }
    const float buttonY = top + boxH - 68.0f;
    const float okWidth = TextWidth(0, "OK", 30.0f);
    // The gamepad's A only to a player on the gamepad.
    const bool icon = g_haveFonts && GamepadPrompts();
    const float iconWidth = icon ? TextWidth(1, IconText(CONFIRM_ICON), 32.0f) + 8.0f : 0.0f;
    // The icon and OK are centred together on x 640.
    const float left = 640.0f - (iconWidth + okWidth) * 0.5f;
    FocusFrame(left - 16.0f, buttonY - 8.0f, left + iconWidth + okWidth + 16.0f, buttonY + 38.0f);
    const float x = icon ? Icon(CONFIRM_ICON, left, buttonY - 2.0f, 32.0f) + 8.0f : left;
    Draw(0, "OK", x, buttonY, 30.0f, FOCUS, 0.0f, 1e9f);
    // The key that opened the dialog does not close it, nor does a click in
    // its first half second (the second click of a double click).
    const bool settled = g_messageAges.Settled(0, 1);
    // Keys are taken only after the frame in which the dialog opened.
    const bool keys = ImGui::GetFrameCount() > g_modalFrame;
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && settled;
    if ((keys && KeyPressed({ImGuiKey_GamepadFaceDown, ImGuiKey_GamepadFaceRight, ImGuiKey_Enter,
                             ImGuiKey_KeypadEnter, ImGuiKey_Escape},
                            false)) ||
        clicked) {
        g_modal = Modal::None;
        // When a click closed the dialog, the rest of the screen stays blocked until that click is
        // released.
        g_clickHeld = clicked;
    }
}

void DrawInstallerContents() {
    InstallScreenHooks();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The view is recomputed every frame from the current window size.
    g_view = ViewFor(display.x, display.y);

    ClearDrawnTexts();
    UpdateInstaller();
    // In an unattended run, the result can close the message dialog or end the program.
    const UnattendedResult unattended = UpdateUnattended(g_modal == Modal::Message, !InstallerShotsDone());
    if (unattended.closeMessage) g_modal = Modal::None;
    if (unattended.quit) g_quit = true;
    // An installation that ended while the question was open needs no answer.
    if (g_modal == Modal::StopQuestion && g_inst.phase != Phase::Running) g_modal = Modal::None;
    // This runs after the state updates and before any drawing, so the screen id reflects this
    // frame's phase and dialog.
    BeginKeyFrame(g_modal != Modal::None, FocusScreen());

    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(display);
    ImGui::Begin("installer", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoNav);
    // The drawing helpers draw into g_draw; for the dialogs it is switched to the foreground list
    // so that they lie over everything else.
    g_draw = ImGui::GetWindowDrawList();

    if (g_backdrop.view) {
        ImGui::GetBackgroundDrawList()->AddImage(g_backdrop.Id(), ImVec2(0.0f, 0.0f), display, ImVec2(0.0f, 0.0f),
                                                 ImVec2(1.0f, 1.0f), IM_COL32_WHITE);
    }
    DrawFrame(462.0f, 84.0f, 1256.0f, 642.0f);
    DrawInstallerLeft();
    DrawPanel();

    if (g_modal == Modal::Message) {
        g_draw = ImGui::GetForegroundDrawList();
        DrawModal();
    } else if (g_modal == Modal::StopQuestion) {
        g_draw = ImGui::GetForegroundDrawList();
        DrawStopQuestion();
    }
    ImGui::End();
    // Rows and menu have seen this frame's release of a dismissing click.
    if (g_clickHeld && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) g_clickHeld = false;

    // The shots are taken last, after the whole frame has been built.
    TakeShots();
}
