// The install folder and the disk-space estimate of single-file mode.
#include "launcher/installer/install_dir.h"

#include "launcher/folder_choice.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

#include "runtime/fs/confined_folder.h"
#include "launcher/installer/installer_ui.h"
#include "launcher/installer/installer_state.h"
#include "runtime/log.h"
#include "runtime/platform/platform.h"
#include "launcher/launcher.h"
#include "runtime/settings/options.h"
#include "runtime/platform/file.h"

namespace fs = std::filesystem;

namespace {

// Binary units: SizeText divides by these, so its "GB" and "MB" mean 2^30 and 2^20 bytes.
constexpr uint64_t MIB = 1048576;
constexpr uint64_t GIB = 1073741824;
// The memory file is read up to this size (no folder name is longer).
constexpr size_t MEMORY_LIMIT = 65536;
// Tries at other names when a write-test file already stands in the folder.
constexpr int WRITE_TEST_ATTEMPTS = 8;

using plat::FilePtr;

bool IsDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

} // namespace

// Where the last install folder is remembered: under the XDG config folder, or ~/.config. The
// result is empty when neither a config folder nor a home is known, and then both reading and
// remembering do nothing.
fs::path InstallDirMemory() {
    const fs::path home = plat::HomeFolder();
    const fs::path base = plat::XdgFolder("XDG_CONFIG_HOME", home.empty() ? fs::path() : home / ".config");
    return base.empty() ? fs::path() : base / "velkorrecomp" / "install_dir";
}

fs::path ParseInstallDirMemory(const std::string& content) {
    // The folder's bytes end at a NUL when one is there (every name reads back
    // exactly, line breaks included); otherwise the file is one line, as
    // earlier versions wrote it.
    const size_t nul = content.find('\0');
    // Example: "/home/a/Games\0\n" gives "/home/a/Games"; an older "/home/a/Games\r\n" gives the
    // same; empty content gives an empty path.
    const std::string folder =
        nul != std::string::npos ? content.substr(0, nul) : content.substr(0, content.find_first_of("\r\n"));
    return fs::path(folder);
}

std::string InstallDirMemoryText(const fs::path& folder) {
    // Readers of the old one-line form stop at the NUL and still see the name.
    return folder.string() + '\0' + '\n';
}

// A remembered folder wins. A missing, unreadable or empty memory falls back to ~/Games/TITLE_DIR,
// and with no home folder the result is empty.
fs::path DefaultInstallDir() {
    const fs::path memory = InstallDirMemory();
    if (FilePtr in{memory.empty() ? nullptr : std::fopen(memory.c_str(), "rb")}) {
        std::string content(MEMORY_LIMIT, '\0');
        // Shrinks the buffer to the bytes actually read. Without this, the old form "/x\n" would
        // meet the zero padding, find a NUL at 3 and keep "/x\n" with its line break.
        content.resize(std::fread(content.data(), 1, content.size(), in.get()));
        const fs::path folder = ParseInstallDirMemory(content);
        if (!folder.empty()) return folder;
    }
    const fs::path home = plat::HomeFolder();
    return home.empty() ? fs::path() : home / "Games" / TITLE_DIR;
}

// Errors are ignored: failing to remember only means the next run falls back to the default
// folder.
void RememberInstallDir() {
    const fs::path memory = InstallDirMemory();
    if (memory.empty()) return;
    std::error_code ec;
    fs::create_directories(memory.parent_path(), ec);
    std::string error;
    ReplaceFile(memory, InstallDirMemoryText(g_inst.installDir), 0644, error);
}

namespace {

// Length of the well-formed UTF-8 sequence at `at` (shortest form, no
// surrogates, at most U+10FFFF); 0 when the bytes there are none.
size_t Utf8SequenceAt(const std::string& text, size_t at) {
    // Past the end, byte() yields 0, which no tail range accepts, so a sequence cut short by the
    // end of the text is rejected.
    const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
    const unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    const auto tail = [&](size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(i) >= low && byte(i) <= high;
    };
    // C0 and C1 are left out because they could only start an overlong two-byte form.
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    // E0 needs a second byte of at least A0 to exclude overlong three-byte forms; ED caps it at 9F
    // so surrogates such as ED A0 80 fail.
    if (lead == 0xE0) return tail(1, 0xA0) && tail(2) ? 3 : 0;
    if (lead == 0xED) return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
    if (lead >= 0xE1 && lead <= 0xEF) return tail(1) && tail(2) ? 3 : 0;
    // F0 needs at least 90, ruling out overlong four-byte forms, and F4 at most 8F, capping the
    // value at U+10FFFF; F5 and above fall through to 0.
    if (lead == 0xF0) return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
    if (lead == 0xF4) return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
    return 0;
}

// An empty name counts as UTF-8.
bool IsUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceAt(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

} // namespace

std::string FolderNameProblem(const fs::path& folder) {
    if (IsUtf8(folder.string())) return {};
    return InstallerText("This folder's name is not UTF-8 text: rename it or choose another folder.",
                         "O nome desta pasta não é texto UTF-8: renomeie-a ou escolha outra pasta.");
}

// For display only: each byte that starts no valid sequence becomes one U+FFFD and the scan moves
// on by one byte, so "ab" followed by FF shows as "ab" and one replacement character.
std::string ShownFolder(const fs::path& folder) {
    const std::string text = folder.string();
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceAt(text, at);
        shown += length ? text.substr(at, length) : std::string("\xEF\xBF\xBD"); // U+FFFD for each stray byte
        at += length ? length : 1;
    }
    return shown;
}

// The picked folder becomes installDir either as it is or with TITLE_DIR added; a picker that
// cannot be shown, or is cancelled, leaves installDir unchanged.
void ChooseInstallDir() {
    // The dialog opens where the installation would go now.
    fs::path start = g_inst.installDir;
    while (!start.empty() && start.has_relative_path() && !IsDirectory(start)) start = start.parent_path();
    // The walk above stops at an existing folder or at a root. When that folder is named
    // TITLE_DIR, the picker opens in its parent, since the user is asked for the folder that will
    // hold it.
    if (start.filename() == fs::path(TITLE_DIR)) start = start.parent_path();
    const plat::FolderChoice choice = ChooseFolderForInstaller(
        InstallerText("Where to install (a \"Velkor of the Ombrax Lumenfall\" folder is made inside it)",
                      "Onde instalar (a pasta \"Velkor of the Ombrax Lumenfall\" é criada dentro dela)"),
        IsDirectory(start) ? start : fs::path());
    if (!choice.shown) {
        Log("[setup] %s", choice.problem.c_str());
        ShowMessage(InstallerText("No folder picker can be shown on this desktop.",
                                  "Nenhum seletor de pastas pode ser aberto neste desktop."),
                    InstallerText("Install zenity or kdialog (or xdg-desktop-portal), or start the installer with "
                                  "--install-dir FOLDER.",
                                  "Instale o zenity ou o kdialog (ou o xdg-desktop-portal), ou abra o instalador "
                                  "com --install-dir PASTA."));
        return;
    }
    const fs::path picked = choice.folder;
    if (picked.empty()) return;
    std::error_code ec;
    // An earlier installation is recognised by its setup script, so choosing it again does not
    // nest a second TITLE_DIR folder inside it.
    const bool earlierInstall = fs::exists(picked / "VelkorRecomp" / "tools" / "setup.py", ec);
    if (earlierInstall || picked.filename() == fs::path(TITLE_DIR)) {
        g_inst.installDir = picked;
    } else {
        g_inst.installDir = picked / TITLE_DIR;
    }
    std::string reason;
    // The choice is kept even when the check fails; the message only warns. Writable has already
    // created the folder by then.
    if (!Writable(g_inst.installDir, reason)) ShowMessage(reason, ShownFolder(g_inst.installDir));
}

// Checks the name, creates the folder and any missing parents (they stay even if the test then
// fails), then proves writing by making one new file and deleting it.
bool Writable(const fs::path& folder, std::string& reason) {
    const std::string problem = FolderNameProblem(folder);
    if (!problem.empty()) {
        reason = problem;
        return false;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!IsDirectory(folder)) {
        reason = InstallerText("Cannot create this folder.", "Não dá para criar esta pasta.");
        return false;
    }
    // The test file is always a new one (never a file or link that already
    // stands there), and only that file is deleted.
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int fd = -1;
    std::string name = WRITE_TEST_FILE;
    // The first try uses WRITE_TEST_FILE; later tries add the process id and attempt number, e.g.
    // ".4321-1". Any error other than EEXIST ends the tries at once, since another name would not
    // help.
    for (int attempt = 0; dir >= 0 && attempt < WRITE_TEST_ATTEMPTS; ++attempt) {
        if (attempt > 0) name = std::string(WRITE_TEST_FILE) + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) break;
    }
    // A folder that cannot be opened gives the same answer as a file that cannot be created.
    if (fd < 0) {
        if (dir >= 0) ::close(dir);
        reason = InstallerText("No permission to write here: choose a folder of your user.",
                               "Sem permissão para gravar aqui: escolha uma pasta do seu usuário.");
        return false;
    }
    ::close(fd);
    ::unlinkat(dir, name.c_str(), 0);
    ::close(dir);
    return true;
}

// The install folder usually does not exist yet, so the walk climbs to the nearest existing
// ancestor and measures that file system; f_bavail counts the blocks an unprivileged user may use.
// The result is 0 when nothing can be measured, e.g. a relative path whose parents run out to
// empty, and EnoughSpace then fails.
uint64_t FreeBytes(const fs::path& folder) {
    fs::path path = folder;
    while (!path.empty()) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (!ec && fs::exists(status)) break;
        const fs::path parent = path.parent_path();
        // parent_path of "/" is "/", which ends the climb at the root.
        if (parent == path) break;
        path = parent;
    }
    struct statvfs info;
    if (path.empty() || ::statvfs(path.c_str(), &info) != 0) return 0;
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

// Totals the regular files below folder. A link to a file counts its target's size, since status
// follows links. Any error other than a dangling link stops the walk and returns what was counted
// so far, so the result can fall short but never throws.
uint64_t FolderBytes(const fs::path& folder) {
    uint64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entryError;
        const fs::file_status status = it->status(entryError);
        if (entryError) {
            // A link to nothing is no file; anything else ends the count.
            std::error_code linkError;
            if (status.type() == fs::file_type::not_found && it->is_symlink(linkError) && !linkError) continue;
            break;
        }
        if (!fs::is_regular_file(status)) continue;
        const uintmax_t size = fs::file_size(it->path(), entryError);
        if (entryError) break;
        total += size;
    }
    return total;
}

// The fixed build size, plus each selected optional part, plus the dump's size when it is bundled
// or copied, plus what the payload reports for the set of components left out.
uint64_t RequiredBytes() {
    uint64_t bytes = BUILD_BYTES;
    if (g_inst.subtitles) bytes += SUBTITLES_BYTES;
    if (g_inst.remaster) bytes += REMASTER_BYTES;
    if (g_inst.extractAssets) bytes += ASSETS_BYTES;
    if (g_inst.bundle || g_inst.copyGame) bytes += g_inst.gameBytes;
    return bytes + g_payload.Bytes(SkippedComponents());
}

bool EnoughSpace() {
    return FreeBytes(g_inst.installDir) >= RequiredBytes();
}

// Example: 1610612736 bytes gives "1.5 GB" ("1,5 GB" in Portuguese), 536870912 gives "512 MB", and
// one byte under GIB rounds to "1024 MB".
std::string SizeText(uint64_t bytes) {
    char text[32];
    if (bytes >= GIB) {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / static_cast<double>(GIB));
    } else {
        std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / static_cast<double>(MIB));
    }
    std::string result = text;
    if (Pt()) {
        for (char& c : result) {
            if (c == '.') c = ',';
        }
    }
    return result;
}

// lstat comes first so a link gets a message of its own, and O_NOFOLLOW makes the open itself
// refuse a link as well. On any failure the descriptor is empty and error names the folder.
UniqueFd OpenInstallFolder(const fs::path& installDir, std::string& error) {
    struct stat info;
    if (::lstat(installDir.c_str(), &info) != 0) {
        error = installDir.string() + ": " + std::strerror(errno);
        return UniqueFd();
    }
    if (S_ISLNK(info.st_mode)) {
        error = installDir.string() + ": the install folder is a link; name the folder itself";
        return UniqueFd();
    }
    UniqueFd fd(::open(installDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) error = installDir.string() + ": " + std::strerror(errno);
    return fd;
}
