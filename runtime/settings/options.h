#pragma once
// The game's settings screen, independent of how it is drawn: the option
// items and their tabs, their bilingual labels, the text of their current
// value, two help lines each, and how each item steps on left/right.
// Tabs() and Key() build their tables once and may be called from any thread;
// every other function is a pure function of its arguments (plus the language
// list and the remaster availability of the settings library).
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "runtime/settings/controls.h"
#include "runtime/settings/settings.h"

namespace settings::options {

// A user-visible text: static UTF-8, English and Brazilian Portuguese.
struct Text {
    const char* en;
    const char* pt;
};

// The option items, numbered from 0. The 21 key-binding items are
// Bind0 + n for the n-th settings::Action (59-79).
enum class Item : int {
    Master, Music, Effects, Voice,
    Window, Resolution, FpsLimit, VSync, AntiAliasing, Overlay, Aspect, Hud16x9,
    Upscaler, UpscalerQuality, Sharpness, MotionBlur, DepthOfField, Anisotropy,
    ShadowSoftness, ShaderCompilation, HdRemaster,
    Language, MojoColors, CoopMode, InvertAxis, Autosave, SkipCutscenes, Storage,
    Subtitles, SubtitleSize, SubtitleBackground,
    FreeCamera, CameraSensitivity, CameraInvertY, CameraDistance,
    LightSsao, LightGi, LightGiIntensity, LightContactShadows, LightSoftShadows, Lighting,
    Prompts, MouseCamera, MouseSensitivity, MouseInvertY, WalkSpeed, MouseMenus,
    Player1, Player2, DevConsole,                          // 49
    GameFolder, ModsFolder, SavesFolder, ExtraData,        // 50-53
    HeaderSubtitles, HeaderCamera, HeaderLighting, HeaderDev, HeaderKeys,  // 54-58
    Bind0,                                                 // 59
};

// Number of items, bindings included (items are 0 .. ITEM_COUNT - 1).
constexpr int ITEM_COUNT = static_cast<int>(Item::Bind0) + static_cast<int>(settings::Action::Count);

struct Tab {
    const char* id;  // stable identifier: "game", "audio", "video", ...
    Text name;
    std::vector<Item> items;  // in display order
};

constexpr size_t TAB_COUNT = 6;

// Flags the screen gives: the language of the texts and what this PC can do.
struct Context {
    bool pt = false;            // Portuguese texts
    bool launcher = false;      // the screen runs before the game, in the launcher
    bool canRestart = false;    // the game can restart itself to apply a change
    bool dlss = false;          // DLSS is available
    bool fsr = false;           // FSR 3.1 is available
    bool haveSubtitles = false; // subtitle text exists for the current language
};

enum class LightingPreset : int { Original = 0, Remaster = 1, Custom = 2 };

// The TAB_COUNT tabs in display order (built once, on the first call).
const Tab* Tabs();

bool IsHeader(Item item);   // 54-58
bool IsBinding(Item item);  // 59-79
settings::Action ActionOf(Item item);
Item BindingItem(settings::Action action);

// True when the values' language begins with "pt" (for example "pt-br").
bool Portuguese(const settings::Values& values);

// The item's key in settings.toml ("video.window", "controls.jump", "lighting"
// for the preset); empty for the folders and the headers. Valid for the life of
// the process.
const char* Key(Item item);

// The item whose Key is exactly key; false when there is none.
bool ItemByKey(const std::string& key, Item& item);

std::string Label(Item item, bool pt);
std::string Value(Item item, const settings::Values& values, const Context& context);
std::pair<std::string, std::string> Help(Item item, const settings::Values& values, const Context& context);

// The current choice cannot be used on this PC (an upscaler it lacks).
bool Unavailable(Item item, const settings::Values& values, const Context& context);

// Steps the item's value by direction (-1 or +1); false when the item is not
// editable here (storage, folders, headers, bindings).
bool Change(Item item, settings::Values& values, int direction, const Context& context);

// The numeric field behind a percentage item with its range and step; null for
// other items (the outputs are then 0, 100 and 5). Null outputs are skipped.
int* Percent(Item item, settings::Values& values, int* minimum, int* maximum, int* step);

LightingPreset LightingPresetOf(const settings::Values& values);
void SetLightingPreset(settings::Values& values, LightingPreset preset);

// Items whose change takes effect only after the game restarts.
bool RestartOnly(Item item);

} // namespace settings::options
