// settings.toml reader: the remembered game folder from arbitrary text, read
// both from memory and through the file reader (which must agree), the value
// grammar on every line, and the whole loader: the bytes as the file, the
// piece after the first NUL byte also as VELKOR_SETTINGS text. What it reads
// stays in range, and what Serialize writes reads back to the same text.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <vector>

#include "runtime/settings/settings.h"

namespace {

// Every run sees the same monitor (the automatic resolution list).
const int g_monitor = setenv("VELKOR_MONITOR", "2560x1080", 1);

std::filesystem::path g_dir;

void RemoveDir() {
    std::error_code ec;
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
}

const std::filesystem::path& Dir() {
    if (g_dir.empty()) {
        const char* base = std::getenv("VELKOR_TEST_TMP");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/settings-fuzz-XXXXXX";
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(pattern).parent_path(), ec);
        if (::mkdtemp(pattern.data())) {
            g_dir = pattern;
            std::atexit(RemoveDir);
        }
    }
    return g_dir;
}

bool WriteAll(const std::filesystem::path& file, std::string_view text) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    ::close(fd);
    return done == text.size();
}

bool InRange(const settings::Values& v) {
    auto within = [](int n, int lo, int hi) { return n >= lo && n <= hi; };
    const settings::Controls& c = v.controls;
    return within(v.masterVolume, 0, 100) && within(v.musicVolume, 0, 100) && within(v.effectsVolume, 0, 100) &&
           within(v.voiceVolume, 0, 100) && (v.fpsLimit == 0 || v.fpsLimit == 30 || v.fpsLimit == 60 ||
                                             v.fpsLimit == 120) &&
           within(v.renderHeight, 480, 4320) && within(v.sharpness, 0, 100) && within(v.motionBlur, 0, 100) &&
           within(v.depthOfField, 0, 100) && within(v.shadowSoftness, 0, 200) &&
           (v.anisotropy == 1 || v.anisotropy == 2 || v.anisotropy == 4 || v.anisotropy == 8 || v.anisotropy == 16) &&
           within(v.subtitleSize, 50, 200) && within(v.subtitleBackground, 0, 100) &&
           within(v.cameraSensitivity, 25, 300) && within(v.cameraDistance, 50, 200) && within(v.giIntensity, 0, 200) &&
           within(c.mouseSensitivity, 10, 400) && within(c.walkSpeed, 10, 90) &&
           settings::ValidPlayerDevice(c.players[0]) && settings::ValidPlayerDevice(c.players[1]) &&
           std::string(settings::LanguageById(v.language).id) == v.language;
}

void CheckLoader(std::string_view text) {
    const std::filesystem::path file = Dir() / "settings.toml";
    settings::Values values;
    std::vector<std::string> problems;
    if (settings::ReadFile(file, values, problems) != settings::FileState::Read) __builtin_trap();
    // The reader over the text in memory agrees with the file reader.
    settings::Values fromText;
    std::vector<std::string> textProblems;
    settings::ReadText(text, "settings.toml", fromText, textProblems);
    if (fromText != values || textProblems != problems) __builtin_trap();
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        std::string_view overrides = text.substr(nul + 1);
        overrides = overrides.substr(0, overrides.find('\0'));
        settings::ApplyOverrides(values, overrides, "settings.toml", problems);
    }
    if (!InRange(values)) __builtin_trap();
    // The written text reads back to values that write the same text.
    const std::string written = settings::Serialize(values);
    if (!WriteAll(file, written)) return;
    settings::Values back;
    problems.clear();
    if (settings::ReadFile(file, back, problems) != settings::FileState::Read || !problems.empty()) __builtin_trap();
    if (settings::Serialize(back) != written) __builtin_trap();
    // What reads back needs no refusal; the changes from the defaults laid
    // over the defaults write the same file.
    if (!settings::RoundTripProblem(back).empty()) __builtin_trap();
    settings::Values merged;
    settings::ApplyChanges(settings::Values(), back, merged);
    if (settings::Serialize(merged) != written) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(size ? reinterpret_cast<const char*>(data) : "", size);

    const std::string fromText = settings::GameFolderFromText(text);
    if (!Dir().empty() && WriteAll(Dir() / "settings.toml", text)) {
        if (settings::ReadGameFolder(Dir()) != fromText) __builtin_trap();
        if (settings::ReadSetting(Dir() / "settings.toml", "PATHS", "Game") != fromText) __builtin_trap();
        CheckLoader(text);
    }

    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::string_view trimmed = settings::Trim(line);
        if (trimmed.size() > line.size()) __builtin_trap();
        bool isString = false;
        std::string value = settings::ParseValue(line, isString);
        // A value is always a piece of its line.
        if (value.size() > line.size() || line.find(value) == std::string_view::npos) __builtin_trap();
        if (!isString && value != settings::Trim(value)) __builtin_trap();
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return 0;
}
