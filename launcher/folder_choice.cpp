// The installer's folder choice: the desktop's dialog beside a window that
// keeps drawing, or the folder browser inside the window.
#include "launcher/folder_choice.h"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/installer/installer_state.h"
#include "launcher/screen/dialog_view.h"
#include "launcher/screen/folder_browser.h"
#include "launcher/screen/screen_draw.h"
#include "launcher/window.h"
#include "runtime/log.h"
#include "runtime/platform/folder_picker.h"

namespace fs = std::filesystem;

namespace {

// The portal helper set by SetPortalHelper, handed to every FolderPicker::Start; an empty path is
// passed on as it is.
fs::path g_portalHelper;

// How often the dots after "Waiting" change, in milliseconds.
constexpr Uint64 DOTS_MS = 500;

// Open while the desktop's dialog runs. Answered or Failed when Poll reports its end, without or
// with a problem. Cancelled from Cancel, Browse from the "Choose here" button. Every value but
// Open ends the wait through Done.
enum class WaitEnd { Open, Answered, Failed, Cancelled, Browse };

// The wait for the desktop's folder dialog, over the installer's window.
class PickerWait : public WindowDialog {
public:
    PickerWait(plat::FolderPicker& picker, const std::string& prompt) : m_picker(picker), m_prompt(prompt) {
        m_buttons.Reset(0);
    }
    // The picker is polled only while the wait is open, so it is never polled again after Close.
    // Once an end is set, nothing more is drawn and RunWindowDialog finds Done true.
    void Draw() override {
        if (m_end == WaitEnd::Open && m_picker.Poll())
            m_end = m_picker.Problem().empty() ? WaitEnd::Answered : WaitEnd::Failed;
        if (m_end != WaitEnd::Open) return;

        const bool portal = m_picker.Kind() == plat::PickerKind::Portal;
        // The dot count cycles 0 to 3, one step per DOTS_MS. At 1700 ms, 1700 / 500 = 3 and 3 % 4
        // = 3, so there are three dots and no padding spaces. Dots plus spaces always add up to
        // three characters.
        const int dots = static_cast<int>(SDL_GetTicks() / DOTS_MS % 4);
        const std::string waiting =
            std::string(InstallerText("Waiting for the desktop's folder dialog", "Aguardando a janela de pastas do desktop")) +
            std::string(static_cast<size_t>(dots), '.') + std::string(static_cast<size_t>(3 - dots), ' ');
        const std::string help =
            portal ? InstallerText("The desktop portal is asked for its folder dialog. If none appears, choose the "
                                   "folder here in the installer instead.",
                                   "O portal do desktop foi chamado para mostrar a janela de pastas. Se nenhuma "
                                   "aparecer, escolha a pasta aqui no instalador.")
                   : InstallerText("Choose the folder in the desktop's folder dialog; the installer goes on when it "
                                   "closes.",
                                   "Escolha a pasta na janela de pastas do desktop; o instalador continua quando ela "
                                   "fechar.");
        std::vector<DialogLine> lines = WrapDialogText(m_prompt + "\n\n" + help, DIALOG_TEXT, DIALOG_TEXT_WIDTH);
        // The box height is a fixed part plus one DIALOG_LINE for each wrapped line and half a
        // DIALOG_LINE for each gap line, matching what DrawDialogLines lays out.
        float height = 40.0f + DIALOG_LINE * 1.5f + 20.0f + 90.0f;
        for (const DialogLine& line : lines) height += line.gap ? DIALOG_LINE / 2.0f : DIALOG_LINE;
        const float top = DrawDialogBox(height);
        // The headline stays put while its dots change.
        const float left = 640.0f - TextWidth(0, waiting, DIALOG_TEXT + 4.0f) / 2.0f;
        ::Draw(0, waiting, left, top + 36.0f, DIALOG_TEXT + 4.0f, GOLD, 0.0f, 1e9f);
        const float y = DrawDialogLines(lines, top + 40.0f + DIALOG_LINE * 1.5f);
        const std::vector<std::string> labels = {InstallerText("Choose here", "Escolher aqui"),
                                                 InstallerText("Cancel", "Cancelar")};
        // Index 0 is "Choose here" and 1 is "Cancel". Any other value leaves the wait open for the
        // next frame.
        const int taken = m_buttons.Draw(labels, y + 30.0f, true);
        if (taken == 0) {
            // The desktop's dialog is closed before the wait ends with Browse, so it does not stay
            // open beside the installer's own browser.
            m_picker.Close();
            m_end = WaitEnd::Browse;
        } else if (taken == 1) {
            Cancel();
        }
    }
    // Reached from the Cancel button as well. Closing the picker first leaves no desktop dialog
    // open after the wait.
    void Cancel() override {
        m_picker.Close();
        m_end = WaitEnd::Cancelled;
    }
    bool Done() const override { return m_end != WaitEnd::Open; }
    WaitEnd End() const { return m_end; }

private:
    plat::FolderPicker& m_picker;
    std::string m_prompt;
    DialogButtons m_buttons;
    WaitEnd m_end = WaitEnd::Open;
};

// `shown` is always true here, so an empty folder means the player left the browser without a
// choice. The note is logged after ": " only when it is not empty.
plat::FolderChoice Browse(const std::string& prompt, const fs::path& start, const std::string& note) {
    plat::FolderChoice choice;
    choice.shown = true;
    Log("[setup] folder browser of the installer's window%s%s", note.empty() ? "" : ": ", note.c_str());
    BrowseForFolder(prompt, start, note, choice.folder);
    Log("[setup] folder %s in the installer's folder browser",
        choice.folder.empty() ? "not chosen" : ("chosen: " + choice.folder.string()).c_str());
    return choice;
}

} // namespace

void SetPortalHelper(const fs::path& program) { g_portalHelper = program; }

// A substring match, so a list such as "gamescope:other" counts too. An unset variable gives
// false.
bool GameModeSession() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop && std::strstr(desktop, "gamescope") != nullptr;
}

plat::FolderChoice ChooseFolderForInstaller(const std::string& prompt, const fs::path& start) {
    // The window is on screen before the desktop's dialog is asked for, so
    // that a dialog that is slow to come (or never comes) meets a window
    // saying that it waits.
    if (!OpenWindowForDialogs()) return plat::ChooseFolder(prompt.c_str(), nullptr);

    // An empty start falls back to the home folder for every way of choosing below.
    const fs::path from = start.empty() ? plat::HomeFolder() : start;
    // Gamepad input or game mode skips the desktop's dialog entirely. The game-mode note is shown
    // only when the last input did not come from a gamepad, which gets an empty note.
    if (LastInputFromGamepad() || GameModeSession()) {
        return Browse(prompt, from,
                      LastInputFromGamepad() ? std::string() : std::string(InstallerText(
                                                                   "Game mode: the folder is chosen here.",
                                                                   "Modo de jogo: a pasta é escolhida aqui.")));
    }

    const std::string noPicker =
        InstallerText("No folder dialog of the desktop can be shown here (zenity, kdialog or a desktop portal): "
                      "choose the folder in the installer.",
                      "Nenhuma janela de pastas do desktop pode ser mostrada aqui (zenity, kdialog ou um portal "
                      "do desktop): escolha a pasta no instalador.");
    plat::FolderPicker picker;
    // A picker that cannot even start is logged with its problem, and the in-window browser is
    // opened with the no-dialog note instead.
    if (!picker.Start(prompt, from, g_portalHelper)) {
        Log("[setup] no folder dialog of the desktop: %s", picker.Problem().c_str());
        return Browse(prompt, from, noPicker);
    }
    Log("[setup] folder dialog: %s, starting in %s", plat::PickerName(picker.Kind()), from.c_str());
    PickerWait wait(picker, prompt);
    // When the wait cannot run in the window, a default-constructed choice is returned.
    if (!RunWindowDialog(wait)) return plat::FolderChoice();

    plat::FolderChoice choice;
    choice.shown = true;
    switch (wait.End()) {
    case WaitEnd::Answered:
        choice.folder = picker.Folder();
        // An answer with an empty folder is the desktop dialog's own cancel; it is still returned
        // with `shown` true.
        if (choice.folder.empty()) {
            Log("[setup] the folder dialog (%s) was cancelled", plat::PickerName(picker.Kind()));
        } else {
            Log("[setup] folder chosen in the folder dialog (%s): %s", plat::PickerName(picker.Kind()),
                choice.folder.c_str());
        }
        return choice;
    case WaitEnd::Failed:
        Log("[setup] the folder dialog (%s) could not be shown: %s", plat::PickerName(picker.Kind()),
            picker.Problem().c_str());
        return Browse(prompt, from, noPicker);
    case WaitEnd::Browse:
        Log("[setup] the folder dialog (%s) was given up for the installer's folder browser",
            plat::PickerName(picker.Kind()));
        // A browser the player asked for gets no note.
        return Browse(prompt, from, {});
    case WaitEnd::Cancelled:
    // Open is handled with Cancelled: both are logged as a close from the window and end with
    // `shown` true and an empty folder, meaning a cancel.
    case WaitEnd::Open:
        Log("[setup] the folder dialog (%s) was closed from the installer's window", plat::PickerName(picker.Kind()));
        break;
    }
    return choice;
}
