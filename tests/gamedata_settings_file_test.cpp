// settings.toml: what the loader accepts, rejects and clamps, the exact text
// written and its reading by an independent TOML reader, the round trip of
// random values, the overrides, languages and the resolution tables.
#include "tests/support/files.h"
#include "tests/support/flow_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime/settings/settings.h"

namespace fs = std::filesystem;

namespace {

using settings::Aspect;
using settings::Values;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Every test of this program sees the same monitor.
const int g_monitor = setenv("VELKOR_MONITOR", "2560x1440", 1);

// Reads text as a settings file.
Values Read(const std::string& text, std::vector<std::string>* problems = nullptr) {
    // Each call writes its text into a fresh TempDir, so the only settings.toml the reader can see
    // is the one just written.
    TempDir dir("settings-read");
    WriteFile(dir / "settings.toml", text);
    Values values;
    std::vector<std::string> found;
    // The reader reports Read even for text full of errors: bad lines and values go into found
    // instead of failing the load, which lets a case check the resulting values and the messages
    // separately.
    EXPECT_EQ(settings::ReadFile(dir / "settings.toml", values, found), settings::FileState::Read);
    // The messages are optional; a caller passing nullptr, like the language test, only wants the
    // values.
    if (problems) *problems = found;
    return values;
}

// Serialize of the defaults must parse with Python's tomllib and equal a table typed out by hand,
// so a renamed key, a changed default or text that is not valid TOML all fail here; key bindings
// are single strings holding up to two names, such as "MOUSE1, J".
TEST(SettingsText, DefaultsReadByTomllibEqualTheDefaultTable) {
    TempDir dir("settings-toml");
    WriteFile(dir / "settings.toml", settings::Serialize(Values()));
    // The expected table is written out here, independently of the code.
    const std::string script = R"PY(
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    data = tomllib.load(f)
keys = {
  "move_forward": "W", "move_back": "S", "move_left": "A", "move_right": "D", "walk": "LALT",
  "jump": "SPACE", "light_attack": "MOUSE1, J", "heavy_attack": "MOUSE2, K", "interact": "E, L",
  "block": "LSHIFT, LCTRL", "rotate_stick": "Q", "spin_attack": "R, MOUSE3", "finisher": "F",
  "modifier": "C", "left_trigger": "Z", "camera_up": "UP", "camera_down": "DOWN",
  "camera_left": "LEFT", "camera_right": "RIGHT", "pause": "ESC", "map": "TAB",
}
expected = {
  "audio": {"master": 100, "music": 100, "effects": 100, "voice": 100},
  "video": {"window": "windowed", "vsync": False, "fps_limit": 30, "resolution": "1280x720",
            "aspect": "auto", "hud_16_9": True, "overlay": "off", "antialiasing": "off",
            "gpu_safe_mode": "off", "gpu_diagnostics": False},
  "graphics": {"upscaler": "off", "upscaler_quality": "native", "sharpness": 0, "motion_blur": 100,
               "depth_of_field": 100, "anisotropic_filtering": 16, "shadow_softness": 100,
               "shader_compilation": "async", "hd_textures": True, "texture_dump": False,
               "hd_remaster": False},
  "game": {"language": "english", "mojo_colors": "ps2", "subtitles": False, "subtitle_size": 100,
           "subtitle_background": 50, "coop_mode": "leapfrog", "invert_axis": False,
           "autosave": True, "skip_cutscenes": True},
  "controls": dict(keys, mouse_camera=True, mouse_sensitivity=100, invert_y=False, walk_speed=40,
                   mouse_menus=True, prompts="auto", player1="auto", player2="auto"),
  "camera": {"free_camera": False, "sensitivity": 100, "invert_y": False, "distance": 100},
  "lighting": {"ssao": "off", "gi": False, "gi_intensity": 100, "contact_shadows": False,
               "soft_shadows": False},
  "dev": {"console": False, "hulk_skin": False},
  "launcher": {"view": "simple"},
}
if data != expected:
    for section in sorted(set(data) | set(expected)):
        if data.get(section) != expected.get(section):
            print(section, data.get(section), "!=", expected.get(section))
    sys.exit(1)
)PY";
    // The script goes into a file so that its quotes and newlines never pass through the shell
    // command line.
    WriteFile(dir / "check.py", script);
    // Both paths are wrapped in single quotes so a space in the temporary folder cannot split
    // them, and 2>&1 sends Python's errors into output along with the per-section mismatch lines.
    const std::string command = "python3 '" + (dir / "check.py").string() + "' '" +
                                (dir / "settings.toml").string() + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char chunk[4096];
    // The pipe is drained in 4096-byte reads until fread returns 0, appending only the bytes
    // actually received.
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
    // pclose gives the command's exit status, which is nonzero when the tables differ (exit 1),
    // when tomllib rejects the file, or when python3 cannot run; output then shows why.
    EXPECT_EQ(pclose(pipe), 0) << output;
}

TEST(SettingsText, LayoutOfTheFile) {
    const std::string defaults = settings::Serialize(Values());
    // rfind with start position 0 can only match at offset 0, so this checks that the file begins
    // with exactly this header and the first audio line.
    EXPECT_EQ(defaults.rfind("# VelkorRecomp: configuracoes do runtime (tela SETTINGS no menu principal).\n"
                             "# Editavel a mao com o jogo fechado; valores invalidos voltam ao padrao.\n\n[audio]\n"
                             "master = 100     # 0-100, vale na hora\n",
                             0),
              0u);
    // With an empty gamePath, the default, the [paths] section is left out entirely.
    EXPECT_EQ(defaults.find("[paths]"), std::string::npos);
    // Each piece spans the tail of one section's last comment and the next section header, so
    // together they pin the section order and the single blank line between sections.
    for (const char* piece : {
             "# 0-100, dialogos (vale na hora)\n\n[video]\nwindow = \"windowed\"   # windowed | borderless | "
             "fullscreen\nvsync = false\nfps_limit = 30   #",
             "(ao reiniciar)\n\n[graphics]\nupscaler = \"off\"",
             "(reinicia o jogo)\n\n[game]\nlanguage = \"english\"   # english | french | german | spanish | italian "
             "| dutch (reinicia o jogo; os da pasta languages\\ usam as vozes do idioma base)\n",
             "com aviso no canto; vale na hora\n\n[controls]\n",
             "junto com o teclado)\n\n[camera]\nfree_camera = false",
             "ao personagem\n\n[lighting]\n",
             "(disco girado), vale na hora\n\n[dev]\n",
             "\"unlock skin hulk\"\n\n[launcher]\n",
         }) {
        EXPECT_NE(defaults.find(piece), std::string::npos) << piece;
    }
    // The file must end with the launcher view line and its newline; the size check keeps substr
    // in range.
    const std::string last = "view = \"simple\"   # simple (as opcoes principais) | advanced (todas as abas): a ultima "
                             "vista do VelkorLauncher\n";
    ASSERT_GE(defaults.size(), last.size());
    EXPECT_EQ(defaults.substr(defaults.size() - last.size()), last);
    // No triple newline means sections are never separated by more than one blank line.
    EXPECT_EQ(defaults.find("\n\n\n"), std::string::npos);

    Values v;
    // A path holding backslashes and a # must come out inside double quotes exactly as given, with
    // [paths] placed between the header and [audio].
    v.gamePath = R"(C:\Games\Velkor # 1)";
    const std::string withGame = settings::Serialize(v);
    EXPECT_NE(withGame.find("valores invalidos voltam ao padrao.\n\n[paths]\ngame = \"C:\\Games\\Velkor # 1\"   # pasta "
                            "do jogo (default.xex, default.rcf); sem esta linha: a pasta game\\ ao lado do exe\n\n"
                            "[audio]\n"),
              std::string::npos);
}

// Texts the quoted form cannot carry are written so that they read back
// unchanged, or not at all: never as something else.
TEST(SettingsText, TextsTheFileCannotQuote) {
    // The same text is tried both as the game path and as the GPU safe mode string, so both string
    // fields are checked against one expectation.
    struct Case {
        const char* gamePath;
        const char* readBack;  // what the next load sees
    } cases[] = {
        {R"(/games/velkor "disc")", R"(/games/velkor "disc")"},  // written bare
        {"/games/a\"b#c", ""},                                   // neither form: left out
        {"/games/line\nbreak", ""},
        {" \"lead", ""},
        {"/games/plain", "/games/plain"},
    };
    // A text with quotes but no # is written unquoted and still reads back; text with both a quote
    // and a #, a newline, or a leading space before a quote cannot be written in either form and
    // is left out, so the next load sees the default.
    for (const Case& c : cases) {
        Values v;
        v.gamePath = c.gamePath;
        v.gpuSafeMode = c.gamePath;
        const Values back = Read(settings::Serialize(v));
        EXPECT_EQ(back.gamePath, c.readBack) << c.gamePath;
        // An empty readBack means the key was omitted, and the GPU safe mode default on omission
        // is "off", not an empty string.
        EXPECT_EQ(back.gpuSafeMode, *c.readBack ? c.readBack : "off") << c.gamePath;
    }
}

// One file, the values it gives and the problems it reports.
struct LoadCase {
    const char* text;
    // A null expect means the file must leave every default untouched.
    std::function<void(Values&)> expect;  // the change to the defaults
    // Messages must match exactly and in order, including the line number each one carries.
    std::vector<std::string> problems;
};

// Each case states only its change to the defaults; the rest of Values must stay at the defaults.
void RunCases(const std::vector<LoadCase>& cases) {
    for (const LoadCase& c : cases) {
        Values expected;
        if (c.expect) c.expect(expected);
        std::vector<std::string> problems;
        const Values got = Read(c.text, &problems);
        // The comparison uses operator== inside EXPECT_TRUE, and the input text is streamed out so
        // a failure shows which case broke.
        EXPECT_TRUE(got == expected) << c.text;
        EXPECT_EQ(problems, c.problems) << c.text;
    }
}

TEST(SettingsLoad, AcceptedClampedAndRejectedValues) {
    // Numbers are kept within a range; "1921x1081" keeps height 1081, too small or too large
    // heights are rejected, and so are overflow and a bare number. fps_limit takes only listed
    // values or "Unlimited" (0). Some values below the minimum are rejected (subtitle_size 40)
    // while values above the maximum are clamped (500 to 200). Sections, keys and words are
    // case-insensitive, and a trailing # comment is ignored. show_fps maps onto overlay, and
    // renderer is accepted with no change and no message.
    RunCases({
        {"", nullptr, {}},
        {"[video]\nresolution = \"1921x1081\"", [](Values& v) { v.renderHeight = 1081; }, {}},
        {"[video]\nresolution = \"1280x479\"",
         nullptr,
         {"settings.toml:2: invalid value \"1280x479\" for video.resolution (default kept)"}},
        {"[video]\nresolution = 640x4321", nullptr,
         {"settings.toml:2: invalid value \"640x4321\" for video.resolution (default kept)"}},
        {"[video]\nresolution = 1x99999999999999999999", nullptr,
         {"settings.toml:2: invalid value \"1x99999999999999999999\" for video.resolution (default kept)"}},
        {"[video]\nresolution = 1920", nullptr,
         {"settings.toml:2: invalid value \"1920\" for video.resolution (default kept)"}},
        {"[video]\nresolution = \" 2560x1440 px\"", [](Values& v) { v.renderHeight = 1440; }, {}},
        {"[video]\nfps_limit = 45", nullptr, {"settings.toml:2: invalid value \"45\" for video.fps_limit (default kept)"}},
        {"[video]\nfps_limit = Unlimited", [](Values& v) { v.fpsLimit = 0; }, {}},
        {"[video]\nfps_limit = 120", [](Values& v) { v.fpsLimit = 120; }, {}},
        {"[game]\nsubtitle_size = 40", nullptr,
         {"settings.toml:2: invalid value \"40\" for game.subtitle_size (default kept)"}},
        {"[game]\nsubtitle_size = 500", [](Values& v) { v.subtitleSize = 200; }, {}},
        {"[audio]\nmaster = -5", [](Values& v) { v.masterVolume = 0; }, {}},
        {"[audio]\nmaster = 50%", nullptr, {"settings.toml:2: invalid value \"50%\" for audio.master (default kept)"}},
        {"[audio]\nmaster = 99999999999999999999", [](Values& v) { v.masterVolume = 100; }, {}},
        {"[audio]\nmusic =", nullptr, {"settings.toml:2: invalid value \"\" for audio.music (default kept)"}},
        {"[Video]\nWindow = \"FullScreen\"", [](Values& v) { v.window = settings::WindowMode::Fullscreen; }, {}},
        {"[VIDEO ]\n  VSYNC = TRUE  # on", [](Values& v) { v.vsync = true; }, {}},
        {"[video]\nvsync = yes", nullptr, {"settings.toml:2: invalid value \"yes\" for video.vsync (default kept)"}},
        {"[video]\nshow_fps = true\n", [](Values& v) { v.overlay = settings::OverlayMode::Full; }, {}},
        {"[video]\noverlay = Frame_Time", [](Values& v) { v.overlay = settings::OverlayMode::FrameTime; }, {}},
        {"[video]\ngpu_safe_mode = \"Barriers, Serial\"", [](Values& v) { v.gpuSafeMode = "barriers, serial"; }, {}},
        {"[video]\nrenderer = \"vulkan\"", nullptr, {}},
        {"[graphics]\nupscaler = FSR3.1\nupscaler_quality = dlaa",
         [](Values& v) { v.upscaler = settings::Upscaler::Fsr; }, {}},
        {"[graphics]\nupscaler = dlaa\nupscaler_quality = ultra_performance",
         [](Values& v) {
             // "dlaa" as an upscaler name selects DLSS, while in the case above "dlaa" as a
             // quality left the quality at its default without any message.
             v.upscaler = settings::Upscaler::Dlss;
             v.upscalerQuality = settings::UpscalerQuality::UltraPerformance;
         },
         {}},
        {"[graphics]\nanisotropic_filtering = off\nshadow_softness = 250\nshader_compilation = off",
         [](Values& v) {
             // "off" means anisotropy 1 and synchronous shader compilation, and shadow_softness
             // 250 is clamped to 200.
             v.anisotropy = 1;
             v.shadowSoftness = 200;
             v.shaderCompilation = settings::ShaderCompilation::Sync;
         },
         {}},
        {"[graphics]\nanisotropic_filtering = 3", nullptr,
         {"settings.toml:2: invalid value \"3\" for graphics.anisotropic_filtering (default kept)"}},
        {"[game]\nlanguage = \"French\"\nmojo_colors = x360\ncoop_mode = piggyback",
         [](Values& v) {
             // The language name is stored lowercase; x360 colours and piggyback co-op switch
             // their two flags off.
             v.language = "french";
             v.ps2MojoColors = false;
             v.coopLeapfrog = false;
         },
         {}},
        {"[game]\nlanguage = klingon", nullptr,
         {"settings.toml:2: invalid value \"klingon\" for game.language (default kept)"}},
        {"[paths]\nGame = \"/Games/Velkor\"", [](Values& v) { v.gamePath = "/Games/Velkor"; }, {}},
        {"[lighting]\nssao = 2\ngi_intensity = 300", [](Values& v) {
             // The number 2 is accepted for ssao and read as High; a GI intensity of 300 is
             // clamped to 200.
             v.ssao = settings::AoQuality::High;
             v.giIntensity = 200;
         }, {}},
        {"[camera]\nsensitivity = 20\ndistance = 49", nullptr,
         {"settings.toml:2: invalid value \"20\" for camera.sensitivity (default kept)",
          "settings.toml:3: invalid value \"49\" for camera.distance (default kept)"}},
        {"[camera]\nsensitivity = 400", [](Values& v) { v.cameraSensitivity = 300; }, {}},
        {"[launcher]\nview = Advanced\n[dev]\nhulk_skin = true",
         [](Values& v) {
             // A second section header in the same text switches the section for the lines that
             // follow it.
             v.launcherAdvanced = true;
             v.hulkSkin = true;
         },
         {}},
    });
}

TEST(SettingsLoad, UnknownKeysBadLinesAndControls) {
    // A key before any header has an empty section and is reported as ".master". A line without =
    // is reported but reading goes on, a CRLF ending is tolerated, and an unclosed "[audio" header
    // still selects audio, so master = 8 applies. One unknown name makes the whole binding
    // invalid, and device names are stored lowercase.
    RunCases({
        {"[extra]\nx = 1", nullptr, {"settings.toml:2: unknown setting extra.x (ignored)"}},
        {"master = 5", nullptr, {"settings.toml:1: unknown setting .master (ignored)"}},
        {"# comment\n\n[audio]\njust words\nmaster = 7\r\n", [](Values& v) { v.masterVolume = 7; },
         {"settings.toml:4: expected key = value"}},
        {"[audio\nmaster = 8", [](Values& v) { v.masterVolume = 8; }, {}},
        {"[controls]\njump = \"space, ctrl, x\"\nfly = F\npause = \"none\"",
         [](Values& v) {
             // Three names given for jump keep only the first two codes, with no message about the
             // third.
             v.controls.keys[static_cast<size_t>(settings::Action::Jump)] = {32, 162};
             // "none" clears both slots of the binding.
             v.controls.keys[static_cast<size_t>(settings::Action::Pause)] = {0, 0};
         },
         {"settings.toml:3: unknown setting controls.fly (ignored)"}},
        {"[controls]\njump = \"SPACE, FOO\"", nullptr,
         {"settings.toml:2: invalid value \"SPACE, FOO\" for controls.jump (default kept)"}},
        {"[Controls]\nPlayer2 = \"PlayStation3\"\nplayer1 = xbox5",
         [](Values& v) { v.controls.players[1] = "playstation3"; },
         {"settings.toml:3: invalid value \"xbox5\" for controls.player1 (default kept)"}},
    });
}

TEST(SettingsLoad, Overrides) {
    struct Case {
        const char* text;
        std::function<void(Values&)> expect;
        std::vector<std::string> problems;
    } cases[] = {
        {"video.vsync=true;audio.master=20", [](Values& v) { v.vsync = true; v.masterVolume = 20; }, {}},
        {"vsync=true;audio.master=20", [](Values& v) { v.masterVolume = 20; }, {}},
        {"a=b.c;;=;.=;  Video . Window = \"Borderless\" ",
         [](Values& v) { v.window = settings::WindowMode::Borderless; },
         {"settings.toml:0: unknown setting . (ignored)"}},
        {"video.fps_limit=45;extra.x=1", nullptr,
         {"settings.toml:0: invalid value \"45\" for video.fps_limit (default kept)",
          "settings.toml:0: unknown setting extra.x (ignored)"}},
        {"controls.jump=k", [](Values& v) { v.controls.keys[5] = {'K', 0}; }, {}},
    };
    for (const Case& c : cases) {
        Values expected;
        if (c.expect) c.expect(expected);
        Values got;
        std::vector<std::string> problems;
        // "settings.toml" is only the prefix used in messages; ApplyOverrides reads no file.
        settings::ApplyOverrides(got, c.text, "settings.toml", problems);
        EXPECT_TRUE(got == expected) << c.text;
        EXPECT_EQ(problems, c.problems) << c.text;
    }
}

// Random values inside what the file can express.
Values RandomValues(std::mt19937& rng) {
    // pick(n) returns a value from 0 to n-1, so every range below is chosen to match what the
    // loader keeps, and reading back never clamps or rejects anything.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto flag = [&] { return pick(2) == 1; };
    Values v;
    v.masterVolume = pick(101);
    v.musicVolume = pick(101);
    v.effectsVolume = pick(101);
    v.voiceVolume = pick(101);
    v.window = static_cast<settings::WindowMode>(pick(3));
    v.vsync = flag();
    // Only the four limits the loader accepts are drawn; 0 is the value "Unlimited" reads as.
    v.fpsLimit = std::vector<int>{0, 30, 60, 120}[pick(4)];
    v.aspect = static_cast<Aspect>(pick(5));
    size_t count = 0;
    // Resolutions fills count for the chosen aspect, and the height is drawn from that table so
    // that it names an exact entry.
    const settings::Resolution* list = settings::Resolutions(v.aspect, count);
    v.renderHeight = list[pick(static_cast<int>(count))].height;
    v.hud16x9 = flag();
    v.overlay = static_cast<settings::OverlayMode>(pick(4));
    v.antiAliasing = static_cast<settings::AntiAliasing>(pick(3));
    // The list includes an empty string, a lone quote written bare, and " # " needing quotes, so
    // the round trip covers each way of writing this string.
    v.gpuSafeMode = std::vector<std::string>{"off", "on", "barriers, serial", "", "a\"b", "x # y"}[pick(6)];
    v.gpuDiagnostics = flag();
    v.upscaler = static_cast<settings::Upscaler>(pick(3));
    v.upscalerQuality = static_cast<settings::UpscalerQuality>(pick(5));
    v.sharpness = pick(101);
    v.motionBlur = pick(101);
    v.depthOfField = pick(101);
    // Anisotropy is drawn as 1, 2, 4, 8 or 16.
    v.anisotropy = 1 << pick(5);
    v.shadowSoftness = pick(201);
    v.shaderCompilation = static_cast<settings::ShaderCompilation>(pick(3));
    v.hdTextures = flag();
    v.textureDump = flag();
    v.hdRemaster = flag();
    // Only the six entries that precede any added languages are drawn.
    v.language = settings::GAME_LANGUAGES[pick(6)].id;
    v.ps2MojoColors = flag();
    v.subtitles = flag();
    v.subtitleSize = 50 + pick(151);
    v.subtitleBackground = pick(101);
    v.coopLeapfrog = flag();
    v.invertAxis = flag();
    v.autosave = flag();
    v.skipCutscenes = flag();
    for (auto& pair : v.controls.keys) {
        // Codes from the whole range; a pair that has only its second slot
        // set is stored as its first.
        for (auto& key : pair) key = pick(4) == 0 ? 0 : static_cast<uint16_t>(1 + pick(0xFFFF));
        // A pair with only its second slot set reads back with that code first, so the swap makes
        // the expected value match.
        if (pair[0] == 0) std::swap(pair[0], pair[1]);
    }
    v.controls.mouseSensitivity = 10 + pick(391);
    v.controls.mouseCamera = flag();
    v.controls.invertY = flag();
    v.controls.walkSpeed = 10 + pick(81);
    v.controls.prompts = static_cast<settings::PromptStyle>(pick(4));
    v.controls.mouseMenus = flag();
    const char* const devices[] = {"auto", "xbox1", "xbox4", "playstation2", "playstation4"};
    v.controls.players = {devices[pick(5)], devices[pick(5)]};
    v.freeCamera = flag();
    // 25 to 300 and, below, 50 to 200 are the camera ranges the load cases confirm: 20 and 49 are
    // rejected, and 400 becomes 300.
    v.cameraSensitivity = 25 + pick(276);
    v.cameraInvertY = flag();
    v.cameraDistance = 50 + pick(151);
    v.ssao = static_cast<settings::AoQuality>(pick(3));
    v.gi = flag();
    v.giIntensity = pick(201);
    v.contactShadows = flag();
    v.softShadows = flag();
    v.devConsole = flag();
    v.hulkSkin = flag();
    // Paths cover empty (no [paths] section), spaces, a backslash path with #, non-ASCII text,
    // quotes written bare and leading and trailing spaces.
    v.gamePath = std::vector<std::string>{"", "/home/user/Velkor Game", R"(C:\Jogos\Velkor #2)", "/jogos/ação",
                                          R"(/x/"quoted" dir)", " spaced "}[pick(6)];
    v.launcherAdvanced = flag();
    return v;
}

TEST(SettingsLoad, WhatSerializeWritesReadsBackTheSame) {
    // A fixed seed makes all 300 draws the same on every run, so a failure can be reproduced.
    std::mt19937 rng(20261212);
    TempDir dir("settings-roundtrip");
    for (int i = 0; i < 300; ++i) {
        const Values v = RandomValues(rng);
        const std::string text = settings::Serialize(v);
        WriteFile(dir / "settings.toml", text);
        Values back;
        std::vector<std::string> problems;
        ASSERT_EQ(settings::ReadFile(dir / "settings.toml", back, problems), settings::FileState::Read);
        // gtest only evaluates the streamed message when the assertion fails, so front() is never
        // called on an empty vector.
        ASSERT_TRUE(problems.empty()) << problems.front();
        ASSERT_TRUE(back == v) << text;
    }
    // And through the process-wide loader.
    const Values v = RandomValues(rng);
    WriteFile(dir / "settings.toml", settings::Serialize(v));
    // Load is given the folder and reads settings.toml from it; afterwards both the current values
    // and the startup snapshot must equal what was written.
    settings::Load(dir.path());
    EXPECT_TRUE(settings::Get() == v);
    EXPECT_TRUE(settings::AtStartup() == v);
}

// The auto list is the table for the monitor's aspect, with the monitor's own size inserted by
// height when that height is not already listed. For example, 1366x768 lands between 720 and 900
// and 2400x1080 takes the place of 2560x1080. A size that is already listed, such as 1920x1080, is
// not duplicated. In these cases, sizes with a height below 720 or width below 640 and 0x0 add
// nothing.
TEST(SettingsResolutions, AutoListForSeveralMonitors) {
    struct Case {
        int width, height;
        Aspect aspect;
        std::vector<std::string> names;
    } cases[] = {
        {3440, 1440, Aspect::R21_9, {"1720x720", "2560x1080", "3440x1440", "3840x1600", "5120x2160"}},
        {2560, 1600, Aspect::R16_10, {"1280x800", "1440x900", "1680x1050", "1920x1200", "2560x1600", "3840x2400"}},
        {1366, 768, Aspect::R16_9, {"1280x720", "1366x768", "1600x900", "1920x1080", "2560x1440", "3840x2160"}},
        {1920, 1080, Aspect::R16_9, {"1280x720", "1600x900", "1920x1080", "2560x1440", "3840x2160"}},
        {1680, 1080, Aspect::R16_10, {"1280x800", "1440x900", "1680x1050", "1680x1080", "1920x1200", "2560x1600",
                                      "3840x2400"}},
        {1440, 1080, Aspect::R16_10, {"1280x800", "1440x900", "1680x1050", "1440x1080", "1920x1200", "2560x1600",
                                      "3840x2400"}},
        {1920, 900, Aspect::R21_9, {"1720x720", "1920x900", "2560x1080", "3440x1440", "3840x1600", "5120x2160"}},
        {2400, 1080, Aspect::R21_9, {"1720x720", "2400x1080", "3440x1440", "3840x1600", "5120x2160"}},
        {5120, 1440, Aspect::R32_9, {"2560x720", "3840x1080", "5120x1440", "7680x2160"}},
        {8000, 4400, Aspect::R16_9, {"1280x720", "1600x900", "1920x1080", "2560x1440", "3840x2160", "8000x4400"}},
        {800, 479, Aspect::R16_10, {"1280x800", "1440x900", "1680x1050", "1920x1200", "2560x1600", "3840x2400"}},
        {639, 480, Aspect::R16_10, {"1280x800", "1440x900", "1680x1050", "1920x1200", "2560x1600", "3840x2400"}},
        {0, 0, Aspect::R16_9, {"1280x720", "1600x900", "1920x1080", "2560x1440", "3840x2160"}},
    };
    for (const Case& c : cases) {
        // 1680x1080 and 1440x1080 are classed as 16:10 and 1920x900 as 21:9; 0x0 falls back to
        // 16:9.
        EXPECT_EQ(settings::AspectOfSize(c.width, c.height), c.aspect) << c.width << "x" << c.height;
        std::string monitorName;
        std::vector<std::string> names;
        for (const settings::Resolution& r : settings::BuildAutoResolutions(c.width, c.height, monitorName)) {
            names.push_back(r.name);
            // Each entry's name must be its width and height joined by "x".
            EXPECT_EQ(r.name, std::to_string(r.width) + "x" + std::to_string(r.height));
        }
        EXPECT_EQ(names, c.names) << c.width << "x" << c.height;
    }
}

TEST(SettingsResolutions, NearestEntryAndScales) {
    int w = 0, h = 0;
    // The size comes from VELKOR_MONITOR, set for the whole program at the top of this file, which
    // is why Auto resolves to 16:9 below.
    settings::MonitorSize(w, h);
    EXPECT_EQ(w, 2560);
    EXPECT_EQ(h, 1440);
    EXPECT_EQ(settings::EffectiveAspect(Aspect::Auto), Aspect::R16_9);
    EXPECT_EQ(settings::EffectiveAspect(Aspect::R32_9), Aspect::R32_9);
    struct Case {
        Aspect aspect;
        int height;
        const char* name;
    } cases[] = {
        {Aspect::R16_9, 1081, "1920x1080"}, {Aspect::R16_9, 810, "1280x720"},   // tie: the earlier
        {Aspect::R16_9, -5, "1280x720"},    {Aspect::R16_9, 1 << 30, "3840x2160"},
        {Aspect::R21_9, 1440, "3440x1440"}, {Aspect::R16_10, 1000, "1680x1050"},
        {Aspect::R32_9, 2000, "7680x2160"}, {Aspect::Auto, 1440, "2560x1440"},
        {static_cast<Aspect>(77), 900, "1600x900"},
    };
    // ResolutionOf picks the entry nearest in height. 810 is 90 from both 720 and 900 and goes to
    // the earlier one, values beyond either end take the first or last entry, Auto uses the
    // monitor's list that contains 2560x1440, and an unknown aspect gets the 16:9 table.
    for (const Case& c : cases) EXPECT_STREQ(settings::ResolutionOf(c.aspect, c.height).name, c.name) << c.height;

    EXPECT_FLOAT_EQ(settings::UpscalerRatio(settings::UpscalerQuality::Balanced), 1.0f / 1.7f);
    // An unknown quality gives ratio 1, the same as rendering at native size.
    EXPECT_FLOAT_EQ(settings::UpscalerRatio(static_cast<settings::UpscalerQuality>(9)), 1.0f);

    TempDir dir("settings-scale");
    // The file's upscaler and quality only become the live render state through Load.
    WriteFile(dir / "settings.toml", "[video]\nresolution = 1920x1080\naspect = 16:9\n[graphics]\nupscaler = dlss\n"
                                     "upscaler_quality = performance\n");
    settings::Load(dir.path());
    // In both checks in this test, RenderScale equals the height over 720: 1080 gives 1.5 here and
    // 1440 gives 2.0 later. SceneScale here is half of it, and with the upscaler off it equals it.
    EXPECT_FLOAT_EQ(settings::RenderScale(), 1.5f);
    EXPECT_FLOAT_EQ(settings::RenderAspect(), 1920.0f / 1080.0f);
    EXPECT_FLOAT_EQ(settings::SceneScale(), 0.75f);

    Values v = settings::Get();
    EXPECT_FALSE(settings::RendererDiffers(v));
    // 1081 resolves to the same 1920x1080 entry, so the renderer would not change.
    v.renderHeight = 1081;  // the same entry
    EXPECT_FALSE(settings::RendererDiffers(v));
    v.aspect = Aspect::R21_9;
    EXPECT_TRUE(settings::RendererDiffers(v));
    v = settings::Get();
    // While an upscaler is on, changing its quality or turning it off counts as a renderer change.
    v.upscalerQuality = settings::UpscalerQuality::Quality;
    EXPECT_TRUE(settings::RendererDiffers(v));
    v.upscaler = settings::Upscaler::Off;
    EXPECT_TRUE(settings::RendererDiffers(v));

    // RendererApplied records the state the renderer now uses: the scales follow it at once, and
    // the startup snapshot takes its aspect too.
    settings::RendererApplied(1440, Aspect::R21_9, settings::Upscaler::Off, settings::UpscalerQuality::Quality);
    EXPECT_FLOAT_EQ(settings::RenderScale(), 2.0f);
    EXPECT_FLOAT_EQ(settings::SceneScale(), 2.0f);
    EXPECT_FLOAT_EQ(settings::RenderAspect(), 3440.0f / 1440.0f);
    EXPECT_EQ(settings::AtStartup().aspect, Aspect::R21_9);
    v = settings::Get();
    v.aspect = Aspect::R21_9;
    v.renderHeight = 1440;
    v.upscaler = settings::Upscaler::Off;
    // With the upscaler off, only height, aspect and upscaler are compared, so the differing
    // quality is ignored.
    EXPECT_FALSE(settings::RendererDiffers(v));  // quality does not matter with the upscaler off
}

TEST(SettingsLanguages, BuiltInAddedAndRestart) {
    size_t count = 0;
    // The list is process-wide; count gives its length and is 6 with only the built-in entries.
    const settings::Language* list = settings::Languages(count);
    ASSERT_EQ(count, 6u);
    EXPECT_STREQ(list[1].name, "FRANÇAIS");
    EXPECT_EQ(list[5].xconfig, 1u);
    EXPECT_EQ(list[5].letter, 'D');
    EXPECT_STREQ(settings::LanguageById("german").voiceRcf, "german.rcf");
    // Lookup by id is exact and case-sensitive; any miss, including an empty id, returns the
    // english entry.
    EXPECT_STREQ(settings::LanguageById("German").id, "english");
    EXPECT_STREQ(settings::LanguageById("").id, "english");

    // The added language is built from the same fields as the built-in entries.
    const settings::Language brazil{"pt-br", "PORTUGUÊS (BRASIL)", 1, 20, 'E', "english.rcf", "pt-br/language.toml",
                                    {"Fan translation", "Tradução de fãs"}};
    EXPECT_TRUE(settings::AddLanguage(brazil));
    settings::Language again = brazil;
    again.id = "PT-BR";
    // AddLanguage refuses an id that matches an existing one ignoring case, an empty id and an id
    // containing a quote.
    EXPECT_FALSE(settings::AddLanguage(again));
    again.id = "";
    EXPECT_FALSE(settings::AddLanguage(again));
    again.id = "bad\"id";
    EXPECT_FALSE(settings::AddLanguage(again));
    settings::Languages(count);
    EXPECT_EQ(count, 7u);

    // Once added, the language can be read from the file case-insensitively and appears in the
    // list written into the language comment.
    EXPECT_EQ(Read("[game]\nlanguage = PT-BR").language, "pt-br");
    EXPECT_NE(settings::Serialize(Values()).find("# english | french | german | spanish | italian | dutch | pt-br ("),
              std::string::npos);

    TempDir dir("settings-language");
    WriteFile(dir / "settings.toml", "[game]\nlanguage = french\n");
    settings::Load(dir.path());
    EXPECT_STREQ(settings::StartupLanguage().id, "french");
    Values v = settings::Get();
    // A restart is needed when the language or the Mojo colour choice differs from the values
    // loaded at startup.
    EXPECT_FALSE(settings::NeedsRestart(v));
    v.language = "pt-br";
    EXPECT_TRUE(settings::NeedsRestart(v));
    v = settings::Get();
    v.ps2MojoColors = false;
    EXPECT_TRUE(settings::NeedsRestart(v));
    // LANGUAGES outlives this test, so the added entry is removed for the tests that run after it.
    settings::LANGUAGES.pop_back();  // the other tests see the built-in list
}

TEST(SettingsNames, NameFunctionsAndOverlayParsing) {
    // Each name function falls back to the default's name for an out-of-range value.
    EXPECT_STREQ(settings::WindowModeName(static_cast<settings::WindowMode>(3)), "windowed");
    EXPECT_STREQ(settings::AspectName(Aspect::R16_10), "16:10");
    EXPECT_STREQ(settings::AspectName(static_cast<Aspect>(5)), "auto");
    EXPECT_STREQ(settings::UpscalerQualityName(settings::UpscalerQuality::UltraPerformance), "ultra_performance");
    EXPECT_STREQ(settings::UpscalerQualityName(static_cast<settings::UpscalerQuality>(5)), "native");
    EXPECT_STREQ(settings::ShaderCompilationName(static_cast<settings::ShaderCompilation>(200)), "async");
    EXPECT_STREQ(settings::AoQualityName(settings::AoQuality::High), "high");
    EXPECT_STREQ(settings::OverlayModeName(static_cast<settings::OverlayMode>(4)), "off");
    struct Case {
        const char* text;
        bool ok;
        settings::OverlayMode mode;
    } cases[] = {
        {" Desligado ", true, settings::OverlayMode::Off}, {"FPS", true, settings::OverlayMode::Fps},
        {"frame_time", true, settings::OverlayMode::FrameTime}, {"completo", true, settings::OverlayMode::Full},
        {"1", true, settings::OverlayMode::Full},          {"2", false, settings::OverlayMode::Fps},
    };
    for (const Case& c : cases) {
        settings::OverlayMode mode = settings::OverlayMode::Fps;
        EXPECT_EQ(settings::ParseOverlayMode(c.text, mode), c.ok) << c.text;
        EXPECT_EQ(mode, c.mode) << c.text;
    }
}

TEST(SettingsValueText, WhatGetPrints) {
    Values v;
    // Slot 5 is the jump binding, as ValueText's "SPACE, LCTRL" below shows.
    v.controls.keys[5] = {32, 162};
    v.renderHeight = 1081;
    v.aspect = Aspect::R16_9;
    struct Case {
        const char* name;
        bool known;
        const char* text;
    } cases[] = {
        {"video.window", true, "\"windowed\""}, {"VIDEO.VSYNC", true, "false"},
        {"video.resolution", true, "\"1920x1080\""}, {"controls.jump", true, "\"SPACE, LCTRL\""},
        {"controls.walk_speed", true, "40"},     {"paths.game", true, "\"\""},
        {"video.show_fps", false, ""},           {"nothing", false, ""},
        {"controls.fly", false, ""},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(settings::ValueText(v, c.name, text), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(text, c.text) << c.name;
        }
    }
    // Every name it lists is known, and the list covers every line of the file.
    const std::vector<std::string> names = settings::SettingNames();
    size_t keyLines = 0;
    const std::string text = settings::Serialize(v);
    // A key line is one that starts with a lowercase letter and contains " = "; comment lines and
    // section headers are not counted.
    for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = text.substr(start, nl - start);
        if (!line.empty() && line[0] >= 'a' && line[0] <= 'z' && line.find(" = ") != std::string::npos) ++keyLines;
    }
    // paths.game is listed but has no line, because an empty game path leaves [paths] out of the
    // file.
    EXPECT_EQ(names.size(), keyLines + 1);  // + paths.game
    for (const std::string& name : names) {
        std::string value;
        EXPECT_TRUE(settings::ValueText(v, name, value)) << name;
    }
}

// ---- The process-wide loader and its log, in a program folder of its own ----

std::vector<std::string> LogLines(const fs::path& app) {
    // Only lines that end in a newline are returned; any text after the last newline is dropped.
    std::vector<std::string> lines;
    std::string text = ReadFile(app / "VelkorSetup.log");
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

// The three lines Load logs to summarise the values in force after a load, here those of the
// defaults.
const char* const DEFAULT_SUMMARY[] = {
    "[settings] audio 100/100/100/100, window windowed, vsync off, fps limit 30, resolution 1280x720, overlay off, "
    "aa off, language english, mojo colors ps2",
    "[settings] graphics: upscaler off (native), sharpness 0%, motion blur 100%, depth of field 100%, anisotropic "
    "16x, shadow softness 100%, shader compilation async, hd textures on, texture dump off, hd ai remaster off",
    "[settings] lighting: ssao off, gi off (100%), contact shadows off, soft shadows off",
};

TEST(SettingsLoadLog, EveryStep) {
    // Load writes VelkorSetup.log into the program folder and changes process-wide state, so the
    // test runs again in a child where APP_VARIABLE names that folder, and the parent checks the
    // log afterwards.
    const char* app = std::getenv(flow_support::APP_VARIABLE);
    if (app) {
        // The child: four loads, one after the other.
        const fs::path root(app);
        // Clearing the variable stops an inherited override from changing the first load.
        unsetenv("VELKOR_SETTINGS");
        // Loading from a folder that does not exist creates the folder and writes the default file
        // there.
        settings::Load(root / "fresh" / "userdata");  // missing: created
        WriteFile(root / "bad" / "settings.toml", "[video]\nwindow = huge\n[extra]\nx = 1\nnonsense\n");
        // The overrides are applied after the file is read; "junk" has no =, and no log line for
        // it is expected.
        setenv("VELKOR_SETTINGS", "video.vsync=true;audio.master=20;junk", 1);
        settings::Load(root / "bad");
        unsetenv("VELKOR_SETTINGS");
        // A directory named settings.toml cannot be opened as a file, so Load logs the failure and
        // keeps the defaults.
        fs::create_directories(root / "dir" / "settings.toml");
        settings::Load(root / "dir");
        return;
    }
    TempDir dir("settings-log");
    std::string output;
    // RunInApp starts this test by name in a child with dir as its program folder and returns the
    // child's exit code.
    ASSERT_EQ(flow_support::RunInApp(dir.path(), "SettingsLoadLog.EveryStep", output), 0) << output;
    const fs::path fresh = dir / "fresh" / "userdata" / "settings.toml";
    EXPECT_EQ(ReadFile(fresh), settings::Serialize(Values()));
    const fs::path bad = dir / "bad" / "settings.toml";
    const fs::path folder = dir / "dir" / "settings.toml";
    // Expected order: created file and default summary; each problem of the bad file, then loaded,
    // the override line and a summary showing master 20 and vsync on; the open failure and the
    // default summary again.
    std::vector<std::string> expected{"[settings] created " + fresh.string()};
    expected.insert(expected.end(), std::begin(DEFAULT_SUMMARY), std::end(DEFAULT_SUMMARY));
    expected.insert(expected.end(), {
                                        "[settings] settings.toml:2: invalid value \"huge\" for video.window (default kept)",
                                        "[settings] settings.toml:4: unknown setting extra.x (ignored)",
                                        "[settings] settings.toml:5: expected key = value",
                                        "[settings] loaded " + bad.string(),
                                        "[settings] VELKOR_SETTINGS overrides: video.vsync=true;audio.master=20;junk",
                                        "[settings] audio 20/100/100/100, window windowed, vsync on, fps limit 30, "
                                        "resolution 1280x720, overlay off, aa off, language english, mojo colors ps2",
                                        DEFAULT_SUMMARY[1],
                                        DEFAULT_SUMMARY[2],
                                        "[settings] could not open " + folder.string() + ", using defaults",
                                    });
    expected.insert(expected.end(), std::begin(DEFAULT_SUMMARY), std::end(DEFAULT_SUMMARY));
    EXPECT_EQ(LogLines(dir.path()), expected);
    // The overrides were not written, and the folder was left alone.
    EXPECT_EQ(ReadFile(bad), "[video]\nwindow = huge\n[extra]\nx = 1\nnonsense\n");
    EXPECT_TRUE(fs::is_directory(folder));
}

} // namespace
