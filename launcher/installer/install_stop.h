#pragma once
// The player's stop of a running installation: told apart from a failure,
// written to both logs (VelkorSetup.log and setup.log) and to the visible log,
// and never followed by the setup script when the copy it interrupted had just
// finished. Main thread.

// Stops the running installation because the player asked to: notes it in
// the logs, then cancels the copy and the setup script (CancelInstall). Does
// nothing outside the Running phase or when a stop was already asked.
void StopInstall();
// A stop was asked and the running installation has not ended yet.
bool Stopping();
// The last run ended because the player stopped it (phase Failed).
bool StoppedByPlayer();
// Called by UpdateInstaller before it looks at the workers: a stop asked
// between the end of the copy and the start of the setup script ends the run
// there instead of starting the script.
void SettleStop();
