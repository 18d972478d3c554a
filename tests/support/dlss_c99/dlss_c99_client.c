/* A renderer's use of libVelkorDlss from C99: includes velkor_dlss.h, opens
 * the module given as the first argument, resolves the functions with dlsym and
 * runs one init/evaluate/shutdown cycle (without a Vulkan device: the stand-in
 * NGX runtime of the tests accepts null handles). Prints what each call
 * returned and the module's log lines; exits 0 when every step succeeded. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "runtime/gpu/dlss_module/velkor_dlss.h"

static void PrintLine(const char* line) { printf("log: %s\n", line); }

int main(int argc, char** argv) {
    void* module;
    VelkorDlss_ApiVersionFn apiVersion;
    VelkorDlss_RequiredExtensionsFn requiredExtensions;
    VelkorDlss_InitFn init;
    VelkorDlss_EvaluateFn evaluate;
    VelkorDlss_ReleaseFeatureFn releaseFeature;
    VelkorDlss_ShutdownFn shutdown;
    VelkorDlssDevice device;
    VelkorDlssFrame frame;
    uint32_t instanceCount = 0, deviceCount = 0, i;
    const char** instanceExtensions = NULL;
    const char** deviceExtensions = NULL;
    int32_t initialized, evaluated;

    if (argc != 2) {
        fprintf(stderr, "usage: %s <libVelkorDlss.so>\n", argv[0]);
        return 2;
    }
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    /* POSIX allows converting dlsym's result to a function pointer this way. */
    *(void**)&apiVersion = dlsym(module, "VelkorDlss_ApiVersion");
    *(void**)&requiredExtensions = dlsym(module, "VelkorDlss_RequiredExtensions");
    *(void**)&init = dlsym(module, "VelkorDlss_Init");
    *(void**)&evaluate = dlsym(module, "VelkorDlss_Evaluate");
    *(void**)&releaseFeature = dlsym(module, "VelkorDlss_ReleaseFeature");
    *(void**)&shutdown = dlsym(module, "VelkorDlss_Shutdown");
    if (!apiVersion || !requiredExtensions || !init || !evaluate || !releaseFeature || !shutdown) {
        fprintf(stderr, "missing functions\n");
        return 1;
    }
    printf("api %d\n", (int)apiVersion());
    if (!requiredExtensions(&instanceCount, &instanceExtensions, &deviceCount, &deviceExtensions)) return 1;
    for (i = 0; i < instanceCount; ++i) printf("instance extension %s\n", instanceExtensions[i]);
    for (i = 0; i < deviceCount; ++i) printf("device extension %s\n", deviceExtensions[i]);

    memset(&device, 0, sizeof device);
    device.dataPath = L"";
    device.moduleDir = L".";
    device.log = PrintLine;
    initialized = init(&device);
    printf("init %d\n", (int)initialized);

    memset(&frame, 0, sizeof frame);
    frame.renderWidth = 960;
    frame.renderHeight = 540;
    frame.outputWidth = 1920;
    frame.outputHeight = 1080;
    frame.quality = VELKOR_DLSS_QUALITY_PERFORMANCE;
    frame.frameTimeMs = 16.6f;
    evaluated = evaluate(&frame);
    printf("evaluate %d\n", (int)evaluated);
    releaseFeature();
    shutdown();
    printf("shutdown\n");
    dlclose(module);
    return initialized == 1 && evaluated == 1 ? 0 : 1;
}
