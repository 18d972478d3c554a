// The installer program's spine: the command line, the run modes and the
// start-up sequence that runs before the window exists.
#include "launcher/launcher.h"

#include <cstdio>


#include "launcher/dialogs.h"
#include "launcher/installer/dump.h"
#include "launcher/gpu/gpu_probe.h"
#include "launcher/installer/installer.h"
#include "launcher/installer/installer_payload.h"
#include "launcher/payload_commands.h"
#include "launcher/maintenance_commands.h"
#include "launcher/run_folder.h"
#include "launcher/window.h"
#include "runtime/fs/vfs.h"
#include "runtime/log.h"
#include "runtime/paths.h"
#include "runtime/platform/platform.h"
#include "runtime/settings/menu_art/menu_art_fonts.h"

namespace fs = std::filesystem;

std::vector<std::string> g_commandLine;
std::vector<std::string> g_passArgs;
settings::Values g_values;

namespace {

// "--option <word>": the words are compared exactly; others are ignored.
void ApplyOption(const std::string& word, LaunchChoices& c) {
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
            return;
        }
    }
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
    "The installer speaks Brazilian Portuguese when VELKOR_SETUP_LANGUAGE, or else\n"
    "the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is set, begins with\n"
    "\"pt\"; English otherwise. Its log is VelkorSetup.log beside the program.\n";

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
        if (a == "--game" || a == "--install-dir" || a == "--option" || a == "--screenshot" || a == "--shots" ||
            a == "--mods" || a == "--userdata" || a == "--tab" || a == "--view" || a == "--xex" || a == "--image" ||
            a == "--languages" || a == "--data")
            ++i;
    }
    return false;
}

void PrintHelp(std::FILE* out, const std::string& program) {
    std::fprintf(out, HELP_TEXT, program.empty() ? "VelkorLauncher" : program.c_str());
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

    cl.pathArgs.push_back(arguments.empty() ? std::string() : arguments[0]);
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (a == "--autostart") {
            cl.choices.autoStart = true;
        } else if (a == "--autofinish") {
            cl.choices.autoFinish = true;
        } else if (hasValue && a == "--screenshot") {
            cl.screenshot = arguments[++i];
        } else if (hasValue && (a == "--tab" || a == "--view" || a == "--install-dir" || a == "--shots")) {
            ++i; // --install-dir and --shots are taken from the command line by the installer state
        } else if (hasValue && a == "--option") {
            ApplyOption(arguments[++i], cl.choices);
        } else {
            cl.pathArgs.push_back(a);
        }
    }
    return cl;
}

bool ResolveGameFolder(std::vector<std::string>& pathArgs, bool autoStart, bool bundle, const fs::path& exeDir) {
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
            // What is wrong with the folder the player named comes first.
            if (!ExplainDumpProblem(given, problem)) return false;
            const fs::path chosen = AskForDump(nullptr);
            if (chosen.empty()) return false;
            pathArgs[game + 1] = chosen.string();
        }
        return true;
    }

    fs::path candidate = bundle ? InstalledGameFolder() : exeDir / "dist" / "game";
    if (!autoStart && !CheckDump(candidate).Ok()) {
        candidate = AskForDump(nullptr);
        if (candidate.empty()) return false;
    }
    if (paths::IsGameFolder(candidate)) {
        pathArgs.push_back("--game");
        pathArgs.push_back(candidate.string());
    }
    return true;
}

int RunLauncher(int argc, char** argv) {
    g_commandLine.assign(argv, argv + argc);
    if (IsPayloadCommand(g_commandLine)) {
        HoldRunFolder();
        return RunPayloadCommand(g_commandLine);
    }
    // Uninstall, verify and repair of an existing installation.
    if (IsMaintenanceCommand(g_commandLine)) {
        HoldRunFolder();
        return RunMaintenanceCommand(g_commandLine);
    }

    const CommandLine cl = ScanCommandLine(g_commandLine, ChoicesOf(g_inst));
    if (cl.probe) return RunDlssProbe(cl.probeFolder, cl.probeResult);
    HoldRunFolder();
    if (WantsHelp(g_commandLine)) {
        PrintHelp(stdout, argc > 0 ? fs::path(argv[0]).filename().string() : std::string());
        return 0;
    }

    ApplyChoices(cl.choices, g_inst);
    std::vector<std::string> pathArgs = cl.pathArgs;
    g_passArgs.assign(pathArgs.begin() + 1, pathArgs.end());

    PrepareInstaller(g_commandLine);
    if (!g_payload.problem.empty()) {
        // A damaged installer file: nothing may be installed from it.
        ReportBrokenPayload(g_payload.problem);
        return 1;
    }

    const fs::path exeDir = plat::ExecutablePath().parent_path();
    if (!ResolveGameFolder(pathArgs, g_inst.autoStart, g_inst.bundle, exeDir)) return 0;

    std::vector<char*> pathArgv;
    for (std::string& a : pathArgs) pathArgv.push_back(a.data());
    pathArgv.push_back(nullptr);
    paths::Init(static_cast<int>(pathArgv.size() - 1), pathArgv.data(), false);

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
