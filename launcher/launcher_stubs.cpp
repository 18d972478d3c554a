// The log, and the hooks that the shared runtime code calls but that have no
// work to do in the installer.
#include "runtime/log.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/platform/platform.h"

namespace {

std::mutex g_logMutex;
FILE* g_log = nullptr;
const char* g_logName = "VelkorSetup.log";

// Opens (creating or emptying) the log at `path`. The descriptor is not
// inherited by child processes, a FIFO never blocks the opening, and only a
// regular file is accepted; in the shared temporary folder a symbolic link is
// refused too, so nobody can point the log at another file.
FILE* OpenLogAt(const std::filesystem::path& path, bool followLinks) {
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK;
    if (!followLinks) flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "w");
    if (!f) ::close(fd);
    return f;
}

FILE* OpenLog() {
    std::filesystem::path exe = plat::ExecutablePath();
    if (!exe.empty()) {
        if (FILE* f = OpenLogAt(exe.parent_path() / g_logName, true)) return f;
    }
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (!ec) {
        if (FILE* f = OpenLogAt(tmp / g_logName, false)) return f;
    }
    return nullptr;
}

} // namespace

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

// Sanitizer builds: what system libraries do on their own is not ours to
// report. fontconfig and D-Bus (which SDL uses on X11) keep a few allocations
// until the process ends; Mesa's software renderers run worker threads whose
// synchronisation ThreadSanitizer cannot see into.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}

extern "C" const char* __tsan_default_suppressions() {
    // Only race and thread entries: a called_from_lib entry makes
    // ThreadSanitizer stop the process when the library is unloaded, as the
    // Vulkan driver is after the GPU check.
    return "race:swrast_dri.so\n"
           "thread:swrast_dri.so\n"
           "race:libvulkan_lvp.so\n"
           "thread:libvulkan_lvp.so\n"
           "race:libLLVM\n";
}
