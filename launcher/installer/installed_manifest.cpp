// The installation's manifest, the hashing of installed files and the
// link-free walk of a folder tree.
#include "launcher/installer/installed_manifest.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "launcher/installer/sha256.h"
#include "runtime/fs/confined_folder.h"
#include "runtime/platform/text.h"

namespace {

// Size of the read buffer that HashFileBelow allocates on each call, so every thread that hashes
// at the same time has its own 1 MiB.
constexpr size_t HASH_BUFFER = 1 << 20;
constexpr unsigned MAX_HASH_THREADS = 8;

// Accepts exactly 64 characters from 0-9 and a-f; upper-case digits fail, so a digest taken in
// passes only in the lower-case form it is written in.
bool IsHex64(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Digits only, with no sign or spaces; 20 is the digit count of UINT64_MAX. For
// "18446744073709551616", before the last digit value is 1844674407370955161 and (UINT64_MAX-6)/10
// is 1844674407370955160, so it fails, while a final 5 passes. On failure `value` holds a partial
// number.
bool ParseSize(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Two snapshots name the same, untouched file only when identity, size, mtime and ctime all match
// to the nanosecond; ctime also catches a change that set mtime back.
bool SameState(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// "a/b/c" gives folder "a/b" and name "c"; "c" gives an empty folder (the root itself) and name
// "c".
void SplitParent(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    name = path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// Appends, in post-order, every entry below `dir` with `prefix` in front; an unreadable folder
// adds only what came before it, with no error.
void ListInto(int dir, const std::string& prefix, std::vector<TreeEntry>& out, int depth) {
    // fdopendir takes the descriptor and closedir closes it, so "." is opened afresh to leave the
    // caller's `dir` open.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0) ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    // Byte-wise sorting keeps the listing's order independent of the order the directory returns.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        struct stat info;
        // A name that vanished since readdir is skipped; a link, even to a folder, is listed as a
        // non-folder.
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Past depth 256 a folder is still listed as a folder but its contents are not walked.
        if (S_ISDIR(info.st_mode) && depth < 256) {
            // O_NOFOLLOW: a folder swapped for a link after fstatat fails to open and is not
            // walked.
            const UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub) ListInto(sub.get(), path, out, depth + 1);
            // Pushed after its contents, so removing in list order empties each folder before it
            // is removed.
            out.push_back({path, true});
        } else {
            out.push_back({path, S_ISDIR(info.st_mode)});
        }
    }
}

} // namespace

// Entries go out in vector order, and an entry with an empty `link` is written as a file. The tag
// line is written even when the tag is empty ("tag "), which ParseManifest reads back as an empty
// tag.
std::string ManifestText(const Manifest& manifest) {
    std::string text = std::string(MANIFEST_HEADER) + "\n";
    text += "tag " + manifest.tag + "\n";
    for (const ManifestEntry& entry : manifest.entries) {
        if (entry.link.empty()) {
            text += "file " + entry.sha256 + " " + std::to_string(entry.size) + " " + entry.path + "\n";
        } else {
            text += "link " + entry.path + "\t" + entry.link + "\n";
        }
    }
    return text;
}

bool ParseManifest(std::string_view text, Manifest& manifest, std::string& error) {
    manifest = Manifest{};
    std::set<std::string> seen;
    size_t number = 0;
    bool header = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without '\n' takes the rest; a final '\n' empties the text, so no extra
        // empty line is counted.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        const auto fail = [&](const char* what) {
            error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (!header) {
            if (line != MANIFEST_HEADER) return fail("not a manifest");
            header = true;
            continue;
        }
        // Blank lines are allowed anywhere after the header; a repeated tag line replaces the
        // earlier tag.
        if (line.empty()) continue;
        ManifestEntry entry;
        std::string_view path;
        if (line.compare(0, 4, "tag ") == 0) {
            manifest.tag = std::string(line.substr(4));
            continue;
        } else if (line.compare(0, 5, "file ") == 0) {
            const std::string_view rest = line.substr(5);
            const size_t hashEnd = rest.find(' ');
            if (hashEnd == std::string_view::npos || !IsHex64(rest.substr(0, hashEnd))) return fail("bad digest");
            const size_t sizeEnd = rest.find(' ', hashEnd + 1);
            if (sizeEnd == std::string_view::npos ||
                !ParseSize(rest.substr(hashEnd + 1, sizeEnd - hashEnd - 1), entry.size)) {
                return fail("bad size");
            }
            entry.sha256 = std::string(rest.substr(0, hashEnd));
            // The path is the rest of the line after the size, so it may hold spaces.
            path = rest.substr(sizeEnd + 1);
        } else if (line.compare(0, 5, "link ") == 0) {
            const std::string_view rest = line.substr(5);
            const size_t tab = rest.find('\t');
            // A link needs a tab and a non-empty target after it.
            if (tab == std::string_view::npos || tab + 1 == rest.size()) return fail("bad link");
            path = rest.substr(0, tab);
            entry.link = std::string(rest.substr(tab + 1));
        } else {
            return fail("unknown record");
        }
        // The path must come back from NormalizeRelative unchanged, so only the form ManifestText
        // would write is taken.
        if (!NormalizeRelative(path, entry.path) || entry.path != path) return fail("not a plain relative path");
        // One set covers both file and link records: a path may appear once in either kind.
        if (!seen.insert(entry.path).second) return fail("path named twice");
        manifest.entries.push_back(std::move(entry));
    }
    // Header stays false only when the text was empty, since any other first line already failed.
    if (!header) {
        error = "empty";
        return false;
    }
    return true;
}

// O_NONBLOCK keeps the open from hanging on a FIFO, which fstat then rejects. The size is taken
// once from fstat: a file that grows yields only its first st_size bytes, and one that shrinks
// fails with "ended early".
bool ReadRecordFileAt(int dir, const std::string& name, uint64_t limit, std::string& content, std::string& error) {
    const UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (!fd) {
        error = errno == ELOOP ? "is a link" : errno == ENOENT ? "missing" : std::strerror(errno);
        if (errno == ENOENT) errno = ENOENT;
        return false;
    }
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "is not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > limit) {
        error = "is too large (" + std::to_string(info.st_size) + " bytes)";
        return false;
    }
    content.assign(static_cast<size_t>(info.st_size), '\0');
    size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "ended early";
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// Four snapshots guard the read: by name before opening, of the opened descriptor, of the
// descriptor after reading, and by name again. Any mismatch yields ChangedWhileRead, so only a
// file that stayed the same one at that path is reported Ok.
FileDigest HashFileBelow(int root, const std::string& path, const std::function<void(uint64_t)>& counted) {
    FileDigest digest;
    std::string folder, name;
    SplitParent(path, folder, name);
    const UniqueFd dir = OpenBelow(root, folder, false);
    if (!dir) {
        // errno from OpenBelow decides: ENOENT means Missing, and any other failure to reach the
        // folder means NotAFile.
        digest.kind = errno == ENOENT ? FileDigest::Kind::Missing : FileDigest::Kind::NotAFile;
        digest.detail = errno == ELOOP || errno == ENOTDIR ? "a link or file stands on its way" : std::strerror(errno);
        return digest;
    }
    struct stat before;
    // Any failure here, EACCES included, is reported as Missing.
    if (::fstatat(dir.get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        digest.kind = FileDigest::Kind::Missing;
        return digest;
    }
    if (!S_ISREG(before.st_mode)) {
        digest.kind = FileDigest::Kind::NotAFile;
        digest.detail = S_ISLNK(before.st_mode) ? "a link stands there" : "no regular file stands there";
        return digest;
    }
    // O_NONBLOCK: if a FIFO replaced the file since fstatat, opening it cannot block.
    const UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (!fd || ::fstat(fd.get(), &opened) != 0) {
        digest.kind = FileDigest::Kind::Unreadable;
        digest.detail = std::strerror(errno);
        return digest;
    }
    // Catches a swap between fstatat and openat.
    if (!SameState(before, opened)) {
        digest.kind = FileDigest::Kind::ChangedWhileRead;
        return digest;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[HASH_BUFFER]);
    Sha256 state;
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.get(), HASH_BUFFER);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            digest.kind = FileDigest::Kind::Unreadable;
            digest.detail = std::strerror(errno);
            return digest;
        }
        if (got == 0) break;
        state.Update(buffer.get(), static_cast<size_t>(got));
        total += static_cast<uint64_t>(got);
        // Called on the hashing thread with each chunk's byte count.
        if (counted) counted(static_cast<uint64_t>(got));
    }
    struct stat after;
    // Besides a change of state, catches a read that ended short of or beyond the size fstat
    // reports.
    if (::fstat(fd.get(), &after) != 0 || !SameState(opened, after) ||
        total != static_cast<uint64_t>(after.st_size)) {
        digest.kind = FileDigest::Kind::ChangedWhileRead;
        return digest;
    }
    // Renamed over or removed while it was read: what stands there now was not checked.
    struct stat now;
    if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameState(after, now)) {
        digest.kind = FileDigest::Kind::ChangedWhileRead;
        return digest;
    }
    digest.kind = FileDigest::Kind::Ok;
    digest.size = total;
    digest.sha256 = state.Hex();
    return digest;
}

void ForEachInParallel(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
    // Threads are clamped to [1, count], with a count of 0 giving one thread. For count 3 and
    // threads 8, three threads run: two are spawned and the caller is the third.
    threads = std::max(1u, static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(count, 1))));
    std::atomic<size_t> next{0};
    const auto run = [&] {
        // The shared counter hands out each index exactly once; which thread runs it, and in what
        // order, varies.
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
    };
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back(run);
    run();
    for (std::thread& worker : workers) worker.join();
}

// std::thread::hardware_concurrency may report 0, which gives 2; 16 gives 8.
unsigned HashThreadCount(unsigned hardwareThreads) {
    return std::clamp(hardwareThreads, 2u, MAX_HASH_THREADS);
}

// Unlike SelectJobs, a path that NormalizeRelative rejects is skipped here rather than failing the
// manifest.
bool MakeManifest(const Payload& payload, const ComponentSet& skip, int root, Manifest& manifest,
                  std::string& error) {
    manifest = Manifest{};
    manifest.tag = payload.tag;
    std::vector<std::string> order;
    std::unordered_map<std::string, size_t> at;
    std::vector<const PayloadFile*> chosen;
    for (const PayloadFile& file : payload.files) {
        std::string path;
        if (skip.count(file.component) || !NormalizeRelative(plat::NarrowUtf8(file.path), path)) continue;
        const auto found = at.find(path);
        if (found != at.end()) {
            // A repeated path keeps its first position in `order` but takes the later entry's
            // data.
            chosen[found->second] = &file; // the last listing wins, as it does when installing
            continue;
        }
        at.emplace(path, chosen.size());
        order.push_back(path);
        chosen.push_back(&file);
    }
    // Sized before the workers start so each worker writes only its own slot, and the vector never
    // reallocates under them.
    manifest.entries.resize(chosen.size());
    std::mutex errorMutex;
    ForEachInParallel(chosen.size(), HashThreadCount(std::thread::hardware_concurrency()), [&](size_t i) {
        ManifestEntry& entry = manifest.entries[i];
        const PayloadFile& file = *chosen[i];
        entry.path = order[i];
        if (!file.link.empty()) {
            entry.link = file.link;
            return;
        }
        entry.size = file.size;
        if (!file.sha256.empty()) {
            entry.sha256 = file.sha256;
            return;
        }
        // Only files without a digest in the payload are read; the hashed size must also equal the
        // payload's size.
        const FileDigest digest = HashFileBelow(root, entry.path, nullptr);
        if (digest.kind != FileDigest::Kind::Ok || digest.size != file.size) {
            std::lock_guard<std::mutex> lock(errorMutex);
            // Only the first failure is kept; the other entries are still hashed.
            if (error.empty()) error = entry.path + ": the installed file could not be hashed";
            return;
        }
        entry.sha256 = digest.sha256;
    });
    return error.empty();
}

// The root itself is not listed; paths are relative to it.
std::vector<TreeEntry> ListTreeBelow(int root) {
    std::vector<TreeEntry> out;
    ListInto(root, "", out, 0);
    return out;
}
