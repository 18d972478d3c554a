// Confined changes below one folder: resolution without following links, tree
// removal, and files replaced by renaming a finished copy into place.
#include "runtime/fs/confined_folder.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <vector>


namespace fs = std::filesystem;

namespace {

// Steps of resolution that meet something unexpected (a folder appearing and
// vanishing under a concurrent change) are tried again this often.
constexpr int STEP_ATTEMPTS = 4;

// Files copied from a descriptor are read and written in blocks of this size.
constexpr size_t COPY_BLOCK = 65536;

std::atomic<bool> g_openat2Allowed{true};
std::atomic<bool> g_openat2Missing{false};

// Opens `relative` below `root` in one call, refusing links and anything
// outside; -1 when that fails or the kernel lacks openat2.
int OpenWithOpenat2(int root, const std::string& relative) {
#ifdef SYS_openat2
    if (!g_openat2Allowed.load(std::memory_order_relaxed) || g_openat2Missing.load(std::memory_order_relaxed)) {
        return -1;
    }
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == E2BIG || errno == EPERM)) g_openat2Missing.store(true);
    return static_cast<int>(fd);
#else
    (void)root;
    (void)relative;
    return -1;
#endif
}

// One step of the walk: the folder `name` in `dir`, made or put in place of
// whatever stands there when `create`.
int OpenStep(int dir, const std::string& name, bool create) {
    for (int attempt = 0; attempt < STEP_ATTEMPTS; ++attempt) {
        const int fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || !create) return fd;
        if (errno == ENOTDIR || errno == ELOOP) {
            // A file or a link stands where a folder belongs.
            if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
                if (errno != EISDIR) return -1;
            }
        } else if (errno != ENOENT) {
            return -1;
        }
        if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
    errno = ELOOP;
    return -1;
}

uint64_t Fnv1a(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.Release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
}

int UniqueFd::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool NormalizeRelative(std::string_view path, std::string& normal) {
    normal.clear();
    if (path.empty() || path.front() == '/') return false;
    normal.reserve(path.size());
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") {
            if (!normal.empty()) normal += '/';
            normal += part;
        }
        start = end + 1;
    }
    return !normal.empty();
}

bool CreateDirectories(const fs::path& folder, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        std::error_code isDirError;
        if (!fs::is_directory(folder, isDirError)) {
            error = folder.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

UniqueFd OpenRootFolder(const fs::path& folder, bool create, std::string& error) {
    if (create && !CreateDirectories(folder, error)) return UniqueFd();
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) error = folder.string() + ": " + std::strerror(errno);
    return fd;
}

UniqueFd OpenBelow(int root, std::string_view relative, bool create) {
    std::string normal;
    if (relative.empty()) return UniqueFd(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!NormalizeRelative(relative, normal)) {
        errno = EXDEV;
        return UniqueFd();
    }
    const int direct = OpenWithOpenat2(root, normal);
    if (direct >= 0) return UniqueFd(direct);
    // The sound way on every kernel: one folder at a time, no link followed.
    UniqueFd dir(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    size_t start = 0;
    while (dir && start < normal.size()) {
        size_t end = normal.find('/', start);
        if (end == std::string::npos) end = normal.size();
        dir = UniqueFd(OpenStep(dir.get(), normal.substr(start, end - start), create));
        start = end + 1;
    }
    return dir;
}

UniqueFd OpenFolderInside(const fs::path& base, const fs::path& folder, bool create, std::string& error) {
    const fs::path relative = folder.lexically_normal().lexically_relative(base.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") return OpenRootFolder(folder, create, error);
    UniqueFd top = OpenRootFolder(base, create, error);
    if (!top) return top;
    const std::string below = relative == "." ? std::string() : relative.string();
    UniqueFd path = OpenBelow(top.get(), below, create);
    UniqueFd fd(path ? ::openat(path.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (!fd) error = folder.string() + ": " + std::strerror(errno);
    return fd;
}

bool RemoveTreeAt(int dir, const std::string& name) {
    struct stat info;
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    bool ok = true;
    for (const std::string& child : names) ok = RemoveTreeAt(::dirfd(listing), child) && ok;
    ::closedir(listing);
    return ok && (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

std::string PartNameFor(const std::string& name) {
    char part[40];
    std::snprintf(part, sizeof part, ".velkor-part-%016llx", static_cast<unsigned long long>(Fnv1a(name)));
    return part;
}

namespace {

// Writes a file beside `name` in `dir` through `write` (given the new file's
// descriptor) and renames it into place; see ReplaceFileAt.
template <typename Write>
bool ReplaceWith(int dir, const std::string& name, mode_t mode, std::string& error, Write write) {
    const std::string part = PartNameFor(name);
    ::unlinkat(dir, part.c_str(), 0);
    UniqueFd out(::openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool ok = static_cast<bool>(out) && write(out.get()) && ::fchmod(out.get(), mode) == 0;
    if (ok) ok = ::close(out.Release()) == 0;
    if (ok) {
        struct stat info;
        // A folder in the way is not removed here: only files are replaced.
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            ok = false;
        }
    }
    if (ok) ok = ::renameat(dir, part.c_str(), dir, name.c_str()) == 0;
    if (!ok) {
        error = std::strerror(errno);
        const int saved = errno;
        ::unlinkat(dir, part.c_str(), 0);
        errno = saved;
    }
    return ok;
}

// Copies what is left to read of `from` to `to`; false (errno set) when a
// read or a write fails.
bool CopyRest(int from, int to) {
    std::vector<char> block(COPY_BLOCK);
    for (;;) {
        const ssize_t got = ::read(from, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        if (!WriteAll(to, block.data(), static_cast<size_t>(got))) return false;
    }
}

} // namespace

bool ReplaceFileAt(int dir, const std::string& name, std::string_view content, mode_t mode, std::string& error) {
    return ReplaceWith(dir, name, mode, error,
                       [&](int fd) { return WriteAll(fd, content.data(), content.size()); });
}

bool ReplaceFileFromAt(int dir, const std::string& name, int source, mode_t mode, std::string& error) {
    return ReplaceWith(dir, name, mode, error, [&](int fd) { return CopyRest(source, fd); });
}

bool IsPrivateFolder(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

fs::path MakePrivateFolder(const fs::path& folder, bool keepExisting) {
    const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
    const std::string name = folder.filename().string();
    for (int attempt = 0; attempt < STEP_ATTEMPTS; ++attempt) {
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        if (errno != EEXIST) break;
        struct stat info;
        if (::lstat(folder.c_str(), &info) != 0) continue; // gone again: try to make it
        // A link, a file or a folder of someone else's is never touched.
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) break;
        if (keepExisting && IsPrivateFolder(info)) return folder;
        // A folder of ours that is open to others, or one that must be new:
        // removed without following any link, then made anew.
        UniqueFd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir || !RemoveTreeAt(dir.get(), name)) break;
    }
    std::string unique = folder.string() + ".XXXXXX";
    if (::mkdtemp(unique.data())) return fs::path(unique);
    return {};
}

bool ReplaceFile(const fs::path& file, std::string_view content, mode_t mode, std::string& error) {
    const fs::path parent = file.has_parent_path() ? file.parent_path() : fs::path(".");
    UniqueFd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    std::string reason;
    if (!ReplaceFileAt(dir.get(), file.filename().string(), content, mode, reason)) {
        error = file.string() + ": " + reason;
        return false;
    }
    return true;
}

void UseOpenat2(bool allowed) {
    g_openat2Allowed.store(allowed);
}
