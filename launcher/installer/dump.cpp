// Game dump verification and the native prompt that asks for the dump.
#include "launcher/installer/dump.h"

#include <system_error>

#include "launcher/dialogs.h"
#include "launcher/folder_choice.h"
#include "launcher/installer/installer_state.h"
#include "launcher/launcher.h"
#include "launcher/installer/shortcuts.h"
#include "launcher/installer/sha256.h"
#include "launcher/installer/xex_digest.h"
#include "runtime/log.h"
#include "runtime/paths.h"
#include "runtime/platform/platform.h"
#include "runtime/platform/text.h"
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "runtime/settings/settings.h"

namespace fs = std::filesystem;

const wchar_t* const DUMP_FILES[5] = {L"default.xex", L"default.rcf", L"english.rcf",
                                      L"sound1.rcf", L"sound2.rcf"};

namespace {

// The error_code overload keeps a permission or I/O error from throwing, so any such failure reads
// as "not a regular file" and the file counts as missing.
bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool IsDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A non-empty en0 is what makes Ok() false, so every failing path in this file passes a headline.
DumpProblem Problem(std::string en0, std::string en1, std::string pt0, std::string pt1) {
    DumpProblem p;
    p.en = {std::move(en0), std::move(en1)};
    p.pt = {std::move(pt0), std::move(pt1)};
    return p;
}

} // namespace

// The checks go from cheapest to most costly and stop at the first failure: the folder itself,
// then every name (all collected so the user sees each missing one at once), then the hash of
// default.xex, then the archive headers.
DumpProblem CheckDump(const fs::path& folder) {
    if (folder.empty()) return Problem("No game folder chosen.", "", "Nenhuma pasta do jogo escolhida.", "");
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    // Tested before ec so a missing folder gets its own message rather than the general "cannot be
    // opened" one.
    if (status.type() == fs::file_type::not_found) {
        return Problem("This folder does not exist.", "", "Esta pasta não existe.", "");
    }
    if (ec) {
        return Problem("This folder cannot be opened.", ec.message(), "Esta pasta não pode ser aberta.", ec.message());
    }
    // fs::status follows links, so a link to a folder passes as a folder.
    if (!fs::is_directory(status)) return Problem("This is not a folder.", "", "Isto não é uma pasta.", "");

    std::string missing;
    auto add = [&missing](const std::string& item) {
        if (!missing.empty()) missing += ", ";
        missing += item;
    };
    for (const wchar_t* name : DUMP_FILES) {
        std::string narrow = plat::NarrowUtf8(name);
        if (!IsRegularFile(folder / narrow)) add(narrow);
    }
    if (!IsDirectory(folder / "shaders")) add("shaders/");

    const fs::path xex = folder / "default.xex";
    // With anything missing, a missing default.xex decides the headline: a folder holding only
    // shaders/ is "not the folder of the game", while one missing only sound2.rcf is "incomplete".
    if (!missing.empty()) {
        if (!IsRegularFile(xex)) {
            return Problem("This is not the folder of the game (no default.xex).", "Missing: " + missing,
                           "Esta não é a pasta do jogo (não tem default.xex).", "Faltam: " + missing);
        }
        return Problem("The game files are incomplete.", "Missing: " + missing,
                       "Os arquivos do jogo estão incompletos.", "Faltam: " + missing);
    }

    // Hashing reads all of default.xex and is reached only when every file is present; a digest
    // that is not exactly 64 characters is refused before the comparison, and only its first 16
    // characters are shown in the detail line.
    const std::string digest = Sha256File(xex);
    if (digest.size() != 64 || digest != ExpectedXexDigest()) {
        const std::string shown = digest.substr(0, 16) + "...";
        return Problem("This default.xex is not the version the port supports.",
                       "It needs Velkor of the Ombrax for Xbox 360 (retail disc, title 4D5A0F31); SHA-256 " +
                           shown,
                       "Este default.xex não é a versão que o port suporta.",
                       "Ele precisa do Velkor of the Ombrax de Xbox 360 (disco comercial, título 4D5A0F31); "
                       "SHA-256 " +
                           shown);
    }

    // The archives hold the game's data: each one's header and directory are
    // checked, which finds a cut-short or overwritten copy at the cost of a
    // few small reads.
    for (const wchar_t* name : DUMP_FILES) {
        const std::string narrow = plat::NarrowUtf8(name);
        // Only names ending in ".rcf" are scanned, which leaves out default.xex.
        if (narrow.size() < 4 || narrow.compare(narrow.size() - 4, 4, ".rcf") != 0) continue;
        settings::menu_art::RcfDamage damage;
        if (!settings::menu_art::CheckRcfFile(folder / narrow, damage)) {
            return Problem("The game files are damaged.", narrow + " " + damage.en + ".",
                           "Os arquivos do jogo estão danificados.", narrow + " " + damage.pt + ".");
        }
    }
    // All four lines empty, so Ok() is true.
    return {};
}

// Lets the user pick the disc's parent folder. The chosen folder itself wins, then the first
// sub-folder the iterator yields that holds default.xex. The iterator's order is unspecified, so
// with two such sub-folders either may come back. A read error ends the scan and returns the
// chosen folder, for CheckDump to report.
fs::path FindDumpIn(const fs::path& chosen) {
    if (IsRegularFile(chosen / "default.xex")) return chosen;
    std::error_code ec;
    fs::directory_iterator it(chosen, ec);
    // increment(ec) rather than ++ so a failing entry ends the loop instead of throwing.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind) && IsRegularFile(it->path() / "default.xex")) return it->path();
    }
    return chosen;
}

namespace {

const char* DialogTitle(bool pt) {
    return pt ? "Velkor of the Ombrax: Lumenfall - Instalação" : "Velkor of the Ombrax: Lumenfall - Setup";
}

// The folder, what is wrong with it, and which folder to choose instead.
std::string ProblemText(const fs::path& folder, const DumpProblem& problem, bool pt) {
    const auto& lines = pt ? problem.pt : problem.en;
    std::string text = folder.string() + "\n\n" + lines[0];
    if (!lines[1].empty()) text += "\n" + lines[1];
    text += pt ? "\n\nEscolha a pasta com os arquivos do seu disco do jogo (default.xex, default.rcf, "
                 "english.rcf, sound1.rcf, sound2.rcf e shaders/)."
               : "\n\nChoose the folder with the files of your game disc (default.xex, default.rcf, "
                 "english.rcf, sound1.rcf, sound2.rcf and shaders/).";
    return text;
}

} // namespace

// The log always uses the English lines, whatever the dialog language.
bool ExplainDumpProblem(const fs::path& folder, const DumpProblem& problem) {
    const bool pt = InstallerPt();
    Log("[setup] game folder %s: %s %s", folder.c_str(), problem.en[0].c_str(), problem.en[1].c_str());
    // A box that cannot be shown keeps nobody from the picker.
    return AskButtons(DialogTitle(pt), ProblemText(folder, problem, pt),
                      {pt ? "Escolher" : "Choose", pt ? "Sair" : "Quit"}, true) != 1;
}

// Each pass through the loop opens one picker and ends in one of three ways: a compatible folder
// (result set), giving up (result stays empty and why says what stood in the way), or another pass
// after Retry or Choose.
fs::path AskForDump(void* owner, bool fromScreen, DumpProblem* why) {
    const bool pt = InstallerPt();
    const char* title = DialogTitle(pt);
    const char* prompt =
        pt ? "Escolha a pasta do seu Velkor of the Ombrax (Xbox 360): a que tem default.xex e default.rcf"
           : "Choose the folder of your Velkor of the Ombrax (Xbox 360): the one with default.xex and "
             "default.rcf";

    (void)owner; // the dialogs belong to the installer's window
    fs::path result;
    // Cleared first so a plain cancel leaves why all empty.
    if (why) *why = DumpProblem();
    fs::path start = GameFolder();
    for (;;) {
        const plat::FolderChoice choice = ChooseFolderForInstaller(prompt, start);
        if (!choice.shown) {
            // Asking again would meet the same desktop: the player is told once
            // what to install and may quit.
            Log("[setup] %s", choice.problem.c_str());
            const char* text =
                pt ? "Nenhum seletor de pastas pode ser aberto neste desktop. Instale o zenity ou o kdialog (ou "
                     "um portal do desktop, xdg-desktop-portal) e abra o instalador de novo, ou abra-o com "
                     "--game PASTA."
                   : "No folder picker can be shown on this desktop. Install zenity or kdialog (or a desktop "
                     "portal, xdg-desktop-portal) and start the installer again, or start it with --game FOLDER.";
            // On the screen the player goes back to the installer; at start-up
            // there is nothing to go back to.
            AskButtons(title, text, {fromScreen ? "OK" : pt ? "Sair" : "Quit"}, true);
            if (why) {
                *why = Problem("No folder picker can be shown on this desktop.",
                               "Install zenity or kdialog (or xdg-desktop-portal), or start the installer with "
                               "--game FOLDER.",
                               "Nenhum seletor de pastas pode ser aberto neste desktop.",
                               "Instale o zenity ou o kdialog (ou o xdg-desktop-portal), ou abra o instalador com "
                               "--game PASTA.");
            }
            break;
        }
        fs::path picked = choice.folder;
        // A cancel on the screen keeps the folder in use.
        if (picked.empty() && fromScreen) break;
        if (picked.empty()) {
            const char* text =
                pt ? "O instalador precisa da pasta do seu Velkor of the Ombrax (Xbox 360) para continuar: "
                     "o jogo é montado a partir dela, e nenhum arquivo do jogo vem no instalador.\n\n"
                     "Escolher a pasta agora?"
                   : "The installer needs the folder of your Velkor of the Ombrax (Xbox 360) to go on: the "
                     "game is built from it, and no game file comes with the installer.\n\n"
                     "Choose the folder now?";
            // Button 0 ("Choose") reopens the picker; Quit or any other answer ends with an empty
            // result and an empty why.
            if (AskButtons(title, text, {pt ? "Escolher" : "Choose", pt ? "Sair" : "Quit"}, false) == 0)
                continue;
            break;
        }

        // Resolved before start is updated, so a retry reopens the picker in the dump folder that
        // was found, not in the parent that was picked.
        picked = FindDumpIn(picked);
        start = picked;
        const DumpProblem problem = CheckDump(picked);
        if (problem.Ok()) {
            result = picked;
            break;
        }

        // Retry (0) loops back to the picker. Cancel or any other answer records the problem with
        // the folder put before both headlines, e.g. "/media/disc: The game files are damaged.".
        if (AskButtons(title, ProblemText(picked, problem, pt),
                       {pt ? "Tentar de novo" : "Retry", pt ? "Cancelar" : "Cancel"}, true) != 0) {
            if (why) {
                *why = problem;
                why->en[0] = picked.string() + ": " + why->en[0];
                why->pt[0] = picked.string() + ": " + why->pt[0];
            }
            break;
        }
    }

    Log("[setup] game folder %s", result.empty() ? "not chosen" : result.c_str());
    return result;
}

fs::path GameFolder() { return paths::Game(); }

// The copy in the play folder is preferred to the remembered path; each candidate must pass
// paths::IsGameFolder, so a remembered folder that has since gone away yields empty.
fs::path InstalledGameFolder() {
    const fs::path play = PlayDir();
    // No play folder means there is no installation to look in.
    if (play.empty()) return {};
    const fs::path copy = play / "game";
    if (paths::IsGameFolder(copy)) return copy;
    const std::string saved = settings::ReadGameFolder(play / "userdata");
    if (!saved.empty() && paths::IsGameFolder(fs::path(saved))) return fs::path(saved);
    return {};
}

// Asked with fromScreen true, so a cancel comes back here with an empty path and nothing changes.
void ChooseInstallerGameFolder() {
    const fs::path folder = AskForDump(nullptr, true);
    if (folder.empty()) return;
    // Replaces any earlier pass-through arguments, so only the new --game reaches the restarted
    // installer.
    g_passArgs = {"--game", folder.string()};
    Relaunch();
}
