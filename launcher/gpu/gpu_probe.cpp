// DLSS availability probe: the child side, run as
// "VelkorLauncher --probe-dlss <module folder> <result file>".
#include "launcher/gpu/gpu_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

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

namespace {

// Takes the folder `name` in `dir` for this check when no other check holds
// it: this user's own folder, locked by this process and still standing at
// its name, emptied and private. Empty when it is someone else's, held, or
// gone meanwhile.
UniqueFd HoldFolder(int dir, const std::string& name) {
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat held, named;
    if (!fd || ::fstat(fd.get(), &held) != 0 || held.st_uid != ::geteuid()) return UniqueFd();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd(); // a running check's
    // Another check may have removed it between the open and the lock.
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev) {
        return UniqueFd();
    }
    // Closed to others first, so that nothing new comes in while it is emptied.
    if (::fchmod(fd.get(), 0700) != 0) return UniqueFd();
    DIR* listing = ::fdopendir(::dup(fd.get()));
    if (!listing) return UniqueFd();
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string& left : names) {
        if (!RemoveTreeAt(fd.get(), left)) return UniqueFd();
    }
    return fd;
}

// Makes `name` in `dir` (mode 0700) and holds it; empty when it stands there
// already or cannot be made.
UniqueFd MakeAndHold(int dir, const std::string& name) {
    if (::mkdirat(dir, name.c_str(), 0700) != 0) return UniqueFd();
    return HoldFolder(dir, name);
}

} // namespace

ProbeDataFolder MakeProbeDataFolder(const fs::path& temp) {
    ProbeDataFolder folder;
    const UniqueFd dir(::open(temp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return folder;
    const std::string shared = PROBE_DATA_DIR;
    // The shared name: made here, or left by an earlier check of this user's.
    for (int attempt = 0; attempt < 4 && !folder.hold; ++attempt) {
        folder.hold = MakeAndHold(dir.get(), shared);
        if (folder.hold || errno != EEXIST) break;
        struct stat info;
        if (::fstatat(dir.get(), shared.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue; // gone again
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) break;                   // never touched
        folder.hold = HoldFolder(dir.get(), shared);
        if (!folder.hold) break; // a running check's
    }
    if (folder.hold) {
        folder.path = temp / shared;
        return folder;
    }
    // A folder of this child's own.
    const fs::path own = MakePrivateFolder(ChildDataFolder(temp, ::getpid()), false);
    if (own.empty()) return folder;
    folder.hold = HoldFolder(dir.get(), own.filename().string());
    if (folder.hold) folder.path = own;
    return folder;
}

void RemoveProbeDataFolder(ProbeDataFolder& folder) {
    if (folder.path.empty()) return;
    const UniqueFd parent(::open(folder.path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat held, named;
    const std::string name = folder.path.filename().string();
    // Removed only while it is still the folder this check holds.
    if (parent && ::fstat(folder.hold.get(), &held) == 0 &&
        ::fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev) {
        RemoveTreeAt(parent.get(), name);
    }
    folder.hold = UniqueFd();
}

void RemoveProbeDataFolders(const fs::path& temp, pid_t child) {
    const UniqueFd dir(::open(temp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    for (const std::string& name : {std::string(PROBE_DATA_DIR), ChildDataFolder(temp, child).filename().string()}) {
        // Held while this process removes it: a check starting meanwhile
        // makes a folder of its own.
        if (const UniqueFd held = HoldFolder(dir.get(), name)) RemoveTreeAt(dir.get(), name);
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
        ProbeDataFolder data = MakeProbeDataFolder(temp);
        const std::wstring moduleDir = plat::WidenUtf8(folder.string());
        const std::wstring dataDir = plat::WidenUtf8(data.path.string());
        if (data.path.empty()) {
            CopyText(reason, sizeof reason, "no data folder of its own in " + temp.string() + ": " + std::strerror(errno));
        } else {
            available = probe(moduleDir.c_str(), dataDir.c_str(), gpu, sizeof gpu, reason, sizeof reason);
        }
        // The module writes the buffers; never trust it to end them.
        gpu[sizeof gpu - 1] = '\0';
        reason[sizeof reason - 1] = '\0';
        RemoveProbeDataFolder(data);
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
