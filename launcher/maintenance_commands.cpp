// --uninstall, --verify and --repair.
#include "launcher/maintenance_commands.h"

#include <cstdio>
#include <thread>

#include "launcher/dialogs.h"
#include "launcher/installer/install_dir.h"
#include "launcher/installer/installation_check.h"
#include "launcher/installer/installed_manifest.h"
#include "launcher/installer/installer_payload.h"
#include "launcher/installer/installer_state.h"
#include "launcher/installer/uninstall.h"
#include "runtime/log.h"

namespace fs = std::filesystem;

namespace {

// The three switch spellings. Arguments are compared against them exactly, so an abbreviation or a
// "--verify=DIR" form is not recognised.
constexpr const char* UNINSTALL = "--uninstall";
constexpr const char* VERIFY = "--verify";
constexpr const char* REPAIR = "--repair";

// Chooses between the two translations by the installer's language at the time of the call, so
// each call site passes both texts side by side.
const char* Text(const char* en, const char* pt) { return InstallerPt() ? pt : en; }

const char* Title() {
    return Text("Velkor of the Ombrax: Lumenfall - Setup", "Velkor of the Ombrax: Lumenfall - Instalação");
}

// Prints a line on standard output and in the log.
void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    Log("[setup] %s", line.c_str());
}

// Like Say, but on standard error. The log gets the same "[setup]" line, so the log does not show
// which stream a line went to.
void Complain(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    Log("[setup] %s", line.c_str());
}

// The parsed command line. `folder` may be relative until RunMaintenanceCommand makes it absolute.
// `autoFinish` skips both the confirmation question and the closing summary window.
struct Request {
    std::string command;
    fs::path folder;
    bool autoFinish = false;
};

// Refuses unless IsInstallation accepts the folder, then asks (unless autoFinish) and removes.
// Kept paths and problems are reported, and the result is 0 only when report.Ok().
int Uninstall(const std::string& program, const Request& request) {
    std::string reason;
    if (!IsInstallation(request.folder, reason)) {
        Complain(program + ": " + reason + Text("; nothing removed", "; nada foi removido"));
        return 1;
    }
    if (!request.autoFinish) {
        const std::string question =
            std::string(Text("Remove Velkor of the Ombrax: Lumenfall from this folder?\n\n",
                             "Remover Velkor of the Ombrax: Lumenfall desta pasta?\n\n")) +
            ShownFolder(request.folder) +
            Text("\n\nYour saves, settings, mods and files you added are kept.",
                 "\n\nSeus saves, configurações, mods e arquivos que você adicionou são mantidos.");
        // AskButtons gives the chosen button's index: 0 is "Uninstall" and 1 is "Cancel". A
        // negative answer means no window could be shown. Anything but 0 returns 1 with nothing
        // removed.
        const int answer = AskButtons(Title(), question, {Text("Uninstall", "Desinstalar"), Text("Cancel", "Cancelar")},
                                      true, 1);
        if (answer != 0) {
            Complain(program + ": " +
                     (answer < 0 ? Text("no window to ask in; add --autofinish to remove without a question",
                                        "sem janela para perguntar; use --autofinish para remover sem pergunta")
                                 : Text("uninstall cancelled; nothing removed", "desinstalação cancelada; nada foi removido")));
            return 1;
        }
    }
    UninstallProgress progress;
    // The leading :: calls the global Uninstall rather than this function of the same name in the
    // anonymous namespace.
    const UninstallReport report = ::Uninstall(request.folder, SessionUninstallPlaces(), progress);
    // A non-empty refusal ends the command with status 1 before any of the report's lists are
    // shown.
    if (!report.refusal.empty()) {
        Complain(program + ": " + report.refusal + Text("; nothing removed", "; nada foi removido"));
        return 1;
    }
    // Removed paths go to the log only. Kept paths and problems also reach the terminal.
    for (const std::string& path : report.removed) Log("[setup] removed %s", path.c_str());
    for (const std::string& path : report.kept) Say(std::string(Text("kept: ", "mantido: ")) + path);
    for (const std::string& problem : report.problems) Complain(program + ": " + problem);
    // Holds a line such as "REMOVED: 42 removed, 3 kept (yours), 0 not removed"; snprintf cuts
    // anything past 255 characters.
    char summary[256];
    std::snprintf(summary, sizeof summary,
                  Text("%s: %zu removed, %zu kept (yours), %zu not removed",
                       "%s: %zu removidos, %zu mantidos (seus), %zu não removidos"),
                  report.Ok() ? Text("REMOVED", "REMOVIDO") : Text("NOT ALL REMOVED", "NEM TUDO FOI REMOVIDO"),
                  report.removed.size(), report.kept.size(), report.problems.size());
    Say(summary);
    if (!request.autoFinish) {
        std::string text = summary;
        // The window lists at most 12 kept paths, then "..." when there are more. For example, 15
        // kept paths show the first 12 and an ellipsis, while every problem is appended without a
        // limit.
        for (size_t i = 0; i < report.kept.size() && i < 12; ++i) text += "\n" + report.kept[i];
        if (report.kept.size() > 12) text += "\n...";
        for (const std::string& problem : report.problems) text += "\n" + problem;
        AskButtons(Title(), text, {"OK"}, !report.Ok());
    }
    std::fflush(stdout);
    // Problems left after a partial removal still give status 1.
    return report.Ok() ? 0 : 1;
}

// Hashes with the thread count HashThreadCount derives from the hardware, then prints the report
// lines. Status 0 only when the report is AllRight().
int Verify(const Request& request) {
    CheckProgress progress;
    const VerifyReport report =
        VerifyInstallation(request.folder, HashThreadCount(std::thread::hardware_concurrency()), progress);
    for (const std::string& line : VerifyReportLines(report, InstallerPt())) {
        // The stream is chosen for the whole report: when it carries an error, every line goes to
        // standard error, even the ordinary ones.
        report.error.empty() ? Say(line) : Complain(line);
    }
    std::fflush(stdout);
    return report.AllRight() ? 0 : 1;
}

// Needs the payload this program carries. A reading problem is shown as it is; only an absent
// payload gets the hint about the release file.
int Repair(const std::string& program, const Request& request) {
    const Payload payload = ReadPayload();
    if (!payload.problem.empty() || !payload.present) {
        Complain(program + ": " +
                 (payload.problem.empty()
                      ? std::string(Text("this program carries no payload; run --repair from the release file or "
                                         "its unpacked image",
                                         "este programa não traz os arquivos; rode --repair pelo arquivo de "
                                         "lançamento ou pela imagem desempacotada"))
                      : payload.problem));
        return 1;
    }
    CheckProgress check;
    ExtractProgress copy;
    const RepairReport report = RepairInstallation(payload, request.folder,
                                                   HashThreadCount(std::thread::hardware_concurrency()), check, copy);
    for (const std::string& path : report.repaired) Say(std::string(Text("repaired: ", "reparado: ")) + path);
    // The folder holds another version, so nothing is done here. The printed command installs this
    // payload's tag over it, with the folder quoted.
    if (report.otherVersion) {
        Complain(program + ": " + report.error);
        Complain(std::string(Text("To install ", "Para instalar a versão ")) + payload.tag +
                 Text(" over it, run: ", " por cima, rode: ") + program + " --install-dir \"" +
                 request.folder.string() + "\"");
        return 1;
    }
    if (!report.error.empty()) {
        // Shows the report from after the repair, unless that one has neither an error nor files;
        // then the report from before is shown.
        for (const std::string& line : VerifyReportLines(report.after.error.empty() && !report.after.files
                                                             ? report.before
                                                             : report.after,
                                                         InstallerPt())) {
            Say(line);
        }
        Complain(program + ": " + Text("repair failed: ", "o reparo falhou: ") + report.error);
        return 1;
    }
    for (const std::string& line : VerifyReportLines(report.after, InstallerPt())) Say(line);
    std::fflush(stdout);
    return 0;
}

} // namespace

// Scans every argument after argv[0], so the switch may follow other options, unlike
// IsPayloadCommand, which looks only at argv[1].
bool IsMaintenanceCommand(const std::vector<std::string>& arguments) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == UNINSTALL || arguments[i] == VERIFY || arguments[i] == REPAIR) return true;
    }
    return false;
}

int RunMaintenanceCommand(const std::vector<std::string>& arguments) {
    // Messages name the program by argv[0]'s file name, so `arguments` must not be empty.
    const std::string program = fs::path(arguments[0]).filename().string();
    Request request;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == UNINSTALL || a == VERIFY || a == REPAIR) {
            // Only one switch is allowed per run. A second one, even the same switch repeated,
            // gives usage status 2.
            if (!request.command.empty()) {
                std::fprintf(stderr, "%s: %s and %s cannot be combined\n", program.c_str(), request.command.c_str(),
                             a.c_str());
                return 2;
            }
            request.command = a;
            // The next word is taken as the folder only when it does not start with "--". For
            // example, "--verify /games/v" takes the path, but "--verify --autofinish" does not. A
            // later --install-dir overrides it, since the last assignment wins.
            if (i + 1 < arguments.size() && arguments[i + 1].compare(0, 2, "--") != 0) request.folder = arguments[++i];
        } else if (a == "--install-dir" && i + 1 < arguments.size()) {
            // A trailing --install-dir with no word after it is ignored, as are unknown arguments.
            request.folder = arguments[++i];
        } else if (a == "--autofinish") {
            request.autoFinish = true;
        }
    }
    // Falls back to the remembered folder. When there is none either, the exit status is 2.
    if (request.folder.empty()) request.folder = DefaultInstallDir();
    if (request.folder.empty()) {
        std::fprintf(stderr, "%s: no install folder named and none remembered\n", program.c_str());
        return 2;
    }
    std::error_code ec;
    // Made absolute so the log and the handlers see a full path. If fs::absolute fails, the path
    // is kept as given.
    const fs::path absolute = fs::absolute(request.folder, ec);
    if (!ec) request.folder = absolute;
    Log("[setup] %s %s", request.command.c_str(), request.folder.c_str());
    if (request.command == UNINSTALL) return Uninstall(program, request);
    if (request.command == VERIFY) return Verify(request);
    // Every command other than uninstall and verify reaches Repair.
    return Repair(program, request);
}
