// The progress view: steps, marks, star bars, status line, hint and log tail.
#include "launcher/screen/screen_progress.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "imgui.h"
#include "launcher/installer/install_stop.h"
#include "launcher/installer/installer.h"
#include "launcher/screen/screen_draw.h"
#include "launcher/screen/screen_rows.h"

const InstallStep INSTALL_STEPS[9] = {
    {{"PREREQUISITES", "PRÉ-REQUISITOS"}},
    {{"GAME", "JOGO"}},
    {{"XENONRECOMP", "XENONRECOMP"}},
    {{"LIBRARIES", "BIBLIOTECAS"}},
    {{"RECOMPILING THE GAME CODE", "RECOMPILANDO O CÓDIGO DO JOGO"}},
    {{"BUILDING", "COMPILANDO"}},
    {{"EXTRAS", "EXTRAS"}},
    {{"PLAY FOLDER", "PASTA DO JOGO"}},
    {{"ASSETS FOR MODDING", "ASSETS PARA MODDING"}},
};

const InstallStep EXTRACT_STEP = {{"EXTRACTING FILES", "EXTRAINDO ARQUIVOS"}};

namespace {

const ImU32 SEPARATOR = IM_COL32(236, 222, 190, 70);
const ImU32 STATUS = IM_COL32(255, 236, 160, 255);
const ImU32 STATUS_FAILED = IM_COL32(255, 140, 100, 255);
const ImU32 LOG_LINE = IM_COL32(238, 226, 196, 210);

constexpr float CENTRE = 859.0f;
// Widest step name, right-aligned on x 840: long names (the Portuguese
// "RECOMPILANDO O CÓDIGO DO JOGO") shrink to stay clear of the frame's left
// border, whose ornament reaches about x 485.
constexpr float STEP_NAME_WIDTH = 340.0f;
constexpr float LOG_BOTTOM = 612.0f;
constexpr float LOG_PITCH = 17.0f;

} // namespace

int ShownStepCount() { return g_inst.bundle ? 10 : 9; }

const InstallStep& ShownStep(int i) {
    const int count = ShownStepCount();
    i = std::clamp(i, 0, count - 1);
    if (g_inst.bundle) return i == 0 ? EXTRACT_STEP : INSTALL_STEPS[i - 1];
    return INSTALL_STEPS[i];
}

namespace {

// The current shown step for the script's step `step`.
int ShownFromScriptStep(int step) {
    if (g_inst.bundle) return g_inst.extracting ? 1 : std::max(step, 1) + 1;
    return step;
}

} // namespace

int CurrentShownStep() {
    int step = 0;
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        step = g_inst.step;
    }
    return ShownFromScriptStep(step);
}

void DrawProgress() {
    // The mutex is held for the whole draw, so every g_inst field read below, and the log, come
    // from one consistent moment.
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    int current = ShownFromScriptStep(g_inst.step);
    // A copy that failed or was cancelled is marked on the extraction row
    // itself, not on the script's first step that never began.
    if (g_inst.bundle && g_inst.phase == Phase::Failed && !g_inst.extracting && g_inst.extractFinished &&
        !g_inst.extractError.empty() && g_inst.step == 0) {
        // Row 1 is the extraction row; without this, script step 0 would map to row 2 (max(0, 1) +
        // 1).
        current = 1;
    }
    const int count = ShownStepCount();
    // A tighter pitch keeps ten rows in about the space of nine: the rows end at y 416 in
    // single-file mode (106 + 10 × 31) and at 412 otherwise (106 + 9 × 34).
    const float pitch = g_inst.bundle ? 31.0f : 34.0f;
    const Phase phase = g_inst.phase;
    // A run the player stopped has not failed: its step is marked STOPPED.
    const bool stopped = StoppedByPlayer();
    const uint64_t extractDone = g_inst.extract.done.load();
    const uint64_t extractTotal = g_inst.extract.total.load();

    // The step names are one column at one size.
    std::vector<std::string> names;
    for (int n = 1; n <= count; ++n) names.push_back(T(ShownStep(n - 1).name));
    // CommonSize gives one size that fits every name within STEP_NAME_WIDTH, starting from 26, so
    // one long name shrinks the whole column.
    const float nameSize = CommonSize(0, names, 26.0f, STEP_NAME_WIDTH);

    float y = 106.0f;
    for (int n = 1; n <= count; ++n) {
        // Once the phase is Done, every row is marked OK, even one the step counter never reached.
        const bool done = n < current || phase == Phase::Done;
        const bool now = n == current;
        const Style& style = done ? SELECTED : now ? (phase == Phase::Failed && !stopped ? WARNING : TITLE) : INFO;
        // A shrunken name is moved down by half the size it lost, so it stays centred on the
        // 26-unit row.
        Draw(0, names[n - 1], 840.0f, y + (26.0f - nameSize) * 0.5f, nameSize, style, 1.0f, STEP_NAME_WIDTH);

        float progress = g_inst.progress;
        // While extracting, row 1 shows its own byte counters instead of g_inst.progress. A total
        // of 0 gives 0 rather than a division by zero.
        if (n == 1 && g_inst.bundle && g_inst.extracting) {
            progress = extractTotal == 0 ? 0.0f
                                         : static_cast<float>(static_cast<double>(extractDone) /
                                                              static_cast<double>(extractTotal));
        }
        if (done) {
            Draw(0, "OK", 866.0f, y, 26.0f, SELECTED, 0.0f, 1e9f);
        } else if (now && phase == Phase::Running) {
            if (progress >= 0.0f) {
                // Truncated, not rounded: a progress of 0.457 lights 45 of 100 stars and shows
                // "45%".
                const int lit = static_cast<int>(progress * 100.0f);
                DrawStars(866.0f, y - 2.0f, lit, 100, TITLE);
                Draw(0, std::to_string(lit) + "%", 1192.0f, y, 24.0f, TITLE, 1.0f, 1e9f);
            } else {
                // A negative progress means no known fraction: k steps four times a second through
                // 0..10, so at time 2.6 it is 10 and then wraps to 0.
                const int k = static_cast<int>(ImGui::GetTime() * 4.0) % 11;
                DrawStars(866.0f, y - 2.0f, k, 10, TITLE);
            }
        } else if (now && phase == Phase::Failed && stopped) {
            Draw(0, T({"STOPPED", "INTERROMPIDO"}), 866.0f, y, 26.0f, TITLE, 0.0f, 1e9f);
        } else if (now && phase == Phase::Failed) {
            Draw(0, T({"FAILED", "FALHOU"}), 866.0f, y, 26.0f, WARNING, 0.0f, 1e9f);
        }
        y += pitch;
    }

    std::string detail;
    if (phase == Phase::Failed) {
        detail = g_inst.error;
    } else {
        // A download message takes precedence over the step's own detail; on failure, the error
        // replaces both.
        detail = g_inst.download.empty() ? g_inst.stepDetail : g_inst.download;
    }
    if (g_inst.extracting && phase == Phase::Running) {
        char buffer[64];
        // Counts are shown in MiB, rounded by %.0f: 524288000 bytes done prints as "500".
        std::snprintf(buffer, sizeof buffer, "%.0f / %.0f MB", static_cast<double>(extractDone) / 1048576.0,
                      static_cast<double>(extractTotal) / 1048576.0);
        detail = buffer;
    }
    // y is now just past the last step row, so the separator, status, hint and log follow the step
    // list whatever its count.
    g_draw->AddLine(g_view.P(552.0f, y + 2.0f), g_view.P(1166.0f, y + 2.0f), SEPARATOR, 2.0f * g_view.s);
    DrawUi(detail, CENTRE, y + 10.0f, 19.0f, phase == Phase::Failed && !stopped ? STATUS_FAILED : STATUS, 0.5f,
           674.0f);

    float ly = y + 38.0f;
    if (phase == Phase::Failed && !g_inst.hint.empty()) {
        DrawUi(g_inst.hint, CENTRE, ly, 16.0f, STATUS, 0.5f, 674.0f);
        ly += 28.0f;
    }
    // This is how many log lines fit above LOG_BOTTOM. In single-file mode without a hint, ly is
    // 454, so (612 − 454) / 17 = 9.29, which gives 9 lines. A negative room gives 0.
    const int lines = std::max(0, static_cast<int>((LOG_BOTTOM - ly) / LOG_PITCH));
    const size_t total = g_inst.log.size();
    // Only the newest `lines` entries are drawn; a shorter log is drawn whole from index 0.
    const size_t first = total > static_cast<size_t>(lines) ? total - static_cast<size_t>(lines) : 0;
    for (size_t i = first; i < total; ++i) {
        DrawUi(g_inst.log[i], 522.0f, ly, 14.0f, LOG_LINE, 0.0f, 674.0f);
        ly += LOG_PITCH;
    }

    if (phase == Phase::Done) Draw(1, T({"READY!", "PRONTO!"}), CENTRE, 656.0f, 40.0f, GOLD, 0.5f, 1e9f);
}
