#pragma once
// The desktop's folder dialog run beside the caller: zenity, else kdialog,
// else the desktop portal's chooser shown by a helper program, each in a child
// process whose answer is looked at without waiting, so that a window keeps
// drawing while the dialog is open and a dialog that never answers can be
// given up. One object is used by one thread at a time.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace plat {

enum class PickerKind { None, Zenity, Kdialog, Portal };

class FolderPicker {
public:
    FolderPicker() = default;
    FolderPicker(const FolderPicker&) = delete;
    FolderPicker& operator=(const FolderPicker&) = delete;
    // A dialog still open is closed.
    ~FolderPicker();

    // Opens the dialog titled `title` in `start` (the home folder when empty)
    // and returns at once. `portalHelper` is the program that shows the
    // portal's chooser (it is run as `portalHelper --choose-folder TITLE
    // START`, see RunPortalFolderHelper); empty when there is none. False,
    // with Problem() saying why, when no dialog can be started.
    bool Start(const std::string& title, const std::filesystem::path& start,
               const std::filesystem::path& portalHelper);
    // True once the dialog has answered (or failed): Folder() is then the
    // choice, empty when the player cancelled; Problem() is not empty when
    // the dialog could not be shown after all (no portal answered).
    bool Poll();
    // Ends the dialog's processes; Poll() is then true with no folder.
    void Close();

    PickerKind Kind() const { return m_kind; }
    bool Open() const { return m_pid > 0; }
    const std::filesystem::path& Folder() const { return m_folder; }
    const std::string& Problem() const { return m_problem; }

private:
    void Finish(int status);

    PickerKind m_kind = PickerKind::None;
    pid_t m_pid = 0;
    int m_output = -1;
    std::string m_text;
    std::filesystem::path m_folder;
    std::string m_problem;
    bool m_done = false;
};

// The name of a picker kind for the log: "zenity", "kdialog", "the desktop
// portal", "none".
const char* PickerName(PickerKind kind);

// The helper program's side: shows the desktop portal's folder chooser through
// SDL (the video subsystem must be able to start on a desktop session), waits
// for the answer and writes one line to standard output: "folder PATH",
// "cancel", or "error REASON" with a reason a player can read. Returns the
// exit code (0 when the chooser answered).
int RunPortalFolderHelper(const std::string& title, const std::filesystem::path& start);

// A reason from SDL's file dialog put into words a player can read.
std::string ReadablePortalProblem(const std::string& sdlError);

} // namespace plat
