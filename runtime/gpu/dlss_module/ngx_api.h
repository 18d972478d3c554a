/* NVIDIA NGX interface for Vulkan, interface version 0x15, as this module speaks
 * it: result codes, the feature and logging enums, the shared structures and
 * the parameter object's method table, written out for the x86-64 System V
 * ABI that NVIDIA's runtime (libnvidia-ngx.so.1) is built for. Every layout
 * here is read by the driver, so field order, sizes and method order are fixed;
 * the static assertions at the end pin them. Plain C, usable from C++. */
#ifndef VELKOR_NGX_API_H
#define VELKOR_NGX_API_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version an application announces. */
#define NGX_INTERFACE_VERSION 0x15u

/* Results: 1 is success; every failure carries 0xBAD in its top twelve bits. */
typedef enum NVSDK_NGX_Result {
    NVSDK_NGX_Result_Success = 0x1,
    NVSDK_NGX_Result_Fail = (int)0xBAD00000,
    NVSDK_NGX_Result_FAIL_FeatureNotSupported = (int)0xBAD00001,
    NVSDK_NGX_Result_FAIL_PlatformError = (int)0xBAD00002,
    NVSDK_NGX_Result_FAIL_FeatureAlreadyExists = (int)0xBAD00003,
    NVSDK_NGX_Result_FAIL_FeatureNotFound = (int)0xBAD00004,
    NVSDK_NGX_Result_FAIL_InvalidParameter = (int)0xBAD00005,
    NVSDK_NGX_Result_FAIL_ScratchBufferTooSmall = (int)0xBAD00006,
    NVSDK_NGX_Result_FAIL_NotInitialized = (int)0xBAD00007,
    NVSDK_NGX_Result_FAIL_UnsupportedInputFormat = (int)0xBAD00008,
    NVSDK_NGX_Result_FAIL_RWFlagMissing = (int)0xBAD00009,
    NVSDK_NGX_Result_FAIL_MissingInput = (int)0xBAD0000A,
    NVSDK_NGX_Result_FAIL_UnableToInitializeFeature = (int)0xBAD0000B,
    NVSDK_NGX_Result_FAIL_OutOfDate = (int)0xBAD0000C,
    NVSDK_NGX_Result_FAIL_OutOfGPUMemory = (int)0xBAD0000D,
    NVSDK_NGX_Result_FAIL_UnsupportedFormat = (int)0xBAD0000E,
    NVSDK_NGX_Result_FAIL_UnableToWriteToAppDataPath = (int)0xBAD0000F,
    NVSDK_NGX_Result_FAIL_UnsupportedParameter = (int)0xBAD00010,
    NVSDK_NGX_Result_FAIL_Denied = (int)0xBAD00011,
    NVSDK_NGX_Result_FAIL_NotImplemented = (int)0xBAD00012
} NVSDK_NGX_Result;

/* True for a failed result (top twelve bits 0xBAD). */
#define NGX_FAILED(result) ((((uint32_t)(result)) & 0xFFF00000u) == 0xBAD00000u)

/* The features NGX offers; this module creates only super sampling (DLSS). */
typedef enum NVSDK_NGX_Feature {
    NVSDK_NGX_Feature_Reserved0 = 0,
    NVSDK_NGX_Feature_SuperSampling = 1,
    NVSDK_NGX_Feature_InPainting = 2,
    NVSDK_NGX_Feature_ImageSuperResolution = 3,
    NVSDK_NGX_Feature_SlowMotion = 4,
    NVSDK_NGX_Feature_VideoSuperResolution = 5,
    NVSDK_NGX_Feature_Reserved1 = 6,
    NVSDK_NGX_Feature_Reserved2 = 7,
    NVSDK_NGX_Feature_Reserved3 = 8,
    NVSDK_NGX_Feature_ImageSignalProcessing = 9,
    NVSDK_NGX_Feature_DeepResolve = 10,
    NVSDK_NGX_Feature_FrameGeneration = 11,
    NVSDK_NGX_Feature_DeepDVC = 12,
    NVSDK_NGX_Feature_RayReconstruction = 13
} NVSDK_NGX_Feature;

typedef enum NVSDK_NGX_EngineType {
    NVSDK_NGX_ENGINE_TYPE_CUSTOM = 0,
    NVSDK_NGX_ENGINE_TYPE_UNREAL = 1,
    NVSDK_NGX_ENGINE_TYPE_UNITY = 2,
    NVSDK_NGX_ENGINE_TYPE_OMNIVERSE = 3
} NVSDK_NGX_EngineType;

typedef enum NVSDK_NGX_Logging_Level {
    NVSDK_NGX_LOGGING_LEVEL_OFF = 0,
    NVSDK_NGX_LOGGING_LEVEL_ON = 1,
    NVSDK_NGX_LOGGING_LEVEL_VERBOSE = 2
} NVSDK_NGX_Logging_Level;

/* The interface version is passed as a plain 32-bit value. */
typedef uint32_t NVSDK_NGX_Version;

/* A feature instance: the runtime owns it, the application only holds the pointer. */
typedef struct NVSDK_NGX_Handle {
    unsigned int Id;
} NVSDK_NGX_Handle;

/* Receives NGX's log lines: the text, its level and the feature that wrote it. */
typedef void (*NVSDK_NGX_AppLogCallback)(const char* message, NVSDK_NGX_Logging_Level level,
                                         NVSDK_NGX_Feature sourceComponent);

/* Folders where the runtime looks for feature libraries. */
typedef struct NVSDK_NGX_PathListInfo {
    const wchar_t* const* Path;
    unsigned int Length;
} NVSDK_NGX_PathListInfo;

typedef struct NVSDK_NGX_LoggingInfo {
    NVSDK_NGX_AppLogCallback LoggingCallback;
    NVSDK_NGX_Logging_Level MinimumLoggingLevel;
    bool DisableOtherLoggingSinks;
} NVSDK_NGX_LoggingInfo;

/* Opaque runtime-private data; applications pass null. */
typedef struct NVSDK_NGX_FeatureCommonInfo_Internal NVSDK_NGX_FeatureCommonInfo_Internal;

/* What every initialisation form receives besides the device. */
typedef struct NVSDK_NGX_FeatureCommonInfo {
    NVSDK_NGX_PathListInfo PathListInfo;
    NVSDK_NGX_FeatureCommonInfo_Internal* InternalData;
    NVSDK_NGX_LoggingInfo LoggingInfo;
} NVSDK_NGX_FeatureCommonInfo;

/* Vulkan resources handed to a feature through the parameter object. */
typedef struct NVSDK_NGX_ImageViewInfo_VK {
    VkImageView ImageView;
    VkImage Image;
    VkImageSubresourceRange SubresourceRange;
    VkFormat Format;
    unsigned int Width;
    unsigned int Height;
} NVSDK_NGX_ImageViewInfo_VK;

typedef struct NVSDK_NGX_BufferInfo_VK {
    VkBuffer Buffer;
    unsigned int SizeInBytes;
} NVSDK_NGX_BufferInfo_VK;

typedef enum NVSDK_NGX_Resource_VK_Type {
    NVSDK_NGX_RESOURCE_VK_TYPE_VK_IMAGEVIEW = 0,
    NVSDK_NGX_RESOURCE_VK_TYPE_VK_BUFFER = 1
} NVSDK_NGX_Resource_VK_Type;

typedef struct NVSDK_NGX_Resource_VK {
    union {
        NVSDK_NGX_ImageViewInfo_VK ImageViewInfo;
        NVSDK_NGX_BufferInfo_VK BufferInfo;
    } Resource;
    NVSDK_NGX_Resource_VK_Type Type;
    bool ReadWrite;
} NVSDK_NGX_Resource_VK;

/* Feature discovery (the requirement queries). */
typedef enum NVSDK_NGX_Application_Identifier_Type {
    NVSDK_NGX_Application_Identifier_Type_Application_Id = 0,
    NVSDK_NGX_Application_Identifier_Type_Project_Id = 1
} NVSDK_NGX_Application_Identifier_Type;

typedef struct NVSDK_NGX_ProjectIdDescription {
    const char* ProjectId;
    NVSDK_NGX_EngineType EngineType;
    const char* EngineVersion;
} NVSDK_NGX_ProjectIdDescription;

typedef struct NVSDK_NGX_Application_Identifier {
    NVSDK_NGX_Application_Identifier_Type IdentifierType;
    union {
        NVSDK_NGX_ProjectIdDescription ProjectDesc;
        unsigned long long ApplicationId;
    } v;
} NVSDK_NGX_Application_Identifier;

typedef struct NVSDK_NGX_FeatureDiscoveryInfo {
    NVSDK_NGX_Version SDKVersion;
    NVSDK_NGX_Feature FeatureID;
    NVSDK_NGX_Application_Identifier Identifier;
    const wchar_t* ApplicationDataPath;
    const NVSDK_NGX_FeatureCommonInfo* FeatureInfo;
} NVSDK_NGX_FeatureDiscoveryInfo;

typedef enum NVSDK_NGX_Feature_Support_Result {
    NVSDK_NGX_FeatureSupportResult_Supported = 0,
    NVSDK_NGX_FeatureSupportResult_CheckNotPresent = 1,
    NVSDK_NGX_FeatureSupportResult_DriverVersionUnsupported = 2,
    NVSDK_NGX_FeatureSupportResult_AdapterUnsupported = 4,
    NVSDK_NGX_FeatureSupportResult_OSVersionBelowMinimumSupported = 8,
    NVSDK_NGX_FeatureSupportResult_NotImplemented = 16
} NVSDK_NGX_Feature_Support_Result;

typedef struct NVSDK_NGX_FeatureRequirement {
    NVSDK_NGX_Feature_Support_Result FeatureSupported;
    unsigned int MinHWArchitecture;
    char MinOSVersion[255];
} NVSDK_NGX_FeatureRequirement;

/* Direct3D resources only appear as opaque pointers in the method table. */
typedef struct ID3D11Resource ID3D11Resource;
typedef struct ID3D12Resource ID3D12Resource;

/* The parameter object. The runtime implements it as a C++ object whose only
 * member is the pointer to its table of 17 methods (no destructor slot); every
 * method takes the object first, then the name, then the value. */
typedef struct NVSDK_NGX_Parameter NVSDK_NGX_Parameter;

typedef struct NVSDK_NGX_ParameterMethods {
    /* 0-7: setters */
    void (*SetULL)(NVSDK_NGX_Parameter* self, const char* name, unsigned long long value);
    void (*SetF)(NVSDK_NGX_Parameter* self, const char* name, float value);
    void (*SetD)(NVSDK_NGX_Parameter* self, const char* name, double value);
    void (*SetUI)(NVSDK_NGX_Parameter* self, const char* name, unsigned int value);
    void (*SetI)(NVSDK_NGX_Parameter* self, const char* name, int value);
    void (*SetD3d11Resource)(NVSDK_NGX_Parameter* self, const char* name, ID3D11Resource* value);
    void (*SetD3d12Resource)(NVSDK_NGX_Parameter* self, const char* name, ID3D12Resource* value);
    void (*SetVoidPointer)(NVSDK_NGX_Parameter* self, const char* name, void* value);
    /* 8-15: getters, success only when the value exists */
    NVSDK_NGX_Result (*GetULL)(const NVSDK_NGX_Parameter* self, const char* name, unsigned long long* value);
    NVSDK_NGX_Result (*GetF)(const NVSDK_NGX_Parameter* self, const char* name, float* value);
    NVSDK_NGX_Result (*GetD)(const NVSDK_NGX_Parameter* self, const char* name, double* value);
    NVSDK_NGX_Result (*GetUI)(const NVSDK_NGX_Parameter* self, const char* name, unsigned int* value);
    NVSDK_NGX_Result (*GetI)(const NVSDK_NGX_Parameter* self, const char* name, int* value);
    NVSDK_NGX_Result (*GetD3d11Resource)(const NVSDK_NGX_Parameter* self, const char* name, ID3D11Resource** value);
    NVSDK_NGX_Result (*GetD3d12Resource)(const NVSDK_NGX_Parameter* self, const char* name, ID3D12Resource** value);
    NVSDK_NGX_Result (*GetVoidPointer)(const NVSDK_NGX_Parameter* self, const char* name, void** value);
    /* 16 */
    void (*Reset)(NVSDK_NGX_Parameter* self);
} NVSDK_NGX_ParameterMethods;

struct NVSDK_NGX_Parameter {
    const NVSDK_NGX_ParameterMethods* methods;
};

/* Progress of an evaluation: (fraction done, set *cancel to stop). */
typedef void (*PFN_NVSDK_NGX_ProgressCallback_C)(float progress, bool* cancel);

/* ---- Entry points of NVIDIA's runtime (libnvidia-ngx.so.1) -------------
 * The runtime's own forms, which differ from the application-facing ones:
 * the initialisation forms take the interface version before the common
 * information, and Shutdown1 reports through its second argument whether the
 * runtime is still in use. The application-id forms (Init, Init_Ext) are only
 * resolved, never called, by this module. */
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_Init)(unsigned long long applicationId, const wchar_t* dataPath,
                                                VkInstance instance, VkPhysicalDevice physicalDevice,
                                                VkDevice device, NVSDK_NGX_Version sdkVersion,
                                                const NVSDK_NGX_FeatureCommonInfo* info);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_Init_Ext)(unsigned long long applicationId, const wchar_t* dataPath,
                                                    VkInstance instance, VkPhysicalDevice physicalDevice,
                                                    VkDevice device, PFN_vkGetInstanceProcAddr getInstanceProcAddr,
                                                    PFN_vkGetDeviceProcAddr getDeviceProcAddr,
                                                    NVSDK_NGX_Version sdkVersion,
                                                    const NVSDK_NGX_FeatureCommonInfo* info);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_Init_ProjectID)(const char* projectId, NVSDK_NGX_EngineType engineType,
                                                          const char* engineVersion, const wchar_t* dataPath,
                                                          VkInstance instance, VkPhysicalDevice physicalDevice,
                                                          VkDevice device, NVSDK_NGX_Version sdkVersion,
                                                          const NVSDK_NGX_FeatureCommonInfo* info);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_Init_ProjectID_Ext)(
    const char* projectId, NVSDK_NGX_EngineType engineType, const char* engineVersion, const wchar_t* dataPath,
    VkInstance instance, VkPhysicalDevice physicalDevice, VkDevice device,
    PFN_vkGetInstanceProcAddr getInstanceProcAddr, PFN_vkGetDeviceProcAddr getDeviceProcAddr,
    NVSDK_NGX_Version sdkVersion, const NVSDK_NGX_FeatureCommonInfo* info);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_Shutdown)(void);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_Shutdown1)(VkDevice device, uint32_t* stillActive);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_GetParameters)(NVSDK_NGX_Parameter** parameters);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_GetScratchBufferSize)(NVSDK_NGX_Feature feature,
                                                                const NVSDK_NGX_Parameter* parameters,
                                                                size_t* sizeInBytes);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_CreateFeature)(VkCommandBuffer commandBuffer, NVSDK_NGX_Feature feature,
                                                         NVSDK_NGX_Parameter* parameters,
                                                         NVSDK_NGX_Handle** handle);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_CreateFeature1)(VkDevice device, VkCommandBuffer commandBuffer,
                                                          NVSDK_NGX_Feature feature,
                                                          NVSDK_NGX_Parameter* parameters,
                                                          NVSDK_NGX_Handle** handle);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_EvaluateFeature)(VkCommandBuffer commandBuffer,
                                                           const NVSDK_NGX_Handle* handle,
                                                           const NVSDK_NGX_Parameter* parameters,
                                                           PFN_NVSDK_NGX_ProgressCallback_C callback);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_ReleaseFeature)(NVSDK_NGX_Handle* handle);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_GetFeatureRequirements)(VkInstance instance,
                                                                  VkPhysicalDevice physicalDevice,
                                                                  const NVSDK_NGX_FeatureDiscoveryInfo* info,
                                                                  NVSDK_NGX_FeatureRequirement* supported);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_GetFeatureInstanceExtensionRequirements)(
    const NVSDK_NGX_FeatureDiscoveryInfo* info, uint32_t* count, VkExtensionProperties** extensions);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_GetFeatureDeviceExtensionRequirements)(
    VkInstance instance, VkPhysicalDevice physicalDevice, const NVSDK_NGX_FeatureDiscoveryInfo* info,
    uint32_t* count, VkExtensionProperties** extensions);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_AllocateParameters)(NVSDK_NGX_Parameter** parameters);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_GetCapabilityParameters)(NVSDK_NGX_Parameter** parameters);
typedef NVSDK_NGX_Result (*PFN_NgxRuntime_DestroyParameters)(NVSDK_NGX_Parameter* parameters);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layouts the runtime reads (x86-64). */
#if defined(__cplusplus)
#define NGX_STATIC_ASSERT static_assert
#else
#define NGX_STATIC_ASSERT _Static_assert
#endif
#if defined(__x86_64__)
NGX_STATIC_ASSERT(sizeof(NVSDK_NGX_Result) == 4, "result is 32 bits");
NGX_STATIC_ASSERT(sizeof(NVSDK_NGX_PathListInfo) == 16, "path list");
NGX_STATIC_ASSERT(offsetof(NVSDK_NGX_FeatureCommonInfo, InternalData) == 16, "internal data at 16");
NGX_STATIC_ASSERT(offsetof(NVSDK_NGX_FeatureCommonInfo, LoggingInfo) == 24, "logging at 24");
NGX_STATIC_ASSERT(offsetof(NVSDK_NGX_FeatureCommonInfo, LoggingInfo.MinimumLoggingLevel) == 32, "level at 32");
NGX_STATIC_ASSERT(offsetof(NVSDK_NGX_FeatureCommonInfo, LoggingInfo.DisableOtherLoggingSinks) == 36, "sinks at 36");
NGX_STATIC_ASSERT(sizeof(NVSDK_NGX_FeatureCommonInfo) == 40, "common information is 40 bytes");
NGX_STATIC_ASSERT(offsetof(NVSDK_NGX_ImageViewInfo_VK, SubresourceRange) == 16, "range at 16");
NGX_STATIC_ASSERT(offsetof(NVSDK_NGX_ImageViewInfo_VK, Format) == 36, "format at 36");
NGX_STATIC_ASSERT(offsetof(NVSDK_NGX_ImageViewInfo_VK, Width) == 40, "width at 40");
NGX_STATIC_ASSERT(offsetof(NVSDK_NGX_ImageViewInfo_VK, Height) == 44, "height at 44");
NGX_STATIC_ASSERT(offsetof(NVSDK_NGX_Resource_VK, Type) == 48, "type at 48");
NGX_STATIC_ASSERT(offsetof(NVSDK_NGX_Resource_VK, ReadWrite) == 52, "read-write at 52");
NGX_STATIC_ASSERT(sizeof(NVSDK_NGX_Resource_VK) == 56, "resource is 56 bytes");
NGX_STATIC_ASSERT(sizeof(NVSDK_NGX_ParameterMethods) == 17 * sizeof(void*), "17 methods");
NGX_STATIC_ASSERT(sizeof(NVSDK_NGX_Parameter) == sizeof(void*), "the object is its method table pointer");
NGX_STATIC_ASSERT(sizeof(NVSDK_NGX_Application_Identifier) == 32, "identifier");
NGX_STATIC_ASSERT(offsetof(NVSDK_NGX_FeatureDiscoveryInfo, Identifier) == 8, "identifier at 8");
NGX_STATIC_ASSERT(sizeof(NVSDK_NGX_FeatureDiscoveryInfo) == 56, "discovery information");
#endif

#endif /* VELKOR_NGX_API_H */
