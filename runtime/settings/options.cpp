// The options model: tabs, file keys, stepping rules and the lighting presets.
// The texts (labels, values, help) are in options_texts.cpp.
#include "runtime/settings/options.h"

#include <array>
#include <cstring>

#include "runtime/settings/hd_remaster.h"

namespace settings::options {

namespace {

// Settings-file keys for items 0 through DevConsole, in enum order, so that Key() can index this
// array directly with the item's number. The last lighting entry, "lighting" with no suffix, is
// the key of the Lighting preset item.
const char* const ITEM_KEYS[] = {
    "audio.master", "audio.music", "audio.effects", "audio.voice",
    "video.window", "video.resolution", "video.fps_limit", "video.vsync", "video.antialiasing",
    "video.overlay", "video.aspect", "video.hud_16_9",
    "graphics.upscaler", "graphics.upscaler_quality", "graphics.sharpness", "graphics.motion_blur",
    "graphics.depth_of_field", "graphics.anisotropic_filtering", "graphics.shadow_softness",
    "graphics.shader_compilation", "graphics.hd_remaster",
    "game.language", "game.mojo_colors", "game.coop_mode", "game.invert_axis", "game.autosave",
    "game.skip_cutscenes", "game.storage", "game.subtitles", "game.subtitle_size",
    "game.subtitle_background",
    "camera.free_camera", "camera.sensitivity", "camera.invert_y", "camera.distance",
    "lighting.ssao", "lighting.gi", "lighting.gi_intensity", "lighting.contact_shadows",
    "lighting.soft_shadows", "lighting",
    "controls.prompts", "controls.mouse_camera", "controls.mouse_sensitivity", "controls.invert_y",
    "controls.walk_speed", "controls.mouse_menus", "controls.player1", "controls.player2",
    "dev.console",
};
// Adding or removing an item at or before DevConsole without adding or removing its key here fails
// to compile, so the direct indexing in Key() stays in bounds.
static_assert(sizeof(ITEM_KEYS) / sizeof(ITEM_KEYS[0]) == static_cast<size_t>(Item::DevConsole) + 1,
              "one key per item 0-49");

// StepPlayer treats the first entry, "auto", as the fallback: a stored device not in this list
// steps as if it were "auto", so +1 gives "xbox1".
const char* const PLAYER_DEVICES[] = {
    "auto", "xbox1", "xbox2", "xbox3", "xbox4",
    "playstation1", "playstation2", "playstation3", "playstation4",
};

// FpsLimit steps through these values in this order and wraps from the last back to 30.
const int FPS_LIMITS[] = {30, 60, 120, 0};
const int ANISOTROPY_LEVELS[] = {1, 2, 4, 8, 16};

int Index(Item item) {
    return static_cast<int>(item);
}

// One step of a cycle of count values, wrapping at both ends; a current
// value outside 0..count-1 counts as the first.
int Cycle(int current, int count, int direction) {
    // A direction of 0 steps forward like +1, and only the sign of direction matters. For example,
    // current 0, count 3 and direction -1 give (-1 % 3 + 3) % 3 = 2. The extra + count keeps C++'s
    // negative remainder from producing a negative index.
    if (current < 0 || current >= count) current = 0;
    int step = direction < 0 ? -1 : 1;
    return ((current + step) % count + count) % count;
}

template <typename Enum>
void CycleEnum(Enum& value, int count, int direction) {
    // The enum's underlying int is cycled, so count must be the number of values the enum may
    // take. A stored value at or past count restarts from 0 before stepping.
    value = static_cast<Enum>(Cycle(static_cast<int>(value), count, direction));
}

// Steps value through the list; a value not in it counts as the first entry.
template <size_t N>
void CycleList(int& value, const int (&list)[N], int direction) {
    // When no entry matches, index stays 0. For example, an fpsLimit of 45 stepped by +1 becomes
    // 60.
    int index = 0;
    for (size_t i = 0; i < N; ++i) {
        if (list[i] == value) index = static_cast<int>(i);
    }
    value = list[Cycle(index, static_cast<int>(N), direction)];
}

bool UpscalerMissing(settings::Upscaler upscaler, const Context& context) {
    // Only Dlss and Fsr can be missing, each according to its Context flag; every other upscaler
    // value always counts as present.
    return (upscaler == settings::Upscaler::Dlss && !context.dlss) ||
           (upscaler == settings::Upscaler::Fsr && !context.fsr);
}

void StepUpscaler(settings::Upscaler& upscaler, int direction, const Context& context) {
    int next = static_cast<int>(upscaler);
    // At most three steps are taken, which is a full cycle of the three values. With neither DLSS
    // nor FSR available, the loop lands back on the remaining value, which is never missing.
    for (int skips = 0; skips <= 2; ++skips) {
        next = Cycle(next, 3, direction);
        if (!UpscalerMissing(static_cast<settings::Upscaler>(next), context)) break;
    }
    upscaler = static_cast<settings::Upscaler>(next);
}

void StepResolution(settings::Values& values, int direction) {
    size_t count = 0;
    const settings::Resolution* list = settings::Resolutions(values.aspect, count);
    if (list == nullptr || count == 0) return;
    // The current resolution comes from ResolutionOf, not from renderHeight directly. Its width
    // and height are then matched in the aspect's list, and no match means index 0. Only the
    // height of the chosen entry is stored.
    const settings::Resolution& current = settings::ResolutionOf(values.aspect, values.renderHeight);
    int index = 0;
    for (size_t i = 0; i < count; ++i) {
        if (list[i].width == current.width && list[i].height == current.height) {
            index = static_cast<int>(i);
            break;
        }
    }
    values.renderHeight = list[Cycle(index, static_cast<int>(count), direction)].height;
}

void StepLanguage(std::string& language, int direction) {
    size_t count = 0;
    const settings::Language* list = settings::Languages(count);
    // An empty or missing language list leaves the language untouched.
    if (list == nullptr || count == 0) return;
    const settings::Language& current = settings::LanguageById(language);
    int index = 0;
    for (size_t i = 0; i < count; ++i) {
        // The current language is resolved through LanguageById and compared by id, so an
        // unmatched stored string steps from the list's first language.
        if (std::strcmp(list[i].id, current.id) == 0) {
            index = static_cast<int>(i);
            break;
        }
    }
    language = list[Cycle(index, static_cast<int>(count), direction)].id;
}

void StepPlayer(std::string& device, int direction) {
    constexpr int count = static_cast<int>(sizeof(PLAYER_DEVICES) / sizeof(PLAYER_DEVICES[0]));
    int index = 0;
    for (int i = 0; i < count; ++i) {
        if (device == PLAYER_DEVICES[i]) index = i;
    }
    device = PLAYER_DEVICES[Cycle(index, count, direction)];
}

// The on/off field behind an item, or null.
bool* Toggle(Item item, settings::Values& values) {
    // Items with a switch case here flip on any direction in Change(); every other item returns
    // null and falls through to the later cases.
    switch (item) {
    case Item::VSync: return &values.vsync;
    case Item::Hud16x9: return &values.hud16x9;
    case Item::MojoColors: return &values.ps2MojoColors;
    case Item::CoopMode: return &values.coopLeapfrog;
    case Item::InvertAxis: return &values.invertAxis;
    case Item::Autosave: return &values.autosave;
    case Item::SkipCutscenes: return &values.skipCutscenes;
    case Item::Subtitles: return &values.subtitles;
    case Item::FreeCamera: return &values.freeCamera;
    case Item::CameraInvertY: return &values.cameraInvertY;
    case Item::LightGi: return &values.gi;
    case Item::LightContactShadows: return &values.contactShadows;
    case Item::LightSoftShadows: return &values.softShadows;
    case Item::MouseCamera: return &values.controls.mouseCamera;
    case Item::MouseInvertY: return &values.controls.invertY;
    case Item::MouseMenus: return &values.controls.mouseMenus;
    case Item::DevConsole: return &values.devConsole;
    default: return nullptr;
    }
}

std::vector<Tab> BuildTabs() {
    using I = Item;
    // The fixed controls come first. After them comes one binding item per settings::Action, in
    // Action order, so the tab grows with the action list.
    std::vector<Item> controls = {I::Player1, I::Player2, I::Prompts, I::MouseCamera,
                                  I::MouseSensitivity, I::MouseInvertY, I::WalkSpeed, I::MouseMenus};
    for (size_t a = 0; a < settings::ACTION_COUNT; ++a) controls.push_back(BindingItem(static_cast<settings::Action>(a)));
    // Exactly six tabs are built here, in display order, matching TAB_COUNT, which callers use to
    // walk the array that Tabs() returns.
    return {
        {"game", {"GAME", "JOGO"},
         {I::Language, I::CoopMode, I::InvertAxis, I::Autosave, I::SkipCutscenes, I::Storage}},
        {"audio", {"AUDIO", "ÁUDIO"},
         {I::Master, I::Music, I::Effects, I::Voice, I::HeaderSubtitles, I::Subtitles, I::SubtitleSize,
          I::SubtitleBackground}},
        {"video", {"VIDEO", "VÍDEO"},
         {I::Window, I::Resolution, I::FpsLimit, I::VSync, I::AntiAliasing, I::Overlay, I::Aspect,
          I::Hud16x9}},
        {"graphics", {"GRAPHICS", "GRÁFICOS"},
         {I::Upscaler, I::UpscalerQuality, I::Sharpness, I::MotionBlur, I::DepthOfField, I::Anisotropy,
          I::ShadowSoftness, I::ShaderCompilation}},
        {"controls", {"CONTROLS", "CONTROLES"}, controls},
        {"lumenfall", {"LUMENFALL", "LUMENFALL"},
         {I::MojoColors, I::HdRemaster, I::HeaderLighting, I::LightSsao, I::LightGi, I::LightGiIntensity,
          I::LightContactShadows, I::LightSoftShadows, I::HeaderCamera, I::FreeCamera,
          I::CameraSensitivity, I::CameraInvertY, I::CameraDistance, I::HeaderDev, I::DevConsole}},
    };
}

} // namespace

const Tab* Tabs() {
    // A function-local static is built once, and C++ makes that first initialisation safe across
    // threads. The returned pointer stays valid for the life of the process.
    static const std::vector<Tab> tabs = BuildTabs();
    return tabs.data();
}

bool IsHeader(Item item) {
    // This relies on the five header items being numbered contiguously from HeaderSubtitles to
    // HeaderKeys.
    return Index(item) >= Index(Item::HeaderSubtitles) && Index(item) <= Index(Item::HeaderKeys);
}

bool IsBinding(Item item) {
    return Index(item) >= Index(Item::Bind0) && Index(item) < ITEM_COUNT;
}

settings::Action ActionOf(Item item) {
    // The result is meaningful only when IsBinding(item) holds. BindingItem is its inverse.
    return static_cast<settings::Action>(Index(item) - Index(Item::Bind0));
}

Item BindingItem(settings::Action action) {
    return static_cast<Item>(static_cast<int>(action) + Index(Item::Bind0));
}

bool Portuguese(const settings::Values& values) {
    // compare(0, 2, ...) compares at most the first two characters, so "pt", "pt-br" and "pt_PT"
    // match, while an empty language or "p" does not, giving English.
    return values.language.compare(0, 2, "pt") == 0;
}

const char* Key(Item item) {
    // Binding keys are built once as "controls." plus the action id. They are kept as std::string
    // in a static array, so the returned c_str() pointers live for the whole process.
    static const std::array<std::string, settings::ACTION_COUNT> bindingKeys = [] {
        std::array<std::string, settings::ACTION_COUNT> keys;
        for (size_t a = 0; a < settings::ACTION_COUNT; ++a)
            keys[a] = std::string("controls.") + settings::ActionId(static_cast<settings::Action>(a));
        return keys;
    }();
    int index = Index(item);
    if (index >= 0 && index <= Index(Item::DevConsole)) return ITEM_KEYS[index];
    if (IsBinding(item)) return bindingKeys[index - Index(Item::Bind0)].c_str();
    // The folder and header items have no key and get the empty string.
    return "";
}

bool ItemByKey(const std::string& key, Item& item) {
    // An empty key is refused first, because the folders and headers all have an empty Key and
    // would otherwise match.
    if (key.empty()) return false;
    for (int i = 0; i < ITEM_COUNT; ++i) {
        if (key == Key(static_cast<Item>(i))) {
            item = static_cast<Item>(i);
            return true;
        }
    }
    return false;
}

int* Percent(Item item, settings::Values& values, int* minimum, int* maximum, int* step) {
    struct Field {
        int* value;
        int minimum, maximum, step;
    };
    // Items without a case keep a null value pointer together with the default range 0..100 and
    // step 5.
    Field field{nullptr, 0, 100, 5};
    switch (item) {
    case Item::Master: field = {&values.masterVolume, 0, 100, 5}; break;
    case Item::Music: field = {&values.musicVolume, 0, 100, 5}; break;
    case Item::Effects: field = {&values.effectsVolume, 0, 100, 5}; break;
    case Item::Voice: field = {&values.voiceVolume, 0, 100, 5}; break;
    case Item::Sharpness: field = {&values.sharpness, 0, 100, 10}; break;
    case Item::MotionBlur: field = {&values.motionBlur, 0, 100, 10}; break;
    case Item::DepthOfField: field = {&values.depthOfField, 0, 100, 10}; break;
    case Item::ShadowSoftness: field = {&values.shadowSoftness, 0, 200, 25}; break;
    case Item::SubtitleSize: field = {&values.subtitleSize, 50, 200, 25}; break;
    case Item::SubtitleBackground: field = {&values.subtitleBackground, 0, 100, 25}; break;
    case Item::CameraSensitivity: field = {&values.cameraSensitivity, 25, 300, 25}; break;
    case Item::CameraDistance: field = {&values.cameraDistance, 50, 200, 10}; break;
    case Item::LightGiIntensity: field = {&values.giIntensity, 0, 200, 10}; break;
    case Item::MouseSensitivity: field = {&values.controls.mouseSensitivity, 10, 400, 10}; break;
    case Item::WalkSpeed: field = {&values.controls.walkSpeed, 10, 90, 5}; break;
    default: break;
    }
    if (minimum != nullptr) *minimum = field.minimum;
    if (maximum != nullptr) *maximum = field.maximum;
    if (step != nullptr) *step = field.step;
    return field.value;
}

LightingPreset LightingPresetOf(const settings::Values& values) {
    // The Original test ignores giIntensity, so an Original preset with a changed intensity still
    // reads as Original.
    if (values.ssao == settings::AoQuality::Off && !values.gi && !values.contactShadows && !values.softShadows)
        return LightingPreset::Original;
    // Remaster also requires giIntensity to equal the default of a freshly constructed Values. For
    // example, high SSAO with every lighting toggle on but a changed intensity reads as Custom.
    if (values.ssao == settings::AoQuality::High && values.gi && values.giIntensity == settings::Values().giIntensity &&
        values.contactShadows && values.softShadows)
        return LightingPreset::Remaster;
    return LightingPreset::Custom;
}

void SetLightingPreset(settings::Values& values, LightingPreset preset) {
    // Custom is not handled, so passing it changes nothing. Original leaves giIntensity as it is,
    // which matches LightingPresetOf ignoring it.
    if (preset == LightingPreset::Original) {
        values.ssao = settings::AoQuality::Off;
        values.gi = false;
        values.contactShadows = false;
        values.softShadows = false;
    } else if (preset == LightingPreset::Remaster) {
        values.ssao = settings::AoQuality::High;
        values.gi = true;
        values.giIntensity = settings::Values().giIntensity;
        values.contactShadows = true;
        values.softShadows = true;
    }
}

bool RestartOnly(Item item) {
    return item == Item::HdRemaster || item == Item::Language || item == Item::MojoColors;
}

bool Unavailable(Item item, const settings::Values& values, const Context& context) {
    return item == Item::Upscaler && UpscalerMissing(values.upscaler, context);
}

bool Change(Item item, settings::Values& values, int direction, const Context& context) {
    int minimum = 0, maximum = 0, step = 0;
    if (int* field = Percent(item, values, &minimum, &maximum, &step)) {
        // The sum is computed in long long so that a large direction times step cannot overflow
        // int before clamping. For example, SubtitleSize 50 stepped by -1 gives 25, which is
        // clamped to 50, and Master 100 stepped by +1 gives 105, which is clamped to 100.
        long long next = static_cast<long long>(*field) + static_cast<long long>(direction) * step;
        *field = static_cast<int>(next < minimum ? minimum : next > maximum ? maximum : next);
        return true;
    }
    if (bool* field = Toggle(item, values)) {
        *field = !*field;
        return true;
    }
    switch (item) {
    case Item::Window: CycleEnum(values.window, 3, direction); return true;
    case Item::AntiAliasing: CycleEnum(values.antiAliasing, 3, direction); return true;
    case Item::LightSsao: CycleEnum(values.ssao, 3, direction); return true;
    case Item::Overlay: CycleEnum(values.overlay, 4, direction); return true;
    case Item::Prompts: CycleEnum(values.controls.prompts, 4, direction); return true;
    case Item::UpscalerQuality: CycleEnum(values.upscalerQuality, 5, direction); return true;
    case Item::Aspect:
        CycleEnum(values.aspect, 5, direction);
        // After the aspect changes, renderHeight is derived again through ResolutionOf for the new
        // aspect, so that the Resolution item has an entry of that aspect to step from.
        values.renderHeight = settings::ResolutionOf(values.aspect, values.renderHeight).height;
        return true;
    case Item::Resolution: StepResolution(values, direction); return true;
    case Item::FpsLimit: CycleList(values.fpsLimit, FPS_LIMITS, direction); return true;
    case Item::Anisotropy: CycleList(values.anisotropy, ANISOTROPY_LEVELS, direction); return true;
    case Item::Upscaler: StepUpscaler(values.upscaler, direction, context); return true;
    case Item::ShaderCompilation:
        // This is a two-way flip that ignores direction; any value other than Sync becomes Sync.
        values.shaderCompilation = values.shaderCompilation == settings::ShaderCompilation::Sync
                                       ? settings::ShaderCompilation::Async
                                       : settings::ShaderCompilation::Sync;
        return true;
    case Item::HdRemaster:
        // When the remaster is unavailable, the value stays the same, yet true is still returned
        // as for a handled item.
        if (settings::HdRemasterAvailable()) values.hdRemaster = !values.hdRemaster;
        return true;
    case Item::Language: StepLanguage(values.language, direction); return true;
    case Item::Lighting: {
        LightingPreset preset = LightingPresetOf(values);
        // From a Custom mix, +1 applies Remaster and -1 or 0 applies Original. From either named
        // preset, any direction switches to the other one.
        if (preset == LightingPreset::Custom)
            SetLightingPreset(values, direction > 0 ? LightingPreset::Remaster : LightingPreset::Original);
        else
            SetLightingPreset(values, preset == LightingPreset::Original ? LightingPreset::Remaster
                                                                          : LightingPreset::Original);
        return true;
    }
    case Item::Player1: StepPlayer(values.controls.players[0], direction); return true;
    case Item::Player2: StepPlayer(values.controls.players[1], direction); return true;
    // False tells the caller the item has no left/right stepping here. All 21 binding items land
    // in this case as well.
    default: return false;  // storage, folders, headers, bindings
    }
}

} // namespace settings::options
