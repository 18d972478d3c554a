#pragma once
// The installer window: SDL window and renderer, Dear ImGui on top of them,
// the fonts and art textures, the frame loop and the shutdown. Everything here
// belongs to the main thread.
#include <SDL3/SDL.h>

#include <filesystem>
#include <functional>

extern SDL_Window* g_window;      // the only window
extern SDL_Renderer* g_renderer;  // its renderer
extern bool g_artLoaded;          // the game art finished loading in time
extern bool g_haveFonts;          // the game's bitmap fonts are used on the screen (== g_artLoaded)
extern bool g_quit;               // ends the frame loop
extern int g_backdropW;           // pixel size g_backdrop was composed for; 0 before the first
extern int g_backdropH;

// Base window size in screen units (the virtual screen of the installer page).
inline constexpr int BASE_WIDTH = 1280;
inline constexpr int BASE_HEIGHT = 720;
inline constexpr int MIN_WIDTH = 800;
inline constexpr int MIN_HEIGHT = 480;
// Longest wait for the game-art loader before the window content is built.
inline constexpr int ART_WAIT_MS = 8000;

// Steps 9 to 11 of start-up and everything after: window, renderer, ImGui,
// fonts and art, InitInstaller, the frame loop and the shutdown. A non-empty
// `screenshot` is the single-screenshot mode. Returns the exit code: 1 when SDL
// or the window cannot start, else the installer's final code.
int RunWindow(const std::filesystem::path& screenshot);

// ---- pieces of RunWindow, in the order it calls them ------------------------

// The window scale: 1 for a screenshot, else the larger of the display's
// content scale (1 when not above 0) and 2/3 of the usable area over the base
// size, but at most 0.9 of the usable area over the base size.
float WindowScale(bool screenshot, int usableW, int usableH, float contentScale);
// SDL, window, renderer and ImGui. 0 on success, else the exit code (1) after
// the log line and the message box.
int OpenWindow(bool screenshot);
// Awaits the art (at most ART_WAIT_MS), builds the fonts and the art textures.
void LoadScreenArt();
// One turn of the frame loop: the events, then a frame built and, when it
// differs from the one on screen (or a picture of it is due), rendered and
// presented. Turns are paced to the display's refresh rate whether or not
// vertical sync works, except while a screenshot is due (pictures are taken a
// number of frames after their state began). `frames` counts rendered frames
// for the single screenshot.
enum class FrameTurn { Quit, Idle, Drawn, Unchanged };
FrameTurn RunFrame(const std::filesystem::path& screenshot, int& frames);
// How long the loop may rest for input after an unchanged frame; 0 while
// input is settling or pictures are being taken.
Uint32 IdleWaitMs(const std::filesystem::path& screenshot);
// Rests up to `ms` or until input is waiting.
void RestForInput(Uint32 ms);
// SIGINT, SIGTERM and SIGHUP end the frame loop like a quit request; under
// --autofinish the program then ends with 128 + the signal number. A second
// such signal ends the program at once.
void InstallQuitSignals();
// The quit signal that has come (its number), 0 while none has. Any thread.
int QuitSignal();
// Installer shutdown, the DLSS check, ImGui and SDL in that order.
void CloseWindow();

// What the frame loop has done since the window opened.
struct FrameCounters {
    int drawn = 0;      // frames built and presented
    int unchanged = 0;  // frames built that looked like the one on screen
    int idle = 0;       // turns spent minimised
    int backdrops = 0;  // background compositions
};
extern FrameCounters g_frameCounters;
// Tests: treat the window as minimised whatever SDL says (the offscreen video
// driver cannot minimise).
void SetMinimisedForTests(bool minimised);

// ---- the installer's own dialogs over the window -----------------------------

// A dialog of the installer's own (a question, the wait for the desktop's
// folder dialog, the folder browser), drawn over the window while a step that
// waits for the player runs: the frame loop keeps turning, the screen beneath
// keeps drawing and working but takes no input. Main thread.
class WindowDialog {
public:
    virtual ~WindowDialog() = default;
    // Draws the dialog and takes its input, inside a frame, on g_draw (the
    // foreground list) with g_view set for the window.
    virtual void Draw() = 0;
    // The window's close button, a quit request or a quit signal: the dialog
    // ends as its cancel (Escape) would end it.
    virtual void Cancel() = 0;
    virtual bool Done() const = 0;
};
// Runs the frame loop with `dialog` over the window until it is done, opening
// the window first when start-up allows it (AllowStartupWindow). A close
// request met on the way ends the dialog and is then passed on to what runs
// after it. Between frames only (inside a frame, see RunAfterFrame). False
// when there is no window to show the dialog in.
bool RunWindowDialog(WindowDialog& dialog);
// A window dialog can be shown: the window is open, or start-up may open it.
bool WindowDialogsAvailable();
// Opens the start-up window when it is allowed and not open yet; true when
// the window is open.
bool OpenWindowForDialogs();
// The start-up sequence may open the window before the installer exists, to
// ask for the game folder in it (the backdrop alone beneath the dialog);
// RunWindow then goes on in that window.
void AllowStartupWindow(bool allow);
// Runs `action` once, between this frame and the next (a row's action that
// shows a window dialog). Main thread.
void RunAfterFrame(void (*action)());
// The player's last input came from a gamepad (its buttons or sticks), not
// from the keyboard or the mouse. False before any input.
bool LastInputFromGamepad();
// Tests: the start-up window (and its state) is forgotten.
void ResetWindowDialogsForTests();
// Tests: `hook` runs once, inside the next window dialog's loop after its
// first frame, so that the test can drive the window (turns, keys, clicks)
// while the dialog is shown; it may set the hook of a dialog that follows.
void SetDialogHookForTests(std::function<void()> hook);
// The window dialog shown now, null when none is.
const WindowDialog* ShownWindowDialog();
