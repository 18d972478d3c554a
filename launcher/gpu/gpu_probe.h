#pragma once
// DLSS availability: the probe child mode of the program.
#include <filesystem>

#include "runtime/fs/confined_folder.h"

#include <sys/types.h>

// The DLSS module's file name (in the payload, the probe folder and the
// installed game).
inline constexpr const char* DLSS_MODULE = "libVelkorDlss.so";

// Child mode (VelkorLauncher --probe-dlss <folder> <result file>): loads
// libVelkorDlss.so from `folder`, calls its VelkorDlss_Probe and writes the
// answer to `result` as three lines: the probe's return value, the GPU name
// and the reason. Returns the process exit code: 0 when DLSS is available,
// 1 otherwise.
int RunDlssProbe(const std::filesystem::path& folder, const std::filesystem::path& result);

// NGX's data folder in the probe child: "VelkorRecomp_ngx" in the temporary
// folder, private to the child and held by it (an exclusive flock on the
// folder) for as long as the check uses it. A folder of this user's left
// there by an earlier check (no one holds it) is emptied and made private.
// When that name is taken by anything else (a link, a file, another user's
// folder) or is held by a check running at the same time (a second installer
// of the same user), it is never touched; the child then makes
// "VelkorRecomp_ngx_<its process id>" instead. The child removes its folder
// when the check ends.
inline constexpr const char* PROBE_DATA_DIR = "VelkorRecomp_ngx";
struct ProbeDataFolder {
    std::filesystem::path path; // empty when none could be made (errno set)
    UniqueFd hold;              // the folder, locked; released when the check ends
};
ProbeDataFolder MakeProbeDataFolder(const std::filesystem::path& temp);
// Removes the folder the check used, still holding it.
void RemoveProbeDataFolder(ProbeDataFolder& folder);

// The installer side, once the child `child` has ended (a killed or crashed
// child, or a module that ended the process, cannot remove its own): removes
// the data folders it may have left in `temp`, only those that are this
// user's own folders and that no running check holds, without following any
// link.
void RemoveProbeDataFolders(const std::filesystem::path& temp, pid_t child);
