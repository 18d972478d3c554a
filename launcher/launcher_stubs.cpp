// The log, and the hooks that the shared runtime code calls but that have no
// work to do in the installer.
#include "runtime/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/fs/confined_folder.h"
#include "runtime/platform/platform.h"

namespace {

std::mutex g_logMutex;
FILE* g_log = nullptr;
const char* g_logName = "VelkorSetup.log";
bool g_logNoteSaid = false; // the note on standard error, said once
bool g_logNotePt = false;   // ... in Brazilian Portuguese

// A text of the note in the language set for it.
const char* NoteText(const char* en, const char* pt) { return g_logNotePt ? pt : en; }

// Opens (creating or emptying) the log in `folder`; with `create` the folder
// itself is made first when it is missing (its parent must exist).
// The name is opened below the folder's handle without following a link; only
// a regular file with no other name (no hard link) is accepted and emptied, a
// FIFO never blocks the opening, and the descriptor is not inherited by child
// processes. On failure `error` says why.
FILE* OpenLogIn(const std::filesystem::path& folder, bool create, std::string& error) {
    if (create) ::mkdir(folder.c_str(), 0700);
    UniqueFd dir = OpenRootFolder(folder, false, error);
    if (!dir) return nullptr;
    const std::string file = (folder / g_logName).string();
    int fd = ::openat(dir.get(), g_logName, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = file + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st = {};
    const char* problem = nullptr;
    if (::fstat(fd, &st) != 0) problem = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) problem = NoteText("not a regular file", "não é um arquivo comum");
    else if (st.st_nlink != 1) problem = NoteText("it has other names (hard links)", "ele tem outros nomes (hard links)");
    else if (::ftruncate(fd, 0) != 0) problem = std::strerror(errno);
    if (problem) {
        error = file + ": " + problem;
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "w");
    if (!f) {
        error = file + ": " + std::strerror(errno);
        ::close(fd);
    }
    return f;
}

// The program's name for what it says on standard error.
const char* ProgramName() { return program_invocation_short_name; }

FILE* OpenLog() {
    const char* appImage = std::getenv("APPIMAGE");
    const bool cache = appImage && *appImage;
    const std::filesystem::path exe = plat::ExecutablePath();
    const std::filesystem::path folder =
        LogFolderFor(appImage, std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"), exe);
    std::string why;
    if (folder.empty()) {
        why = cache ? NoteText("HOME is not set", "HOME não está definida")
                    : NoteText("the program's folder is unknown", "a pasta do programa é desconhecida");
    } else if (FILE* f = OpenLogIn(folder, cache, why)) {
        return f;
    }
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    std::string tmpWhy;
    FILE* f = ec ? nullptr : OpenLogIn(tmp, false, tmpWhy);
    // The log is not where the program's help says: the user hears of it once
    // (beside the program the temporary folder is the usual fallback; the
    // cache folder is where a single-file run's log is looked for).
    if (!g_logNoteSaid && (cache || !f)) {
        g_logNoteSaid = true;
        if (f) {
            std::fprintf(stderr,
                         g_logNotePt ? "%s: o log não pode ser guardado (%s); o log desta execução é %s\n"
                                     : "%s: the log cannot be kept (%s); this run's log is %s\n",
                         ProgramName(), why.c_str(), (tmp / g_logName).c_str());
        } else {
            std::fprintf(stderr, g_logNotePt ? "%s: nenhum log é escrito (%s)\n" : "%s: no log is written (%s)\n",
                         ProgramName(), why.c_str());
        }
    }
    return f;
}

} // namespace

std::filesystem::path LogFolderFor(const char* appImage, const char* xdgCacheHome, const char* home,
                                   const std::filesystem::path& exe) {
    if (!appImage || !*appImage) return exe.empty() ? std::filesystem::path() : exe.parent_path();
    if (xdgCacheHome && xdgCacheHome[0] == '/') return xdgCacheHome;
    if (home && home[0] == '/') return std::filesystem::path(home) / ".cache";
    return {};
}

std::filesystem::path LogFile() {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        name = g_logName;
    }
    const std::filesystem::path folder =
        LogFolderFor(std::getenv("APPIMAGE"), std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"), plat::ExecutablePath());
    return folder.empty() ? folder : folder / name;
}

void SetLogPortuguese(bool pt) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logNotePt = pt;
}

void SetLogFileName(const char* name) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (!g_log && name && *name) g_logName = name;
}

namespace {

// The area tag a message begins with ("[setup]"), empty when it has none.
std::string_view AreaTag(std::string_view text) {
    if (text.empty() || text.front() != '[') return {};
    const size_t close = text.find(']');
    if (close == std::string_view::npos || text.find('\n') < close) return {};
    return text.substr(0, close + 1);
}

// Writes `text` as log lines: each line break of the message starts a new
// line that carries the message's area tag too, so that the file stays one
// "[area] text" entry per line ("\r\n" counts as one break; a break at the
// very end adds no empty line).
void WriteEntry(FILE* log, std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const std::string_view tag = AreaTag(text);
    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (start > 0 && !tag.empty()) {
            std::fwrite(tag.data(), 1, tag.size(), log);
            std::fputc(' ', log);
        }
        std::fwrite(line.data(), 1, line.size(), log);
        std::fputc('\n', log);
        if (last) break;
        start = end + 1;
    }
}

} // namespace

void Log(const char* format, ...) {
    // Formatted before the lock is taken: a long message never holds up the
    // other threads' lines.
    char small[1024];
    std::string large;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string_view text;
    if (length < 0) {
        text = format; // a format the C library refuses: its own text
    } else if (static_cast<size_t>(length) < sizeof small) {
        text = std::string_view(small, static_cast<size_t>(length));
    } else {
        large.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        large.resize(static_cast<size_t>(length));
        text = large;
    }
    va_end(again);

    std::lock_guard<std::mutex> lock(g_logMutex);
    if (!g_log) g_log = OpenLog();
    if (!g_log) return;
    WriteEntry(g_log, text);
    std::fflush(g_log);
}

namespace settings::prompts {
int Style() { return 0; }
bool Draw(char32_t, uint32_t, int, int, const uint32_t*, std::vector<uint32_t>&) { return false; }
} // namespace settings::prompts

namespace rcf_overlay {
void RegisterEntryRewrite(const std::string&, const std::string&, const std::string&, EntryPatcher) {}
} // namespace rcf_overlay
