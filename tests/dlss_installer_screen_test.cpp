// The installer's GPU row with the real DLSS module: a single-file image whose
// payload carries the built libVelkorDlss.so in its "dlss" component, run on
// SDL's offscreen driver with a screenshot series. Once with lavapipe
// presented as an NVIDIA GPU and the stand-in NGX runtime (DLSS), once with
// lavapipe as itself and the vendor forced to NVIDIA (the probe answers "no
// NVIDIA GPU"). The screenshots taken after the decision differ in the GPU
// row's value and nowhere in the other rows' values; the log carries the
// probe's reasons.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/image_posix.h"
#include "tests/support/dlss_module.h"
#include "tests/support/files.h"
#include "tests/support/payload_fixture.h"
#include "tests/support/synthetic_dump.h"
#include "tests/support/vulkan_standin/standin_loader.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

const bool g_standinNgx = RestartWithStandinVulkan(VELKOR_NGX_STANDIN_DIR);
const char* const LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

struct Outcome {
    std::string log;
    Picture decided; // the first screenshot taken after the DLSS decision
};

// Builds the image in `root` and runs it until the screenshot series has
// photographed the screen with the DLSS decision, then ends it.
Outcome RunInstaller(const fs::path& root, const std::map<std::string, std::string>& env) {
    Outcome outcome;
    std::string error;
    const fs::path dump = root / "dump";
    EXPECT_TRUE(testsupport::WriteSyntheticDump(dump, error)) << error;
    const fs::path exe = root / "image" / "usr" / "bin" / "VelkorLauncher";
    fs::create_directories(exe.parent_path());
    fs::copy_file(VELKOR_SYNTHETIC_LAUNCHER_BIN, exe);
    fs::permissions(exe, fs::perms::owner_all);
    std::vector<payload_fixture::Entry> entries(3);
    entries[0].component = "base";
    entries[0].path = "tools/setup.py";
    entries[0].source = fs::path(VELKOR_SOURCE_DIR) / "tools" / "setup.py";
    entries[0].executable = true;
    entries[1].component = "dlss";
    entries[1].path = "thirdparty/dlss/bin/libVelkorDlss.so";
    entries[1].source = VELKOR_DLSS_MODULE;
    entries[2].component = "dlss";
    entries[2].path = "thirdparty/dlss/bin/libnvidia-ngx-dlss.so.310.1.0";
    entries[2].content = "feature library\n";
    EXPECT_EQ(payload_fixture::WritePayload(root / "image" / "payload", "v1.0.0", entries), "");

    const fs::path home = root / "home";
    for (const char* sub : {".config", ".local/share", ".cache"}) fs::create_directories(home / sub);
    std::map<std::string, std::string> all = {
        {"SDL_VIDEO_DRIVER", "offscreen"}, {"SDL_AUDIO_DRIVER", "dummy"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
        {"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()}, {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"TMPDIR", root.string()}, {"VELKOR_SETUP_LANGUAGE", "en"}, {"VK_ICD_FILENAMES", LAVAPIPE_ICD},
        {"VELKOR_NGX_STANDIN", ""}, {"VELKOR_NGX_STANDIN_LOG", ""},
        // The Vulkan driver keeps an allocation of its own past unloading.
        {"ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                             ":detect_leaks=0"}};
    for (const auto& [name, value] : env) all[name] = value;
    const fs::path shots = root / "shots";
    const pid_t pid = dlss_test::SpawnWith({exe.string(), "--game", dump.string(), "--shots", shots.string()}, all);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return outcome;

    const fs::path logFile = exe.parent_path() / "VelkorSetup.log";
    std::string shot;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shot.empty() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        outcome.log = ReadFile(logFile);
        const size_t decided = outcome.log.find("[gpu] DLSS check (");
        if (decided == std::string::npos) continue;
        const std::string marker = "[setup] screenshot ";
        const size_t at = outcome.log.find(marker, decided);
        const size_t end = at == std::string::npos ? at : outcome.log.find(": ok\n", at);
        if (end != std::string::npos) shot = outcome.log.substr(at + marker.size(), end - at - marker.size());
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(shot.empty()) << outcome.log;
    const std::string bytes = ReadFile(shot);
    EXPECT_TRUE(plat::DecodePng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), outcome.decided.w,
                                outcome.decided.h, outcome.decided.rgba));
    return outcome;
}

// Pixels that differ between the pictures inside a box of the 1280 x 720
// virtual screen (scaled to the picture).
int Differences(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1) {
    if (a.w != b.w || a.h != b.h || a.w == 0) return -1;
    int count = 0;
    for (int y = y0 * a.h / 720; y < y1 * a.h / 720; ++y)
        for (int x = x0 * a.w / 1280; x < x1 * a.w / 1280; ++x) {
            const size_t i = (size_t(y) * a.w + x) * 4;
            count += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2];
        }
    return count;
}

} // namespace

TEST(DlssInstallerScreen, TheGpuRowShowsTheModulesDecision) {
    ASSERT_TRUE(g_standinNgx);
    payload_fixture::TempDir tmp("dlss-screen");
    const Outcome dlss = RunInstaller(tmp.path() / "nvidia",
                                      {{"VK_LAYER_PATH", VELKOR_NVIDIA_LAYER_DIR},
                                       {"VK_INSTANCE_LAYERS", "VK_LAYER_VELKOR_nvidia_look"},
                                       {"VELKOR_GPU_VENDOR", ""}});
    const Outcome none = RunInstaller(tmp.path() / "lavapipe",
                                      {{"VK_INSTANCE_LAYERS", ""}, {"VELKOR_GPU_VENDOR", "nvidia"}});

    EXPECT_NE(dlss.log.find(": available - DLSS available\n"), std::string::npos) << dlss.log;
    EXPECT_NE(dlss.log.find("[setup] GPU NVIDIA GeForce RTX 4070 (lavapipe) (NVIDIA)"), std::string::npos) << dlss.log;
    EXPECT_NE(none.log.find(": not available - no NVIDIA GPU\n"), std::string::npos) << none.log;
    EXPECT_NE(none.log.find(", VELKOR_GPU_VENDOR)"), std::string::npos) << none.log;

    // Rows at y = 119 + i x 44, values from x 866; the video card is row 3
    // ("DLSS" against "NO UPSCALER"); the disk space (4) and the option rows
    // (6 to 8) look the same in both runs.
    ASSERT_GT(dlss.decided.w, 0);
    EXPECT_GT(Differences(dlss.decided, none.decided, 866, 119 + 3 * 44 - 4, 1192, 119 + 3 * 44 + 34), 50);
    for (int row : {6, 7, 8})
        EXPECT_EQ(Differences(dlss.decided, none.decided, 866, 119 + row * 44 - 4, 1192, 119 + row * 44 + 34), 0)
            << "row " << row;
}
