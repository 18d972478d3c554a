#pragma once
// Drives the installer window of this process through its real frame loop
// with real SDL events under SDL's offscreen video driver: pointer moves and
// clicks, key presses, window close requests and quit events are pushed into
// SDL's event queue, and gamepad buttons come from SDL's virtual gamepad, so
// that everything reaches the screen through ImGui's SDL back-end as a user's
// input would. The buttons' ages (the half second before a fresh button takes
// a click) are measured on the driver's own clock, which moves only when the
// driver says so, so that a loaded machine can never make a click late. The
// window must be open (OpenWindow). Main thread.
#include <SDL3/SDL.h>

#include <chrono>
#include <functional>
#include <thread>

#include "imgui.h"
#include "launcher/screen/button_ages.h"
#include "launcher/screen/screen_draw.h"
#include "launcher/window.h"

namespace testsupport {

// Attaches SDL's virtual gamepad (every button and axis) and opens it; null
// when SDL cannot make or open one. `id` gets the attached device, 0 if none.
inline SDL_Joystick* AttachVirtualGamepad(SDL_JoystickID& id) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1u;
    desc.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1u;
    desc.name = "Velkor test pad";
    id = SDL_AttachVirtualJoystick(&desc);
    return id ? SDL_OpenJoystick(id) : nullptr;
}

class ScreenDriver {
public:
    ScreenDriver() { SetButtonClockForTests([] { return Now(); }); }
    ScreenDriver(const ScreenDriver&) = delete;
    ScreenDriver& operator=(const ScreenDriver&) = delete;
    ~ScreenDriver() {
        DetachPad();
        SetButtonClockForTests(nullptr);
    }

    // The buttons' clock (seconds) and its moving on.
    static double& Now() {
        static double now = 0.0;
        return now;
    }
    static void Advance(double seconds) { Now() += seconds; }

    // One turn of the frame loop.
    FrameTurn Turn() { return RunFrame({}, m_frames); }
    void Turns(int count) {
        for (int i = 0; i < count; ++i) Turn();
    }
    // Turns for `ms` milliseconds of real time.
    void RunFor(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Turns until `done` holds; false when it still does not after `ms`
    // (a generous bound: a hung worker fails instead of hanging the test).
    bool RunUntil(const std::function<bool()>& done, int ms = 60000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            Turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Everything on screen has been there long enough to take a click.
    void LetButtonsSettle() {
        Turn();
        Advance(BUTTON_SETTLE_SECONDS + 0.1);
        Turn();
    }

    // The window point of the virtual screen's point (x, y).
    static ImVec2 At(float x, float y) { return g_view.P(x, y); }

    static Uint32 Window() { return SDL_GetWindowID(g_window); }
    static void Push(SDL_Event& event) { SDL_PushEvent(&event); }

    // The pointer moves to `p`, from a point beside it (ImGui reports no
    // movement for the first position it learns).
    void MoveTo(ImVec2 p) {
        Motion(ImVec2(p.x - 3.0f, p.y));
        Turn();
        Motion(p);
        Turn();
    }
    // The left button goes down / up at `p`.
    void Button(ImVec2 p, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        e.button.windowID = Window();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.down = down;
        e.button.clicks = 1;
        e.button.x = p.x;
        e.button.y = p.y;
        Push(e);
    }
    // A click at `p`: pointer there, button down in one turn and up in the next.
    void Click(ImVec2 p) {
        MoveTo(p);
        Button(p, true);
        Turn();
        Button(p, false);
        Turn();
    }
    // A double click at `p` with `gapMs` between the two presses, for the
    // buttons' clock and in real time.
    void DoubleClick(ImVec2 p, int gapMs) {
        MoveTo(p);
        const auto first = std::chrono::steady_clock::now();
        Button(p, true);
        Turn();
        Button(p, false);
        Turn();
        while (std::chrono::steady_clock::now() < first + std::chrono::milliseconds(gapMs)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Turn();
        }
        Advance(gapMs / 1000.0);
        Button(p, true);
        Turn();
        Button(p, false);
        Turn();
    }

    // A key pressed in one turn and released in the next.
    void Key(SDL_Keycode key, SDL_Keymod mod = SDL_KMOD_NONE) {
        KeyEvent(key, mod, true);
        Turn();
        KeyEvent(key, mod, false);
        Turn();
    }

    // Lets go of a key or a gamepad button held since a press whose turn
    // opened a window dialog: that dialog's loop runs inside the press, and
    // the test drives it from the dialog's hook (SetDialogHookForTests).
    void KeyUp(SDL_Keycode key) {
        KeyEvent(key, SDL_KMOD_NONE, false);
        Turn();
    }
    void PadUp(SDL_GamepadButton button) {
        SDL_SetJoystickVirtualButton(m_pad, button, false);
        Turn();
    }

    // A window close request (what the window manager makes of Alt+F4 or the
    // title bar's close button) or a quit event.
    void WindowEvent(SDL_EventType type) {
        SDL_Event e{};
        e.type = type;
        e.window.windowID = Window();
        Push(e);
    }

    // SDL's virtual gamepad; its buttons reach ImGui through the SDL back-end
    // like a real pad's. False when SDL cannot make one.
    bool AttachPad() {
        m_pad = AttachVirtualGamepad(m_padId);
        if (!m_pad) return false;
        Turns(3); // the back-end opens the new gamepad
        return true;
    }
    void DetachPad() {
        if (m_pad) SDL_CloseJoystick(m_pad);
        if (m_padId) SDL_DetachVirtualJoystick(m_padId);
        m_pad = nullptr;
        m_padId = 0;
    }
    // A gamepad button pressed in one turn and released in the next.
    void Pad(SDL_GamepadButton button) {
        SDL_SetJoystickVirtualButton(m_pad, button, true);
        Turn();
        SDL_SetJoystickVirtualButton(m_pad, button, false);
        Turn();
    }

private:
    void Motion(ImVec2 p) {
        SDL_Event e{};
        e.type = SDL_EVENT_MOUSE_MOTION;
        e.motion.windowID = Window();
        e.motion.x = p.x;
        e.motion.y = p.y;
        Push(e);
    }
    void KeyEvent(SDL_Keycode key, SDL_Keymod mod, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        e.key.windowID = Window();
        e.key.key = key;
        e.key.scancode = SDL_GetScancodeFromKey(key, nullptr);
        e.key.mod = mod;
        e.key.down = down;
        Push(e);
    }

    int m_frames = 0;
    SDL_JoystickID m_padId = 0;
    SDL_Joystick* m_pad = nullptr;
};

} // namespace testsupport
