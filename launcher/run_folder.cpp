// The lock on the unpacked program's folder and the removal of folders that
// runs killed before their end left behind.
#include "launcher/run_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/fs/confined_folder.h"
#include "runtime/log.h"

namespace fs = std::filesystem;

namespace {

// Open descriptor of the program's own run folder; its shared flock lasts while it stays open, and
// assigning a new UniqueFd closes the old one.
UniqueFd g_held;

// True only for "run." followed by one or more digits: "run.12" passes, while "run." and "run.1a"
// do not.
bool IsRunName(const char* name) {
    if (std::strncmp(name, "run.", 4) != 0 || !name[4]) return false;
    for (const char* c = name + 4; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

// Removes the folders run.<n> in `base` but `own` that no program holds.
void RemoveLeftovers(int base, const std::string& own, int minimumAge) {
    // The listing gets a duplicate, so closedir closes that copy and leaves the caller's `base`
    // open.
    DIR* listing = ::fdopendir(::dup(base));
    if (!listing) return;
    const time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        if (!IsRunName(entry->d_name) || own == entry->d_name) continue;
        // With O_NOFOLLOW, an entry that is a symbolic link fails to open and is skipped.
        UniqueFd folder(::openat(base, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info{};
        if (!folder || ::fstat(folder.get(), &info) != 0 || !IsPrivateFolder(info)) continue;
        // Age is taken from the modification time: with minimumAge 30, a folder changed 10 seconds
        // ago is kept this round.
        if (now - info.st_mtime < minimumAge) continue;
        // Held by a running program (in any process or namespace): kept.
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (RemoveTreeAt(base, entry->d_name)) {
            Log("[setup] removed %s, left by an installer run that was killed", entry->d_name);
        }
    }
    ::closedir(listing);
}

} // namespace

void HoldRunFolder(const fs::path& folder, int minimumAge) {
    g_held = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // On failure the descriptor is dropped, so KeepRunFolderAcrossExec then has nothing to keep.
    if (!g_held || ::flock(g_held.get(), LOCK_SH) != 0) {
        Log("[setup] %s: cannot lock the program's folder: %s", folder.c_str(), std::strerror(errno));
        g_held = UniqueFd();
        return;
    }
    // Leftovers are removed only after this folder is locked, so a sweep by another start skips
    // it.
    const UniqueFd base(::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base) RemoveLeftovers(base.get(), folder.filename().string(), minimumAge);
}

void HoldRunFolder() {
    const char* appDir = std::getenv("APPDIR");
    const char* appImage = std::getenv("APPIMAGE");
    if (!appDir || !*appDir || !appImage || !*appImage) return;
    const fs::path folder = fs::path(appDir).lexically_normal();
    if (!IsRunName(folder.filename().c_str())) return;
    HoldRunFolder(folder, 30);
}

void KeepRunFolderAcrossExec() {
    if (!g_held) return;
    const int flags = ::fcntl(g_held.get(), F_GETFD);
    // Clearing FD_CLOEXEC lets the descriptor, and with it the lock, survive the exec.
    if (flags >= 0) ::fcntl(g_held.get(), F_SETFD, flags & ~FD_CLOEXEC);
}
