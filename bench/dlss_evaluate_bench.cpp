// The per-frame cost of libVelkorDlss itself: VelkorDlss_Evaluate with an
// unchanged feature key (every parameter set, the evaluation forwarded) against
// the stand-in NGX runtime, beside a bare call of the stand-in's own
// evaluation. Target: under 20 us per call for the module.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "tests/support/dlss_module.h"
#include "tests/support/vulkan_standin/standin_loader.h"

namespace {

// Evaluated during static initialization, before BENCHMARK_MAIN runs. When
// RestartWithStandinVulkan returns false, Setup stops before opening the module, and both
// benchmarks skip.
const bool g_standinNgx = RestartWithStandinVulkan(VELKOR_NGX_STANDIN_DIR);

// Opens the module and initializes one device. It then describes one frame (1920 x 1080 render,
// 3840 x 2160 output, performance quality) and evaluates it once, so the feature already exists
// before any timed call.
struct Setup {
    dlss_test::Module module;
    VelkorDlssFrame frame{};
    bool ok = false;

    Setup() {
        // Removes both variables from this process's environment before the module is opened.
        unsetenv("VELKOR_NGX_STANDIN_LOG");
        unsetenv("VELKOR_NGX_STANDIN");
        if (!g_standinNgx || !module.Open()) return;
        VelkorDlssDevice device{};
        device.moduleDir = L".";
        device.dataPath = L"/tmp/velkor-dlss-bench";
        // Only a return of 1 from init counts as success; anything else leaves `ok` false.
        if (module.init(&device) != 1) return;
        frame.renderWidth = 1920;
        frame.renderHeight = 1080;
        frame.outputWidth = 3840;
        frame.outputHeight = 2160;
        frame.quality = VELKOR_DLSS_QUALITY_PERFORMANCE;
        // Resources carry null image and view handles, with only a format and size. Colour, depth
        // and motion vectors use the render size, and the output uses the output size.
        frame.color = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R16G16B16A16_SFLOAT, 1920, 1080};
        frame.depth = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_D32_SFLOAT, 1920, 1080};
        frame.motionVectors = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R16G16_SFLOAT, 1920, 1080};
        frame.output = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R16G16B16A16_SFLOAT, 3840, 2160};
        ok = module.evaluate(&frame) == 1; // creates the feature
    }
    // Calls shutdown only when the module was opened. rmdir removes the data folder only if it is
    // empty.
    ~Setup() {
        if (module.handle) module.shutdown();
        rmdir("/tmp/velkor-dlss-bench"); // made by the start, empty
    }
};

// One Setup is built on the first call and shared by both benchmarks.
Setup& Shared() {
    static Setup setup;
    return setup;
}

void BM_ModuleEvaluateUnchangedKey(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ok) {
        state.SkipWithError("the module or the stand-in NGX runtime is missing");
        return;
    }
    for (auto _ : state) {
        // Flips the jitter each call: 0 becomes 0.25, then -0.25, then 0.25. Each evaluation gets
        // new per-frame input while every field that defines the feature key stays the same.
        s.frame.jitterX = s.frame.jitterX > 0 ? -0.25f : 0.25f;
        benchmark::DoNotOptimize(s.module.evaluate(&s.frame));
    }
}
BENCHMARK(BM_ModuleEvaluateUnchangedKey);

// The stand-in runtime's evaluation alone, on a parameter object that holds
// the same inputs: what the module adds is the difference.
void BM_StandinEvaluateAlone(benchmark::State& state) {
    Setup& s = Shared();
    // Opens the runtime library by its soname and looks up its evaluate entry point directly,
    // bypassing the module.
    void* runtime = dlopen("libnvidia-ngx.so.1", RTLD_NOW | RTLD_LOCAL);
    auto evaluate = runtime ? reinterpret_cast<PFN_NgxRuntime_EvaluateFeature>(
                                  dlsym(runtime, "NVSDK_NGX_VULKAN_EvaluateFeature"))
                            : nullptr;
    // The remaining entry points come from the module through Find, by their exported names.
    auto caps = s.module.Find<decltype(&NVSDK_NGX_VULKAN_GetCapabilityParameters)>(
        "NVSDK_NGX_VULKAN_GetCapabilityParameters");
    auto create = s.module.Find<decltype(&NVSDK_NGX_VULKAN_CreateFeature)>("NVSDK_NGX_VULKAN_CreateFeature");
    auto release = s.module.Find<decltype(&NVSDK_NGX_VULKAN_ReleaseFeature)>("NVSDK_NGX_VULKAN_ReleaseFeature");
    auto destroy = s.module.Find<decltype(&NVSDK_NGX_VULKAN_DestroyParameters)>("NVSDK_NGX_VULKAN_DestroyParameters");
    auto setPointer =
        s.module.Find<decltype(&NVSDK_NGX_Parameter_SetVoidPointer)>("NVSDK_NGX_Parameter_SetVoidPointer");
    NVSDK_NGX_Parameter* parameters = nullptr;
    NVSDK_NGX_Handle* feature = nullptr;
    // `s.ok` is tested first, so caps and create run only after the module is set up. A failure of
    // either skips the benchmark.
    if (!s.ok || !evaluate || NGX_FAILED(caps(&parameters)) ||
        NGX_FAILED(create(VK_NULL_HANDLE, NVSDK_NGX_Feature_SuperSampling, parameters, &feature))) {
        state.SkipWithError("the stand-in NGX runtime is missing");
        return;
    }
    // Gives the parameter object zeroed Color and Output resources, so it holds the same named
    // inputs the module passes on.
    NVSDK_NGX_Resource_VK color{}, output{};
    setPointer(parameters, "Color", &color);
    setPointer(parameters, "Output", &output);
    // Only the evaluation is timed. The parameters and the feature are made once, before the loop.
    for (auto _ : state) benchmark::DoNotOptimize(evaluate(VK_NULL_HANDLE, feature, parameters, nullptr));
    // Releases the feature before destroying the parameters it was created from.
    release(feature);
    destroy(parameters);
}
BENCHMARK(BM_StandinEvaluateAlone);

} // namespace

BENCHMARK_MAIN();
