/*
 * Exports the application-facing NGX Vulkan entry points and forwards each one to the driver's
 * runtime library, which is loaded and resolved on the first initialisation. Init_with_ProjectID
 * takes initMutex and runs CommonInitLocked: it sets up logging, finds vkGetInstanceProcAddr,
 * opens the runtime and resolves its symbols into g_layer.runtime. It then calls the best runtime
 * init form available. The other entry points only read those pointers and report NotInitialized,
 * OutOfDate or NotImplemented while a pointer is null. Shutdown1 clears the pointers and the log
 * sinks once the runtime reports nothing still active, so the next init starts over. Log lines
 * from every function pass through WriteLog and the shared g_logState.
 */
#include "runtime/gpu/dlss_module/ngx_layer.h"

#include <dlfcn.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "runtime/fs/confined_folder.h"
#include "runtime/gpu/dlss_module/dlss_files.h"

namespace {

// Below this sdkVersion CommonInitLocked ignores info's logging fields. For example, 0x13 keeps
// level 0 and no callback, while 0x15 validates the fields and uses them.
constexpr unsigned int MIN_COMMON_INFO_VERSION = 0x14;
// Used both as the size of the formatted message buffer and as the cap on a whole line. WriteLog
// cuts the prefixed line to LOG_LINE_LIMIT - 2 characters and then appends the newline.
constexpr size_t LOG_LINE_LIMIT = 32768;

// RequiredExtensions returns pointers into these static arrays, so the caller gets views that live
// for the whole process and must not free them.
const char* const INSTANCE_EXTENSIONS[] = {"VK_KHR_get_physical_device_properties2"};
const char* const DEVICE_EXTENSIONS[] = {"VK_NVX_binary_import", "VK_NVX_image_view_handle",
                                         "VK_EXT_buffer_device_address", "VK_KHR_push_descriptor"};

// The runtime's entry points; all null while not resolved.
struct Runtime {
    PFN_NgxRuntime_Init init;
    PFN_NgxRuntime_Init_Ext initExt;
    PFN_NgxRuntime_Init_Ext initExt2;
    PFN_NgxRuntime_Init_ProjectID initProjectId;
    PFN_NgxRuntime_Init_ProjectID_Ext initProjectIdExt;
    PFN_NgxRuntime_Shutdown shutdown;
    PFN_NgxRuntime_Shutdown1 shutdown1;
    PFN_NgxRuntime_GetParameters getParameters;
    PFN_NgxRuntime_GetScratchBufferSize getScratchBufferSize;
    PFN_NgxRuntime_CreateFeature createFeature;
    PFN_NgxRuntime_CreateFeature1 createFeature1;
    PFN_NgxRuntime_EvaluateFeature evaluateFeature;
    PFN_NgxRuntime_ReleaseFeature releaseFeature;
    PFN_NgxRuntime_GetFeatureRequirements getFeatureRequirements;
    PFN_NgxRuntime_GetFeatureInstanceExtensionRequirements getFeatureInstanceExtensionRequirements;
    PFN_NgxRuntime_GetFeatureDeviceExtensionRequirements getFeatureDeviceExtensionRequirements;
    PFN_NgxRuntime_AllocateParameters allocateParameters;
    PFN_NgxRuntime_GetCapabilityParameters getCapabilityParameters;
    PFN_NgxRuntime_DestroyParameters destroyParameters;
};

// The loader and runtime state shared by every entry point. Initialisation and Shutdown1 change it
// under initMutex; the forwarding functions only read the runtime pointers.
struct LayerState {
    std::mutex initMutex;      // initialisation and shutdown
    void* runtimeLibrary = nullptr; // kept for the life of the process once loaded
    void* vulkanLibrary = nullptr;  // only when the layer opened the loader itself
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
    Runtime runtime{};
    // Set only after every required entry point resolved. While it is set, CommonInitLocked skips
    // the loader and runtime search and only redoes logging.
    bool resolved = false;
};

// The log sinks; written under `mutex`.
struct LogState {
    std::mutex mutex;
    // 0 turns logging off. A line is written only when its level (1 ON, 2 VERBOSE) is at most this
    // value, so a value of 1 drops VERBOSE lines.
    int level = 0;
    FILE* file = nullptr;
    // The descriptor under `file` that holds the exclusive flock. It is kept for reference only;
    // closing goes through fclose.
    int fd = -1;
    NVSDK_NGX_AppLogCallback callback = nullptr;
    // Mirror lines to stdout. SetUpLogging turns this off when the application asked to disable
    // the other sinks.
    bool console = false;

    // The caller holds `mutex`, except in the destructor, which runs during static destruction
    // when no other thread should be logging.
    void CloseFileLocked() {
        if (file) std::fclose(file); // also releases the lock on fd
        file = nullptr;
        fd = -1;
    }
    ~LogState() { CloseFileLocked(); }
};

LayerState g_layer;
LogState g_logState;
// Thread-local, so that concurrent evaluations on different threads each reach their own callback
// through the single ProgressAdapter passed to the runtime.
thread_local PFN_NVSDK_NGX_ProgressCallback_C t_progress = nullptr;

// The runtime gets this plain function in place of the application's callback. It relays to
// whatever EvaluateFeature_C stored for the current thread and does nothing once that is cleared.
void ProgressAdapter(float progress, bool* cancel) {
    if (t_progress) t_progress(progress, cancel);
}

// The format attribute lets the compiler check each NGX_LOG format string against its arguments:
// argument 4 is the format and the variadic list starts at argument 5.
void WriteLog(NVSDK_NGX_Logging_Level level, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The function-try-block catches allocation failures while building the string, so a C entry point
// that logs never throws.
void WriteLog(NVSDK_NGX_Logging_Level level, const char* function, int line, const char* format, ...) try {
    NVSDK_NGX_AppLogCallback callback = nullptr;
    std::string full;
    {
        std::lock_guard<std::mutex> lock(g_logState.mutex);
        // Returns before any formatting when logging is off, or when the line's level is above the
        // configured one (VERBOSE while level is 1).
        if (g_logState.level <= 0 || static_cast<int>(level) > g_logState.level) return;
        char message[LOG_LINE_LIMIT];
        va_list args;
        va_start(args, format);
        // vsnprintf truncates silently, so a longer message is cut to LOG_LINE_LIMIT - 1
        // characters in place of failing.
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);

        char when[64] = "";
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        // Uses localtime_r because it does not share a static buffer between threads. If it fails,
        // the line simply has no time prefix.
        if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "[%Y-%m-%d %H:%M:%S] ", &local);
        // Builds "[time] [function:line] message". For example, "[... ] [CommonInitLocked:645]
        // error: ..." is produced by the NGX_LOG call there.
        full = std::string(when) + "[" + function + ":" + std::to_string(line) + "] " + message;
        // Example: a 32,800-character line is cut to 32,766 characters. After the newline it is
        // 32,767 characters plus the terminator, so it stays within LOG_LINE_LIMIT.
        if (full.size() > LOG_LINE_LIMIT - 2) full.resize(LOG_LINE_LIMIT - 2);
        full += '\n';
        if (g_logState.file) {
            std::fputs(full.c_str(), g_logState.file);
            std::fflush(g_logState.file);
        }
        if (g_logState.console) {
            std::fputs(full.c_str(), stdout);
            std::fflush(stdout);
        }
        // The callback is copied while the lock is held, so a concurrent SetUpLogging or Shutdown1
        // that clears it cannot race the read.
        callback = g_logState.callback;
    }
    // The application's callback runs without the lock: it may call back into
    // the module (and so log again) without waiting for itself.
    if (callback) callback(full.c_str(), level, NVSDK_NGX_Feature_Reserved0);
} catch (...) {
    // A line that cannot be written is dropped; logging never fails a call.
}

// Stamps each line with the calling function's name and source line.
#define NGX_LOG(level, ...) WriteLog(level, __func__, __LINE__, __VA_ARGS__)

// Opens the log file `name` in the folder `dir` for writing, takes an
// exclusive lock on it and empties it; false when another process holds the
// lock (`busy`) or no file can be had. Only this user's own plain file (no
// link, no second name, no FIFO or device) is written to; whatever else stands
// at the name is removed (never followed) and a new file is made in its place.
bool OpenLockedLocked(int dir, const std::string& name, bool& busy) {
    // Cleared first, so the caller sees busy only when this call met another holder's lock.
    busy = false;
    // Each round does one of three things: it opens a usable file, it fails, or it removes
    // whatever stood at the name and tries again. Four rounds bound the loop when something keeps
    // reappearing there.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // O_NOFOLLOW makes a symlink fail with ELOOP in place of being followed. O_NONBLOCK makes
        // a FIFO with no reader fail with ENXIO in place of blocking the open.
        UniqueFd fd(openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd && errno == ENOENT) {
            // O_CREAT with O_EXCL guarantees that this call made the file, and it never follows a
            // link at the name. The mode 0644 is still reduced by the umask.
            fd = UniqueFd(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!fd && errno == EEXIST) continue; // made by someone else meanwhile: look again
            if (!fd) return false;
        } else if (!fd && errno != ELOOP && errno != ENXIO && errno != EWOULDBLOCK) {
            return false; // a folder, or no permission
        }
        struct stat info;
        // A usable file must be regular, have exactly one link and be owned by the effective user.
        // A hard link to another file fails the st_nlink check.
        if (fd && fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
            info.st_uid == geteuid()) {
            // The lock is non-blocking. EWOULDBLOCK means a live holder elsewhere, which is
            // reported as busy so that SetUpLogging tries numbered names; any other error is
            // reported as not busy.
            if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                busy = errno == EWOULDBLOCK;
                return false;
            }
            // The file is emptied only after the lock is held, so a log another process is still
            // writing is never truncated.
            if (ftruncate(fd.get(), 0) != 0) return false;
            // On success the descriptor is released from UniqueFd to the FILE, and fclose in
            // CloseFileLocked closes it. If fdopen fails, UniqueFd still owns and closes it.
            FILE* file = fdopen(fd.get(), "w");
            if (!file) return false;
            g_logState.fd = fd.Release();
            g_logState.file = file;
            return true;
        }
        // A link, a FIFO, a file with another name elsewhere or someone else's.
        fd = UniqueFd();
        // With flags 0, unlinkat removes only a non-directory entry and never follows it. ENOENT
        // means someone already removed it, which is fine.
        if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return false;
    }
    // Reached after four rounds of removing something at the name without ever getting a usable
    // file.
    return false;
}

// An unset or empty variable yields 0. strtol also yields 0 for non-numeric text, so "2" gives 2
// while "abc" gives 0.
long DecimalVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : 0;
}

// Sets up NGX's own logging for one initialisation; false without a data path.
bool SetUpLogging(const wchar_t* dataPath, const char* fileName, int minimumLevel,
                  NVSDK_NGX_AppLogCallback callback, bool disableOtherSinks) {
    if (!dataPath) return false;
    // When other sinks are disabled, no file is written unless the override variables name a
    // folder.
    std::string folder = disableOtherSinks ? std::string() : velkor_dlss::Utf8(dataPath);
    const char* override = std::getenv("__NGX_LOG_PATH_OVERRIDE");
    // The override applies only when __NGX_ENABLE_OVERRIDE_LOG_PATH is a nonzero number and
    // __NGX_LOG_PATH_OVERRIDE is set; it then replaces the folder.
    if (DecimalVariable("__NGX_ENABLE_OVERRIDE_LOG_PATH") != 0 && override) folder = override;
    long level = DecimalVariable("__NGX_LOG_LEVEL");
    // The environment can only raise the level above the application's minimum. For example,
    // environment 0 with application 2 gives 2, environment 1 with application 0 gives 1, and a
    // negative environment value with application 0 gives 0.
    if (level < minimumLevel) level = minimumLevel;
    if (level < 0) level = 0;

    std::string opened, unwritable, renamed;
    bool anyFile = false;
    {
        std::lock_guard<std::mutex> lock(g_logState.mutex);
        // The previous file and its lock are dropped first, so each initialisation reopens and
        // empties the log.
        g_logState.CloseFileLocked();
        g_logState.level = static_cast<int>(level);
        // The callback is kept only while logging is on, so a level of 0 also silences the
        // application sink.
        g_logState.callback = level > 0 ? callback : nullptr;
        g_logState.console = level > 0 && !disableOtherSinks;
        if (level <= 0) return true;
        if (folder.empty()) return true;

        // The fileName passed in starts with '/', so this yields "<folder>/nvsdk_ngx.log" for the
        // messages.
        const std::string path = folder + fileName;
        // The folder is the caller's choice (links in its path are followed);
        // nothing below it is.
        std::string error;
        // If the folder cannot be opened, dir stays empty, OpenLockedLocked is skipped and busy
        // remains false, so the folder is reported unwritable.
        const UniqueFd dir = OpenRootFolder(folder, false, error);
        // Drops the leading '/' so that the name is relative to dir for openat and unlinkat.
        const std::string name = std::string(fileName).substr(fileName[0] == '/' ? 1 : 0);
        bool busy = false;
        if (dir && OpenLockedLocked(dir.get(), name, busy)) {
            opened = path;
        } else if (!busy) {
            unwritable = folder;
        } else {
            // Another process writes the log: "<name>_NN.<extension>".
            const size_t dot = name.rfind('.');
            const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
            const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
            renamed = path;
            // Stops at the first numbered file that could be opened and locked; after eight
            // failures no file is used.
            for (int number = 1; number <= 8 && !anyFile; ++number) {
                char numbered[64];
                // A stem long enough to overflow the 64-byte buffer is truncated by snprintf, not
                // overrun.
                std::snprintf(numbered, sizeof numbered, "%s_%02d.%s", stem.c_str(), number, extension.c_str());
                if (OpenLockedLocked(dir.get(), numbered, busy)) {
                    anyFile = true;
                    opened = folder + "/" + numbered;
                }
            }
        }
    }
    // Logged after the block because NGX_LOG locks g_logState.mutex itself, and that mutex is not
    // recursive.
    NGX_LOG(NVSDK_NGX_LOGGING_LEVEL_ON, "App logging hooks successfully initialized");
    if (!unwritable.empty()) {
        NGX_LOG(NVSDK_NGX_LOGGING_LEVEL_ON,
                "Warning: Log file directory (%s) appears unwritable.  Logging to file is disabled",
                unwritable.c_str());
    } else if (!renamed.empty()) {
        NGX_LOG(NVSDK_NGX_LOGGING_LEVEL_ON,
                "Warning: Log file (%s) exists but is unwritable.  Trying renamed file for logging.",
                renamed.c_str());
        if (anyFile) {
            NGX_LOG(NVSDK_NGX_LOGGING_LEVEL_ON, "Warning: Logging to renamed logging file (%s)", opened.c_str());
        } else {
            NGX_LOG(NVSDK_NGX_LOGGING_LEVEL_ON,
                    "Warning: Could not open any log file in given directory (%s).  Logging to file is disabled",
                    folder.c_str());
        }
    } else if (!opened.empty()) {
        NGX_LOG(NVSDK_NGX_LOGGING_LEVEL_ON, "Logging to requested file (%s) enabled successfully", opened.c_str());
    }
    // Only a null dataPath fails. A folder where no file could be opened still returns true, with
    // logging limited to the console and the callback.
    return true;
}

// dlsym yields null for an absent symbol, so optional entry points simply stay null and their
// forwarders report the matching error.
template <typename T>
void Resolve(void* library, const char* name, T& out) {
    out = reinterpret_cast<T>(dlsym(library, name));
}

// Forgets every resolved entry point; the caller holds initMutex.
void ForgetEntryPointsLocked() {
    // Resets every pointer to null; the runtime library itself stays loaded.
    g_layer.runtime = Runtime{};
    g_layer.resolved = false;
}

// The initialisation every form shares; the caller holds initMutex.
NVSDK_NGX_Result CommonInitLocked(const wchar_t* dataPath, PFN_vkGetInstanceProcAddr getInstanceProcAddr,
                                  const NVSDK_NGX_FeatureCommonInfo* info, NVSDK_NGX_Version sdkVersion) {
    // These defaults apply when info is null or sdkVersion is below MIN_COMMON_INFO_VERSION.
    int minimumLevel = 0;
    NVSDK_NGX_AppLogCallback callback = nullptr;
    bool disableOtherSinks = false;
    if (info && sdkVersion >= MIN_COMMON_INFO_VERSION) {
        const NVSDK_NGX_LoggingInfo& logging = info->LoggingInfo;
        // Rejects disabling the other sinks without a callback, which would leave lines with
        // nowhere to go. Also rejects any level above VERBOSE, such as 3.
        if ((logging.DisableOtherLoggingSinks && !logging.LoggingCallback) ||
            static_cast<unsigned int>(logging.MinimumLoggingLevel) > NVSDK_NGX_LOGGING_LEVEL_VERBOSE)
            return NVSDK_NGX_Result_FAIL_InvalidParameter;
        minimumLevel = static_cast<int>(logging.MinimumLoggingLevel);
        callback = logging.LoggingCallback;
        disableOtherSinks = logging.DisableOtherLoggingSinks;
    }
    // Logging is set up on every call, even when the runtime is already resolved, so each
    // initialisation's logging options take effect.
    if (!SetUpLogging(dataPath, "/nvsdk_ngx.log", minimumLevel, callback, disableOtherSinks))
        return NVSDK_NGX_Result_FAIL_UnableToWriteToAppDataPath;
    if (g_layer.resolved) return NVSDK_NGX_Result_Success;

    // A pointer supplied by the application replaces any earlier one. Otherwise the Vulkan loader
    // is opened once and kept until Shutdown1 releases it.
    if (getInstanceProcAddr) {
        g_layer.getInstanceProcAddr = getInstanceProcAddr;
    } else if (!g_layer.getInstanceProcAddr) {
        const char* loaderName = "libvulkan.so.1";
        void* loader = dlopen(loaderName, RTLD_NOW | RTLD_LOCAL);
        if (!loader) {
            NGX_LOG(NVSDK_NGX_LOGGING_LEVEL_ON, "error: %s could not be loaded", loaderName);
            return NVSDK_NGX_Result_FAIL_PlatformError;
        }
        auto found = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
        if (!found) {
            // The loader is closed again when the symbol is missing, so g_layer keeps no half-set
            // loader state.
            dlclose(loader);
            NGX_LOG(NVSDK_NGX_LOGGING_LEVEL_ON, "error: vkGetInstanceProcAddr not a valid entrypoint");
            return NVSDK_NGX_Result_FAIL_PlatformError;
        }
        g_layer.vulkanLibrary = loader;
        g_layer.getInstanceProcAddr = found;
    }

    // Opened once per process through the normal library search and never closed here, so later
    // initialisations reuse the same handle.
    if (!g_layer.runtimeLibrary) {
        g_layer.runtimeLibrary = dlopen("libnvidia-ngx.so.1", RTLD_NOW | RTLD_LOCAL);
        if (g_layer.runtimeLibrary)
            NGX_LOG(NVSDK_NGX_LOGGING_LEVEL_VERBOSE, "Loaded NGXCore from global search paths");
    }
    // A missing runtime is reported as the feature being unsupported, not as a platform error.
    if (!g_layer.runtimeLibrary) return NVSDK_NGX_Result_FAIL_FeatureNotSupported;

    void* lib = g_layer.runtimeLibrary;
    Runtime& r = g_layer.runtime;
    Resolve(lib, "NVSDK_NGX_VULKAN_Init", r.init);
    Resolve(lib, "NVSDK_NGX_VULKAN_Init_Ext", r.initExt);
    Resolve(lib, "NVSDK_NGX_VULKAN_Init_Ext2", r.initExt2);
    Resolve(lib, "NVSDK_NGX_VULKAN_Init_ProjectID", r.initProjectId);
    Resolve(lib, "NVSDK_NGX_VULKAN_Init_ProjectID_Ext", r.initProjectIdExt);
    Resolve(lib, "NVSDK_NGX_VULKAN_Shutdown", r.shutdown);
    Resolve(lib, "NVSDK_NGX_VULKAN_Shutdown1", r.shutdown1);
    Resolve(lib, "NVSDK_NGX_VULKAN_GetParameters", r.getParameters);
    Resolve(lib, "NVSDK_NGX_VULKAN_GetScratchBufferSize", r.getScratchBufferSize);
    Resolve(lib, "NVSDK_NGX_VULKAN_CreateFeature", r.createFeature);
    Resolve(lib, "NVSDK_NGX_VULKAN_CreateFeature1", r.createFeature1);
    Resolve(lib, "NVSDK_NGX_VULKAN_EvaluateFeature", r.evaluateFeature);
    Resolve(lib, "NVSDK_NGX_VULKAN_ReleaseFeature", r.releaseFeature);
    Resolve(lib, "NVSDK_NGX_VULKAN_GetFeatureRequirements", r.getFeatureRequirements);
    Resolve(lib, "NVSDK_NGX_VULKAN_GetFeatureInstanceExtensionRequirements",
            r.getFeatureInstanceExtensionRequirements);
    Resolve(lib, "NVSDK_NGX_VULKAN_GetFeatureDeviceExtensionRequirements", r.getFeatureDeviceExtensionRequirements);
    Resolve(lib, "NVSDK_NGX_VULKAN_AllocateParameters", r.allocateParameters);
    Resolve(lib, "NVSDK_NGX_VULKAN_GetCapabilityParameters", r.getCapabilityParameters);
    Resolve(lib, "NVSDK_NGX_VULKAN_DestroyParameters", r.destroyParameters);
    // These seven are required; the rest are optional and each forwarder checks its own pointer.
    if (!r.init || !r.shutdown || !r.getParameters || !r.getScratchBufferSize || !r.createFeature ||
        !r.evaluateFeature || !r.releaseFeature) {
        // Drops the partial set so that no forwarder calls into an incomplete runtime, and a later
        // init tries the whole resolution again.
        ForgetEntryPointsLocked();
        return NVSDK_NGX_Result_FAIL_FeatureNotSupported;
    }
    g_layer.resolved = true;
    return NVSDK_NGX_Result_Success;
}

// A parameter-object function the layer cannot forward: not initialised yet,
// or a runtime too old to offer it.
NVSDK_NGX_Result MissingParameterFunction() {
    // Before initialisation the pointer is null because nothing is resolved. After it, a null
    // pointer means the runtime lacks the symbol.
    return g_layer.resolved ? NVSDK_NGX_Result_FAIL_OutOfDate : NVSDK_NGX_Result_FAIL_NotInitialized;
}

struct PresetDefault {
    const char* name;
    unsigned int value;
};

// The hint names and the values ApplyPresetDefaults writes when the application left a hint unset
// or at 0; the values are passed on unchanged.
const PresetDefault PRESET_DEFAULTS[] = {
    {"DLSS.Hint.Render.Preset.DLAA", 0x8000000B},
    {"DLSS.Hint.Render.Preset.Quality", 0x8000000B},
    {"DLSS.Hint.Render.Preset.Balanced", 0x8000000B},
    {"DLSS.Hint.Render.Preset.Performance", 0x8000000D},
    {"DLSS.Hint.Render.Preset.UltraPerformance", 0x8000000C},
    {"DLSS.Hint.Render.Preset.UltraQuality", 0x8000000B},
    {"RayReconstruction.Hint.Render.Preset.DLAA", 0x80000006},
    {"RayReconstruction.Hint.Render.Preset.Quality", 0x80000006},
    {"RayReconstruction.Hint.Render.Preset.Balanced", 0x80000006},
    {"RayReconstruction.Hint.Render.Preset.Performance", 0x80000006},
    {"RayReconstruction.Hint.Render.Preset.UltraPerformance", 0x80000006},
    {"RayReconstruction.Hint.Render.Preset.UltraQuality", 0x80000006},
    {"DLSSNR.Hint.Render.Preset", 0x80000002},
};

// Example: a Quality hint the application set to 5 is kept, while an unset or zero Quality hint
// becomes 0x8000000B before the runtime sees the object.
void ApplyPresetDefaults(NVSDK_NGX_Parameter* parameters) {
    if (!parameters || !parameters->methods) return;
    for (const PresetDefault& preset : PRESET_DEFAULTS) {
        unsigned int value = 0;
        // A failed GetUI means the name is not in the object, which is treated the same as a zero
        // value.
        if (NGX_FAILED(parameters->methods->GetUI(parameters, preset.name, &value)) || value == 0)
            parameters->methods->SetUI(parameters, preset.name, preset.value);
    }
}

struct ResultName {
    NVSDK_NGX_Result code;
    const wchar_t* name;
};

// Searched linearly by GetNGXResultAsString. The strings are static literals, so the returned
// pointers never dangle.
const ResultName RESULT_NAMES[] = {
    {NVSDK_NGX_Result_Success, L"NVSDK_NGX_Result_Success"},
    {NVSDK_NGX_Result_Fail, L"NVSDK_NGX_Result_Fail"},
    {NVSDK_NGX_Result_FAIL_FeatureNotSupported, L"NVSDK_NGX_Result_FAIL_FeatureNotSupported"},
    {NVSDK_NGX_Result_FAIL_PlatformError, L"NVSDK_NGX_Result_FAIL_PlatformError"},
    {NVSDK_NGX_Result_FAIL_FeatureAlreadyExists, L"NVSDK_NGX_Result_FAIL_FeatureAlreadyExists"},
    {NVSDK_NGX_Result_FAIL_FeatureNotFound, L"NVSDK_NGX_Result_FAIL_FeatureNotFound"},
    {NVSDK_NGX_Result_FAIL_InvalidParameter, L"NVSDK_NGX_Result_FAIL_InvalidParameter"},
    {NVSDK_NGX_Result_FAIL_ScratchBufferTooSmall, L"NVSDK_NGX_Result_FAIL_ScratchBufferTooSmall"},
    {NVSDK_NGX_Result_FAIL_NotInitialized, L"NVSDK_NGX_Result_FAIL_NotInitialized"},
    {NVSDK_NGX_Result_FAIL_UnsupportedInputFormat, L"NVSDK_NGX_Result_FAIL_UnsupportedInputFormat"},
    {NVSDK_NGX_Result_FAIL_RWFlagMissing, L"NVSDK_NGX_Result_FAIL_RWFlagMissing"},
    {NVSDK_NGX_Result_FAIL_MissingInput, L"NVSDK_NGX_Result_FAIL_MissingInput"},
    {NVSDK_NGX_Result_FAIL_UnableToInitializeFeature, L"NVSDK_NGX_Result_FAIL_UnableToInitializeFeature"},
    {NVSDK_NGX_Result_FAIL_OutOfDate, L"NVSDK_NGX_Result_FAIL_OutOfDate"},
    {NVSDK_NGX_Result_FAIL_OutOfGPUMemory, L"NVSDK_NGX_Result_FAIL_OutOfGPUMemory"},
    {NVSDK_NGX_Result_FAIL_UnsupportedFormat, L"NVSDK_NGX_Result_FAIL_UnsupportedFormat"},
    {NVSDK_NGX_Result_FAIL_UnableToWriteToAppDataPath, L"NVSDK_NGX_Result_FAIL_UnableToWriteToAppDataPath"},
    {NVSDK_NGX_Result_FAIL_UnsupportedParameter, L"NVSDK_NGX_Result_FAIL_UnsupportedParameter"},
    {NVSDK_NGX_Result_FAIL_Denied, L"NVSDK_NGX_Result_FAIL_Denied"},
    {NVSDK_NGX_Result_FAIL_NotImplemented, L"NVSDK_NGX_Result_FAIL_NotImplemented"},
};

} // namespace

extern "C" {

// Answers from the static lists without any initialisation. Its warning reaches the log only if an
// earlier initialisation turned logging on.
NVSDK_NGX_Result NVSDK_NGX_VULKAN_RequiredExtensions(unsigned int* instanceCount, const char*** instanceExtensions,
                                                     unsigned int* deviceCount, const char*** deviceExtensions) {
    NGX_LOG(NVSDK_NGX_LOGGING_LEVEL_ON,
            "warning: NVSDK_NGX_VULKAN_RequiredExtensions will be deprecated in future SDK release. Use "
            "NVSDK_NGX_VULKAN_GetFeatureInstanceExtensionRequirements() and "
            "NVSDK_NGX_VULKAN_GetFeatureRequirements() instead");
    if (!instanceCount || !instanceExtensions || !deviceCount || !deviceExtensions)
        return NVSDK_NGX_Result_FAIL_InvalidParameter;
    *instanceCount = sizeof INSTANCE_EXTENSIONS / sizeof INSTANCE_EXTENSIONS[0];
    *instanceExtensions = const_cast<const char**>(INSTANCE_EXTENSIONS);
    *deviceCount = sizeof DEVICE_EXTENSIONS / sizeof DEVICE_EXTENSIONS[0];
    *deviceExtensions = const_cast<const char**>(DEVICE_EXTENSIONS);
    return NVSDK_NGX_Result_Success;
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_Init_with_ProjectID(
    const char* projectId, NVSDK_NGX_EngineType engineType, const char* engineVersion, const wchar_t* dataPath,
    VkInstance instance, VkPhysicalDevice physicalDevice, VkDevice device,
    PFN_vkGetInstanceProcAddr getInstanceProcAddr, PFN_vkGetDeviceProcAddr getDeviceProcAddr,
    const NVSDK_NGX_FeatureCommonInfo* info, NVSDK_NGX_Version sdkVersion) try {
    // The lock is held across the runtime's own init call, so concurrent initialisations and
    // Shutdown1 run one after another.
    std::lock_guard<std::mutex> lock(g_layer.initMutex);
    const NVSDK_NGX_Result common = CommonInitLocked(dataPath, getInstanceProcAddr, info, sdkVersion);
    if (NGX_FAILED(common)) return common;
    const Runtime& r = g_layer.runtime;
    // The form that takes the proc-address functions is preferred whenever the runtime offers it.
    if (r.initProjectIdExt)
        return r.initProjectIdExt(projectId, engineType, engineVersion, dataPath, instance, physicalDevice, device,
                                  getInstanceProcAddr, getDeviceProcAddr, sdkVersion, info);
    // Both pointers must be given for this refusal; failing here keeps the application's loader
    // functions from being silently dropped. With only one pointer, the call falls through to the
    // plain form.
    if (getInstanceProcAddr && getDeviceProcAddr) {
        NGX_LOG(NVSDK_NGX_LOGGING_LEVEL_ON,
                "error: app passed vkGetInstance/DeviceProcAddr but NGX Core driver does not support the proper "
                "Init entrypoint... Please update your driver.");
        return NVSDK_NGX_Result_FAIL_OutOfDate;
    }
    if (r.initProjectId)
        return r.initProjectId(projectId, engineType, engineVersion, dataPath, instance, physicalDevice, device,
                               sdkVersion, info);
    NGX_LOG(NVSDK_NGX_LOGGING_LEVEL_ON,
            "error: app called Init with ProjectID but NGX Core driver does not support the proper Init "
            "entrypoint... Please update your driver.");
    return NVSDK_NGX_Result_FAIL_OutOfDate;
} catch (...) {
    // No C++ exception leaves the C interface (out of memory while setting up).
    return NVSDK_NGX_Result_Fail;
}

// Only forwards; unlike Shutdown1, it leaves the resolved pointers, the loader and the logging in
// place.
NVSDK_NGX_Result NVSDK_NGX_VULKAN_Shutdown(void) {
    std::lock_guard<std::mutex> lock(g_layer.initMutex);
    if (!g_layer.runtime.shutdown) return NVSDK_NGX_Result_FAIL_NotInitialized;
    return g_layer.runtime.shutdown();
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_Shutdown1(VkDevice device) {
    std::lock_guard<std::mutex> lock(g_layer.initMutex);
    if (!g_layer.runtime.shutdown1) return NVSDK_NGX_Result_FAIL_NotInitialized;
    // The runtime sets this nonzero while it is still in use, and then all layer state is kept.
    // For example, a value of 1 skips the cleanup below.
    uint32_t stillActive = 0;
    const NVSDK_NGX_Result result = g_layer.runtime.shutdown1(device, &stillActive);
    if (!NGX_FAILED(result) && stillActive == 0) {
        if (g_layer.vulkanLibrary) dlclose(g_layer.vulkanLibrary);
        g_layer.vulkanLibrary = nullptr;
        g_layer.getInstanceProcAddr = nullptr;
        ForgetEntryPointsLocked();
        // The log file (and its lock) is given up with the runtime; the next
        // initialisation sets logging up again.
        std::lock_guard<std::mutex> logLock(g_logState.mutex);
        g_logState.CloseFileLocked();
        g_logState.level = 0;
        g_logState.callback = nullptr;
        g_logState.console = false;
    }
    return result;
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetParameters(NVSDK_NGX_Parameter** parameters) {
    if (!g_layer.runtime.getParameters) return NVSDK_NGX_Result_FAIL_NotInitialized;
    return g_layer.runtime.getParameters(parameters);
}

// Uses MissingParameterFunction so the caller can tell an uninitialised layer from a runtime
// without this function.
NVSDK_NGX_Result NVSDK_NGX_VULKAN_AllocateParameters(NVSDK_NGX_Parameter** parameters) {
    if (!g_layer.runtime.allocateParameters) return MissingParameterFunction();
    return g_layer.runtime.allocateParameters(parameters);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetCapabilityParameters(NVSDK_NGX_Parameter** parameters) {
    if (!g_layer.runtime.getCapabilityParameters) return MissingParameterFunction();
    return g_layer.runtime.getCapabilityParameters(parameters);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_DestroyParameters(NVSDK_NGX_Parameter* parameters) {
    if (!g_layer.runtime.destroyParameters) return MissingParameterFunction();
    return g_layer.runtime.destroyParameters(parameters);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetScratchBufferSize(NVSDK_NGX_Feature feature,
                                                       const NVSDK_NGX_Parameter* parameters, size_t* sizeInBytes) {
    if (!g_layer.runtime.getScratchBufferSize) return NVSDK_NGX_Result_FAIL_NotInitialized;
    return g_layer.runtime.getScratchBufferSize(feature, parameters, sizeInBytes);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_CreateFeature(VkCommandBuffer commandBuffer, NVSDK_NGX_Feature feature,
                                                NVSDK_NGX_Parameter* parameters, NVSDK_NGX_Handle** handle) {
    // Presets are filled before the initialisation check, in whatever object the caller passed; a
    // null object is skipped inside ApplyPresetDefaults.
    ApplyPresetDefaults(parameters);
    if (!g_layer.runtime.createFeature) return NVSDK_NGX_Result_FAIL_NotInitialized;
    return g_layer.runtime.createFeature(commandBuffer, feature, parameters, handle);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_CreateFeature1(VkDevice device, VkCommandBuffer commandBuffer,
                                                 NVSDK_NGX_Feature feature, NVSDK_NGX_Parameter* parameters,
                                                 NVSDK_NGX_Handle** handle) {
    ApplyPresetDefaults(parameters);
    if (!g_layer.runtime.createFeature1) return NVSDK_NGX_Result_FAIL_NotInitialized;
    return g_layer.runtime.createFeature1(device, commandBuffer, feature, parameters, handle);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_EvaluateFeature_C(VkCommandBuffer commandBuffer, const NVSDK_NGX_Handle* handle,
                                                    const NVSDK_NGX_Parameter* parameters,
                                                    PFN_NVSDK_NGX_ProgressCallback_C callback) {
    if (!g_layer.runtime.evaluateFeature) return NVSDK_NGX_Result_FAIL_NotInitialized;
    // Stored for this thread just for the call and cleared afterwards. With no callback, the
    // runtime gets null and the adapter is never involved.
    t_progress = callback;
    const NVSDK_NGX_Result result =
        g_layer.runtime.evaluateFeature(commandBuffer, handle, parameters, callback ? ProgressAdapter : nullptr);
    t_progress = nullptr;
    return result;
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_ReleaseFeature(NVSDK_NGX_Handle* handle) {
    if (!g_layer.runtime.releaseFeature) return NVSDK_NGX_Result_FAIL_NotInitialized;
    return g_layer.runtime.releaseFeature(handle);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetFeatureRequirements(VkInstance instance, VkPhysicalDevice physicalDevice,
                                                         const NVSDK_NGX_FeatureDiscoveryInfo* info,
                                                         NVSDK_NGX_FeatureRequirement* supported) {
    // Discovery queries report NotImplemented, not NotInitialized, when their entry point is
    // missing.
    if (!g_layer.runtime.getFeatureRequirements) return NVSDK_NGX_Result_FAIL_NotImplemented;
    return g_layer.runtime.getFeatureRequirements(instance, physicalDevice, info, supported);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetFeatureInstanceExtensionRequirements(const NVSDK_NGX_FeatureDiscoveryInfo* info,
                                                                         uint32_t* count,
                                                                         VkExtensionProperties** extensions) {
    if (!g_layer.runtime.getFeatureInstanceExtensionRequirements) return NVSDK_NGX_Result_FAIL_NotImplemented;
    return g_layer.runtime.getFeatureInstanceExtensionRequirements(info, count, extensions);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetFeatureDeviceExtensionRequirements(VkInstance instance,
                                                                       VkPhysicalDevice physicalDevice,
                                                                       const NVSDK_NGX_FeatureDiscoveryInfo* info,
                                                                       uint32_t* count,
                                                                       VkExtensionProperties** extensions) {
    if (!g_layer.runtime.getFeatureDeviceExtensionRequirements) return NVSDK_NGX_Result_FAIL_NotImplemented;
    return g_layer.runtime.getFeatureDeviceExtensionRequirements(instance, physicalDevice, info, count, extensions);
}

// Any value not in the table, including unlisted failures, maps to one fixed literal.
const wchar_t* GetNGXResultAsString(NVSDK_NGX_Result result) {
    for (const ResultName& entry : RESULT_NAMES) {
        if (entry.code == result) return entry.name;
    }
    return L"unknown NVSDK_NGX_Result value";
}

// These wrappers dispatch through the object's method table in its fixed slot order; `p` and its
// table are used unchecked, so both must be valid.
void NVSDK_NGX_Parameter_SetULL(NVSDK_NGX_Parameter* p, const char* name, unsigned long long value) {
    p->methods->SetULL(p, name, value);
}
void NVSDK_NGX_Parameter_SetF(NVSDK_NGX_Parameter* p, const char* name, float value) {
    p->methods->SetF(p, name, value);
}
void NVSDK_NGX_Parameter_SetD(NVSDK_NGX_Parameter* p, const char* name, double value) {
    p->methods->SetD(p, name, value);
}
void NVSDK_NGX_Parameter_SetUI(NVSDK_NGX_Parameter* p, const char* name, unsigned int value) {
    p->methods->SetUI(p, name, value);
}
void NVSDK_NGX_Parameter_SetI(NVSDK_NGX_Parameter* p, const char* name, int value) {
    p->methods->SetI(p, name, value);
}
void NVSDK_NGX_Parameter_SetD3d11Resource(NVSDK_NGX_Parameter* p, const char* name, ID3D11Resource* value) {
    p->methods->SetD3d11Resource(p, name, value);
}
void NVSDK_NGX_Parameter_SetD3d12Resource(NVSDK_NGX_Parameter* p, const char* name, ID3D12Resource* value) {
    p->methods->SetD3d12Resource(p, name, value);
}
void NVSDK_NGX_Parameter_SetVoidPointer(NVSDK_NGX_Parameter* p, const char* name, void* value) {
    p->methods->SetVoidPointer(p, name, value);
}
NVSDK_NGX_Result NVSDK_NGX_Parameter_GetULL(NVSDK_NGX_Parameter* p, const char* name, unsigned long long* value) {
    return p->methods->GetULL(p, name, value);
}
NVSDK_NGX_Result NVSDK_NGX_Parameter_GetF(NVSDK_NGX_Parameter* p, const char* name, float* value) {
    return p->methods->GetF(p, name, value);
}
NVSDK_NGX_Result NVSDK_NGX_Parameter_GetD(NVSDK_NGX_Parameter* p, const char* name, double* value) {
    return p->methods->GetD(p, name, value);
}
NVSDK_NGX_Result NVSDK_NGX_Parameter_GetUI(NVSDK_NGX_Parameter* p, const char* name, unsigned int* value) {
    return p->methods->GetUI(p, name, value);
}
NVSDK_NGX_Result NVSDK_NGX_Parameter_GetI(NVSDK_NGX_Parameter* p, const char* name, int* value) {
    return p->methods->GetI(p, name, value);
}
NVSDK_NGX_Result NVSDK_NGX_Parameter_GetD3d11Resource(NVSDK_NGX_Parameter* p, const char* name,
                                                      ID3D11Resource** value) {
    return p->methods->GetD3d11Resource(p, name, value);
}
NVSDK_NGX_Result NVSDK_NGX_Parameter_GetD3d12Resource(NVSDK_NGX_Parameter* p, const char* name,
                                                      ID3D12Resource** value) {
    return p->methods->GetD3d12Resource(p, name, value);
}
NVSDK_NGX_Result NVSDK_NGX_Parameter_GetVoidPointer(NVSDK_NGX_Parameter* p, const char* name, void** value) {
    return p->methods->GetVoidPointer(p, name, value);
}

} // extern "C"
