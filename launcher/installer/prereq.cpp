// The prerequisite check: the setup script's "--check" mode and what the
// screen's prerequisites and build-tools rows do with its answers.
#include "launcher/installer/prereq.h"

#include <mutex>
#include <system_error>

#include "launcher/installer/installer_ui.h"
#include "launcher/installer/installer_state.h"
#include "launcher/installer/setup_script.h"
#include "runtime/platform/text.h"

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

} // namespace

void CheckPrerequisites() {
    if (g_inst.bundle) {
        {
            std::lock_guard<std::mutex> lock(g_inst.mutex);
            g_inst.prereqs.clear();
        }
        g_inst.checked = true;
        return;
    }
    // The bundled interpreter is preferred; FindPython searches for python3 only when it is
    // missing.
    const fs::path bundled = BundledPython();
    g_inst.python = Exists(bundled) ? plat::WidenUtf8(bundled.string()) : FindPython();
    g_inst.checked = false;
    if (!g_inst.python.empty() && Exists(SetupScript())) {
        // Once started, the check fills the lists from the reader thread via HandleLine, so
        // checked stays false until then.
        g_inst.checking = StartSetup(L"--check" + ToolchainArg(), true);
        return;
    }
    Prereq missing;
    // A single not-ok item (ok defaults to false) names what blocks the check, so MissingCount
    // reports 1.
    missing.name = g_inst.python.empty() ? "Python 3.11+" : "tools\\setup.py";
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        g_inst.prereqs.assign(1, missing);
    }
    g_inst.checked = true;
}

int MissingCount() {
    int count = 0;
    for (const Prereq& item : g_inst.prereqs) {
        if (!item.ok) ++count;
    }
    return count;
}

std::string MissingPackages() {
    std::string names;
    for (const Prereq& item : g_inst.packages) {
        if (item.ok) continue;
        if (!names.empty()) names += ", ";
        // A name without ">=" is kept whole; "numpy>=1.26" gives "numpy".
        names += item.name.substr(0, item.name.find(">="));
    }
    return names;
}

void InstallMissing() {
    ShowMessage(InstallerText("Run in a terminal, then CHECK AGAIN:", "Rode num terminal e depois VERIFICAR DE NOVO:"),
                "python3 tools/toolchain.py fetch");
}

void PrereqsRowAction() {
    if (g_inst.checking) return;
    bool missing = false;
    if (g_inst.checked) {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        // Both helpers require the mutex, which the reader thread takes while appending answers.
        missing = MissingCount() > 0 || !MissingPackages().empty();
    }
    if (missing) InstallMissing();
    CheckPrerequisites();
}

void ToolchainRowAction() {
    if (g_inst.checking) return;
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        // Any toolchain other than "msvc", such as one the script reported, switches to "msvc".
        g_inst.toolchain = g_inst.toolchain == "msvc" ? "bundled" : "msvc";
    }
    // From now on a "@@toolchain" answer no longer overwrites the choice, and ToolchainArg passes
    // it.
    g_inst.toolchainChosen = true;
    CheckPrerequisites();
}
