// The installer program's spine: the command line, the run modes and the
// start-up sequence that runs before the window exists.
#include "launcher/launcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/dialogs.h"
#include "launcher/folder_choice.h"
#include "launcher/installer/dump.h"
#include "launcher/gpu/gpu_probe.h"
#include "launcher/installer/installer.h"
#include "launcher/installer/installer_payload.h"
#include "launcher/installer/installer_state.h"
#include "launcher/payload_commands.h"
#include "launcher/maintenance_commands.h"
#include "launcher/run_folder.h"
#include "launcher/window.h"
#include "runtime/fs/vfs.h"
#include "runtime/log.h"
#include "runtime/paths.h"
#include "runtime/platform/folder_picker.h"
#include "runtime/platform/platform.h"
#include "runtime/settings/menu_art/menu_art_fonts.h"

namespace fs = std::filesystem;

std::vector<std::string> g_commandLine;
std::vector<std::string> g_passArgs;
settings::Values g_values;

namespace {

// "--option <word>": the words are compared exactly. False for a word the
// installer does not know (nothing changes then).
bool ApplyOption(const std::string& word, LaunchChoices& c) {
    struct Entry {
        const char* word;
        bool LaunchChoices::*field;
        bool value;
    };
    static const Entry OPTIONS[] = {
        {"subtitles", &LaunchChoices::subtitles, true},
        {"remaster", &LaunchChoices::remaster, true},
        {"assets", &LaunchChoices::extractAssets, true},
        {"copy", &LaunchChoices::copyGame, true},
        {"desktop", &LaunchChoices::desktopShortcut, true},
        {"startmenu", &LaunchChoices::startMenu, true},
        {"no-subtitles", &LaunchChoices::subtitles, false},
        {"no-desktop", &LaunchChoices::desktopShortcut, false},
        {"no-startmenu", &LaunchChoices::startMenu, false},
    };
    for (const Entry& e : OPTIONS) {
        if (word == e.word) {
            c.*e.field = e.value;
            return true;
        }
    }
    return false;
}

// What a switch does with the argument after it.
enum class Takes {
    Nothing,
    Folder, // a folder
    File,   // a file
    Word,   // a word or a number
};

// Every switch of the installer's command line. The folder switches of the
// game's folder resolution pass on to it with their value; "--tab" and
// "--view" are taken and have no effect; "--extract-payload", "--list-payload"
// and "--payload-info" are the packager's, answered before the installer
// starts; "--help" and "-h" are answered before anything else.
struct Switch {
    const char* name;
    Takes takes;
};
const Switch SWITCHES[] = {
    {"--game", Takes::Folder},        {"--mods", Takes::Folder},       {"--userdata", Takes::Folder},
    {"--languages", Takes::Folder},   {"--data", Takes::Folder},       {"--xex", Takes::File},
    {"--image", Takes::File},         {"--install-dir", Takes::Folder}, {"--shots", Takes::Folder},
    {"--screenshot", Takes::File},    {"--option", Takes::Word},       {"--tab", Takes::Word},
    {"--view", Takes::Word},          {"--autostart", Takes::Nothing}, {"--autofinish", Takes::Nothing},
    {"--extract-payload", Takes::Folder}, {"--list-payload", Takes::Nothing}, {"--payload-info", Takes::Nothing},
    {"--help", Takes::Nothing},       {"-h", Takes::Nothing},          {"--", Takes::Nothing},
};

const Switch* FindSwitch(const std::string& name) {
    for (const Switch& s : SWITCHES) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

// The folder switches that the game's folder resolution reads.
bool IsPathSwitch(const std::string& name) {
    return name == "--game" || name == "--mods" || name == "--userdata" || name == "--languages" ||
           name == "--data" || name == "--xex" || name == "--image";
}

LaunchChoices ChoicesOf(const Installer& inst) {
    LaunchChoices c;
    c.autoStart = inst.autoStart;
    c.autoFinish = inst.autoFinish;
    c.subtitles = inst.subtitles;
    c.remaster = inst.remaster;
    c.extractAssets = inst.extractAssets;
    c.copyGame = inst.copyGame;
    c.desktopShortcut = inst.desktopShortcut;
    c.startMenu = inst.startMenu;
    return c;
}

void ApplyChoices(const LaunchChoices& c, Installer& inst) {
    inst.autoStart = c.autoStart;
    inst.autoFinish = c.autoFinish;
    inst.subtitles = c.subtitles;
    inst.remaster = c.remaster;
    inst.extractAssets = c.extractAssets;
    inst.copyGame = c.copyGame;
    inst.desktopShortcut = c.desktopShortcut;
    inst.startMenu = c.startMenu;
}

const char* const HELP_TEXT =
    "Usage: %s [SWITCH]...\n"
    "Installs Velkor of the Ombrax: Lumenfall for Linux, built from your own Xbox 360\n"
    "game dump (the folder with default.xex, default.rcf, english.rcf, sound1.rcf,\n"
    "sound2.rcf and shaders/). Without switches it looks for the dump and asks for it\n"
    "with the desktop's folder picker, then opens the installer window.\n"
    "\n"
    "  --game FOLDER          the game dump to build from\n"
    "  --install-dir FOLDER   where the single-file installer installs the game\n"
    "  --option WORD          an installation choice: subtitles, remaster, assets,\n"
    "                         copy, desktop, startmenu, no-subtitles, no-desktop,\n"
    "                         no-startmenu (later ones win)\n"
    "  --autostart            start the installation without waiting for INSTALL\n"
    "  --autofinish           end by itself: exit status 0 when the installation\n"
    "                         finished, 1 when it failed, was refused or a message\n"
    "                         came up (the message goes to standard error)\n"
    "  --screenshot FILE      write one picture of the window (PNG) and end\n"
    "  --shots FOLDER         write a picture of every state of the installation\n"
    "  --mods FOLDER          the folder of the game's mods\n"
    "  --userdata FOLDER      the folder of the game's settings and saves\n"
    "  --uninstall [DIR]      remove the installation in DIR (default: the remembered\n"
    "                         install folder) after a question (none with\n"
    "                         --autofinish); saves, settings, mods and added files\n"
    "                         are kept and listed\n"
    "  --verify [DIR]         check every installed file's size and SHA-256; exit\n"
    "                         status 0 when all is right\n"
    "  --repair [DIR]         copy again, from this installer, only the files that\n"
    "                         --verify finds missing or changed\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "For packagers (each alone): --payload-info says what the payload holds,\n"
    "--list-payload lists its files, --extract-payload FOLDER lays it out as a\n"
    "folder with its index in the new folder FOLDER.\n"
    "\n"
    "Exit status: 0 when it ended normally (or, with --autofinish, installed the\n"
    "game), 1 when it failed or an unattended run could not install (the reason on\n"
    "standard error), 2 when a switch, an --option word or another word of the\n"
    "command line is unknown (nothing is started then).\n"
    "\n"
    "The installer speaks Brazilian Portuguese when VELKOR_SETUP_LANGUAGE, or else\n"
    "the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is set, begins with\n"
    "\"pt\"; English otherwise.\n"
    "\n"
    "Its log, VelkorSetup.log, is kept in your cache folder ($XDG_CACHE_HOME, else\n"
    "~/.cache) when it runs from the single-file installer (APPIMAGE set), whose\n"
    "own folder is removed at the end, and beside the program otherwise. When that\n"
    "folder cannot be written the log goes to the temporary folder ($TMPDIR, else\n"
    "/tmp); when it cannot be kept the installer says so on standard error.\n"
    "Started like this, its log is: %s\n";

// Says that the installer file is damaged: on standard error, in the log
// and, when the player sits at a window, in a box.
void ReportBrokenPayload(const std::string& problem) {
    const bool pt = InstallerPt();
    const std::string text =
        std::string(pt ? "O arquivo do instalador está danificado ou incompleto; nada foi instalado. Baixe-o de "
                         "novo.\n\n"
                       : "The installer file is damaged or incomplete; nothing was installed. Download it "
                         "again.\n\n") +
        problem;
    Log("[setup] %s", problem.c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
    if (!g_inst.autoFinish) AskButtons(pt ? "Velkor of the Ombrax: Lumenfall - Instalação" : "Velkor of the Ombrax: Lumenfall - Setup", text, {pt ? "Sair" : "Quit"}, true);
}

} // namespace

bool WantsHelp(const std::vector<std::string>& arguments) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        // The value of a switch that takes one is not a switch of its own.
        const std::string& a = arguments[i];
        if (a == "--help" || a == "-h") return true;
        const Switch* s = FindSwitch(a);
        if (s && s->takes != Takes::Nothing) ++i;
    }
    return false;
}

void PrintHelp(std::FILE* out, const std::string& program) {
    const fs::path log = LogFile();
    std::fprintf(out, HELP_TEXT, program.empty() ? "VelkorLauncher" : program.c_str(),
                 log.empty() ? "none (HOME is not set)" : log.c_str());
}

CommandLine ScanCommandLine(const std::vector<std::string>& arguments, const LaunchChoices& start) {
    CommandLine cl;
    cl.choices = start;
    if (arguments.size() == 4 && arguments[1] == "--probe-dlss") {
        cl.probe = true;
        cl.probeFolder = arguments[2];
        cl.probeResult = arguments[3];
        return cl;
    }

    const auto refuse = [&cl](Refused kind, const std::string& word) {
        if (cl.refused != Refused::None) return;
        cl.refused = kind;
        cl.refusedWord = word;
    };
    cl.pathArgs.push_back(arguments.empty() ? std::string() : arguments[0]);
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const Switch* s = FindSwitch(a);
        if (!s) {
            // Not the installer's: it passes on, and the program refuses it.
            cl.pathArgs.push_back(a);
            if (a == "--probe-dlss") refuse(Refused::Probe, a);
            else refuse(a.size() > 1 && a[0] == '-' ? Refused::Switch : Refused::Argument, a);
            continue;
        }
        if (s->takes == Takes::Nothing) {
            if (a == "--autostart") cl.choices.autoStart = true;
            else if (a == "--autofinish") cl.choices.autoFinish = true;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            // A switch whose value is missing passes on as it stands.
            cl.missingValue = a;
            cl.pathArgs.push_back(a);
            continue;
        }
        const std::string& value = arguments[++i];
        if (a == "--screenshot") {
            cl.screenshot = value;
        } else if (a == "--option") {
            if (!ApplyOption(value, cl.choices)) refuse(Refused::OptionWord, value);
        } else if (IsPathSwitch(a)) {
            cl.pathArgs.push_back(a);
            cl.pathArgs.push_back(value);
        }
        // --install-dir and --shots are taken from the command line by the
        // installer state; the others have no effect here.
    }
    return cl;
}

std::string RefusalText(const CommandLine& cl, const std::string& helpCommand, bool pt) {
    const std::string word = "'" + cl.refusedWord + "'";
    const std::string see = pt ? " (veja " + helpCommand + ")" : " (see " + helpCommand + ")";
    switch (cl.refused) {
    case Refused::None: return {};
    case Refused::Switch: return (pt ? "opção desconhecida " : "unknown switch ") + word + see;
    case Refused::OptionWord: return (pt ? "palavra desconhecida para --option: " : "unknown --option word ") + word + see;
    case Refused::Argument: return (pt ? "argumento inesperado " : "unexpected argument ") + word + see;
    case Refused::Probe:
        return (pt ? "--probe-dlss é só para o próprio instalador, sozinho com uma pasta e um arquivo"
                   : "--probe-dlss is only for the installer itself, alone with a folder and a file") +
               see;
    }
    return {};
}

std::string MissingValueText(const std::string& option, bool pt) {
    const Switch* s = FindSwitch(option);
    const Takes takes = s ? s->takes : Takes::Word;
    const char* what = takes == Takes::Folder ? (pt ? "uma pasta" : "a folder")
                       : takes == Takes::File ? (pt ? "um arquivo" : "a file")
                                              : (pt ? "um valor" : "a value");
    return pt ? option + " precisa de " + what + " depois dele." : option + " needs " + what + " after it.";
}

namespace {

// "<folder>: <headline> <detail>" in English (0) and Portuguese (1).
std::array<std::string, 2> FolderReason(const fs::path& folder, const DumpProblem& problem) {
    std::array<std::string, 2> text;
    for (int pt = 0; pt < 2; ++pt) {
        const auto& lines = pt ? problem.pt : problem.en;
        text[pt] = (folder.empty() ? std::string() : folder.string() + ": ") + lines[0];
        if (!lines[1].empty()) text[pt] += " " + lines[1];
    }
    return text;
}

// Why the folder picker gave up: what it said, or that nothing was chosen.
std::array<std::string, 2> PickerReason(const DumpProblem& why, bool folderGiven) {
    if (!why.Ok()) return FolderReason({}, why);
    if (folderGiven) return {"No other folder was chosen.", "Nenhuma outra pasta foi escolhida."};
    return {"No game folder chosen.", "Nenhuma pasta do jogo escolhida."};
}

// The command the user types for the switches: the single-file installer's
// own name when the program runs from it, else the program's.
std::string HelpCommand(const std::string& program) {
    const char* appImage = std::getenv("APPIMAGE");
    std::string name = appImage && *appImage ? fs::path(appImage).filename().string() : program;
    if (name.empty()) name = "VelkorLauncher";
    return name + " --help";
}

// A command line with a word the installer does not take: one line on
// standard error (and the same words in a box when a window would have been
// shown), nothing started, usage status 2.
int RefuseCommandLine(const CommandLine& cl, const std::string& program) {
    const std::string help = HelpCommand(program);
    const bool pt = InstallerPt();
    const std::string text = RefusalText(cl, help, pt);
    Log("[launcher] command line refused: %s", RefusalText(cl, help, false).c_str());
    std::fprintf(stderr, "VelkorLauncher: %s\n", text.c_str());
    const bool windowed = !cl.choices.autoFinish && cl.screenshot.empty();
    if (windowed) {
        AskButtons(pt ? "Velkor of the Ombrax: Lumenfall - Instalação" : "Velkor of the Ombrax: Lumenfall - Setup", text,
                   {"OK"}, true);
    }
    return 2;
}

// An unattended run that cannot install anything ends here: the reason on
// standard error, in the installer's language, and in the log; status 1.
int EndUnattended(const std::array<std::string, 2>& why) {
    Log("[launcher] unattended run ended without installing: %s", why[0].c_str());
    std::fprintf(stderr, "VelkorLauncher: %s\n", why[InstallerPt() ? 1 : 0].c_str());
    return 1;
}

} // namespace

bool ResolveGameFolder(std::vector<std::string>& pathArgs, bool autoStart, bool bundle, const fs::path& exeDir,
                       std::array<std::string, 2>* why) {
    size_t game = 0; // index of the first "--game"; 0 when there is none
    for (size_t i = 1; i < pathArgs.size(); ++i) {
        if (pathArgs[i] == "--game") {
            game = i;
            break;
        }
    }

    if (game != 0) {
        if (game + 1 < pathArgs.size() && !autoStart) {
            const fs::path given(pathArgs[game + 1]);
            const DumpProblem problem = CheckDump(given);
            if (problem.Ok()) return true;
            std::array<std::string, 2> reason = FolderReason(given, problem);
            // What is wrong with the folder the player named comes first.
            if (!ExplainDumpProblem(given, problem)) {
                if (why) *why = reason;
                return false;
            }
            DumpProblem pickerWhy;
            const fs::path chosen = AskForDump(nullptr, false, &pickerWhy);
            if (chosen.empty()) {
                const std::array<std::string, 2> picker = PickerReason(pickerWhy, true);
                if (why) *why = {reason[0] + " " + picker[0], reason[1] + " " + picker[1]};
                return false;
            }
            pathArgs[game + 1] = chosen.string();
        }
        return true;
    }

    fs::path candidate = bundle ? InstalledGameFolder() : exeDir / "dist" / "game";
    if (!autoStart && !CheckDump(candidate).Ok()) {
        DumpProblem pickerWhy;
        candidate = AskForDump(nullptr, false, &pickerWhy);
        if (candidate.empty()) {
            if (why) *why = PickerReason(pickerWhy, false);
            return false;
        }
    }
    if (paths::IsGameFolder(candidate)) {
        pathArgs.push_back("--game");
        pathArgs.push_back(candidate.string());
    }
    return true;
}

int RunLauncher(int argc, char** argv) {
    g_commandLine.assign(argv, argv + argc);
    SetLogPortuguese(InstallerPt());
    if (IsPayloadCommand(g_commandLine)) {
        HoldRunFolder();
        return RunPayloadCommand(g_commandLine);
    }
    // Uninstall, verify and repair of an existing installation.
    if (IsMaintenanceCommand(g_commandLine)) {
        HoldRunFolder();
        return RunMaintenanceCommand(g_commandLine);
    }

    // The helper that shows the desktop portal's folder chooser for the
    // installer's window (see ChooseFolderForInstaller).
    if (argc == 4 && std::string(argv[1]) == "--choose-folder") return plat::RunPortalFolderHelper(argv[2], argv[3]);
    const CommandLine cl = ScanCommandLine(g_commandLine, ChoicesOf(g_inst));
    if (cl.probe) return RunDlssProbe(cl.probeFolder, cl.probeResult);
    HoldRunFolder();
    const std::string program = argc > 0 ? fs::path(argv[0]).filename().string() : std::string();
    if (WantsHelp(g_commandLine)) {
        PrintHelp(stdout, program);
        return 0;
    }
    if (cl.refused != Refused::None) return RefuseCommandLine(cl, program);

    ApplyChoices(cl.choices, g_inst);
    // Nobody is there to mend the command line of an unattended run.
    if (g_inst.autoFinish && !cl.missingValue.empty()) {
        return EndUnattended({MissingValueText(cl.missingValue, false), MissingValueText(cl.missingValue, true)});
    }
    std::vector<std::string> pathArgs = cl.pathArgs;
    g_passArgs.assign(pathArgs.begin() + 1, pathArgs.end());

    PrepareInstaller(g_commandLine);
    if (!g_payload.problem.empty()) {
        // A damaged installer file: nothing may be installed from it.
        ReportBrokenPayload(g_payload.problem);
        return 1;
    }

    const fs::path exe = plat::ExecutablePath();
    const fs::path exeDir = exe.parent_path();
    // The game folder is asked for in the installer's window, opened for it
    // (the desktop's folder dialog beside it, or the window's own browser).
    // A window no player can see (a screenshot, a video driver that draws
    // off screen) would wait for an answer that never comes.
    SetPortalHelper(exe);
    const char* video = std::getenv("SDL_VIDEO_DRIVER");
    if (!video) video = std::getenv("SDL_VIDEODRIVER"); // the older name SDL still reads
    const bool unseen = video && (std::strcmp(video, "offscreen") == 0 || std::strcmp(video, "dummy") == 0);
    AllowStartupWindow(cl.screenshot.empty() && !unseen);
    // The window's dialogs speak the installer's language from the start.
    g_values.language = InstallerPt() ? "pt-br" : "english";
    // The folder of the last "--game", the one paths::Init takes.
    const auto gameOf = [](const std::vector<std::string>& args) {
        std::string game;
        for (size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == "--game") game = args[i + 1];
        }
        return game;
    };
    const std::string givenGame = gameOf(pathArgs);
    std::array<std::string, 2> why;
    if (!ResolveGameFolder(pathArgs, g_inst.autoStart, g_inst.bundle, exeDir, &why)) {
        CloseWindow();
        // The player gave up; an unattended run has failed.
        return g_inst.autoFinish ? EndUnattended(why) : 0;
    }

    std::vector<char*> pathArgv;
    for (std::string& a : pathArgs) pathArgv.push_back(a.data());
    pathArgv.push_back(nullptr);
    // The log says where the game folder came from: the command line, or the
    // player's choice a moment ago.
    const std::string game = gameOf(pathArgs);
    const char* source = "--game";
    if (game != givenGame) {
        const fs::path found = g_inst.bundle ? InstalledGameFolder() : exeDir / "dist" / "game";
        if (fs::path(game) == found) {
            source = g_inst.bundle ? "the earlier installation's game folder" : "dist/game next to the program";
        } else {
            source = "chosen by the player at start";
        }
    }
    paths::Init(static_cast<int>(pathArgv.size() - 1), pathArgv.data(), false, source);

    // An unattended run without a usable dump would install nothing: it ends
    // before any window, saying why.
    if (g_inst.autoFinish) {
        const fs::path game = paths::Game();
        if (game.empty()) {
            return EndUnattended({"No game folder was given or found: start the installer with --game FOLDER.",
                                  "Nenhuma pasta do jogo foi dada ou encontrada: abra o instalador com --game PASTA."});
        }
        const DumpProblem problem = CheckDump(game);
        if (!problem.Ok()) return EndUnattended(FolderReason(game, problem));
    }

    if (!paths::Game().empty()) {
        vfs::Config config;
        config.gameRoot = paths::Game();
        config.modsDir = paths::Mods();
        config.userDataDir = paths::UserData();
        vfs::Init(config);
        settings::menu_art::StartLoading();
    }

    return RunWindow(cl.screenshot);
}
