// The screenshot series of the installer screen.
#include "launcher/screen_shots.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "launcher/installer/installer.h"
#include "launcher/screen/screen_progress.h"

namespace {

// File-name stem of each phase, by phase number.
const char* const PHASE_NAMES[] = {"setup", "step", "done", "failed"};

int PhaseNumber() { return static_cast<int>(g_inst.phase); }

} // namespace

// The key names the screen state a picture is taken of: the phase number, then the shown step
// while running (0 in any other phase), then in setup "k" or "u" for whether the GPU is known,
// e.g. "N_3" for step 3 of running phase N.
std::string ShotKey() {
    std::string key = std::to_string(PhaseNumber()) + "_";
    key += std::to_string(g_inst.phase == Phase::Running ? CurrentShownStep() : 0);
    if (g_inst.phase == Phase::Setup) key += g_inst.gpuKnown ? "k" : "u";
    return key;
}

// Called once per frame: a new key restarts the countdown, and with a delay of 3 the shot is
// queued on the third call after the change that still sees the same key.
void TakeShots() {
    if (g_inst.shots.empty()) return;
    const std::string key = ShotKey();
    if (key != g_inst.lastShot) {
        g_inst.lastShot = key;
        g_inst.shotWait = SHOT_DELAY_FRAMES;
        return;
    }
    // -1 means this state's picture is already queued or taken.
    if (g_inst.shotWait < 0) return;
    g_inst.shotWait -= 1;
    if (g_inst.shotWait > 0) return;
    g_inst.shotWait = -1;

    const int phase = PhaseNumber();
    std::string name = phase >= 0 && phase < 4 ? PHASE_NAMES[phase] : "state";
    if (g_inst.phase == Phase::Running) name += "_" + std::to_string(CurrentShownStep());
    g_inst.shotNumber += 1;
    char file[96];
    // Files are numbered in the order their shots are queued, with at least two digits.
    std::snprintf(file, sizeof file, "%02d_%s.png", g_inst.shotNumber, name.c_str());
    std::error_code ec;
    // Errors are ignored here.
    std::filesystem::create_directories(g_inst.shots, ec);
    // Only queued: the window's frame loop saves it after rendering.
    g_inst.pendingShot = g_inst.shots / file;
}

bool InstallerShotsDone() {
    if (g_inst.shots.empty()) return true;
    // An unchanged key is also required, since a state change since the last call has not started
    // its countdown yet.
    if (!g_inst.pendingShot.empty() || g_inst.shotWait >= 0) return false;
    return g_inst.lastShot == ShotKey();
}
