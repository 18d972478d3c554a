#pragma once
// Process-level services of the platform layer: dynamic libraries, the running
// program's path and command line, child processes, environment variables, and
// native dialogs through the desktop tools.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plat {

enum class MessageKind { Info = 0, Warning = 1, Error = 2 };

void* OpenLibrary(const std::filesystem::path& path);
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);
// The last library-loading error of this thread (reported once), else strerror(errno).
std::string LastErrorText();
std::string LibraryFileVersion(const std::filesystem::path& path);

std::filesystem::path ExecutablePath();
uint32_t CurrentProcessId();
std::vector<std::string> CommandLineArguments();
uint32_t StartSelf(const std::vector<std::string>& arguments);
bool WaitForProcessExit(uint32_t pid, uint32_t timeoutMs);
// Starts `exe` (no PATH search) with `args`, standard output and error on
// `output` when it is >= 0, in `cwd` when not empty, leading a new process
// group when `group`. With `dieWithParent` the child is killed (SIGKILL) when
// the calling thread ends, which for the main thread means when this process
// ends in any way, SIGKILL included; a child whose parent is already gone by
// then exits at once with 127. Returns the process id; 0 on failure, with
// errno saying why, also when the program could not be run (missing, not
// executable, a broken interpreter line: the child reports execv's error
// before this returns, and is reaped).
pid_t Spawn(const std::filesystem::path& exe, const std::vector<std::string>& args,
            const std::filesystem::path& cwd, int output, bool group, bool dieWithParent = false);
// The first executable regular file `name` in the folders of $PATH (or of
// /usr/bin:/bin when PATH is unset), as a shell would find the command;
// empty when there is none.
std::filesystem::path FindProgram(const char* name);
void SetEnvironment(const char* name, const char* value);
// The user's home folder: $HOME when it is an absolute path, else the home of
// the user's entry in the password database (never a shared folder); empty
// when neither is known.
std::filesystem::path HomeFolder();
// An XDG base folder: $`name` when it is an absolute path (relative values are
// ignored, as the freedesktop base-directory rules say), else `fallback`.
std::filesystem::path XdgFolder(const char* name, const std::filesystem::path& fallback);
bool DisablePowerThrottling();
int CompareNoCase(const char* a, const char* b);
[[noreturn]] void ExitProcess(uint32_t exitCode);

// What a folder picker gave: the folder (empty when the user cancelled), and
// whether any picker could be shown at all; when none could, `problem` says
// why and what to install.
struct FolderChoice {
    std::filesystem::path folder;
    bool shown = false;
    std::string problem;
};
// Asks for a folder with zenity, else kdialog, else SDL's folder dialog (which
// asks the desktop portal, xdg-desktop-portal). Blocks until the user answers.
// Main thread.
FolderChoice ChooseFolder(const char* title, void* owner);
// ChooseFolder's folder alone.
std::filesystem::path PickFolder(const char* title, void* owner);
// SDL's folder dialog, the last resort of ChooseFolder: false (with `problem`)
// when SDL has no way to show one here. `owner` is an SDL window or null.
bool PickFolderWithSdl(const char* title, void* owner, std::filesystem::path& folder, std::string& problem);
void ShowMessageBox(const char* title, const char* text, MessageKind kind, void* owner);
bool DesktopDisplayMode(int& width, int& height, int& refreshHz);

} // namespace plat
