// settings.toml: the value grammar, reading the file, writing it atomically,
// and the process-wide current and start-up values.
#include "runtime/settings/settings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>

#include "runtime/log.h"
#include "runtime/settings/hd_remaster.h"
#include "runtime/platform/text.h"

namespace settings {
namespace {

constexpr size_t READ_CHUNK = 64 * 1024;
// A longer line keeps only its first MAX_LINE bytes, so a file without line
// feeds cannot make the reader hold all of it.
constexpr size_t MAX_LINE = 16 * 1024 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr std::string_view BOM = "\xEF\xBB\xBF";


// Owns a file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Calls onLine for each line of a regular file ('\n' separates lines; the last
// line needs no line feed) until it returns true. A leading UTF-8 byte-order
// mark is not part of the first line. Anything but a regular file (a folder,
// a FIFO, a device) is refused before a byte is read: the file is opened
// without blocking and its type checked on the open descriptor, so a FIFO can
// never stall the reader. On failure `reason` (may be null) gets the system's
// text.
bool ForEachLine(const std::filesystem::path& file, const std::function<bool(std::string_view)>& onLine,
                 std::string* reason = nullptr) {
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (reason) *reason = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
        return false;
    }
    std::string pending;
    char buffer[READ_CHUNK];
    bool first = true;
    for (;;) {
        ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (reason) *reason = std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        std::string_view chunk(buffer, static_cast<size_t>(got));
        if (first) {
            // The mark may only be whole at the start of the file; a read of
            // fewer than three bytes is too short to hold one and a line.
            if (chunk.substr(0, BOM.size()) == BOM) chunk.remove_prefix(BOM.size());
            first = false;
        }
        size_t start = 0;
        for (size_t nl = chunk.find('\n'); nl != std::string_view::npos; nl = chunk.find('\n', start)) {
            std::string_view piece = chunk.substr(start, nl - start);
            bool stop;
            if (pending.empty()) {
                stop = onLine(piece);
            } else {
                pending.append(piece.substr(0, MAX_LINE - pending.size()));
                stop = onLine(pending);
                pending.clear();
            }
            if (stop) return true;
            start = nl + 1;
        }
        std::string_view rest = chunk.substr(start);
        if (pending.size() < MAX_LINE) pending.append(rest.substr(0, MAX_LINE - pending.size()));
    }
    if (!pending.empty()) onLine(pending);
    return true;
}

// The same over a text held in memory.
void ForEachTextLine(std::string_view text, const std::function<bool(std::string_view)>& onLine) {
    if (text.substr(0, BOM.size()) == BOM) text.remove_prefix(BOM.size());
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        const size_t end = nl == std::string_view::npos ? text.size() : nl;
        if (onLine(text.substr(start, end - start))) return;
        start = end + 1;
    }
}

// The value of one key of one section, one line at a time: every line of
// that key replaces the value, so the last one counts, as in the loader.
class ValueScanner {
public:
    ValueScanner(std::string section, std::string key) : m_wantedSection(std::move(section)), m_key(std::move(key)) {}

    // True when the line was one of the key (its value stored in value).
    bool Line(std::string_view raw, std::string& value) {
        std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') return false;
        if (line.front() == '[') {
            std::string_view name = line.substr(1);
            size_t close = name.find(']');
            if (close != std::string_view::npos) name = name.substr(0, close);
            m_section = plat::AsciiLower(Trim(name));
            return false;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || m_section != m_wantedSection) return false;
        if (plat::AsciiLower(Trim(line.substr(0, eq))) != m_key) return false;
        bool isString = false;
        value = ParseValue(line.substr(eq + 1), isString);
        return true;
    }

private:
    std::string m_wantedSection;
    std::string m_key;
    std::string m_section;
};

} // namespace

std::string_view Trim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string ParseValue(std::string_view raw, bool& isString) {
    std::string_view text = Trim(raw);
    isString = false;
    if (text.empty()) return {};
    if (text.front() == '"') {
        isString = true;
        text.remove_prefix(1);
        size_t close = text.find('"');
        return std::string(close == std::string_view::npos ? text : text.substr(0, close));
    }
    size_t hash = text.find('#');
    if (hash != std::string_view::npos) text = text.substr(0, hash);
    return std::string(Trim(text));
}

std::string GameFolderFromText(std::string_view text) {
    ValueScanner scanner("paths", "game");
    std::string value;
    ForEachTextLine(text, [&](std::string_view line) {
        scanner.Line(line, value);
        return false;
    });
    return value;
}

std::string ReadSetting(const std::filesystem::path& file, const std::string& section, const std::string& key) {
    ValueScanner scanner(plat::AsciiLower(section), plat::AsciiLower(key));
    std::string value;
    const bool read = ForEachLine(file, [&](std::string_view line) {
        scanner.Line(line, value);
        return false;
    });
    return read ? value : std::string();
}

std::string ReadGameFolder(const std::filesystem::path& userDataDir) {
    return ReadSetting(userDataDir / "settings.toml", "paths", "game");
}

namespace {

namespace fs = std::filesystem;

// Lock order: g_fileMutex before g_mutex, never the other way round.
std::mutex g_mutex;  // guards g_values, g_startup and g_path
Values g_values;
Values g_startup;
fs::path g_path;

// Orders Load and the saves of this process (the file lock orders them with
// other processes); held over the file's read and write, never taken while
// g_mutex is held.
std::mutex g_fileMutex;
Values g_onDisk;  // the file's values as this process last read or wrote them

// Numbers the temporary files of this process.
std::atomic<unsigned> g_temporaryCounter{0};

using ProblemSink = std::function<void(const std::string&)>;

std::string Where(const std::string& fileName, int line) { return fileName + ":" + std::to_string(line) + ": "; }

std::string ErrorText(int error) { return std::system_category().message(error); }

void ApplyPair(Values& values, const std::string& section, const std::string& key, const std::string& value,
               const std::string& where, const ProblemSink& sink) {
    const ApplyResult result = Apply(values, section, key, value);
    if (result == ApplyResult::Applied) return;
    sink(where + ApplyProblem(result, section + "." + key, value) +
         (result == ApplyResult::Invalid ? " (default kept)" : " (ignored)"));
}

using LineSource = std::function<bool(const std::function<bool(std::string_view)>&)>;

// Applies the pairs of the lines `source` gives into values with the
// loader's rules; false (values as they were) when the source failed.
bool ApplyLines(const LineSource& source, const std::string& name, Values& values, const ProblemSink& sink) {
    Values read = values;
    std::string section;
    int line = 0;
    std::unordered_map<std::string, int> seen;  // full name -> line of its first pair
    const bool ok = source([&](std::string_view raw) {
        ++line;
        std::string_view text = Trim(raw);
        if (text.empty() || text.front() == '#') return false;
        if (text.front() == '[') {
            std::string_view header = text.substr(1);
            size_t close = header.find(']');
            if (close != std::string_view::npos) header = header.substr(0, close);
            section = plat::AsciiLower(Trim(header));
            return false;
        }
        const size_t eq = text.find('=');
        if (eq == std::string_view::npos) {
            sink(Where(name, line) + "expected key = value");
            return false;
        }
        bool isString = false;
        const std::string value = ParseValue(text.substr(eq + 1), isString);
        const std::string key = plat::AsciiLower(Trim(text.substr(0, eq)));
        const std::string fullName = section + "." + key;
        const ApplyResult result = Apply(read, section, key, value);
        if (result != ApplyResult::Applied) {
            sink(Where(name, line) + ApplyProblem(result, fullName, value) +
                 (result == ApplyResult::Invalid ? " (default kept)" : " (ignored)"));
        }
        if (result != ApplyResult::Unknown) {
            const auto [first, added] = seen.emplace(fullName, line);
            if (!added) {
                sink(Where(name, line) + fullName + " is given again (first on line " +
                     std::to_string(first->second) + "); the last one counts");
            }
        }
        return false;
    });
    if (!ok) return false;
    values = std::move(read);
    return true;
}

// Reads the file's pairs into values; when the file cannot be read, values
// stay as they were and `reason` (may be null) says why.
FileState ReadLines(const fs::path& file, Values& values, const ProblemSink& sink, std::string* reason = nullptr) {
    std::error_code ec;
    const bool exists = fs::exists(file, ec) || ec;  // an error while checking counts as "exists"
    if (!exists) return FileState::Missing;
    const LineSource source = [&](const std::function<bool(std::string_view)>& onLine) {
        return ForEachLine(file, onLine, reason);
    };
    if (ec && reason) *reason = ec.message();
    return ApplyLines(source, file.filename().string(), values, sink) ? FileState::Read : FileState::Unreadable;
}

void OverridesInto(Values& values, std::string_view text, const std::string& fileName, const ProblemSink& sink) {
    size_t start = 0;
    for (;;) {
        const size_t semi = text.find(';', start);
        const std::string_view item =
            text.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        const size_t dot = item.find('.');
        const size_t eq = item.find('=');
        if (dot != std::string_view::npos && eq != std::string_view::npos && dot < eq) {
            bool isString = false;
            ApplyPair(values, plat::AsciiLower(Trim(item.substr(0, dot))), plat::AsciiLower(Trim(item.substr(dot + 1, eq - dot - 1))),
                      ParseValue(item.substr(eq + 1), isString), Where(fileName, 0), sink);
        }
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
}

bool WriteAll(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (wrote == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

Values StartupCopy() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_startup;
}

const Resolution& StartupResolution() {
    Aspect aspect;
    int height;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        aspect = g_startup.aspect;
        height = g_startup.renderHeight;
    }
    return ResolutionOf(aspect, height);
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

} // namespace

// Removes the temporary files of saves whose process no longer runs (a save
// killed half-way leaves its temporary file; the settings file itself is
// whole either way).
void RemoveStaleTemporaries(const std::filesystem::path& file) {
    const std::string prefix = file.filename().string() + ".tmp.";
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        char* stop = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &stop, 10);
        if (pid <= 0 || *stop != '.') continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code removeError;
        fs::remove(it->path(), removeError);
    }
}

FileState ReadFile(const std::filesystem::path& file, Values& values, std::vector<std::string>& problems,
                   std::string* reason) {
    return ReadLines(
        file, values, [&](const std::string& text) { problems.push_back(text); }, reason);
}

void ReadText(std::string_view text, const std::string& fileName, Values& values,
              std::vector<std::string>& problems) {
    const LineSource source = [&](const std::function<bool(std::string_view)>& onLine) {
        ForEachTextLine(text, onLine);
        return true;
    };
    ApplyLines(source, fileName, values, [&](const std::string& problem) { problems.push_back(problem); });
}

std::string RoundTripProblem(const Values& values) {
    Values back;
    std::vector<std::string> problems;
    ReadText(Serialize(values), "settings.toml", back, problems);
    if (back == values) return {};
    for (const std::string& name : SettingNames()) {
        std::string wanted, got;
        ValueText(values, name, wanted);
        ValueText(back, name, got);
        if (name == "paths.game") wanted = "\"" + ShownValue(values.gamePath) + "\"";
        if (name == "video.gpu_safe_mode") wanted = "\"" + ShownValue(values.gpuSafeMode) + "\"";
        if (name == "game.language") wanted = "\"" + ShownValue(values.language) + "\"";
        if (name == "video.resolution" && values.renderHeight != back.renderHeight) {
            return name + ": a height of " + std::to_string(values.renderHeight) +
                   " is not one of the resolutions of this aspect (it would read back as " + got + ")";
        }
        if (wanted != got) {
            return name + ": the value " + wanted + " cannot be written to settings.toml so that it reads back the same";
        }
    }
    return "the values cannot be written to settings.toml so that they read back the same";
}

FileLock::~FileLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing the descriptor releases the lock
}

bool FileLock::Acquire(const std::filesystem::path& file, std::string& error, int waitMs) {
    if (m_fd >= 0) return true;
    fs::path lockFile = file;
    lockFile += ".lock";
    // Opened, never written: without following a link and without blocking
    // on a FIFO someone put in its place; read-only, so that a lock file made
    // by another user still serves.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(lockFile.c_str(), flags | O_CREAT, 0644);
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
        // A lock file someone made in a folder this user cannot write to
        // still serves; without one, the folder's own reason is the answer
        // (nothing can be written there either).
        const int createError = errno;
        fd = ::open(lockFile.c_str(), flags);
        if (fd < 0 && errno == ENOENT) errno = createError;
    }
    if (fd < 0) {
        error = "could not lock " + lockFile.string() + ": " + ErrorText(errno);
        return false;
    }
    Descriptor owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "could not lock " + lockFile.string() + ": not a regular file";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    for (int pause = 1;; pause = std::min(pause * 2, 50)) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            error = "could not lock " + lockFile.string() + ": " + ErrorText(errno);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "could not lock " + lockFile.string() + ": another program has been changing " +
                    file.filename().string() + " for more than " + std::to_string(waitMs / 1000) + " s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    m_fd = owned.Release();
    return true;
}

void ApplyOverrides(Values& values, std::string_view text, const std::string& fileName,
                    std::vector<std::string>& problems) {
    OverridesInto(values, text, fileName, [&](const std::string& problem) { problems.push_back(problem); });
}

bool WriteFileAtomically(const std::filesystem::path& file, std::string_view text, std::string& error) {
    // A name of its own for each save, so that two savers (threads or
    // processes) never write into the same temporary file.
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = file;
        temporary += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(g_temporaryCounter++);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = "could not write " + temporary.string() + ": " + ErrorText(errno);
        return false;
    }
    // The new file keeps the permissions the user gave the old one.
    struct stat old {};
    if (::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);

    // The text must be on disk before the rename makes it the file: otherwise
    // a power loss could leave an empty or partial file in place of the old.
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    int failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        error = "could not write " + temporary.string() + ": " + ErrorText(failure);
        return false;
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        failure = errno;
        ::unlink(temporary.c_str());
        error = "could not replace " + file.string() + ": " + ErrorText(failure);
        return false;
    }
    // And the rename itself is made durable.
    fs::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool SaveTo(const std::filesystem::path& file, const Values& values, std::string& error) {
    return WriteFileAtomically(file, Serialize(values), error);
}

void Load(const std::filesystem::path& userDataDir) {
    std::lock_guard<std::mutex> fileLock(g_fileMutex);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_path = userDataDir / "settings.toml";
    RemoveStaleTemporaries(g_path);
    const std::string fileName = g_path.filename().string();
    const ProblemSink log = [](const std::string& text) { Log("[settings] %s", text.c_str()); };

    Values values;
    FileState state = ReadLines(g_path, values, log);
    FileLock creating;
    if (state == FileState::Missing) {
        // Made under the file's lock, so that a file another program writes
        // at this moment is read, not replaced.
        std::error_code ec;
        fs::create_directories(userDataDir, ec);
        std::string error;
        if (ec && !fs::is_directory(userDataDir)) {
            Log("[settings] could not create %s: %s; %s not created", userDataDir.c_str(), ec.message().c_str(),
                g_path.c_str());
        } else if (!creating.Acquire(g_path, error)) {
            Log("[settings] %s; %s not created", error.c_str(), g_path.c_str());
        } else {
            state = ReadLines(g_path, values, log);
        }
    }
    switch (state) {
    case FileState::Read:
        Log("[settings] loaded %s", g_path.c_str());
        break;
    case FileState::Unreadable:
        Log("[settings] could not open %s, using defaults", g_path.c_str());
        break;
    case FileState::Missing: {
        std::string error;
        if (!creating.Held()) break;
        if (WriteFileAtomically(g_path, Serialize(values), error)) Log("[settings] created %s", g_path.c_str());
        else Log("[settings] %s", error.c_str());
        break;
    }
    }
    g_onDisk = values;

    if (const char* overrides = std::getenv("VELKOR_SETTINGS")) {
        OverridesInto(values, overrides, fileName, log);
        Log("[settings] VELKOR_SETTINGS overrides: %s", overrides);
    }
    g_values = values;
    g_startup = values;

    const Values& v = values;
    Log("[settings] audio %d/%d/%d/%d, window %s, vsync %s, fps limit %d, resolution %s, overlay %s, aa %s, "
        "language %s, mojo colors %s",
        v.masterVolume, v.musicVolume, v.effectsVolume, v.voiceVolume, WindowModeName(v.window), OnOff(v.vsync),
        v.fpsLimit, ResolutionOf(v.aspect, v.renderHeight).name, OverlayModeName(v.overlay),
        AntiAliasingName(v.antiAliasing), v.language.c_str(), v.ps2MojoColors ? "ps2" : "xbox360");
    Log("[settings] graphics: upscaler %s (%s), sharpness %d%%, motion blur %d%%, depth of field %d%%, anisotropic "
        "%dx, shadow softness %d%%, shader compilation %s, hd textures %s, texture dump %s, hd ai remaster %s",
        UpscalerName(v.upscaler), UpscalerQualityName(v.upscalerQuality), v.sharpness, v.motionBlur,
        v.depthOfField, v.anisotropy, v.shadowSoftness, ShaderCompilationName(v.shaderCompilation),
        OnOff(v.hdTextures), OnOff(v.textureDump), OnOff(v.hdRemaster));
    Log("[settings] lighting: ssao %s, gi %s (%d%%), contact shadows %s, soft shadows %s", AoQualityName(v.ssao),
        OnOff(v.gi), v.giIntensity, OnOff(v.contactShadows), OnOff(v.softShadows));
}

namespace {

// The steps of Save, in their order. All but the snapshot and the merge back
// run with g_fileMutex held (one save of this process at a time) and the
// file's lock held (no other program changes the file meanwhile).

// Lock: the file's lock, waited for as long as another program may hold it;
// false (logged) when it cannot be had.
bool LockForSave(const fs::path& path, FileLock& fileLock) {
    std::string error;
    if (fileLock.Acquire(path, error)) return true;
    Log("[settings] %s; not saved", error.c_str());
    return false;
}

// Snapshot: the values to save. Taken once the lock is held, so that what the player changed while the save waited is saved
// too.
Values Snapshot() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_values;
}

// Re-read: the file as it is now, which another program may have changed
// since this process last read or wrote it. False (logged) when it exists but
// cannot be read: it is then not replaced.
bool ReRead(const fs::path& path, FileState& state, Values& onDisk) {
    std::string reason;
    state = ReadLines(path, onDisk, [](const std::string&) {}, &reason);
    if (state != FileState::Unreadable) return true;
    Log("[settings] could not read %s: %s; not saved", path.c_str(), reason.c_str());
    return false;
}

// Merge: the file as it is, with the settings this process changed since it
// last read or wrote the file laid over it (those win: they are newer than
// what this process last saw there).
Values Merge(FileState state, const Values& onDisk, const Values& snapshot) {
    if (state == FileState::Missing) return snapshot;
    Values merged = onDisk;
    ApplyChanges(g_onDisk, snapshot, merged);
    return merged;
}

// Check: a free text the file cannot hold is written as its default; said
// here so that it is never lost unseen.
void CheckWritable(const Values& merged, const std::string& text) {
    if (GameFolderFromText(text) != merged.gamePath) {
        Log("[settings] the game folder \"%s\" holds a double quote and a \"#\", or a line break, which "
            "settings.toml cannot hold: not written",
            ShownValue(merged.gamePath).c_str());
    }
    Values back;
    std::vector<std::string> ignored;
    ReadText(text, "settings.toml", back, ignored);
    const struct {
        const char* name;
        const std::string& wanted;
        const std::string& got;
    } texts[] = {{"video.gpu_safe_mode", merged.gpuSafeMode, back.gpuSafeMode},
                 {"game.language", merged.language, back.language}};
    for (const auto& t : texts) {
        if (t.wanted == t.got) continue;
        Log("[settings] the value \"%s\" of %s cannot be written to settings.toml so that it reads back the same: "
            "\"%s\" written instead",
            ShownValue(t.wanted).c_str(), t.name, ShownValue(t.got).c_str());
    }
}

// Write: the text replaces the file whole; false (logged) when it cannot.
bool WriteSaved(const fs::path& path, const std::string& text) {
    std::string error;
    if (WriteFileAtomically(path, text, error)) return true;
    Log("[settings] %s", error.c_str());
    return false;
}

// Merge back: what another program changed in the file becomes this
// process's values too, except where the player changed a setting again
// after the snapshot: that change is newer than both, stays, and goes into
// the file with the next save (it differs from what the file now holds).
void MergeBack(const Values& snapshot, const Values& merged, const std::string& text, const fs::path& path) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Values current = merged;
        ApplyChanges(snapshot, g_values, current);
        g_values = current;
    }
    Values written;
    std::vector<std::string> ignored;
    ReadText(text, path.filename().string(), written, ignored);
    g_onDisk = written;
}

} // namespace

void Save() {
    std::lock_guard<std::mutex> saving(g_fileMutex);
    const fs::path path = FilePath();
    if (path.empty()) return;
    FileLock fileLock;
    if (!LockForSave(path, fileLock)) return;
    const Values snapshot = Snapshot();
    FileState state;
    Values onDisk;
    if (!ReRead(path, state, onDisk)) return;
    const Values merged = Merge(state, onDisk, snapshot);
    const std::string text = Serialize(merged);
    CheckWritable(merged, text);
    if (!WriteSaved(path, text)) return;
    // Clean temporaries: those of saves killed half-way.
    RemoveStaleTemporaries(path);
    Log("[settings] saved %s", path.c_str());
    MergeBack(snapshot, merged, text, path);
}

std::filesystem::path FilePath() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_path;
}

Values Get() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_values;
}

void Set(const Values& values) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_values = values;
}

Values AtStartup() { return StartupCopy(); }

float MasterVolume() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<float>(g_values.masterVolume) / 100.0f;
}

bool NeedsRestart(const Values& v) {
    std::string language;
    bool mojo, remaster;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        language = g_startup.language;
        mojo = g_startup.ps2MojoColors;
        remaster = g_startup.hdRemaster;
    }
    if (std::strcmp(LanguageById(v.language).id, LanguageById(language).id) != 0) return true;
    if (v.ps2MojoColors != mojo) return true;
    return v.hdRemaster != remaster && HdRemasterAvailable();
}

bool RendererDiffers(const Values& v) {
    Aspect aspect;
    int height;
    Upscaler upscaler;
    UpscalerQuality quality;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        aspect = g_startup.aspect;
        height = g_startup.renderHeight;
        upscaler = g_startup.upscaler;
        quality = g_startup.upscalerQuality;
    }
    const Resolution& wanted = ResolutionOf(v.aspect, v.renderHeight);
    const Resolution& running = ResolutionOf(aspect, height);
    const bool same = wanted.width == running.width && wanted.height == running.height && v.upscaler == upscaler &&
                      (v.upscaler == Upscaler::Off || v.upscalerQuality == quality);
    return !same;
}

void RendererApplied(int renderHeight, Aspect aspect, Upscaler upscaler, UpscalerQuality quality) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_startup.renderHeight = renderHeight;
    g_startup.aspect = aspect;
    g_startup.upscaler = upscaler;
    g_startup.upscalerQuality = quality;
}

const Language& StartupLanguage() {
    std::string language;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        language = g_startup.language;
    }
    return LanguageById(language);
}

float RenderScale() { return static_cast<float>(StartupResolution().height) / 720.0f; }

float RenderAspect() {
    const Resolution& r = StartupResolution();
    return static_cast<float>(r.width) / static_cast<float>(r.height);
}

float SceneScale() {
    Upscaler upscaler;
    UpscalerQuality quality;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        upscaler = g_startup.upscaler;
        quality = g_startup.upscalerQuality;
    }
    const float scale = RenderScale();
    return upscaler != Upscaler::Off ? scale * UpscalerRatio(quality) : scale;
}

} // namespace settings
