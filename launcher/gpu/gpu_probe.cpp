// DLSS availability probe: the child side, run as
// "VelkorLauncher --probe-dlss <module folder> <result file>".
#include "launcher/gpu/gpu_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "runtime/fs/confined_folder.h"
#include "runtime/platform/platform.h"
#include "runtime/platform/text.h"

namespace fs = std::filesystem;

namespace {

// VelkorDlss_Probe of the DLSS module: (module folder, data folder, GPU-name
// buffer and size, reason buffer and size) -> non-zero when DLSS runs here.
using ProbeFunction = int32_t (*)(const wchar_t* moduleDir, const wchar_t* dataPath, char* gpu,
                                  uint32_t gpuSize, char* reason, uint32_t reasonSize);

void CopyText(char* buffer, size_t size, const std::string& text) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

fs::path ChildDataFolder(const fs::path& temp, pid_t child) {
    return temp / (std::string(PROBE_DATA_DIR) + "_" + std::to_string(child));
}

} // namespace

fs::path MakeProbeDataFolder(const fs::path& temp) {
    const fs::path shared = temp / PROBE_DATA_DIR;
    struct stat info;
    const bool taken = ::lstat(shared.c_str(), &info) == 0 && (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid());
    return MakePrivateFolder(taken ? ChildDataFolder(temp, ::getpid()) : shared, false);
}

void RemoveProbeDataFolders(const fs::path& temp, pid_t child) {
    const UniqueFd dir(::open(temp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    for (const std::string& name : {std::string(PROBE_DATA_DIR), ChildDataFolder(temp, child).filename().string()}) {
        struct stat info;
        if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::geteuid())
            RemoveTreeAt(dir.get(), name);
    }
}

int RunDlssProbe(const fs::path& folder, const fs::path& result) {
    int32_t available = 0;
    char gpu[256] = {};
    char reason[512] = {};
    CopyText(reason, sizeof reason, "libVelkorDlss.so could not be loaded");

    void* module = plat::OpenLibrary(folder / DLSS_MODULE);
    if (!module) {
        CopyText(reason, sizeof reason, plat::LastErrorText());
    } else if (auto probe = reinterpret_cast<ProbeFunction>(plat::FindSymbol(module, "VelkorDlss_Probe"));
               !probe) {
        CopyText(reason, sizeof reason, "libVelkorDlss.so has no VelkorDlss_Probe");
    } else {
        std::error_code ec;
        fs::path temp = fs::temp_directory_path(ec);
        if (ec) temp = "/tmp";
        const fs::path data = MakeProbeDataFolder(temp);
        const std::wstring moduleDir = plat::WidenUtf8(folder.string());
        const std::wstring dataDir = plat::WidenUtf8(data.string());
        if (data.empty()) {
            CopyText(reason, sizeof reason, "no data folder of its own in " + temp.string() + ": " + std::strerror(errno));
        } else {
            available = probe(moduleDir.c_str(), dataDir.c_str(), gpu, sizeof gpu, reason, sizeof reason);
        }
        // The module writes the buffers; never trust it to end them.
        gpu[sizeof gpu - 1] = '\0';
        reason[sizeof reason - 1] = '\0';
        if (!data.empty()) {
            const UniqueFd parent(::open(data.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (parent) RemoveTreeAt(parent.get(), data.filename().string());
        }
        // The module stays loaded until the process ends.
    }

    // Never written through a link or into anything but a regular file: the
    // result usually lies in the shared temporary folder.
    const int fd = ::open(result.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (FILE* f = ::fdopen(fd, "wb")) {
            std::fprintf(f, "%d\n%s\n%s\n", static_cast<int>(available), gpu, reason);
            std::fclose(f);
        } else {
            ::close(fd);
        }
    } else if (fd >= 0) {
        ::close(fd);
    }
    return available != 0 ? 0 : 1;
}
