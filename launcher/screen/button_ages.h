#pragma once
// How long each button of one group (the left menu, a dialog's buttons) has
// been on screen, so that a click on a button that has only just appeared is
// not taken: the second click of a double click on INSTALL must not land on
// the CANCEL drawn in its place. Main thread, inside a frame.
#include <cstddef>
#include <vector>

// A button takes clicks once it has been on screen this long.
inline constexpr double BUTTON_SETTLE_SECONDS = 0.5;

// Tests: the clock (seconds) the ages are measured with instead of ImGui's,
// so that a test decides how much time passes for the buttons; nullptr puts
// ImGui's clock back.
void SetButtonClockForTests(double (*clock)());

class ButtonAges {
public:
    // Notes that the button `key` is drawn at `place` in frame `frame` (ImGui's
    // frame count) at time `now` (ImGui's clock, seconds). True when it has
    // been drawn there, under that key, in every frame for at least
    // BUTTON_SETTLE_SECONDS. A button that changes its key (another action,
    // enabled or not) or misses a frame counts as new.
    bool Settled(size_t place, int key, int frame, double now);
    // The same for the current ImGui frame, on ImGui's clock (or the tests').
    bool Settled(size_t place, int key);

private:
    struct Seen {
        bool drawn = false; // drawn at all before
        int key = 0;
        int frame = 0;
        double since = 0.0;
    };
    std::vector<Seen> m_seen;
};
