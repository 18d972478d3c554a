#include "runtime/gpu/dlss_module/dlss_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "runtime/fs/confined_folder.h"

namespace velkor_dlss {

namespace {

const char* const FEATURE_PREFIX = "libnvidia-ngx-";
constexpr size_t COMPARE_BLOCK = 65536;
// NVIDIA's feature libraries are a few hundred MiB at most; a larger file is
// not one of them.
constexpr off_t MAX_FEATURE_LIBRARY = off_t(4) << 30;

bool Ascii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

struct Candidate {
    std::string folder;
    bool shared; // in /tmp, where every user can make names
};

// The cache folders tried for a non-ASCII feature folder, in order.
std::vector<Candidate> CacheCandidates() {
    std::vector<Candidate> out;
    auto add = [&](const char* variable, const char* suffix) {
        const char* value = std::getenv(variable);
        if (value && *value) out.push_back({std::string(value) + suffix, false});
    };
    add("XDG_CACHE_HOME", "/velkorrecomp-ngx");
    add("HOME", "/.cache/velkorrecomp-ngx");
    add("XDG_RUNTIME_DIR", "/velkorrecomp-ngx");
    out.push_back({"/tmp/velkorrecomp-ngx-" + std::to_string(static_cast<unsigned long>(getuid())), true});
    return out;
}

// Opens `name` (relative to `dir`) for reading when it is a regular file of
// sane size (links are followed: the feature folder is the installation's
// own); `info` describes it.
UniqueFd OpenSource(int dir, const char* name, struct stat& info) {
    UniqueFd fd(openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fd;
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MAX_FEATURE_LIBRARY) {
        return UniqueFd();
    }
    return fd;
}

bool ReadAt(int fd, char* buffer, size_t size, off_t at) {
    while (size > 0) {
        const ssize_t got = pread(fd, buffer, size, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        size -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

// Whether the open files `a` and `b` hold the same `size` bytes.
bool SameBytes(int a, int b, off_t size) {
    std::vector<char> x(COMPARE_BLOCK), y(COMPARE_BLOCK);
    for (off_t at = 0; at < size;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(COMPARE_BLOCK), size - at));
        if (!ReadAt(a, x.data(), n, at) || !ReadAt(b, y.data(), n, at) || std::memcmp(x.data(), y.data(), n) != 0)
            return false;
        at += static_cast<off_t>(n);
    }
    return true;
}

// Whether `name` in `dir` is a copy of `source` already: this user's own
// regular file (not a link) with the same bytes.
bool AlreadyCopied(int dir, const std::string& name, int source, const struct stat& from) {
    UniqueFd fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    return fd && fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
           info.st_size == from.st_size && SameBytes(source, fd.get(), from.st_size);
}

// Copies the open `source` to `name` in the folder `dir`, unless it is there
// already: beside it first, then renamed into place (a link at the name is
// replaced, never followed).
bool CopyInto(int source, const struct stat& from, int dir, const std::string& name) {
    if (AlreadyCopied(dir, name, source, from)) return true;
    if (lseek(source, 0, SEEK_SET) != 0) return false;
    std::string error;
    return ReplaceFileFromAt(dir, name, source, from.st_mode & 0755, error);
}

// Removes from the open cache folder `target` every "libnvidia-ngx-" entry
// whose name is not in `keep`: feature libraries of an earlier driver or game
// version that NGX would otherwise find beside the current ones.
void RemoveOtherFeatureLibraries(int target, const std::vector<std::string>& keep) {
    DIR* dir = fdopendir(dup(target));
    if (!dir) return;
    std::vector<std::string> stale;
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, FEATURE_PREFIX, std::strlen(FEATURE_PREFIX)) != 0) continue;
        if (std::find(keep.begin(), keep.end(), entry->d_name) == keep.end()) stale.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : stale) RemoveTreeAt(target, name);
}

// Copies every "libnvidia-ngx-" file of `folder` into the open folder
// `target` and removes the feature libraries there that `folder` no longer
// has; true when at least one matched and all copies succeeded (the first
// failure stops, and nothing is removed then). Runs under an exclusive lock
// on `target`, so that two programs filling the same cache at once do not
// mix their sets.
bool CopyFeatureLibraries(const std::string& folder, int target) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (flock(target, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool ok = true;
    std::vector<std::string> copied;
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, FEATURE_PREFIX, std::strlen(FEATURE_PREFIX)) != 0) continue;
        copied.emplace_back(entry->d_name);
        if (!ok) continue;
        struct stat from;
        const UniqueFd source = OpenSource(dirfd(dir), entry->d_name, from);
        ok = source && CopyInto(source.get(), from, target, entry->d_name);
    }
    closedir(dir);
    ok = ok && !copied.empty();
    if (ok) RemoveOtherFeatureLibraries(target, copied);
    flock(target, LOCK_UN);
    return ok;
}

// Opens the cache folder `candidate` (made when missing) if NGX may load
// libraries from it: a folder of this user's that nobody else can change.
// `path` is where it is; for the shared one in /tmp a folder of its own is
// made when the name is taken by something else.
UniqueFd OpenCacheFolder(const Candidate& candidate, std::string& path) {
    path = candidate.folder;
    UniqueFd dir;
    if (candidate.shared) {
        path = MakePrivateFolder(candidate.folder, true).string();
        if (path.empty()) return UniqueFd();
        dir = UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else {
        CreateDirectoryW(Wide(path));
        std::string error;
        dir = OpenRootFolder(path, false, error);
    }
    struct stat info;
    if (!dir || fstat(dir.get(), &info) != 0 || !IsPrivateFolder(info)) return UniqueFd();
    return dir;
}

} // namespace

std::string Utf8(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) {
        const uint32_t c = static_cast<uint32_t>(*text);
        if (c <= 0x7F) {
            out += static_cast<char>(c);
        } else if (c <= 0x7FF) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0xFFFF) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Utf8(const std::wstring& text) { return Utf8(text.c_str()); }

std::wstring Wide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        uint32_t code = extra == 3 ? (c & 0x07u) : extra == 2 ? (c & 0x0Fu) : extra == 1 ? (c & 0x1Fu) : c;
        bool valid = c < 0x80 || extra > 0;
        for (size_t k = 1; valid && k <= extra; ++k) {
            const unsigned char next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (!valid) {
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(code);
        i += extra + 1;
    }
    return out;
}

void CreateDirectoryW(const std::wstring& path) {
    const std::string text = Utf8(path);
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/') mkdir(text.substr(0, i).c_str(), 0755);
    }
}

bool CopyFile(const std::string& source, const std::string& destination) {
    struct stat from;
    const UniqueFd in = OpenSource(AT_FDCWD, source.c_str(), from);
    if (!in) return false;
    const std::filesystem::path to(destination);
    std::string error;
    const UniqueFd dir = OpenRootFolder(to.has_parent_path() ? to.parent_path() : ".", false, error);
    return dir && CopyInto(in.get(), from, dir.get(), to.filename().string());
}

std::wstring AsciiFeatureDir(const std::wstring& folder, std::string& madeForThisRun) {
    madeForThisRun.clear();
    const std::string u = Utf8(folder);
    if (Ascii(u)) return folder;
    for (const Candidate& candidate : CacheCandidates()) {
        if (!Ascii(candidate.folder)) continue;
        std::string path;
        const UniqueFd dir = OpenCacheFolder(candidate, path);
        const bool ok = dir && CopyFeatureLibraries(u, dir.get());
        // A folder of this run's own (the shared name was taken) goes when the
        // run is over, whether it is used or not.
        if (path != candidate.folder && !path.empty()) {
            if (!ok) RemoveFolder(path);
            else madeForThisRun = path;
        }
        if (ok) return Wide(path);
    }
    return folder;
}

void RemoveFolder(const std::string& folder) {
    const std::filesystem::path path(folder);
    const UniqueFd parent(open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent) RemoveTreeAt(parent.get(), path.filename().string());
}

} // namespace velkor_dlss
