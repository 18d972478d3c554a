// libVelkorDlss: the C interface of velkor_dlss.h over the NGX layer
// (ngx_layer.h). The module's state is process-wide and unguarded: one thread
// at a time. No C++ exception leaves an exported function.
#include "runtime/gpu/dlss_module/velkor_dlss.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/gpu/dlss_module/dlss_files.h"
#include "runtime/gpu/dlss_module/ngx_layer.h"

using velkor_dlss::AsciiFeatureDir;
using velkor_dlss::CreateDirectoryW;

namespace {

// Identifies this program to NGX.
const char* const PROJECT_ID = "7c3e9a51-2f84-4d6b-9e07-b5a1c8d4f260";
// Reported to NGX as the engine version, alongside the project ID and the custom engine type, in
// the single Init_with_ProjectID call in StartNgx.
const char* const ENGINE_VERSION = "1.0";
// Every buffer handed to StartNgx or Message must hold at least this many bytes, because Message
// writes up to MESSAGE_SIZE bytes and truncates longer text, always ending it with a terminator.
constexpr size_t MESSAGE_SIZE = 160;
constexpr size_t LOG_LINE_SIZE = 1024;
// Create and evaluate failures are counted separately and never reset: failures one to four are
// logged, and later ones only bump the counter, so a failure repeated every frame cannot flood the
// log.
constexpr int LOGGED_FAILURE_LIMIT = 4;

// NGX's creation flags: motion vectors at render resolution and automatic
// exposure, plus inverted depth.
constexpr uint32_t FLAGS_MV_LOW_RES = 0x02;
// These bits are combined in Evaluate: MV_LOW_RES and AUTO_EXPOSURE always, DEPTH_INVERTED only
// when frame.depthInverted is non-zero; the result also goes into the feature key.
constexpr uint32_t FLAGS_DEPTH_INVERTED = 0x08;
constexpr uint32_t FLAGS_AUTO_EXPOSURE = 0x40;

// Set only after Init_with_ProjectID succeeds and cleared by StopNgx; Probe refuses to run while
// it is true.
bool g_initialized = false;
// A feature folder made for this start only (see AsciiFeatureDir); removed
// once NGX is stopped.
std::string g_runFeatureDir;
// The device NGX was started on; a non-null value makes CreateFeature use CreateFeature1, and
// StopNgx passes it to Shutdown1.
VkDevice g_device = VK_NULL_HANDLE;
// The capability parameter object from StartNgx, reused for both feature creation and every
// evaluation; null means Evaluate does nothing.
NVSDK_NGX_Parameter* g_parameters = nullptr;
// The one live feature; at most one exists, and ReleaseCurrentFeature is the only place that frees
// it.
NVSDK_NGX_Handle* g_feature = nullptr;
// The five-word key g_feature was created with, compared against each frame's key so a change of
// size, flags or quality recreates the feature.
uint32_t g_featureKey[5] = {};
// The application's log sink, taken from VelkorDlssDevice in VelkorDlss_Init; while it is null,
// Log and therefore NgxLog drop everything.
void (*g_log)(const char* line) = nullptr;
int g_loggedCreateFailures = 0;
int g_loggedEvaluateFailures = 0;

struct QualityMode {
    const char* name;
    int perfQuality;
};

const QualityMode QUALITY_MODES[] = {
    {"native", 5}, {"quality", 2}, {"balanced", 1}, {"performance", 0}, {"ultra_performance", 3},
};

// Picks the mode by index, so frame.quality 0 is native and 4 is ultra_performance; any value of 5
// or more yields the name "?" with the same perfQuality as native.
QualityMode Quality(uint32_t quality) {
    if (quality < sizeof QUALITY_MODES / sizeof QUALITY_MODES[0]) return QUALITY_MODES[quality];
    return QualityMode{"?", 5};
}

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lines longer than LOG_LINE_SIZE - 1 characters are cut by vsnprintf; formatting is skipped
// entirely while no sink is set.
void Log(const char* format, ...) {
    if (!g_log) return;
    char line[LOG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_log(line);
}

// NGX's logging callback: its text without the trailing line ends. Called
// from NVIDIA's runtime, so nothing may be thrown back into it.
void NgxLog(const char* text, NVSDK_NGX_Logging_Level, NVSDK_NGX_Feature) {
    // A null text is logged as an empty line rather than passed to strlen.
    const char* begin = text ? text : "";
    size_t length = std::strlen(begin);
    while (length > 0 && (begin[length - 1] == '\n' || begin[length - 1] == '\r')) --length;
    // The precision argument prints only the trimmed length, so "frame ok\r\n" is logged as
    // "[dlss] frame ok" without copying the text.
    Log("[dlss] %.*s", static_cast<int>(length), begin);
}

void Message(char* message, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Message(char* message, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, MESSAGE_SIZE, format, args);
    va_end(args);
}

// Starts NGX on the device and checks that DLSS is offered. On false
// `message` (MESSAGE_SIZE bytes) says why; NGX may still be initialised then.
bool StartNgx(const VelkorDlssDevice& device, char* message) {
    // Cleared first so a true return leaves an empty message.
    message[0] = '\0';
    // With no module folder, the current directory is the base for the feature folder.
    const std::wstring dir = AsciiFeatureDir(device.moduleDir ? device.moduleDir : L".", g_runFeatureDir);
    const wchar_t* paths[1] = {dir.c_str()};
    NVSDK_NGX_FeatureCommonInfo info{};
    info.PathListInfo.Path = paths;
    info.PathListInfo.Length = 1;
    info.InternalData = nullptr;
    info.LoggingInfo.LoggingCallback = NgxLog;
    // The callback is installed but the minimum level is OFF, so whether NGX calls it depends on
    // the runtime.
    info.LoggingInfo.MinimumLoggingLevel = NVSDK_NGX_LOGGING_LEVEL_OFF;
    info.LoggingInfo.DisableOtherLoggingSinks = false;

    // A null or empty dataPath falls back to the feature folder; the chosen folder is created
    // before NGX starts.
    const std::wstring dataPath = device.dataPath && device.dataPath[0] ? std::wstring(device.dataPath) : dir;
    CreateDirectoryW(dataPath);

    const NVSDK_NGX_Result result = NVSDK_NGX_VULKAN_Init_with_ProjectID(
        PROJECT_ID, NVSDK_NGX_ENGINE_TYPE_CUSTOM, ENGINE_VERSION, dataPath.c_str(), device.instance,
        device.physicalDevice, device.device, device.getInstanceProcAddr, device.getDeviceProcAddr, &info,
        NGX_INTERFACE_VERSION);
    if (NGX_FAILED(result)) {
        Message(message, "NGX initialization failed (0x%08X; not an NVIDIA RTX GPU or an old driver)",
                static_cast<unsigned>(result));
        // On a failed start nothing else must be undone, so the per-start folder recorded in
        // g_runFeatureDir is removed here; on later failures StopNgx removes it instead.
        if (!g_runFeatureDir.empty()) velkor_dlss::RemoveFolder(g_runFeatureDir);
        g_runFeatureDir.clear();
        return false;
    }
    // From here on NGX is running, so every later false return still needs StopNgx to undo it.
    g_initialized = true;
    g_device = device.device;

    NVSDK_NGX_Parameter* parameters = nullptr;
    // A null object despite a success code is handled as a failure too.
    if (NGX_FAILED(NVSDK_NGX_VULKAN_GetCapabilityParameters(&parameters)) || !parameters) {
        g_parameters = nullptr;
        Message(message, "no NGX capability parameters");
        return false;
    }
    g_parameters = parameters;

    int available = 0;
    int needsDriver = 0;
    // A failed read counts as 0, so an unreadable Available flag reports DLSS as unavailable and
    // an unreadable driver flag as "no".
    if (NGX_FAILED(NVSDK_NGX_Parameter_GetI(g_parameters, "SuperSampling.Available", &available))) available = 0;
    if (NGX_FAILED(NVSDK_NGX_Parameter_GetI(g_parameters, "SuperSampling.NeedsUpdatedDriver", &needsDriver)))
        needsDriver = 0;
    // Success needs only Available; NeedsUpdatedDriver and FeatureInitResult are read just to
    // explain a refusal.
    if (available != 0) return true;

    int initResult = 0;
    if (NGX_FAILED(NVSDK_NGX_Parameter_GetI(g_parameters, "SuperSampling.FeatureInitResult", &initResult)))
        initResult = 0;
    Message(message, "not available on this GPU (needs updated driver: %s, result 0x%08X)",
            needsDriver != 0 ? "yes" : "no", static_cast<unsigned>(initResult));
    return false;
}

void ReleaseCurrentFeature() {
    // Clearing the pointer unconditionally makes repeated calls harmless, and it forces Evaluate
    // to create a new feature on the next frame.
    if (g_feature) NVSDK_NGX_VULKAN_ReleaseFeature(g_feature);
    g_feature = nullptr;
}

// The order matters: the feature is released and the parameters destroyed while NGX still runs,
// then NGX is shut down, and only then is its feature folder removed.
void StopNgx() {
    ReleaseCurrentFeature();
    if (g_parameters) NVSDK_NGX_VULKAN_DestroyParameters(g_parameters);
    g_parameters = nullptr;
    if (g_initialized) NVSDK_NGX_VULKAN_Shutdown1(g_device);
    g_initialized = false;
    g_device = VK_NULL_HANDLE;
    if (!g_runFeatureDir.empty()) velkor_dlss::RemoveFolder(g_runFeatureDir);
    g_runFeatureDir.clear();
}

// Describes one colour-aspect view covering mip 0 and array layer 0 only; of the four frame
// images, only the output is marked read-write.
NVSDK_NGX_Resource_VK Resource(const VelkorDlssImage& image, bool readWrite) {
    NVSDK_NGX_Resource_VK resource{};
    NVSDK_NGX_ImageViewInfo_VK& view = resource.Resource.ImageViewInfo;
    view.ImageView = image.view;
    view.Image = image.image;
    view.SubresourceRange.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    view.SubresourceRange.baseMipLevel = 0;
    view.SubresourceRange.levelCount = 1;
    view.SubresourceRange.baseArrayLayer = 0;
    view.SubresourceRange.layerCount = 1;
    view.Format = image.format;
    view.Width = image.width;
    view.Height = image.height;
    resource.Type = NVSDK_NGX_RESOURCE_VK_TYPE_VK_IMAGEVIEW;
    resource.ReadWrite = readWrite;
    return resource;
}

// Every evaluation sets each of these names to a null pointer, so the parameter object never
// carries a pointer under them from an earlier use.
const char* const NULL_INPUTS_A[] = {
    "TransparencyMask",  "ExposureTexture",   "DLSS.Input.Bias.Current.Color.Mask",
    "GBuffer.Albedo",    "GBuffer.Roughness", "GBuffer.Metallic",
    "GBuffer.Specular",  "GBuffer.Subsurface", "GBuffer.Normals",
    "GBuffer.ShadingModelId", "GBuffer.MaterialId", "GBuffer.Attrib.8",
    "GBuffer.Attrib.9",  "GBuffer.Attrib.10", "GBuffer.Attrib.11",
    "GBuffer.Attrib.12", "GBuffer.Attrib.13", "GBuffer.Attrib.14",
    "GBuffer.Attrib.15",
};
const char* const NULL_INPUTS_B[] = {"MotionVectors3D", "IsParticleMask", "AnimatedTextureMask", "DepthHighRes",
                                     "Position.ViewSpace"};
// The images described anew for every evaluation.
const char* const FRAME_IMAGES[] = {"Color", "Output", "Depth", "MotionVectors"};
const char* const NULL_INPUTS_C[] = {"RayTracingHitDistance", "MotionVectorsReflection"};
// All twelve bases are set to 0 on each evaluation, so every input and the output are read from
// their top-left corner.
const char* const SUBRECT_BASES[] = {
    "DLSS.Input.Color.Subrect.Base.X",        "DLSS.Input.Color.Subrect.Base.Y",
    "DLSS.Input.Depth.Subrect.Base.X",        "DLSS.Input.Depth.Subrect.Base.Y",
    "DLSS.Input.MV.Subrect.Base.X",           "DLSS.Input.MV.Subrect.Base.Y",
    "DLSS.Input.Translucency.Subrect.Base.X", "DLSS.Input.Translucency.Subrect.Base.Y",
    "DLSS.Input.Bias.Current.Color.Subrect.Base.X", "DLSS.Input.Bias.Current.Color.Subrect.Base.Y",
    "DLSS.Output.Subrect.Base.X",             "DLSS.Output.Subrect.Base.Y",
};

// The array reference lets N be deduced, so each table is walked whole without passing its length.
template <size_t N>
void SetNullPointers(const char* const (&names)[N]) {
    for (const char* name : names) NVSDK_NGX_Parameter_SetVoidPointer(g_parameters, name, nullptr);
}

// Writes the creation values into the shared parameter object and, on success, records the feature
// and its key together so Evaluate can tell when it must be rebuilt.
bool CreateFeature(const VelkorDlssFrame& frame, uint32_t flags, const uint32_t (&key)[5]) {
    NVSDK_NGX_Parameter* p = g_parameters;
    NVSDK_NGX_Parameter_SetUI(p, "CreationNodeMask", 1);
    NVSDK_NGX_Parameter_SetUI(p, "VisibilityNodeMask", 1);
    NVSDK_NGX_Parameter_SetUI(p, "Width", frame.renderWidth);
    NVSDK_NGX_Parameter_SetUI(p, "Height", frame.renderHeight);
    NVSDK_NGX_Parameter_SetUI(p, "OutWidth", frame.outputWidth);
    NVSDK_NGX_Parameter_SetUI(p, "OutHeight", frame.outputHeight);
    // PerfQualityValue goes through Quality(), so an out-of-range frame.quality is created like
    // native.
    NVSDK_NGX_Parameter_SetI(p, "PerfQualityValue", Quality(frame.quality).perfQuality);
    NVSDK_NGX_Parameter_SetI(p, "DLSS.Feature.Create.Flags", static_cast<int>(flags));
    NVSDK_NGX_Parameter_SetI(p, "DLSS.Enable.Output.Subrects", 0);

    NVSDK_NGX_Handle* feature = nullptr;
    // When a device is known it is passed explicitly; otherwise the call without a device is used.
    const NVSDK_NGX_Result result =
        g_device != VK_NULL_HANDLE
            ? NVSDK_NGX_VULKAN_CreateFeature1(g_device, frame.commandBuffer, NVSDK_NGX_Feature_SuperSampling, p,
                                              &feature)
            : NVSDK_NGX_VULKAN_CreateFeature(frame.commandBuffer, NVSDK_NGX_Feature_SuperSampling, p, &feature);
    if (NGX_FAILED(result)) {
        if (++g_loggedCreateFailures <= LOGGED_FAILURE_LIMIT)
            Log("[gpu] DLSS: could not create the feature %ux%u -> %ux%u (0x%08X)", frame.renderWidth,
                frame.renderHeight, frame.outputWidth, frame.outputHeight, static_cast<unsigned>(result));
        // After a failure g_feature stays null, so the next Evaluate tries to create it again.
        g_feature = nullptr;
        return false;
    }
    g_feature = feature;
    std::memcpy(g_featureKey, key, sizeof g_featureKey);
    Log("[gpu] DLSS feature created: %ux%u -> %ux%u, %s", frame.renderWidth, frame.renderHeight, frame.outputWidth,
        frame.outputHeight, Quality(frame.quality).name);
    return true;
}

// Returns 1 only after a successful evaluation; it returns 0 before StartNgx, on a failed creation
// or on a failed evaluation, and the caller cannot tell these cases apart.
int32_t Evaluate(const VelkorDlssFrame& frame) {
    if (!g_parameters) return 0;
    uint32_t flags = FLAGS_MV_LOW_RES | FLAGS_AUTO_EXPOSURE;
    if (frame.depthInverted != 0) flags |= FLAGS_DEPTH_INVERTED;
    // Example: inverted depth gives flags 0x02|0x40|0x08 = 0x4A, so with quality 2 the last word
    // is 0x4A*256 + 2 = 0x4A02; changing any of the five words recreates the feature.
    const uint32_t key[5] = {frame.renderWidth, frame.renderHeight, frame.outputWidth, frame.outputHeight,
                             flags * 256 + frame.quality};
    // A key mismatch releases the old feature before the new one is created, so at most one
    // feature exists at a time.
    if (g_feature && std::memcmp(key, g_featureKey, sizeof key) != 0) ReleaseCurrentFeature();
    if (!g_feature && !CreateFeature(frame, flags, key)) return 0;

    // These descriptions live in locals of this function, and the parameter object receives their
    // addresses, which are cleared again after the evaluation.
    NVSDK_NGX_Resource_VK color = Resource(frame.color, false);
    NVSDK_NGX_Resource_VK output = Resource(frame.output, true);
    NVSDK_NGX_Resource_VK depth = Resource(frame.depth, false);
    NVSDK_NGX_Resource_VK motion = Resource(frame.motionVectors, false);

    NVSDK_NGX_Parameter* p = g_parameters;
    NVSDK_NGX_Parameter_SetVoidPointer(p, "Color", &color);
    NVSDK_NGX_Parameter_SetVoidPointer(p, "Output", &output);
    NVSDK_NGX_Parameter_SetVoidPointer(p, "Depth", &depth);
    NVSDK_NGX_Parameter_SetVoidPointer(p, "MotionVectors", &motion);
    NVSDK_NGX_Parameter_SetF(p, "Jitter.Offset.X", frame.jitterX);
    NVSDK_NGX_Parameter_SetF(p, "Jitter.Offset.Y", frame.jitterY);
    NVSDK_NGX_Parameter_SetF(p, "Sharpness", 0.0f);
    NVSDK_NGX_Parameter_SetI(p, "Reset", frame.reset != 0 ? 1 : 0);
    // The scale is the render size in pixels, for example 1280.0 for a render width of 1280; a
    // zero size uses 1.0 instead of 0.
    NVSDK_NGX_Parameter_SetF(p, "MV.Scale.X", frame.renderWidth ? static_cast<float>(frame.renderWidth) : 1.0f);
    NVSDK_NGX_Parameter_SetF(p, "MV.Scale.Y", frame.renderHeight ? static_cast<float>(frame.renderHeight) : 1.0f);
    SetNullPointers(NULL_INPUTS_A);
    NVSDK_NGX_Parameter_SetUI(p, "TonemapperType", 0);
    SetNullPointers(NULL_INPUTS_B);
    NVSDK_NGX_Parameter_SetF(p, "FrameTimeDeltaInMsec", frame.frameTimeMs);
    SetNullPointers(NULL_INPUTS_C);
    // The range-for works because SUBRECT_BASES is a real array, not a pointer.
    for (const char* name : SUBRECT_BASES) NVSDK_NGX_Parameter_SetUI(p, name, 0);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Render.Subrect.Dimensions.Width", frame.renderWidth);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Render.Subrect.Dimensions.Height", frame.renderHeight);
    NVSDK_NGX_Parameter_SetF(p, "DLSS.Pre.Exposure", 1.0f);
    NVSDK_NGX_Parameter_SetF(p, "DLSS.Exposure.Scale", 1.0f);
    NVSDK_NGX_Parameter_SetI(p, "DLSS.Indicator.Invert.X.Axis", 0);
    NVSDK_NGX_Parameter_SetI(p, "DLSS.Indicator.Invert.Y.Axis", 0);

    // The progress callback is null.
    const NVSDK_NGX_Result result = NVSDK_NGX_VULKAN_EvaluateFeature_C(frame.commandBuffer, g_feature, p, nullptr);
    // The four descriptions live on this call's stack: nothing may point at
    // them once it returns (a feature created for a later frame would receive
    // them otherwise).
    SetNullPointers(FRAME_IMAGES);
    // FRAME_IMAGES is cleared before this check, so the pointers are reset on failure as well as
    // on success.
    if (NGX_FAILED(result)) {
        if (++g_loggedEvaluateFailures <= LOGGED_FAILURE_LIMIT)
            Log("[gpu] DLSS: evaluation failed (0x%08X)", static_cast<unsigned>(result));
        return 0;
    }
    return 1;
}

// A null buffer or a zero size writes nothing; otherwise the text is truncated to size - 1
// characters and terminated.
void WriteText(char* buffer, uint32_t size, const char* text) {
    if (buffer && size > 0) std::snprintf(buffer, size, "%s", text);
}

// The throw-away Vulkan instance and device of the probe.
struct ProbeVulkan {
    // Members are filled in as Probe proceeds; the destructor frees only what was set, destroying
    // the instance before closing the loader, on every return from Probe.
    void* loader = nullptr;
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    PFN_vkDestroyInstance destroyInstance = nullptr;

    ~ProbeVulkan() {
        if (instance != VK_NULL_HANDLE && destroyInstance) destroyInstance(instance, nullptr);
        if (loader) dlclose(loader);
    }
};

// The probe's device: NGX is stopped before the device is destroyed, on every
// way out.
struct ProbeDevice {
    VkDevice device;
    PFN_vkGetDeviceProcAddr getDeviceProcAddr;

    // Runs at the end of the else block in Probe, before ProbeVulkan's destructor, so NGX stops
    // first, then the device is destroyed, and the instance only after that.
    ~ProbeDevice() {
        StopNgx();
        auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(getDeviceProcAddr(device, "vkDestroyDevice"));
        if (destroy) destroy(device, nullptr);
    }
};

bool Offered(const std::vector<VkExtensionProperties>& offered, const char* name) {
    for (const VkExtensionProperties& extension : offered) {
        if (std::strcmp(extension.extensionName, name) == 0) return true;
    }
    return false;
}

int32_t Probe(const wchar_t* moduleDir, const wchar_t* dataPath, char* gpu, uint32_t gpuSize, char* reason,
              uint32_t reasonSize) {
    WriteText(gpu, gpuSize, "");
    WriteText(reason, reasonSize, "");
    // A probe would start and stop NGX on its own device, so it refuses while the module's NGX is
    // in use.
    if (g_initialized) {
        WriteText(reason, reasonSize, "NGX is already in use in this process");
        return 0;
    }
    ProbeVulkan vk;
    // RTLD_LOCAL keeps the loader's symbols private to this handle, and the handle is closed by
    // ProbeVulkan.
    vk.loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!vk.loader) {
        WriteText(reason, reasonSize, "no Vulkan driver (the Vulkan loader)");
        return 0;
    }
    vk.getInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(vk.loader, "vkGetInstanceProcAddr"));
    auto createInstance = vk.getInstanceProcAddr ? reinterpret_cast<PFN_vkCreateInstance>(
                                                       vk.getInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"))
                                                 : nullptr;
    auto enumerateInstanceExtensions =
        vk.getInstanceProcAddr ? reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
                                     vk.getInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceExtensionProperties"))
                               : nullptr;
    if (!createInstance || !enumerateInstanceExtensions) {
        WriteText(reason, reasonSize, "the Vulkan loader has no vkCreateInstance");
        return 0;
    }

    unsigned int instanceCount = 0, deviceCount = 0;
    const char** instanceRequired = nullptr;
    const char** deviceRequired = nullptr;
    // If the list cannot be read, both counts become 0 and the null arrays are never indexed.
    if (NGX_FAILED(NVSDK_NGX_VULKAN_RequiredExtensions(&instanceCount, &instanceRequired, &deviceCount,
                                                       &deviceRequired))) {
        instanceCount = deviceCount = 0;
    }

    uint32_t count = 0;
    std::vector<VkExtensionProperties> offered;
    if (enumerateInstanceExtensions(nullptr, &count, nullptr) == VK_SUCCESS) {
        offered.resize(count);
        // Negative VkResults are errors and give an empty list; VK_INCOMPLETE is positive and
        // keeps the entries returned.
        if (enumerateInstanceExtensions(nullptr, &count, offered.data()) < 0) count = 0;
        offered.resize(count);
    }
    std::vector<const char*> instanceExtensions;
    for (unsigned int i = 0; i < instanceCount; ++i) {
        // Only required instance extensions that the loader offers are enabled, so a missing one
        // does not make vkCreateInstance fail.
        if (Offered(offered, instanceRequired[i])) instanceExtensions.push_back(instanceRequired[i]);
    }

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "VelkorRecomp DLSS probe";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo instanceInfo{};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &app;
    instanceInfo.enabledExtensionCount = static_cast<uint32_t>(instanceExtensions.size());
    instanceInfo.ppEnabledExtensionNames = instanceExtensions.data();
    if (createInstance(&instanceInfo, nullptr, &vk.instance) != VK_SUCCESS) {
        // Reset so the destructor never destroys a handle that was not created.
        vk.instance = VK_NULL_HANDLE;
        WriteText(reason, reasonSize, "vkCreateInstance failed (no Vulkan 1.3 driver)");
        return 0;
    }
    auto get = [&](const char* name) { return vk.getInstanceProcAddr(vk.instance, name); };
    vk.destroyInstance = reinterpret_cast<PFN_vkDestroyInstance>(get("vkDestroyInstance"));
    auto enumerateDevices = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get("vkEnumeratePhysicalDevices"));
    auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(get("vkGetPhysicalDeviceProperties"));
    auto queueFamilies = reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
        get("vkGetPhysicalDeviceQueueFamilyProperties"));
    auto enumerateDeviceExtensions =
        reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(get("vkEnumerateDeviceExtensionProperties"));
    auto createDevice = reinterpret_cast<PFN_vkCreateDevice>(get("vkCreateDevice"));
    auto getDeviceProcAddr = reinterpret_cast<PFN_vkGetDeviceProcAddr>(get("vkGetDeviceProcAddr"));

    char message[MESSAGE_SIZE] = "no NVIDIA GPU";
    bool ok = false;
    std::vector<VkPhysicalDevice> devices;
    // A failed count leaves devices empty, and the default "no NVIDIA GPU" message stays.
    if (enumerateDevices && properties && enumerateDevices(vk.instance, &count, nullptr) >= 0) {
        devices.resize(count);
        if (count > 0 && enumerateDevices(vk.instance, &count, devices.data()) < 0) count = 0;
        devices.resize(count);
    }
    VkPhysicalDevice chosen = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties chosenProps{};
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties props{};
        properties(device, &props);
        // Devices with any other vendorID are skipped.
        if (props.vendorID != 0x10DE) continue;
        // The first matching device is chosen, and a later discrete one replaces it only if it is
        // not discrete itself; for example integrated then discrete picks the discrete one, while
        // two discrete devices keep the first.
        const bool replaces = chosen != VK_NULL_HANDLE &&
                              props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU &&
                              chosenProps.deviceType != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
        if (chosen == VK_NULL_HANDLE || replaces) {
            chosen = device;
            chosenProps = props;
        }
    }

    if (chosen != VK_NULL_HANDLE && queueFamilies && enumerateDeviceExtensions && createDevice && getDeviceProcAddr) {
        WriteText(gpu, gpuSize, chosenProps.deviceName);
        uint32_t familyCount = 0;
        queueFamilies(chosen, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        queueFamilies(chosen, &familyCount, families.data());
        uint32_t family = 0;
        // The first family with graphics support is used; if none has it, family 0 stays.
        for (uint32_t i = 0; i < familyCount; ++i) {
            if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
                family = i;
                break;
            }
        }
        std::vector<VkExtensionProperties> deviceOffered;
        count = 0;
        if (enumerateDeviceExtensions(chosen, nullptr, &count, nullptr) == VK_SUCCESS) {
            deviceOffered.resize(count);
            if (enumerateDeviceExtensions(chosen, nullptr, &count, deviceOffered.data()) < 0) count = 0;
            deviceOffered.resize(count);
        }
        std::vector<const char*> deviceExtensions;
        for (unsigned int i = 0; i < deviceCount; ++i) {
            // Vulkan 1.2's bufferDeviceAddress feature stands in for the extension.
            if (std::strcmp(deviceRequired[i], "VK_EXT_buffer_device_address") == 0) continue;
            if (Offered(deviceOffered, deviceRequired[i])) deviceExtensions.push_back(deviceRequired[i]);
        }
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{};
        queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queue.queueFamilyIndex = family;
        queue.queueCount = 1;
        queue.pQueuePriorities = &priority;
        VkPhysicalDeviceVulkan12Features features12{};
        features12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        // Chained through pNext, this enables the feature that replaces the extension skipped
        // below.
        features12.bufferDeviceAddress = VK_TRUE;
        VkDeviceCreateInfo deviceInfo{};
        deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.pNext = &features12;
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queue;
        deviceInfo.enabledExtensionCount = static_cast<uint32_t>(deviceExtensions.size());
        deviceInfo.ppEnabledExtensionNames = deviceExtensions.data();
        VkDevice device = VK_NULL_HANDLE;
        if (createDevice(chosen, &deviceInfo, nullptr, &device) != VK_SUCCESS) {
            Message(message, "vkCreateDevice failed on the NVIDIA GPU");
        } else {
            VelkorDlssDevice description{};
            description.instance = vk.instance;
            description.physicalDevice = chosen;
            description.device = device;
            description.getInstanceProcAddr = vk.getInstanceProcAddr;
            description.getDeviceProcAddr = getDeviceProcAddr;
            description.dataPath = dataPath;
            description.moduleDir = moduleDir;
            // Declared only after a device exists, so its destructor stops NGX and destroys the
            // device on every path that leaves this block, including a false StartNgx.
            ProbeDevice probeDevice{device, getDeviceProcAddr};
            ok = StartNgx(description, message);
        }
    }
    // On success the reason is "DLSS available"; otherwise it is the last message set, which is
    // "no NVIDIA GPU" when no device was chosen or a needed entry point was missing.
    WriteText(reason, reasonSize, ok ? "DLSS available" : message);
    return ok ? 1 : 0;
}

} // namespace

extern "C" {

int32_t VelkorDlss_ApiVersion(void) { return 1; }

int32_t VelkorDlss_RequiredExtensions(uint32_t* instanceCount, const char*** instanceExtensions,
                                      uint32_t* deviceCount, const char*** deviceExtensions) {
    try {
        unsigned int ic = 0, dc = 0;
        const char** ie = nullptr;
        const char** de = nullptr;
        // NGX is queried before the output pointers are checked; if any pointer is null, the call
        // returns 0 and writes nothing.
        if (NGX_FAILED(NVSDK_NGX_VULKAN_RequiredExtensions(&ic, &ie, &dc, &de))) return 0;
        if (!instanceCount || !instanceExtensions || !deviceCount || !deviceExtensions) return 0;
        *instanceCount = ic;
        *instanceExtensions = ie;
        *deviceCount = dc;
        *deviceExtensions = de;
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t VelkorDlss_Init(const VelkorDlssDevice* device) {
    if (!device) return 0;
    try {
        // The sink is stored before StartNgx so NGX's messages and the failure line reach it; it
        // stays set for later calls.
        g_log = device->log;
        char message[MESSAGE_SIZE];
        // A false result can leave NGX initialised, and VelkorDlss_Shutdown still undoes that.
        if (!StartNgx(*device, message)) {
            Log("[gpu] DLSS: %s", message);
            return 0;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t VelkorDlss_Evaluate(const VelkorDlssFrame* frame) {
    if (!frame) return 0;
    try {
        return Evaluate(*frame);
    } catch (...) {
        return 0;
    }
}

void VelkorDlss_ReleaseFeature(void) {
    try {
        ReleaseCurrentFeature();
    } catch (...) {
    }
}

void VelkorDlss_Shutdown(void) {
    try {
        StopNgx();
    } catch (...) {
    }
}

int32_t VelkorDlss_Probe(const wchar_t* moduleDir, const wchar_t* dataPath, char* gpu, uint32_t gpuSize,
                         char* reason, uint32_t reasonSize) {
    try {
        return Probe(moduleDir, dataPath, gpu, gpuSize, reason, reasonSize);
    } catch (...) {
        // Any exception reports a fixed reason; the gpu text may already have been written by
        // then.
        WriteText(reason, reasonSize, "the DLSS check failed inside the module");
        return 0;
    }
}

} // extern "C"
