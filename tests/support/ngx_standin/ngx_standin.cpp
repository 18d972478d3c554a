// A stand-in for NVIDIA's NGX runtime (built as libnvidia-ngx.so.1 in a folder
// of its own, found through LD_LIBRARY_PATH) for the DLSS module's tests. It
// exports the runtime's entry points in the runtime's own call forms and is
// written from NVIDIA's published interface independently of the module's
// declarations: its parameter object is a C++ class with the 17 virtual
// methods, its structures are spelled out here with their offsets checked.
//
// Built in variants (preprocessor):
//   STANDIN_OLD_DRIVER  no NVSDK_NGX_VULKAN_Init_ProjectID_Ext (only the plain
//                       project-id form)
//
// Environment, read at each entry-point call:
//   VELKOR_NGX_STANDIN      comma-separated key=value answers (hex or decimal):
//     init=<code>           result of the initialisation (default 1)
//     caps=<code>|null      result of GetCapabilityParameters; null: success
//                           with no object (default 1)
//     available=<n>         "SuperSampling.Available" (default 1); "-" absent
//     needsdriver=<n>       "SuperSampling.NeedsUpdatedDriver" (default 0)
//     initresult=<code>     "SuperSampling.FeatureInitResult" (absent by default)
//     create=<code>         result of feature creation (default 1)
//     evaluate=<code>       result of an evaluation (default 1)
//     stillactive=<n>       what Shutdown1 reports as still in use (default 0)
//     say=<text>            at initialisation, passed to the application's log
//                           callback (level 1) when it gave one
//   VELKOR_NGX_STANDIN_LOG  a file that receives one line per call with its
//                           decoded arguments (see Record calls below).
// Evaluation records a real blit of "Color" into "Output" (layout GENERAL,
// nearest filter, the subresource ranges of the resource descriptions) into
// the command buffer, through the device entry points given at initialisation.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

// Gives each entry point C linkage and default visibility, so it appears under its plain name in
// the library's dynamic symbol table even when the rest is built hidden.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---- The runtime's side of the interface, spelled out independently ----
using Result = uint32_t;
// The success code that entry points and parameter getters return; ControlNumber defaults use it,
// so an absent control key means success.
constexpr Result OK = 1;
constexpr Result NOT_FOUND = 0xBAD00004; // a value that was never set
// Returned for null required arguments: a null name or out pointer in a getter, or a null out,
// handle or parameter object at an entry point.
constexpr Result INVALID = 0xBAD00005;

// DescribeInit reads the paths array only when it is non-null, up to count entries.
struct PathList {
    const wchar_t* const* paths;
    unsigned int count;
};
// FinishInit calls callback with the "say" text, level 1 and 0 as the last argument; minimumLevel
// and disableOthers are only recorded.
struct Logging {
    void (*callback)(const char*, int, int);
    int minimumLevel;
    bool disableOthers;
};
struct CommonInfo {
    PathList pathList;
    void* internal;
    Logging logging;
};
// These offsets hold for a 64-bit build, where PathList takes 16 bytes with padding after count;
// adding, removing or reordering a field fails the build here instead of misreading the caller's
// structure.
static_assert(offsetof(CommonInfo, internal) == 16 && offsetof(CommonInfo, logging) == 24 &&
                  offsetof(CommonInfo, logging.minimumLevel) == 32 &&
                  offsetof(CommonInfo, logging.disableOthers) == 36 && sizeof(CommonInfo) == 40,
              "common information layout");

// RecordBlit takes each image's blit subresource from range and its extent from width and height.
struct ImageResource {
    VkImageView view;
    VkImage image;
    VkImageSubresourceRange range;
    VkFormat format;
    uint32_t width;
    uint32_t height;
};
struct VulkanResource {
    ImageResource image; // the union's larger member
    int type;            // 0 image view, 1 buffer
    bool readWrite;
};
// ImageResource is 48 bytes (two 8-byte handles, a 20-byte range, format, width, height), so type
// sits at 48 and the padded whole at 56.
static_assert(offsetof(ImageResource, range) == 16 && offsetof(ImageResource, format) == 36 &&
                  offsetof(ImageResource, width) == 40 && offsetof(ImageResource, height) == 44 &&
                  offsetof(VulkanResource, type) == 48 && offsetof(VulkanResource, readWrite) == 52 &&
                  sizeof(VulkanResource) == 56,
              "Vulkan resource layout");

// Created by CreateCommon with an id from Session::nextFeature and deleted by ReleaseFeature; the
// caller only passes it back.
struct Handle {
    unsigned int id;
};

// ---- Control and recording ----
std::string g_logPath;

// Returns the value of the first comma-separated item that starts with key and "=", else fallback.
// With VELKOR_NGX_STANDIN="init=0x5,caps=null", Control("caps", "1") skips "init=0x5", moves start
// to 9 and returns "null". The "=" in want keeps "init" from matching "initresult=...". The
// variable is read on every call, so a test may change it between entry-point calls.
std::string Control(const char* key, const char* fallback) {
    const char* all = std::getenv("VELKOR_NGX_STANDIN");
    if (!all) return fallback;
    const std::string text = all;
    const std::string want = std::string(key) + "=";
    size_t start = 0;
    // "<=" lets an empty variable or a trailing comma yield one empty item, which never matches;
    // start then passes the end and the loop stops.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        if (item.compare(0, want.size(), want) == 0) return item.substr(want.size());
        start = end + 1;
    }
    return fallback;
}

// strtoul with base 0 takes "0x" hex, leading-zero octal and decimal, so "0x10" and "16" both give
// 16; text that is no number gives 0. An absent key, or "key=" with nothing after it, gives
// fallback.
uint32_t ControlNumber(const char* key, uint32_t fallback) {
    const std::string value = Control(key, "");
    if (value.empty()) return fallback;
    return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
}

// Called at the start of most entry points so Record follows the current VELKOR_NGX_STANDIN_LOG;
// an unset variable empties g_logPath and turns recording off.
void RefreshLogPath() {
    const char* path = std::getenv("VELKOR_NGX_STANDIN_LOG");
    g_logPath = path ? path : "";
}

void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Opens, appends and closes the file for each line, so every line is on disk when the call returns
// and several processes can append to one file; an empty path or a failed open drops the line.
void Record(const char* format, ...) {
    if (g_logPath.empty()) return;
    FILE* f = std::fopen(g_logPath.c_str(), "a");
    if (!f) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fputc('\n', f);
    std::fclose(f);
}

// Treats each wchar_t as one code point (32 bits on Linux) and picks the 1- to 4-byte UTF-8 form
// by range: é (0xE9) is below 0x800 and gives 0xC3 0xA9. A null pointer gives an empty string.
std::string Utf8(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) {
        const uint32_t c = static_cast<uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Pointers and handles are logged only as "set" or "null", so log lines carry no addresses and
// tests can compare them exactly.
const char* SetOrNull(const void* p) { return p ? "set" : "null"; }

// ---- The parameter object: the published method order, as C++ virtuals ----
class Parameter final {
public:
    // The caller calls these through the virtual table, so their declaration order is the slot
    // layout it relies on; inserting, removing or reordering a virtual shifts every later slot.
    // Each Set funnels into Store with a kind letter and a log label.
    virtual void Set(const char* name, unsigned long long value) { Store(name, 'L', "ull", value, 0, nullptr); }
    virtual void Set(const char* name, float value) { Store(name, 'F', "f", 0, value, nullptr); }
    virtual void Set(const char* name, double value) { Store(name, 'D', "d", 0, value, nullptr); }
    virtual void Set(const char* name, unsigned int value) { Store(name, 'U', "ui", value, 0, nullptr); }
    // The int is sign-extended into integer, so Set(-1) stores 0xFFFFFFFFFFFFFFFF and Integer
    // later returns -1; real also keeps -1.
    virtual void Set(const char* name, int value) {
        Store(name, 'I', "i", static_cast<unsigned long long>(static_cast<long long>(value)), value, nullptr);
    }
    // The three pointer overloads share kind 'P' and differ only in the log label, so a value set
    // through one pointer type reads back through any pointer Get.
    virtual void Set(const char* name, struct ID3D11Resource* value) { Store(name, 'P', "d3d11", 0, 0, value); }
    virtual void Set(const char* name, struct ID3D12Resource* value) { Store(name, 'P', "d3d12", 0, 0, value); }
    virtual void Set(const char* name, void* value) { Store(name, 'P', "ptr", 0, 0, value); }
    // Numeric getters convert from whatever numeric kind was stored: an int -1 read as unsigned
    // int gives 0xFFFFFFFF, a float 2.5 read as int gives 2; a pointer value gives NOT_FOUND.
    virtual Result Get(const char* name, unsigned long long* out) const { return Number(name, "ull", out); }
    virtual Result Get(const char* name, float* out) const { return Number(name, "f", out); }
    virtual Result Get(const char* name, double* out) const { return Number(name, "d", out); }
    virtual Result Get(const char* name, unsigned int* out) const { return Number(name, "ui", out); }
    virtual Result Get(const char* name, int* out) const { return Number(name, "i", out); }
    virtual Result Get(const char* name, struct ID3D11Resource** out) const { return Pointer(name, "d3d11", out); }
    virtual Result Get(const char* name, struct ID3D12Resource** out) const { return Pointer(name, "d3d12", out); }
    virtual Result Get(const char* name, void** out) const { return Pointer(name, "ptr", out); }
    // Afterwards every name reads as NOT_FOUND until set again.
    virtual void Reset() {
        Record("reset");
        m_values.clear();
    }

    // The stand-in's own access (not through the table).
    const void* PointerValue(const char* name) const {
        // Missing names and non-pointer values both give null, which the resource helpers treat as
        // an unattached image.
        auto it = m_values.find(name);
        return it == m_values.end() || it->second.kind != 'P' ? nullptr : it->second.pointer;
    }
    // Counts a name of any kind, pointers included.
    bool Has(const char* name) const { return m_values.count(name) != 0; }
    long long Integer(const char* name) const {
        auto it = m_values.find(name);
        // An absent name gives -1, the same as a stored -1; reals are truncated toward zero, so
        // 1.9 gives 1.
        if (it == m_values.end()) return -1;
        return it->second.kind == 'F' || it->second.kind == 'D' ? static_cast<long long>(it->second.real)
                                                                 : static_cast<long long>(it->second.integer);
    }

private:
    // Only the member chosen by kind is read back, except that Store fills real for the integer
    // kinds too.
    struct Value {
        char kind; // L, U, I (integers), F, D (reals), P (pointer)
        unsigned long long integer;
        double real;
        void* pointer;
    };

    void Store(const char* name, char kind, const char* label, unsigned long long integer, double real,
               void* pointer) {
        // A null name is neither logged nor stored.
        if (!name) return;
        // Each Set logs one line such as "set ui Width 1920" before storing; the signed kind
        // prints through %lld, so a stored -1 shows as -1.
        if (!g_logPath.empty()) {
            if (kind == 'P')
                Record("set %s %s %s", label, name, SetOrNull(pointer));
            else if (kind == 'F' || kind == 'D')
                Record("set %s %s %g", label, name, real);
            else if (kind == 'I')
                Record("set %s %s %lld", label, name, static_cast<long long>(integer));
            else
                Record("set %s %s %llu", label, name, integer);
        }
        // operator[] creates or overwrites, so setting a name again replaces its earlier value and
        // kind, whatever type it had.
        Value& v = m_values[name];
        // The whole Value is replaced, so a numeric Set also clears a pointer stored earlier under
        // the same name.
        v = Value{kind, integer, kind == 'L' || kind == 'U' ? static_cast<double>(integer) : real, pointer};
    }

    template <typename T>
    Result Number(const char* name, const char* label, T* out) const {
        // The read is logged before the arguments are checked, so even a rejected call shows up,
        // as "(null)" for a missing name.
        if (!g_logPath.empty()) Record("get %s %s", label, name ? name : "(null)");
        if (!name || !out) return INVALID;
        auto it = m_values.find(name);
        if (it == m_values.end() || it->second.kind == 'P') return NOT_FOUND;
        const Value& v = it->second;
        *out = v.kind == 'F' || v.kind == 'D' ? static_cast<T>(v.real) : static_cast<T>(v.integer);
        return OK;
    }

    template <typename T>
    Result Pointer(const char* name, const char* label, T** out) const {
        if (!g_logPath.empty()) Record("get %s %s", label, name ? name : "(null)");
        if (!name || !out) return INVALID;
        auto it = m_values.find(name);
        // Numeric values under the name give NOT_FOUND rather than a converted pointer.
        if (it == m_values.end() || it->second.kind != 'P') return NOT_FOUND;
        *out = static_cast<T*>(it->second.pointer);
        return OK;
    }

    // Keys are copies of the names, so the caller's strings need not outlive Set.
    std::unordered_map<std::string, Value> m_values;
};

// ---- Runtime state ----
struct Session {
    // device and getDeviceProcAddr are what RecordBlit needs; FinishInit sets them, Shutdown1
    // clears both, Shutdown clears only the lookup.
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr getDeviceProcAddr = nullptr;
    int active = 0;
    // Ids start at 1 and keep counting across shutdowns, since neither shutdown resets this field.
    unsigned int nextFeature = 1;
};
// One session per process; a second initialisation overwrites the first.
Session g_session;

// Writes one line per initialisation. paths is the count and then each entry, so entries "/a" and
// "/b" give "2:/a:/b"; with a null array only the count remains, and without info the later fields
// show "-" or -1.
void DescribeInit(const char* form, const char* project, int engine, const char* version, const wchar_t* dataPath,
                  VkInstance instance, VkPhysicalDevice physical, VkDevice device, const void* gipa,
                  const void* gdpa, uint32_t sdk, const CommonInfo* info) {
    std::string paths;
    if (info) {
        paths = std::to_string(info->pathList.count);
        for (unsigned int i = 0; i < info->pathList.count && info->pathList.paths; ++i)
            paths += ":" + Utf8(info->pathList.paths[i]);
    }
    Record("%s project=%s engine=%d version=%s data=%s instance=%s physical=%s device=%s gipa=%s gdpa=%s "
           "sdk=0x%x info=%s paths=%s internal=%s callback=%s level=%d disable=%d",
           form, project ? project : "(null)", engine, version ? version : "(null)", Utf8(dataPath).c_str(),
           SetOrNull(instance), SetOrNull(physical), SetOrNull(device), SetOrNull(gipa), SetOrNull(gdpa), sdk,
           SetOrNull(info), paths.c_str(), info ? SetOrNull(info->internal) : "-",
           info ? SetOrNull(reinterpret_cast<const void*>(info->logging.callback)) : "-",
           info ? info->logging.minimumLevel : -1, info ? static_cast<int>(info->logging.disableOthers) : -1);
}

Result FinishInit(VkDevice device, PFN_vkGetDeviceProcAddr gdpa, const CommonInfo* info) {
    // The "init" control decides the result before any state changes, so a failed initialisation
    // leaves the session untouched and makes no callback.
    const Result result = ControlNumber("init", OK);
    if (result != OK) return result;
    g_session.device = device;
    g_session.getDeviceProcAddr = gdpa;
    g_session.active = 1;
    const std::string say = Control("say", "");
    // The "\r\n"-terminated text is a temporary that lives until the end of this statement, so the
    // pointer is valid only during the callback.
    if (!say.empty() && info && info->logging.callback) info->logging.callback((say + "\r\n").c_str(), 1, 0);
    return OK;
}

// Formats every field of an attached resource, e.g. "mip=0+1 layer=0+1" for base and count;
// snprintf cuts the line at 255 characters.
std::string DescribeResource(const Parameter* p, const char* name) {
    const auto* r = static_cast<const VulkanResource*>(p->PointerValue(name));
    if (!r) return "null";
    char text[256];
    std::snprintf(text, sizeof text, "view=%s image=%s aspect=%u mip=%u+%u layer=%u+%u format=%d %ux%u type=%d rw=%d",
                  SetOrNull(r->image.view), SetOrNull(r->image.image), r->image.range.aspectMask,
                  r->image.range.baseMipLevel, r->image.range.levelCount, r->image.range.baseArrayLayer,
                  r->image.range.layerCount, static_cast<int>(r->image.format), r->image.width, r->image.height,
                  r->type, static_cast<int>(r->readWrite));
    return text;
}

// Records the blit Color -> Output into the command buffer.
void RecordBlit(VkCommandBuffer commandBuffer, const Parameter* p) {
    const auto* color = static_cast<const VulkanResource*>(p->PointerValue("Color"));
    const auto* output = static_cast<const VulkanResource*>(p->PointerValue("Output"));
    // Any missing piece means nothing is recorded and no error is reported. The plain Init and
    // Init_ProjectID forms leave getDeviceProcAddr null, so only after Init_ProjectID_Ext does an
    // evaluation record a blit.
    if (!color || !output || !commandBuffer || !g_session.getDeviceProcAddr || !g_session.device) return;
    // vkCmdBlitImage is looked up on each evaluation through the function given at initialisation,
    // since the library links no Vulkan prototypes.
    auto blit = reinterpret_cast<PFN_vkCmdBlitImage>(g_session.getDeviceProcAddr(g_session.device, "vkCmdBlitImage"));
    if (!blit) return;
    const VkImageSubresourceRange& from = color->image.range;
    const VkImageSubresourceRange& to = output->image.range;
    // Zero initialisation leaves both offsets[0] at the origin; offsets[1] are the full extents
    // with depth 1, so a 960x540 Color blitted into a 1920x1080 Output is scaled by two each way.
    VkImageBlit region{};
    // Only each range's base mip level is used, since a blit subresource names one level.
    region.srcSubresource = {from.aspectMask, from.baseMipLevel, from.baseArrayLayer, from.layerCount};
    region.srcOffsets[1] = {static_cast<int32_t>(color->image.width), static_cast<int32_t>(color->image.height), 1};
    region.dstSubresource = {to.aspectMask, to.baseMipLevel, to.baseArrayLayer, to.layerCount};
    region.dstOffsets[1] = {static_cast<int32_t>(output->image.width), static_cast<int32_t>(output->image.height), 1};
    // Both images must already be in GENERAL layout when the command buffer runs; no barrier is
    // recorded.
    blit(commandBuffer, color->image.image, VK_IMAGE_LAYOUT_GENERAL, output->image.image, VK_IMAGE_LAYOUT_GENERAL, 1,
         &region, VK_FILTER_NEAREST);
}

// Builds a new object the caller owns and frees through DestroyParameters, and always reports OK.
// needsdriver is always set, 0 by default; initresult only when given.
Result NewCapabilities(Parameter** out) {
    auto* p = new Parameter();
    const std::string available = Control("available", "1");
    // "-" leaves the key out, so a getter sees NOT_FOUND rather than 0; any other text is parsed
    // signed with base 0.
    if (available != "-") p->Set("SuperSampling.Available", static_cast<int>(std::strtol(available.c_str(), nullptr, 0)));
    p->Set("SuperSampling.NeedsUpdatedDriver", static_cast<int>(ControlNumber("needsdriver", 0)));
    const std::string initResult = Control("initresult", "");
    if (!initResult.empty())
        p->Set("SuperSampling.FeatureInitResult", static_cast<int>(std::strtoul(initResult.c_str(), nullptr, 0)));
    *out = p;
    return OK;
}

Result CreateCommon(const char* form, VkDevice device, VkCommandBuffer commandBuffer, int feature, Parameter* p,
                    Handle** handle) {
    RefreshLogPath();
    // The control result is fixed and logged first, so a forced failure is recorded with its code
    // and returned even when the handle or parameter pointer is null.
    const Result result = ControlNumber("create", OK);
    std::string presets;
    if (p) {
        // Each preset prints in hex in this fixed order; an absent one prints Integer's -1 as
        // ffffffffffffffff, so with only Quality set to 2 the list starts
        // "ffffffffffffffff,2,ffffffffffffffff".
        for (const char* name : {"DLSS.Hint.Render.Preset.DLAA", "DLSS.Hint.Render.Preset.Quality",
                                 "DLSS.Hint.Render.Preset.Balanced", "DLSS.Hint.Render.Preset.Performance",
                                 "DLSS.Hint.Render.Preset.UltraPerformance", "DLSS.Hint.Render.Preset.UltraQuality",
                                 "RayReconstruction.Hint.Render.Preset.Quality", "DLSSNR.Hint.Render.Preset"}) {
            // 32 bytes hold a comma, 16 hex digits and the terminator.
            char item[32];
            std::snprintf(item, sizeof item, "%s%llx", presets.empty() ? "" : ",",
                          static_cast<unsigned long long>(p->Integer(name)));
            presets += item;
        }
    }
    // The images a creation finds attached (a runtime may read them): each one
    // "set" or "null".
    std::string images;
    for (const char* name : {"Color", "Output", "Depth", "MotionVectors"}) {
        if (!images.empty()) images += ",";
        // Without a parameter object every entry reads "-".
        images += p ? SetOrNull(p->PointerValue(name)) : "-";
    }
    // Absent sizes, quality and flags print as -1; the result prints as eight hex digits.
    Record("%s device=%s cmd=%s feature=%d size=%lldx%lld->%lldx%lld quality=%lld flags=0x%llx presets=%s images=%s "
           "-> 0x%08X",
           form, SetOrNull(device), SetOrNull(commandBuffer), feature, p ? p->Integer("Width") : -1,
           p ? p->Integer("Height") : -1, p ? p->Integer("OutWidth") : -1, p ? p->Integer("OutHeight") : -1,
           p ? p->Integer("PerfQualityValue") : -1, p ? p->Integer("DLSS.Feature.Create.Flags") : -1,
           presets.c_str(), images.c_str(), result);
    if (result != OK) return result;
    // The new Handle belongs to the caller until ReleaseFeature deletes it.
    if (!handle || !p) return INVALID;
    *handle = new Handle{g_session.nextFeature++};
    return OK;
}

} // namespace

// Records only the id, data path and sdk, ignores instance and physical device, and gives
// FinishInit no device-function lookup, so later evaluations record no blit.
EXPORT Result NVSDK_NGX_VULKAN_Init(unsigned long long appId, const wchar_t* dataPath, VkInstance instance,
                                    VkPhysicalDevice physical, VkDevice device, uint32_t sdk, const CommonInfo* info) {
    RefreshLogPath();
    Record("init_app app=%llu data=%s sdk=0x%x", appId, Utf8(dataPath).c_str(), sdk);
    (void)instance, (void)physical;
    return FinishInit(device, nullptr, info);
}

#ifndef STANDIN_OLD_DRIVER
// The only form that receives gdpa, which FinishInit keeps for RecordBlit; STANDIN_OLD_DRIVER
// builds leave this symbol out.
EXPORT Result NVSDK_NGX_VULKAN_Init_ProjectID_Ext(const char* project, int engine, const char* version,
                                                  const wchar_t* dataPath, VkInstance instance,
                                                  VkPhysicalDevice physical, VkDevice device,
                                                  PFN_vkGetInstanceProcAddr gipa, PFN_vkGetDeviceProcAddr gdpa,
                                                  uint32_t sdk, const CommonInfo* info) {
    RefreshLogPath();
    DescribeInit("init_project_ext", project, engine, version, dataPath, instance, physical, device,
                 reinterpret_cast<const void*>(gipa), reinterpret_cast<const void*>(gdpa), sdk, info);
    return FinishInit(device, gdpa, info);
}
#endif

// Logs the same line as the extended form, with gipa and gdpa shown as null.
EXPORT Result NVSDK_NGX_VULKAN_Init_ProjectID(const char* project, int engine, const char* version,
                                              const wchar_t* dataPath, VkInstance instance, VkPhysicalDevice physical,
                                              VkDevice device, uint32_t sdk, const CommonInfo* info) {
    RefreshLogPath();
    DescribeInit("init_project", project, engine, version, dataPath, instance, physical, device, nullptr, nullptr,
                 sdk, info);
    return FinishInit(device, nullptr, info);
}

EXPORT Result NVSDK_NGX_VULKAN_Shutdown() {
    RefreshLogPath();
    Record("shutdown");
    // Keeps the device and the id counter but drops the lookup and marks the session inactive, so
    // evaluations record nothing until the next initialisation.
    g_session = Session{g_session.device, nullptr, 0, g_session.nextFeature};
    return OK;
}

EXPORT Result NVSDK_NGX_VULKAN_Shutdown1(VkDevice device, uint32_t* stillActive) {
    RefreshLogPath();
    const uint32_t still = ControlNumber("stillactive", 0);
    // flag shows what the caller left in *stillActive beforehand: "0", "?" for any other value, or
    // "null" without a pointer; the "stillactive" answer is written after.
    Record("shutdown1 device=%s flag=%s", SetOrNull(device), stillActive ? (*stillActive == 0 ? "0" : "?") : "null");
    if (stillActive) *stillActive = still;
    // Unlike Shutdown, also forgets the device.
    g_session.active = 0;
    g_session.getDeviceProcAddr = nullptr;
    g_session.device = VK_NULL_HANDLE;
    return OK;
}

EXPORT Result NVSDK_NGX_VULKAN_GetParameters(Parameter** out) {
    RefreshLogPath();
    Record("get_parameters");
    // Gives the same content as GetCapabilityParameters but ignores the "caps" control.
    return out ? NewCapabilities(out) : INVALID;
}

EXPORT Result NVSDK_NGX_VULKAN_AllocateParameters(Parameter** out) {
    RefreshLogPath();
    Record("allocate_parameters");
    if (!out) return INVALID;
    *out = new Parameter();
    return OK;
}

EXPORT Result NVSDK_NGX_VULKAN_GetCapabilityParameters(Parameter** out) {
    RefreshLogPath();
    const std::string caps = Control("caps", "1");
    // caps is read before logging, so the line shows the configured answer even when out is null.
    Record("capability_parameters -> %s", caps.c_str());
    if (!out) return INVALID;
    if (caps == "null") {
        *out = nullptr;
        return OK;
    }
    // Any other text is a result code: "caps=0x10" returns 16 with *out untouched, and text that
    // is no number gives 0, also a failure.
    const Result result = static_cast<Result>(std::strtoul(caps.c_str(), nullptr, 0));
    if (result != OK) return result;
    return NewCapabilities(out);
}

EXPORT Result NVSDK_NGX_VULKAN_DestroyParameters(Parameter* p) {
    RefreshLogPath();
    Record("destroy_parameters %s", SetOrNull(p));
    // Deletes objects from the getters or AllocateParameters; deleting null does nothing.
    delete p;
    return OK;
}

EXPORT Result NVSDK_NGX_VULKAN_GetScratchBufferSize(int feature, const Parameter* p, size_t* size) {
    RefreshLogPath();
    Record("scratch feature=%d parameters=%s", feature, SetOrNull(p));
    // Always reports that no scratch memory is needed.
    if (size) *size = 0;
    return OK;
}

EXPORT Result NVSDK_NGX_VULKAN_CreateFeature(VkCommandBuffer commandBuffer, int feature, Parameter* p,
                                             Handle** handle) {
    // This form has no device, so the line shows "device=null".
    return CreateCommon("create", VK_NULL_HANDLE, commandBuffer, feature, p, handle);
}

EXPORT Result NVSDK_NGX_VULKAN_CreateFeature1(VkDevice device, VkCommandBuffer commandBuffer, int feature,
                                              Parameter* p, Handle** handle) {
    return CreateCommon("create1", device, commandBuffer, feature, p, handle);
}

EXPORT Result NVSDK_NGX_VULKAN_EvaluateFeature(VkCommandBuffer commandBuffer, const Handle* handle,
                                               const Parameter* p, void (*progress)(float, bool*)) {
    // All logging work is skipped when neither a path is cached nor the variable set; if the
    // variable appears later, the path is refreshed here.
    if (!g_logPath.empty() || std::getenv("VELKOR_NGX_STANDIN_LOG")) {
        RefreshLogPath();
        Record("evaluate cmd=%s feature=%u callback=%s", SetOrNull(commandBuffer), handle ? handle->id : 0u,
               SetOrNull(reinterpret_cast<const void*>(progress)));
        if (p) {
            // After the summary line, one indented line per image, "null" when not attached.
            for (const char* name : {"Color", "Output", "Depth", "MotionVectors"})
                Record("  %s %s", name, DescribeResource(p, name).c_str());
        }
    }
    const std::string evaluate = Control("evaluate", "");
    // Unlike "create", an absent or empty "evaluate" skips the check instead of using a default;
    // any given code other than OK returns before the argument check and the blit.
    if (!evaluate.empty()) {
        const Result result = static_cast<Result>(std::strtoul(evaluate.c_str(), nullptr, 0));
        if (result != OK) return result;
    }
    if (!handle || !p) return INVALID;
    // Called once with full progress; the cancel flag it may set is never read.
    if (progress) {
        bool cancel = false;
        progress(1.0f, &cancel);
    }
    // OK is returned even when RecordBlit recorded nothing.
    RecordBlit(commandBuffer, p);
    return OK;
}

EXPORT Result NVSDK_NGX_VULKAN_ReleaseFeature(Handle* handle) {
    RefreshLogPath();
    // A null handle logs id 0.
    Record("release feature=%u", handle ? handle->id : 0u);
    delete handle;
    return OK;
}
