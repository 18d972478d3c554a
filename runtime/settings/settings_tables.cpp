// The name tables, the selectable languages and the resolution lists of the
// settings values, with the monitor size behind the automatic list.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "runtime/platform/platform.h"
#include "runtime/settings/settings.h"

namespace settings {

// Built-in languages, reported by Languages in this order ahead of anything AddLanguage appends;
// LanguageById falls back to the first row here only when LANGUAGES is empty.
const Language GAME_LANGUAGES[GAME_LANGUAGE_COUNT] = {
    {"english", "ENGLISH", 1, 103, 'E', "english.rcf", nullptr, {nullptr, nullptr}},
    {"french", "FRANÇAIS", 4, 34, 'F', "french.rcf", nullptr, {nullptr, nullptr}},
    {"german", "DEUTSCH", 3, 24, 'G', "german.rcf", nullptr, {nullptr, nullptr}},
    {"spanish", "ESPAÑOL", 5, 31, 'S', "spanish.rcf", nullptr, {nullptr, nullptr}},
    {"italian", "ITALIANO", 6, 50, 'I', "italian.rcf", nullptr, {nullptr, nullptr}},
    {"dutch", "NEDERLANDS", 1, 74, 'D', "dutch.rcf", nullptr, {nullptr, nullptr}},
};

// Live list behind Languages, AddLanguage and LanguageById, filled from GAME_LANGUAGES at static
// initialisation; a pointer and count from Languages describe it only until the next AddLanguage,
// since push_back may reallocate.
std::vector<Language> LANGUAGES(std::begin(GAME_LANGUAGES), std::end(GAME_LANGUAGES));

// Each fixed list runs in rising height; BuildAutoResolutions keeps that order when it inserts the
// monitor's own size, and ResolutionOf's tie rule relies on it to prefer the lower entry.
const Resolution RESOLUTIONS_16_9[5] = {
    {"1280x720", 1280, 720}, {"1600x900", 1600, 900}, {"1920x1080", 1920, 1080},
    {"2560x1440", 2560, 1440}, {"3840x2160", 3840, 2160},
};
const Resolution RESOLUTIONS_16_10[6] = {
    {"1280x800", 1280, 800},   {"1440x900", 1440, 900},   {"1680x1050", 1680, 1050},
    {"1920x1200", 1920, 1200}, {"2560x1600", 2560, 1600}, {"3840x2400", 3840, 2400},
};
const Resolution RESOLUTIONS_21_9[5] = {
    {"1720x720", 1720, 720}, {"2560x1080", 2560, 1080}, {"3440x1440", 3440, 1440},
    {"3840x1600", 3840, 1600}, {"5120x2160", 5120, 2160},
};
const Resolution RESOLUTIONS_32_9[4] = {
    {"2560x720", 2560, 720}, {"3840x1080", 3840, 1080}, {"5120x1440", 5120, 1440}, {"7680x2160", 7680, 2160},
};

namespace {

// Any index at or past N, including a negative enum value wrapped by the cast, yields the first
// name, so an out-of-range WindowMode comes back as "windowed".
template <typename E, size_t N>
const char* NameOf(E value, const char* const (&names)[N]) {
    size_t i = static_cast<size_t>(value);
    return i < N ? names[i] : names[0];
}

// Each table is indexed by the enum's underlying value, so its order has to match the enum's
// declaration order.
const char* const WINDOW_NAMES[] = {"windowed", "borderless", "fullscreen"};
const char* const ASPECT_NAMES[] = {"auto", "16:9", "16:10", "21:9", "32:9"};
const char* const OVERLAY_NAMES[] = {"off", "fps", "frametime", "full"};
const char* const AA_NAMES[] = {"off", "fxaa", "smaa"};
const char* const UPSCALER_NAMES[] = {"off", "dlss", "fsr"};
const char* const QUALITY_NAMES[] = {"native", "quality", "balanced", "performance", "ultra_performance"};
const char* const SHADER_NAMES[] = {"async", "sync", "aggressive"};
const char* const AO_NAMES[] = {"off", "low", "high"};

// Shared by MonitorSize and FixMonitorSize: whichever runs first fixes the size for the whole
// process, and the other's lambda never runs.
std::once_flag g_monitorOnce;
int g_monitorWidth = 0;
int g_monitorHeight = 0;

// The automatic list is built once; g_monitorName holds the text that an added entry's name points
// into, so it must stay unchanged while g_autoResolutions is handed out.
std::once_flag g_autoOnce;
std::vector<Resolution> g_autoResolutions;
std::string g_monitorName;

// "WxH" with both numbers positive and nothing else.
bool ParseMonitor(const char* text, int& width, int& height) {
    if (!text) return false;
    char* end = nullptr;
    // strtol skips leading whitespace and accepts a sign, so " +2560x1440" passes while "2560x1440
    // " fails on the trailing space; on any failure width and height are left as they were.
    long w = std::strtol(text, &end, 10);
    if (end == text || *end != 'x') return false;
    const char* second = end + 1;
    long h = std::strtol(second, &end, 10);
    if (end == second || *end != '\0') return false;
    // The million cap keeps both values well inside int before the casts below.
    if (w <= 0 || h <= 0 || w > 1000000 || h > 1000000) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

const std::vector<Resolution>& AutoResolutions() {
    // MonitorSize runs inside this block, so the list reflects whichever size settled
    // g_monitorOnce: override, desktop mode or default.
    std::call_once(g_autoOnce, [] {
        int w = 0, h = 0;
        MonitorSize(w, h);
        g_autoResolutions = BuildAutoResolutions(w, h, g_monitorName);
    });
    return g_autoResolutions;
}

} // namespace

const char* WindowModeName(WindowMode mode) { return NameOf(mode, WINDOW_NAMES); }
const char* AspectName(Aspect aspect) { return NameOf(aspect, ASPECT_NAMES); }
const char* OverlayModeName(OverlayMode mode) { return NameOf(mode, OVERLAY_NAMES); }
const char* AntiAliasingName(AntiAliasing aa) { return NameOf(aa, AA_NAMES); }
const char* UpscalerName(Upscaler upscaler) { return NameOf(upscaler, UPSCALER_NAMES); }
const char* UpscalerQualityName(UpscalerQuality quality) { return NameOf(quality, QUALITY_NAMES); }
const char* ShaderCompilationName(ShaderCompilation mode) { return NameOf(mode, SHADER_NAMES); }
const char* AoQualityName(AoQuality quality) { return NameOf(quality, AO_NAMES); }

bool ParseOverlayMode(const std::string& text, OverlayMode& mode) {
    // Matching uses the trimmed text with ASCII letters lowered, so " FPS " parses as Fps; an
    // unknown word returns false and leaves mode untouched.
    std::string lower(Trim(text));
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "0" || lower == "off" || lower == "false" || lower == "desligado") mode = OverlayMode::Off;
    else if (lower == "fps") mode = OverlayMode::Fps;
    else if (lower == "frametime" || lower == "frame_time") mode = OverlayMode::FrameTime;
    else if (lower == "full" || lower == "true" || lower == "1" || lower == "completo") mode = OverlayMode::Full;
    else return false;
    return true;
}

// Returns a view into LANGUAGES, not a copy, with count set to its current size.
const Language* Languages(size_t& count) {
    count = LANGUAGES.size();
    return LANGUAGES.data();
}

bool AddLanguage(const Language& language) {
    if (!language.id || !*language.id || std::strpbrk(language.id, "\"\n")) return false;
    std::string id(language.id);
    // The duplicate check lowers a copy of the new id and compares it with the stored ids as
    // written, so "French" clashes with the built-in "french"; the entry itself is appended with
    // its id unchanged.
    for (char& c : id) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const Language& existing : LANGUAGES) {
        if (id == existing.id) return false;
    }
    LANGUAGES.push_back(language);
    return true;
}

const Language& LanguageById(const std::string& id) {
    for (const Language& language : LANGUAGES) {
        // Lookup is exact and case-sensitive; an unmatched id such as "French" yields the first
        // entry, the english row, since AddLanguage only appends.
        if (id == language.id) return language;
    }
    return LANGUAGES.empty() ? GAME_LANGUAGES[0] : LANGUAGES.front();
}

void MonitorSize(int& width, int& height) {
    // Preference order: a valid override from the environment, then a desktop mode with both sides
    // positive, else 1920x1080; hz is read but not kept.
    std::call_once(g_monitorOnce, [] {
        int w = 0, h = 0, hz = 0;
        if (ParseMonitor(std::getenv("VELKOR_MONITOR"), w, h) ||
            (plat::DesktopDisplayMode(w, h, hz) && w > 0 && h > 0)) {
            g_monitorWidth = w;
            g_monitorHeight = h;
        } else {
            g_monitorWidth = 1920;
            g_monitorHeight = 1080;
        }
    });
    width = g_monitorWidth;
    height = g_monitorHeight;
}

void FixMonitorSize(int width, int height) {
    // Takes effect only if it runs before any MonitorSize call; a non-positive value on either
    // side stores 1920x1080 as a pair, never one side alone.
    std::call_once(g_monitorOnce, [&] {
        g_monitorWidth = width > 0 && height > 0 ? width : 1920;
        g_monitorHeight = width > 0 && height > 0 ? height : 1080;
    });
}

Aspect AspectOfSize(int width, int height) {
    if (width <= 0 || height <= 0) return Aspect::R16_9;
    const float r = static_cast<float>(width) / static_cast<float>(height);
    if (r < 1.69f) return Aspect::R16_10;
    if (r < 2.05f) return Aspect::R16_9;
    if (r < 2.9f) return Aspect::R21_9;
    return Aspect::R32_9;
}

// Resolving Auto goes through MonitorSize, so the first call triggers its one-time detection.
Aspect EffectiveAspect(Aspect aspect) {
    if (aspect != Aspect::Auto) return aspect;
    int w = 0, h = 0;
    MonitorSize(w, h);
    return AspectOfSize(w, h);
}

namespace {

// Auto and any unlisted value fall to the 16:9 table.
const Resolution* FixedList(Aspect aspect, size_t& count) {
    switch (aspect) {
    case Aspect::R16_10: count = std::size(RESOLUTIONS_16_10); return RESOLUTIONS_16_10;
    case Aspect::R21_9: count = std::size(RESOLUTIONS_21_9); return RESOLUTIONS_21_9;
    case Aspect::R32_9: count = std::size(RESOLUTIONS_32_9); return RESOLUTIONS_32_9;
    default: count = std::size(RESOLUTIONS_16_9); return RESOLUTIONS_16_9;
    }
}

} // namespace

// Starts from the fixed list for the size's aspect and adds the exact size when missing and at
// least 640x480. 2400x1080 (ratio 2.22, 21:9) replaces 2560x1080, the first entry of equal height;
// 1366x768 (16:9) matches no height and goes in before 1600x900, the first taller entry.
// monitorName is written only when an entry is added.
std::vector<Resolution> BuildAutoResolutions(int width, int height, std::string& monitorName) {
    size_t count = 0;
    const Resolution* fixed = FixedList(AspectOfSize(width, height), count);
    std::vector<Resolution> list(fixed, fixed + count);
    const bool listed = std::any_of(list.begin(), list.end(),
                                    [&](const Resolution& r) { return r.width == width && r.height == height; });
    if (listed || width < 640 || height < 480) return list;
    monitorName = std::to_string(width) + "x" + std::to_string(height);
    // The entry's name points into monitorName, so the caller's string must outlive the returned
    // list and must not be reassigned while it is used.
    const Resolution own{monitorName.c_str(), width, height};
    auto same = std::find_if(list.begin(), list.end(), [&](const Resolution& r) { return r.height == height; });
    if (same != list.end()) {
        *same = own;
    } else {
        auto greater = std::find_if(list.begin(), list.end(), [&](const Resolution& r) { return r.height > height; });
        list.insert(greater, own);
    }
    return list;
}

const Resolution* Resolutions(Aspect aspect, size_t& count) {
    if (aspect == Aspect::Auto) {
        const std::vector<Resolution>& list = AutoResolutions();
        count = list.size();
        return list.data();
    }
    return FixedList(aspect, count);
}

const Resolution& ResolutionOf(Aspect aspect, int height) {
    size_t count = 0;
    const Resolution* list = Resolutions(aspect, count);
    // Picks the entry with the nearest height; the strict comparison keeps the earlier, lower
    // entry on ties, so 16:9 at height 810 yields 1280x720, both 720 and 900 being 90 away.
    size_t best = 0;
    long long bestDistance = -1;
    for (size_t i = 0; i < count; ++i) {
        // The difference is taken in long long so extreme int heights cannot overflow the
        // subtraction.
        long long distance = std::llabs(static_cast<long long>(list[i].height) - height);
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return list[best];
}

float UpscalerRatio(UpscalerQuality quality) {
    // The ratios are the reciprocals of 1.5, 1.7, 2 and 3; Native and any other value give 1.
    switch (quality) {
    case UpscalerQuality::Quality: return 0.6666667f;
    case UpscalerQuality::Balanced: return 0.5882353f;
    case UpscalerQuality::Performance: return 0.5f;
    case UpscalerQuality::UltraPerformance: return 0.3333333f;
    default: return 1.0f;
    }
}

} // namespace settings
