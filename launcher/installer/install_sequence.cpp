// The INSTALL action and the extraction thread of single-file mode, plus the
// screen hooks the engine reports through.
#include "launcher/installer/install_sequence.h"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/gpu/gpu_probe.h"
#include "runtime/fs/confined_folder.h"
#include "launcher/installer/install_dir.h"
#include "launcher/installer/installed_manifest.h"
#include "launcher/installer/installer_state.h"
#include "launcher/installer/setup_script.h"
#include "runtime/log.h"
#include "runtime/paths.h"
#include "runtime/platform/text.h"

namespace fs = std::filesystem;

namespace {

// Install steps shown by the progress view; the last one is the optional
// asset export.
constexpr int LAST_INSTALL_STEP = 9;

const char* const NGX_DLSS_PREFIX = "libnvidia-ngx-dlss.so";

// A folder as one quoted item of the script's argument string; quotes and
// backslashes in the name are escaped so that SplitArgs gives it back exactly.
std::wstring Quoted(const fs::path& folder) {
    std::wstring quoted = L"\"";
    for (const wchar_t c : plat::WidenUtf8(folder.string())) {
        if (c == L'"' || c == L'\\') quoted += L'\\';
        quoted += c;
    }
    return quoted + L"\"";
}

// Everything the extraction thread needs, taken on the main thread before it
// starts so that the thread reads no installer field the screen owns.
struct ExtractionJob {
    ComponentSet skip;
    fs::path root;
    fs::path playDir;
    fs::path installDir;
    bool dlss = false;
};

// Records each installed file's size and SHA-256 in the play folder, so that
// the installation can be checked later without the installer file.
void WriteInstallManifest(const ExtractionJob& job, int root) {
    Manifest manifest;
    std::string error;
    if (MakeManifest(g_payload, job.skip, root, manifest, error)) {
        const UniqueFd play = OpenRootFolder(job.playDir, false, error);
        if (play && ReplaceFileAt(play.get(), MANIFEST_FILE, ManifestText(manifest), 0644, error)) return;
    }
    Log("[setup] manifest not written: %s", error.c_str());
}

void RunExtraction(const ExtractionJob& job) {
    const auto start = std::chrono::steady_clock::now();
    // The install root is made below the install folder without following
    // a link standing in the way.
    std::string error;
    const UniqueFd root = OpenFolderInside(job.installDir, job.root, true, error);
    if (root) error = ExtractPayloadAt(g_payload, root.get(), job.root, job.skip, g_inst.extract);
    if (error.empty()) {
        RemoveStaleFiles(job.skip);
        if (!job.dlss) RemoveDlssLeftovers(job.root, job.playDir);
        WriteInstallManifest(job, root.get());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Log("[setup] extraction to %s: %s (%.1f s)", job.installDir.c_str(), error.empty() ? "ok" : error.c_str(),
        seconds);
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    g_inst.extractError = error;
    g_inst.extractFinished = true;
}

} // namespace

bool CanInstall() {
    if (g_inst.bundle && (!g_inst.gpuKnown || g_inst.installDir.empty())) return false;
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    if (!g_inst.dump.Ok() || !g_inst.checked || g_inst.checking) return false;
    for (const Prereq& item : g_inst.prereqs) {
        if (!item.ok) return false;
    }
    return true;
}

std::wstring InstallArgs(bool assetsOnly) {
    std::wstring args = L"--game " + Quoted(GameFolder());
    if (assetsOnly) return args + L" --assets-only";
    if (g_inst.subtitles) args += L" --subtitles";
    if (g_inst.remaster) args += L" --remaster";
    if (g_inst.extractAssets) args += L" --extract-assets";
    if (g_inst.copyGame || g_inst.bundle) args += L" --copy-game";
    if (g_inst.bundle) args += L" --play-dir " + Quoted(PlayDir());
    if (g_inst.bundle && !g_inst.dlss) args += L" --no-dlss";
    args += L" --assets-dir " + Quoted(paths::ExeDir());
    return args + ToolchainArg();
}

void StartInstall(bool assetsOnly) {
    g_inst.stopAsked = false;
    // Folder names reach the script as UTF-8 text: one that is not cannot be
    // passed on and is refused before anything starts.
    std::vector<fs::path> folders = {GameFolder(), paths::ExeDir()};
    if (g_inst.bundle) folders.insert(folders.begin(), g_inst.installDir);
    for (const fs::path& folder : folders) {
        const std::string problem = FolderNameProblem(folder);
        if (!problem.empty()) {
            ShowMessage(problem, ShownFolder(folder));
            return;
        }
    }
    const std::wstring args = InstallArgs(assetsOnly);
    if (!assetsOnly) {
        {
            std::lock_guard<std::mutex> lock(g_inst.mutex);
            g_inst.gameReady = false;
        }
        if (g_inst.bundle) {
            StartExtraction(args);
            return;
        }
    }
    std::string reason;
    if (StartSetup(args, false, reason)) {
        g_inst.phase = Phase::Running;
    } else {
        ShowMessage(InstallerText("Could not start Python.", "Não foi possível abrir o Python."), reason);
    }
}

void StartExtraction(const std::wstring& args) {
    std::string reason;
    if (!Writable(g_inst.installDir, reason)) {
        ShowMessage(reason, ShownFolder(g_inst.installDir));
        return;
    }
    if (!EnoughSpace()) {
        const std::string line = InstallerText("needs ", "precisa de ") + SizeText(RequiredBytes()) +
                                 InstallerText(", free ", ", livre ") + SizeText(FreeBytes(g_inst.installDir));
        ShowMessage(InstallerText("Not enough free space on this drive:", "Falta espaço livre neste disco:"), line);
        return;
    }
    if (g_inst.extractor.joinable()) g_inst.extractor.join();
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        g_inst.log.clear();
        g_inst.error.clear();
        g_inst.hint.clear();
        g_inst.download.clear();
        g_inst.stepDetail.clear();
        g_inst.step = 0;
        g_inst.progress = 0.0f;
        AddLogLine(InstallerText("Installing to ", "Instalando em ") + g_inst.installDir.string());
        AddLogLine(g_inst.dlss ? InstallerText("NVIDIA RTX GPU: DLSS included.", "Placa NVIDIA RTX: DLSS incluído.")
                               : InstallerText("No NVIDIA RTX GPU: DLSS left out (no upscaler: no FSR on Linux yet).",
                                               "Sem placa NVIDIA RTX: DLSS fora (sem upscaler: ainda não há FSR no "
                                               "Linux)."));
        // A copy that was stopped part-way (a crash, a kill, a power cut)
        // left its mark: the files already there are checked, not trusted.
        struct stat mark;
        if (::lstat((Root() / EXTRACT_MARK_FILE).c_str(), &mark) == 0) {
            AddLogLine(InstallerText("Resuming the interrupted installation: files already copied are checked.",
                                     "Retomando a instalação interrompida: os arquivos já copiados são verificados."));
        }
        g_inst.extracting = true;
        g_inst.extractFinished = false;
    }
    g_inst.pendingArgs = plat::NarrowUtf8(args);
    g_inst.extract.done.store(0);
    g_inst.extract.total.store(0);
    g_inst.extract.cancel.store(false);
    g_inst.phase = Phase::Running;

    ExtractionJob job;
    job.skip = SkippedComponents();
    job.root = Root();
    job.playDir = PlayDir();
    job.installDir = g_inst.installDir;
    job.dlss = g_inst.dlss;
    g_inst.extractor = std::thread([job] { RunExtraction(job); });
}

void RemoveDlssLeftovers(const fs::path& root, const fs::path& playDir) {
    const fs::path folders[] = {root / "thirdparty" / "dlss" / "bin", root / "build", playDir};
    for (const fs::path& folder : folders) {
        // Below the play folder no link is followed: the files deleted are
        // the installation's own.
        std::string error;
        UniqueFd dir = OpenFolderInside(playDir, folder, false, error);
        const int fd = dir ? ::dup(dir.get()) : -1;
        DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!listing) {
            if (fd >= 0) ::close(fd);
            continue;
        }
        std::vector<std::string> doomed;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == DLSS_MODULE || name.compare(0, std::char_traits<char>::length(NGX_DLSS_PREFIX),
                                                         NGX_DLSS_PREFIX) == 0) {
                doomed.push_back(name);
            }
        }
        ::closedir(listing);
        for (const std::string& name : doomed) {
            if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno == EISDIR) {
                ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR);
            }
        }
    }
}

bool AssetsOnlyFailed() {
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    return g_inst.phase == Phase::Failed && g_inst.gameReady && g_inst.step == LAST_INSTALL_STEP;
}
