#pragma once
// DLSS availability: the probe child mode of the program.
#include <filesystem>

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
// folder, made new and private to the child (a folder of this user's left
// there is made anew). When that name is taken by anything else (a link, a
// file, another user's folder) it is never used; the child then makes
// "VelkorRecomp_ngx_<its process id>" instead. The child removes its folder
// when the check ends.
inline constexpr const char* PROBE_DATA_DIR = "VelkorRecomp_ngx";
std::filesystem::path MakeProbeDataFolder(const std::filesystem::path& temp);

// The installer side, once the child `child` has ended (a killed or crashed
// child, or a module that ended the process, cannot remove its own): removes
// the data folders it may have left in `temp`, only those that are this
// user's own folders, without following any link.
void RemoveProbeDataFolders(const std::filesystem::path& temp, pid_t child);
