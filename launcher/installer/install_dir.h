#pragma once
// The install folder of single-file mode (remembered, default or picked), the
// check that it can be created and written, and the disk-space estimate.
#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/fs/confined_folder.h"

// The folder the installer makes inside a folder the user picks.
inline constexpr const wchar_t* TITLE_DIR = L"Velkor of the Ombrax Lumenfall";
// Created empty and deleted at once by Writable.
inline constexpr const char* WRITE_TEST_FILE = ".velkorrecomp_write_test";

// Space estimate (bytes).
inline constexpr uint64_t BUILD_BYTES = 900ull * 1048576;        // build output, always
inline constexpr uint64_t SUBTITLES_BYTES = 10ull * 1048576;     // subtitles
inline constexpr uint64_t REMASTER_BYTES = 9500ull * 1048576;    // HD remaster
inline constexpr uint64_t ASSETS_BYTES = 18ull * 1073741824;     // assets for modding

// ($XDG_CONFIG_HOME, else <home>/.config)/velkorrecomp/install_dir; empty
// when no home folder is known.
std::filesystem::path InstallDirMemory();
// The remembered install folder, else <home>/Games/<TITLE_DIR> (empty when no
// home folder is known). Does not test whether the folder exists.
std::filesystem::path DefaultInstallDir();
// Stores g_inst.installDir in the memory file (written beside and renamed into
// place); failures are silent.
void RememberInstallDir();
// The memory file's content for `folder`: its bytes, a NUL and a line feed;
// and the folder read back from such a content or from the one-line form of
// earlier versions.
std::string InstallDirMemoryText(const std::filesystem::path& folder);
std::filesystem::path ParseInstallDirMemory(const std::string& content);
// Why the installer refuses `folder` by its name alone (a name that is not
// UTF-8 cannot be passed on to the setup script), in the installer
// language; empty when it does not.
std::string FolderNameProblem(const std::filesystem::path& folder);
// `folder` as text the screen can show (bytes that are not UTF-8 replaced).
std::string ShownFolder(const std::filesystem::path& folder);
// The install-folder row: asks for a folder, takes it (or <TITLE_DIR> inside
// it) as g_inst.installDir and reports when it cannot be written there.
void ChooseInstallDir();
// Creates `folder` with its parents and proves it can be written (with a new
// file, never one that stands there); otherwise `reason` says why, in the
// installer language. A name refused by FolderNameProblem creates nothing.
bool Writable(const std::filesystem::path& folder, std::string& reason);
// Bytes available to unprivileged users on the drive of `folder`, or of its
// nearest existing ancestor; 0 when that cannot be asked.
uint64_t FreeBytes(const std::filesystem::path& folder);
// Bytes of the regular files below `folder` (links followed for files, not
// descended into for folders); stops counting at the first error.
uint64_t FolderBytes(const std::filesystem::path& folder);
// Bytes the installation needs with the current choices.
uint64_t RequiredBytes();
// The install folder's drive has room for RequiredBytes.
bool EnoughSpace();
// "12 MB" below 1 GiB, else "1.5 GB"; with a decimal comma in Portuguese.
std::string SizeText(uint64_t bytes);

// An installation's folder opened for reading, without following a link at
// its last step (a link named as the folder is refused: the folder itself must
// be named); an invalid descriptor with `error` set ("FOLDER: reason").
UniqueFd OpenInstallFolder(const std::filesystem::path& installDir, std::string& error);
