#pragma once
// Uninstall, verify and repair started from the setup screen: the check that
// the chosen install folder holds an installation, one task at a time on a
// worker thread, its progress and its result in the installer language.
//
// Main thread only, except the worker itself (which shares only the state
// guarded inside maintenance_task.cpp).
#include <string>
#include <vector>

enum class MaintenanceKind { None, Uninstall, Verify, Repair };

// What the screen shows of the task.
struct MaintenanceView {
    MaintenanceKind kind = MaintenanceKind::None; // None: no task shown
    bool running = false;
    bool ok = false;               // finished: all removed / all right / repaired
    float progress = -1.0f;        // 0..1 while running; negative when unknown
    std::string summary;           // one line: counts, or why it failed
    std::vector<std::string> lines; // kept files, problems, repaired files
    bool repairOffered = false;    // a failed verify with a payload to repair from
    bool otherVersion = false;     // a repair refused: the installation is another version
};

// Whether g_inst.installDir holds an installation (looked at again when the
// folder changes and after each task).
bool InstallationPresent();
// Starts a task on g_inst.installDir (an uninstall asks nothing: the screen
// asks first). Nothing happens while one runs.
void StartMaintenance(MaintenanceKind kind);
// Collects a finished worker; called every frame.
void UpdateMaintenance();
MaintenanceView Maintenance();
// Leaves the result and goes back to the setup screen.
void CloseMaintenance();
// Waits for a running task (program end).
void ShutdownMaintenance();
