// velkor-settings: reads, checks and changes the port's settings.toml from a
// terminal, with the settings library's own rules.
//
//   velkor-settings [--userdata DIR] COMMAND [ARGUMENTS]
//
// Exit codes: 0 done, 1 problems found or the change refused (nothing
// written), 2 usage error. Each command is one entry of COMMANDS below.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/fs/confined_folder.h"
#include "runtime/log.h"
#include "runtime/paths.h"
#include "runtime/settings/language_pack.h"
#include "runtime/settings/settings.h"
#include "tools/tool_usage.h"
#include "tools/velkor-settings/options_screen.h"

namespace fs = std::filesystem;

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_PROBLEMS = 1;
using tools::EXIT_USAGE;

const char* const PROGRAM = "velkor-settings";

// What every command works on.
struct Context {
    fs::path userData;  // the user-data folder the game uses
    fs::path file;      // userData/settings.toml
};

using Arguments = std::vector<std::string>;

struct Command {
    const char* name;
    const char* arguments;  // as shown in the usage
    const char* summary;
    int (*run)(const Context& context, const Arguments& arguments);
};

void PrintUsage(FILE* out);

int Usage(const char* problem) { return tools::UsageError(PROGRAM, problem); }

// The file's values as the game reads them, without the environment's
// overrides. False (after telling why) when the file exists but cannot be read.
bool ReadValues(const Context& context, settings::Values& values, std::vector<std::string>& problems) {
    std::string reason;
    if (settings::ReadFile(context.file, values, problems, &reason) == settings::FileState::Unreadable) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", PROGRAM, context.file.c_str(), reason.c_str());
        return false;
    }
    return true;
}

// Takes the file's lock for a change (read, change, write): the game and
// other runs of the tool wait for it, so no change is lost. False (after
// telling why) when it cannot be had.
bool LockForChange(const Context& context, settings::FileLock& lock) {
    std::string error;
    if (!CreateDirectories(context.userData, error) || !lock.Acquire(context.file, error)) {
        std::fprintf(stderr, "%s: %s; nothing written\n", PROGRAM, error.c_str());
        return false;
    }
    return true;
}

// Writes values when they read back as they are; the temporary files of
// killed saves are removed afterwards. Called with the file's lock held.
bool Write(const Context& context, const settings::Values& values) {
    const std::string problem = settings::RoundTripProblem(values);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s; nothing written\n", PROGRAM, problem.c_str());
        return false;
    }
    std::string error;
    if (!settings::SaveTo(context.file, values, error)) {
        std::fprintf(stderr, "%s: %s (the old file is unchanged)\n", PROGRAM, error.c_str());
        return false;
    }
    settings::RemoveStaleTemporaries(context.file);
    return true;
}

int RunCheck(const Context& context, const Arguments& arguments) {
    if (!arguments.empty()) return Usage("check takes no arguments");
    settings::Values values;
    std::vector<std::string> problems;
    const settings::FileState state = settings::ReadFile(context.file, values, problems);
    if (state == settings::FileState::Unreadable) {
        std::printf("%s: cannot be read\n", context.file.c_str());
        return EXIT_PROBLEMS;
    }
    if (const char* overrides = std::getenv("VELKOR_SETTINGS")) {
        settings::ApplyOverrides(values, overrides, context.file.filename().string(), problems);
    }
    for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
    if (state == settings::FileState::Missing) {
        std::printf("%s: not there yet; the game creates it with the defaults\n", context.file.c_str());
    } else if (problems.empty()) {
        std::printf("%s: no problems\n", context.file.c_str());
    }
    return problems.empty() ? EXIT_OK : EXIT_PROBLEMS;
}

int RunGet(const Context& context, const Arguments& arguments) {
    settings::Values values;
    std::vector<std::string> problems;
    if (!ReadValues(context, values, problems)) return EXIT_PROBLEMS;
    const Arguments names = arguments.empty() ? settings::SettingNames() : arguments;
    int status = EXIT_OK;
    for (const std::string& name : names) {
        std::string text;
        if (settings::ValueText(values, name, text)) {
            std::printf("%s = %s\n", name.c_str(), text.c_str());
        } else {
            std::fprintf(stderr, "%s: unknown setting %s\n", PROGRAM, name.c_str());
            status = EXIT_PROBLEMS;
        }
    }
    return status;
}

int RunSet(const Context& context, const Arguments& arguments) {
    if (arguments.empty()) return Usage("set needs at least one KEY=VALUE");
    struct Pair {
        std::string section, key, value;
    };
    std::vector<Pair> pairs;
    for (const std::string& pair : arguments) {
        const size_t eq = pair.find('=');
        const size_t dot = pair.find('.');
        if (eq == std::string::npos || dot == std::string::npos || dot > eq) {
            return Usage(("not SECTION.KEY=VALUE: " + settings::ShownValue(pair)).c_str());
        }
        bool isString = false;
        pairs.push_back({std::string(settings::Trim(std::string_view(pair).substr(0, dot))),
                         std::string(settings::Trim(std::string_view(pair).substr(dot + 1, eq - dot - 1))),
                         settings::ParseValue(std::string_view(pair).substr(eq + 1), isString)});
    }
    // Every pair is checked before anything is touched (whether a value is
    // accepted does not depend on the others).
    bool resolutionGiven = false;
    settings::Values scratch;
    for (const Pair& pair : pairs) {
        const settings::ApplyResult result = settings::Apply(scratch, pair.section, pair.key, pair.value);
        std::string name = pair.section + "." + pair.key;
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (result != settings::ApplyResult::Applied) {
            std::fprintf(stderr, "%s: %s; nothing written\n", PROGRAM,
                         settings::ApplyProblem(result, name, pair.value).c_str());
            return EXIT_PROBLEMS;
        }
        resolutionGiven = resolutionGiven || name == "video.resolution";
    }
    settings::FileLock lock;
    if (!LockForChange(context, lock)) return EXIT_PROBLEMS;
    settings::Values values;
    std::vector<std::string> problems;
    if (!ReadValues(context, values, problems)) return EXIT_PROBLEMS;
    for (const Pair& pair : pairs) settings::Apply(values, pair.section, pair.key, pair.value);
    // A height the file's resolution list does not hold is written as the
    // nearest entry, as the game's screen does after an aspect change; only a
    // resolution given here must be one of the list.
    if (!resolutionGiven) values.renderHeight = settings::ResolutionOf(values.aspect, values.renderHeight).height;
    return Write(context, values) ? EXIT_OK : EXIT_PROBLEMS;
}

int RunReset(const Context& context, const Arguments& arguments) {
    if (!arguments.empty()) return Usage("reset takes no arguments");
    settings::FileLock lock;
    if (!LockForChange(context, lock)) return EXIT_PROBLEMS;
    // The game folder line is kept: a file that cannot be read is not replaced.
    settings::Values read;
    std::vector<std::string> problems;
    if (!ReadValues(context, read, problems)) return EXIT_PROBLEMS;
    settings::Values values;
    values.gamePath = read.gamePath;
    return Write(context, values) ? EXIT_OK : EXIT_PROBLEMS;
}

int RunPath(const Context& context, const Arguments& arguments) {
    if (!arguments.empty()) return Usage("path takes no arguments");
    std::printf("%s\n", context.file.c_str());
    return EXIT_OK;
}

int RunScreen(const Context& context, const Arguments& arguments) {
    std::vector<std::string> problems;
    return settings_tool::ScreenCommand(
        arguments, [&](settings::Values& values) { return ReadValues(context, values, problems); }, std::cout,
        std::cerr);
}

int RunStep(const Context& context, const Arguments& arguments) {
    std::vector<std::string> problems;
    settings::FileLock lock;
    if (!LockForChange(context, lock)) return EXIT_PROBLEMS;
    return settings_tool::StepCommand(
        arguments, [&](settings::Values& values) { return ReadValues(context, values, problems); },
        [&](const settings::Values& values) { return Write(context, values); }, std::cout, std::cerr);
}

const Command COMMANDS[] = {
    {"check", "", "report every problem the game would log when reading the file", RunCheck},
    {"get", "[KEY...]", "print settings as the file writes them (all without KEY)", RunGet},
    {"set", "KEY=VALUE...", "change settings; all or nothing, saved atomically", RunSet},
    {"reset", "", "write the defaults, keeping the [paths] game line", RunReset},
    {"path", "", "print the path of settings.toml", RunPath},
    {"screen", "[--tab ID]", "show the game's settings screen: labels, values, help", RunScreen},
    {"step", "ITEM +1|-1", "step one option as the screen's left/right does", RunStep},
};

// This tool opens no window, so it does not start the display system to ask
// for the monitor's size (that prints errors where there is no display, under
// sudo or ssh). The size is VELKOR_MONITOR when given; else, for the aspect
// "auto", the resolution the file names (the game writes an entry of its
// monitor's list, and a list built for that size holds the same entry, so the
// resolution reads and writes back as it is); else 1920x1080.
void FixMonitor(const Context& context) {
    if (const char* monitor = std::getenv("VELKOR_MONITOR")) {
        int w = 0, h = 0;
        char end = 0;
        if (std::sscanf(monitor, "%dx%d%c", &w, &h, &end) == 2 && w > 0 && h > 0) return;  // MonitorSize reads it
    }
    settings::Values values;
    std::vector<std::string> problems;
    settings::ReadFile(context.file, values, problems);
    int width = 1920, height = 1080;
    const std::string named = settings::ReadSetting(context.file, "video", "resolution");
    int w = 0, h = 0;
    if (values.aspect == settings::Aspect::Auto && std::sscanf(named.c_str(), "%dx%d", &w, &h) == 2 && w >= 640 &&
        h >= 480 && w <= 100000 && h == values.renderHeight) {
        width = w;
        height = h;
    }
    settings::FixMonitorSize(width, height);
}

void PrintUsage(FILE* out) {
    std::fprintf(out, "Usage: %s [--userdata DIR] COMMAND [ARGUMENTS]\n", PROGRAM);
    std::fprintf(out, "Read, check and change the settings.toml of VelkorRecomp.\n\nCommands:\n");
    for (const Command& command : COMMANDS) {
        std::string head = std::string(command.name) + (*command.arguments ? " " : "") + command.arguments;
        std::fprintf(out, "  %-20s %s\n", head.c_str(), command.summary);
    }
    std::fprintf(out, "\n%s", settings_tool::ScreenFlagsHelp());
    std::fprintf(out,
                 "\nOptions:\n"
                 "  --userdata DIR       the user-data folder (default: the one the game uses)\n"
                 "  -h, --help           show this help and exit\n"
                 "\nKEY is SECTION.NAME as in the file, for example video.window or controls.jump.\n"
                 "ITEM is the key of a screen option, or lighting for the lighting preset.\n"
                 "VALUE is written as in the file; quotes are optional. A value the file cannot\n"
                 "hold so that it reads back the same (a line break, for one) is refused.\n"
                 "\nChanges wait at most 5 s for another program changing the file (the game,\n"
                 "another run of this tool), then give up. For the aspect auto, VELKOR_MONITOR=WxH\n"
                 "names the monitor (this tool does not ask the display).\n"
                 "\nExit status: 0 done, 1 problems found or change refused (nothing written),\n"
                 "2 usage error.\n");
}

} // namespace

int main(int argc, char** argv) {
    SetLogFileName("velkor-settings.log");
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string userData;
    bool haveUserData = false;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            PrintUsage(stdout);
            return EXIT_OK;
        }
        if (arg == "--userdata") {
            if (i + 1 >= args.size()) return Usage("--userdata needs a folder");
            userData = args[++i];
            haveUserData = true;
        } else if (arg.compare(0, 11, "--userdata=") == 0) {
            userData = arg.substr(11);
            haveUserData = true;
        } else if (arg == "--") {
            ++i;
            break;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else {
            break;
        }
    }
    if (i >= args.size()) return Usage("no command given");
    if (haveUserData && userData.empty()) return Usage("--userdata needs a folder");

    const Command* command = nullptr;
    for (const Command& candidate : COMMANDS) {
        if (args[i] == candidate.name) command = &candidate;
    }
    if (!command) return Usage(("unknown command " + args[i]).c_str());

    // The folders as the game resolves them, from the program's own layout
    // and the same switch.
    std::vector<std::string> initArgs{argv[0]};
    if (haveUserData) initArgs.insert(initArgs.end(), {"--userdata", userData});
    std::vector<char*> initArgv;
    for (std::string& a : initArgs) initArgv.push_back(a.data());
    initArgv.push_back(nullptr);
    paths::Init(static_cast<int>(initArgs.size()), initArgv.data(), false);
    // The languages the packs add are languages of the file, as in the game.
    settings::LoadLanguagePacks(paths::Languages());

    Context context;
    context.userData = paths::UserData();
    context.file = context.userData / "settings.toml";
    FixMonitor(context);
    return command->run(context, Arguments(args.begin() + static_cast<long>(i) + 1, args.end()));
}
