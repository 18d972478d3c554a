// libVelkorDlss as a renderer meets it: the built module opened with dlopen,
// its C interface called by name, NGX played by the stand-in runtime
// (libnvidia-ngx.so.1 through LD_LIBRARY_PATH) whose record of every call,
// parameter and decoded structure is checked. Also the library as a file: its
// exports, its dependencies, repeated loading and unloading.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/dlss_module.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vulkan_standin/standin_loader.h"

namespace fs = std::filesystem;
using dlss_test::Lines;
using dlss_test::LogLines;
using dlss_test::Starting;
using testsupport::ScopedEnv;

namespace {

// The stand-in NGX runtime must be the one the dynamic linker finds.
const bool g_standinNgx = RestartWithStandinVulkan(VELKOR_NGX_STANDIN_DIR);

// Runs the command through the shell and returns everything it wrote to standard output (standard
// error is not captured); if popen fails the result is empty, which the callers that need output
// check with ASSERT_FALSE(empty).
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        // pclose waits for the shell to finish, but its exit status is thrown away; a caller that
        // needs the status appends "echo status=$?" to the command, as the C99 renderer test does.
        pclose(p);
    }
    return out;
}

class DlssModule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_standinNgx);
        // The record file lives inside this test's temporary folder, so records from earlier tests
        // never show up in Calls().
        m_record = (m_tmp.path() / "ngx-calls.txt").string();
        // The ScopedEnv objects are kept in a vector of unique_ptr so that TearDown can pop them
        // from the back, undoing the changes in the reverse order of setting.
        m_env.emplace_back(std::make_unique<ScopedEnv>("VELKOR_NGX_STANDIN_LOG", m_record.c_str()));
        m_env.emplace_back(std::make_unique<ScopedEnv>("VELKOR_NGX_STANDIN", nullptr));
        m_env.emplace_back(std::make_unique<ScopedEnv>("__NGX_LOG_LEVEL", nullptr));
        m_env.emplace_back(std::make_unique<ScopedEnv>("__NGX_ENABLE_OVERRIDE_LOG_PATH", nullptr));
        m_env.emplace_back(std::make_unique<ScopedEnv>("__NGX_LOG_PATH_OVERRIDE", nullptr));
        // A fresh module for every test: its failure counters start at zero.
        ASSERT_TRUE(m_module.Open()) << dlerror();
        // LogLines() is the shared collection filled by dlss_test::CollectLog; it is cleared so
        // lines logged while an earlier test ran are not counted here.
        LogLines().clear();
        // The data folder is deliberately not created here: the init test checks that the module
        // creates it together with its parents.
        m_data = m_tmp.path() / "data";
        // The feature folder, by contrast, is created, because it is handed to NGX as the module
        // search path.
        m_features = m_tmp.path() / "features";
        fs::create_directories(m_features);
    }
    // Shutdown comes before Close so that the runtime is shut down while the module's code is
    // still mapped; shutdown without a working init does nothing, so tests that never started are
    // fine.
    void TearDown() override {
        m_module.shutdown();
        m_module.Close();
        while (!m_env.empty()) m_env.pop_back();
    }

    // The wide strings are held in members because VelkorDlssDevice only stores raw pointers to
    // them; those pointers stay valid as long as the fixture exists and nothing else assigns to
    // the two members.
    VelkorDlssDevice Device() {
        m_dataWide = m_data.wstring();
        m_featuresWide = m_features.wstring();
        VelkorDlssDevice device{};
        device.dataPath = m_dataWide.c_str();
        device.moduleDir = m_featuresWide.c_str();
        // Routes the module's log lines into LogLines(), where the tests compare them line by
        // line.
        device.log = dlss_test::CollectLog;
        return device;
    }

    static VelkorDlssFrame Frame(uint32_t rw = 960, uint32_t rh = 540, uint32_t ow = 1920, uint32_t oh = 1080,
                                 uint32_t quality = 1) {
        VelkorDlssFrame frame{};
        frame.renderWidth = rw;
        frame.renderHeight = rh;
        frame.outputWidth = ow;
        frame.outputHeight = oh;
        frame.quality = quality;
        frame.color = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R16G16B16A16_SFLOAT, rw, rh};
        frame.depth = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_D32_SFLOAT, rw, rh};
        frame.motionVectors = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R16G16_SFLOAT, rw, rh};
        frame.output = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R16G16B16A16_SFLOAT, ow, oh};
        // This value comes back in the parameter record as "set f FrameTimeDeltaInMsec 16.5".
        frame.frameTimeMs = 16.5f;
        return frame;
    }

    // Calls() rereads the whole record file each time it is called, so every check sees every call
    // made since the last ClearCalls().
    std::vector<std::string> Calls() const { return Lines(m_record); }
    // ClearCalls() deletes the record file, so that the following checks only see calls that came
    // after it; Count("") therefore counts all recorded calls.
    void ClearCalls() const { std::remove(m_record.c_str()); }
    // Starting() picks out the lines that begin with the prefix; a trailing space in a prefix such
    // as "create " keeps "create1 ..." lines from being counted as well.
    size_t Count(const std::string& prefix) const { return Starting(Calls(), prefix).size(); }

    // Declared first, so it is destroyed last, after the module and the strings that point into
    // it.
    testsupport::TempDir m_tmp{"dlss-module"};
    std::string m_record;
    fs::path m_data, m_features;
    std::wstring m_dataWide, m_featuresWide;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    dlss_test::Module m_module;
};

} // namespace

// The export and dependency checks run the binutils tools nm and readelf on the built module file
// itself, not on the copy the fixture has loaded.
TEST_F(DlssModule, ExportsOnlyItsInterfaceAndDependsOnlyOnTheCRuntime) {
    const std::string symbols = Output(std::string("nm -D --defined-only ") + VELKOR_DLSS_MODULE);
    ASSERT_FALSE(symbols.empty());
    std::istringstream in(symbols);
    int interface = 0;
    for (std::string line; std::getline(in, line);) {
        // The symbol name is the last field of an nm line; a line with no space at all gives
        // rfind's npos, and npos + 1 wraps to 0, so the whole line is taken as the name.
        const std::string name = line.substr(line.rfind(' ') + 1);
        // Accepted exports are the module's own VelkorDlss_ interface, the NGX entry points it
        // provides itself and GetNGXResultAsString; any other exported symbol fails the test.
        const bool ours = name.rfind("VelkorDlss_", 0) == 0 || name.rfind("NVSDK_NGX_", 0) == 0 ||
                          name == "GetNGXResultAsString";
        EXPECT_TRUE(ours) << "exported: " << line;
        // Counts the VelkorDlss_ symbols only, which must come to exactly seven.
        interface += name.rfind("VelkorDlss_", 0) == 0;
    }
    EXPECT_EQ(interface, 7);
    // Each NGX entry point has to be exported under its exact name; matching " name\n" keeps a
    // longer symbol that merely starts with the same text from satisfying the check.
    for (const char* name : {"NVSDK_NGX_VULKAN_Init_with_ProjectID", "NVSDK_NGX_VULKAN_EvaluateFeature_C",
                             "NVSDK_NGX_VULKAN_Shutdown1", "NVSDK_NGX_Parameter_SetVoidPointer",
                             "NVSDK_NGX_VULKAN_RequiredExtensions", "GetNGXResultAsString"})
        EXPECT_NE(symbols.find(std::string(" ") + name + "\n"), std::string::npos) << name;

    // readelf prints each dependency as a NEEDED line with the library name in square brackets,
    // such as "[libc.so.6]"; grep keeps only those lines.
    const std::string needed = Output(std::string("readelf -d ") + VELKOR_DLSS_MODULE + " | grep NEEDED");
    std::istringstream lines(needed);
    for (std::string line; std::getline(lines, line);) {
        // Takes the text between the first '[' and the first ']' of the line.
        const std::string lib = line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1);
        // The allowed names are matched as prefixes so that any version suffix is accepted; the
        // sanitizer runtimes are allowed because sanitizer builds link them in.
        const bool runtime = lib.rfind("libc.so", 0) == 0 || lib.rfind("libstdc++.so", 0) == 0 ||
                             lib.rfind("libgcc_s.so", 0) == 0 || lib.rfind("libm.so", 0) == 0 ||
                             lib.rfind("libdl.so", 0) == 0 || lib.rfind("libpthread.so", 0) == 0 ||
                             lib.rfind("ld-linux", 0) == 0 || lib.rfind("libasan", 0) == 0 ||
                             lib.rfind("libubsan", 0) == 0 || lib.rfind("libtsan", 0) == 0;  // sanitizer builds
        EXPECT_TRUE(runtime) << "depends on " << lib;
    }
}

// The fixture's module is closed first, so each of the four rounds starts from a module that is
// not loaded at all.
TEST_F(DlssModule, LoadsAndUnloadsRepeatedlyWithAFullCycleEachTime) {
    m_module.Close();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(m_module.Open());
        // The C interface reports version 1, the same number the C99 client prints as "api 1".
        EXPECT_EQ(m_module.apiVersion(), 1);
        VelkorDlssDevice device = Device();
        EXPECT_EQ(m_module.init(&device), 1);
        VelkorDlssFrame frame = Frame();
        EXPECT_EQ(m_module.evaluate(&frame), 1);
        m_module.shutdown();
        m_module.Close();
        // Really gone: nothing of the module stays mapped.
        EXPECT_EQ(dlopen(VELKOR_DLSS_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
    // The record file is not cleared between rounds, so each of the four loads must have made
    // exactly one NGX start and one shutdown.
    EXPECT_EQ(Count("init_project_ext"), 4u);
    EXPECT_EQ(Count("shutdown1"), 4u);
    // Reopened so that TearDown's shutdown and Close have an open module to work on.
    ASSERT_TRUE(m_module.Open());
}

// The extension lists are available without any init, because they are fixed lists the module
// returns from its own data.
TEST_F(DlssModule, RequiredExtensionsAreNgxsFixedLists) {
    uint32_t instanceCount = 0, deviceCount = 0;
    const char** instance = nullptr;
    const char** device = nullptr;
    // On success the module writes both counts and both array pointers; the lists are one instance
    // extension and four device extensions, in this order.
    ASSERT_EQ(m_module.requiredExtensions(&instanceCount, &instance, &deviceCount, &device), 1);
    ASSERT_EQ(instanceCount, 1u);
    EXPECT_STREQ(instance[0], "VK_KHR_get_physical_device_properties2");
    ASSERT_EQ(deviceCount, 4u);
    EXPECT_STREQ(device[0], "VK_NVX_binary_import");
    EXPECT_STREQ(device[1], "VK_NVX_image_view_handle");
    EXPECT_STREQ(device[2], "VK_EXT_buffer_device_address");
    EXPECT_STREQ(device[3], "VK_KHR_push_descriptor");
    // Null outputs: refused, nothing written.
    EXPECT_EQ(m_module.requiredExtensions(nullptr, &instance, &deviceCount, &device), 0);
    // Count("") counts every recorded call, so zero means neither query reached the NGX runtime at
    // all.
    EXPECT_EQ(Count(""), 0u); // no runtime involved
}

TEST_F(DlssModule, InitHandsNgxTheDeviceFoldersAndCommonInformation) {
    VelkorDlssDevice device = Device();
    device.instance = reinterpret_cast<VkInstance>(0x10);
    device.physicalDevice = reinterpret_cast<VkPhysicalDevice>(0x20);
    device.device = reinterpret_cast<VkDevice>(0x30);
    ASSERT_EQ(m_module.init(&device), 1);
    // A successful start logs nothing through the application's callback while NGX's log level is
    // unset.
    EXPECT_TRUE(LogLines().empty());
    const auto init = Starting(Calls(), "init_project_ext ");
    ASSERT_EQ(init.size(), 1u);
    // The record shows the narrow form of the data path, the single feature folder as the search
    // path, sdk=0x15, no gipa or gdpa because the device gave none, and a logging callback of the
    // module's own.
    EXPECT_EQ(init[0], "init_project_ext project=7c3e9a51-2f84-4d6b-9e07-b5a1c8d4f260 engine=0 version=1.0 data=" +
                           m_data.string() + " instance=set physical=set device=set gipa=null gdpa=null sdk=0x15 "
                           "info=set paths=1:" + m_features.string() +
                           " internal=null callback=set level=0 disable=0");
    EXPECT_TRUE(fs::is_directory(m_data)); // created with its parents
    // With the default log level NGX writes no log file.
    EXPECT_FALSE(fs::exists(m_data / "nvsdk_ngx.log"));

    // Null module folder: ".", empty data path: the feature folder.
    m_module.shutdown();
    // Clearing the record makes index 0 below refer to the second start, not the first.
    ClearCalls();
    device.moduleDir = nullptr;
    device.dataPath = L"";
    ASSERT_EQ(m_module.init(&device), 1);
    // The empty data path falls back to the feature folder, which is itself "." here, so both
    // fields read "."; the trailing space in the search keeps a longer path such as "./x" from
    // matching.
    EXPECT_NE(Starting(Calls(), "init_project_ext ")[0].find(" data=. "), std::string::npos);
    EXPECT_NE(Starting(Calls(), "init_project_ext ")[0].find(" paths=1:. "), std::string::npos);
}

TEST_F(DlssModule, EveryStartFailureIsReportedAndShutdownStillCleansUp) {
    struct Case {
        const char* control;
        std::string line;
        bool parametersLeft; // a parameter object exists and must be destroyed
    } cases[] = {
        {"init=0xBAD00001",
         "[gpu] DLSS: NGX initialization failed (0xBAD00001; not an NVIDIA RTX GPU or an old driver)", false},
        {"caps=0xBAD00002", "[gpu] DLSS: no NGX capability parameters", false},
        {"caps=null", "[gpu] DLSS: no NGX capability parameters", false},
        {"available=0,needsdriver=1,initresult=0xBAD0000B",
         "[gpu] DLSS: not available on this GPU (needs updated driver: yes, result 0xBAD0000B)", true},
        {"available=-,needsdriver=0",
         "[gpu] DLSS: not available on this GPU (needs updated driver: no, result 0x00000000)", true},
    };
    // All cases run on the same module one after another, so each case also checks that an earlier
    // failed start leaves nothing behind for the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // Declared inside the loop, so the control is restored at the end of each case.
        ScopedEnv control("VELKOR_NGX_STANDIN", c.control);
        ClearCalls();
        LogLines().clear();
        VelkorDlssDevice device = Device();
        // Each failed start returns 0 and reports exactly one line, whose text names the stage
        // and, where there is one, the result code.
        EXPECT_EQ(m_module.init(&device), 0);
        ASSERT_EQ(LogLines().size(), 1u);
        EXPECT_EQ(LogLines()[0], c.line);
        // No feature without a working start.
        VelkorDlssFrame frame = Frame();
        EXPECT_EQ(m_module.evaluate(&frame), c.parametersLeft ? 1 : 0);
        m_module.shutdown();
        // Every case except an "init=" one got past NGX's own init, so only those cases owe one
        // shutdown1.
        const bool initialised = std::string(c.control).rfind("init=", 0) != 0;
        // Only the availability failures got a capability parameter object from NGX, and only they
        // must destroy it, exactly once.
        EXPECT_EQ(Count("destroy_parameters"), c.parametersLeft ? 1u : 0u);
        EXPECT_EQ(Count("shutdown1"), initialised ? 1u : 0u);
        m_module.shutdown(); // twice: nothing more happens
        EXPECT_EQ(Count("shutdown1"), initialised ? 1u : 0u);
    }
}

// Before any start, every entry point tolerates the missing state and the null arguments: nothing
// is logged and nothing reaches the runtime.
TEST_F(DlssModule, EvaluateBeforeInitAndShutdownWithoutInitDoNothing) {
    VelkorDlssFrame frame = Frame();
    EXPECT_EQ(m_module.evaluate(&frame), 0);
    EXPECT_EQ(m_module.evaluate(nullptr), 0);
    m_module.releaseFeature();
    m_module.shutdown();
    m_module.shutdown();
    // A null device description is refused with 0 as well.
    EXPECT_EQ(m_module.init(nullptr), 0);
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(Calls().empty());
}

TEST_F(DlssModule, TheFeatureIsRecreatedOnlyWhenItsKeyChanges) {
    VelkorDlssDevice device = Device();
    // With a device set the module uses the creation call that takes one, recorded as "create1";
    // the quality test without a device sees "create".
    device.device = reinterpret_cast<VkDevice>(0x30);
    ASSERT_EQ(m_module.init(&device), 1);
    struct Step {
        const char* what;
        VelkorDlssFrame frame;
        bool creates;
    };
    VelkorDlssFrame base = Frame();
    // Copies the base frame and applies one change to it, so each step differs from the base in
    // exactly the fields named.
    auto with = [&](auto change) {
        VelkorDlssFrame f = base;
        change(f);
        return f;
    };
    // Reset, jitter and frame time do not change the key; quality, depth inversion, render width
    // and output height do, and "back to the first" creates again because the previous step had
    // quality 3.
    const Step steps[] = {
        {"first frame", base, true},
        {"same frame", base, false},
        {"reset", with([](VelkorDlssFrame& f) { f.reset = 1; }), false},
        {"jitter and frame time", with([](VelkorDlssFrame& f) { f.jitterX = 0.25f, f.jitterY = -0.5f, f.frameTimeMs = 33; }), false},
        {"quality", with([](VelkorDlssFrame& f) { f.quality = 3; }), true},
        {"back to the first", base, true},
        {"inverted depth", with([](VelkorDlssFrame& f) { f.depthInverted = 1; }), true},
        {"render width", with([](VelkorDlssFrame& f) { f.depthInverted = 1, f.renderWidth = 1280; }), true},
        {"output height", with([](VelkorDlssFrame& f) { f.depthInverted = 1, f.renderWidth = 1280, f.outputHeight = 1200; }), true},
    };
    // Counts the features created so far; a release is only expected when a feature already exists
    // to be replaced.
    size_t features = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ClearCalls();
        VelkorDlssFrame frame = step.frame;
        EXPECT_EQ(m_module.evaluate(&frame), 1);
        const auto calls = Calls();
        const auto created = Starting(calls, "create1 ");
        EXPECT_EQ(created.size(), step.creates ? 1u : 0u);
        // The old feature is released first (not for the very first one).
        EXPECT_EQ(Starting(calls, "release ").size(), step.creates && features > 0 ? 1u : 0u);
        // Whether or not a new feature was made, each frame is evaluated exactly once.
        EXPECT_EQ(Starting(calls, "evaluate ").size(), 1u);
        features += created.size();
    }
    // The flags carry the inverted depth: 0x42, with it 0x4A.
    ClearCalls();
    // depthInverted 5 is nonzero and so counts as inverted, giving 0x4A; quality 2 maps to NGX's
    // quality value 1, and the key differs from the last step, so a creation is recorded.
    VelkorDlssFrame inverted = with([](VelkorDlssFrame& f) { f.depthInverted = 5, f.quality = 2; });
    ASSERT_EQ(m_module.evaluate(&inverted), 1);
    EXPECT_NE(Starting(Calls(), "create1 ")[0].find("device=set cmd=null feature=1 size=960x540->1920x1080 "
                                                    "quality=1 flags=0x4a "),
              std::string::npos)
        << Starting(Calls(), "create1 ")[0];

    // Released by the renderer: the next frame creates anew with the same key.
    m_module.releaseFeature();
    // The release made by releaseFeature happened before this clear, so the zero below shows that
    // evaluate itself released nothing more.
    ClearCalls();
    ASSERT_EQ(m_module.evaluate(&inverted), 1);
    EXPECT_EQ(Count("create1 "), 1u);
    EXPECT_EQ(Count("release "), 0u);
}

// Maps the module's quality index to NGX's PerfQualityValue and to the name written in the log; 9
// is out of range and falls back to 5, like native, with the name "?".
TEST_F(DlssModule, QualityModesAndTheirLogNames) {
    VelkorDlssDevice device = Device();
    ASSERT_EQ(m_module.init(&device), 1);
    const struct {
        uint32_t quality;
        int perfQuality;
        const char* name;
    } modes[] = {{0, 5, "native"},      {1, 2, "quality"}, {2, 1, "balanced"}, {3, 0, "performance"},
                 {4, 3, "ultra_performance"}, {9, 5, "?"}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        ClearCalls();
        LogLines().clear();
        // Every iteration uses a different quality and therefore a different key, so each frame
        // creates exactly one feature and logs exactly one line.
        VelkorDlssFrame frame = Frame(640, 360, 1280, 720, mode.quality);
        ASSERT_EQ(m_module.evaluate(&frame), 1);
        // Without a device the form of creation without one is used.
        const auto created = Starting(Calls(), "create ");
        ASSERT_EQ(created.size(), 1u);
        EXPECT_NE(created[0].find("quality=" + std::to_string(mode.perfQuality) + " "), std::string::npos)
            << created[0];
        ASSERT_EQ(LogLines().size(), 1u);
        EXPECT_EQ(LogLines()[0], std::string("[gpu] DLSS feature created: 640x360 -> 1280x720, ") + mode.name);
    }
}

TEST_F(DlssModule, CreationSetsItsParametersInOrderAndEveryFrameSetsAllInputs) {
    VelkorDlssDevice device = Device();
    ASSERT_EQ(m_module.init(&device), 1);
    // The creation parameters in the order they must be set; with render quality 2 and inverted
    // depth, PerfQualityValue is 1 and the flags are 74, which is 0x4A.
    std::vector<std::string> creation = {
        "set ui CreationNodeMask 1", "set ui VisibilityNodeMask 1", "set ui Width 800", "set ui Height 450",
        "set ui OutWidth 1600",      "set ui OutHeight 900",        "set i PerfQualityValue 1",
        "set i DLSS.Feature.Create.Flags 74", "set i DLSS.Enable.Output.Subrects 0"};
    // The per-frame inputs, in order: a reset of 7 is passed on as 1, and the motion vector scale
    // is the render size, 800 by 450.
    std::vector<std::string> frameParameters = {
        "set ptr Color set", "set ptr Output set", "set ptr Depth set", "set ptr MotionVectors set",
        "set f Jitter.Offset.X 0.25", "set f Jitter.Offset.Y -0.125", "set f Sharpness 0", "set i Reset 1",
        "set f MV.Scale.X 800", "set f MV.Scale.Y 450"};
    for (const char* name : {"TransparencyMask", "ExposureTexture", "DLSS.Input.Bias.Current.Color.Mask",
                             "GBuffer.Albedo", "GBuffer.Roughness", "GBuffer.Metallic", "GBuffer.Specular",
                             "GBuffer.Subsurface", "GBuffer.Normals", "GBuffer.ShadingModelId", "GBuffer.MaterialId"})
        frameParameters.push_back(std::string("set ptr ") + name + " null");
    // The unused G-buffer attribute slots 8 to 15 are set to null as well.
    for (int i = 8; i <= 15; ++i) frameParameters.push_back("set ptr GBuffer.Attrib." + std::to_string(i) + " null");
    frameParameters.push_back("set ui TonemapperType 0");
    for (const char* name : {"MotionVectors3D", "IsParticleMask", "AnimatedTextureMask", "DepthHighRes",
                             "Position.ViewSpace"})
        frameParameters.push_back(std::string("set ptr ") + name + " null");
    frameParameters.push_back("set f FrameTimeDeltaInMsec 16.5");
    frameParameters.push_back("set ptr RayTracingHitDistance null");
    frameParameters.push_back("set ptr MotionVectorsReflection null");
    // The subrect bases are set to 0 for all five inputs, and below for the output, with the
    // render subrect spanning the full render size.
    for (const char* input : {"Color", "Depth", "MV", "Translucency", "Bias.Current.Color"}) {
        frameParameters.push_back(std::string("set ui DLSS.Input.") + input + ".Subrect.Base.X 0");
        frameParameters.push_back(std::string("set ui DLSS.Input.") + input + ".Subrect.Base.Y 0");
    }
    frameParameters.push_back("set ui DLSS.Output.Subrect.Base.X 0");
    frameParameters.push_back("set ui DLSS.Output.Subrect.Base.Y 0");
    frameParameters.push_back("set ui DLSS.Render.Subrect.Dimensions.Width 800");
    frameParameters.push_back("set ui DLSS.Render.Subrect.Dimensions.Height 450");
    frameParameters.push_back("set f DLSS.Pre.Exposure 1");
    frameParameters.push_back("set f DLSS.Exposure.Scale 1");
    frameParameters.push_back("set i DLSS.Indicator.Invert.X.Axis 0");
    frameParameters.push_back("set i DLSS.Indicator.Invert.Y.Axis 0");
    // After the evaluation: the images described on its stack are detached.
    for (const char* name : {"Color", "Output", "Depth", "MotionVectors"})
        frameParameters.push_back(std::string("set ptr ") + name + " null");

    // Quality 2 and the non-zero reset are chosen so that both the quality mapping and the reset
    // normalisation show up in the record.
    VelkorDlssFrame frame = Frame(800, 450, 1600, 900, 2);
    frame.depthInverted = 1;
    frame.jitterX = 0.25f;
    frame.jitterY = -0.125f;
    frame.reset = 7;
    // Round 0 creates and evaluates; round 1 keeps the same key, so it only sets the per-frame
    // inputs.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ClearCalls();
        ASSERT_EQ(m_module.evaluate(&frame), 1);
        const auto sets = Starting(Calls(), "set ");
        // Creation parameters are expected only in the first round, ahead of the per-frame inputs.
        std::vector<std::string> expected = round == 0 ? creation : std::vector<std::string>{};
        // Before creation the layer fills in the default presets (13 names).
        if (round == 0) {
            const auto all = Calls();
            EXPECT_EQ(Starting(all, "get ui DLSS.Hint.Render.Preset.").size(), 6u);
            EXPECT_EQ(Starting(all, "set ui DLSS.Hint.Render.Preset.").size(), 6u);
            EXPECT_EQ(Starting(all, "set ui RayReconstruction.Hint.Render.Preset.").size(), 6u);
            EXPECT_EQ(Starting(all, "set ui DLSSNR.Hint.Render.Preset 2147483650").size(), 1u);
        }
        // The preset lines are filtered out because they are checked by count above and by value
        // in the preset test, not by position.
        std::vector<std::string> ownSets;
        for (const std::string& line : sets) {
            if (line.find(".Hint.Render.Preset") == std::string::npos) ownSets.push_back(line);
        }
        expected.insert(expected.end(), frameParameters.begin(), frameParameters.end());
        EXPECT_EQ(ownSets, expected);
        // Index 7 of the per-frame list is the Reset line, so round 1 expects "set i Reset 0".
        frame.reset = 0;
        frameParameters[7] = "set i Reset 0";
    }
    // The images as NGX reads them: colour aspect, one level, one layer,
    // read-write only for the output.
    const auto calls = Calls();
    const auto it = std::find(calls.begin(), calls.end(), Starting(calls, "evaluate ")[0]);
    ASSERT_LE(it + 5, calls.end());
    // 97, 126 and 83 are the numeric values of the three VkFormat values Frame() uses; aspect=1
    // holds even for the depth image, and only the output is marked rw=1.
    EXPECT_EQ(*(it + 1), "  Color view=null image=null aspect=1 mip=0+1 layer=0+1 format=97 800x450 type=0 rw=0");
    EXPECT_EQ(*(it + 2), "  Output view=null image=null aspect=1 mip=0+1 layer=0+1 format=97 1600x900 type=0 rw=1");
    EXPECT_EQ(*(it + 3), "  Depth view=null image=null aspect=1 mip=0+1 layer=0+1 format=126 800x450 type=0 rw=0");
    EXPECT_EQ(*(it + 4), "  MotionVectors view=null image=null aspect=1 mip=0+1 layer=0+1 format=83 800x450 type=0 rw=0");
    // The module's own evaluation passes no progress callback to NGX.
    EXPECT_NE(it->find(" callback=null"), std::string::npos);
}

// The four images are described in records of the evaluation's own; once it
// returns nothing in the parameter object points at them, so a feature created
// for a later frame (after a key change, a failed evaluation or a release)
// never receives the records of an earlier one.
TEST_F(DlssModule, NoImageOfAnEarlierFrameStaysAttached) {
    VelkorDlssDevice device = Device();
    // A device is set so that the feature is created through "create1", whose record shows the
    // images it was handed.
    device.device = reinterpret_cast<VkDevice>(0x30);
    ASSERT_EQ(m_module.init(&device), 1);
    const struct {
        const char* what;
        const char* control; // VELKOR_NGX_STANDIN
        uint32_t quality;
        bool release;        // the renderer releases the feature first
        int32_t result;
        size_t creations;
    } steps[] = {
        {"first frame", nullptr, 1, false, 1, 1},
        {"quality changed", nullptr, 3, false, 1, 1},
        {"same key, evaluation fails", "evaluate=0xBAD0000A", 3, false, 0, 0},
        {"quality changed after the failure", nullptr, 2, false, 1, 1},
        {"after a release", nullptr, 2, true, 1, 1},
        {"creation fails", "create=0xBAD0000B", 4, false, 0, 1},
        {"created after the failed creation", nullptr, 4, false, 1, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ScopedEnv control("VELKOR_NGX_STANDIN", step.control);
        if (step.release) m_module.releaseFeature();
        ClearCalls();
        VelkorDlssFrame frame = Frame(960, 540, 1920, 1080, step.quality);
        EXPECT_EQ(m_module.evaluate(&frame), step.result);
        const auto calls = Calls();
        const auto created = Starting(calls, "create1 ");
        ASSERT_EQ(created.size(), step.creations);
        // Each creation, including the one after a failed evaluation or a failed creation, is
        // handed four null images and nothing left over from an earlier frame.
        for (const std::string& line : created)
            EXPECT_NE(line.find(" images=null,null,null,null "), std::string::npos) << line;
        // What the parameter object holds for each image once the call is over.
        for (const char* name : {"Color", "Output", "Depth", "MotionVectors"}) {
            const auto sets = Starting(calls, std::string("set ptr ") + name + " ");
            if (sets.empty()) continue; // no evaluation (creation failed)
            // The last pointer set for each image during the call is null, so nothing from this
            // frame is left attached for the next creation.
            EXPECT_EQ(sets.back(), std::string("set ptr ") + name + " null");
        }
    }
}

// NGX's log lines reach the application's callback after the layer has let go
// of its log lock: a callback that calls into the module again (which logs
// again) does not hang the start. Run in a child process, so that a hang is
// seen as one and ends with the child.
TEST_F(DlssModule, ALogCallbackThatCallsBackIntoTheModuleDoesNotHangTheStart) {
    // Level 1 makes NGX log during the start, which is what drives the callback.
    ScopedEnv level("__NGX_LOG_LEVEL", "1");
    // Statics because the log callback is a captureless lambda turned into a plain function
    // pointer, which cannot capture the module or the counter.
    static dlss_test::Module* s_module = nullptr;
    static int s_answered = 0;
    s_module = &m_module;
    s_answered = 0;
    VelkorDlssDevice device = Device();
    device.log = [](const char*) {
        // The per-thread flag stops the callback from running its query again when that query's
        // own log line comes back into it.
        static thread_local bool inside = false;
        if (inside) return; // the extension query logs too
        inside = true;
        uint32_t instanceCount = 0, deviceCount = 0;
        const char** instance = nullptr;
        const char** devices = nullptr;
        if (s_module->requiredExtensions(&instanceCount, &instance, &deviceCount, &devices) == 1 &&
            instanceCount == 1 && deviceCount == 4)
            ++s_answered;
        inside = false;
    };
    // The start runs in a forked child so that a hang can be ended by the parent; the child's copy
    // of the answer counter is not visible to the parent, so the result travels as the exit code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int32_t started = m_module.init(&device);
        m_module.shutdown();
        // _exit ends the child without running the test framework's teardown or atexit handlers
        // inherited from the parent.
        _exit(started != 1 ? 2 : s_answered == 0 ? 3 : 0);
    }
    // Bounded generously: a start takes milliseconds, a hang never ends.
    int status = 0;
    pid_t ended = 0;
    // 6000 waits of 10 ms each allow the child 60 seconds before it counts as hung.
    for (int i = 0; i < 6000 && ended == 0; ++i) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0) usleep(10000);
    }
    // A child still running is killed and then reaped, so no stray process is left behind after
    // the failure.
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the start hung in the log callback";
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the start failed, 3: the callback never got an answer";
}

TEST_F(DlssModule, RepeatedFailuresAreRetriedEveryFrameAndLoggedFourTimes) {
    VelkorDlssDevice device = Device();
    ASSERT_EQ(m_module.init(&device), 1);
    {
        // Without a device the plain "create" call is used, so Count("create ") counts every
        // attempt and never the "create1" form.
        ScopedEnv control("VELKOR_NGX_STANDIN", "create=0xBAD0000B");
        VelkorDlssFrame frame = Frame(320, 200, 640, 400);
        // Each of the six frames tries the creation again, but no evaluation is attempted without
        // a feature, and only the first four failures are logged.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(m_module.evaluate(&frame), 0);
        EXPECT_EQ(Count("create "), 6u);
        EXPECT_EQ(Count("evaluate "), 0u);
        ASSERT_EQ(LogLines().size(), 4u);
        for (const std::string& line : LogLines())
            EXPECT_EQ(line, "[gpu] DLSS: could not create the feature 320x200 -> 640x400 (0xBAD0000B)");
    }
    LogLines().clear();
    {
        // The creation control is gone with the previous scope, so this time the feature is
        // created once and the six frames fail in evaluation.
        ScopedEnv control("VELKOR_NGX_STANDIN", "evaluate=0xBAD0000A");
        VelkorDlssFrame frame = Frame(320, 200, 640, 400);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(m_module.evaluate(&frame), 0);
        // The evaluation failures have a cap of four lines of their own, independent of the four
        // creation failures logged earlier.
        ASSERT_EQ(LogLines().size(), 5u); // the creation, then four failures
        EXPECT_EQ(LogLines()[0], "[gpu] DLSS feature created: 320x200 -> 640x400, quality");
        for (size_t i = 1; i < LogLines().size(); ++i)
            EXPECT_EQ(LogLines()[i], "[gpu] DLSS: evaluation failed (0xBAD0000A)");
    }
    // Once NGX works again the module goes on without a new feature.
    ClearCalls();
    VelkorDlssFrame frame = Frame(320, 200, 640, 400);
    // The feature created before the failed evaluations is still in use: the frame succeeds with
    // no new creation.
    EXPECT_EQ(m_module.evaluate(&frame), 1);
    EXPECT_EQ(Count("create "), 0u);
}

TEST_F(DlssModule, NgxLogLinesReachTheCallbackWithoutLineEnds) {
    ScopedEnv control("VELKOR_NGX_STANDIN", "say=driver says hello");
    VelkorDlssDevice device = Device();
    ASSERT_EQ(m_module.init(&device), 1);
    ASSERT_EQ(LogLines().size(), 1u);
    // The line arrives with the "[dlss] " prefix and without its line end.
    EXPECT_EQ(LogLines()[0], "[dlss] driver says hello");
}

// Each round starts, evaluates and shuts down; the record is not cleared, so every count below
// adds up over both rounds.
TEST_F(DlssModule, ASecondStartAfterShutdownResolvesTheRuntimeAgain) {
    VelkorDlssDevice device = Device();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(m_module.init(&device), 1);
        VelkorDlssFrame frame = Frame();
        EXPECT_EQ(m_module.evaluate(&frame), 1);
        m_module.shutdown();
    }
    EXPECT_EQ(Count("init_project_ext "), 2u);
    // Each shutdown releases the feature, destroys the capability parameters and shuts NGX down,
    // with no device and flag 0.
    EXPECT_EQ(Count("shutdown1 device=null flag=0"), 2u);
    EXPECT_EQ(Count("release "), 2u);
    EXPECT_EQ(Count("destroy_parameters set"), 2u);
}

// ---- The NGX layer's own entry points ----

TEST_F(DlssModule, LayerResultNamesAndCallsBeforeInitialisation) {
    // GetNGXResultAsString returns wide strings; codes not in its list, including 0x2, give the
    // common fallback text.
    auto name = m_module.Find<const wchar_t* (*)(NVSDK_NGX_Result)>("GetNGXResultAsString");
    ASSERT_NE(name, nullptr);
    const struct {
        uint32_t code;
        const wchar_t* text;
    } names[] = {{0x1, L"NVSDK_NGX_Result_Success"},
                 {0xBAD00001, L"NVSDK_NGX_Result_FAIL_FeatureNotSupported"},
                 {0xBAD00002, L"NVSDK_NGX_Result_FAIL_PlatformError"},
                 {0xBAD00005, L"NVSDK_NGX_Result_FAIL_InvalidParameter"},
                 {0xBAD00007, L"NVSDK_NGX_Result_FAIL_NotInitialized"},
                 {0xBAD0000C, L"NVSDK_NGX_Result_FAIL_OutOfDate"},
                 {0xBAD0000F, L"NVSDK_NGX_Result_FAIL_UnableToWriteToAppDataPath"},
                 {0xBAD00012, L"NVSDK_NGX_Result_FAIL_NotImplemented"},
                 {0xBAD00013, L"unknown NVSDK_NGX_Result value"},
                 {0x2, L"unknown NVSDK_NGX_Result value"}};
    for (const auto& n : names) EXPECT_STREQ(name(static_cast<NVSDK_NGX_Result>(n.code)), n.text);

    // Entry points resolved from the module itself, by name, and called directly instead of
    // through the VelkorDlss_ interface.
    auto allocate = m_module.Find<decltype(&NVSDK_NGX_VULKAN_AllocateParameters)>("NVSDK_NGX_VULKAN_AllocateParameters");
    auto release = m_module.Find<decltype(&NVSDK_NGX_VULKAN_ReleaseFeature)>("NVSDK_NGX_VULKAN_ReleaseFeature");
    auto requirements =
        m_module.Find<decltype(&NVSDK_NGX_VULKAN_GetFeatureRequirements)>("NVSDK_NGX_VULKAN_GetFeatureRequirements");
    NVSDK_NGX_Parameter* p = nullptr;
    // Before any init, allocating and releasing give 0xBAD00007, which the table above names
    // NotInitialized.
    EXPECT_EQ(static_cast<uint32_t>(allocate(&p)), 0xBAD00007u);
    EXPECT_EQ(static_cast<uint32_t>(release(nullptr)), 0xBAD00007u);
    // GetFeatureRequirements gives 0xBAD00012, NotImplemented, even with null arguments; none of
    // the three calls reaches the runtime.
    EXPECT_EQ(static_cast<uint32_t>(requirements(VK_NULL_HANDLE, VK_NULL_HANDLE, nullptr, nullptr)), 0xBAD00012u);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(DlssModule, LayerInitialisationChecksTheCommonInformation) {
    auto init = m_module.Find<decltype(&NVSDK_NGX_VULKAN_Init_with_ProjectID)>("NVSDK_NGX_VULKAN_Init_with_ProjectID");
    auto shutdown1 = m_module.Find<decltype(&NVSDK_NGX_VULKAN_Shutdown1)>("NVSDK_NGX_VULKAN_Shutdown1");
    const std::wstring data = m_data.wstring();
    // Wraps init with the fixed project ID, the custom engine type and no Vulkan handles, so that
    // only the common information, the path and the interface version vary.
    auto call = [&](const NVSDK_NGX_FeatureCommonInfo* info, const wchar_t* path, uint32_t version) {
        return static_cast<uint32_t>(init("7c3e9a51-2f84-4d6b-9e07-b5a1c8d4f260", NVSDK_NGX_ENGINE_TYPE_CUSTOM, "1.0",
                                          path, VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, nullptr, nullptr,
                                          info, version));
    };
    NVSDK_NGX_FeatureCommonInfo info{};
    // Turning off the other logging sinks without giving a callback leaves NGX nowhere to log, and
    // with interface 0x15 it is refused as InvalidParameter.
    info.LoggingInfo.DisableOtherLoggingSinks = true; // without a callback
    EXPECT_EQ(call(&info, data.c_str(), 0x15), 0xBAD00005u);
    EXPECT_EQ(call(&info, data.c_str(), 0x13), 1u); // older interfaces do not read it
    // The successful 0x13 start is shut down before the remaining calls try again.
    EXPECT_EQ(static_cast<uint32_t>(shutdown1(VK_NULL_HANDLE)), 1u);
    info = NVSDK_NGX_FeatureCommonInfo{};
    // Logging level 3 is refused as InvalidParameter as well.
    info.LoggingInfo.MinimumLoggingLevel = static_cast<NVSDK_NGX_Logging_Level>(3);
    EXPECT_EQ(call(&info, data.c_str(), 0x15), 0xBAD00005u);
    // No common information and no data path gives 0xBAD0000F, UnableToWriteToAppDataPath in the
    // table above.
    EXPECT_EQ(call(nullptr, nullptr, 0x15), 0xBAD0000Fu);
    // Only the 0x13 call, the single successful one, reached the runtime.
    EXPECT_EQ(Count("init_project_ext "), 1u);
}

TEST_F(DlssModule, LayerPresetsFillOnlyWhatTheCallerLeftOpen) {
    VelkorDlssDevice device = Device();
    ASSERT_EQ(m_module.init(&device), 1);
    auto allocate = m_module.Find<decltype(&NVSDK_NGX_VULKAN_AllocateParameters)>("NVSDK_NGX_VULKAN_AllocateParameters");
    auto destroy = m_module.Find<decltype(&NVSDK_NGX_VULKAN_DestroyParameters)>("NVSDK_NGX_VULKAN_DestroyParameters");
    auto setUI = m_module.Find<decltype(&NVSDK_NGX_Parameter_SetUI)>("NVSDK_NGX_Parameter_SetUI");
    auto getUI = m_module.Find<decltype(&NVSDK_NGX_Parameter_GetUI)>("NVSDK_NGX_Parameter_GetUI");
    auto create = m_module.Find<decltype(&NVSDK_NGX_VULKAN_CreateFeature)>("NVSDK_NGX_VULKAN_CreateFeature");
    auto release = m_module.Find<decltype(&NVSDK_NGX_VULKAN_ReleaseFeature)>("NVSDK_NGX_VULKAN_ReleaseFeature");
    NVSDK_NGX_Parameter* p = nullptr;
    // The parameters are allocated through the layer, so the layer fills in the presets when the
    // feature is created from them.
    ASSERT_EQ(static_cast<uint32_t>(allocate(&p)), 1u);
    ASSERT_NE(p, nullptr);
    // Quality is given a value of its own, which must survive; Performance gets 0, which counts as
    // unset and is replaced by the default.
    setUI(p, "DLSS.Hint.Render.Preset.Quality", 5);
    setUI(p, "DLSS.Hint.Render.Preset.Performance", 0); // 0 counts as unset
    NVSDK_NGX_Handle* feature = nullptr;
    // The presets are filled in during creation, so they are read back only after it.
    ASSERT_EQ(static_cast<uint32_t>(create(VK_NULL_HANDLE, NVSDK_NGX_Feature_SuperSampling, p, &feature)), 1u);
    const struct {
        const char* name;
        unsigned int value;
    } expected[] = {{"DLSS.Hint.Render.Preset.DLAA", 0x8000000B},
                    {"DLSS.Hint.Render.Preset.Quality", 5},
                    {"DLSS.Hint.Render.Preset.Balanced", 0x8000000B},
                    {"DLSS.Hint.Render.Preset.Performance", 0x8000000D},
                    {"DLSS.Hint.Render.Preset.UltraPerformance", 0x8000000C},
                    {"DLSS.Hint.Render.Preset.UltraQuality", 0x8000000B},
                    {"RayReconstruction.Hint.Render.Preset.DLAA", 0x80000006},
                    {"RayReconstruction.Hint.Render.Preset.Quality", 0x80000006},
                    {"RayReconstruction.Hint.Render.Preset.Balanced", 0x80000006},
                    {"RayReconstruction.Hint.Render.Preset.Performance", 0x80000006},
                    {"RayReconstruction.Hint.Render.Preset.UltraQuality", 0x80000006},
                    {"RayReconstruction.Hint.Render.Preset.UltraPerformance", 0x80000006},
                    {"DLSSNR.Hint.Render.Preset", 0x80000002}};
    // Every one of the 13 names can be read back, holding either the caller's value or the layer's
    // default.
    for (const auto& e : expected) {
        unsigned int value = 0;
        EXPECT_EQ(static_cast<uint32_t>(getUI(p, e.name, &value)), 1u) << e.name;
        EXPECT_EQ(value, e.value) << e.name;
    }
    EXPECT_EQ(static_cast<uint32_t>(release(feature)), 1u);
    EXPECT_EQ(static_cast<uint32_t>(destroy(p)), 1u);
}

TEST_F(DlssModule, LayerEvaluationPassesTheProgressThroughItsAdapter) {
    VelkorDlssDevice device = Device();
    ASSERT_EQ(m_module.init(&device), 1);
    VelkorDlssFrame frame = Frame();
    // The module's own cycle is run first, so the layer has the runtime resolved before the raw
    // entry points below are called.
    ASSERT_EQ(m_module.evaluate(&frame), 1);
    auto getCaps = m_module.Find<decltype(&NVSDK_NGX_VULKAN_GetCapabilityParameters)>(
        "NVSDK_NGX_VULKAN_GetCapabilityParameters");
    auto create = m_module.Find<decltype(&NVSDK_NGX_VULKAN_CreateFeature)>("NVSDK_NGX_VULKAN_CreateFeature");
    auto evaluate = m_module.Find<decltype(&NVSDK_NGX_VULKAN_EvaluateFeature_C)>("NVSDK_NGX_VULKAN_EvaluateFeature_C");
    auto release = m_module.Find<decltype(&NVSDK_NGX_VULKAN_ReleaseFeature)>("NVSDK_NGX_VULKAN_ReleaseFeature");
    auto destroy = m_module.Find<decltype(&NVSDK_NGX_VULKAN_DestroyParameters)>("NVSDK_NGX_VULKAN_DestroyParameters");
    NVSDK_NGX_Parameter* p = nullptr;
    // The capability parameter object also serves as the parameter object for creation and
    // evaluation.
    ASSERT_EQ(static_cast<uint32_t>(getCaps(&p)), 1u);
    NVSDK_NGX_Handle* feature = nullptr;
    ASSERT_EQ(static_cast<uint32_t>(create(VK_NULL_HANDLE, NVSDK_NGX_Feature_SuperSampling, p, &feature)), 1u);
    // Starts at -1, so that a callback that is never called fails the check below; static because
    // the lambda must not capture.
    static float s_progress = -1;
    ClearCalls();
    EXPECT_EQ(static_cast<uint32_t>(evaluate(VK_NULL_HANDLE, feature, p, [](float progress, bool* cancel) {
                  s_progress = progress;
                  *cancel = false;
              })),
              1u);
    EXPECT_EQ(s_progress, 1.0f);
    EXPECT_NE(Starting(Calls(), "evaluate ")[0].find("callback=set"), std::string::npos);
    release(feature);
    destroy(p);
}

TEST_F(DlssModule, NgxLogFileFollowsTheLogLevelAndItsLock) {
    VelkorDlssDevice device = Device();
    // Unset level: no file, no lines.
    ASSERT_EQ(m_module.init(&device), 1);
    // With the level unset, a whole start-and-shutdown cycle writes no file and sends no lines to
    // the callback.
    m_module.shutdown();
    EXPECT_FALSE(fs::exists(m_data / "nvsdk_ngx.log"));
    EXPECT_TRUE(LogLines().empty());

    ScopedEnv level("__NGX_LOG_LEVEL", "1");
    ASSERT_EQ(m_module.init(&device), 1);
    m_module.shutdown();
    const std::string file = testsupport::ReadFile(m_data / "nvsdk_ngx.log");
    // "[YYYY-MM-DD HH:MM:SS] [function:line] text"
    EXPECT_NE(file.find("App logging hooks successfully initialized\n"), std::string::npos) << file;
    EXPECT_NE(file.find("Logging to requested file (" + (m_data / "nvsdk_ngx.log").string() +
                        ") enabled successfully\n"),
              std::string::npos)
        << file;
    // A "[YYYY-MM-DD HH:MM:SS]" stamp puts '[' at index 0 and ']' at index 20, followed by " ["
    // for the function and line; 24 bytes cover those positions.
    ASSERT_GE(file.size(), 24u);
    EXPECT_EQ(file[0], '[');
    EXPECT_EQ(file[20], ']');
    EXPECT_EQ(file.substr(21, 2), " [");
    ASSERT_FALSE(LogLines().empty());
    // The callback receives the same stamped lines behind the "[dlss] " prefix, without their line
    // ends.
    EXPECT_EQ(LogLines()[0].rfind("[dlss] [", 0), 0u) << LogLines()[0];
    EXPECT_NE(LogLines()[0].find("App logging hooks successfully initialized"), std::string::npos);
    EXPECT_NE(LogLines()[0].back(), '\n');

    // Another holder of the lock: the numbered names, the first free one.
    const int held = open((m_data / "nvsdk_ngx.log").c_str(), O_WRONLY);
    const int held1 = open((m_data / "nvsdk_ngx_01.log").c_str(), O_WRONLY | O_CREAT, 0644);
    // LOCK_NB makes these checks fail at once if the locks cannot be taken, instead of blocking.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(flock(held1, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(m_module.init(&device), 1);
    m_module.shutdown();
    const std::string renamed = testsupport::ReadFile(m_data / "nvsdk_ngx_02.log");
    EXPECT_NE(renamed.find("Warning: Logging to renamed logging file (" + (m_data / "nvsdk_ngx_02.log").string() + ")"),
              std::string::npos)
        << renamed;
    // Closing the descriptors releases the locks, so later starts can use the unnumbered name
    // again.
    close(held);
    close(held1);

    // The override folder, when enabled.
    const fs::path elsewhere = m_tmp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // Both variables are needed: the override folder is used only when the enable variable is set
    // as well.
    ScopedEnv enable("__NGX_ENABLE_OVERRIDE_LOG_PATH", "1");
    ScopedEnv folder("__NGX_LOG_PATH_OVERRIDE", elsewhere.c_str());
    ASSERT_EQ(m_module.init(&device), 1);
    m_module.shutdown();
    EXPECT_TRUE(fs::exists(elsewhere / "nvsdk_ngx.log"));
    // The level 1 file read earlier must not contain the verbose line that level 2 writes.
    EXPECT_EQ(file.find("Loaded NGXCore"), std::string::npos); // a verbose line

    // Verbose: a freshly loaded module says where it found the runtime.
    m_module.Close();
    ASSERT_TRUE(m_module.Open());
    ScopedEnv verbose("__NGX_LOG_LEVEL", "2");
    ASSERT_EQ(m_module.init(&device), 1);
    m_module.shutdown();
    // The override variables are still in scope, so the verbose log is written into the override
    // folder as well.
    const std::string verboseLog = testsupport::ReadFile(elsewhere / "nvsdk_ngx.log");
    EXPECT_NE(verboseLog.find("] Loaded NGXCore from global search paths\n"), std::string::npos) << verboseLog;
}

// NGX's log file is written only into a plain file of this user's own in the
// data folder: a link or a second name of a file outside, planted at the log's
// name or at a numbered one, is replaced by a new file and never written
// through; the files outside keep their bytes.
TEST_F(DlssModule, PlantedLinksInTheDataFolderAreNeverWrittenThrough) {
    // Level 1 makes the start write a log file, which is what could go through a planted name.
    ScopedEnv level("__NGX_LOG_LEVEL", "1");
    const fs::path outside = m_tmp.path() / "outside";
    enum PlantKind { Symlink, HardLink, Fifo };
    const struct {
        const char* what;
        const char* at;   // the planted name in the data folder
        PlantKind kind;
        bool holdFirst;   // another process writes nvsdk_ngx.log
    } plants[] = {
        {"link at the log's name", "nvsdk_ngx.log", Symlink, false},
        {"second name of an outside file at the log's name", "nvsdk_ngx.log", HardLink, false},
        {"FIFO at the log's name", "nvsdk_ngx.log", Fifo, false},
        {"link at the first numbered name", "nvsdk_ngx_01.log", Symlink, true},
        {"second name at the first numbered name", "nvsdk_ngx_01.log", HardLink, true},
    };
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.what);
        // The data folder and the outside folder are rebuilt for each plant, so earlier cases
        // leave nothing behind.
        fs::remove_all(m_data);
        fs::remove_all(outside);
        fs::create_directories(m_data);
        const std::string canaryBytes = "not a log: keep me\n";
        testsupport::WriteFile(outside / "canary.txt", canaryBytes);
        int fifoReader = -1;
        switch (plant.kind) {
        // Both kinds of link point at the canary outside the data folder, which must keep its
        // bytes.
        case HardLink: fs::create_hard_link(outside / "canary.txt", m_data / plant.at); break;
        case Symlink: fs::create_symlink(outside / "canary.txt", m_data / plant.at); break;
        case Fifo:
            ASSERT_EQ(mkfifo((m_data / plant.at).c_str(), 0600), 0);
            // A reader keeps a module that writes into the FIFO from
            // blocking, so that it fails here instead of hanging.
            fifoReader = open((m_data / plant.at).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fifoReader, 0);
            break;
        }
        int held = -1;
        // Locking the plain log name sends the module to the first numbered name, which is where
        // those plants sit.
        if (plant.holdFirst) {
            held = open((m_data / "nvsdk_ngx.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        }
        VelkorDlssDevice device = Device();
        ASSERT_EQ(m_module.init(&device), 1);
        m_module.shutdown();
        if (held >= 0) close(held);
        if (fifoReader >= 0) close(fifoReader);

        // The canary must be unchanged whichever planted name the module met.
        EXPECT_EQ(testsupport::ReadFile(outside / "canary.txt"), canaryBytes);
        const fs::path log = m_data / plant.at;
        // symlink_status does not follow a link, so this passes only if a plain file now sits at
        // the planted name, and a link count of 1 rules out a second name of the canary.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log)));
        EXPECT_EQ(fs::hard_link_count(log), 1u);
        EXPECT_NE(testsupport::ReadFile(log).find("App logging hooks successfully initialized"), std::string::npos);
        std::vector<std::string> names;
        // Only the expected names may be present: the module replaced the planted name instead of
        // moving on to a further numbered one.
        for (const auto& entry : fs::directory_iterator(m_data)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            plant.holdFirst ? std::vector<std::string>{"nvsdk_ngx.log", "nvsdk_ngx_01.log"}
                            : std::vector<std::string>{"nvsdk_ngx.log"};
        EXPECT_EQ(names, expected);
    }
}

// A renderer written in C99 includes velkor_dlss.h, resolves the functions by
// name and runs one cycle.
TEST_F(DlssModule, AC99RendererRunsOneCycle) {
    // The client runs in the temporary folder with the module's path as its argument; "echo
    // status=$?" appends the exit status, which Output itself discards.
    const std::string out =
        Output(std::string("cd ") + m_tmp.path().string() + " && " + VELKOR_DLSS_C99_CLIENT + " " +
               VELKOR_DLSS_MODULE + "; echo status=$?");
    EXPECT_EQ(out,
              "api 1\n"
              "instance extension VK_KHR_get_physical_device_properties2\n"
              "device extension VK_NVX_binary_import\n"
              "device extension VK_NVX_image_view_handle\n"
              "device extension VK_EXT_buffer_device_address\n"
              "device extension VK_KHR_push_descriptor\n"
              "init 1\n"
              "log: [gpu] DLSS feature created: 960x540 -> 1920x1080, performance\n"
              "evaluate 1\n"
              "shutdown\n"
              "status=0\n");
    // The client inherits VELKOR_NGX_STANDIN_LOG from the environment set up in SetUp, so its
    // calls land in the same record file.
    const auto calls = Calls();
    EXPECT_EQ(Starting(calls, "init_project_ext ").size(), 1u);
    EXPECT_EQ(Starting(calls, "evaluate ").size(), 1u);
    EXPECT_EQ(Starting(calls, "release ").size(), 1u);
    EXPECT_EQ(Starting(calls, "shutdown1 ").size(), 1u);
}

// Shutdown1 forgets the runtime's entry points only when the runtime reports
// that nothing uses it any more.
TEST_F(DlssModule, LayerShutdownForgetsTheRuntimeOnlyWhenItIsIdle) {
    auto allocate = m_module.Find<decltype(&NVSDK_NGX_VULKAN_AllocateParameters)>("NVSDK_NGX_VULKAN_AllocateParameters");
    auto destroy = m_module.Find<decltype(&NVSDK_NGX_VULKAN_DestroyParameters)>("NVSDK_NGX_VULKAN_DestroyParameters");
    for (const char* still : {"1", "0"}) {
        SCOPED_TRACE(still);
        ScopedEnv control("VELKOR_NGX_STANDIN", (std::string("stillactive=") + still).c_str());
        VelkorDlssDevice device = Device();
        ASSERT_EQ(m_module.init(&device), 1);
        m_module.shutdown();
        NVSDK_NGX_Parameter* p = nullptr;
        // After the module's shutdown, allocating through the layer still works while the runtime
        // reports it is in use, and gives NotInitialized once it reports idle.
        const uint32_t result = static_cast<uint32_t>(allocate(&p));
        EXPECT_EQ(result, std::string(still) == "1" ? 1u : 0xBAD00007u);
        // Only an object that was actually allocated is destroyed.
        if (p) destroy(p);
    }
}
