// Payload index, parallel extraction, stale-file removal, installed-files list
// and version file.
#include "launcher/installer/installer_payload.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <string_view>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "runtime/fs/confined_folder.h"
#include "launcher/installer/installed_manifest.h"
#include "launcher/installer/installer_state.h"
#include "launcher/installer/payload_pack.h"
#include "runtime/log.h"
#include "runtime/platform/platform.h"
#include "runtime/platform/text.h"
#include "runtime/platform/file.h"

namespace fs = std::filesystem;

Payload g_payload;

namespace {

constexpr size_t INDEX_LINE = 4096;
constexpr size_t COPY_BUFFER = 1048576;
constexpr unsigned MAX_WORKERS = 4;

using plat::FilePtr;

// Cuts the text at the first carriage return or line feed.
void CutLine(char* line) {
    line[std::strcspn(line, "\r\n")] = '\0';
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

void ParseIndexLine(const std::string& line, Payload& payload) {
    if (StartsWith(line, "tag ")) {
        payload.tag = line.substr(4);
        return;
    }
    const bool isFile = StartsWith(line, "file ");
    const bool isLink = StartsWith(line, "link ");
    if (!isFile && !isLink) return;
    const size_t componentEnd = line.find(' ', 5);
    if (componentEnd == std::string::npos) return;
    PayloadFile entry;
    entry.component = line.substr(5, componentEnd - 5);
    const std::string rest = line.substr(componentEnd + 1);
    if (isFile) {
        const size_t sizeEnd = rest.find(' ');
        if (sizeEnd == std::string::npos) return;
        entry.size = std::strtoull(rest.c_str(), nullptr, 10);
        entry.path = plat::WidenUtf8(rest.substr(sizeEnd + 1));
    } else {
        const size_t tab = rest.find('\t');
        if (tab == std::string::npos) return;
        entry.path = plat::WidenUtf8(rest.substr(0, tab));
        entry.link = rest.substr(tab + 1);
    }
    payload.files.push_back(std::move(entry));
}

// One entry to install: the entry and its path made plain (UTF-8).
struct Job {
    const PayloadFile* entry;
    std::string path;
};

std::string OutsideError(const PayloadFile& entry) {
    return plat::NarrowUtf8(entry.path) + ": payload entry leads outside the install folder";
}

// Picks the entries to install. Each must name a place inside the
// destination; an entry listed twice (in any spelling) is installed once, as
// its last listing says; and no entry may lie below another one, since a link
// could lead out and a file cannot also be a folder. Returns the error for the
// first offending entry.
std::string SelectJobs(const Payload& payload, const ComponentSet& skip, std::vector<Job>& jobs) {
    // Keys are views of the jobs' paths: the vector is sized first and never moves.
    jobs.reserve(payload.files.size());
    std::unordered_map<std::string_view, size_t> at;
    at.reserve(payload.files.size());
    for (const PayloadFile& file : payload.files) {
        if (skip.count(file.component)) continue;
        Job job{&file, {}};
        if (!NormalizeRelative(plat::NarrowUtf8(file.path), job.path)) return OutsideError(file);
        const auto found = at.find(job.path);
        if (found != at.end()) {
            jobs[found->second].entry = &file;
            continue;
        }
        jobs.push_back(std::move(job));
        at.emplace(jobs.back().path, jobs.size() - 1);
    }
    for (const Job& job : jobs) {
        const std::string_view path = job.path;
        for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            const auto parent = at.find(path.substr(0, slash));
            if (parent == at.end()) continue;
            if (!jobs[parent->second].entry->link.empty()) return OutsideError(*job.entry);
            return plat::NarrowUtf8(job.entry->path) + ": payload entry lies below the file " +
                   std::string(path.substr(0, slash));
        }
    }
    return {};
}

// The folders the entries lie in, each with the index of its parent (-1:
// the root), and for each job the index of its folder.
struct FolderTable {
    std::vector<std::string> paths;
    std::vector<int> parents;
    std::vector<int> ofJob;
};

FolderTable MakeFolderTable(const std::vector<Job>& jobs) {
    FolderTable table;
    std::unordered_map<std::string, int> at;
    std::function<int(const std::string&)> index = [&](const std::string& folder) -> int {
        if (folder.empty()) return -1;
        const auto found = at.find(folder);
        if (found != at.end()) return found->second;
        const size_t slash = folder.rfind('/');
        const int parent = index(slash == std::string::npos ? std::string() : folder.substr(0, slash));
        table.paths.push_back(folder);
        table.parents.push_back(parent);
        return at[folder] = static_cast<int>(table.paths.size()) - 1;
    };
    table.ofJob.reserve(jobs.size());
    for (const Job& job : jobs) {
        const size_t slash = job.path.rfind('/');
        table.ofJob.push_back(index(slash == std::string::npos ? std::string() : job.path.substr(0, slash)));
    }
    return table;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What the payload says a file must be: its size, permissions and time.
struct Wanted {
    uint64_t size = 0;
    mode_t mode = 0;
    timespec mtime{};
};

// An installed file equal to its payload file by the quick check of sync
// tools: a regular file of the same size, modification time and permissions.
// Installed files get the payload's time and permissions as they are renamed
// into place, so a file left by an interrupted copy, an older version or a
// change by hand does not pass.
bool Unchanged(const struct stat& target, const Wanted& wanted) {
    return S_ISREG(target.st_mode) && static_cast<uint64_t>(target.st_size) == wanted.size &&
           SameTime(target.st_mtim, wanted.mtime) && (target.st_mode & 07777) == wanted.mode;
}

struct ExtractRun {
    ExtractRun(const Payload& p, const fs::path& d, int r, const std::vector<Job>& j, ExtractProgress& pr, bool w)
        : destination(d), root(r), rewrite(w), jobs(j), folderTable(MakeFolderTable(j)),
          checked(new std::atomic<bool>[folderTable.paths.size()]()), progress(pr), pack(p.pack),
          sources(p.pack ? -1 : ::open(p.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), sourcesError(errno) {}

    const fs::path& destination; // for messages
    const int root;              // the destination's descriptor
    const bool rewrite;          // copy files that look unchanged as well
    bool resume = false;         // an interrupted extraction is resumed: files that look right are read
    const std::vector<Job>& jobs;
    // The entries' folders; `checked` marks those found to be real folders
    // below the root (any worker may set a mark; a folder may be looked at
    // twice, never trusted unlooked).
    const FolderTable folderTable;
    const std::unique_ptr<std::atomic<bool>[]> checked;
    ExtractProgress& progress;
    const std::shared_ptr<const PayloadPack> pack; // the packed file, when the payload is one
    const UniqueFd sources; // the payload root, when the payload is a folder
    const int sourcesError;
    std::atomic<size_t> next{0};
    std::mutex errorMutex;
    std::string error;

    void Fail(const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (error.empty()) error = text;
        }
        progress.cancel.store(true);
    }

    bool FailWith(const Job& job, const std::string& reason) {
        Fail((destination / job.path).string() + ": " + reason);
        return false;
    }

    bool FailErrno(const Job& job) {
        return FailWith(job, std::strerror(errno));
    }

    // One worker's view of the folders: each folder is resolved (and made or
    // put in place) once, which proves that no link stands on the way to it;
    // the descriptor of the last one is kept, as the next entry usually
    // shares it.
    // One worker's descriptor of the last folder it wrote in.
    struct Folders {
        std::string openPath;
        UniqueFd open;
    };

    // The folder of `job` as a descriptor; -1 after recording a failure.
    int Folder(const Job& job, Folders& folders) {
        const std::string folder = FolderOf(job);
        if (!folders.open || folders.openPath != folder) {
            folders.open = OpenBelow(root, folder, true);
            folders.openPath = folder;
            if (!folders.open) {
                Fail((destination / folder).string() + ": " + std::strerror(errno));
                folders.openPath.clear();
                return -1;
            }
        }
        return folders.open.get();
    }

    // Makes sure the folder of jobs[index] is a real folder below the root
    // (each step a folder, no link), so that the quick checks below may look
    // at the entry by its path; a folder that is not is made or put in place.
    bool CheckFolder(size_t index, Folders& folders) {
        const int folder = folderTable.ofJob[index];
        if (CheckFolder(folder)) return true;
        if (Folder(jobs[index], folders) < 0) return false;
        checked[folder].store(true, std::memory_order_relaxed);
        return true;
    }

    // Whether the folder is known, or found, to be a real folder below the root.
    bool CheckFolder(int folder) {
        if (folder < 0 || checked[folder].load(std::memory_order_relaxed)) return true;
        if (!CheckFolder(folderTable.parents[folder])) return false;
        struct stat info;
        if (::fstatat(root, folderTable.paths[folder].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode)) {
            return false;
        }
        checked[folder].store(true, std::memory_order_relaxed);
        return true;
    }

    static std::string FolderOf(const Job& job) {
        const size_t slash = job.path.rfind('/');
        return slash == std::string::npos ? std::string() : job.path.substr(0, slash);
    }

    static std::string NameOf(const Job& job) {
        const size_t slash = job.path.rfind('/');
        return job.path.substr(slash == std::string::npos ? 0 : slash + 1);
    }

    // Puts the link of `job` in place; false after recording a failure.
    bool Link(const Job& job, Folders& folders) {
        const std::string& link = job.entry->link;
        std::string current(link.size() + 1, '\0');
        const ssize_t got = ::readlinkat(root, job.path.c_str(), current.data(), current.size());
        if (got >= 0 && static_cast<size_t>(got) == link.size() && current.compare(0, link.size(), link) == 0) {
            return true;
        }
        const int dir = Folder(job, folders);
        if (dir < 0) return false;
        const std::string name = NameOf(job);
        struct stat info;
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
            !RemoveTreeAt(dir, name)) {
            return FailErrno(job);
        }
        const std::string part = PartNameFor(name);
        ::unlinkat(dir, part.c_str(), 0);
        if (::symlinkat(link.c_str(), dir, part.c_str()) != 0) return FailErrno(job);
        if (::renameat(dir, part.c_str(), dir, name.c_str()) != 0) {
            const int saved = errno;
            ::unlinkat(dir, part.c_str(), 0);
            errno = saved;
            return FailErrno(job);
        }
        return true;
    }

    // What the payload says of `job`'s file: from the packed index, or from
    // the payload folder's file itself; false after recording a failure.
    bool Describe(const Job& job, Wanted& wanted) {
        const PayloadFile& entry = *job.entry;
        if (pack) {
            wanted.size = entry.size;
            wanted.mode = entry.mode & 0777;
            wanted.mtime.tv_sec = static_cast<time_t>(entry.mtimeSec);
            wanted.mtime.tv_nsec = static_cast<long>(entry.mtimeNsec);
            return true;
        }
        struct stat from;
        if (!sources) return FailWith(job, std::strerror(sourcesError));
        if (::fstatat(sources.get(), job.path.c_str(), &from, 0) != 0) return FailErrno(job);
        if (!S_ISREG(from.st_mode)) return FailWith(job, "the payload entry is not a regular file");
        if (static_cast<uint64_t>(from.st_size) != entry.size) {
            return FailWith(job, "the payload file has " + std::to_string(from.st_size) + " bytes, its index says " +
                                     std::to_string(entry.size));
        }
        wanted.size = entry.size;
        wanted.mode = from.st_mode & 0777;
        wanted.mtime = from.st_mtim;
        return true;
    }

    // Whether the installed file of `job` holds the payload's bytes: its
    // SHA-256 against the packed index's, or its bytes against the payload
    // folder's file. After an interrupted run a file that looks right by
    // size and time may still be wrong (a rename that reached the disk before
    // the data did), so a resumed installation reads it.
    bool SameBytes(const Job& job) {
        if (pack) {
            const FileDigest digest = HashFileBelow(root, job.path, nullptr);
            return digest.kind == FileDigest::Kind::Ok && digest.sha256 == job.entry->sha256;
        }
        std::string folder = FolderOf(job);
        const UniqueFd dir = OpenBelow(root, folder, false);
        UniqueFd mine(dir ? ::openat(dir.get(), NameOf(job).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                          : -1);
        UniqueFd theirs(::openat(sources.get(), job.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!mine || !theirs) return false;
        std::unique_ptr<char[]> a(new char[COPY_BUFFER]), b(new char[COPY_BUFFER]);
        for (;;) {
            const ssize_t got = ::read(mine.get(), a.get(), COPY_BUFFER);
            if (got < 0) return false;
            ssize_t have = 0;
            while (have < got) {
                const ssize_t n = ::read(theirs.get(), b.get() + have, static_cast<size_t>(got - have));
                if (n <= 0) return false;
                have += n;
            }
            if (got == 0) {
                char extra;
                return ::read(theirs.get(), &extra, 1) == 0;
            }
            if (std::memcmp(a.get(), b.get(), static_cast<size_t>(got)) != 0) return false;
        }
    }

    // Counts bytes written. A stop lets every worker finish the file it
    // copies.
    static void Written(void* context, uint64_t bytes) {
        static_cast<ExtractRun*>(context)->progress.done.fetch_add(bytes);
    }

    // Writes the payload folder's file of `job` to `out`; false with `reason`.
    bool FillFromFolder(const Job& job, int out, char* buffer, std::string& reason) {
        const uint64_t size = job.entry->size;
        // Non-blocking: whatever replaced the file since it was looked at,
        // the open itself cannot hang; what is opened must still be that file.
        UniqueFd in(::openat(sources.get(), job.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened;
        if (!in || ::fstat(in.get(), &opened) != 0) {
            reason = std::strerror(errno);
            return false;
        }
        if (!S_ISREG(opened.st_mode) || static_cast<uint64_t>(opened.st_size) != size) {
            reason = "the payload file changed while it was read";
            return false;
        }
        uint64_t copied = 0;
        while (copied < size) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(COPY_BUFFER, size - copied));
            const ssize_t got = ::read(in.get(), buffer, want);
            if (got < 0) {
                if (errno == EINTR) continue;
                reason = std::strerror(errno);
                return false;
            }
            if (got == 0) {
                reason = "the payload file ended after " + std::to_string(copied) + " of " + std::to_string(size) +
                         " bytes";
                return false;
            }
            for (size_t written = 0; written < static_cast<size_t>(got);) {
                const ssize_t n = ::write(out, buffer + written, static_cast<size_t>(got) - written);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    reason = std::strerror(errno);
                    return false;
                }
                written += static_cast<size_t>(n);
            }
            copied += static_cast<uint64_t>(got);
            Written(this, static_cast<uint64_t>(got));
        }
        return true;
    }

    // Writes the file of `job` beside its place, checked as the payload's
    // bytes, gives it the payload's permissions and time, and renames it into
    // place; false after recording a failure.
    bool Copy(const Job& job, Folders& folders, char* buffer, PackReader* reader) {
        Wanted wanted;
        if (!Describe(job, wanted)) return false;
        struct stat to;
        const bool exists = ::fstatat(root, job.path.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && !rewrite && Unchanged(to, wanted) && (!resume || SameBytes(job))) {
            progress.done.fetch_add(wanted.size);
            return true;
        }
        const int dir = Folder(job, folders);
        if (dir < 0) return false;
        const std::string name = NameOf(job);
        if (exists && S_ISDIR(to.st_mode) && !RemoveTreeAt(dir, name)) return FailErrno(job);

        const std::string part = PartNameFor(name);
        const auto create = [&] {
            return UniqueFd(::openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        };
        UniqueFd out = create();
        if (!out && errno == EEXIST && ::unlinkat(dir, part.c_str(), 0) == 0) out = create(); // left by a killed run
        if (!out) return FailErrno(job);
        const auto abandon = [&](const std::string& reason) {
            out = UniqueFd();
            ::unlinkat(dir, part.c_str(), 0);
            return FailWith(job, reason);
        };
        std::string reason;
        const bool filled = pack ? reader->Copy(*pack, *job.entry, out.get(), &ExtractRun::Written, this, reason)
                                 : FillFromFolder(job, out.get(), buffer, reason);
        if (!filled) return abandon(reason);
        const timespec times[2] = {wanted.mtime, wanted.mtime};
        if (::fchmod(out.get(), wanted.mode) != 0 || ::futimens(out.get(), times) != 0) {
            return abandon(std::strerror(errno));
        }
        if (::close(out.Release()) != 0) return abandon(std::strerror(errno));
        if (::renameat(dir, part.c_str(), dir, name.c_str()) != 0) return abandon(std::strerror(errno));
        return true;
    }

    void Work() {
        std::unique_ptr<char[]> buffer(pack ? nullptr : new char[COPY_BUFFER]);
        std::unique_ptr<PackReader> reader(pack ? new PackReader : nullptr);
        Folders folders;
        while (!progress.cancel.load()) {
            const size_t index = next.fetch_add(1);
            if (index >= jobs.size()) break;
            const Job& job = jobs[index];
            if (!CheckFolder(index, folders)) break;
            const bool ok = job.entry->link.empty() ? Copy(job, folders, buffer.get(), reader.get()) : Link(job, folders);
            if (!ok) break;
        }
    }
};

} // namespace

uint64_t Payload::Bytes(const ComponentSet& skip) const {
    uint64_t sum = 0;
    for (const PayloadFile& file : files) {
        if (!skip.count(file.component)) sum += file.size;
    }
    return sum;
}

bool ReadPayloadIndex(const fs::path& root, Payload& payload) {
    FilePtr index(std::fopen((root / PAYLOAD_INDEX).c_str(), "rb"));
    if (!index) return false;
    payload = Payload{};
    payload.root = root;
    char line[INDEX_LINE];
    while (std::fgets(line, sizeof line, index.get())) {
        CutLine(line);
        ParseIndexLine(line, payload);
    }
    payload.present = !payload.files.empty();
    return true;
}

Payload ReadPayload() {
    std::vector<fs::path> candidates;
    const char* appDir = std::getenv("APPDIR");
    if (appDir && *appDir) candidates.push_back(fs::path(appDir) / "payload");
    const fs::path exe = plat::ExecutablePath();
    if (!exe.empty()) candidates.push_back(exe.parent_path().parent_path().parent_path() / "payload");
    Payload payload;
    for (const fs::path& root : candidates) {
        if (ReadPayloadIndex(root, payload)) return payload;
    }
    // Run from the single-file installer: the files are read out of it.
    const char* file = std::getenv("APPIMAGE");
    if (file && *file) {
        std::string error;
        if (PayloadPack::Open(file, payload, error)) return payload;
        Payload none;
        none.problem = error;
        return none;
    }
    return Payload{};
}

unsigned ExtractWorkerCount(unsigned hardwareThreads) {
    if (hardwareThreads == 0) return 1;
    return std::min(hardwareThreads, MAX_WORKERS);
}

std::string ExtractPayload(const Payload& payload, const fs::path& destination, const ComponentSet& skip,
                           ExtractProgress& progress) {
    std::vector<Job> jobs;
    std::string error = SelectJobs(payload, skip, jobs);
    if (!error.empty()) return error;
    if (progress.cancel.load()) return "cancelled";
    UniqueFd root = OpenRootFolder(destination, true, error);
    if (!root) return error;
    return ExtractPayloadAt(payload, root.get(), destination, skip, progress);
}

std::string ExtractPayloadAt(const Payload& payload, int destination, const fs::path& shown,
                             const ComponentSet& skip, ExtractProgress& progress, bool rewrite) {
    std::vector<Job> jobs;
    const std::string unsafe = SelectJobs(payload, skip, jobs);
    if (!unsafe.empty()) return unsafe;
    // Two installers filling one folder would replace each other's files
    // half-way; the second one waits for nothing and stops.
    UniqueFd lock(::openat(destination, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return shown.string() + ": another installation is writing to this folder";
        return shown.string() + ": " + std::strerror(errno);
    }
    for (const Job& job : jobs) progress.total.fetch_add(job.entry->size);

    // A mark in the root while files are being copied: found at the start,
    // it tells of an extraction that was stopped (a crash, a kill, a power
    // cut) and is resumed.
    struct stat mark;
    const bool resume = ::fstatat(lock.get(), EXTRACT_MARK_FILE, &mark, AT_SYMLINK_NOFOLLOW) == 0;
    std::string markError;
    if (!resume && !ReplaceFileAt(lock.get(), EXTRACT_MARK_FILE, "", 0644, markError)) {
        return (shown / EXTRACT_MARK_FILE).string() + ": " + markError;
    }
    if (resume) Log("[setup] %s: resuming an interrupted installation; files in place are checked", shown.c_str());
    ExtractRun run(payload, shown, lock.get(), jobs, progress, rewrite);
    run.resume = resume;
    const unsigned count = std::min<size_t>(ExtractWorkerCount(std::thread::hardware_concurrency()),
                                            std::max<size_t>(jobs.size(), 1));
    std::vector<std::thread> workers;
    workers.reserve(count);
    for (unsigned i = 0; i < count; ++i) workers.emplace_back([&run] { run.Work(); });
    for (std::thread& worker : workers) worker.join();

    if (!run.error.empty()) return run.error;
    if (progress.cancel.load()) return "cancelled";
    ::unlinkat(lock.get(), EXTRACT_MARK_FILE, 0);
    return {};
}

void RemoveStaleFiles(const ComponentSet& skip) {
    const fs::path list = PlayDir() / INSTALLED_FILES;
    std::set<std::string> now;
    for (const PayloadFile& file : g_payload.files) {
        std::string path;
        if (!skip.count(file.component) && NormalizeRelative(plat::NarrowUtf8(file.path), path)) now.insert(path);
    }
    std::string error;
    if (FilePtr in{std::fopen(list.c_str(), "rb")}) {
        const UniqueFd root = OpenFolderInside(PlayDir(), Root(), false, error);
        int removed = 0;
        char* line = nullptr;
        size_t capacity = 0;
        // Whole lines, however long: a line read in pieces would name other files.
        while (root && ::getline(&line, &capacity, in.get()) >= 0) {
            CutLine(line);
            std::string path;
            // Only plain relative paths inside the install root are ever
            // removed, and only through folders that are no links.
            if (!NormalizeRelative(line, path) || now.count(path)) continue;
            const size_t slash = path.rfind('/');
            const UniqueFd dir = OpenBelow(root.get(), slash == std::string::npos ? "" : path.substr(0, slash), false);
            const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
            if (dir && (::unlinkat(dir.get(), name.c_str(), 0) == 0 ||
                        (errno == EISDIR && ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) == 0))) {
                ++removed;
            }
        }
        std::free(line);
        if (removed != 0) Log("[setup] %d file(s) of the previous version removed", removed);
    }
    std::string text;
    for (const std::string& path : now) text += path + "\n";
    if (!ReplaceFile(list, text, 0644, error)) Log("[setup] installed-files list not written: %s", error.c_str());
}

bool WriteVersionFile() {
    std::string error;
    return WriteVersionFile(error);
}

bool WriteVersionFile(std::string& error) {
    error.clear();
    if (g_payload.tag.empty()) return false;
    if (ReplaceFile(PlayDir() / VERSION_FILE, g_payload.tag + "\n", 0644, error)) return true;
    Log("[setup] version file not written: %s", error.c_str());
    return false;
}
