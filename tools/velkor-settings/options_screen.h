#pragma once
// The game's settings screen as text, and stepping one of its options: the
// "screen" and "step" commands of velkor-settings. Main thread only (the
// settings file is read and written without the library's process-wide copy).
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/settings/options.h"
#include "runtime/settings/settings.h"

namespace settings_tool {

// The whole screen, or the one tab whose id is tabId, as lines of text: per tab
// its name; per item its label, value text and file key, then its help lines;
// section headers as headers; a choice this PC cannot use is marked.
std::string ScreenText(const settings::Values& values, const settings::options::Context& context,
                       const std::string& tabId);

// The tab ids, comma-separated ("game, audio, ...").
std::string TabIds();

// "screen [--tab ID] [flags]": prints the screen for settings file `file`.
// args are the words after "screen". Exit code: 0, 1 (file unreadable),
// 2 (usage).
int ScreenCommand(const std::filesystem::path& file, const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err);

// "step ITEM +1|-1 [flags]": steps the option named by its file key and saves
// the file atomically. Exit code: 0; 1 when the item cannot be stepped here,
// the file cannot be read or the save fails (the file is then as it was);
// 2 (usage).
int StepCommand(const std::filesystem::path& file, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err);

// The usage lines of both commands, for the tool's --help.
const char* ScreenUsage();

} // namespace settings_tool
