// VelkorDlss_Probe end to end: on Mesa's lavapipe (as itself, and presented as
// an NVIDIA GPU by our Vulkan layer) with the stand-in NGX runtime, called in
// this process and through the installer's own probe child
// (VelkorLauncher --probe-dlss); device choice and device creation through the
// stand-in Vulkan loader; the plain-ASCII feature folder.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/fs/confined_folder.h"
#include "runtime/platform/text.h"
#include "tests/support/dlss_module.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vulkan_standin/standin_loader.h"

namespace fs = std::filesystem;
using dlss_test::Lines;
using dlss_test::Starting;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::WriteFile;

namespace {

const bool g_standinNgx = RestartWithStandinVulkan(VELKOR_NGX_STANDIN_DIR);
const char* const LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
const char* const LAYER = "VK_LAYER_VELKOR_nvidia_look";
const std::string LAVAPIPE_NVIDIA = "NVIDIA GeForce RTX 4070 (lavapipe)";
const std::string NGX_FAILED = "NGX initialization failed (0x%s; not an NVIDIA RTX GPU or an old driver)";

std::string InitFailed(const std::string& code) {
    std::string text = NGX_FAILED;
    text.replace(text.find("%s"), 2, code);
    return text;
}

struct Answer {
    int result = -1;
    std::string gpu;
    std::string reason;
};

class DlssProbe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_standinNgx);
        m_record = (m_tmp.path() / "ngx-calls.txt").string();
        m_env.emplace_back(std::make_unique<ScopedEnv>("VK_ICD_FILENAMES", LAVAPIPE_ICD));
        m_env.emplace_back(std::make_unique<ScopedEnv>("VK_LAYER_PATH", VELKOR_NVIDIA_LAYER_DIR));
        m_env.emplace_back(std::make_unique<ScopedEnv>("VK_INSTANCE_LAYERS", nullptr));
        m_env.emplace_back(std::make_unique<ScopedEnv>("VELKOR_NVIDIA_LOOK_NAME", nullptr));
        m_env.emplace_back(std::make_unique<ScopedEnv>("VELKOR_NGX_STANDIN", nullptr));
        m_env.emplace_back(std::make_unique<ScopedEnv>("VELKOR_NGX_STANDIN_LOG", m_record.c_str()));
        m_env.emplace_back(std::make_unique<ScopedEnv>("TMPDIR", m_tmp.path().c_str()));
        m_folder = m_tmp.path() / "thirdparty" / "dlss" / "bin";
        fs::create_directories(m_folder);
        fs::copy_file(VELKOR_DLSS_MODULE, m_folder / "libVelkorDlss.so");
        WriteFile(m_folder / "libnvidia-ngx-dlss.so.310.1.0", "feature library\n");
        ASSERT_TRUE(m_module.Open((m_folder / "libVelkorDlss.so").c_str()));
    }
    void TearDown() override {
        m_module.shutdown();
        m_module.Close();
        while (!m_env.empty()) m_env.pop_back();
    }

    // In this process.
    Answer Probe() {
        char gpu[256] = "untouched";
        char reason[512] = "untouched";
        const std::wstring module = m_folder.wstring();
        const std::wstring data = (m_tmp.path() / "ngx-data").wstring();
        Answer answer;
        answer.result = m_module.probe(module.c_str(), data.c_str(), gpu, sizeof gpu, reason, sizeof reason);
        answer.gpu = gpu;
        answer.reason = reason;
        return answer;
    }

    // Through the installer's probe child, with `env` added to (or, with an
    // empty value, removed from) this process's environment.
    Answer Child(const std::map<std::string, std::string>& env) {
        const fs::path result = m_tmp.path() / "result.txt";
        fs::remove(result);
        Answer answer;
        const pid_t pid = dlss_test::SpawnWith({VELKOR_LAUNCHER_BIN, "--probe-dlss", m_folder.string(), result.string()}, env);
        if (pid <= 0) return answer;
        int status = 0;
        waitpid(pid, &status, 0);
        const auto lines = Lines(result.string());
        EXPECT_EQ(lines.size(), 3u);
        if (lines.size() != 3) return answer;
        answer.result = std::stoi(lines[0]);
        answer.gpu = lines[1];
        answer.reason = lines[2];
        // The child's exit status agrees with its answer.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), answer.result == 1 ? 0 : 1);
        return answer;
    }

    std::vector<std::string> Calls() const { return Lines(m_record); }

    testsupport::TempDir m_tmp{"dlss-probe"};
    std::string m_record;
    fs::path m_folder;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    dlss_test::Module m_module;
};

} // namespace

TEST_F(DlssProbe, AnswersOnLavapipeInProcessAndThroughTheProbeChild) {
    struct Case {
        const char* what;
        bool nvidiaLook;
        const char* control; // VELKOR_NGX_STANDIN
        int result;
        std::string gpu;
        std::string reason;
    } cases[] = {
        {"lavapipe as itself", false, "", 0, "", "no NVIDIA GPU"},
        {"NVIDIA-looking lavapipe", true, "", 1, LAVAPIPE_NVIDIA, "DLSS available"},
        {"NGX refuses to start", true, "init=0xBAD00003", 0, LAVAPIPE_NVIDIA, InitFailed("BAD00003")},
        {"no capability parameters", true, "caps=0xBAD00002", 0, LAVAPIPE_NVIDIA, "no NGX capability parameters"},
        {"null capability parameters", true, "caps=null", 0, LAVAPIPE_NVIDIA, "no NGX capability parameters"},
        {"DLSS not offered", true, "available=0,needsdriver=1,initresult=0xBAD00008", 0, LAVAPIPE_NVIDIA,
         "not available on this GPU (needs updated driver: yes, result 0xBAD00008)"},
        {"DLSS not offered, driver fine", true, "available=0", 0, LAVAPIPE_NVIDIA,
         "not available on this GPU (needs updated driver: no, result 0x00000000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv layers("VK_INSTANCE_LAYERS", c.nvidiaLook ? LAYER : nullptr);
        ScopedEnv control("VELKOR_NGX_STANDIN", c.control);
        fs::remove(m_record);
        const Answer inProcess = Probe();
        EXPECT_EQ(inProcess.result, c.result);
        EXPECT_EQ(inProcess.gpu, c.gpu);
        EXPECT_EQ(inProcess.reason, c.reason);
        // NGX is stopped again on every path that started it.
        const auto calls = Calls();
        const bool started = c.nvidiaLook && std::string(c.control).rfind("init=", 0) != 0;
        EXPECT_EQ(Starting(calls, "init_project_ext ").size(), c.nvidiaLook ? 1u : 0u);
        EXPECT_EQ(Starting(calls, "shutdown1 device=set").size(), started ? 1u : 0u);
        EXPECT_EQ(Starting(calls, "capability_parameters").size(), started ? 1u : 0u);
        EXPECT_EQ(Starting(calls, "destroy_parameters set").size(),
                  started && std::string(c.control).rfind("caps=", 0) != 0 ? 1u : 0u);
        if (c.nvidiaLook) {
            const std::string init = Starting(calls, "init_project_ext ")[0];
            EXPECT_NE(init.find("instance=set physical=set device=set gipa=set gdpa=set sdk=0x15"), std::string::npos);
            EXPECT_NE(init.find(" data=" + (m_tmp.path() / "ngx-data").string() + " "), std::string::npos);
            EXPECT_NE(init.find(" paths=1:" + m_folder.string() + " "), std::string::npos);
        }

        const Answer child = Child({{"VK_INSTANCE_LAYERS", c.nvidiaLook ? LAYER : ""}, {"VELKOR_NGX_STANDIN", c.control}});
        EXPECT_EQ(child.result, c.result);
        EXPECT_EQ(child.gpu, c.gpu);
        EXPECT_EQ(child.reason, c.reason);
    }
    // The child removes its data folder.
    EXPECT_FALSE(fs::exists(m_tmp.path() / "VelkorRecomp_ngx"));
}

TEST_F(DlssProbe, TheChildWithoutOrWithAnOldRuntime) {
    struct Case {
        const char* what;
        std::string libraryPath;
        std::string reason;
    } cases[] = {
        {"no NGX runtime on the machine", "/nonexistent", InitFailed("BAD00001")},
        {"a driver without the extended initialisation", VELKOR_NGX_OLD_DIR, InitFailed("BAD0000C")},
        {"the current stand-in", VELKOR_NGX_STANDIN_DIR, "DLSS available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer child = Child({{"VK_INSTANCE_LAYERS", LAYER}, {"LD_LIBRARY_PATH", c.libraryPath}});
        EXPECT_EQ(child.gpu, LAVAPIPE_NVIDIA);
        EXPECT_EQ(child.reason, c.reason);
    }
}

TEST_F(DlssProbe, BuffersAreWrittenOnlyWhereThereIsRoom) {
    ScopedEnv layers("VK_INSTANCE_LAYERS", nullptr);
    const std::wstring module = m_folder.wstring();
    char gpu[8] = "keep";
    char reason[10];
    std::memset(reason, 'x', sizeof reason);
    EXPECT_EQ(m_module.probe(module.c_str(), nullptr, gpu, 0, reason, sizeof reason), 0);
    EXPECT_STREQ(gpu, "keep");
    EXPECT_EQ(std::string(reason), "no NVIDIA"); // the first 9 bytes of "no NVIDIA GPU"
    EXPECT_EQ(m_module.probe(module.c_str(), nullptr, nullptr, 256, nullptr, 512), 0);

    // A renderer in this process has NGX running: the probe stays out.
    ScopedEnv look("VK_INSTANCE_LAYERS", LAYER);
    VelkorDlssDevice device{};
    device.moduleDir = module.c_str();
    ASSERT_EQ(m_module.init(&device), 1);
    char full[512];
    EXPECT_EQ(m_module.probe(module.c_str(), nullptr, gpu, sizeof gpu, full, sizeof full), 0);
    EXPECT_STREQ(full, "NGX is already in use in this process");
    EXPECT_STREQ(gpu, "");
    m_module.shutdown();
    EXPECT_EQ(m_module.probe(module.c_str(), nullptr, nullptr, 0, full, sizeof full), 1);
    EXPECT_STREQ(full, "DLSS available");
}

// Device choice and device creation, seen through the stand-in Vulkan loader.
TEST_F(DlssProbe, ChoosesTheNvidiaGpuAndCreatesItsDeviceAsNgxNeeds) {
    const std::string vulkanLog = (m_tmp.path() / "vulkan.txt").string();
    const std::string both = std::string(VELKOR_VULKAN_STANDIN_DIR) + ":" + VELKOR_NGX_STANDIN_DIR;
    struct Case {
        const char* what;
        std::string gpus;
        const char* fail;
        int result;
        std::string gpu;
        std::string reason;
    } cases[] = {
        {"AMD and NVIDIA", "1002|discrete|1.3|Radeon RX 7800;10de|discrete|1.3|GeForce RTX 4080", "", 1,
         "GeForce RTX 4080", "DLSS available"},
        {"integrated NVIDIA first, discrete second",
         "10de|integrated|1.3|GeForce MX 550;10de|discrete|1.3|GeForce RTX 3060", "", 1, "GeForce RTX 3060",
         "DLSS available"},
        {"two discrete NVIDIA", "10de|discrete|1.3|GeForce RTX 4090;10de|discrete|1.3|GeForce RTX 2060", "", 1,
         "GeForce RTX 4090", "DLSS available"},
        {"discrete first, integrated second", "10de|discrete|1.3|GeForce RTX 4070;10de|integrated|1.3|GeForce MX 450",
         "", 1, "GeForce RTX 4070", "DLSS available"},
        {"only Intel", "8086|integrated|1.3|Intel Arc", "", 0, "", "no NVIDIA GPU"},
        {"no device at all", "", "", 0, "", "no NVIDIA GPU"},
        {"the device cannot be created", "10de|discrete|1.3|GeForce RTX 4070", "device", 0, "GeForce RTX 4070",
         "vkCreateDevice failed on the NVIDIA GPU"},
        {"no Vulkan 1.3 instance", "10de|discrete|1.3|GeForce RTX 4070", "instance", 0, "",
         "vkCreateInstance failed (no Vulkan 1.3 driver)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(vulkanLog);
        const Answer child = Child({{"LD_LIBRARY_PATH", both},
                                    {"VELKOR_STANDIN_GPUS", c.gpus},
                                    {"VELKOR_STANDIN_FAIL", c.fail},
                                    {"VELKOR_STANDIN_LOG", vulkanLog},
                                    {"VELKOR_STANDIN_INSTANCE_EXTENSIONS", "VK_KHR_surface,VK_KHR_get_physical_device_properties2"},
                                    {"VELKOR_STANDIN_DEVICE_EXTENSIONS",
                                     "VK_KHR_swapchain,VK_KHR_push_descriptor,VK_EXT_buffer_device_address,VK_NVX_binary_import"}});
        EXPECT_EQ(child.result, c.result);
        EXPECT_EQ(child.gpu, c.gpu);
        EXPECT_EQ(child.reason, c.reason);
        const auto log = Lines(vulkanLog);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0], "create VelkorRecomp DLSS probe|403000|0|1");
        EXPECT_EQ(log[1], "instance-extensions VK_KHR_get_physical_device_properties2");
        const auto devices = Starting(log, "device ");
        if (!c.gpu.empty()) {
            // NGX's device extensions that are offered, in NGX's order, without
            // VK_EXT_buffer_device_address (its Vulkan 1.2 feature instead), on
            // the first family with graphics.
            ASSERT_EQ(devices.size(), 1u);
            EXPECT_EQ(devices[0], "device " + c.gpu + "|family 1|VK_NVX_binary_import,VK_KHR_push_descriptor|bda 1|core null");
        } else {
            EXPECT_TRUE(devices.empty());
        }
        // Everything made is destroyed again.
        const bool deviceMade = !c.gpu.empty() && std::string(c.fail) != "device";
        EXPECT_EQ(Starting(log, "destroy-device").size(), deviceMade ? 1u : 0u);
        EXPECT_EQ(Starting(log, "destroy").size() - Starting(log, "destroy-device").size(),
                  std::string(c.fail) == "instance" ? 0u : 1u);
    }
    // A loader without the instance entry points.
    const Answer bare = Child({{"LD_LIBRARY_PATH", both}, {"VELKOR_STANDIN_FAIL", "entry"}});
    EXPECT_EQ(bare.result, 0);
    EXPECT_EQ(bare.gpu, "");
    EXPECT_EQ(bare.reason, "the Vulkan loader has no vkCreateInstance");
}

// A module folder whose path is not plain ASCII: NGX gets an ASCII copy.
TEST_F(DlssProbe, NonAsciiModuleFoldersAreCopiedToAnAsciiCacheFolder) {
    const fs::path home = m_tmp.path() / "home";
    const fs::path unicode = home / "Jogos" / "Velkor Ação" / "dlss";
    fs::create_directories(unicode);
    const std::string big(200000, 'N'); // more than one 64 KiB block
    WriteFile(unicode / "libnvidia-ngx-dlss.so.310.1.0", big);
    WriteFile(unicode / "libnvidia-ngx-dlssd.so.310.1.0", "denoiser\n");
    WriteFile(unicode / "libVelkorDlss.so", "not copied\n");
    const fs::path cache = m_tmp.path() / "cache";
    const std::wstring moduleDir = plat::WidenUtf8(unicode.string());
    ScopedEnv xdg("XDG_CACHE_HOME", cache.c_str());
    ScopedEnv homeVar("HOME", home.c_str());
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);

    auto initAndReadPaths = [&]() {
        fs::remove(m_record);
        VelkorDlssDevice device{};
        device.moduleDir = moduleDir.c_str();
        const std::wstring data = plat::WidenUtf8((m_tmp.path() / "data").string());
        device.dataPath = data.c_str();
        EXPECT_EQ(m_module.init(&device), 1);
        m_module.shutdown();
        const auto init = Starting(Calls(), "init_project_ext ");
        if (init.empty()) return std::string();
        const size_t at = init[0].find(" paths=1:") + 9;
        return init[0].substr(at, init[0].find(" internal=") - at);
    };

    const fs::path target = cache / "velkorrecomp-ngx";
    EXPECT_EQ(initAndReadPaths(), target.string());
    EXPECT_EQ(ReadFile(target / "libnvidia-ngx-dlss.so.310.1.0"), big);
    EXPECT_EQ(ReadFile(target / "libnvidia-ngx-dlssd.so.310.1.0"), "denoiser\n");
    EXPECT_FALSE(fs::exists(target / "libVelkorDlss.so"));
    EXPECT_FALSE(fs::exists(target / PartNameFor("libnvidia-ngx-dlss.so.310.1.0")));

    // A second run finds the copies in place and copies nothing; a file of the
    // same size with other bytes is no copy and is replaced.
    struct stat before {};
    ASSERT_EQ(stat((target / "libnvidia-ngx-dlss.so.310.1.0").c_str(), &before), 0);
    WriteFile(target / "libnvidia-ngx-dlssd.so.310.1.0", "DENOISER\n");
    EXPECT_EQ(initAndReadPaths(), target.string());
    EXPECT_EQ(ReadFile(target / "libnvidia-ngx-dlssd.so.310.1.0"), "denoiser\n");
    struct stat after {};
    ASSERT_EQ(stat((target / "libnvidia-ngx-dlss.so.310.1.0").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A cache folder that is itself not ASCII is skipped for the next candidate.
    {
        ScopedEnv unicodeCache("XDG_CACHE_HOME", (m_tmp.path() / "caché").c_str());
        EXPECT_EQ(initAndReadPaths(), (home / ".cache" / "velkorrecomp-ngx").string());
        EXPECT_FALSE(fs::exists(m_tmp.path() / "caché"));
    }

    // A copy that breaks off leaves nothing under the library's name (nor
    // beside it); the candidate fails, and with every candidate failing NGX
    // gets the folder as it is.
    const fs::path broken = home / "Jogos" / "Velkor Ação" / "quebrado";
    fs::create_directories(broken / "libnvidia-ngx-velkortest-unreadable"); // a read fails on a folder
    const std::wstring brokenWide = plat::WidenUtf8(broken.string());
    {
        VelkorDlssDevice device{};
        device.moduleDir = brokenWide.c_str();
        fs::remove(m_record);
        EXPECT_EQ(m_module.init(&device), 1);
        m_module.shutdown();
        const std::string init = Starting(Calls(), "init_project_ext ")[0];
        EXPECT_NE(init.find(" paths=1:" + broken.string() + " "), std::string::npos) << init;
        EXPECT_FALSE(fs::exists(target / PartNameFor("libnvidia-ngx-velkortest-unreadable")));
        EXPECT_FALSE(fs::exists(target / "libnvidia-ngx-velkortest-unreadable"));
    }

    // No feature library at all: the folder as it is.
    const fs::path empty = home / "Jogos" / "Velkor Ação" / "vazio";
    fs::create_directories(empty);
    const std::wstring emptyWide = plat::WidenUtf8(empty.string());
    VelkorDlssDevice device{};
    device.moduleDir = emptyWide.c_str();
    fs::remove(m_record);
    EXPECT_EQ(m_module.init(&device), 1);
    m_module.shutdown();
    EXPECT_NE(Starting(Calls(), "init_project_ext ")[0].find(" paths=1:" + empty.string() + " "), std::string::npos);
    // The last candidate lies in /tmp: leave nothing of this test there.
    const fs::path shared = "/tmp/velkorrecomp-ngx-" + std::to_string(getuid());
    std::error_code ec;
    fs::remove(shared, ec); // only when nothing else is in it
}

namespace {

// A feature library of `size` bytes whose bytes depend on `seed`: copies and
// planted files of the same size tell apart only by their bytes.
std::string FeatureBytes(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

// Starts NGX through the module with `moduleDir` as the feature folder,
// calls `whileStarted` with the folder NGX was given, stops NGX again and
// returns that folder.
std::string FeatureFolderGiven(dlss_test::Module& module, const std::string& record, const fs::path& moduleDir,
                               const fs::path& data,
                               const std::function<void(const std::string&)>& whileStarted = nullptr) {
    fs::remove(record);
    const std::wstring dir = plat::WidenUtf8(moduleDir.string());
    const std::wstring dataWide = plat::WidenUtf8(data.string());
    VelkorDlssDevice device{};
    device.moduleDir = dir.c_str();
    device.dataPath = dataWide.c_str();
    EXPECT_EQ(module.init(&device), 1);
    std::string given;
    const auto init = Starting(Lines(record), "init_project_ext ");
    if (!init.empty()) {
        const size_t at = init[0].find(" paths=1:") + 9;
        given = init[0].substr(at, init[0].find(" internal=") - at);
    }
    if (whileStarted) whileStarted(given);
    module.shutdown();
    return given;
}

} // namespace

// Whatever stands in the cache folder where a copy goes (a link or a second
// name of a file outside, at the library's name or beside it) is replaced,
// never written through, and never taken for a copy: the files outside keep
// their bytes, and the cache ends up with this user's own copies.
TEST_F(DlssProbe, PlantedLinksInTheCacheFolderAreNeverWrittenThrough) {
    const fs::path unicode = m_tmp.path() / "Jogos" / "Ação";
    const std::string name = "libnvidia-ngx-dlss.so.310.1.0";
    const std::string library = FeatureBytes(100000, 'L');
    WriteFile(unicode / name, library);
    const fs::path cache = m_tmp.path() / "cache";
    const fs::path target = cache / "velkorrecomp-ngx";
    ScopedEnv xdg("XDG_CACHE_HOME", cache.c_str());
    ScopedEnv home("HOME", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);

    const struct {
        const char* what;
        std::string at; // the planted name in the cache folder
        bool hardLink;
    } plants[] = {
        {"link at the copy's old partial name", name + ".part", false},
        {"link at the name the copy is written under", PartNameFor(name), false},
        {"link at the library's name", name, false},
        {"second name of an outside file at the library's name", name, true},
    };
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.what);
        fs::remove_all(target);
        fs::create_directories(target);
        // The outside file has the library's size, so only its bytes differ.
        const fs::path canary = m_tmp.path() / "outside" / "canary.so";
        const std::string canaryBytes = FeatureBytes(library.size(), 'C');
        fs::remove_all(canary.parent_path());
        WriteFile(canary, canaryBytes);
        if (plant.hardLink)
            fs::create_hard_link(canary, target / plant.at);
        else
            fs::create_symlink(canary, target / plant.at);

        EXPECT_EQ(FeatureFolderGiven(m_module, m_record, unicode, m_tmp.path() / "data"), target.string());
        EXPECT_EQ(ReadFile(canary), canaryBytes) << "the file outside was written";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / name)));
        EXPECT_EQ(fs::hard_link_count(target / name), 1u);
        EXPECT_EQ(ReadFile(target / name), library);
        EXPECT_FALSE(fs::exists(fs::symlink_status(target / PartNameFor(name))));
    }
}

// The game's feature libraries change (a newer DLSS, one feature dropped):
// the cache folder then holds only the current set, so NGX never finds a
// library of the earlier version beside the new one. Files in the cache that
// are no feature libraries are left alone.
TEST_F(DlssProbe, FeatureLibrariesOfAnEarlierVersionLeaveTheCache) {
    const fs::path unicode = m_tmp.path() / "Jogos" / "Ação";
    const fs::path cache = m_tmp.path() / "cache";
    const fs::path target = cache / "velkorrecomp-ngx";
    ScopedEnv xdg("XDG_CACHE_HOME", cache.c_str());
    ScopedEnv home("HOME", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(target)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };

    WriteFile(unicode / "libnvidia-ngx-dlss.so.310.1.0", FeatureBytes(5000, 'a'));
    WriteFile(unicode / "libnvidia-ngx-dlssd.so.310.1.0", FeatureBytes(5000, 'b'));
    EXPECT_EQ(FeatureFolderGiven(m_module, m_record, unicode, m_tmp.path() / "data"), target.string());
    WriteFile(target / "notes.txt", "mine");
    EXPECT_EQ(names(), (std::vector<std::string>{"libnvidia-ngx-dlss.so.310.1.0", "libnvidia-ngx-dlssd.so.310.1.0",
                                                 "notes.txt"}));

    fs::remove_all(unicode);
    WriteFile(unicode / "libnvidia-ngx-dlss.so.310.2.0", FeatureBytes(6000, 'c'));
    std::vector<std::string> whileStarted;
    EXPECT_EQ(FeatureFolderGiven(m_module, m_record, unicode, m_tmp.path() / "data",
                                 [&](const std::string&) { whileStarted = names(); }),
              target.string());
    const std::vector<std::string> current{"libnvidia-ngx-dlss.so.310.2.0", "notes.txt"};
    EXPECT_EQ(whileStarted, current) << "NGX was handed the earlier version too";
    EXPECT_EQ(ReadFile(target / "libnvidia-ngx-dlss.so.310.2.0"), FeatureBytes(6000, 'c'));

    // A copy that fails removes nothing: the folder NGX then gets is the
    // game's own, and the cache keeps what it had.
    const fs::path broken = m_tmp.path() / "Jogos" / "Ação quebrada";
    fs::create_directories(broken / "libnvidia-ngx-velkortest-unreadable"); // a read fails on a folder
    EXPECT_EQ(FeatureFolderGiven(m_module, m_record, broken, m_tmp.path() / "data"), broken.string());
    EXPECT_EQ(names(), current);
    std::error_code ec;
    fs::remove("/tmp/velkorrecomp-ngx-" + std::to_string(getuid()), ec); // only when nothing else is in it
}

// The last cache folder lies in /tmp, where any user can make names. It is
// used only when it is this user's own folder that nobody else can write to;
// otherwise the module makes a private folder of its own. A file there counts
// as a copy only with the library's very bytes.
TEST_F(DlssProbe, TheSharedCacheFolderInTmpIsUsedOnlyWhenItIsPrivate) {
    const fs::path unicode = m_tmp.path() / "Jogos" / "Ação";
    const std::string name = "libnvidia-ngx-dlss.so.310.1.0";
    const std::string library = FeatureBytes(70000, 'L');
    const std::string planted = FeatureBytes(library.size(), 'P');
    WriteFile(unicode / name, library);
    // Only the shared candidate: no cache home, a home that is not ASCII.
    ScopedEnv xdg("XDG_CACHE_HOME", nullptr);
    ScopedEnv home("HOME", (m_tmp.path() / "casa-ção").c_str());
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const fs::path shared = "/tmp/velkorrecomp-ngx-" + std::to_string(getuid());
    // A shared folder of this user's from real runs is kept aside meanwhile.
    const fs::path aside = m_tmp.path() / "kept-aside";
    std::error_code ec;
    const bool hadShared = fs::exists(fs::symlink_status(shared, ec));
    if (hadShared) fs::rename(shared, aside);
    const fs::path canaryDir = m_tmp.path() / "canary";

    const struct {
        const char* what;
        bool asRoot;       // needs another user's folder
        bool usedAsItIs;   // NGX gets `shared` (a private folder of this user's)
        std::function<void()> plant;
    } cases[] = {
        {"this user's private folder, a same-size file of other bytes", false, true,
         [&] {
             fs::create_directory(shared);
             fs::permissions(shared, fs::perms::owner_all);
             WriteFile(shared / name, planted);
         }},
        {"this user's folder, writable by others", false, true,
         [&] {
             fs::create_directory(shared);
             fs::permissions(shared, fs::perms::all);
             WriteFile(shared / name, planted);
         }},
        {"a link to another folder", false, false,
         [&] {
             fs::create_directories(canaryDir);
             WriteFile(canaryDir / name, planted);
             fs::create_directory_symlink(canaryDir, shared);
         }},
        {"another user's folder", true, false,
         [&] {
             fs::create_directory(shared);
             WriteFile(shared / name, planted);
             ASSERT_EQ(chown((shared / name).c_str(), 65534, 65534), 0);
             ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
             fs::permissions(shared, fs::perms::all);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && geteuid() != 0) continue; // no other user's folder can be made
        fs::remove_all(shared, ec);
        fs::remove_all(canaryDir, ec);
        c.plant();
        struct stat plantedInfo {};
        lstat(shared.c_str(), &plantedInfo);

        const auto inspect = [&](const std::string& given) {
            struct stat info {};
            ASSERT_EQ(lstat(given.c_str(), &info), 0) << given;
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_uid, geteuid());
            EXPECT_EQ(info.st_mode & 0077, 0u) << "open to others";
            EXPECT_EQ(ReadFile(fs::path(given) / name), library);
        };
        const std::string given = FeatureFolderGiven(m_module, m_record, unicode, m_tmp.path() / "data", inspect);
        if (c.usedAsItIs) {
            EXPECT_EQ(given, shared.string());
            EXPECT_EQ(ReadFile(shared / name), library) << "the copies stay for the next start";
        } else {
            EXPECT_EQ(given.rfind(shared.string() + ".", 0), 0u) << given; // a new folder of its own
            EXPECT_EQ(given.size(), shared.string().size() + 7) << given;
            EXPECT_FALSE(fs::exists(fs::symlink_status(given))) << "the start's own folder is removed with NGX";
        }

        // What was planted and not this user's own stays as it was.
        if (!c.usedAsItIs) {
            struct stat now {};
            ASSERT_EQ(lstat(shared.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, plantedInfo.st_ino);
            EXPECT_EQ(ReadFile(shared / name), planted);
        }
    }
    fs::remove_all(shared, ec);
    if (hadShared) fs::rename(aside, shared);
}
