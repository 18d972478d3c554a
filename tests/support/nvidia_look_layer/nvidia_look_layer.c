/* A Vulkan layer of ours for the DLSS tests: it presents every physical device
 * (on this machine Mesa's lavapipe) as an NVIDIA GPU, so that the real Vulkan
 * loader and a real device go through the code paths meant for NVIDIA
 * hardware. Only the properties change: vendor id 0x10DE and the device name;
 * everything else, device creation included, reaches the driver unchanged.
 *
 * Enabled with VK_LAYER_PATH=<folder of VkLayer_velkor_nvidia_look.json> and
 * VK_INSTANCE_LAYERS=VK_LAYER_VELKOR_nvidia_look.
 * Environment:
 *   VELKOR_NVIDIA_LOOK_NAME  the device name to report
 *                            (default "NVIDIA GeForce RTX 4070 (lavapipe)")
 *   VELKOR_NVIDIA_LOOK_TYPE  "discrete" or "integrated": the device type to
 *                            report (default: the driver's own)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#define LAYER_EXPORT __attribute__((visibility("default")))

/* The next layer's (or the loader's) entry points. One driver stack serves
 * every instance of the tests, so one pair is kept. */
static PFN_vkGetInstanceProcAddr g_nextGipa;
static PFN_vkGetDeviceProcAddr g_nextGdpa;
static VkInstance g_instance;
static PFN_vkGetPhysicalDeviceProperties g_nextProperties;
static PFN_vkGetPhysicalDeviceProperties2 g_nextProperties2;
static PFN_vkCreateDevice g_nextCreateDevice;
static PFN_vkDestroyInstance g_nextDestroyInstance;

static void Present(VkPhysicalDeviceProperties* props) {
    const char* name = getenv("VELKOR_NVIDIA_LOOK_NAME");
    const char* type = getenv("VELKOR_NVIDIA_LOOK_TYPE");
    props->vendorID = 0x10DE;
    snprintf(props->deviceName, sizeof props->deviceName, "%s",
             name && *name ? name : "NVIDIA GeForce RTX 4070 (lavapipe)");
    if (type && strcmp(type, "discrete") == 0) props->deviceType = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    if (type && strcmp(type, "integrated") == 0) props->deviceType = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
}

static VKAPI_ATTR VkResult VKAPI_CALL LayerCreateInstance(const VkInstanceCreateInfo* info,
                                                          const VkAllocationCallbacks* allocator,
                                                          VkInstance* instance) {
    VkLayerInstanceCreateInfo* link = (VkLayerInstanceCreateInfo*)info->pNext;
    while (link && !(link->sType == VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO && link->function == VK_LAYER_LINK_INFO))
        link = (VkLayerInstanceCreateInfo*)link->pNext;
    if (!link) return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    PFN_vkCreateInstance create = (PFN_vkCreateInstance)next(VK_NULL_HANDLE, "vkCreateInstance");
    if (!create) return VK_ERROR_INITIALIZATION_FAILED;
    VkResult result = create(info, allocator, instance);
    if (result == VK_SUCCESS) {
        /* The next functions are looked up once, at creation, as a dispatch table. */
        g_nextGipa = next;
        g_instance = *instance;
        g_nextProperties = (PFN_vkGetPhysicalDeviceProperties)next(*instance, "vkGetPhysicalDeviceProperties");
        g_nextProperties2 = (PFN_vkGetPhysicalDeviceProperties2)next(*instance, "vkGetPhysicalDeviceProperties2");
        if (!g_nextProperties2)
            g_nextProperties2 = (PFN_vkGetPhysicalDeviceProperties2)next(*instance, "vkGetPhysicalDeviceProperties2KHR");
        g_nextCreateDevice = (PFN_vkCreateDevice)next(*instance, "vkCreateDevice");
        g_nextDestroyInstance = (PFN_vkDestroyInstance)next(*instance, "vkDestroyInstance");
    }
    return result;
}

static VKAPI_ATTR void VKAPI_CALL LayerDestroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
    if (g_nextDestroyInstance) g_nextDestroyInstance(instance, allocator);
}

static VKAPI_ATTR void VKAPI_CALL LayerGetPhysicalDeviceProperties(VkPhysicalDevice device,
                                                                   VkPhysicalDeviceProperties* props) {
    g_nextProperties(device, props);
    Present(props);
}

static VKAPI_ATTR void VKAPI_CALL LayerGetPhysicalDeviceProperties2(VkPhysicalDevice device,
                                                                    VkPhysicalDeviceProperties2* props) {
    g_nextProperties2(device, props);
    Present(&props->properties);
}

static VKAPI_ATTR VkResult VKAPI_CALL LayerCreateDevice(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                                                        const VkAllocationCallbacks* allocator, VkDevice* device) {
    VkLayerDeviceCreateInfo* link = (VkLayerDeviceCreateInfo*)info->pNext;
    while (link && !(link->sType == VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO && link->function == VK_LAYER_LINK_INFO))
        link = (VkLayerDeviceCreateInfo*)link->pNext;
    if (!link) return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetDeviceProcAddr nextGdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    if (!g_nextCreateDevice) return VK_ERROR_INITIALIZATION_FAILED;
    VkResult result = g_nextCreateDevice(physical, info, allocator, device);
    if (result == VK_SUCCESS) g_nextGdpa = nextGdpa;
    return result;
}

LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name);

LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* name) {
    if (strcmp(name, "vkGetInstanceProcAddr") == 0) return (PFN_vkVoidFunction)vkGetInstanceProcAddr;
    if (strcmp(name, "vkGetDeviceProcAddr") == 0) return (PFN_vkVoidFunction)vkGetDeviceProcAddr;
    if (strcmp(name, "vkCreateInstance") == 0) return (PFN_vkVoidFunction)LayerCreateInstance;
    if (strcmp(name, "vkDestroyInstance") == 0) return (PFN_vkVoidFunction)LayerDestroyInstance;
    if (strcmp(name, "vkCreateDevice") == 0) return (PFN_vkVoidFunction)LayerCreateDevice;
    if (strcmp(name, "vkGetPhysicalDeviceProperties") == 0)
        return (PFN_vkVoidFunction)LayerGetPhysicalDeviceProperties;
    if (strcmp(name, "vkGetPhysicalDeviceProperties2") == 0 || strcmp(name, "vkGetPhysicalDeviceProperties2KHR") == 0)
        return (PFN_vkVoidFunction)LayerGetPhysicalDeviceProperties2;
    return g_nextGipa ? g_nextGipa(instance, name) : NULL;
}

LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name) {
    if (strcmp(name, "vkGetDeviceProcAddr") == 0) return (PFN_vkVoidFunction)vkGetDeviceProcAddr;
    return g_nextGdpa ? g_nextGdpa(device, name) : NULL;
}
