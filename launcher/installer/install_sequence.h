#pragma once
// The INSTALL action: preconditions, the setup script's arguments, the
// payload copy on a background thread (single-file mode) and the hand-over to
// the script; the DLSS clean-up, the assets-only retry and the condition that
// enables installing.
#include <filesystem>
#include <string>

#include "launcher/installer/installer_payload.h"
#include "launcher/installer/installer_ui.h"

// --- Install sequence -------------------------------------------------------

// Whether INSTALL is enabled (and whether unattended mode may start): the DLSS
// decision is known and an install folder is set (single-file mode), the dump
// is compatible, and the prerequisite check finished with nothing missing.
bool CanInstall();
// The setup script's argument string for an installation run or an
// assets-only run (folder paths in double quotes).
std::wstring InstallArgs(bool assetsOnly);
// Starts an installation run, or the assets-only retry after a run that failed
// only in its last, optional step. Problems are reported through ShowMessage.
void StartInstall(bool assetsOnly);
// Single-file mode: checks the install folder and the free space, then copies
// the payload on the extraction thread; the script starts with `args` once the
// copy has finished (UpdateInstaller).
void StartExtraction(const std::wstring& args);
// Deletes the DLSS module and NVIDIA's DLSS libraries that an earlier
// installation left in root/thirdparty/dlss/bin, root/build and `playDir`
// (used when DLSS is left out). Not recursive, no link below `playDir`
// followed; errors are ignored.
void RemoveDlssLeftovers(const std::filesystem::path& root, const std::filesystem::path& playDir);
// The last run failed, but the game itself is built: only the final optional
// step (the asset export) went wrong. Takes g_inst.mutex.
bool AssetsOnlyFailed();
