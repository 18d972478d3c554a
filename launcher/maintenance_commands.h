#pragma once
// The switches that look after an existing installation, answered before any
// window exists: --uninstall [DIR], --verify [DIR] and --repair [DIR] (DIR
// defaults to the remembered install folder). Main thread.
#include <string>
#include <vector>

// Whether `arguments` (argv) ask for one of the switches above.
bool IsMaintenanceCommand(const std::vector<std::string>& arguments);

// Runs it; returns the exit status (0 done and all right, 1 refused or
// failed, 2 usage error).
int RunMaintenanceCommand(const std::vector<std::string>& arguments);
