// Removal of an installation, confined to its install folder.
#include "launcher/installer/uninstall.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/installer/install_dir.h"
#include "launcher/installer/installed_manifest.h"
#include "launcher/installer/installer_payload.h"
#include "launcher/installer/shortcuts.h"
#include "runtime/fs/confined_folder.h"

namespace fs = std::filesystem;

namespace {

// Upper bound, 1 MiB, on a desktop entry or memory file read before it is matched.
constexpr uint64_t MAX_ENTRY_FILE = 1 << 20;

// Drops a trailing separator: "/opt/game/" becomes "/opt/game", so filename() names the folder and
// comparisons with a remembered folder match. The root stays "/".
fs::path Plain(const fs::path& folder) {
    fs::path plain = folder.lexically_normal();
    if (!plain.has_filename() && plain.has_parent_path() && plain != plain.root_path()) plain = plain.parent_path();
    return plain;
}


// Both records must be readable. Only the installed-files list is handed back; the version file's
// content is read and discarded.
bool ReadRecords(int folder, const fs::path& installDir, std::string& list, std::string& reason) {
    std::string version, why;
    for (const char* name : {VERSION_FILE, INSTALLED_FILES}) {
        std::string& content = name == VERSION_FILE ? version : list;
        if (!ReadRecordFileAt(folder, name, MAX_RECORD_FILE, content, why)) {
            reason = installDir.string() + ": no installation here (" + name + " " + why + ")";
            return false;
        }
    }
    return true;
}

// Removes `name` in `dir` when it is no folder (a link is removed itself).
// True when nothing stands there afterwards.
bool RemoveEntryAt(int dir, const std::string& name, std::string& why) {
    // Flag 0 never removes a folder. A folder there fails with EISDIR on Linux, or EPERM
    // elsewhere. ENOENT counts as success, so a second run passes over files already gone.
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    why = errno == EISDIR || errno == EPERM ? "a folder stands there" : std::strerror(errno);
    return false;
}

// Removes the file `file` outside the install folder when it is a regular
// file (never a link) whose content `matches`.
template <typename Match>
bool RemoveOwnFile(const fs::path& file, Match matches, std::vector<std::string>& removed) {
    // An empty path (no desktop or menu folder known) or a bare name is skipped. Every failure
    // returns false without a message.
    if (file.empty() || !file.has_parent_path()) return false;
    std::string error;
    const UniqueFd dir = OpenRootFolder(file.parent_path(), false, error);
    std::string content;
    if (!dir || !ReadRecordFileAt(dir.get(), file.filename().string(), MAX_ENTRY_FILE, content, error)) return false;
    if (!matches(content)) return false;
    if (::unlinkat(dir.get(), file.filename().c_str(), 0) != 0) return false;
    removed.push_back(file.string());
    return true;
}

} // namespace

// Yes only when the folder opens and both records read; reason says why not.
bool IsInstallation(const fs::path& installDir, std::string& reason) {
    const UniqueFd folder = OpenInstallFolder(installDir, reason);
    std::string list;
    return folder && ReadRecords(folder.get(), installDir, list, reason);
}

UninstallPlaces SessionUninstallPlaces() {
    UninstallPlaces places;
    const fs::path desktop = DesktopFolder();
    const fs::path menu = ApplicationsFolder();
    // Unknown folders leave the entry empty, and RemoveOwnFile skips it.
    if (!desktop.empty()) places.desktopEntry = desktop / SHORTCUT_FILE;
    if (!menu.empty()) places.menuEntry = menu / SHORTCUT_FILE;
    places.memory = InstallDirMemory();
    return places;
}

UninstallReport Uninstall(const fs::path& given, const UninstallPlaces& places, UninstallProgress& progress) {
    UninstallReport report;
    const fs::path installDir = Plain(given);
    const UniqueFd folder = OpenInstallFolder(installDir, report.refusal);
    if (!folder) return report;
    // One removal (or installation) of a folder at a time.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
        // The lock is non-blocking, so a second uninstall is refused at once instead of waiting.
        report.refusal = installDir.string() + (errno == EWOULDBLOCK ? ": another uninstall is working in this folder"
                                                                     : std::string(": ") + std::strerror(errno));
        return report;
    }
    // The install root, which an installation locks while it copies.
    UniqueFd root(::openat(folder.get(), INSTALL_ROOT_FOLDER, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // errno is saved now, because the calls below overwrite it. Its value decides below whether a
    // missing root is reported.
    const int rootErrno = root ? 0 : errno;
    if (root && ::flock(root.get(), LOCK_EX | LOCK_NB) != 0) {
        report.refusal = installDir.string() + (errno == EWOULDBLOCK ? ": an installation is writing to this folder"
                                                                     : std::string(": ") + std::strerror(errno));
        return report;
    }
    std::string list;
    if (!ReadRecords(folder.get(), installDir, list, report.refusal)) return report;

    std::vector<std::string> lines;
    // Splits the list into lines, removing a trailing carriage return and skipping empty lines.
    for (size_t start = 0; start < list.size();) {
        const size_t end = std::min(list.find('\n', start), list.size());
        std::string line = list.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    progress.total.store(lines.size());
    const fs::path shownRoot = installDir / INSTALL_ROOT_FOLDER;
    // A missing root (ENOENT) is silent. Anything else, such as a link, is reported once and
    // nothing is removed through it.
    if (!root && rootErrno != ENOENT && !lines.empty()) {
        report.problems.push_back(shownRoot.string() + ": not a folder of the installation (a link or a file); "
                                                       "nothing removed through it");
    }
    std::set<std::string> folders;
    for (const std::string& line : lines) {
        // Counted before any check, so done reaches total even when lines are skipped.
        progress.done.fetch_add(1);
        std::string path;
        if (!NormalizeRelative(line, path)) {
            report.problems.push_back(line + ": the installed-files list names a place outside the install "
                                             "folder; not removed");
            continue;
        }
        if (!root) continue;
        const size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        // Example: for a/b/c.txt, parent is a/b and name is c.txt; the folders a and a/b are
        // recorded for the empty-folder pass.
        for (size_t s = parent.find('/'); s != std::string::npos; s = parent.find('/', s + 1)) {
            folders.insert(parent.substr(0, s));
        }
        if (!parent.empty()) folders.insert(parent);
        // Opened without following links; ENOENT means a folder already gone took the file with
        // it.
        const UniqueFd dir = OpenBelow(root.get(), parent, false);
        if (!dir) {
            if (errno == ENOENT) continue; // gone with its folder
            report.problems.push_back((shownRoot / path).string() +
                                      ": a link or file stands on its way; not followed, not removed");
            continue;
        }
        std::string why;
        struct stat info;
        // Checked first so that only entries that were really there are reported as removed.
        const bool existed = ::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (!RemoveEntryAt(dir.get(), name, why)) {
            report.problems.push_back((shownRoot / path).string() + ": " + why + "; kept");
        } else if (existed) {
            report.removed.push_back((shownRoot / path).string());
        }
    }
    // The folders left empty, deepest first; a folder holding anything stays.
    std::vector<std::string> byDepth(folders.begin(), folders.end());
    // Sorted by slash count, deepest first. The set's own order puts a before a/b, so children
    // have to come first for their parents to be empty.
    std::sort(byDepth.begin(), byDepth.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    if (root) {
        for (const std::string& path : byDepth) {
            const size_t slash = path.rfind('/');
            const UniqueFd dir = OpenBelow(root.get(), slash == std::string::npos ? "" : path.substr(0, slash), false);
            const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
            // A folder that still holds anything fails to unlink and silently stays.
            if (dir && ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) == 0) {
                report.removed.push_back((shownRoot / path).string() + "/");
            }
        }
        root = UniqueFd();
        if (::unlinkat(folder.get(), INSTALL_ROOT_FOLDER, AT_REMOVEDIR) == 0) {
            report.removed.push_back(shownRoot.string() + "/");
        }
    }
    // The installation's own records, the list last: a removal stopped half
    // way can be run again.
    for (const char* name : {SETUP_LOG_FILE, MANIFEST_FILE, VERSION_FILE, INSTALLED_FILES}) {
        struct stat info;
        const bool existed = ::fstatat(folder.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0;
        std::string why;
        if (!RemoveEntryAt(folder.get(), name, why)) {
            report.problems.push_back((installDir / name).string() + ": " + why);
        } else if (existed) {
            report.removed.push_back((installDir / name).string());
        }
    }
    // Entries that start this installation; another installation's stay.
    const std::string exec = "\nExec=" + DesktopExecValue(installDir / LAUNCHER_PROGRAM) + "\n";
    // The newlines around the Exec line match only the main Exec line. The uninstall action's line
    // has arguments after the quoted path, so it cannot match alone.
    for (const fs::path& entry : {places.desktopEntry, places.menuEntry}) {
        RemoveOwnFile(entry, [&](const std::string& content) { return content.find(exec) != std::string::npos; },
                      report.removed);
    }
    // The remembered folder is normalised like installDir before comparing; the rmdir only
    // succeeds when the settings folder is empty.
    if (RemoveOwnFile(places.memory,
                      [&](const std::string& content) { return Plain(ParseInstallDirMemory(content)) == installDir; },
                      report.removed)) {
        ::rmdir(places.memory.parent_path().c_str()); // the settings folder when nothing else is in it
    }
    // Every file left anywhere below the folder is reported as kept; folders are not.
    for (const TreeEntry& entry : ListTreeBelow(folder.get())) {
        if (!entry.folder) report.kept.push_back(entry.path);
    }
    // The install folder itself when nothing is left in it (never through a link).
    if (report.kept.empty() && installDir.has_parent_path()) {
        std::string error;
        const UniqueFd parent = OpenRootFolder(installDir.parent_path(), false, error);
        if (parent && ::unlinkat(parent.get(), installDir.filename().c_str(), AT_REMOVEDIR) == 0) {
            report.removed.push_back(installDir.string() + "/");
        }
    }
    return report;
}
