#pragma once
// For the DLSS module's tests: the built libVelkorDlss opened with dlopen and
// its functions resolved by name, the stand-in NGX runtime's call record, and
// the log lines the module hands to its callback. Test thread only.
#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/gpu/dlss_module/ngx_layer.h"
#include "runtime/gpu/dlss_module/velkor_dlss.h"

namespace dlss_test {

// The module's C interface and the NGX layer functions the tests call.
struct Module {
    void* handle = nullptr;
    VelkorDlss_ApiVersionFn apiVersion = nullptr;
    VelkorDlss_RequiredExtensionsFn requiredExtensions = nullptr;
    VelkorDlss_InitFn init = nullptr;
    VelkorDlss_EvaluateFn evaluate = nullptr;
    VelkorDlss_ReleaseFeatureFn releaseFeature = nullptr;
    VelkorDlss_ShutdownFn shutdown = nullptr;
    VelkorDlss_ProbeFn probe = nullptr;

    template <typename T>
    T Find(const char* name) const {
        return reinterpret_cast<T>(dlsym(handle, name));
    }

    bool Open(const char* path = VELKOR_DLSS_MODULE) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return false;
        apiVersion = Find<VelkorDlss_ApiVersionFn>("VelkorDlss_ApiVersion");
        requiredExtensions = Find<VelkorDlss_RequiredExtensionsFn>("VelkorDlss_RequiredExtensions");
        init = Find<VelkorDlss_InitFn>("VelkorDlss_Init");
        evaluate = Find<VelkorDlss_EvaluateFn>("VelkorDlss_Evaluate");
        releaseFeature = Find<VelkorDlss_ReleaseFeatureFn>("VelkorDlss_ReleaseFeature");
        shutdown = Find<VelkorDlss_ShutdownFn>("VelkorDlss_Shutdown");
        probe = Find<VelkorDlss_ProbeFn>("VelkorDlss_Probe");
        return apiVersion && requiredExtensions && init && evaluate && releaseFeature && shutdown && probe;
    }
    void Close() {
        if (handle) dlclose(handle);
        handle = nullptr;
    }
};

// Lines of a text file (none when it is missing).
inline std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The lines of `lines` that begin with `prefix`.
inline std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
}

// What the module's log callback received; the callback is a plain function,
// so the lines are kept in one process-wide list.
inline std::vector<std::string>& LogLines() {
    static std::vector<std::string> lines;
    return lines;
}
inline void CollectLog(const char* line) { LogLines().push_back(line); }

} // namespace dlss_test
