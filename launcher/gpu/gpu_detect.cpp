/*
 * Finds the likely game GPU by loading the Vulkan loader at run time and creating a short-lived
 * Vulkan 1.3 instance. It scores every physical device that reports Vulkan 1.3 and keeps the best
 * one's vendor id and name. Library closes the loader when the detection block ends, and
 * PickDevice runs only between instance creation and destruction. Any forced vendor from settings
 * is applied afterwards, and GpuReportLine formats the result for the log.
 */
#include "launcher/gpu/gpu_detect.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include "runtime/platform/platform.h"
#include "runtime/settings/gpu_vendor.h"

namespace {

constexpr uint32_t API_VERSION_1_3 = 0x403000; // VK_MAKE_API_VERSION(0, 1, 3, 0)

// The library handle, closed on every path out of the detection.
struct Library {
    // Null when the loader cannot be opened. Copying is deleted so that the handle is closed
    // exactly once.
    void* handle = nullptr;
    explicit Library(const char* name) : handle(plat::OpenLibrary(name)) {}
    ~Library() {
        if (handle) plat::CloseLibrary(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// Kinds other than discrete or integrated score 1. A name match adds 10, so an integrated GPU
// named by the preference (2 + 10 = 12) beats an unnamed discrete one (3).
int DeviceScore(const VkPhysicalDeviceProperties& props, const char* preference) {
    int score = 1;
    if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) score = 3;
    else if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) score = 2;
    if (preference && std::strstr(props.deviceName, preference)) score += 10;
    return score;
}

void PickDevice(VkInstance instance, PFN_vkGetInstanceProcAddr getProc, GpuInfo& info) {
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        getProc(instance, "vkEnumeratePhysicalDevices"));
    auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
        getProc(instance, "vkGetPhysicalDeviceProperties"));
    if (!enumerate || !properties) return;

    uint32_t count = 0;
    // The first call only counts. A failure or zero devices leaves `info` at vendor 0 with an
    // empty name.
    if (enumerate(instance, &count, nullptr) < 0 || count == 0) return;
    std::vector<VkPhysicalDevice> devices(count);
    VkResult listed = enumerate(instance, &count, devices.data());
    if (listed < 0) return;
    // The second call may report fewer devices than the first (an incomplete result is not
    // negative), so the list is cut to the smaller count.
    devices.resize(count < devices.size() ? count : devices.size());

    // Unset means null, and DeviceScore then gives no name bonus.
    const char* preference = std::getenv("VELKOR_VULKAN_DEVICE");
    int best = -1;
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties props{};
        properties(device, &props);
        // A driver is trusted to terminate the name, but never read past the field.
        props.deviceName[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE - 1] = '\0';
        if (props.apiVersion < API_VERSION_1_3) continue;
        int score = DeviceScore(props, preference);
        // A strict comparison, so on equal scores the earlier device is kept.
        if (score > best) {
            best = score;
            info.vendor = props.vendorID;
            info.name = props.deviceName;
        }
    }
}

} // namespace

GpuInfo DetectGpu() {
    GpuInfo info;
    {
        Library vulkan("libvulkan.so.1");
        PFN_vkGetInstanceProcAddr getProc = nullptr;
        PFN_vkCreateInstance createInstance = nullptr;
        if (vulkan.handle) {
            getProc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
                plat::FindSymbol(vulkan.handle, "vkGetInstanceProcAddr"));
        }
        if (getProc) {
            createInstance = reinterpret_cast<PFN_vkCreateInstance>(getProc(nullptr, "vkCreateInstance"));
        }
        if (createInstance) {
            VkApplicationInfo app{};
            app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
            app.pApplicationName = "VelkorRecomp GPU check";
            app.applicationVersion = 0;
            app.pEngineName = nullptr;
            app.engineVersion = 0;
            app.apiVersion = API_VERSION_1_3;
            VkInstanceCreateInfo create{};
            create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
            create.pApplicationInfo = &app;
            VkInstance instance = VK_NULL_HANDLE;
            // Only a successful call that also yields a non-null instance goes on to enumerate
            // devices.
            if (createInstance(&create, nullptr, &instance) == VK_SUCCESS && instance) {
                auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(getProc(instance, "vkDestroyInstance"));
                PickDevice(instance, getProc, info);
                if (destroy) destroy(instance, nullptr);
            }
        }
    }
    // A forced vendor replaces only the vendor id; the detected name stays.
    if (uint32_t forced = settings::ForcedGpuVendor()) {
        info.vendor = forced;
        info.forced = true;
    }
    return info;
}

std::string GpuReportLine(const GpuInfo& gpu) {
    std::string line = "[setup] GPU ";
    // An empty name prints "?", so the line is never left without a name.
    line += gpu.name.empty() ? "?" : gpu.name;
    line += " (";
    line += settings::GpuVendorName(gpu.vendor);
    if (gpu.forced) line += ", VELKOR_GPU_VENDOR";
    line += ")";
    return line;
}
