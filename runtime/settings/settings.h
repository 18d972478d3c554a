#pragma once
// The port's settings values and settings.toml in the user-data folder: the
// values with their defaults, the file's reading, validation, exact text and
// atomic saving, the process-wide current and start-up copies, the selectable
// game languages and the resolution tables behind the render size.
// The file is a small TOML subset: "[section]" headers, "key = value" lines,
// "#" comments; section, key and most values are case-insensitive.
//
// Threads: Get, Set, Save, MasterVolume, AtStartup, NeedsRestart,
// RendererDiffers, RendererApplied and the render-scale queries may be called
// from any thread (they take the settings lock themselves; none may be called
// with it held). Load runs once at start-up. LANGUAGES and AddLanguage are
// start-up work on the main thread (language packs), before other threads
// read the list.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/settings/controls.h"

namespace settings {

enum class WindowMode : uint8_t { Windowed, Borderless, Fullscreen };
enum class Aspect : uint8_t { Auto, R16_9, R16_10, R21_9, R32_9 };
enum class OverlayMode : uint8_t { Off, Fps, FrameTime, Full };
enum class AntiAliasing : uint8_t { Off, Fxaa, Smaa };
enum class Upscaler : uint8_t { Off, Dlss, Fsr };
enum class UpscalerQuality : uint8_t { Native, Quality, Balanced, Performance, UltraPerformance };
enum class ShaderCompilation : uint8_t { Async, Sync, Aggressive };
enum class AoQuality : uint8_t { Off, Low, High };

// The port's whole user configuration; the default constructor gives the defaults.
struct Values {
    int masterVolume = 100;
    int musicVolume = 100;
    int effectsVolume = 100;
    int voiceVolume = 100;
    WindowMode window = WindowMode::Windowed;
    bool vsync = false;
    int fpsLimit = 30;  // 0 = no limit
    int renderHeight = 720;
    Aspect aspect = Aspect::Auto;
    bool hud16x9 = true;
    OverlayMode overlay = OverlayMode::Off;
    AntiAliasing antiAliasing = AntiAliasing::Off;
    std::string gpuSafeMode = "off";
    bool gpuDiagnostics = false;
    Upscaler upscaler = Upscaler::Off;
    UpscalerQuality upscalerQuality = UpscalerQuality::Native;
    int sharpness = 0;
    int motionBlur = 100;
    int depthOfField = 100;
    int anisotropy = 16;
    int shadowSoftness = 100;
    ShaderCompilation shaderCompilation = ShaderCompilation::Async;
    bool hdTextures = true;
    bool textureDump = false;
    bool hdRemaster = false;
    std::string language = "english";
    bool ps2MojoColors = true;
    bool subtitles = false;
    int subtitleSize = 100;
    int subtitleBackground = 50;
    bool coopLeapfrog = true;  // false = piggyback
    bool invertAxis = false;
    bool autosave = true;
    bool skipCutscenes = true;
    Controls controls;
    bool freeCamera = false;
    int cameraSensitivity = 100;
    bool cameraInvertY = false;
    int cameraDistance = 100;
    AoQuality ssao = AoQuality::Off;
    bool gi = false;
    int giIntensity = 100;
    bool contactShadows = false;
    bool softShadows = false;
    bool devConsole = false;
    bool hulkSkin = false;
    std::string gamePath;  // empty = not set
    bool launcherAdvanced = false;
};

bool operator==(const Values& a, const Values& b);
inline bool operator!=(const Values& a, const Values& b) { return !(a == b); }

// Names used in the file and the log; a value out of range gets the first name.
const char* WindowModeName(WindowMode mode);
const char* AspectName(Aspect aspect);
const char* OverlayModeName(OverlayMode mode);
const char* AntiAliasingName(AntiAliasing aa);
const char* UpscalerName(Upscaler upscaler);
const char* UpscalerQualityName(UpscalerQuality quality);
const char* ShaderCompilationName(ShaderCompilation mode);
const char* AoQualityName(AoQuality quality);

// "0", "off", "false", "desligado" -> Off; "fps"; "frametime", "frame_time";
// "full", "true", "1", "completo" -> Full (trimmed, any case). False, mode
// untouched, for anything else.
bool ParseOverlayMode(const std::string& text, OverlayMode& mode);

// ---- Languages ----------------------------------------------------------

// One selectable game language.
struct Language {
    const char* id;        // lower-case identifier, the value of game.language
    const char* name;      // display name
    uint32_t xconfig;      // the console's language code handed to the game
    uint8_t country;       // the console's country code
    char letter;           // letter of the game's localised asset names
    const char* voiceRcf;  // voice archive
    const char* pack;      // language pack file, or null for a built-in language
    const char* help[2];   // English and Portuguese description, or null
};

constexpr size_t GAME_LANGUAGE_COUNT = 6;
extern const Language GAME_LANGUAGES[GAME_LANGUAGE_COUNT];

// The selectable languages: GAME_LANGUAGES, then those language packs added.
// The texts of added entries must live as long as the process.
extern std::vector<Language> LANGUAGES;

const Language* Languages(size_t& count);
// Appends a language; false (nothing added) when its lower-cased id equals the
// id of an entry already there, or when the id is empty or holds a character
// settings.toml cannot carry in a value (a double quote or a line break).
bool AddLanguage(const Language& language);
// The entry with exactly that id, else the first (English).
const Language& LanguageById(const std::string& id);
// LanguageById of the start-up values' language.
const Language& StartupLanguage();

// ---- Resolutions ----------------------------------------------------------

struct Resolution {
    const char* name;  // "1920x1080"
    int width;
    int height;
};

extern const Resolution RESOLUTIONS_16_9[5];
extern const Resolution RESOLUTIONS_16_10[6];
extern const Resolution RESOLUTIONS_21_9[5];
extern const Resolution RESOLUTIONS_32_9[4];

// The list of an aspect (Auto: the list built for the monitor, once per
// process; anything unknown: 16:9). Entries are ordered by height.
const Resolution* Resolutions(Aspect aspect, size_t& count);
// The entry of the aspect's list whose height is nearest (ties: the earlier).
const Resolution& ResolutionOf(Aspect aspect, int height);
// The monitor size, found once: VELKOR_MONITOR ("WxH", both positive), else
// the primary display's desktop mode, else 1920x1080.
void MonitorSize(int& width, int& height);
// For programs that open no window (and so must not start the display
// system): fixes the monitor size before its first use; later calls and a
// size already found are left as they are.
void FixMonitorSize(int width, int height);
// The aspect itself, or for Auto the class of the monitor's width/height.
Aspect EffectiveAspect(Aspect aspect);
// The class of a width/height ratio: below 1.69 16:10, below 2.05 16:9,
// below 2.9 21:9, else 32:9.
Aspect AspectOfSize(int width, int height);
// The auto list for a monitor of that size: the list of its aspect class, with
// an entry for the monitor's own size when it is missing and at least 640x480
// (replacing the entry of the same height, else inserted by height). The added
// entry's name points into monitorName, which must outlive the list.
std::vector<Resolution> BuildAutoResolutions(int width, int height, std::string& monitorName);

// Height of the start-up resolution / 720.
float RenderScale();
// Width / height of the start-up resolution.
float RenderAspect();
// RenderScale, times UpscalerRatio of the start-up quality when the start-up
// upscaler is on.
float SceneScale();
// Quality 2/3, Balanced 1/1.7, Performance 1/2, UltraPerformance 1/3, else 1.
float UpscalerRatio(UpscalerQuality quality);

// ---- The file -------------------------------------------------------------

// What one "section.key = value" pair did.
enum class ApplyResult : uint8_t { Applied, Invalid, Unknown };

// Applies one pair with the file's rules (section and key compared
// lower-cased; value as ParseValue gave it). Invalid and Unknown leave values
// unchanged.
ApplyResult Apply(Values& values, const std::string& section, const std::string& key, const std::string& value);

// The text of a refused pair, without file name and line:
// `invalid value "45" for video.fps_limit` or `unknown setting extra.x`.
std::string ApplyProblem(ApplyResult result, const std::string& fullName, const std::string& value);
// A value as messages show it: line breaks as \n and \r, other control bytes
// as \xNN, so that a message stays one line.
std::string ShownValue(std::string_view value);

// The whole text of settings.toml for these values. A text value the file
// cannot carry (one holding a double quote or a line break) is written as its
// default instead: the [paths] line is left out, the other texts get their
// default value, so nothing reads back as something else.
std::string Serialize(const Values& values);

// The value of one setting ("video.window", "controls.jump", "paths.game") as
// Serialize writes it, quotes included. False for an unknown name.
bool ValueText(const Values& values, const std::string& fullName, std::string& text);

// The full names ValueText knows, in the file's order.
std::vector<std::string> SettingNames();

enum class FileState : uint8_t { Read, Missing, Unreadable };

// Reads a settings file into values with the loader's rules, without logging
// and without creating anything. Each problem is one text as the loader logs
// it after "[settings] " ("settings.toml:3: expected key = value"). Missing
// when the file does not exist; Unreadable when it exists (or its existence
// cannot be checked) but cannot be read as a regular file; then `reason` (may
// be null) gets the system's text. A leading UTF-8 byte-order mark is skipped;
// of a key given twice the later line counts and the repeat is a problem.
FileState ReadFile(const std::filesystem::path& file, Values& values, std::vector<std::string>& problems,
                   std::string* reason = nullptr);
// The same rules over the text of a settings file.
void ReadText(std::string_view text, const std::string& fileName, Values& values, std::vector<std::string>& problems);

// Applies the overrides of a VELKOR_SETTINGS text ("section.key=value;..."),
// each with line number 0; fileName is the one problems are reported under.
void ApplyOverrides(Values& values, std::string_view text, const std::string& fileName,
                    std::vector<std::string>& problems);

// Writes text to file atomically: a unique temporary file next to it, forced
// to disk, renamed over the file, and the folder forced to disk. On failure
// the old file is untouched, the temporary file removed, error says why.
bool WriteFileAtomically(const std::filesystem::path& file, std::string_view text, std::string& error);

// Writes Serialize(values) to file atomically (as WriteFileAtomically).
bool SaveTo(const std::filesystem::path& file, const Values& values, std::string& error);

// Removes the temporary files (<file>.tmp.<pid>.<n>) that saves of processes
// no longer running left beside the file.
void RemoveStaleTemporaries(const std::filesystem::path& file);

// How long a change waits for another program's change to the same file.
constexpr int FILE_LOCK_WAIT_MS = 5000;

// An exclusive hold on a settings file for one read-modify-write: flock on
// the lock file beside it (<file>.lock, never written, never followed through
// a link), so that the game and the tools, or two tools, never lose each
// other's changes. Held from the read to the rename; released when the
// object goes. One object per thread.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Waits at most waitMs for the lock; on failure `error` says why
    // ("could not lock <file>.lock: ..."). A lock file that is missing and
    // cannot be made (a read-only folder) is a failure with the folder's
    // reason ("Read-only file system"): nothing could be written there.
    bool Acquire(const std::filesystem::path& file, std::string& error, int waitMs = FILE_LOCK_WAIT_MS);
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Why Serialize(values) would not read back as values: the first setting whose
// value the file cannot carry ("paths.game: the value ... cannot be written to
// settings.toml so that it reads back the same"), or empty when it reads back.
std::string RoundTripProblem(const Values& values);

// The values `base` → `changed` differ in, applied over `target`, one setting
// at a time (as the file writes them): the changes one party made, laid over
// what another holds.
void ApplyChanges(const Values& base, const Values& changed, Values& target);

// ---- Process-wide values --------------------------------------------------

// Reads userDataDir/settings.toml (creating it with the defaults when it does
// not exist, or logging why it cannot be created), applies VELKOR_SETTINGS,
// sets the current and start-up values and logs what it found. Runs once at
// start-up.
void Load(const std::filesystem::path& userDataDir);
// Writes the current values to the loaded file (nothing before Load): under
// the file's lock (waiting for it up to FILE_LOCK_WAIT_MS), the values are
// taken, the file is read again and the settings this process changed since
// it last read or wrote the file are laid over it, so that a change another
// program made meanwhile stays; the values of this process take on those
// changes too, except settings changed again during the save (they go into
// the next one). Every failure and every value the file cannot hold is logged.
void Save();
// The full path of the loaded settings.toml; empty before Load.
std::filesystem::path FilePath();

Values Get();
void Set(const Values& values);
// A copy of the values the game started with (with the renderer changes
// RendererApplied recorded).
Values AtStartup();
// True when v needs a restart against the start-up values: language, mojo
// colours, or the HD remaster switch while its data is available.
bool NeedsRestart(const Values& v);
// True when v asks the renderer for another size, upscaler or quality.
bool RendererDiffers(const Values& v);
// Records that the renderer switched to these values without a restart.
void RendererApplied(int renderHeight, Aspect aspect, Upscaler upscaler, UpscalerQuality quality);
// The current master volume / 100.
float MasterVolume();

// Removes leading and trailing spaces, tabs, carriage returns and line feeds
// (nothing else).
std::string_view Trim(std::string_view text);

// One value of a "key = value" line. A value beginning with a double quote is a
// string: everything up to the next double quote (or the end), no escapes, so
// backslashes are literal; anything after the closing quote is ignored. Other
// values end at the first '#' (inline comment) and are trimmed. isString tells
// which kind it was (false for an empty value).
std::string ParseValue(std::string_view raw, bool& isString);

// The game folder remembered in userDataDir/settings.toml: the value of the
// last "game" key of the [paths] section (the one the loader keeps), or empty
// (also when the file cannot be read or is not a regular file).
std::string ReadGameFolder(const std::filesystem::path& userDataDir);

// The same rule applied to the text of a settings file.
std::string GameFolderFromText(std::string_view text);

// The value of the last `key` line of `[section]` in the settings file, as
// ParseValue gives it (section and key compared lower-cased); empty when there
// is none or the file cannot be read.
std::string ReadSetting(const std::filesystem::path& file, const std::string& section, const std::string& key);

} // namespace settings
