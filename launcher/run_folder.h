#pragma once
// The private folder the single-file installer's start logic unpacks the
// program into (APPDIR, named run.<n>): the program holds a lock on it for its
// whole life, so that another start can tell a folder in use from one left by
// a run that was killed, whatever process or pid namespace it ran in; and a
// restart of the program keeps it. Main thread.
#include <filesystem>

// When the program runs from such a folder: takes a shared lock on it and
// removes the run folders beside it that nobody holds and that are older than
// half a minute (a start that has made its folder but not yet started the
// program holds no lock for a moment). Nothing happens otherwise.
void HoldRunFolder();

// The same with the folder given (tests); `minimumAge` in seconds.
void HoldRunFolder(const std::filesystem::path& folder, int minimumAge);

// Keeps the lock through an exec of the program (a restart in place).
void KeepRunFolderAcrossExec();
