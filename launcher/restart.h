#pragma once
// Restarting the installer in place: the program asks for it while it runs
// (GAME FOLDER > CHANGE...), ends its window and threads in the usual way, and
// then replaces itself with a new run of the same program file (exec). The
// process stays the same, so whoever started it (a terminal, the single-file
// installer's start logic) keeps its signals and gets the final exit code, and
// nothing needs the installer file to be executable. Main thread.
#include <filesystem>
#include <string>
#include <vector>

// Records the restart: `program` with `arguments` (argv[1] on).
void RequestRestart(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The recorded restart's program and arguments; an empty program when none.
const std::filesystem::path& RestartProgram();
const std::vector<std::string>& RestartArguments();
void ClearRestart();

// Called by main when the program has ended with `status`: without a restart
// returns `status`; with one, execs it and returns only when that fails (1,
// after saying why on standard error and in the log). A quit signal (SIGINT,
// SIGTERM, SIGHUP) that came after the restart was asked for drops it: the
// one the program noted (`quitSignal` returns it, 0 when none came) or one
// still pending; `status` is then returned and the pending signal delivered.
// The exec passes those three signals blocked, so that one arriving meanwhile
// is kept for the restarted program instead of being lost or ending it
// before it can clean up; that program takes them back with
// ReleaseQuitSignals.
int RestartIfRequested(int status, int (*quitSignal)());

// First thing in main: SIGINT, SIGTERM and SIGHUP unblocked (a restart passes
// them blocked); one that came during the restart is delivered now.
void ReleaseQuitSignals();
