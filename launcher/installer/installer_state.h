#pragma once
// The installer's whole state (one process-wide object, g_inst), its phases,
// its language and its visible log: what every part of the engine shares.
//
// The main thread owns g_inst. Fields marked [M] are shared with worker
// threads and only touched under `mutex`; [A] fields are atomics; all other
// fields belong to the main thread.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "launcher/installer/dump.h"
#include "launcher/gpu/gpu_info.h"
#include "launcher/installer/installer_payload.h"
#include "launcher/installer/prereq.h"

enum class Phase : int32_t {
    Setup = 0,   // options screen
    Running = 1, // extraction and/or setup script running
    Done = 2,
    Failed = 3,
};

struct Installer {
    Phase phase = Phase::Setup;
    std::wstring python;               // interpreter of the setup script
    std::string toolchain = "bundled"; // "bundled" or "msvc"; the reader writes it under `mutex`
    bool toolchainChosen = false;
    bool checking = false;             // a prerequisite check runs
    bool checked = false;              // prerequisite results are valid
    std::vector<Prereq> prereqs;       // [M]
    std::vector<Prereq> packages;      // [M]
    bool subtitles = true;
    bool remaster = false;
    bool extractAssets = false;
    bool copyGame = false;
    int selected = 0;
    bool mouseMode = false;
    bool autoStart = false;
    bool autoFinish = false;
    bool bundle = false;               // single-file mode: a payload was found
    std::filesystem::path installDir;
    bool desktopShortcut = true;
    bool startMenu = true;
    bool shortcutsDone = false;
    GpuInfo gpu;
    bool gpuKnown = false;             // the GPU/DLSS decision is final
    bool dlss = false;
    std::filesystem::path probeDir;
    uint64_t gameBytes = 0;
    bool extracting = false;           // extraction thread started and not yet joined
    ExtractProgress extract;           // [A]
    std::thread extractor;
    std::string extractError;          // [M]
    bool extractFinished = false;      // [M]
    std::string pendingArgs;           // UTF-8 script arguments waiting for the extraction
    bool setupPending = false;
    std::filesystem::path shots;
    std::filesystem::path pendingShot;
    std::string lastShot;
    int shotNumber = 0;
    int shotWait = 0;
    std::mutex mutex;
    std::vector<std::string> log;      // [M] at most 400 lines
    int step = 0;                      // [M]
    std::string stepDetail;            // [M]
    float progress = -1.0f;            // [M] negative: no progress bar
    std::string download;              // [M]
    std::string error;                 // [M]
    std::string hint;                  // [M]
    std::string lastOutput;            // [M] the script's last output line that is no "@@" marker
    std::string finishedDir;           // [M]
    bool gameReady = false;            // [M]
    bool processDone = false;          // [M]
    int exitCode = 0;                  // [M] 128 + signal when killed by a signal
    pid_t process = 0;                 // [M] process (group) id of the setup script, 0 when none
    bool cancelled = false;            // [M]
    bool stopAsked = false;            // the player asked to stop the running installation (main)
    std::thread reader;
    FILE* logFile = nullptr;           // [M] open setup.log
    int finalCode = 0;                 // exit code of the program
    DumpProblem dump;                  // [M]
};

extern Installer g_inst;

// True when the installer speaks Portuguese (decided from the environment).
bool InstallerPt();
// True when texts are shown in Portuguese: the language fixed in g_values at
// start-up. Main thread.
bool Pt();
// Appends a visible log line (at most 400 kept); the caller holds g_inst.mutex.
void AddLogLine(const std::string& line);
// The installer's language applied to a text pair.
const char* InstallerText(const char* en, const char* pt);
// Payload components left out: "dlss" without DLSS, "modding" without the
// asset export.
ComponentSet SkippedComponents();

// The installer's folders, from the mode and the install folder.
// Install root: the payload goes here and the script runs here.
std::filesystem::path Root();
// Play folder: launcher, user data, installed-files list, version file.
std::filesystem::path PlayDir();
std::filesystem::path SetupLog();
std::filesystem::path SetupScript();
// The interpreter inside the install root's toolchain folder.
std::filesystem::path BundledPython();
