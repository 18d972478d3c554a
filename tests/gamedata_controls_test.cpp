// Control bindings: key names both ways, the [controls] lines and their text.
#include <gtest/gtest.h>

#include <string>

#include "runtime/settings/controls.h"

namespace {

using settings::Action;
using settings::Controls;

// Tests of the key-binding settings. KeyName and ParseKey must be exact inverses over every 16-bit
// code, and fixed tables pin the name spellings and the aliases ParseKey accepts. ApplyControl is
// checked one [controls] line at a time against a default Controls, and SerializeControls is
// probed for whole lines of its text. Each table case builds fresh default objects, so a case's
// expectation lambda describes only its change from the defaults. The tests share no state.
TEST(ControlKeys, KeyNameAndParseKeyAgreeForEveryCode) {
    // The counter is 32-bit so that it can reach 0xFFFF and then stop; a uint16_t counter would
    // wrap to 0 and never end.
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const std::string name = settings::KeyName(static_cast<uint16_t>(code));
        // A sentinel other than the expected code shows that ParseKey wrote its output; ASSERT
        // stops at the first bad code instead of reporting up to 65536 failures.
        uint16_t parsed = 0xBEEF;
        ASSERT_TRUE(settings::ParseKey(name, parsed)) << code << " " << name;
        ASSERT_EQ(parsed, code) << name;
    }
}

// Codes without a name are written as VK_ plus uppercase hex of at least two digits: 3 gives
// "VK_03", 0x1234 gives "VK_1234". 136, one past F24 (135), falls back to "VK_88". Code 0 has an
// empty name.
TEST(ControlKeys, NamesTable) {
    struct Case {
        uint16_t code;
        const char* name;
    } cases[] = {
        {0, ""},          {'A', "A"},       {'7', "7"},         {112, "F1"},      {135, "F24"},
        {96, "NUM0"},     {105, "NUM9"},    {1, "MOUSE1"},      {164, "LALT"},    {110, "NUMPERIOD"},
        {223, "VK_DF"},   {3, "VK_03"},     {0x1234, "VK_1234"}, {0xE0, "VK_E0"},  {136, "VK_88"},
    };
    for (const Case& c : cases) EXPECT_EQ(settings::KeyName(c.code), c.name) << c.code;
}

// Input is trimmed and case-insensitive, and "" and "none" both mean 0. Only F1 to F24 are
// function keys, while "F" alone is the letter. The VK_ form takes two to four hex digits and a
// nonzero value, so "VK_1", "VK_12345", "VK_00" and "VK_0000" all fail. "ctrl" and "control" both
// give 162.
TEST(ControlKeys, ParseKeyTable) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t code;
    } cases[] = {
        {"", true, 0},           {"  none ", true, 0},    {"NoNe", true, 0},      {"w", true, 'W'},
        {"5", true, '5'},        {"f5", true, 116},       {"F24", true, 135},     {"F25", false, 0},
        {"F0", false, 0},        {"F", true, 'F'},         {"Fx", false, 0},       {"F99999999999999999", false, 0},
        {"VK_00", false, 0},     {"vk_df", true, 223},    {"VK_1", false, 0},     {"VK_1G", false, 0},
        {"VK_123", true, 0x123},    {"num7", true, 103},     {"NUM10", false, 0},    {"\tctrl\r\n", true, 162},
        {"control", true, 162},  {"alt", true, 164},      {"shift", true, 160},   {"escape", true, 27},
        {"Return", true, 13},    {"lmb", true, 1},        {"RMB", true, 2},       {"mmb", true, 4},
        {"wheelup", true, 14},   {"oem102", true, 226},   {"foo", false, 0},      {"a b", false, 0},       {"VK_12345", false, 0}, {"VK_0000", false, 0},
    };
    for (const Case& c : cases) {
        // The 0xBEEF sentinel checks that a failed parse leaves the output untouched.
        uint16_t key = 0xBEEF;
        EXPECT_EQ(settings::ParseKey(c.text, key), c.ok) << c.text;
        EXPECT_EQ(key, c.ok ? c.code : 0xBEEF) << c.text;
    }
}

// known says whether ApplyControl recognised the key, and valid says whether it accepted the
// value. Numbers are clamped: walk_speed 5 becomes 10 and 95 becomes 90, while mouse_sensitivity
// 1000 becomes 400 and -3 becomes 10. "none, k" moves K into the first slot, and a third key is
// dropped. A bad key name ("SPACE, FOO") or bad text ("no", "50%", "xbox5") leaves every field at
// its default. Player names are lowercased.
TEST(ControlBindings, ApplyTable) {
    struct Case {
        const char* key;
        const char* value;
        bool known;
        bool valid;
        void (*expect)(Controls& c);  // the change to the defaults
    } cases[] = {
        {"jump", "space, ctrl, x", true, true, [](Controls& c) { c.keys[5] = {32, 162}; }},
        {"jump", "SPACE, FOO", true, false, [](Controls&) {}},
        {"jump", "", true, true, [](Controls& c) { c.keys[5] = {0, 0}; }},
        {"jump", "none, k", true, true, [](Controls& c) { c.keys[5] = {'K', 0}; }},
        {"pause", "none", true, true, [](Controls& c) { c.keys[19] = {0, 0}; }},
        {"block", "VK_DF,f5", true, true, [](Controls& c) { c.keys[9] = {223, 116}; }},
        {"mouse_camera", "FALSE", true, true, [](Controls& c) { c.mouseCamera = false; }},
        {"mouse_camera", "no", true, false, [](Controls&) {}},
        {"invert_y", "true", true, true, [](Controls& c) { c.invertY = true; }},
        {"mouse_menus", "false", true, true, [](Controls& c) { c.mouseMenus = false; }},
        {"walk_speed", "5", true, true, [](Controls& c) { c.walkSpeed = 10; }},
        {"walk_speed", "95", true, true, [](Controls& c) { c.walkSpeed = 90; }},
        {"walk_speed", "50%", true, false, [](Controls&) {}},
        {"mouse_sensitivity", "1000", true, true, [](Controls& c) { c.mouseSensitivity = 400; }},
        {"mouse_sensitivity", "-3", true, true, [](Controls& c) { c.mouseSensitivity = 10; }},
        {"mouse_sensitivity", "", true, false, [](Controls&) {}},
        {"player1", "xbox5", true, false, [](Controls&) {}},
        {"player2", "PlayStation3", true, true, [](Controls& c) { c.players[1] = "playstation3"; }},
        {"player1", "xbox1", true, true, [](Controls& c) { c.players[0] = "xbox1"; }},
        {"prompts", "PlayStation", true, true, [](Controls& c) { c.prompts = settings::PromptStyle::PlayStation; }},
        {"prompts", "nintendo", true, false, [](Controls&) {}},
        {"fly", "F", false, false, [](Controls&) {}},
    };
    for (const Case& c : cases) {
        Controls controls;
        Controls expected;
        c.expect(expected);
        // The flag starts as the opposite of the expected answer, so the check fails if
        // ApplyControl does not write it. This holds for the unknown key "fly" as well.
        bool valid = !c.valid;
        EXPECT_EQ(settings::ApplyControl(controls, c.key, c.value, valid), c.known) << c.key << "=" << c.value;
        EXPECT_EQ(valid, c.valid) << c.key << "=" << c.value;
        // The whole Controls is compared, so a rejected value must change nothing and an accepted
        // one only its own field.
        EXPECT_TRUE(controls == expected) << c.key << "=" << c.value;
    }
}

// Only lowercase "auto", xbox1 to xbox4 and playstation1 to playstation4 pass. Bare family names,
// index 0, 5, 12, other words and "auto1" are refused.
TEST(ControlBindings, PlayerDevices) {
    for (const char* good : {"auto", "xbox1", "xbox4", "playstation1", "playstation4"}) {
        EXPECT_TRUE(settings::ValidPlayerDevice(good)) << good;
    }
    for (const char* bad : {"", "xbox", "xbox0", "xbox5", "xbox12", "playstation", "PlayStation1", "keyboard", "auto1"}) {
        EXPECT_FALSE(settings::ValidPlayerDevice(bad)) << bad;
    }
}

// Action::Count, one past the last action, yields empty strings rather than reading past the
// tables. The out-of-range prompt style 9 is named "auto".
TEST(ControlBindings, ActionTable) {
    EXPECT_STREQ(settings::ActionId(Action::MoveForward), "move_forward");
    EXPECT_STREQ(settings::ActionId(Action::Map), "map");
    EXPECT_STREQ(settings::ActionLabel(Action::Interact, false), "ACTION / JACK");
    EXPECT_STREQ(settings::ActionLabel(Action::Interact, true), "AÇÃO / MONTAR");
    EXPECT_STREQ(settings::ActionLabel(Action::CameraUp, true), "CÂMERA PARA CIMA");
    EXPECT_STREQ(settings::ActionId(Action::Count), "");
    EXPECT_STREQ(settings::ActionLabel(Action::Count, true), "");
    EXPECT_STREQ(settings::PromptStyleName(static_cast<settings::PromptStyle>(9)), "auto");
}

// rfind with start 0 can only match at position 0, so this is a starts-with check on the header
// comment.
TEST(ControlBindings, WrittenText) {
    Controls c;
    c.keys[static_cast<size_t>(Action::Pause)] = {0, 0};
    c.keys[static_cast<size_t>(Action::Jump)] = {223, 0};
    c.walkSpeed = 55;
    c.players[1] = "playstation2";
    const std::string text = settings::SerializeControls(c);
    EXPECT_EQ(text.rfind("[controls]\n# Teclado e mouse na gameplay. Cada acao: ate duas teclas separadas por virgula "
                         "(\"none\" = nenhuma).\n",
                         0),
              0u);
    // Each probe begins with '\n' so it must match a whole line. Jump {223, 0} is written as
    // "VK_DF" with no second key, and pause {0, 0} as "none".
    for (const char* line : {
             "\nmove_forward = \"W\"\n",
             "\nlight_attack = \"MOUSE1, J\"\n",
             "\njump = \"VK_DF\"\n",
             "\npause = \"none\"\n",
             "\nwalk_speed = 55   # 10-90 %, analogico enquanto 'walk' esta apertado (andar em vez de correr)\n",
             "\nprompts = \"auto\"   # icones dos botoes: auto (o ultimo usado) | xbox | playstation | keyboard\n",
             "\nplayer2 = \"playstation2\"   # controle do jogador 2 (com um controle so, ele e o jogador 1, junto com "
             "o teclado)\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // The text ends with the player 2 line.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1, 10), "player2 = ");
}

} // namespace
