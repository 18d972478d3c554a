#pragma once
// The single-file installer's check of its own start logic and program: the
// start script copies the program out and leaves the check of those bytes
// against the file's first checksum line to the program, whose SHA-256 runs
// on the CPU's SHA instructions. Called once, first thing in main.
#include <cstdint>
#include <string>

// What a program started from a damaged file ends with; the start script then
// checks the sum itself and says the file is damaged.
constexpr int DAMAGED_FILE_EXIT = 121;

// The variables the start script sets beside APPIMAGE: how many bytes of the
// file the first checksum line covers, and that line.
constexpr const char* CHECK_END_VARIABLE = "VELKOR_CHECK_END";
constexpr const char* CHECK_SUM_VARIABLE = "VELKOR_CHECK_SUM";

// Whether the first `end` bytes of `file` have the SHA-256 `sum` (64 lower-case
// hex digits). False when the file is no regular file, is shorter, or cannot
// be read.
bool FileStartMatches(const std::string& file, uint64_t end, const std::string& sum);

// With both variables set (a start from the single-file installer): whether
// APPIMAGE's start matches them; false also when they are malformed. True when
// they are not set. The variables are removed, so that nothing the program
// starts checks again.
bool StartedFileIsIntact();
