#pragma once
// The game's settings screen as text, and stepping one of its options: the
// "screen" and "step" commands of velkor-settings. Main thread only.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/settings/options.h"
#include "runtime/settings/settings.h"

namespace settings_tool {

// Reads the settings file into values; false (after telling why) when it
// cannot be read. Saves values to the file; false (after telling why) when the
// save failed and the old file was kept.
using ReadValuesFn = std::function<bool(settings::Values& values)>;
using WriteValuesFn = std::function<bool(const settings::Values& values)>;

// The whole screen, or the one tab whose id is tabId, as lines of text: per tab
// its name; per item its label, value text and file key, then its help lines;
// section headers as headers; a choice this PC cannot use is marked.
std::string ScreenText(const settings::Values& values, const settings::options::Context& context,
                       const std::string& tabId);

// "screen [--tab ID] [FLAGS]"; args are the words after the command.
// Exit code: 0, 1 (file unreadable), 2 (usage).
int ScreenCommand(const std::vector<std::string>& args, const ReadValuesFn& read, std::ostream& out,
                  std::ostream& err);

// "step ITEM +1|-1 [FLAGS]": steps the option whose file key is ITEM as the
// screen's left/right does and saves when the value changed; prints the new
// value. Exit code: 0; 1 when the item is not stepped on the screen, the file
// cannot be read or the save failed (the file is then as it was); 2 (usage).
int StepCommand(const std::vector<std::string>& args, const ReadValuesFn& read, const WriteValuesFn& write,
                std::ostream& out, std::ostream& err);

// The description of FLAGS for the tool's --help.
const char* ScreenFlagsHelp();

} // namespace settings_tool
