// The age of the buttons on screen.
#include "launcher/screen/button_ages.h"

#include "imgui.h"

namespace {

double (*g_testClock)() = nullptr;

} // namespace

void SetButtonClockForTests(double (*clock)()) { g_testClock = clock; }

bool ButtonAges::Settled(size_t place, int key, int frame, double now) {
    if (place >= m_seen.size()) m_seen.resize(place + 1);
    Seen& seen = m_seen[place];
    // A clock that went back belongs to a new ImGui context: everything is new.
    const bool continued = seen.drawn && seen.key == key && (seen.frame == frame || seen.frame == frame - 1) &&
                           now >= seen.since;
    if (!continued) {
        seen.key = key;
        seen.since = now;
        seen.drawn = true;
    }
    seen.frame = frame;
    return now - seen.since >= BUTTON_SETTLE_SECONDS;
}

bool ButtonAges::Settled(size_t place, int key) {
    return Settled(place, key, ImGui::GetFrameCount(), g_testClock ? g_testClock() : ImGui::GetTime());
}
