/*
 * Holds the default bindings and the key-name tables, and converts between Controls and the text
 * of the [controls] section. Reading goes through ApplyControl, which splits an action's value on
 * commas and hands each item to ParseKey, or parses a bool, a clamped number, a prompt style or a
 * controller name; a refused value leaves the Controls untouched. Writing goes the other way:
 * SerializeControls asks ControlValueText for each key, which builds key lists with KeyName.
 * ParseKey accepts every name KeyName produces for a nonzero code, so the two must change
 * together.
 */
#include "runtime/settings/controls.h"
#include "runtime/platform/text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace settings {

// Virtual-key codes the defaults use.
namespace {
// The values match the KEY_NAMES entries of the same names (MOUSE3 is 4, LALT 164), so the
// defaults are written under those names.
constexpr uint16_t VK_MOUSE1 = 1, VK_MOUSE2 = 2, VK_MOUSE3 = 4;
constexpr uint16_t VK_TAB = 9, VK_ESC = 27, VK_SPACE = 32;
constexpr uint16_t VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40;
constexpr uint16_t VK_LSHIFT = 160, VK_LCTRL = 162, VK_LALT = 164;
// Letters and digits use their upper-case ASCII code as key code, so only 'A'-'Z' and '0'-'9'
// belong here: Key('w') would give 119, which KeyName writes as "F8".
constexpr uint16_t Key(char c) { return static_cast<uint16_t>(c); }
} // namespace

// Entry i must describe Action i, because ActionId, ActionLabel, ApplyControl and the serialized
// order all go by the enum value. A second default key of 0 means the action has one key.
const ActionInfo ACTIONS[ACTION_COUNT] = {
    {"move_forward", "MOVE FORWARD", "ANDAR PARA FRENTE", {Key('W'), 0}},
    {"move_back", "MOVE BACK", "ANDAR PARA TRÁS", {Key('S'), 0}},
    {"move_left", "MOVE LEFT", "ANDAR PARA A ESQUERDA", {Key('A'), 0}},
    {"move_right", "MOVE RIGHT", "ANDAR PARA A DIREITA", {Key('D'), 0}},
    {"walk", "WALK", "ANDAR DEVAGAR", {VK_LALT, 0}},
    {"jump", "JUMP", "PULAR", {VK_SPACE, 0}},
    {"light_attack", "LIGHT ATTACK", "ATAQUE LEVE", {VK_MOUSE1, Key('J')}},
    {"heavy_attack", "HEAVY ATTACK", "ATAQUE PESADO", {VK_MOUSE2, Key('K')}},
    {"interact", "ACTION / JACK", "AÇÃO / MONTAR", {Key('E'), Key('L')}},
    {"block", "BLOCK / DODGE", "BLOQUEAR / ESQUIVAR", {VK_LSHIFT, VK_LCTRL}},
    {"rotate_stick", "ROTATE STICK", "GIRAR ANALÓGICO", {Key('Q'), 0}},
    {"spin_attack", "SPIN ATTACK", "ATAQUE GIRATÓRIO", {Key('R'), VK_MOUSE3}},
    {"finisher", "FINISHING MOVE", "GOLPE FINAL", {Key('F'), 0}},
    {"modifier", "MODIFIER (LB)", "MODIFICADOR (LB)", {Key('C'), 0}},
    {"left_trigger", "LEFT TRIGGER (LT)", "GATILHO ESQUERDO (LT)", {Key('Z'), 0}},
    {"camera_up", "CAMERA UP", "CÂMERA PARA CIMA", {VK_UP, 0}},
    {"camera_down", "CAMERA DOWN", "CÂMERA PARA BAIXO", {VK_DOWN, 0}},
    {"camera_left", "CAMERA LEFT", "CÂMERA PARA A ESQUERDA", {VK_LEFT, 0}},
    {"camera_right", "CAMERA RIGHT", "CÂMERA PARA A DIREITA", {VK_RIGHT, 0}},
    {"pause", "PAUSE", "PAUSA", {VK_ESC, 0}},
    {"map", "BACK / MAP", "VOLTAR / MAPA", {VK_TAB, 0}},
};

// Searched linearly by KeyName (by code) and by ParseKey (by name). Letters, digits, F1-F24 and
// NUM0-NUM9 are not listed because both functions compute them. A name equal to an alias would be
// rewritten before this lookup.
const KeyNameEntry KEY_NAMES[KEY_NAME_COUNT] = {
    {1, "MOUSE1"},       {2, "MOUSE2"},     {4, "MOUSE3"},       {5, "MOUSE4"},      {6, "MOUSE5"},
    {14, "WHEELUP"},     {15, "WHEELDOWN"}, {32, "SPACE"},       {13, "ENTER"},      {27, "ESC"},
    {9, "TAB"},          {8, "BACKSPACE"},  {160, "LSHIFT"},     {161, "RSHIFT"},    {226, "OEM102"},
    {110, "NUMPERIOD"},  {162, "LCTRL"},    {163, "RCTRL"},      {164, "LALT"},      {165, "RALT"},
    {20, "CAPSLOCK"},    {38, "UP"},        {40, "DOWN"},        {37, "LEFT"},       {39, "RIGHT"},
    {45, "INSERT"},      {46, "DELETE"},    {36, "HOME"},        {107, "NUMPLUS"},   {109, "NUMMINUS"},
    {106, "NUMSTAR"},    {35, "END"},       {33, "PAGEUP"},      {34, "PAGEDOWN"},   {186, "SEMICOLON"},
    {187, "EQUALS"},     {188, "COMMA"},    {189, "MINUS"},      {190, "PERIOD"},    {191, "SLASH"},
    {192, "GRAVE"},      {219, "LBRACKET"}, {220, "BACKSLASH"},  {221, "RBRACKET"},  {222, "APOSTROPHE"},
    {111, "NUMSLASH"},
};

namespace {

// Indexed by PromptStyle's value, so the order must follow the enumeration; PromptStyleName and
// the prompts parser both convert by position.
const char* const PROMPT_STYLE_NAMES[] = {"auto", "xbox", "playstation", "keyboard"};

// Written verbatim at the start of every serialized block, table header included.
const char* const CONTROLS_HEADER =
    "[controls]\n"
    "# Teclado e mouse na gameplay. Cada acao: ate duas teclas separadas por virgula (\"none\" = nenhuma).\n"
    "# Nomes: A-Z, 0-9, F1-F24, SPACE, ENTER, ESC, TAB, BACKSPACE, LSHIFT, RSHIFT, LCTRL, RCTRL, LALT, RALT,\n"
    "# UP, DOWN, LEFT, RIGHT, MOUSE1 (esquerdo), MOUSE2 (direito), MOUSE3 (meio), MOUSE4, MOUSE5, WHEELUP, "
    "WHEELDOWN...\n"
    "# Nos menus as teclas sao fixas: setas/WASD navegam, Enter/Espaco = A, Esc = B (voltar), Backspace = X, Tab "
    "= Y, P = START, Q/E = LB/RB.\n";

struct Alias {
    const char* from;
    const char* to;
};
// Consulted after the single-character check and before KEY_NAMES. Each target must be a KEY_NAMES
// name, since the rewritten name is then looked up there. Aliases are never written: KeyName gives
// the target name.
const Alias KEY_ALIASES[] = {
    {"ALT", "LALT"},   {"CTRL", "LCTRL"},    {"CONTROL", "LCTRL"}, {"SHIFT", "LSHIFT"}, {"ESCAPE", "ESC"},
    {"RETURN", "ENTER"}, {"LMB", "MOUSE1"}, {"RMB", "MOUSE2"},    {"MMB", "MOUSE3"},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Strips blanks at both ends only, so " lshift " becomes "lshift" while "l shift" stays as it is.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// ASCII letters only; any other byte passes unchanged, so a name with non-ASCII letters matches no
// entry.
std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}


bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Upper-case letters only: ParseKey upper-cases the name before calling this.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A whole decimal number (optional sign, nothing after it) clamped to lo-hi.
bool ParseClamped(const std::string& text, int lo, int hi, int& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // strtol skips leading blanks while the end check refuses trailing ones, so " 50" is read and
    // "50 " is not. A number beyond the range of long comes back as LONG_MAX or LONG_MIN and is
    // clamped like any other; "500" for mouse_sensitivity gives 400.
    long n = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') return false;
    if (n < lo) n = lo;
    if (n > hi) n = hi;
    out = static_cast<int>(n);
    return true;
}

// Exact lower-case words; on anything else out keeps its value, so a refused setting stays as it
// was.
bool ParseBool(const std::string& lower, bool& out) {
    if (lower == "true") out = true;
    else if (lower == "false") out = false;
    else return false;
    return true;
}

const char* BoolText(bool b) { return b ? "true" : "false"; }

// Zero codes are skipped: {VK_LSHIFT, VK_LCTRL} gives "LSHIFT, LCTRL", {VK_SPACE, 0} gives
// "SPACE", {0, 0} gives "none".
std::string KeysText(const KeyPair& keys) {
    std::string text;
    for (uint16_t key : keys) {
        if (key == 0) continue;
        if (!text.empty()) text += ", ";
        text += KeyName(key);
    }
    return text.empty() ? std::string("none") : text;
}

// -1 for any id that is not an action's, which sends ApplyControl and ControlValueText on to the
// other settings.
int ActionIndex(const std::string& id) {
    for (size_t i = 0; i < ACTION_COUNT; ++i) {
        if (id == ACTIONS[i].id) return static_cast<int>(i);
    }
    return -1;
}

} // namespace

// Only the key pairs need a loop; the other fields come from their member initializers.
Controls::Controls() {
    for (size_t i = 0; i < ACTION_COUNT; ++i) keys[i] = ACTIONS[i].keys;
}

bool operator==(const Controls& a, const Controls& b) {
    // A field added to Controls must be compared here as well, or two settings that differ only in
    // it compare equal.
    return a.keys == b.keys && a.mouseSensitivity == b.mouseSensitivity && a.mouseCamera == b.mouseCamera &&
           a.invertY == b.invertY && a.walkSpeed == b.walkSpeed && a.prompts == b.prompts &&
           a.mouseMenus == b.mouseMenus && a.players == b.players;
}

const char* PromptStyleName(PromptStyle style) {
    size_t i = static_cast<size_t>(style);
    // A value outside the enumeration, such as PromptStyle(7), gives "auto" rather than reading
    // past the table.
    return i < sizeof PROMPT_STYLE_NAMES / sizeof *PROMPT_STYLE_NAMES ? PROMPT_STYLE_NAMES[i] : PROMPT_STYLE_NAMES[0];
}

const char* ActionId(Action action) {
    size_t i = static_cast<size_t>(action);
    return i < ACTION_COUNT ? ACTIONS[i].id : "";
}

const char* ActionLabel(Action action, bool portuguese) {
    size_t i = static_cast<size_t>(action);
    if (i >= ACTION_COUNT) return "";
    return portuguese ? ACTIONS[i].portuguese : ACTIONS[i].english;
}

// The computed ranges are tried before the table and the hexadecimal fallback comes last: 123
// gives "F12", 200 is not listed and gives "VK_C8", 300 gives "VK_12C".
std::string KeyName(uint16_t key) {
    if (key == 0) return {};
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) return std::string(1, static_cast<char>(key));
    if (key >= 112 && key <= 135) return "F" + std::to_string(key - 111);
    if (key >= 96 && key <= 105) return "NUM" + std::to_string(key - 96);
    for (const KeyNameEntry& entry : KEY_NAMES) {
        if (entry.code == key) return entry.name;
    }
    char text[16];
    std::snprintf(text, sizeof text, "VK_%02X", static_cast<unsigned>(key));
    return text;
}

bool ParseKey(const std::string& raw, uint16_t& key) {
    // Trimmed and upper-cased first, so "lctrl" and " LCtrl " name the same key.
    std::string name = Upper(TrimBlanks(raw));
    if (name.empty() || name == "NONE") {
        key = 0;
        return true;
    }
    // A single letter or digit is its own ASCII code and is checked before the aliases and the
    // table.
    if (name.size() == 1 && (IsDigit(name[0]) || (name[0] >= 'A' && name[0] <= 'Z'))) {
        key = static_cast<uint8_t>(name[0]);
        return true;
    }
    for (const Alias& alias : KEY_ALIASES) {
        if (name == alias.from) {
            name = alias.to;
            break;
        }
    }
    for (const KeyNameEntry& entry : KEY_NAMES) {
        if (name == entry.name) {
            key = entry.code;
            return true;
        }
    }
    if (name.size() >= 2 && name[0] == 'F' && IsDigit(name[1])) {
        // The number stops at the first non-digit; a long run of digits is
        // out of range however it continues.
        long number = 0;
        // "F12" gives 12; with "F999" the loop stops once the number passes 24, at 99, and the
        // name is refused.
        for (size_t i = 1; i < name.size() && IsDigit(name[i]) && number <= 24; ++i) number = number * 10 + (name[i] - '0');
        if (number >= 1 && number <= 24) {
            // F1 is 112 and F24 is 135, the range KeyName writes as F-keys.
            key = static_cast<uint16_t>(111 + number);
            return true;
        }
        return false;
    }
    // Exactly one digit: "NUM7" gives 103, and "NUM10" is not a key.
    if (name.size() == 4 && name.compare(0, 3, "NUM") == 0 && IsDigit(name[3])) {
        key = static_cast<uint16_t>(96 + (name[3] - '0'));
        return true;
    }
    // "VK_" and two hexadecimal digits; up to four, so that every code KeyName
    // writes (codes above 0xFF too) reads back.
    if (name.size() >= 5 && name.size() <= 7 && name.compare(0, 3, "VK_") == 0) {
        unsigned code = 0;
        for (size_t i = 3; i < name.size(); ++i) {
            int digit = HexDigit(name[i]);
            if (digit < 0) return false;
            code = code * 16 + static_cast<unsigned>(digit);
        }
        // "VK_00" gives code 0 and is refused, so "no key" is spelt only as an empty name or NONE.
        if (code != 0) {
            key = static_cast<uint16_t>(code);
            return true;
        }
    }
    return false;
}

// "xbox3" is accepted; "xbox0", "xbox5" and "xbox12" are not. The comparison is case-sensitive, so
// callers pass lower-case text.
bool ValidPlayerDevice(const std::string& key) {
    if (key == "auto") return true;
    for (const char* prefix : {"xbox", "playstation"}) {
        const std::string_view p(prefix);
        if (key.size() == p.size() + 1 && key.compare(0, p.size(), p) == 0) {
            char digit = key.back();
            return digit >= '1' && digit <= '4';
        }
    }
    return false;
}

bool ApplyControl(Controls& controls, const std::string& key, const std::string& value, bool& valid) {
    // The whole value is lower-cased once; ParseKey upper-cases each item again, so key names are
    // read in any case.
    const std::string lower = plat::AsciiLower(value);
    valid = false;
    if (int action = ActionIndex(key); action >= 0) {
        // The pair is built locally and stored only after every item has parsed, so "W, ?" leaves
        // the old keys in place.
        KeyPair parsed{0, 0};
        size_t filled = 0;
        size_t start = 0;
        for (;;) {
            size_t comma = lower.find(',', start);
            std::string item = lower.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            uint16_t code = 0;
            // Still a controls key, so the result is true while valid stays false.
            if (!ParseKey(item, code)) return true;
            // Zero items are skipped and items past the second are dropped: "none, SPACE" gives
            // {SPACE, 0}, "W, S, D" gives {W, S}, and "" gives {0, 0}.
            if (code != 0 && filled < parsed.size()) parsed[filled++] = code;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        controls.keys[static_cast<size_t>(action)] = parsed;
        valid = true;
        return true;
    }
    if (key == "mouse_camera") {
        // ParseBool and ParseClamped write their target only on success, which keeps a refused
        // value from changing the setting.
        valid = ParseBool(lower, controls.mouseCamera);
    } else if (key == "invert_y") {
        valid = ParseBool(lower, controls.invertY);
    } else if (key == "mouse_menus") {
        valid = ParseBool(lower, controls.mouseMenus);
    } else if (key == "mouse_sensitivity") {
        valid = ParseClamped(lower, 10, 400, controls.mouseSensitivity);
    } else if (key == "walk_speed") {
        valid = ParseClamped(lower, 10, 90, controls.walkSpeed);
    } else if (key == "player1" || key == "player2") {
        valid = ValidPlayerDevice(lower);
        // The lower-cased text is stored, the form ValidPlayerDevice accepts and ControlValueText
        // writes back.
        if (valid) controls.players[key == "player1" ? 0 : 1] = lower;
    } else if (key == "prompts") {
        // No match leaves valid false and prompts unchanged.
        for (size_t i = 0; i < sizeof PROMPT_STYLE_NAMES / sizeof *PROMPT_STYLE_NAMES; ++i) {
            if (lower == PROMPT_STYLE_NAMES[i]) {
                controls.prompts = static_cast<PromptStyle>(i);
                valid = true;
            }
        }
    } else {
        // Not a controls key; valid stays false.
        return false;
    }
    return true;
}

bool ControlValueText(const Controls& c, const std::string& key, std::string& text) {
    if (int action = ActionIndex(key); action >= 0) {
        // For the default block this gives "\"LSHIFT, LCTRL\"", quoted as a string.
        text = "\"" + KeysText(c.keys[static_cast<size_t>(action)]) + "\"";
    } else if (key == "mouse_camera") {
        text = BoolText(c.mouseCamera);
    } else if (key == "mouse_sensitivity") {
        text = std::to_string(c.mouseSensitivity);
    } else if (key == "invert_y") {
        text = BoolText(c.invertY);
    } else if (key == "walk_speed") {
        text = std::to_string(c.walkSpeed);
    } else if (key == "mouse_menus") {
        text = BoolText(c.mouseMenus);
    } else if (key == "prompts") {
        text = std::string("\"") + PromptStyleName(c.prompts) + "\"";
    } else if (key == "player1" || key == "player2") {
        // Anything but a valid controller would not read back: such a value is
        // written as the default.
        const std::string& player = c.players[key == "player1" ? 0 : 1];
        text = "\"" + (ValidPlayerDevice(player) ? player : std::string("auto")) + "\"";
    } else {
        return false;
    }
    return true;
}

std::string SerializeControls(const Controls& c) {
    struct Line {
        const char* key;
        const char* comment;
    };
    // The order here fixes the order of the lines after the actions. Each key must be one
    // ControlValueText knows: its result is ignored and value is not cleared, so an unknown key
    // would repeat the previous line's value.
    static const Line LINES[] = {
        {"mouse_camera", "   # o mouse gira a camera na gameplay"},
        {"mouse_sensitivity", "   # 10-400 %, mouse -> camera"},
        {"invert_y", "   # inverte o eixo vertical da camera (mouse e teclas)"},
        {"walk_speed", "   # 10-90 %, analogico enquanto 'walk' esta apertado (andar em vez de correr)"},
        {"mouse_menus",
         "   # menus do jogo pelo mouse (passar por cima seleciona, clique confirma, botao direito volta)"},
        {"prompts", "   # icones dos botoes: auto (o ultimo usado) | xbox | playstation | keyboard"},
        {"player1",
         "   # co-op local, controle do jogador 1: auto | xbox1..xbox4 (XInput) | playstation1..playstation4"},
        {"player2", "   # controle do jogador 2 (com um controle so, ele e o jogador 1, junto com o teclado)"},
    };
    // Each action line reads like jump = "SPACE"; each setting line carries its comment after the
    // value, as in mouse_sensitivity = 100 followed by the comment.
    std::string out = CONTROLS_HEADER;
    std::string value;
    for (size_t i = 0; i < ACTION_COUNT; ++i) {
        ControlValueText(c, ACTIONS[i].id, value);
        out += ACTIONS[i].id;
        out += " = ";
        out += value;
        out += '\n';
    }
    for (const Line& line : LINES) {
        ControlValueText(c, line.key, value);
        out += line.key;
        out += " = ";
        out += value;
        out += line.comment;
        out += '\n';
    }
    return out;
}

} // namespace settings
