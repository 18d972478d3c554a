/* A stand-in for the Vulkan loader (built as libvulkan.so.1 in a folder of its
 * own) for the GPU detection tests and the DLSS probe. It knows only what they
 * ask for: vkGetInstanceProcAddr, vkCreateInstance,
 * vkEnumerateInstanceExtensionProperties, vkEnumeratePhysicalDevices,
 * vkGetPhysicalDeviceProperties, vkGetPhysicalDeviceQueueFamilyProperties
 * (family 0 transfer only, family 1 graphics), vkEnumerateDeviceExtensionProperties,
 * vkCreateDevice, vkGetDeviceProcAddr, vkDestroyDevice and vkDestroyInstance.
 *
 * Environment:
 *   VELKOR_STANDIN_GPUS  the devices, separated by ';', each
 *                        "<vendor hex>|<type>|<api>|<name>" where type is
 *                        discrete, integrated, virtual, cpu or other and api is
 *                        "1.2", "1.3" or "1.4". Unset or empty: no device.
 *   VELKOR_STANDIN_FAIL  "instance": vkCreateInstance fails; "device":
 *                        vkCreateDevice fails; "entry": there is no
 *                        vkCreateInstance to be had.
 *   VELKOR_STANDIN_INSTANCE_EXTENSIONS, VELKOR_STANDIN_DEVICE_EXTENSIONS
 *                        comma-separated extensions offered (default: none)
 *   VELKOR_STANDIN_LOG   a file that receives one line per call of interest:
 *                        "create <application name>|<api version hex>|<layers>|<extensions>",
 *                        "instance-extensions <name>,...",
 *                        "device <device name>|family <n>|<extension>,...|bda <0/1>|core <set/null>",
 *                        "destroy-device" and "destroy".
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

/* Entries past the eighth in VELKOR_STANDIN_GPUS are dropped without notice, because LoadGpus
   stops splitting the list once this many are filled. */
#define STANDIN_MAX_GPUS 8

/* Each element's address is handed out as a VkPhysicalDevice handle, and the property query and
   device creation cast that handle back to this struct to read its props. */
struct StandinGpu {
    VkPhysicalDeviceProperties props;
};

/* Refilled by LoadGpus on each successful vkCreateInstance, so a later instance sees the
   environment as it is then and replaces the earlier set. */
static struct StandinGpu g_gpus[STANDIN_MAX_GPUS];
static uint32_t g_gpuCount;
/* Dispatchable handles only need to be distinct, non-null pointers. */
static int g_instanceObject;

/* Opens the log in append mode and closes it on every call, so lines from separate processes and
   separate test steps pile up in one file; an unset or empty VELKOR_STANDIN_LOG, or a file that
   cannot be opened, records nothing. */
static void Record(const char* line) {
    const char* path = getenv("VELKOR_STANDIN_LOG");
    if (!path || !*path) return;
    FILE* f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s\n", line);
    fclose(f);
}

/* Anything other than the four known words, including a misspelling or an empty field, becomes
   VK_PHYSICAL_DEVICE_TYPE_OTHER. */
static VkPhysicalDeviceType ParseType(const char* text) {
    if (strcmp(text, "discrete") == 0) return VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    if (strcmp(text, "integrated") == 0) return VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    if (strcmp(text, "virtual") == 0) return VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
    if (strcmp(text, "cpu") == 0) return VK_PHYSICAL_DEVICE_TYPE_CPU;
    return VK_PHYSICAL_DEVICE_TYPE_OTHER;
}

/* Only "1.2" and "1.4" are matched, so any other text, even "1.1", reports a 1.3 device. */
static uint32_t ParseApi(const char* text) {
    if (strcmp(text, "1.2") == 0) return VK_MAKE_API_VERSION(0, 1, 2, 203);
    if (strcmp(text, "1.4") == 0) return VK_MAKE_API_VERSION(0, 1, 4, 300);
    return VK_MAKE_API_VERSION(0, 1, 3, 250);
}

/* Both an unset variable and an empty one leave the count at zero: an empty string yields no token
   from strtok_r. */
static void LoadGpus(void) {
    g_gpuCount = 0;
    const char* gpuList = getenv("VELKOR_STANDIN_GPUS");
    if (!gpuList) return;
    /* strtok_r and the '|' splitting write NUL bytes into the text, so they work on a heap copy
       rather than on the environment string. */
    char* copy = strdup(gpuList);
    if (!copy) return;
    char* save = NULL;
    for (char* entry = strtok_r(copy, ";", &save); entry && g_gpuCount < STANDIN_MAX_GPUS;
         entry = strtok_r(NULL, ";", &save)) {
        char* fields[4] = {0};
        char* rest = entry;
        /* Only the first three bars split fields; the name keeps any later ones, so
           "abc|cpu|1.3|x|y" gets the name "x|y" and vendorID 0xabc. */
        for (int i = 0; i < 3; ++i) {
            char* bar = strchr(rest, '|');
            if (!bar) break;
            *bar = '\0';
            fields[i] = rest;
            rest = bar + 1;
        }
        /* An entry with fewer than three bars, such as "abc|cpu|1.3", never sets fields[2] and is
           skipped without taking a slot. */
        if (!fields[2]) continue;
        fields[3] = rest;
        struct StandinGpu* gpu = &g_gpus[g_gpuCount++];
        memset(gpu, 0, sizeof *gpu);
        gpu->props.vendorID = (uint32_t)strtoul(fields[0], NULL, 16);
        gpu->props.deviceType = ParseType(fields[1]);
        gpu->props.apiVersion = ParseApi(fields[2]);
        gpu->props.driverVersion = 1;
        /* g_gpuCount has already been incremented, so device IDs are the entries' 1-based
           positions among the accepted ones. */
        gpu->props.deviceID = g_gpuCount;
        snprintf(gpu->props.deviceName, sizeof gpu->props.deviceName, "%s", fields[3]);
    }
    free(copy);
}

/* The create line is written before the failure switch is checked, so the log shows an attempt
   even when VELKOR_STANDIN_FAIL=instance makes it fail. */
static VKAPI_ATTR VkResult VKAPI_CALL StandinCreateInstance(const VkInstanceCreateInfo* info,
                                                            const VkAllocationCallbacks* allocator,
                                                            VkInstance* instance) {
    (void)allocator;
    char line[512];
    const VkApplicationInfo* app = info ? info->pApplicationInfo : NULL;
    snprintf(line, sizeof line, "create %s|%x|%u|%u",
             app && app->pApplicationName ? app->pApplicationName : "",
             app ? app->apiVersion : 0u, info ? info->enabledLayerCount : 0u,
             info ? info->enabledExtensionCount : 0u);
    Record(line);
    if (info && info->enabledExtensionCount) {
        /* The extension list stops growing once it comes within 80 bytes of the end of the
           512-byte buffer, so a long list is cut short rather than overrunning. */
        int at = snprintf(line, sizeof line, "instance-extensions ");
        for (uint32_t i = 0; i < info->enabledExtensionCount && at < (int)sizeof line - 80; ++i)
            at += snprintf(line + at, sizeof line - (size_t)at, "%s%s", i ? "," : "", info->ppEnabledExtensionNames[i]);
        Record(line);
    }
    const char* fail = getenv("VELKOR_STANDIN_FAIL");
    if (fail && strcmp(fail, "instance") == 0) return VK_ERROR_INCOMPATIBLE_DRIVER;
    /* GPUs are read only here, so with FAIL=instance no devices are loaded and none can be
       enumerated. */
    LoadGpus();
    *instance = (VkInstance)(void*)&g_instanceObject;
    return VK_SUCCESS;
}

/* Offers the comma-separated names of `variable`. */
static VkResult OfferExtensions(const char* variable, uint32_t* count, VkExtensionProperties* out) {
    const char* list = getenv(variable);
    uint32_t n = 0;
    char names[16][VK_MAX_EXTENSION_NAME_SIZE];
    if (list && *list) {
        const char* start = list;
        /* Splits on ',' into at most 16 names, each cut to fit VK_MAX_EXTENSION_NAME_SIZE; "A,,B"
           offers three names, the middle one empty, and a trailing comma adds an empty last name. */
        while (n < 16) {
            const char* end = strchr(start, ',');
            size_t length = end ? (size_t)(end - start) : strlen(start);
            if (length >= VK_MAX_EXTENSION_NAME_SIZE) length = VK_MAX_EXTENSION_NAME_SIZE - 1;
            memcpy(names[n], start, length);
            names[n++][length] = '\0';
            if (!end) break;
            start = end + 1;
        }
    }
    /* The usual two-call pattern: a null array asks only for the count, a second call with an
       array of *count entries fills it. */
    if (!out) {
        *count = n;
        return VK_SUCCESS;
    }
    uint32_t written = *count < n ? *count : n;
    for (uint32_t i = 0; i < written; ++i) {
        memset(&out[i], 0, sizeof out[i]);
        snprintf(out[i].extensionName, sizeof out[i].extensionName, "%s", names[i]);
        out[i].specVersion = 1;
    }
    *count = written;
    /* With room for 1 of 3 names the first is written, *count becomes 1 and VK_INCOMPLETE is
       returned. */
    return written < n ? VK_INCOMPLETE : VK_SUCCESS;
}

static VKAPI_ATTR VkResult VKAPI_CALL StandinEnumerateInstanceExtensions(const char* layer, uint32_t* count,
                                                                         VkExtensionProperties* out) {
    (void)layer;
    return OfferExtensions("VELKOR_STANDIN_INSTANCE_EXTENSIONS", count, out);
}

static VKAPI_ATTR VkResult VKAPI_CALL StandinEnumerateDeviceExtensions(VkPhysicalDevice device, const char* layer,
                                                                       uint32_t* count, VkExtensionProperties* out) {
    (void)device, (void)layer;
    return OfferExtensions("VELKOR_STANDIN_DEVICE_EXTENSIONS", count, out);
}

static VKAPI_ATTR void VKAPI_CALL StandinGetQueueFamilies(VkPhysicalDevice device, uint32_t* count,
                                                          VkQueueFamilyProperties* out) {
    (void)device;
    /* There are always exactly two families, in a fixed order; a caller that passes room for one
       gets only the transfer-only family 0 and no sign that more exist, since the call returns
       nothing. */
    if (!out) {
        *count = 2;
        return;
    }
    uint32_t n = *count < 2 ? *count : 2;
    for (uint32_t i = 0; i < n; ++i) {
        memset(&out[i], 0, sizeof out[i]);
        out[i].queueCount = 1;
        out[i].queueFlags = i == 0 ? VK_QUEUE_TRANSFER_BIT : VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    }
    *count = n;
}

/* Like g_instanceObject, only its address matters; it is the one device handle ever returned. */
static int g_deviceObject;

static VKAPI_ATTR VkResult VKAPI_CALL StandinCreateDevice(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                                                          const VkAllocationCallbacks* allocator, VkDevice* device) {
    (void)allocator;
    char line[1024];
    /* The physical handle is assumed to be one returned by the enumeration above; 99 marks a
       create call that asked for no queues, and only the first queue create info's family is
       logged. */
    int at = snprintf(line, sizeof line, "device %s|family %u|",
                      ((const struct StandinGpu*)(const void*)physical)->props.deviceName,
                      info->queueCreateInfoCount ? info->pQueueCreateInfos[0].queueFamilyIndex : 99u);
    for (uint32_t i = 0; i < info->enabledExtensionCount && at < (int)sizeof line - 80; ++i)
        at += snprintf(line + at, sizeof line - (size_t)at, "%s%s", i ? "," : "", info->ppEnabledExtensionNames[i]);
    int bda = 0;
    /* If the pNext chain holds several Vulkan 1.2 feature structs, the last one decides the bda
       value. */
    for (const VkBaseInStructure* next = (const VkBaseInStructure*)info->pNext; next; next = next->pNext) {
        if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES)
            bda = ((const VkPhysicalDeviceVulkan12Features*)(const void*)next)->bufferDeviceAddress == VK_TRUE;
    }
    snprintf(line + at, sizeof line - (size_t)at, "|bda %d|core %s", bda, info->pEnabledFeatures ? "set" : "null");
    Record(line);
    /* As with instances, the device line is logged before FAIL=device is honoured. */
    const char* fail = getenv("VELKOR_STANDIN_FAIL");
    if (fail && strcmp(fail, "device") == 0) return VK_ERROR_INITIALIZATION_FAILED;
    *device = (VkDevice)(void*)&g_deviceObject;
    return VK_SUCCESS;
}

static VKAPI_ATTR void VKAPI_CALL StandinDestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
    (void)allocator;
    if (device == (VkDevice)(void*)&g_deviceObject) Record("destroy-device");
}

static VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL StandinGetDeviceProcAddr(VkDevice device, const char* name) {
    (void)device;
    /* vkDestroyDevice is the only device-level function offered; every other name yields NULL. */
    if (name && strcmp(name, "vkDestroyDevice") == 0) return (PFN_vkVoidFunction)StandinDestroyDevice;
    return NULL;
}

static VKAPI_ATTR void VKAPI_CALL StandinDestroyInstance(VkInstance instance,
                                                         const VkAllocationCallbacks* allocator) {
    (void)allocator;
    /* Logs "destroy" only for the single instance handle; the GPU table is left as it is. */
    if (instance == (VkInstance)(void*)&g_instanceObject) Record("destroy");
}

static VKAPI_ATTR VkResult VKAPI_CALL StandinEnumeratePhysicalDevices(VkInstance instance, uint32_t* count,
                                                                      VkPhysicalDevice* devices) {
    (void)instance;
    if (!devices) {
        *count = g_gpuCount;
        return VK_SUCCESS;
    }
    /* Copies handles for at most *count devices and reports VK_INCOMPLETE when some did not fit. */
    uint32_t n = *count < g_gpuCount ? *count : g_gpuCount;
    for (uint32_t i = 0; i < n; ++i) devices[i] = (VkPhysicalDevice)(void*)&g_gpus[i];
    *count = n;
    return n < g_gpuCount ? VK_INCOMPLETE : VK_SUCCESS;
}

static VKAPI_ATTR void VKAPI_CALL StandinGetPhysicalDeviceProperties(VkPhysicalDevice device,
                                                                     VkPhysicalDeviceProperties* props) {
    *props = ((const struct StandinGpu*)(const void*)device)->props;
}

__attribute__((visibility("default"))) VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vkGetInstanceProcAddr(VkInstance instance, const char* name) {
    if (!name) return NULL;
    /* A null instance asks for the global commands; FAIL=entry hides both of them, so neither
       instance creation nor extension enumeration can be reached. */
    if (!instance) {
        const char* fail = getenv("VELKOR_STANDIN_FAIL");
        if (fail && strcmp(fail, "entry") == 0) return NULL;
        if (strcmp(name, "vkCreateInstance") == 0) return (PFN_vkVoidFunction)StandinCreateInstance;
        if (strcmp(name, "vkEnumerateInstanceExtensionProperties") == 0)
            return (PFN_vkVoidFunction)StandinEnumerateInstanceExtensions;
        return NULL;
    }
    /* With any non-null instance, the handle is not compared with the one created; these lookups
       answer for whatever is passed. */
    if (strcmp(name, "vkDestroyInstance") == 0) return (PFN_vkVoidFunction)StandinDestroyInstance;
    if (strcmp(name, "vkEnumeratePhysicalDevices") == 0)
        return (PFN_vkVoidFunction)StandinEnumeratePhysicalDevices;
    if (strcmp(name, "vkGetPhysicalDeviceProperties") == 0)
        return (PFN_vkVoidFunction)StandinGetPhysicalDeviceProperties;
    if (strcmp(name, "vkGetPhysicalDeviceQueueFamilyProperties") == 0)
        return (PFN_vkVoidFunction)StandinGetQueueFamilies;
    if (strcmp(name, "vkEnumerateDeviceExtensionProperties") == 0)
        return (PFN_vkVoidFunction)StandinEnumerateDeviceExtensions;
    if (strcmp(name, "vkCreateDevice") == 0) return (PFN_vkVoidFunction)StandinCreateDevice;
    if (strcmp(name, "vkGetDeviceProcAddr") == 0) return (PFN_vkVoidFunction)StandinGetDeviceProcAddr;
    return NULL;
}
