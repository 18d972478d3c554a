#pragma once
// For the DLSS module's tests: the built libVelkorDlss opened with dlopen and
// its functions resolved by name, the stand-in NGX runtime's call record, and
// the log lines the module hands to its callback. Test thread only.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h> // environ

#include <fstream>
#include <map>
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

// Starts `argv` with this process's environment changed by `env` (an empty
// value removes the variable). Returns the process id, 0 on failure.
inline pid_t SpawnWith(std::vector<std::string> argv, const std::map<std::string, std::string>& env) {
    std::vector<std::string> text;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!env.count(entry.substr(0, entry.find('=')))) text.push_back(entry);
    }
    for (const auto& [name, value] : env) {
        if (!value.empty()) text.push_back(name + "=" + value);
    }
    std::vector<char*> envp, args;
    for (std::string& entry : text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) == 0 ? pid : 0;
}

} // namespace dlss_test
