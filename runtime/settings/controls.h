#pragma once
// Keyboard and mouse bindings of the game's gameplay actions, the mouse,
// prompt-icon and local co-op controller choices, the names of keys in
// settings.toml and the [controls] section's reading and exact text.
// Everything here works on values the caller owns: any thread may call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace settings {

// The gameplay actions, in the order of the file and the settings screen.
enum class Action : uint8_t {
    MoveForward,
    MoveBack,
    MoveLeft,
    MoveRight,
    Walk,
    Jump,
    LightAttack,
    HeavyAttack,
    Interact,
    Block,
    RotateStick,
    SpinAttack,
    Finisher,
    Modifier,
    LeftTrigger,
    CameraUp,
    CameraDown,
    CameraLeft,
    CameraRight,
    Pause,
    Map,
    Count
};

constexpr size_t ACTION_COUNT = static_cast<size_t>(Action::Count);

// Key codes follow the Windows virtual-key numbering; 0 is "no key".
using KeyPair = std::array<uint16_t, 2>;

// One action: its id in the file, its labels and its default keys.
struct ActionInfo {
    const char* id;
    const char* english;
    const char* portuguese;
    KeyPair keys;
};

extern const ActionInfo ACTIONS[ACTION_COUNT];

// The named key codes, searched in this order.
struct KeyNameEntry {
    uint16_t code;
    const char* name;
};

constexpr size_t KEY_NAME_COUNT = 46;
extern const KeyNameEntry KEY_NAMES[KEY_NAME_COUNT];

enum class PromptStyle : uint8_t { Auto, Xbox, PlayStation, Keyboard };

// "auto", "xbox", "playstation", "keyboard"; out of range gives "auto".
const char* PromptStyleName(PromptStyle style);

struct Controls {
    std::array<KeyPair, ACTION_COUNT> keys;  // one pair per action
    int mouseSensitivity = 100;              // 10-400 %
    bool mouseCamera = true;
    bool invertY = false;
    int walkSpeed = 40;                      // 10-90 %
    PromptStyle prompts = PromptStyle::Auto;
    bool mouseMenus = true;
    std::array<std::string, 2> players{"auto", "auto"};  // controllers of player 1 and 2

    Controls();  // the defaults, with each action's default keys
};

bool operator==(const Controls& a, const Controls& b);
inline bool operator!=(const Controls& a, const Controls& b) { return !(a == b); }

// The action's id ("move_forward"...); empty text out of range.
const char* ActionId(Action action);
// The action's label in English or Portuguese; empty text out of range.
const char* ActionLabel(Action action, bool portuguese);

// The name of a key in the file: "" for 0, letters and digits themselves,
// F1-F24, NUM0-NUM9, the KEY_NAMES names, otherwise "VK_" and the code in
// upper-case hexadecimal.
std::string KeyName(uint16_t key);

// Reads one key name (case-insensitive, aliases such as CTRL or ESCAPE
// accepted, "VK_" with two to four hexadecimal digits); "" and "NONE" give 0.
// False, key untouched, when it is no key.
bool ParseKey(const std::string& raw, uint16_t& key);

// Applies one line of the [controls] section. key is lower-case; the value is
// compared lower-cased. Returns false when key is not a controls key; valid
// tells whether the value was accepted (a refused value changes nothing).
bool ApplyControl(Controls& controls, const std::string& key, const std::string& value, bool& valid);

// "auto", "xbox1".."xbox4", "playstation1".."playstation4".
bool ValidPlayerDevice(const std::string& key);

// The value of one [controls] key as the file writes it (quoted where the file
// quotes it), for example "\"SPACE, LCTRL\"" for "jump". False for a key that
// is not a controls key.
bool ControlValueText(const Controls& c, const std::string& key, std::string& text);

// The whole [controls] block of settings.toml, header and comments included.
std::string SerializeControls(const Controls& c);

} // namespace settings
