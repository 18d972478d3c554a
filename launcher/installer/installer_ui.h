#pragma once
// The two ways the installer engine reaches the screen without including it:
// the message dialog and the end of the frame loop.
#include <string>

// The screen owns the message dialog (two lines, already in the shown
// language) and the frame loop's quit flag. It installs its handlers once at
// start-up; engine operations then call ShowMessage / RequestQuit. Without a
// message handler the last message is only kept (LastMessage); without a quit
// handler the request is only recorded (QuitRequested). Every message is
// also logged, and written to standard error in an unattended run
// (--autofinish). Main thread.
struct InstallerUi {
    void (*message)(const std::string& line0, const std::string& line1) = nullptr;
    void (*quit)() = nullptr;
};
void SetInstallerUi(const InstallerUi& ui);
void ShowMessage(const std::string& line0, const std::string& line1);
void RequestQuit();
// The last message shown through ShowMessage (both lines), and whether a quit
// was requested; ClearInstallerUiState forgets both.
std::string LastMessage(int line);
bool QuitRequested();
void ClearInstallerUiState();
