/* The application side of NVIDIA's NGX interface for Vulkan inside
 * libVelkorDlss: loads NVIDIA's runtime (libnvidia-ngx.so.1) on the first
 * initialisation, resolves its entry points and forwards to them; supplies the
 * Vulkan extension lists, the default render presets, the parameter accessors
 * and NGX's log output. The functions keep NGX's names and are exported from
 * the module. Initialisation and shutdown take the layer's own lock; the other
 * calls take none and follow the runtime's threading rules. Writing a log line
 * takes the log lock; the application's log callback is called after it is
 * released, so the callback may call into the module again. */
#ifndef VELKOR_NGX_LAYER_H
#define VELKOR_NGX_LAYER_H

#include "runtime/gpu/dlss_module/ngx_api.h"

#define NGX_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_RequiredExtensions(unsigned int* instanceCount,
                                                                const char*** instanceExtensions,
                                                                unsigned int* deviceCount,
                                                                const char*** deviceExtensions);

NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_Init_with_ProjectID(
    const char* projectId, NVSDK_NGX_EngineType engineType, const char* engineVersion, const wchar_t* dataPath,
    VkInstance instance, VkPhysicalDevice physicalDevice, VkDevice device,
    PFN_vkGetInstanceProcAddr getInstanceProcAddr, PFN_vkGetDeviceProcAddr getDeviceProcAddr,
    const NVSDK_NGX_FeatureCommonInfo* info, NVSDK_NGX_Version sdkVersion);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_Shutdown(void);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_Shutdown1(VkDevice device);

NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetParameters(NVSDK_NGX_Parameter** parameters);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_AllocateParameters(NVSDK_NGX_Parameter** parameters);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetCapabilityParameters(NVSDK_NGX_Parameter** parameters);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_DestroyParameters(NVSDK_NGX_Parameter* parameters);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetScratchBufferSize(NVSDK_NGX_Feature feature,
                                                                  const NVSDK_NGX_Parameter* parameters,
                                                                  size_t* sizeInBytes);

NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_CreateFeature(VkCommandBuffer commandBuffer, NVSDK_NGX_Feature feature,
                                                           NVSDK_NGX_Parameter* parameters,
                                                           NVSDK_NGX_Handle** handle);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_CreateFeature1(VkDevice device, VkCommandBuffer commandBuffer,
                                                            NVSDK_NGX_Feature feature,
                                                            NVSDK_NGX_Parameter* parameters,
                                                            NVSDK_NGX_Handle** handle);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_EvaluateFeature_C(VkCommandBuffer commandBuffer,
                                                               const NVSDK_NGX_Handle* handle,
                                                               const NVSDK_NGX_Parameter* parameters,
                                                               PFN_NVSDK_NGX_ProgressCallback_C callback);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_ReleaseFeature(NVSDK_NGX_Handle* handle);

NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetFeatureRequirements(VkInstance instance,
                                                                    VkPhysicalDevice physicalDevice,
                                                                    const NVSDK_NGX_FeatureDiscoveryInfo* info,
                                                                    NVSDK_NGX_FeatureRequirement* supported);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetFeatureInstanceExtensionRequirements(
    const NVSDK_NGX_FeatureDiscoveryInfo* info, uint32_t* count, VkExtensionProperties** extensions);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetFeatureDeviceExtensionRequirements(
    VkInstance instance, VkPhysicalDevice physicalDevice, const NVSDK_NGX_FeatureDiscoveryInfo* info,
    uint32_t* count, VkExtensionProperties** extensions);

/* The name of a result code ("unknown NVSDK_NGX_Result value" for others). */
NGX_EXPORT const wchar_t* GetNGXResultAsString(NVSDK_NGX_Result result);

/* Named values of a parameter object, through its own methods. */
NGX_EXPORT void NVSDK_NGX_Parameter_SetULL(NVSDK_NGX_Parameter* p, const char* name, unsigned long long value);
NGX_EXPORT void NVSDK_NGX_Parameter_SetF(NVSDK_NGX_Parameter* p, const char* name, float value);
NGX_EXPORT void NVSDK_NGX_Parameter_SetD(NVSDK_NGX_Parameter* p, const char* name, double value);
NGX_EXPORT void NVSDK_NGX_Parameter_SetUI(NVSDK_NGX_Parameter* p, const char* name, unsigned int value);
NGX_EXPORT void NVSDK_NGX_Parameter_SetI(NVSDK_NGX_Parameter* p, const char* name, int value);
NGX_EXPORT void NVSDK_NGX_Parameter_SetD3d11Resource(NVSDK_NGX_Parameter* p, const char* name,
                                                     ID3D11Resource* value);
NGX_EXPORT void NVSDK_NGX_Parameter_SetD3d12Resource(NVSDK_NGX_Parameter* p, const char* name,
                                                     ID3D12Resource* value);
NGX_EXPORT void NVSDK_NGX_Parameter_SetVoidPointer(NVSDK_NGX_Parameter* p, const char* name, void* value);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_Parameter_GetULL(NVSDK_NGX_Parameter* p, const char* name,
                                                       unsigned long long* value);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_Parameter_GetF(NVSDK_NGX_Parameter* p, const char* name, float* value);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_Parameter_GetD(NVSDK_NGX_Parameter* p, const char* name, double* value);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_Parameter_GetUI(NVSDK_NGX_Parameter* p, const char* name,
                                                      unsigned int* value);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_Parameter_GetI(NVSDK_NGX_Parameter* p, const char* name, int* value);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_Parameter_GetD3d11Resource(NVSDK_NGX_Parameter* p, const char* name,
                                                                 ID3D11Resource** value);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_Parameter_GetD3d12Resource(NVSDK_NGX_Parameter* p, const char* name,
                                                                 ID3D12Resource** value);
NGX_EXPORT NVSDK_NGX_Result NVSDK_NGX_Parameter_GetVoidPointer(NVSDK_NGX_Parameter* p, const char* name,
                                                               void** value);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELKOR_NGX_LAYER_H */
