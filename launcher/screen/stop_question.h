#pragma once
// The question asked before a running installation is stopped ("Stop the
// installation?"), with two buttons in the player's language: STOP and
// CONTINUE. CANCEL, Escape / the gamepad's B, closing the window and a quit
// event open it; the keys move between the buttons (Left / Right, Up / Down,
// Tab, the D-pad), Enter / Space / A take the one selected (CONTINUE at first),
// Escape / B keep installing. A click is taken only on a button that has been
// on screen for half a second. Main thread.

// Opens the question while an installation runs and no stop is under way.
// `thenQuit`: the player asked to close the window, so STOP also ends the
// program. Asked again while it is open, it only adds `thenQuit`.
void AskToStop(bool thenQuit);
// Draws the open question and takes its answer; inside a frame, on the
// foreground draw list.
void DrawStopQuestion();
// Which button is selected: 0 STOP, 1 CONTINUE.
int StopQuestionChoice();
