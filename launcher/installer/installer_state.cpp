// The installer's shared state: the one Installer object, the language
// switches and the visible log.
#include "launcher/installer/installer_state.h"

#include <cstdlib>
#include <strings.h>

#include "launcher/launcher.h"
#include "runtime/paths.h"
#include "runtime/settings/options.h"

namespace fs = std::filesystem;

Installer g_inst;

namespace {

// Once the log passes 400 lines, the oldest 100 go in one erase, so it falls back to 301 lines
// instead of erasing on every append.
constexpr size_t LOG_LIMIT = 400;
constexpr size_t LOG_DROP = 100;

// Checked in this order; the first one set and non-empty decides, so the installer's own variable
// outranks the locale ones.
const char* const LANGUAGE_VARIABLES[] = {"VELKOR_SETUP_LANGUAGE", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

} // namespace

bool Pt() { return settings::options::Portuguese(g_values); }

const char* InstallerText(const char* en, const char* pt) { return Pt() ? pt : en; }

bool InstallerPt() {
    for (const char* name : LANGUAGE_VARIABLES) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        // Case-insensitive two-letter prefix: "pt_BR.UTF-8" or "PT" gives Portuguese, "en_US" or
        // "C" does not, and later variables are then not read.
        return strncasecmp(value, "pt", 2) == 0;
    }
    return false;
}

void AddLogLine(const std::string& line) {
    g_inst.log.push_back(line);
    if (g_inst.log.size() > LOG_LIMIT) {
        g_inst.log.erase(g_inst.log.begin(), g_inst.log.begin() + LOG_DROP);
    }
}

ComponentSet SkippedComponents() {
    ComponentSet skip;
    if (!g_inst.dlss) skip.insert("dlss");
    if (!g_inst.extractAssets) skip.insert("modding");
    return skip;
}

// In single-file mode the install root is the folder VelkorRecomp inside installDir, while the
// play folder is installDir itself.
fs::path Root() {
    return g_inst.bundle ? g_inst.installDir / "VelkorRecomp" : paths::ExeDir();
}

fs::path PlayDir() {
    return g_inst.bundle ? g_inst.installDir : paths::ExeDir() / "dist";
}

fs::path SetupLog() {
    return g_inst.bundle ? g_inst.installDir / "setup.log" : paths::ExeDir() / "setup.log";
}

fs::path SetupScript() {
    return Root() / "tools" / "setup.py";
}

fs::path BundledPython() {
    return Root() / "toolchain" / "python" / "bin" / "python3";
}
