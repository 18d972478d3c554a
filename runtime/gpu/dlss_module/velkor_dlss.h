/* velkor_dlss.h - the C interface of libVelkorDlss: NVIDIA DLSS super
 * resolution for a Vulkan renderer, and the availability probe the installer
 * runs. Plain C (C99 and later, or C++). All calls come from one thread at a
 * time, normally the renderer's thread that records the command buffer.
 *
 * A renderer: VelkorDlss_ApiVersion (expects 1) -> VelkorDlss_RequiredExtensions
 * before creating its instance and device -> VelkorDlss_Init -> once per frame
 * VelkorDlss_Evaluate -> VelkorDlss_ReleaseFeature whenever its images are
 * recreated -> VelkorDlss_Shutdown before the device is destroyed. Texts cross
 * as caller-owned buffers; nothing the module returns is freed by the caller. */
#ifndef VELKOR_DLSS_H
#define VELKOR_DLSS_H

#include <stdint.h>
#include <wchar.h>

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VELKOR_DLSS_BUILD)
#define VELKOR_DLSS_API __attribute__((visibility("default")))
#else
#define VELKOR_DLSS_API
#endif

/* What the renderer hands over at start. */
typedef struct VelkorDlssDevice {
    VkInstance instance;
    VkPhysicalDevice physicalDevice;
    VkDevice device;
    PFN_vkGetInstanceProcAddr getInstanceProcAddr;
    PFN_vkGetDeviceProcAddr getDeviceProcAddr;
    const wchar_t* dataPath;  /* NGX's data and log folder; null or empty: the feature folder */
    const wchar_t* moduleDir; /* folder with NVIDIA's "libnvidia-ngx-" feature libraries; null: "." */
    void (*log)(const char* line); /* receives the module's log lines; may be null */
} VelkorDlssDevice;

/* One image of an evaluation. */
typedef struct VelkorDlssImage {
    VkImage image;
    VkImageView view;
    VkFormat format;
    uint32_t width;
    uint32_t height;
} VelkorDlssImage;

/* Quality modes (the log name in brackets). */
typedef enum VelkorDlssQuality {
    VELKOR_DLSS_QUALITY_NATIVE = 0,           /* "native": DLAA, output at render resolution */
    VELKOR_DLSS_QUALITY_QUALITY = 1,          /* "quality" */
    VELKOR_DLSS_QUALITY_BALANCED = 2,         /* "balanced" */
    VELKOR_DLSS_QUALITY_PERFORMANCE = 3,      /* "performance" */
    VELKOR_DLSS_QUALITY_ULTRA_PERFORMANCE = 4 /* "ultra_performance" */
} VelkorDlssQuality;

/* One evaluation request. */
typedef struct VelkorDlssFrame {
    VkCommandBuffer commandBuffer; /* being recorded; receives the DLSS work */
    VelkorDlssImage color;         /* render resolution */
    VelkorDlssImage depth;         /* render resolution */
    VelkorDlssImage motionVectors; /* render resolution, 1.0 spans the whole width or height */
    VelkorDlssImage output;        /* output resolution, written */
    uint32_t renderWidth;
    uint32_t renderHeight;
    uint32_t outputWidth;
    uint32_t outputHeight;
    float jitterX; /* sub-pixel jitter of this frame's projection */
    float jitterY;
    float frameTimeMs; /* since the previous frame */
    uint32_t quality;  /* a VelkorDlssQuality value */
    int32_t reset;         /* non-zero: the history is invalid (camera cut) */
    int32_t depthInverted; /* non-zero: reversed depth (near = 1) */
} VelkorDlssFrame;

/* Always 1. */
VELKOR_DLSS_API int32_t VelkorDlss_ApiVersion(void);
/* The Vulkan extensions NGX wants enabled; the arrays live as long as the
 * module. 1 and the outputs filled, or 0 and the outputs untouched. */
VELKOR_DLSS_API int32_t VelkorDlss_RequiredExtensions(uint32_t* instanceCount, const char*** instanceExtensions,
                                                      uint32_t* deviceCount, const char*** deviceExtensions);
/* 1 when DLSS is ready on the device. Call VelkorDlss_Shutdown afterwards even
 * when it returned 0. */
VELKOR_DLSS_API int32_t VelkorDlss_Init(const VelkorDlssDevice* device);
/* Records the DLSS work into frame->commandBuffer; 1 on success. */
VELKOR_DLSS_API int32_t VelkorDlss_Evaluate(const VelkorDlssFrame* frame);
/* Frees the current feature; the next evaluation creates a new one. */
VELKOR_DLSS_API void VelkorDlss_ReleaseFeature(void);
/* Stops NGX; safe in every state. */
VELKOR_DLSS_API void VelkorDlss_Shutdown(void);
/* Whether DLSS runs on this machine: 1 or 0, with the GPU's name and a
 * one-line reason written into the buffers (null or size 0: not written). */
VELKOR_DLSS_API int32_t VelkorDlss_Probe(const wchar_t* moduleDir, const wchar_t* dataPath, char* gpu,
                                         uint32_t gpuSize, char* reason, uint32_t reasonSize);

/* For callers that resolve the functions by name. */
typedef int32_t (*VelkorDlss_ApiVersionFn)(void);
typedef int32_t (*VelkorDlss_RequiredExtensionsFn)(uint32_t*, const char***, uint32_t*, const char***);
typedef int32_t (*VelkorDlss_InitFn)(const VelkorDlssDevice*);
typedef int32_t (*VelkorDlss_EvaluateFn)(const VelkorDlssFrame*);
typedef void (*VelkorDlss_ReleaseFeatureFn)(void);
typedef void (*VelkorDlss_ShutdownFn)(void);
typedef int32_t (*VelkorDlss_ProbeFn)(const wchar_t* moduleDir, const wchar_t* dataPath, char* gpu,
                                      uint32_t gpuSize, char* reason, uint32_t reasonSize);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELKOR_DLSS_H */
