// The setup screen's uninstall, verify and repair task.
#include "launcher/installer/maintenance_task.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "launcher/installer/installation_check.h"
#include "launcher/installer/installed_manifest.h"
#include "launcher/installer/installer_state.h"
#include "launcher/installer/uninstall.h"
#include "runtime/log.h"

namespace fs = std::filesystem;

namespace {

// How many result lines the screen gets (the log has them all).
constexpr size_t SHOWN_LINES = 12;

// One maintenance run. The kind, folder and pt flag are copied in by StartMaintenance before the
// worker starts. The worker advances the three progress counters while the screen reads them
// without the mutex. The worker stores result under mutex before it sets finished, so a reader
// that sees finished true also sees the whole result.
struct Task {
    MaintenanceKind kind = MaintenanceKind::None;
    fs::path folder;
    // Passed to every Tx call the task makes, so the worker reads a value fixed at start rather
    // than the main thread's current setting.
    bool pt = false;
    UninstallProgress uninstall;
    CheckProgress check;
    ExtractProgress copy;
    std::atomic<bool> finished{false};
    std::mutex mutex;
    MaintenanceView result; // [mutex] set by the worker when it ends
};

// The worker holds a raw pointer to this Task, so it is replaced or reset only once finished is
// true and the worker has been joined.
std::unique_ptr<Task> g_task;
std::thread g_worker;
// Cache for InstallationPresent: the folder last looked at, its answer, a flag that forces a new
// look on the next call, and when the last look was made.
fs::path g_lookedAt;
bool g_present = false;
bool g_lookAgain = true;
std::chrono::steady_clock::time_point g_lookedWhen;
constexpr std::chrono::milliseconds LOOK_AGAIN{500};

// Returns en when pt is false and pt_ when it is true; both are literals, so the pointer stays
// valid.
const char* Tx(bool pt, const char* en, const char* pt_) { return pt ? pt_ : en; }

// Appends lines until the view holds SHOWN_LINES, then adds "..." and stops. For example, 15
// problems added to an empty view give 12 lines plus "...".
void AddLines(MaintenanceView& view, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (view.lines.size() == SHOWN_LINES) {
            view.lines.push_back("...");
            break;
        }
        view.lines.push_back(line);
    }
}

// Runs the uninstall on the worker and logs every removed path, kept path and problem. A refusal
// becomes the whole summary with no lines. Otherwise the summary gives both counts, and the lines
// list problems first, then kept paths.
MaintenanceView RunUninstall(Task& task) {
    MaintenanceView view;
    const UninstallReport report = Uninstall(task.folder, SessionUninstallPlaces(), task.uninstall);
    view.ok = report.Ok();
    for (const std::string& path : report.removed) Log("[setup] removed %s", path.c_str());
    for (const std::string& path : report.kept) Log("[setup] kept: %s", path.c_str());
    for (const std::string& problem : report.problems) Log("[setup] %s", problem.c_str());
    if (!report.refusal.empty()) {
        view.summary = report.refusal;
        Log("[setup] uninstall refused: %s", report.refusal.c_str());
        return view;
    }
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  Tx(task.pt, "%zu removed; kept (yours): %zu", "%zu removidos; mantidos (seus): %zu"),
                  report.removed.size(), report.kept.size());
    view.summary = summary;
    AddLines(view, report.problems);
    std::vector<std::string> kept;
    for (const std::string& path : report.kept) kept.push_back(Tx(task.pt, "kept: ", "mantido: ") + path);
    AddLines(view, kept);
    return view;
}

// The last line from VerifyReportLines becomes the summary and the lines before it become the
// list. A repair is offered only when the check ran without an error, found something wrong, and a
// payload is at hand to repair from.
MaintenanceView RunVerify(Task& task) {
    MaintenanceView view;
    const VerifyReport report = VerifyInstallation(task.folder, HashThreadCount(std::thread::hardware_concurrency()),
                                                   task.check);
    std::vector<std::string> lines = VerifyReportLines(report, task.pt);
    for (const std::string& line : lines) Log("[setup] verify: %s", line.c_str());
    view.ok = report.AllRight();
    view.summary = lines.back();
    lines.pop_back();
    AddLines(view, lines);
    view.repairOffered = !view.ok && report.error.empty() && g_payload.present;
    return view;
}

// The summary is chosen in this order: an installation of another version, then an error, then the
// last line of the check made after the repair. Repaired paths are listed and logged in every
// case.
MaintenanceView RunRepair(Task& task) {
    MaintenanceView view;
    const RepairReport report = RepairInstallation(g_payload, task.folder,
                                                   HashThreadCount(std::thread::hardware_concurrency()), task.check,
                                                   task.copy);
    view.ok = report.Ok();
    view.otherVersion = report.otherVersion;
    std::vector<std::string> lines;
    for (const std::string& path : report.repaired) lines.push_back(Tx(task.pt, "repaired: ", "reparado: ") + path);
    for (const std::string& line : lines) Log("[setup] %s", line.c_str());
    if (report.otherVersion) {
        view.summary = std::string(Tx(task.pt, "This is version ", "Esta é a versão ")) + report.installedTag +
                       Tx(task.pt, "; the installer carries ", "; o instalador traz a ") + g_payload.tag +
                       Tx(task.pt, ". Install it whole instead.", ". Instale-a inteira.");
    } else if (!report.error.empty()) {
        view.summary = Tx(task.pt, "Repair failed: ", "O reparo falhou: ") + report.error;
    } else {
        view.summary = VerifyReportLines(report.after, task.pt).back();
    }
    Log("[setup] repair: %s", view.summary.c_str());
    AddLines(view, lines);
    return view;
}

} // namespace

// Calls IsInstallation again when a task has ended or been closed, when the folder has changed, or
// when more than LOOK_AGAIN has passed since the last look. Otherwise it answers from the cache,
// so a check every frame costs at most two looks a second.
bool InstallationPresent() {
    if (g_inst.installDir.empty()) return false;
    // Another program may install or remove meanwhile: looked at again now and then.
    const auto now = std::chrono::steady_clock::now();
    if (g_lookAgain || g_lookedAt != g_inst.installDir || now - g_lookedWhen > LOOK_AGAIN) {
        g_lookedWhen = now;
        std::string reason;
        g_present = IsInstallation(g_inst.installDir, reason);
        g_lookedAt = g_inst.installDir;
        g_lookAgain = false;
    }
    return g_present;
}

void StartMaintenance(MaintenanceKind kind) {
    // Ignored for None, while a task is still running, or when no folder is chosen.
    if (kind == MaintenanceKind::None || (g_task && !g_task->finished.load()) || g_inst.installDir.empty()) return;
    // A finished but unjoined worker must be joined before g_worker is assigned again, because
    // assigning to a joinable std::thread ends the program.
    if (g_worker.joinable()) g_worker.join();
    g_task = std::make_unique<Task>();
    g_task->kind = kind;
    g_task->folder = g_inst.installDir;
    g_task->pt = Pt();
    Log("[setup] %s %s from the setup screen",
        kind == MaintenanceKind::Uninstall ? "uninstall" : kind == MaintenanceKind::Verify ? "verify" : "repair",
        g_task->folder.c_str());
    Task* task = g_task.get();
    // Only the raw pointer is captured; the Task stays alive because g_task is not replaced or
    // reset until this thread has finished and been joined.
    g_worker = std::thread([task] {
        MaintenanceView view = task->kind == MaintenanceKind::Uninstall ? RunUninstall(*task)
                               : task->kind == MaintenanceKind::Verify  ? RunVerify(*task)
                                                                        : RunRepair(*task);
        view.kind = task->kind;
        {
            std::lock_guard<std::mutex> lock(task->mutex);
            task->result = std::move(view);
        }
        // Set last, after the result is stored, so Maintenance and CloseMaintenance never treat a
        // half-written result as final.
        task->finished.store(true);
    });
}

void UpdateMaintenance() {
    // Joins as soon as the worker ends, and forces InstallationPresent to look again, because an
    // uninstall or repair may have changed the folder.
    if (g_task && g_task->finished.load() && g_worker.joinable()) {
        g_worker.join();
        g_lookAgain = true;
    }
}

MaintenanceView Maintenance() {
    MaintenanceView view;
    if (!g_task) return view;
    if (g_task->finished.load()) {
        std::lock_guard<std::mutex> lock(g_task->mutex);
        return g_task->result;
    }
    view.kind = g_task->kind;
    view.running = true;
    // Gives 0 rather than dividing when the total is not yet known, so the bar starts empty.
    const auto fraction = [](uint64_t done, uint64_t total) {
        return total == 0 ? 0.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
    };
    if (g_task->kind == MaintenanceKind::Uninstall) {
        view.progress = fraction(g_task->uninstall.done.load(), g_task->uninstall.total.load());
    } else if (g_task->copy.total.load() != 0 && g_task->copy.done.load() < g_task->copy.total.load()) {
        view.progress = fraction(g_task->copy.done.load(), g_task->copy.total.load());
    } else {
        view.progress = fraction(g_task->check.done.load(), g_task->check.total.load());
    }
    return view;
}

void CloseMaintenance() {
    // A running task cannot be closed; the screen keeps showing it until the worker ends.
    if (g_task && !g_task->finished.load()) return;
    if (g_worker.joinable()) g_worker.join();
    g_task.reset();
    g_lookAgain = true;
}

void ShutdownMaintenance() {
    // Blocks until a running worker ends, so the thread is never left joinable when the program
    // exits.
    if (g_worker.joinable()) g_worker.join();
}
