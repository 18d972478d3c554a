// The options model of the settings screen: tabs, keys, labels, value texts,
// help lines and every stepping rule, in both languages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/settings/controls.h"
#include "runtime/settings/hd_remaster.h"
#include "runtime/settings/options.h"
#include "runtime/settings/settings.h"

namespace {

using settings::Values;
using namespace settings::options;

// A 2560x1080 monitor (21:9, already an entry of the 21:9 list) and no remaster
// data, fixed before anything asks for them.
[[maybe_unused]] const bool g_environment = [] {
    // Tests of settings::options, the model behind the settings screen. Items are numbered: 0-49
    // are settings, 50-53 are folders, 54-58 are headers, and 59-79 are one key binding per
    // Action. The tests check the tab layout, config keys, labels, value texts, two-line help and
    // every Change rule, in English and Portuguese through Context.pt. This initialiser fixes the
    // monitor and the remaster folder before any test runs, so results do not depend on the
    // machine. Most tests start from default Values and a Context from Ctx, make one change and
    // compare whole Values or strings. LanguageWalksTheLanguageList adds a language to the shared
    // list for the rest of the run.
    setenv("VELKOR_MONITOR", "2560x1080", 1);
    // A folder that does not exist makes HdRemasterAvailable false. HdRemasterStaysWithoutItsData
    // and the "UNAVAILABLE" value text both rely on this.
    setenv("VELKOR_HD_REMASTER_DIR", "/nonexistent/velkor-remaster", 1);
    // The bool exists only to run the lambda during static initialisation.
    return true;
}();

// Only the language flag is set; dlss, fsr, launcher, canRestart and haveSubtitles keep Context's
// defaults.
Context Ctx(bool pt = false) {
    Context context;
    context.pt = pt;
    return context;
}

// Any int is cast, including out-of-range 80, -1 and -3, to probe how the functions handle bad
// items.
Item At(int index) {
    return static_cast<Item>(index);
}

// Tabs() must return six tabs with fixed ids, names in both languages and item lists in order. No
// item may appear in two tabs. The controls tab lists its eight controller items and then all 21
// binding items.
TEST(OptionsTabs, SixTabsInOrderWithTheirItems) {
    using I = Item;
    const Tab* tabs = Tabs();
    ASSERT_NE(tabs, nullptr);
    struct Expected {
        const char* id;
        const char* en;
        const char* pt;
        std::vector<Item> items;
    };
    std::vector<Item> controls = {I::Player1, I::Player2, I::Prompts, I::MouseCamera,
                                  I::MouseSensitivity, I::MouseInvertY, I::WalkSpeed, I::MouseMenus};
    for (int i = 59; i < 80; ++i) controls.push_back(At(i));
    const Expected expected[TAB_COUNT] = {
        {"game", "GAME", "JOGO", {I::Language, I::CoopMode, I::InvertAxis, I::Autosave, I::SkipCutscenes, I::Storage}},
        {"audio", "AUDIO", "ÁUDIO",
         {I::Master, I::Music, I::Effects, I::Voice, I::HeaderSubtitles, I::Subtitles, I::SubtitleSize,
          I::SubtitleBackground}},
        {"video", "VIDEO", "VÍDEO",
         {I::Window, I::Resolution, I::FpsLimit, I::VSync, I::AntiAliasing, I::Overlay, I::Aspect, I::Hud16x9}},
        {"graphics", "GRAPHICS", "GRÁFICOS",
         {I::Upscaler, I::UpscalerQuality, I::Sharpness, I::MotionBlur, I::DepthOfField, I::Anisotropy,
          I::ShadowSoftness, I::ShaderCompilation}},
        {"controls", "CONTROLS", "CONTROLES", controls},
        {"lumenfall", "LUMENFALL", "LUMENFALL",
         {I::MojoColors, I::HdRemaster, I::HeaderLighting, I::LightSsao, I::LightGi, I::LightGiIntensity,
          I::LightContactShadows, I::LightSoftShadows, I::HeaderCamera, I::FreeCamera, I::CameraSensitivity,
          I::CameraInvertY, I::CameraDistance, I::HeaderDev, I::DevConsole}},
    };
    std::set<int> placed;
    for (size_t t = 0; t < TAB_COUNT; ++t) {
        SCOPED_TRACE(expected[t].id);
        EXPECT_STREQ(tabs[t].id, expected[t].id);
        EXPECT_STREQ(tabs[t].name.en, expected[t].en);
        EXPECT_STREQ(tabs[t].name.pt, expected[t].pt);
        EXPECT_EQ(tabs[t].items, expected[t].items);
        // insert(...).second is false for an item already placed, which catches an item listed
        // twice.
        for (Item item : tabs[t].items) EXPECT_TRUE(placed.insert(static_cast<int>(item)).second);
    }
    // Everything is in one tab except the lighting preset, the folders and the keys header.
    std::set<int> unplaced;
    for (int i = 0; i < ITEM_COUNT; ++i)
        if (!placed.count(i)) unplaced.insert(i);
    // The six unplaced items are Lighting, the four folders 50-53 and HeaderKeys. The other 74 are
    // spread over the tabs.
    EXPECT_EQ(unplaced, (std::set<int>{static_cast<int>(I::Lighting), 50, 51, 52, 53, static_cast<int>(I::HeaderKeys)}));
    // The same pointer on a second call shows that the tab array is built once and kept.
    EXPECT_EQ(Tabs(), tabs);  // built once
}

// Numbering is part of the contract. Bind0 is 59, so Jump at 64 is action index 5 and Map at 79 is
// action index 20; the controls tests use the same keys[5] and keys[20]. Only HdRemaster, Language
// and MojoColors need a restart.
TEST(OptionsItems, NumberingHeadersAndBindings) {
    EXPECT_EQ(static_cast<int>(Item::DevConsole), 49);
    EXPECT_EQ(static_cast<int>(Item::ExtraData), 53);
    EXPECT_EQ(static_cast<int>(Item::Bind0), 59);
    EXPECT_EQ(ITEM_COUNT, 80);
    for (int i = 0; i < ITEM_COUNT; ++i) {
        EXPECT_EQ(IsHeader(At(i)), i >= 54 && i <= 58) << i;
        EXPECT_EQ(IsBinding(At(i)), i >= 59) << i;
    }
    // 80 equals ITEM_COUNT and is outside every range.
    EXPECT_FALSE(IsBinding(At(80)));
    EXPECT_EQ(ActionOf(At(59)), settings::Action::MoveForward);
    EXPECT_EQ(ActionOf(At(79)), settings::Action::Map);
    EXPECT_EQ(BindingItem(settings::Action::Jump), At(64));
    EXPECT_EQ(BindingItem(settings::Action::Map), At(79));
    for (int i = 0; i < ITEM_COUNT; ++i)
        EXPECT_EQ(RestartOnly(At(i)), At(i) == Item::HdRemaster || At(i) == Item::Language || At(i) == Item::MojoColors);
}

// Portuguese is chosen when the id starts with lowercase "pt", so "ptx" counts while "PT-BR" and
// "p" do not.
TEST(OptionsItems, PortugueseFollowsTheLanguageId) {
    struct Case {
        const char* language;
        bool pt;
    } cases[] = {{"pt-br", true}, {"pt", true}, {"ptx", true}, {"english", false}, {"", false}, {"p", false},
                 {"PT-BR", false}};
    for (const Case& c : cases) {
        Values values;
        values.language = c.language;
        EXPECT_EQ(Portuguese(values), c.pt) << c.language;
    }
}

// Items 0-49 have keys in item order, 50-58 have none, and each binding's key is "controls."
// followed by its action id. ItemByKey must find every non-empty key and nothing else; it is exact
// and case-sensitive.
TEST(OptionsKeys, KeyTableAndLookup) {
    const char* keys[50] = {
        "audio.master", "audio.music", "audio.effects", "audio.voice", "video.window", "video.resolution",
        "video.fps_limit", "video.vsync", "video.antialiasing", "video.overlay", "video.aspect", "video.hud_16_9",
        "graphics.upscaler", "graphics.upscaler_quality", "graphics.sharpness", "graphics.motion_blur",
        "graphics.depth_of_field", "graphics.anisotropic_filtering", "graphics.shadow_softness",
        "graphics.shader_compilation", "graphics.hd_remaster", "game.language", "game.mojo_colors", "game.coop_mode",
        "game.invert_axis", "game.autosave", "game.skip_cutscenes", "game.storage", "game.subtitles",
        "game.subtitle_size", "game.subtitle_background", "camera.free_camera", "camera.sensitivity",
        "camera.invert_y", "camera.distance", "lighting.ssao", "lighting.gi", "lighting.gi_intensity",
        "lighting.contact_shadows", "lighting.soft_shadows", "lighting", "controls.prompts",
        "controls.mouse_camera", "controls.mouse_sensitivity", "controls.invert_y", "controls.walk_speed",
        "controls.mouse_menus", "controls.player1", "controls.player2", "dev.console"};
    for (int i = 0; i < 50; ++i) EXPECT_STREQ(Key(At(i)), keys[i]);
    for (int i = 50; i < 59; ++i) EXPECT_STREQ(Key(At(i)), "") << i;
    EXPECT_STREQ(Key(At(59)), "controls.move_forward");
    EXPECT_STREQ(Key(At(64)), "controls.jump");
    EXPECT_STREQ(Key(At(79)), "controls.map");
    // EXPECT_EQ compares the two char pointers here, so a freshly built string on each call would
    // fail.
    EXPECT_EQ(Key(At(64)), Key(At(64)));  // the same stored text every time
    EXPECT_STREQ(Key(At(80)), "");
    // Negative items yield an empty key as well.
    EXPECT_STREQ(Key(At(-1)), "");
    for (int i = 0; i < ITEM_COUNT; ++i) {
        Item found = Item::Master;
        if (*Key(At(i)) == '\0') continue;
        ASSERT_TRUE(ItemByKey(Key(At(i)), found)) << Key(At(i));
        EXPECT_EQ(found, At(i));
    }
    Item found = Item::Master;
    EXPECT_FALSE(ItemByKey("", found));
    EXPECT_FALSE(ItemByKey("video", found));
    EXPECT_FALSE(ItemByKey("VIDEO.WINDOW", found));
}

// Each key names the very field the item edits: the value the file writes for
// the stepped values, read back through the loader into defaults, gives the
// stepped values. The storage choice and the lighting preset are not settings
// of their own in the file.
TEST(OptionsKeys, EveryKeyReadsBackThroughTheLoader) {
    // Both upscalers are available so that stepping the upscaler can leave Off.
    Context context = Ctx();
    context.dlss = context.fsr = true;
    for (int i = 0; i < ITEM_COUNT; ++i) {
        const std::string key = Key(At(i));
        SCOPED_TRACE(key);
        if (key.empty()) {
            EXPECT_TRUE((i >= 50 && i <= 58));
            continue;
        }
        Values stepped;
        // Change refuses binding items, so this binding is set by hand. This way Bind0's readback
        // also checks a value that differs from its default.
        stepped.controls.keys[0] = {'X', 0};  // a binding value other than the default
        // The result is ignored: refused items keep their value and are still written and read
        // back.
        Change(At(i), stepped, -1, context);
        std::string text;
        // Storage and the lighting preset have keys but no value in the file, so ValueText refuses
        // them. Skipping them also keeps the dotless key "lighting" out of the split below.
        if (At(i) == Item::Storage || At(i) == Item::Lighting) {
            EXPECT_FALSE(settings::ValueText(stepped, key, text));
            continue;
        }
        ASSERT_TRUE(settings::ValueText(stepped, key, text));
        bool isString = false;
        // ParseValue turns the written text back into the raw value the loader takes.
        const std::string value = settings::ParseValue(text, isString);
        Values read;
        size_t dot = key.find('.');
        // The key is split at its first dot into section and name, as the file's [section] name =
        // value layout needs.
        ASSERT_EQ(settings::Apply(read, key.substr(0, dot), key.substr(dot + 1), value), settings::ApplyResult::Applied)
            << text;
        // read starts from default bindings, so the X is copied in for every item except Bind0,
        // whose own field it is. The comparison then covers only the item's field.
        if (i != static_cast<int>(Item::Bind0)) read.controls.keys[0] = {'X', 0};
        EXPECT_TRUE(read == stepped) << text;
    }
}

// Items 0-49 need a label, help and a value text. Folders and headers have a label but an empty
// value, bindings take their label from ActionLabel, and item 80 has no label.
TEST(OptionsTexts, EveryItemHasALabelAndHelpInBothLanguages) {
    for (bool pt : {false, true}) {
        Context context = Ctx(pt);
        for (int i = 0; i < 50; ++i) {
            SCOPED_TRACE(std::to_string(i) + (pt ? " pt" : " en"));
            EXPECT_FALSE(Label(At(i), pt).empty());
            EXPECT_FALSE(Help(At(i), Values(), context).first.empty());
            EXPECT_FALSE(Value(At(i), Values(), context).empty());
        }
        for (int i = 50; i < 59; ++i) {
            EXPECT_FALSE(Label(At(i), pt).empty()) << i;
            EXPECT_EQ(Value(At(i), Values(), context), "") << i;
        }
        for (int i = 59; i < 80; ++i) {
            EXPECT_EQ(Label(At(i), pt), settings::ActionLabel(ActionOf(At(i)), pt));
            EXPECT_FALSE(Value(At(i), Values(), context).empty()) << i;
        }
        EXPECT_EQ(Label(At(80), pt), "");
    }
    EXPECT_EQ(Label(Item::Window, false), "DISPLAY MODE");
    EXPECT_EQ(Label(Item::Window, true), "MODO DE TELA");
    EXPECT_EQ(Label(Item::HeaderSubtitles, true), "LEGENDAS");
    EXPECT_EQ(Label(Item::VSync, true), "V-SYNC");
    EXPECT_EQ(Label(Item::FreeCamera, true), "CÂMERA LIVRE (EXPERIMENTAL)");
    EXPECT_EQ(Label(Item::HeaderKeys, false), "KEYBOARD AND MOUSE");
    EXPECT_EQ(Label(BindingItem(settings::Action::Interact), true), "AÇÃO / MONTAR");
}

// Percent returns a pointer to the item's int field and writes its range and step. Change moves by
// one step from the current value and then clamps. For ShadowSoftness (0-200, step 25), 207
// stepping down gives 182, which stays off the 25-grid, while 1 stepping down on Master gives -4,
// clamped to 0.
TEST(OptionsPercent, FieldRangeAndStepOfEachItem) {
    struct Case {
        Item item;
        std::function<int*(Values&)> field;
        int minimum, maximum, step;
    } cases[] = {
        {Item::Master, [](Values& v) { return &v.masterVolume; }, 0, 100, 5},
        {Item::Music, [](Values& v) { return &v.musicVolume; }, 0, 100, 5},
        {Item::Effects, [](Values& v) { return &v.effectsVolume; }, 0, 100, 5},
        {Item::Voice, [](Values& v) { return &v.voiceVolume; }, 0, 100, 5},
        {Item::Sharpness, [](Values& v) { return &v.sharpness; }, 0, 100, 10},
        {Item::MotionBlur, [](Values& v) { return &v.motionBlur; }, 0, 100, 10},
        {Item::DepthOfField, [](Values& v) { return &v.depthOfField; }, 0, 100, 10},
        {Item::ShadowSoftness, [](Values& v) { return &v.shadowSoftness; }, 0, 200, 25},
        {Item::SubtitleSize, [](Values& v) { return &v.subtitleSize; }, 50, 200, 25},
        {Item::SubtitleBackground, [](Values& v) { return &v.subtitleBackground; }, 0, 100, 25},
        {Item::CameraSensitivity, [](Values& v) { return &v.cameraSensitivity; }, 25, 300, 25},
        {Item::CameraDistance, [](Values& v) { return &v.cameraDistance; }, 50, 200, 10},
        {Item::LightGiIntensity, [](Values& v) { return &v.giIntensity; }, 0, 200, 10},
        {Item::MouseSensitivity, [](Values& v) { return &v.controls.mouseSensitivity; }, 10, 400, 10},
        {Item::WalkSpeed, [](Values& v) { return &v.controls.walkSpeed; }, 10, 90, 5},
    };
    std::set<Item> percentItems;
    for (const Case& c : cases) {
        SCOPED_TRACE(Key(c.item));
        percentItems.insert(c.item);
        Values values;
        int minimum = -1, maximum = -1, step = -1;
        EXPECT_EQ(Percent(c.item, values, &minimum, &maximum, &step), c.field(values));
        EXPECT_EQ(minimum, c.minimum);
        EXPECT_EQ(maximum, c.maximum);
        EXPECT_EQ(step, c.step);
        // Numeric steps, clamped to the range at both ends.
        struct Step {
            int from, direction, to;
        } steps[] = {
            {c.minimum, -1, c.minimum}, {c.minimum, +1, c.minimum + c.step}, {c.maximum, +1, c.maximum},
            {c.maximum, -1, c.maximum - c.step}, {c.minimum + 1, -1, c.minimum}, {c.maximum + 7, -1, c.maximum - c.step + 7},
            {c.maximum + 50, +1, c.maximum}, {c.minimum - 50, -1, c.minimum},
        };
        for (const Step& s : steps) {
            *c.field(values) = s.from;
            EXPECT_TRUE(Change(c.item, values, s.direction, Ctx()));
            // Some targets in the table fall outside the range, such as the minimum minus one
            // step, so the expectation is clamped the same way.
            EXPECT_EQ(*c.field(values), std::min(std::max(s.to, c.minimum), c.maximum)) << s.from << " " << s.direction;
        }
        *c.field(values) = 35;
        // Any value is shown as its number with "%", in both languages, whether or not it is on
        // the step grid.
        EXPECT_EQ(Value(c.item, values, Ctx()), "35%");
        EXPECT_EQ(Value(c.item, values, Ctx(true)), "35%");
    }
    // Every other item gets nullptr, while the outputs still receive the defaults 0, 100 and 5.
    for (int i = 0; i < ITEM_COUNT; ++i) {
        if (percentItems.count(At(i))) continue;
        Values values;
        int minimum = -1, maximum = -1, step = -1;
        EXPECT_EQ(Percent(At(i), values, &minimum, &maximum, &step), nullptr) << i;
        EXPECT_EQ(minimum, 0);
        EXPECT_EQ(maximum, 100);
        EXPECT_EQ(step, 5);
    }
    Values values;
    // Null output pointers are allowed when only the field is wanted.
    EXPECT_EQ(Percent(Item::Master, values, nullptr, nullptr, nullptr), &values.masterVolume);
}

// A value as an int, for tables over fields of different types.
struct Field {
    std::function<int(const Values&)> get;
    std::function<void(Values&, int)> set;
};

// The value goes through int in both directions, so tests can store out-of-range values such as 9
// in an enum field.
template <typename Enum>
Field EnumField(Enum Values::*member) {
    return {[member](const Values& v) { return static_cast<int>(v.*member); },
            [member](Values& v, int x) { v.*member = static_cast<Enum>(x); }};
}

// Each listed item moves one place along its order and wraps at both ends. The fps order is 30,
// 60, 120, 0, so unlimited steps up to 30.
TEST(OptionsChange, CyclesWrapAroundInBothDirections) {
    auto boolField = [](bool Values::*member) {
        return Field{[member](const Values& v) { return v.*member ? 1 : 0; },
                     [member](Values& v, int x) { v.*member = x != 0; }};
    };
    auto controlsBool = [](bool settings::Controls::*member) {
        return Field{[member](const Values& v) { return v.controls.*member ? 1 : 0; },
                     [member](Values& v, int x) { v.controls.*member = x != 0; }};
    };
    Field prompts{[](const Values& v) { return static_cast<int>(v.controls.prompts); },
                  [](Values& v, int x) { v.controls.prompts = static_cast<settings::PromptStyle>(x); }};
    Field fps{[](const Values& v) { return v.fpsLimit; }, [](Values& v, int x) { v.fpsLimit = x; }};
    Field aniso{[](const Values& v) { return v.anisotropy; }, [](Values& v, int x) { v.anisotropy = x; }};
    struct Case {
        Item item;
        Field field;
        std::vector<int> order;
    } cases[] = {
        {Item::Window, EnumField(&Values::window), {0, 1, 2}},
        {Item::AntiAliasing, EnumField(&Values::antiAliasing), {0, 1, 2}},
        {Item::LightSsao, EnumField(&Values::ssao), {0, 1, 2}},
        {Item::Overlay, EnumField(&Values::overlay), {0, 1, 2, 3}},
        {Item::Prompts, prompts, {0, 1, 2, 3}},
        {Item::UpscalerQuality, EnumField(&Values::upscalerQuality), {0, 1, 2, 3, 4}},
        {Item::FpsLimit, fps, {30, 60, 120, 0}},
        {Item::Anisotropy, aniso, {1, 2, 4, 8, 16}},
        {Item::VSync, boolField(&Values::vsync), {0, 1}},
        {Item::Hud16x9, boolField(&Values::hud16x9), {0, 1}},
        {Item::MojoColors, boolField(&Values::ps2MojoColors), {0, 1}},
        {Item::CoopMode, boolField(&Values::coopLeapfrog), {0, 1}},
        {Item::InvertAxis, boolField(&Values::invertAxis), {0, 1}},
        {Item::Autosave, boolField(&Values::autosave), {0, 1}},
        {Item::SkipCutscenes, boolField(&Values::skipCutscenes), {0, 1}},
        {Item::Subtitles, boolField(&Values::subtitles), {0, 1}},
        {Item::FreeCamera, boolField(&Values::freeCamera), {0, 1}},
        {Item::CameraInvertY, boolField(&Values::cameraInvertY), {0, 1}},
        {Item::LightGi, boolField(&Values::gi), {0, 1}},
        {Item::LightContactShadows, boolField(&Values::contactShadows), {0, 1}},
        {Item::LightSoftShadows, boolField(&Values::softShadows), {0, 1}},
        {Item::DevConsole, boolField(&Values::devConsole), {0, 1}},
        {Item::MouseCamera, controlsBool(&settings::Controls::mouseCamera), {0, 1}},
        {Item::MouseInvertY, controlsBool(&settings::Controls::invertY), {0, 1}},
        {Item::MouseMenus, controlsBool(&settings::Controls::mouseMenus), {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Key(c.item));
        const int n = static_cast<int>(c.order.size());
        for (int i = 0; i < n; ++i) {
            for (int direction : {+1, -1}) {
                Values values;
                c.field.set(values, c.order[i]);
                // A copy of the whole struct is the expectation, so a change to any other field
                // also fails.
                Values expected = values;
                // Adding n before the second % keeps the index non-negative when i is 0 and the
                // direction is -1: (-1 % 3 + 3) % 3 gives 2.
                c.field.set(expected, c.order[((i + direction) % n + n) % n]);
                EXPECT_TRUE(Change(c.item, values, direction, Ctx()));
                EXPECT_TRUE(values == expected) << "from " << c.order[i] << " by " << direction << " got "
                                                << c.field.get(values);
            }
        }
    }
}

// A value not in an item's list is treated as the first entry and then stepped. fps 45 acts as 30,
// so +1 gives 60 and -1 wraps to 0. Anisotropy 3 acts as 1 and steps to 2, and window mode 9 steps
// to 1.
TEST(OptionsChange, ValuesOutsideTheirListsCountAsTheFirst) {
    struct Case {
        Item item;
        Field field;
        int from, direction, to;
    } cases[] = {
        {Item::FpsLimit, {[](const Values& v) { return v.fpsLimit; }, [](Values& v, int x) { v.fpsLimit = x; }}, 45, +1, 60},
        {Item::FpsLimit, {[](const Values& v) { return v.fpsLimit; }, [](Values& v, int x) { v.fpsLimit = x; }}, 45, -1, 0},
        {Item::Anisotropy, {[](const Values& v) { return v.anisotropy; }, [](Values& v, int x) { v.anisotropy = x; }}, 3, +1, 2},
        {Item::Anisotropy, {[](const Values& v) { return v.anisotropy; }, [](Values& v, int x) { v.anisotropy = x; }}, 0, -1, 16},
        {Item::Window, EnumField(&Values::window), 9, +1, 1},
        {Item::Overlay, EnumField(&Values::overlay), 200, -1, 3},
        {Item::UpscalerQuality, EnumField(&Values::upscalerQuality), 7, +1, 1},
    };
    for (const Case& c : cases) {
        Values values;
        c.field.set(values, c.from);
        EXPECT_TRUE(Change(c.item, values, c.direction, Ctx()));
        EXPECT_EQ(c.field.get(values), c.to) << Key(c.item) << " from " << c.from << " by " << c.direction;
    }
}

// The nine devices cycle with wrap-around, and the other player's device stays at its default
// "auto". An unknown name acts as "auto": "xbox9" +1 gives "xbox1", and "" -1 gives
// "playstation4".
TEST(OptionsChange, PlayerDevicesCycle) {
    const std::vector<std::string> order = {"auto", "xbox1", "xbox2", "xbox3", "xbox4",
                                            "playstation1", "playstation2", "playstation3", "playstation4"};
    for (int player = 0; player < 2; ++player) {
        Item item = player == 0 ? Item::Player1 : Item::Player2;
        for (size_t i = 0; i < order.size(); ++i) {
            for (int direction : {+1, -1}) {
                Values values;
                values.controls.players[player] = order[i];
                ASSERT_TRUE(Change(item, values, direction, Ctx()));
                // Adding the list size keeps the sum from going below zero at i = 0 with direction
                // -1.
                EXPECT_EQ(values.controls.players[player], order[(i + order.size() + direction) % order.size()]);
                EXPECT_EQ(values.controls.players[1 - player], "auto");
            }
        }
        Values values;
        values.controls.players[player] = "xbox9";
        Change(item, values, +1, Ctx());
        EXPECT_EQ(values.controls.players[player], "xbox1");
        values.controls.players[player] = "";
        Change(item, values, -1, Ctx());
        EXPECT_EQ(values.controls.players[player], "playstation4");
    }
}

// The cycle is Off, DLSS, FSR, and upscalers this PC lacks are skipped. The current value keeps
// its place even when unavailable: with only FSR, DLSS +1 gives FSR and -1 gives Off. With neither
// available every step lands on Off.
TEST(OptionsChange, UpscalerSkipsWhatThisPcLacks) {
    using U = settings::Upscaler;
    struct Case {
        bool dlss, fsr;
        U from;
        int direction;
        U to;
    } cases[] = {
        {false, false, U::Off, +1, U::Off}, {false, false, U::Off, -1, U::Off},
        {false, false, U::Dlss, +1, U::Off}, {false, false, U::Dlss, -1, U::Off},
        {false, false, U::Fsr, +1, U::Off}, {false, false, U::Fsr, -1, U::Off},
        {false, true, U::Off, +1, U::Fsr}, {false, true, U::Off, -1, U::Fsr},
        {false, true, U::Fsr, +1, U::Off}, {false, true, U::Fsr, -1, U::Off},
        {false, true, U::Dlss, +1, U::Fsr}, {false, true, U::Dlss, -1, U::Off},
        {true, false, U::Off, +1, U::Dlss}, {true, false, U::Off, -1, U::Dlss},
        {true, false, U::Dlss, +1, U::Off}, {true, false, U::Dlss, -1, U::Off},
        {true, false, U::Fsr, +1, U::Off}, {true, false, U::Fsr, -1, U::Dlss},
        {true, true, U::Off, +1, U::Dlss}, {true, true, U::Dlss, +1, U::Fsr}, {true, true, U::Fsr, +1, U::Off},
        {true, true, U::Off, -1, U::Fsr}, {true, true, U::Fsr, -1, U::Dlss}, {true, true, U::Dlss, -1, U::Off},
    };
    for (const Case& c : cases) {
        Context context = Ctx();
        context.dlss = c.dlss;
        context.fsr = c.fsr;
        Values values;
        values.upscaler = c.from;
        EXPECT_TRUE(Change(Item::Upscaler, values, c.direction, context));
        EXPECT_EQ(values.upscaler, c.to) << "dlss " << c.dlss << " fsr " << c.fsr << " from "
                                         << static_cast<int>(c.from) << " by " << c.direction;
    }
}

// Changing the aspect also moves the height onto the new aspect's list. 1050 is used for 16:10,
// 1000 becomes 1080 on 16:9, 3000 becomes 2400 on 16:10, and 1600 becomes 1440 on 32:9. Auto uses
// the monitor's 21:9 list. The out-of-range aspect 9 steps to 16:9 and keeps 900.
TEST(OptionsChange, AspectSnapsTheHeightToTheNewList) {
    using A = settings::Aspect;
    struct Case {
        A from;
        int height, direction;
        A to;
        int toHeight;
    } cases[] = {
        {A::R16_9, 1080, +1, A::R16_10, 1050},
        {A::R16_10, 1050, -1, A::R16_9, 1080},
        {A::R16_10, 1200, +1, A::R21_9, 1080},
        {A::R21_9, 1600, +1, A::R32_9, 1440},
        {A::R32_9, 2160, +1, A::Auto, 2160},  // the 2560x1080 monitor's list is the 21:9 one
        {A::Auto, 720, -1, A::R32_9, 720},
        {A::Auto, 1000, +1, A::R16_9, 1080},
        {A::R16_9, 3000, +1, A::R16_10, 2400},
        {static_cast<A>(9), 900, +1, A::R16_9, 900},
    };
    for (const Case& c : cases) {
        Values values;
        values.aspect = c.from;
        values.renderHeight = c.height;
        EXPECT_TRUE(Change(Item::Aspect, values, c.direction, Ctx()));
        EXPECT_EQ(values.aspect, c.to) << static_cast<int>(c.from) << " " << c.height;
        EXPECT_EQ(values.renderHeight, c.toHeight) << static_cast<int>(c.from) << " " << c.height;
    }
}

// Height steps along the aspect's list and wraps: on 16:9, 720 -1 gives 2160 and 2160 +1 gives
// 720. An off-list 1000 steps +1 to 1440, and 100 steps -1 to 2160. The aspect itself never
// changes.
TEST(OptionsChange, ResolutionWalksTheListOfTheAspect) {
    using A = settings::Aspect;
    struct Case {
        A aspect;
        int height, direction, to;
    } cases[] = {
        {A::R16_9, 720, -1, 2160},  {A::R16_9, 2160, +1, 720}, {A::R16_9, 720, +1, 900},
        {A::R16_9, 1000, +1, 1440}, {A::R16_9, 100, -1, 2160}, {A::R16_10, 800, +1, 900},
        {A::R16_10, 2400, +1, 800}, {A::R21_9, 1080, -1, 720}, {A::R32_9, 720, -1, 2160},
        {A::Auto, 1080, +1, 1440},  {A::Auto, 720, -1, 2160},
    };
    for (const Case& c : cases) {
        Values values;
        values.aspect = c.aspect;
        values.renderHeight = c.height;
        EXPECT_TRUE(Change(Item::Resolution, values, c.direction, Ctx()));
        EXPECT_EQ(values.renderHeight, c.to) << static_cast<int>(c.aspect) << " " << c.height << " " << c.direction;
        EXPECT_EQ(values.aspect, c.aspect);
    }
}

// Both directions toggle between Async and Sync. Aggressive cannot be reached this way and steps
// to Sync.
TEST(OptionsChange, ShaderCompilationTogglesBetweenAsyncAndSync) {
    using S = settings::ShaderCompilation;
    struct Case {
        S from;
        S to;
    } cases[] = {{S::Async, S::Sync}, {S::Sync, S::Async}, {S::Aggressive, S::Sync}};
    for (const Case& c : cases) {
        for (int direction : {+1, -1}) {
            Values values;
            values.shaderCompilation = c.from;
            EXPECT_TRUE(Change(Item::ShaderCompilation, values, direction, Ctx()));
            EXPECT_EQ(values.shaderCompilation, c.to);
        }
    }
}

// Without remaster data Change still reports success but leaves the flag as it was, on or off. The
// assertion documents the dependence on the fixed environment.
TEST(OptionsChange, HdRemasterStaysWithoutItsData) {
    ASSERT_FALSE(settings::HdRemasterAvailable());
    for (bool on : {false, true}) {
        Values values;
        values.hdRemaster = on;
        EXPECT_TRUE(Change(Item::HdRemaster, values, +1, Ctx()));
        EXPECT_EQ(values.hdRemaster, on);
    }
}

TEST(OptionsChange, LanguageWalksTheLanguageList) {
    static const char* const help[2] = {"A fan translation.", "Uma tradução de fãs."};
    // The fields other than the id, the display name and the help pair are not checked here.
    settings::Language added{"klingon", "TLHINGAN", 1, 103, 'E', "english.rcf", "klingon.toml", {help[0], help[1]}};
    settings::AddLanguage(added);
    size_t count = 0;
    const settings::Language* list = settings::Languages(count);
    // The added language is last, after at least six built-in ones.
    ASSERT_GE(count, 7u);
    EXPECT_STREQ(list[count - 1].id, "klingon");
    struct Case {
        std::string from;
        int direction;
        std::string to;
    } cases[] = {
        {"english", +1, "french"}, {"english", -1, "klingon"}, {"dutch", +1, "klingon"},
        {"klingon", +1, "english"}, {"klingon", -1, "dutch"},  {"german", -1, "french"},
        {"nowhere", +1, "french"}, {"ENGLISH", -1, "klingon"},
    };
    for (const Case& c : cases) {
        Values values;
        values.language = c.from;
        EXPECT_TRUE(Change(Item::Language, values, c.direction, Ctx()));
        EXPECT_EQ(values.language, c.to) << c.from << " " << c.direction;
    }
    Values values;
    values.language = "klingon";
    // An added language shows its own name and its help in the current UI language.
    EXPECT_EQ(Value(Item::Language, values, Ctx()), "TLHINGAN");
    EXPECT_EQ(Help(Item::Language, values, Ctx()).first, "A fan translation.");
    EXPECT_EQ(Help(Item::Language, values, Ctx(true)).first, "Uma tradução de fãs.");
    values.language = "french";
    EXPECT_EQ(Value(Item::Language, values, Ctx(true)), "FRANÇAIS");
    EXPECT_EQ(Help(Item::Language, values, Ctx(true)).first, "Idioma dos textos e das vozes.");
}

// Original means every lighting effect is off, and giIntensity is ignored while gi is off.
// Remaster means SSAO high, all three effects on and intensity 100. Any other mix is Custom.
// Setting Custom changes nothing, and setting Original keeps giIntensity.
TEST(OptionsLighting, PresetsClassifyAndApply) {
    using P = LightingPreset;
    Values original;
    EXPECT_EQ(LightingPresetOf(original), P::Original);
    original.giIntensity = 150;  // not compared while the indirect light is off
    EXPECT_EQ(LightingPresetOf(original), P::Original);

    Values remaster;
    SetLightingPreset(remaster, P::Remaster);
    EXPECT_EQ(remaster.ssao, settings::AoQuality::High);
    EXPECT_TRUE(remaster.gi && remaster.contactShadows && remaster.softShadows);
    EXPECT_EQ(remaster.giIntensity, 100);
    EXPECT_EQ(LightingPresetOf(remaster), P::Remaster);

    Values custom = remaster;
    custom.giIntensity = 150;
    EXPECT_EQ(LightingPresetOf(custom), P::Custom);
    Values unchanged = custom;
    SetLightingPreset(unchanged, P::Custom);
    EXPECT_TRUE(unchanged == custom);
    SetLightingPreset(custom, P::Original);
    EXPECT_EQ(LightingPresetOf(custom), P::Original);
    EXPECT_EQ(custom.giIntensity, 150);

    struct Case {
        std::function<void(Values&)> setup;
        int direction;
        P to;
    } cases[] = {
        {[](Values&) {}, +1, P::Remaster},
        {[](Values&) {}, -1, P::Remaster},
        {[](Values& v) { SetLightingPreset(v, P::Remaster); }, +1, P::Original},
        {[](Values& v) { SetLightingPreset(v, P::Remaster); }, -1, P::Original},
        {[](Values& v) { v.ssao = settings::AoQuality::Low; }, +1, P::Remaster},
        {[](Values& v) { v.ssao = settings::AoQuality::Low; }, -1, P::Original},
        {[](Values& v) { SetLightingPreset(v, P::Remaster); v.giIntensity = 40; }, +1, P::Remaster},
        {[](Values& v) { v.softShadows = true; }, -1, P::Original},
    };
    // Change toggles between Original and Remaster. From Custom, +1 goes to Remaster and -1 to
    // Original: intensity 40 with everything on is Custom and +1 gives Remaster.
    for (const Case& c : cases) {
        Values values;
        c.setup(values);
        EXPECT_TRUE(Change(Item::Lighting, values, c.direction, Ctx()));
        EXPECT_EQ(LightingPresetOf(values), c.to);
    }
}

// Storage and every item from 50 up (folders, headers, bindings) are refused. Change returns false
// and the values stay at their defaults. Items out of range at either end are refused too.
TEST(OptionsChange, ItemsNotEditableHereAreRefused) {
    std::vector<Item> refused = {Item::Storage};
    for (int i = 50; i < ITEM_COUNT; ++i) refused.push_back(At(i));
    for (Item item : refused) {
        for (int direction : {+1, -1}) {
            Values values;
            EXPECT_FALSE(Change(item, values, direction, Ctx())) << static_cast<int>(item);
            EXPECT_TRUE(values == Values());
        }
    }
    Values values;
    EXPECT_FALSE(Change(At(80), values, +1, Ctx()));
    EXPECT_FALSE(Change(At(-3), values, +1, Ctx()));
}

// One row: the item, how the values differ from the defaults, the context
// flags, and the English and Portuguese texts.
struct TextCase {
    Item item;
    std::function<void(Values&)> setup;
    std::function<void(Context&)> flags;
    const char* en;
    const char* pt;
};

// No-op setups: a row that uses them is tested with default values and Ctx's flags.
const std::function<void(Values&)> DEFAULTS = [](Values&) {};
const std::function<void(Context&)> NO_FLAGS = [](Context&) {};

// The default resolution text is "1720x720". A height of 1081 on 16:9 is shown as 1920x1080. An
// upscaler this PC lacks gets a suffix. The native quality reads DLAA unless FSR is chosen.
// Subtitles without text files show "(NO TEXT)". Two keys are joined with " / ", an empty first
// slot is skipped ({0, 116} shows "F5"), and no keys read NONE/NENHUMA. Folders and headers show
// "".
TEST(OptionsValue, TextOfTheCurrentValue) {
    using settings::Upscaler;
    auto dlss = [](Context& c) { c.dlss = true; };
    auto fsr = [](Context& c) { c.fsr = true; };
    const TextCase cases[] = {
        {Item::Window, DEFAULTS, NO_FLAGS, "WINDOWED", "JANELA"},
        {Item::Window, [](Values& v) { v.window = settings::WindowMode::Borderless; }, NO_FLAGS, "BORDERLESS", "SEM BORDAS"},
        {Item::Window, [](Values& v) { v.window = settings::WindowMode::Fullscreen; }, NO_FLAGS, "FULLSCREEN", "TELA CHEIA"},
        {Item::Resolution, DEFAULTS, NO_FLAGS, "1720x720", "1720x720"},
        {Item::Resolution, [](Values& v) { v.aspect = settings::Aspect::R16_9; v.renderHeight = 1081; }, NO_FLAGS, "1920x1080", "1920x1080"},
        {Item::FpsLimit, DEFAULTS, NO_FLAGS, "30 (ORIGINAL)", "30 (ORIGINAL)"},
        {Item::FpsLimit, [](Values& v) { v.fpsLimit = 120; }, NO_FLAGS, "120", "120"},
        {Item::FpsLimit, [](Values& v) { v.fpsLimit = 0; }, NO_FLAGS, "UNLIMITED", "SEM LIMITE"},
        {Item::VSync, DEFAULTS, NO_FLAGS, "OFF", "DESLIGADO"},
        {Item::Hud16x9, DEFAULTS, NO_FLAGS, "ON", "LIGADO"},
        {Item::AntiAliasing, DEFAULTS, NO_FLAGS, "OFF", "DESLIGADO"},
        {Item::AntiAliasing, [](Values& v) { v.antiAliasing = settings::AntiAliasing::Smaa; }, NO_FLAGS, "SMAA", "SMAA"},
        {Item::Overlay, [](Values& v) { v.overlay = settings::OverlayMode::Fps; }, NO_FLAGS, "FPS ONLY", "SÓ FPS"},
        {Item::Overlay, [](Values& v) { v.overlay = settings::OverlayMode::FrameTime; }, NO_FLAGS, "FPS + FRAME TIME", "FPS + FRAME TIME"},
        {Item::Overlay, [](Values& v) { v.overlay = settings::OverlayMode::Full; }, NO_FLAGS, "FULL", "COMPLETO"},
        {Item::Aspect, DEFAULTS, NO_FLAGS, "AUTO (21:9)", "AUTO (21:9)"},
        {Item::Aspect, [](Values& v) { v.aspect = settings::Aspect::R16_9; }, NO_FLAGS, "16:9 (ORIGINAL)", "16:9 (ORIGINAL)"},
        {Item::Aspect, [](Values& v) { v.aspect = settings::Aspect::R32_9; }, NO_FLAGS, "32:9", "32:9"},
        {Item::Upscaler, DEFAULTS, NO_FLAGS, "OFF", "DESLIGADO"},
        {Item::Upscaler, [](Values& v) { v.upscaler = Upscaler::Dlss; }, NO_FLAGS, "DLSS (REQUIRES NVIDIA RTX)", "DLSS (REQUER NVIDIA RTX)"},
        {Item::Upscaler, [](Values& v) { v.upscaler = Upscaler::Dlss; }, dlss, "DLSS", "DLSS"},
        {Item::Upscaler, [](Values& v) { v.upscaler = Upscaler::Fsr; }, dlss, "FSR 3.1 (UNSUPPORTED GPU)", "FSR 3.1 (PLACA SEM SUPORTE)"},
        {Item::Upscaler, [](Values& v) { v.upscaler = Upscaler::Fsr; }, fsr, "FSR 3.1", "FSR 3.1"},
        {Item::UpscalerQuality, DEFAULTS, NO_FLAGS, "NATIVE (DLAA)", "NATIVO (DLAA)"},
        {Item::UpscalerQuality, [](Values& v) { v.upscaler = Upscaler::Fsr; }, NO_FLAGS, "NATIVE (AA)", "NATIVO (AA)"},
        {Item::UpscalerQuality, [](Values& v) { v.upscaler = Upscaler::Fsr; v.upscalerQuality = settings::UpscalerQuality::Quality; }, NO_FLAGS, "QUALITY", "QUALIDADE"},
        {Item::UpscalerQuality, [](Values& v) { v.upscalerQuality = settings::UpscalerQuality::Balanced; }, NO_FLAGS, "BALANCED", "EQUILIBRADO"},
        {Item::UpscalerQuality, [](Values& v) { v.upscalerQuality = settings::UpscalerQuality::Performance; }, NO_FLAGS, "PERFORMANCE", "DESEMPENHO"},
        {Item::UpscalerQuality, [](Values& v) { v.upscalerQuality = settings::UpscalerQuality::UltraPerformance; }, NO_FLAGS, "ULTRA PERFORMANCE", "ULTRA DESEMPENHO"},
        {Item::Anisotropy, DEFAULTS, NO_FLAGS, "16X", "16X"},
        {Item::Anisotropy, [](Values& v) { v.anisotropy = 1; }, NO_FLAGS, "OFF", "DESLIGADO"},
        {Item::ShaderCompilation, DEFAULTS, NO_FLAGS, "ASYNCHRONOUS", "ASSÍNCRONA"},
        {Item::ShaderCompilation, [](Values& v) { v.shaderCompilation = settings::ShaderCompilation::Sync; }, NO_FLAGS, "SYNCHRONOUS", "SINCRONIZADA"},
        {Item::ShaderCompilation, [](Values& v) { v.shaderCompilation = settings::ShaderCompilation::Aggressive; }, NO_FLAGS, "AGGRESSIVE", "AGRESSIVA"},
        {Item::HdRemaster, DEFAULTS, NO_FLAGS, "UNAVAILABLE", "INDISPONÍVEL"},
        {Item::Language, DEFAULTS, NO_FLAGS, "ENGLISH", "ENGLISH"},
        {Item::MojoColors, DEFAULTS, NO_FLAGS, "PS2", "PS2"},
        {Item::MojoColors, [](Values& v) { v.ps2MojoColors = false; }, NO_FLAGS, "XBOX 360", "XBOX 360"},
        {Item::CoopMode, DEFAULTS, NO_FLAGS, "LEAPFROG", "PULA-SELA"},
        {Item::CoopMode, [](Values& v) { v.coopLeapfrog = false; }, NO_FLAGS, "PIGGYBACK", "CAVALINHO"},
        {Item::Storage, DEFAULTS, NO_FLAGS, "HARD DRIVE", "HARD DRIVE"},
        {Item::Subtitles, DEFAULTS, NO_FLAGS, "OFF", "DESLIGADO"},
        {Item::Subtitles, [](Values& v) { v.subtitles = true; }, NO_FLAGS, "ON (NO TEXT)", "LIGADO (SEM TEXTO)"},
        {Item::Subtitles, [](Values& v) { v.subtitles = true; }, [](Context& c) { c.haveSubtitles = true; }, "ON", "LIGADO"},
        {Item::SubtitleSize, DEFAULTS, NO_FLAGS, "100%", "100%"},
        {Item::LightSsao, [](Values& v) { v.ssao = settings::AoQuality::Low; }, NO_FLAGS, "LOW", "BAIXA"},
        {Item::LightSsao, [](Values& v) { v.ssao = settings::AoQuality::High; }, NO_FLAGS, "HIGH", "ALTA"},
        {Item::Lighting, DEFAULTS, NO_FLAGS, "ORIGINAL", "ORIGINAL"},
        {Item::Lighting, [](Values& v) { SetLightingPreset(v, LightingPreset::Remaster); }, NO_FLAGS, "REMASTER", "REMASTER"},
        {Item::Lighting, [](Values& v) { v.gi = true; }, NO_FLAGS, "CUSTOM", "PERSONALIZADO"},
        {Item::Prompts, DEFAULTS, NO_FLAGS, "AUTOMATIC", "AUTOMÁTICO"},
        {Item::Prompts, [](Values& v) { v.controls.prompts = settings::PromptStyle::Xbox; }, NO_FLAGS, "XBOX", "XBOX"},
        {Item::Prompts, [](Values& v) { v.controls.prompts = settings::PromptStyle::PlayStation; }, NO_FLAGS, "PLAYSTATION", "PLAYSTATION"},
        {Item::Prompts, [](Values& v) { v.controls.prompts = settings::PromptStyle::Keyboard; }, NO_FLAGS, "KEYBOARD", "TECLADO"},
        {Item::Player1, DEFAULTS, NO_FLAGS, "AUTO", "AUTO"},
        {Item::Player1, [](Values& v) { v.controls.players[0] = "xbox3"; }, NO_FLAGS, "CONTROLLER 3 (XINPUT)", "CONTROLE 3 (XINPUT)"},
        {Item::Player2, [](Values& v) { v.controls.players[1] = "playstation2"; }, NO_FLAGS, "PLAYSTATION 2", "PLAYSTATION 2"},
        {Item::Player2, [](Values& v) { v.controls.players[1] = "ps"; }, NO_FLAGS, "PLAYSTATION ", "PLAYSTATION "},
        {Item::MouseCamera, DEFAULTS, NO_FLAGS, "ON", "LIGADO"},
        {Item::MouseSensitivity, [](Values& v) { v.controls.mouseSensitivity = 250; }, NO_FLAGS, "250%", "250%"},
        {BindingItem(settings::Action::Jump), DEFAULTS, NO_FLAGS, "SPACE", "SPACE"},
        {BindingItem(settings::Action::LightAttack), DEFAULTS, NO_FLAGS, "MOUSE1 / J", "MOUSE1 / J"},
        {BindingItem(settings::Action::Pause), [](Values& v) { v.controls.keys[19] = {0, 0}; }, NO_FLAGS, "NONE", "NENHUMA"},
        {BindingItem(settings::Action::Map), [](Values& v) { v.controls.keys[20] = {0, 116}; }, NO_FLAGS, "F5", "F5"},
        {Item::GameFolder, DEFAULTS, NO_FLAGS, "", ""},
        {Item::HeaderKeys, DEFAULTS, NO_FLAGS, "", ""},
    };
    // Each row is checked in both languages, each time from fresh defaults.
    for (const TextCase& c : cases) {
        for (bool pt : {false, true}) {
            Values values;
            c.setup(values);
            Context context = Ctx(pt);
            c.flags(context);
            EXPECT_EQ(Value(c.item, values, context), pt ? c.pt : c.en) << Key(c.item) << (pt ? " pt" : " en");
        }
    }
}

// Only the Upscaler item can be unavailable, and only when the chosen upscaler's flag is off. Off
// never counts as unavailable, and every other item reports false in each of these contexts.
TEST(OptionsUnavailable, OnlyAnUpscalerThisPcLacks) {
    using U = settings::Upscaler;
    struct Case {
        U upscaler;
        bool dlss, fsr, unavailable;
    } cases[] = {
        {U::Off, false, false, false}, {U::Dlss, false, true, true}, {U::Dlss, true, false, false},
        {U::Fsr, true, false, true},   {U::Fsr, false, true, false},
    };
    for (const Case& c : cases) {
        Values values;
        values.upscaler = c.upscaler;
        Context context = Ctx();
        context.dlss = c.dlss;
        context.fsr = c.fsr;
        EXPECT_EQ(Unavailable(Item::Upscaler, values, context), c.unavailable);
        for (int i = 0; i < ITEM_COUNT; ++i) {
            if (At(i) != Item::Upscaler) {
                EXPECT_FALSE(Unavailable(At(i), values, context));
            }
        }
    }
}

// Help rows carry both lines: "first|second".
std::pair<std::string, std::string> Lines(const char* text) {
    std::string all = text;
    size_t bar = all.find('|');
    return {all.substr(0, bar), bar == std::string::npos ? std::string() : all.substr(bar + 1)};
}

// The upscaler and subtitle help warn when the choice cannot work here. Timing notes depend on the
// context: no flags read "Applies right away", launcher reads "Applies when the game starts", and
// for Language canRestart adds the restart prompt. launcher also sets canRestart, yet Language
// shows the launcher note, so launcher takes precedence. Headers and bindings have two empty
// lines.
TEST(OptionsHelp, StateDependentLinesAndTimingNotes) {
    using settings::Upscaler;
    auto dlss = [](Context& c) { c.dlss = true; };
    auto fsr = [](Context& c) { c.fsr = true; };
    auto launcher = [](Context& c) { c.launcher = true; c.canRestart = true; };
    auto restart = [](Context& c) { c.canRestart = true; };
    auto sync = [](Values& v) { v.shaderCompilation = settings::ShaderCompilation::Sync; };
    const TextCase cases[] = {
        {Item::Upscaler, [](Values& v) { v.upscaler = Upscaler::Dlss; }, fsr,
         "DLSS needs an NVIDIA RTX card (with DLSS installed):|this PC plays with FSR or without an upscaler.",
         "O DLSS precisa de uma placa NVIDIA RTX (com o DLSS instalado):|este PC joga com FSR ou sem upscaler."},
        {Item::Upscaler, [](Values& v) { v.upscaler = Upscaler::Fsr; }, dlss,
         "This GPU or driver can't run FSR 3.1:|the game plays without an upscaler.",
         "Esta placa ou driver não roda o FSR 3.1:|o jogo roda sem upscaler."},
        {Item::Upscaler, [](Values& v) { v.upscaler = Upscaler::Dlss; }, dlss,
         "Temporal AA + upscaling of the 3D scene, no|frame generation. DLSS: NVIDIA RTX only.",
         "AA temporal + upscaling da cena 3D, sem|frame generation. DLSS: só NVIDIA RTX."},
        {Item::Upscaler, [](Values& v) { v.upscaler = Upscaler::Fsr; }, fsr,
         "Temporal AA + upscaling of the 3D scene, no|frame generation. DLSS (requires NVIDIA RTX): not here.",
         "AA temporal + upscaling da cena 3D, sem|frame generation. DLSS (requer NVIDIA RTX): não aqui."},
        {Item::Upscaler, DEFAULTS, NO_FLAGS,
         "Temporal AA + upscaling of the 3D scene, no|frame generation. DLSS (requires NVIDIA RTX): not here.",
         "AA temporal + upscaling da cena 3D, sem|frame generation. DLSS (requer NVIDIA RTX): não aqui."},
        {Item::ShaderCompilation, sync, NO_FLAGS,
         "Compiles each new effect when it first shows up|(short hitches). Use it if ASYNCHRONOUS fails.",
         "Compila cada efeito novo quando ele aparece|(engasgos curtos). Use se a ASSÍNCRONA falhar."},
        {Item::ShaderCompilation, [](Values& v) { v.shaderCompilation = settings::ShaderCompilation::Aggressive; },
         NO_FLAGS, "In the background, and skips for a few frames|what can wait (effects may show up late).",
         "Em segundo plano, e pula por alguns quadros|o que pode esperar (efeitos podem aparecer depois)."},
        {Item::ShaderCompilation, DEFAULTS, NO_FLAGS,
         "Compiles new shaders and effects in the background:|no hitches. Applies right away.",
         "Compila shaders e efeitos novos em segundo plano:|sem engasgos. Vale na hora."},
        {Item::ShaderCompilation, DEFAULTS, launcher,
         "Compiles new shaders and effects in the background:|no hitches. Applies when the game starts.",
         "Compila shaders e efeitos novos em segundo plano:|sem engasgos. Vale ao abrir o jogo."},
        {Item::HdRemaster, DEFAULTS, NO_FLAGS,
         "The remaster files are not on this PC|(data\\remaster_full next to the game).",
         "Os arquivos do remaster não estão neste PC|(data\\remaster_full ao lado do jogo)."},
        {Item::Language, DEFAULTS, NO_FLAGS, "Language of the texts and the voices.|Applies when the game restarts.",
         "Idioma dos textos e das vozes.|Vale ao reiniciar o jogo."},
        {Item::Language, DEFAULTS, restart,
         "Language of the texts and the voices.|The game restarts to apply it (it asks first).",
         "Idioma dos textos e das vozes.|O jogo reinicia para aplicar (pergunta antes)."},
        {Item::Language, DEFAULTS, launcher, "Language of the texts and the voices.|Applies when the game starts.",
         "Idioma dos textos e das vozes.|Vale ao abrir o jogo."},
        {Item::Subtitles, [](Values& v) { v.subtitles = true; }, NO_FLAGS,
         "No subtitles for this language on this PC|(data\\subtitles, README \"Subtitles\").",
         "Sem legendas para este idioma neste PC|(data\\subtitles, README \"Legendas\")."},
        {Item::Subtitles, [](Values& v) { v.subtitles = true; }, [](Context& c) { c.haveSubtitles = true; },
         "Subtitles in cutscenes and dialogue (transcribed|from the voices), in the language of the texts.",
         "Legendas nas cenas e falas (transcritas|das vozes), no idioma dos textos."},
        {Item::Subtitles, DEFAULTS, NO_FLAGS,
         "Subtitles in cutscenes and dialogue (transcribed|from the voices), in the language of the texts.",
         "Legendas nas cenas e falas (transcritas|das vozes), no idioma dos textos."},
        {Item::Lighting, DEFAULTS, NO_FLAGS,
         "The game's original lighting.|REMASTER: SSAO, indirect light, contact and soft shadows.",
         "A iluminação original do jogo.|REMASTER: SSAO, luz indireta, sombras de contato e suaves."},
        {Item::Lighting, [](Values& v) { SetLightingPreset(v, LightingPreset::Remaster); }, NO_FLAGS,
         "Ambient occlusion, indirect light, contact and|soft shadows (each one in ADVANCED). F8 toggles.",
         "Oclusão de ambiente, luz indireta, sombras de|contato e suaves (cada uma no AVANÇADO). F8 alterna."},
        {Item::Lighting, [](Values& v) { v.contactShadows = true; }, NO_FLAGS,
         "A mix of the lighting options, set one by one in|ADVANCED > LUMENFALL.",
         "Uma mistura das opções de iluminação, ajustadas em|AVANÇADO > LUMENFALL."},
        {Item::Master, DEFAULTS, NO_FLAGS, "Volume of everything the game plays.|Applies right away.",
         "Volume de tudo o que o jogo toca.|Vale na hora."},
        {Item::Music, DEFAULTS, launcher, "Volume of the music.|Applies when the game starts.",
         "Volume da música.|Vale ao abrir o jogo."},
        {Item::Effects, DEFAULTS, NO_FLAGS, "Volume of the sound effects and ambience.|Applies right away.",
         "Volume dos efeitos e do som ambiente.|Vale na hora."},
        {Item::Voice, DEFAULTS, NO_FLAGS, "Volume of the dialogue.|Applies right away.", "Volume das vozes.|Vale na hora."},
        {Item::InvertAxis, DEFAULTS, launcher,
         "Inverts the camera's axis (the game's own option).|Applies when the game starts.",
         "Inverte o eixo da câmera (a opção do próprio jogo).|Vale ao abrir o jogo."},
        {Item::Window, DEFAULTS, NO_FLAGS,
         "Window, borderless (a window the size of the monitor)|or exclusive fullscreen. Alt+Enter also switches.",
         "Janela, sem bordas (uma janela do tamanho do monitor)|ou tela cheia exclusiva. Alt+Enter também alterna."},
        {Item::SubtitleSize, DEFAULTS, NO_FLAGS, "Size of the subtitle letters.|100% = default.",
         "Tamanho das letras da legenda.|100% = padrão."},
        {Item::MotionBlur, DEFAULTS, NO_FLAGS, "Strength of the game's motion blur.|0% turns it off, 100% = original.",
         "Intensidade do motion blur do jogo.|0% desliga, 100% = original."},
        {Item::DevConsole, DEFAULTS, NO_FLAGS,
         "The key left of 1 (or F10) opens a console:|unlock all, mojo, god, skin, level, lua... (help).",
         "A tecla antes do 1 (ou F10) abre um console:|unlock all, mojo, god, skin, level, lua... (help)."},
        {Item::MouseInvertY, DEFAULTS, NO_FLAGS, "Mouse / camera keys: up looks down.|",
         "Mouse / teclas da câmera: para cima olha para baixo.|"},
        {Item::Player2, DEFAULTS, NO_FLAGS,
         "Controller of player 2: B joins the game, Y leaves|the backpack. A single controller is always player 1.",
         "Controle do jogador 2: B entra no jogo, Y desce|da mochila. Com um controle só, ele é o jogador 1."},
        {Item::WalkSpeed, DEFAULTS, NO_FLAGS, "How far the stick goes while WALK is held|(Velkor walks instead of running).",
         "Quanto o analógico vai com ANDAR DEVAGAR apertado|(o Velkor anda em vez de correr)."},
        {Item::HeaderDev, DEFAULTS, NO_FLAGS, "|", "|"},
        {BindingItem(settings::Action::Jump), DEFAULTS, NO_FLAGS, "|", "|"},
    };
    for (const TextCase& c : cases) {
        for (bool pt : {false, true}) {
            Values values;
            c.setup(values);
            Context context = Ctx(pt);
            c.flags(context);
            EXPECT_EQ(Help(c.item, values, context), Lines(pt ? c.pt : c.en)) << Key(c.item) << (pt ? " pt" : " en");
        }
    }
}

// Tabs() and Key() build their tables on first use; several threads asking at
// once must all see the same complete tables (run under ThreadSanitizer).
TEST(OptionsConcurrency, FirstUseFromSeveralThreads) {
    // Eight threads race to be the first user of both tables.
    constexpr int THREADS = 8;
    std::atomic<int> ready{0};
    std::vector<const Tab*> tabs(THREADS);
    std::vector<std::vector<std::string>> keys(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // A spin barrier: no thread makes its first call until all eight are running, so the
            // first calls overlap as much as possible.
            ready.fetch_add(1);
            while (ready.load() < THREADS) std::this_thread::yield();
            // Even threads call Tabs before Key and odd ones after, so each table gets its first
            // use from threads in both orders.
            if (t % 2 == 0) tabs[t] = Tabs();
            // Keys are read from item 79 down to 0, so each list is in reverse item order.
            for (int i = ITEM_COUNT - 1; i >= 0; --i) keys[t].push_back(Key(At(i)));
            if (t % 2 == 1) tabs[t] = Tabs();
            size_t items = 0;
            for (size_t n = 0; n < TAB_COUNT; ++n) items += tabs[t][n].items.size();
            // 74 is ITEM_COUNT minus the six unplaced items, so every thread must see the complete
            // tab table.
            EXPECT_EQ(items, 74u);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 1; t < THREADS; ++t) {
        EXPECT_EQ(tabs[t], tabs[0]);
        EXPECT_EQ(keys[t], keys[0]);
    }
    // Index ITEM_COUNT - 1 - 79 is 0, the first key read, which belongs to item 79.
    EXPECT_EQ(keys[0][ITEM_COUNT - 1 - 79], "controls.map");
}

} // namespace
