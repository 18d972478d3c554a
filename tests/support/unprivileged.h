#pragma once
// Cases that root would pass trivially (it reads and writes every file,
// whatever the permissions say) run as an unprivileged user when the tests
// run as root, as they do in CI: in a forked child that has given up root
// for user and group 65534 and every supplementary group, as
// `setpriv --reuid=65534 --regid=65534 --clear-groups` does. Not root, they
// run in the test's own process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <filesystem>
#include <system_error>

namespace testsupport {

// The user and group the cases run as under root ("nobody" on Debian).
inline constexpr uid_t UNPRIVILEGED_ID = 65534;

// Whether this process would pass such cases trivially.
inline bool RunsAsRoot() {
    return ::geteuid() == 0;
}

// A folder below which temporary folders are reachable by the unprivileged
// user: ${VELKOR_TEST_TMP:-/tmp} when every folder above it lets others pass,
// else /tmp (a checkout in root's home, for one, does not).
inline std::filesystem::path ReachableTempBase() {
    namespace fs = std::filesystem;
    const char* base = std::getenv("VELKOR_TEST_TMP");
    const fs::path wanted = base && *base ? fs::path(base) : fs::path("/tmp");
    std::error_code ec;
    fs::create_directories(wanted, ec);
    for (fs::path p = fs::absolute(wanted, ec);; p = p.parent_path()) {
        struct stat info;
        if (::stat(p.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return "/tmp";
        if (p == p.root_path() || p.empty()) break;
    }
    return wanted;
}

// Gives `tree` and everything in it (no link followed) to the unprivileged
// user when this process is root, so that the case meets the permissions a
// user meets in folders of its own. False when a change fails.
inline bool GiveToUnprivilegedUser(const std::filesystem::path& tree) {
    namespace fs = std::filesystem;
    if (!RunsAsRoot()) return true;
    bool ok = ::lchown(tree.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) == 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        ok = ::lchown(it->path().c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) == 0 && ok;
    }
    return ok && !ec;
}

// Whether the unprivileged user may read `file`: every folder above it lets
// others pass, and the file lets others read.
inline bool ReadableByOthers(const std::filesystem::path& file) {
    struct stat info;
    if (::stat(file.c_str(), &info) != 0 || (info.st_mode & S_IROTH) == 0) return false;
    for (std::filesystem::path p = file.parent_path(); !p.empty(); p = p.parent_path()) {
        if (::stat(p.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
        if (p == p.root_path()) break;
    }
    return true;
}

// For a copy of this program run as the unprivileged user: the shared
// libraries this process has loaded that the user cannot read (SDL built into
// root's home, for one) are copied into `folder`, under their file names and
// the names of the links beside them that lead to them (the names programs
// ask for). Returns `folder`, for LD_LIBRARY_PATH.
inline std::filesystem::path CopyUnreachableLibraries(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return folder;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        const char* slash = std::strchr(line, '/');
        if (!slash) continue;
        std::string path(slash);
        while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
        const fs::path library(path);
        const std::string name = library.filename().string();
        if (name.find(".so") == std::string::npos || ReadableByOthers(library)) continue;
        if (fs::exists(folder / name, ec)) continue;
        fs::copy_file(library, folder / name, ec);
        fs::permissions(folder / name, fs::perms(0755), ec);
        for (const auto& entry : fs::directory_iterator(library.parent_path(), ec)) {
            std::error_code linkError;
            if (entry.is_symlink(linkError) && fs::canonical(entry.path(), linkError) == library) {
                fs::create_symlink(name, folder / entry.path().filename(), linkError);
            }
        }
    }
    std::fclose(maps);
    return folder;
}

// Runs `body` as the unprivileged user: here when this process is not root,
// else in a forked child that has dropped root. An assertion that fails in
// the child (its message is printed there) or a crash fails the calling test.
// The files the body uses must be reachable by that user (ReachableTempBase,
// GiveToUnprivilegedUser).
template <typename Body>
void AsUnprivilegedUser(Body&& body) {
    if (!RunsAsRoot()) {
        body();
        return;
    }
    const bool failedBefore = ::testing::Test::HasFailure();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(UNPRIVILEGED_ID, UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0 ||
            ::setresuid(UNPRIVILEGED_ID, UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0 || ::geteuid() == 0) {
            std::perror("giving up root");
            std::_Exit(3);
        }
        // Changing the user makes the process undumpable, which would hand
        // its /proc/self to root; it stays the process's own.
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        body();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() && !failedBefore ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the case failed as user " << UNPRIVILEGED_ID << " (wait status " << status << ")";
}

} // namespace testsupport
