#pragma once
// The program's one diagnostic sink, "VelkorSetup.log" next to the program
// (or in the temporary folder). Each call writes one entry: the formatted text
// ("[area] text") and a line feed, flushed before it returns; a text with line
// breaks becomes several lines, each beginning with the same area tag, so
// that every line of the file is one "[area] text" entry. Safe from any
// thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Gives the log file another name in the same places, for the tools that
// share the runtime with the installer: running one must not empty the
// installer's own log beside it. Call before the first Log; later calls have
// no effect once the file is open.
void SetLogFileName(const char* name);

namespace settings::prompts {
// Button-prompt style of the player; this program always uses the game's own icons.
int Style();
bool Draw(char32_t icon, uint32_t style, int width, int height, const uint32_t* pixels,
          std::vector<uint32_t>& rgba);
} // namespace settings::prompts

namespace rcf_overlay {
// May replace the data; returns true when it changed it.
using EntryPatcher = std::function<bool(std::vector<uint8_t>& data)>;
void RegisterEntryRewrite(const std::string& archive, const std::string& entry,
                          const std::string& label, EntryPatcher patcher);
} // namespace rcf_overlay
