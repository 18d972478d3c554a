#pragma once
// The installer program's spine: command line, run modes and start-up.
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/settings/settings.h"

// The whole program: command line, start-up, window and frame loop.
// Returns the process exit code.
int RunLauncher(int argc, char** argv);

// Every argument of the process, the program name included; never changed
// after start-up.
extern std::vector<std::string> g_commandLine;
// The pass-through arguments (without the program name), in order. A restarted
// installer receives them first on its command line.
extern std::vector<std::string> g_passArgs;
// The settings values; the installer uses only `language`.
extern settings::Values g_values;

// The installer choices the command line can set; the defaults are the
// installer's own.
struct LaunchChoices {
    bool autoStart = false;
    bool autoFinish = false;
    bool subtitles = true;
    bool remaster = false;
    bool extractAssets = false;
    bool copyGame = false;
    bool desktopShortcut = true;
    bool startMenu = true;
};

// A word of the command line that the installer does not take.
enum class Refused {
    None,
    Switch,     // a switch it does not know ("--instal-dir")
    OptionWord, // a word after "--option" it does not know ("assests")
    Argument,   // a word that is neither a switch nor a switch's value
    Probe,      // "--probe-dlss" anywhere but alone with its two values
};

// What the command line asks for.
struct CommandLine {
    bool probe = false;                // DLSS probe child mode
    std::filesystem::path probeFolder; // its module folder
    std::filesystem::path probeResult; // its result file
    std::filesystem::path screenshot;  // single-screenshot mode when not empty
    LaunchChoices choices;
    // Arguments for the folder resolution: the program name, then every
    // pass-through argument in order.
    std::vector<std::string> pathArgs;
    // The first word the installer does not take, and what kind it is.
    Refused refused = Refused::None;
    std::string refusedWord;
    // A switch that takes a value but stands last, without one.
    std::string missingValue;
};

// Reads `arguments` (the program name first). Switch names are compared
// exactly; a switch whose value is missing passes through. `start` holds the
// choices before the switches are applied.
CommandLine ScanCommandLine(const std::vector<std::string>& arguments, const LaunchChoices& start = {});

// The one line that refuses `cl`'s refused word, in English or in Brazilian
// Portuguese (`pt`), pointing to `helpCommand` (the command that prints the
// switches, such as "VelkorLauncher --help"). Empty when nothing is refused.
std::string RefusalText(const CommandLine& cl, const std::string& helpCommand, bool pt);
// What an unattended run says when `option` (a switch that takes a value)
// stands last without its value.
std::string MissingValueText(const std::string& option, bool pt);

// Whether "--help" or "-h" stands among `arguments` (the program name first) as
// a switch of its own, not as the value of another switch.
bool WantsHelp(const std::vector<std::string>& arguments);
// The switches, what they do and how the language is chosen, with `program`
// as the program's name.
void PrintHelp(std::FILE* out, const std::string& program);

// The dump steps of start-up. With "--game <folder>" in `pathArgs`, the first
// such folder is checked and, when it is not a compatible dump, replaced by the
// one the user picks. Without "--game", the default candidate (the installed
// copy in single-file mode, else `exeDir`/dist/game) is checked the same way
// and, when it is a game folder, appended as "--game <folder>". Nothing is
// checked or asked under `autoStart`. Returns false when the user gave up;
// then `why`, when given, gets the reason in English (line 0) and Brazilian
// Portuguese (line 1): what was wrong with the folder given, and that no other
// was chosen, or that no folder picker can be shown.
bool ResolveGameFolder(std::vector<std::string>& pathArgs, bool autoStart, bool bundle,
                       const std::filesystem::path& exeDir, std::array<std::string, 2>* why = nullptr);
