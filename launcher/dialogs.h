#pragma once
// Native two-button question box, usable before any window exists.
#include <initializer_list>
#include <string>

// Shows a modal message box, attached to the installer window once it exists,
// with the one or two `buttons` in the given order: button 0 answers the
// Return key, the last button the Escape key. `warning` picks the warning
// kind instead of the information kind. Returns the index of the button
// pressed, or -1 when the box cannot be shown, is closed without a button, or
// `buttons` does not hold one or two labels. The question and the answer are
// logged. Main thread.
int AskButtons(const char* title, const std::string& text,
               std::initializer_list<const char*> buttons, bool warning);

// Replaces what AskButtons shows, for tests that answer the questions
// themselves (null restores the real box). Not for use by the program.
using AskButtonsFunction = int (*)(const char* title, const std::string& text,
                                   std::initializer_list<const char*> buttons, bool warning);
void SetAskButtonsForTesting(AskButtonsFunction function);
