#pragma once
// The installer's whole screen, drawn once per frame by the frame loop between
// ImGui::NewFrame and ImGui::Render: it advances the installer state, applies
// the unattended rules and composes the page on the virtual screen: backdrop,
// logo and menu on the left, the framed panel of the current phase on the
// right, and the in-window message dialog on top.
#include <string>

// Which in-window dialog is open: none, the message dialog, the question
// asked before a running installation is stopped (screen/stop_question.h), or
// a dialog the frame loop draws over the screen (WindowDialog, window.h).
enum class Modal { None, Message, StopQuestion, Window };

extern Modal g_modal;
// The dialog's two lines, already in the shown language. Set both, then set
// g_modal to Modal::Message.
extern std::string g_message[2];

// True while clicks must not reach the rows and the menu: the dialog is open,
// or the mouse button that dismissed it is still held (its release would
// otherwise press whatever lies under the pointer).
bool PointerBlocked();
// A dialog was closed by a click: its button is still held, and its release
// must not press what lies beneath.
void NoteDismissingClick();

// Opens the message dialog with two lines (the engine reaches it through
// ShowMessage once the screen's hooks are installed).
void OpenMessage(const std::string& line0, const std::string& line1);
// Connects the engine's message and quit requests to the dialog and to the
// frame loop's quit flag. DrawInstallerContents does it on every frame; the
// frame loop may call it earlier so that start-up messages are shown too.
void InstallScreenHooks();

// A window close request or a quit event: while an installation runs (and no
// stop is under way) the player is asked first; otherwise the installer
// leaves (InstallerExit). Main thread, between frames.
void CloseRequested();
// Escape / the gamepad's B outside the rows: while installing, the question
// before stopping; elsewhere the program ends (after the shortcuts of a
// finished single-file installation).
void GoBack();
// Moves the keyboard focus to the first (`last` false) or last enabled entry
// of the menu; false when no entry is enabled (the focus stays).
bool FocusMenuEdge(bool last);
// The ImGui frame in which the open dialog appeared: the key that opened it
// is not taken by it too (-1 before any frame).
int ModalFrame();
// Notes that a dialog opens now.
void NoteModalOpened();

// The title of the right-hand panel for the current phase, in the shown
// language.
std::string PanelTitle();

// The frame function.
void DrawInstallerContents();
// The left column: logo, title, the menu of the current phase, bottom lines.
void DrawInstallerLeft();
// The message dialog over the whole window.
void DrawModal();
