#pragma once
// The program's one diagnostic sink, "VelkorSetup.log" in the log folder (see
// LogFolderFor; the temporary folder when that one cannot be written). Each
// call writes one entry: the formatted text ("[area] text") and a line feed,
// flushed before it returns; a text with line breaks becomes several lines,
// each beginning with the same area tag, so that every line of the file is one
// "[area] text" entry. Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the log is kept. With `appImage` set and not empty the program runs
// from the single-file installer, whose unpacked folder is removed when the
// run ends: the log goes to the user's cache folder, `xdgCacheHome` when that
// is an absolute path, else `home`/.cache (empty when `home` is unset, empty
// or relative). Otherwise it is the folder of the program `exe`.
std::filesystem::path LogFolderFor(const char* appImage, const char* xdgCacheHome, const char* home,
                                   const std::filesystem::path& exe);
// The log file of this process: LogFolderFor its environment and program, and
// the log's name; empty when no folder is known.
std::filesystem::path LogFile();

// Gives the log file another name in the same places, for the tools that
// share the runtime with the installer: running one must not empty the
// installer's own log beside it. Call before the first Log; later calls have
// no effect once the file is open.
void SetLogFileName(const char* name);

// The language of the one note on standard error that says where the log is
// when it cannot be kept in its folder (or at all): Brazilian Portuguese when
// `pt`, else English. Call before the first Log.
void SetLogPortuguese(bool pt);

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
