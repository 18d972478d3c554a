// Confined changes below one folder: resolution without following links, tree
// removal, and files replaced by renaming a finished copy into place.
#include "runtime/fs/confined_folder.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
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

// Whether unnamed files (O_TMPFILE) are tried; tests turn them off to run the
// named way that file systems without them take.
std::atomic<bool> g_tmpfileAllowed{true};

// Temporaries get names of their own: "<PartNameFor(name)>.<pid>.<serial>".
std::atomic<uint64_t> g_partSerial{0};

std::string UniquePartName(const std::string& prefix) {
    // The serial is mixed with the clock so that a process that reuses a
    // dead one's id does not retrace its names.
    const uint64_t serial = g_partSerial.fetch_add(1, std::memory_order_relaxed);
    struct timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t mixed = (serial << 32) ^ (static_cast<uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15ull) ^
                           static_cast<uint64_t>(now.tv_sec);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%016llx", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(mixed));
    return prefix + suffix;
}

// A temporary being written: its descriptor holds an exclusive lock (flock)
// from before it has a name until after it is renamed, which tells a running
// writer's temporary from a dead writer's leftover.
struct Temporary {
    UniqueFd fd;
    std::string name; // empty while it has none (O_TMPFILE)
};

// An unnamed, locked file in `dir`; empty where the file system has none.
Temporary OpenUnnamed(int dir) {
    Temporary temp;
    if (!g_tmpfileAllowed.load(std::memory_order_relaxed)) return temp;
#ifdef O_TMPFILE
    temp.fd = UniqueFd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (temp.fd && ::flock(temp.fd.get(), LOCK_EX) != 0) temp.fd = UniqueFd();
#else
    (void)dir;
#endif
    return temp;
}

// A new named, locked file in `dir` whose name starts with `prefix`.
Temporary CreateNamed(int dir, const std::string& prefix) {
    Temporary temp;
    for (int attempt = 0; attempt < STEP_ATTEMPTS; ++attempt) {
        temp.name = UniquePartName(prefix);
        temp.fd = UniqueFd(
            ::openat(dir, temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
        if (!temp.fd) {
            if (errno == EEXIST) continue;
            break;
        }
        // A cleaner may have taken the file for a leftover between its
        // creation and the lock; it is ours only while the name still
        // leads to it.
        struct stat opened, named;
        if (::flock(temp.fd.get(), LOCK_EX) == 0 && ::fstat(temp.fd.get(), &opened) == 0 &&
            ::fstatat(dir, temp.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev) {
            return temp;
        }
        const int saved = errno;
        temp.fd = UniqueFd();
        errno = saved == 0 ? EAGAIN : saved;
    }
    temp.name.clear();
    return temp;
}

// Gives the unnamed file `temp` a unique name in `dir` starting with `prefix`.
bool NameUnnamed(int dir, const std::string& prefix, Temporary& temp) {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", temp.fd.get());
    for (int attempt = 0; attempt < STEP_ATTEMPTS; ++attempt) {
        const std::string name = UniquePartName(prefix);
        if (::linkat(AT_FDCWD, self, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            ::linkat(temp.fd.get(), "", dir, name.c_str(), AT_EMPTY_PATH) == 0) {
            temp.name = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Copies the whole of the written unnamed file `from` into a new named
// temporary: the way out when an unnamed file cannot be given a name (no
// /proc, a file system that refuses the link).
bool CopyIntoNamed(int dir, const std::string& prefix, Temporary& from) {
    Temporary named = CreateNamed(dir, prefix);
    bool ok = static_cast<bool>(named.fd) && ::lseek(from.fd.get(), 0, SEEK_SET) == 0;
    if (ok) {
        std::vector<char> block(COPY_BLOCK);
        for (;;) {
            const ssize_t got = ::read(from.fd.get(), block.data(), block.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            if (!WriteAll(named.fd.get(), block.data(), static_cast<size_t>(got))) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        const int saved = errno;
        if (!named.name.empty()) ::unlinkat(dir, named.name.c_str(), 0);
        errno = saved;
        return false;
    }
    from = std::move(named);
    return true;
}

// Whether the entry `entry` of a folder is a temporary of the file whose
// temporaries start with `prefix`: the prefix alone (the fixed name earlier
// versions used) or the prefix, a process id and a serial.
bool IsPartOf(const char* entry, const std::string& prefix, long& pid) {
    pid = 0;
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) return false;
    const char* rest = entry + prefix.size();
    if (*rest == '\0') return true;
    if (*rest != '.') return false;
    char* end = nullptr;
    pid = std::strtol(rest + 1, &end, 10);
    return end != rest + 1 && *end == '.';
}

} // namespace

void RemoveLeftoverParts(int dir, const std::string& name) {
    const std::string prefix = PartNameFor(name);
    const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> found;
    const long self = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(listing)) {
        long pid = 0;
        // This process's own temporaries are being written by its threads.
        if (IsPartOf(entry->d_name, prefix, pid) && pid != self) found.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string& part : found) {
        struct stat info;
        if (::fstatat(dir, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode)) {
            // A writer holds its temporary locked until it is renamed: a
            // file nobody holds is a dead writer's leftover.
            UniqueFd held(::openat(dir, part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!held || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) continue;
            ::unlinkat(dir, part.c_str(), 0);
        } else if (!S_ISDIR(info.st_mode)) {
            ::unlinkat(dir, part.c_str(), 0); // a link, a pipe: never a writer's
        }
    }
}

namespace {

// Writes a file beside `name` in `dir` through `write` (given the new file's
// descriptor) and renames it into place; see ReplaceFileAt.
template <typename Write>
bool ReplaceWith(int dir, const std::string& name, mode_t mode, std::string& error, Write write) {
    const std::string prefix = PartNameFor(name);
    Temporary temp = OpenUnnamed(dir);
    const bool unnamed = static_cast<bool>(temp.fd);
    if (!unnamed) temp = CreateNamed(dir, prefix);
    bool ok = static_cast<bool>(temp.fd) && write(temp.fd.get()) && ::fchmod(temp.fd.get(), mode) == 0;
    if (ok && unnamed && !NameUnnamed(dir, prefix, temp)) ok = CopyIntoNamed(dir, prefix, temp);
    // The lock stays with a second descriptor until the rename; closing the
    // first reports what a network file system could not write back.
    UniqueFd lock;
    if (ok) {
        lock = UniqueFd(::fcntl(temp.fd.get(), F_DUPFD_CLOEXEC, 0));
        ok = static_cast<bool>(lock) && ::close(temp.fd.Release()) == 0;
    }
    if (ok) {
        struct stat info;
        // A folder in the way is not removed here: only files are replaced.
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            ok = false;
        }
    }
    if (ok) ok = ::renameat(dir, temp.name.c_str(), dir, name.c_str()) == 0;
    if (!ok) {
        error = std::strerror(errno);
        const int saved = errno;
        if (!temp.name.empty()) ::unlinkat(dir, temp.name.c_str(), 0);
        errno = saved;
    }
    lock = UniqueFd();
    RemoveLeftoverParts(dir, name);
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

void UseUnnamedTemporaries(bool allowed) {
    g_tmpfileAllowed.store(allowed);
}
