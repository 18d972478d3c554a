#pragma once
// The one- or two-button question: in the installer's window, or a native box
// before any window exists.
#include <initializer_list>
#include <string>

// Asks `text` with the one or two `buttons` in the given order: in the
// installer's window (its text wrapped to fit) once the window is open or
// start-up may open it (WindowDialogsAvailable), else in SDL's message box
// titled `title` (`warning` picks the warning kind). The focus starts on
// button `focused` (the Return key's answer in SDL's box): the last one, the
// cancel, for a question whose first button cannot be undone, so that a
// first key press never answers it. The last button answers the Escape key,
// and so does closing the question without a button (the window's close
// button, Alt+F4): a closed question is a cancel. Returns the index of the
// button, or -1 when no question can be shown or `buttons` does not hold one
// or two labels. The question and the answer are logged. Main thread, between
// frames.
int AskButtons(const char* title, const std::string& text,
               std::initializer_list<const char*> buttons, bool warning, int focused = 0);

// Replaces what AskButtons shows, for tests that answer the questions
// themselves (null restores the real box). Not for use by the program.
using AskButtonsFunction = int (*)(const char* title, const std::string& text,
                                   std::initializer_list<const char*> buttons, bool warning);
void SetAskButtonsForTesting(AskButtonsFunction function);
