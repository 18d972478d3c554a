#pragma once
// The program's packager switches, answered before any window or SDL exists:
// --extract-payload DIR lays the payload out as a folder (what the
// single-file installer's --extract uses), --list-payload lists its files and
// --payload-info says what it holds. Main thread.
#include <string>
#include <vector>

// Whether `arguments` (argv) ask for one of the switches above.
bool IsPayloadCommand(const std::vector<std::string>& arguments);

// Runs it; returns the exit status (0 done, 1 failed, 2 usage error).
int RunPayloadCommand(const std::vector<std::string>& arguments);
