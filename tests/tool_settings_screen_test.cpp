// velkor-settings screen and step, run as a user runs them: the settings
// screen as text in both languages, stepping options in the real file.
#include "tests/support/files.h"
#include "tests/support/settings_tool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/settings/options.h"
#include "runtime/settings/settings.h"

namespace fs = std::filesystem;
namespace opt = settings::options;

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The same monitor for the tool and for this process (the resolution the file
// holds depends on it).
[[maybe_unused]] const bool g_monitor = [] {
    // With overwrite set to 1, this runs during static initialization, before any test. Every tool
    // run inherits this monitor, so the resolutions the screen prints, such as the default
    // 1280x720, match what this process computes.
    setenv("VELKOR_MONITOR", "1920x1080", 1);
    return true;
}();

// Each test gets its own temporary folder, a tool bound to it, and a userdata folder that holds
// settings.toml. Every run also passes m_remaster as the remaster folder, so a test switches
// remaster data on or off by changing it before calling Run.
class SettingsToolScreen : public ::testing::Test {
protected:
    // m_tool, m_userData and m_file are all built from m_tmp's path. Members initialize in
    // declaration order, so m_tmp has to stay declared first.
    TempDir m_tmp{"options-tool"};
    testsupport::SettingsTool m_tool{m_tmp.path()};
    fs::path m_userData = m_tmp.path() / "userdata";
    fs::path m_file = m_userData / "settings.toml";
    // This folder does not exist, so by default the tool finds no remaster data and the HD
    // remaster item reads as unavailable. RemasterDataStates and StepAndStepBackRestoresTheFile
    // point it at real folders.
    std::string m_remaster = "/nonexistent/velkor-remaster";

    void SetUp() override {
        // An empty path would stop the test here, before any path built from it is created or
        // written.
        ASSERT_FALSE(m_tmp.path().empty());
        // Only the userdata folder is created, not the file. WriteValues needs the folder to save
        // into, and tests that skip WriteValues see the tool's defaults.
        fs::create_directories(m_userData);
    }

    // Runs velkor-settings --userdata on this test's folder with the
    // arguments; standard output in `out`, standard error in `err`.
    int Run(const std::vector<std::string>& args, std::string& out, std::string& err) {
        // --userdata goes ahead of the caller's arguments because options come before the command;
        // SettingsTool.Usage shows a late option refused with status 2.
        std::vector<std::string> all = {"--userdata", m_userData.string()};
        all.insert(all.end(), args.begin(), args.end());
        const testsupport::ToolResult result =
            m_tool.Run(all, "VELKOR_HD_REMASTER_DIR=" + testsupport::ShellQuote(m_remaster));
        out = result.out;
        err = result.err;
        return result.status;
    }
    // This overload is for cases that check only the status and standard output; standard error is
    // dropped.
    int Run(const std::vector<std::string>& args, std::string& out) {
        std::string err;
        return Run(args, out, err);
    }

    // Saving through settings::SaveTo makes each test start from the file exactly as the library
    // writes it. A failed save stops the test and shows the library's error text.
    void WriteValues(const settings::Values& values) {
        std::string error;
        ASSERT_TRUE(settings::SaveTo(m_file, values, error)) << error;
    }
};

// Every line of `expected` appears in `text`, whole and in this order.
void ExpectLines(const std::string& text, const std::vector<std::string>& expected) {
    // Prepending "\n" lets the first line of text match the same "\n" + line + "\n" pattern as
    // every other line. Lines therefore match whole: "AUTO" cannot match inside "AUTO (16:9)". The
    // last line must end in a newline to match.
    const std::string lines = "\n" + text;
    size_t from = 0;
    for (const std::string& line : expected) {
        // Searching from the end of the previous match is what enforces the order of expected
        // lines.
        const size_t found = lines.find("\n" + line + "\n", from);
        ASSERT_NE(found, std::string::npos) << "missing line \"" << line << "\" in\n" << text;
        // found points at the leading "\n", and adding line.size() + 1 lands on the trailing "\n".
        // That newline then serves as the leading one for the next search. For text "A\nB\n",
        // lines is "\nA\nB\n", A is found at 0, from becomes 2, and "\nB\n" is found at 2, so
        // adjacent lines both match.
        from = found + line.size() + 1;
    }
}

// Each case prints one tab from default values. --tab takes its id as a separate word or after
// "=". The last language flag wins ("--pt --en" gives English). --launcher and --restart change
// the note saying when a change applies: "right away", "ao abrir o jogo", or "restarts ... (it
// asks first)".
TEST_F(SettingsToolScreen, ShowsTheScreenInBothLanguages) {
    WriteValues(settings::Values());
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"screen", "--tab", "video"},
         {"== VIDEO (video) ==", "  DISPLAY MODE: WINDOWED  [video.window]",
          "      Window, borderless (a window the size of the monitor)",
          "      or exclusive fullscreen. Alt+Enter also switches.", "  RESOLUTION: 1280x720  [video.resolution]",
          "  FPS LIMIT: 30 (ORIGINAL)  [video.fps_limit]", "  ASPECT RATIO: AUTO (16:9)  [video.aspect]"}},
        {{"screen", "--tab=video", "--pt"},
         {"== VÍDEO (video) ==", "  MODO DE TELA: JANELA  [video.window]",
          "      Janela, sem bordas (uma janela do tamanho do monitor)",
          "      ou tela cheia exclusiva. Alt+Enter também alterna.", "  RESOLUÇÃO: 1280x720  [video.resolution]"}},
        {{"screen", "--tab", "audio", "--pt", "--en"},
         {"== AUDIO (audio) ==", "  MASTER VOLUME: 100%  [audio.master]", "      Volume of everything the game plays.",
          "      Applies right away.", "  -- SUBTITLES --", "  SUBTITLES: OFF  [game.subtitles]"}},
        {{"screen", "--tab", "audio", "--pt", "--launcher"},
         {"== ÁUDIO (audio) ==", "  VOLUME GERAL: 100%  [audio.master]", "      Volume de tudo o que o jogo toca.",
          "      Vale ao abrir o jogo.", "  -- LEGENDAS --", "  LEGENDAS: DESLIGADO  [game.subtitles]"}},
        {{"screen", "--tab", "game", "--restart"},
         {"== GAME (game) ==", "  LANGUAGE: ENGLISH  [game.language]", "      Language of the texts and the voices.",
          "      The game restarts to apply it (it asks first).", "  STORAGE: HARD DRIVE  [game.storage]"}},
        {{"screen", "--tab", "controls", "--pt"},
         {"== CONTROLES (controls) ==", "  JOGADOR 1: AUTO  [controls.player1]", "  -- TECLADO E MOUSE --",
          "  ANDAR PARA FRENTE: W  [controls.move_forward]", "  ATAQUE LEVE: MOUSE1 / J  [controls.light_attack]",
          "  VOLTAR / MAPA: TAB  [controls.map]"}},
        {{"screen", "--tab", "lumenfall"},
         {"== LUMENFALL (lumenfall) ==", "  HD AI REMASTER: UNAVAILABLE  [graphics.hd_remaster]",
          "      The remaster files are not on this PC", "      (data\\remaster_full next to the game).",
          "  -- LIGHTING (REMASTER) --", "  LIGHTING: ORIGINAL  [lighting]",
          "  AMBIENT OCCLUSION (SSAO): OFF  [lighting.ssao]", "  -- THIRD-PERSON CAMERA --", "  -- DEVELOPER --",
          "  DEVELOPER CONSOLE: OFF  [dev.console]"}},
    };
    // Every case must exit 0. The output must start with a tab heading and contain no second
    // heading, which shows that --tab limits the screen to a single tab.
    for (const Case& c : cases) {
        std::string out;
        ASSERT_EQ(Run(c.args, out), 0) << out;
        ExpectLines(out, c.lines);
        EXPECT_EQ(out.find("== "), 0u);
        EXPECT_EQ(out.find("\n== "), std::string::npos) << "one tab only";
    }
}

// Without --tab, every tab is printed in the order game, audio, video, graphics, controls,
// lumenfall.
TEST_F(SettingsToolScreen, WholeScreenHasEveryTabAndItem) {
    std::string out;
    // No settings file exists yet, so the screen shows defaults, and the next line checks that
    // showing them does not create the file.
    ASSERT_EQ(Run({"screen"}, out), 0);  // no file yet: the defaults
    EXPECT_FALSE(fs::exists(m_file)) << "screen never writes";
    ExpectLines(out, {"== GAME (game) ==", "== AUDIO (audio) ==", "== VIDEO (video) ==", "== GRAPHICS (graphics) ==",
                      "== CONTROLS (controls) ==", "== LUMENFALL (lumenfall) =="});
    // The loop walks the library's own tab tables instead of a fixed list, so an item added to any
    // tab is covered automatically. Header items such as "-- SUBTITLES --" are skipped because
    // they are not checked for a key.
    for (size_t t = 0; t < opt::TAB_COUNT; ++t) {
        for (opt::Item item : opt::Tabs()[t].items) {
            if (opt::IsHeader(item)) continue;
            // Requiring "  [" before the key and "]\n" after it stops a key that is a prefix of
            // another from matching the longer key's line.
            EXPECT_NE(out.find(std::string("  [") + opt::Key(item) + "]\n"), std::string::npos) << opt::Key(item);
        }
    }
}

// The saved upscaler is DLSS, and the --dlss and --fsr flags decide how it is shown. With neither
// flag, or with --fsr alone, it is marked as not available and the help text points to FSR or no
// upscaler. With --dlss it shows plainly with its normal help text.
TEST_F(SettingsToolScreen, UpscalerThisPcLacksIsMarked) {
    settings::Values values;
    values.upscaler = settings::Upscaler::Dlss;
    WriteValues(values);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"screen", "--tab", "graphics"},
         {"  DLSS / FSR: DLSS (REQUIRES NVIDIA RTX)  <- NOT AVAILABLE ON THIS PC  [graphics.upscaler]",
          "      DLSS needs an NVIDIA RTX card (with DLSS installed):",
          "      this PC plays with FSR or without an upscaler."}},
        {{"screen", "--tab", "graphics", "--pt", "--fsr"},
         {"  DLSS / FSR: DLSS (REQUER NVIDIA RTX)  <- INDISPONÍVEL NESTE PC  [graphics.upscaler]"}},
        {{"screen", "--tab", "graphics", "--dlss"},
         {"  DLSS / FSR: DLSS  [graphics.upscaler]", "      Temporal AA + upscaling of the 3D scene, no",
          "      frame generation. DLSS: NVIDIA RTX only."}},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_EQ(Run(c.args, out), 0);
        ExpectLines(out, c.lines);
    }
}

// Two data layouts count as remaster data: a whole-game folder containing rcf, and a level-1
// folder containing hd_textures. The help text names which one was found ("whole game" or "fase
// 1"). A folder with neither layout makes the item unavailable.
TEST_F(SettingsToolScreen, RemasterDataStates) {
    const fs::path whole = m_tmp.path() / "data/remaster_full/mods/remaster_full";
    const fs::path level1 = m_tmp.path() / "data/remaster_l1/mods_final/remaster_l1_final";
    // Only these empty subfolders are created; the screen cases below accept them as data being
    // present.
    fs::create_directories(whole / "rcf");
    fs::create_directories(level1 / "hd_textures");
    WriteValues(settings::Values());
    struct Case {
        fs::path folder;
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {whole, {"screen", "--tab", "lumenfall"},
         {"  HD AI REMASTER: OFF  [graphics.hd_remaster]", "      AI-remastered textures and models (whole game).",
          "      Applies when the game restarts."}},
        {level1, {"screen", "--tab", "lumenfall", "--pt", "--restart"},
         {"  HD AI REMASTER: DESLIGADO  [graphics.hd_remaster]",
          "      Texturas e modelos remasterizados por IA (fase 1).",
          "      O jogo reinicia para aplicar (pergunta antes)."}},
        {m_tmp.path() / "nothing", {"screen", "--tab", "lumenfall", "--pt"},
         {"  HD AI REMASTER: INDISPONÍVEL  [graphics.hd_remaster]", "      Os arquivos do remaster não estão neste PC",
          "      (data\\remaster_full ao lado do jogo)."}},
    };
    for (const Case& c : cases) {
        // Run reads m_remaster on each call, so this picks the data folder for this case only.
        m_remaster = c.folder.string();
        std::string out;
        ASSERT_EQ(Run(c.args, out), 0);
        ExpectLines(out, c.lines);
    }
    // Stepping toggles only with the data there; without it the file stays.
    const std::string before = ReadFile(m_file);
    // After the loop, m_remaster still points at the last case's "nothing" folder, so this first
    // step runs with no data present.
    std::string out;
    ASSERT_EQ(Run({"step", "graphics.hd_remaster", "+1"}, out), 0);
    // The step exits 0 and prints UNAVAILABLE even though nothing changed; the next line checks
    // the file byte for byte.
    EXPECT_EQ(out, "HD AI REMASTER: UNAVAILABLE\n");
    EXPECT_EQ(ReadFile(m_file), before);
    m_remaster = whole.string();
    // With whole-game data present, one +1 step turns the item from off to on, printed in
    // Portuguese because of --pt.
    ASSERT_EQ(Run({"step", "graphics.hd_remaster", "+1", "--pt"}, out), 0);
    EXPECT_EQ(out, "HD AI REMASTER: LIGADO\n");
    // The leading "\n" anchors the key at the start of a line.
    EXPECT_NE(ReadFile(m_file).find("\nhd_remaster = true"), std::string::npos);
}

// All cases share one file and run in order, so each step starts where the previous one left off.
// video.window goes windowed, borderless, fullscreen, then "1" (no sign) wraps back to windowed.
// The master volume steps from 100 to 95. One lighting step writes ssao = "high". player1 goes
// backwards from auto to playstation4. With neither upscaler flag, stepping from OFF lands on OFF
// again.
TEST_F(SettingsToolScreen, StepChangesTheFileAndPrintsTheNewValue) {
    WriteValues(settings::Values());
    struct Case {
        std::vector<std::string> args;
        const char* printed;
        const char* line;  // now in the file
    } cases[] = {
        {{"step", "video.window", "+1"}, "DISPLAY MODE: BORDERLESS\n", "\nwindow = \"borderless\""},
        {{"step", "video.window", "+1", "--pt"}, "MODO DE TELA: TELA CHEIA\n", "\nwindow = \"fullscreen\""},
        {{"step", "video.window", "1"}, "DISPLAY MODE: WINDOWED\n", "\nwindow = \"windowed\""},
        {{"step", "audio.master", "-1"}, "MASTER VOLUME: 95%\n", "\nmaster = 95 "},
        {{"step", "lighting", "+1"}, "LIGHTING: REMASTER\n", "\nssao = \"high\""},
        {{"step", "controls.player1", "-1"}, "PLAYER 1: PLAYSTATION 4\n", "\nplayer1 = \"playstation4\""},
        {{"step", "graphics.upscaler", "+1", "--fsr"}, "DLSS / FSR: FSR 3.1\n", "\nupscaler = \"fsr\""},
        {{"step", "graphics.upscaler", "+1"}, "DLSS / FSR: OFF\n", "\nupscaler = \"off\""},
        {{"step", "graphics.upscaler", "+1"}, "DLSS / FSR: OFF\n", "\nupscaler = \"off\""},
        {{"step", "game.language", "-1"}, "LANGUAGE: NEDERLANDS\n", "\nlanguage = \"dutch\""},
    };
    for (const Case& c : cases) {
        std::string out, err;
        // args[1] names the stepped item in the failure message.
        ASSERT_EQ(Run(c.args, out, err), 0) << c.args[1] << ": " << err;
        EXPECT_EQ(out, c.printed);
        EXPECT_NE(ReadFile(m_file).find(c.line), std::string::npos) << c.line;
    }
}

// Stepping one way and back restores the file byte for byte, for every item
// the screen steps (percentages: away from the end of their range first).
TEST_F(SettingsToolScreen, StepAndStepBackRestoresTheFile) {
    // Two fields are set away from their defaults, so a round trip has to restore a non-default
    // controller and language as well.
    settings::Values values;
    values.controls.players[1] = "xbox2";
    values.language = "german";
    WriteValues(values);
    const std::string original = ReadFile(m_file);
    // The remaster folder contains rcf so that graphics.hd_remaster can actually toggle. Without
    // it the step changes nothing and the check that the file changed would fail.
    fs::create_directories(m_tmp.path() / "remaster/rcf");
    m_remaster = (m_tmp.path() / "remaster").string();
    int stepped = 0;
    for (int i = 0; i < opt::ITEM_COUNT; ++i) {
        const opt::Item item = static_cast<opt::Item>(i);
        // Items with an empty key are skipped, along with bindings and Storage.
        // RefusedStepLeavesTheFileUntouched shows the tool refusing to step game.storage and
        // controls.jump.
        if (*opt::Key(item) == '\0' || opt::IsBinding(item) || item == opt::Item::Storage) continue;
        settings::Values probe = values;
        int minimum = 0, maximum = 0, step = 0;
        // probe is a copy of values. Percent returns a pointer to the item's percentage field in
        // probe and fills in its range and step, or returns nullptr for an item that is not a
        // percentage.
        const int* field = opt::Percent(item, probe, &minimum, &maximum, &step);
        // A percentage is stepped down first when going up would pass its maximum. Stepping up
        // from the top would be clamped, and the step back would then land one step below the
        // starting value.
        const bool downFirst = field != nullptr && *field + step > maximum;
        for (bool down : {downFirst, !downFirst}) {
            // A percentage makes only one round trip. Other items make both the +1 -1 and the -1
            // +1 trip, which exercises wrapping at both ends of each choice list.
            if (field != nullptr && down != downFirst) continue;  // the clamped way does not come back
            SCOPED_TRACE(std::string(opt::Key(item)) + (down ? " -1 +1" : " +1 -1"));
            std::string out, err;
            // Both upscaler flags are passed on the step and on the step back, so the same choices
            // are offered in both directions.
            ASSERT_EQ(Run({"step", opt::Key(item), down ? "-1" : "+1", "--dlss", "--fsr"}, out, err), 0) << err;
            EXPECT_NE(ReadFile(m_file), original) << "the step changed nothing";
            ASSERT_EQ(Run({"step", opt::Key(item), down ? "+1" : "-1", "--dlss", "--fsr"}, out, err), 0) << err;
            // ASSERT stops at the first item whose round trip does not restore the original bytes.
            ASSERT_EQ(ReadFile(m_file), original);
            ++stepped;
        }
    }
    // Requiring more than 50 round trips catches a filter that skips far more items than it
    // should.
    EXPECT_GT(stepped, 50);
}

// Each refused command must print nothing on standard output, a message on standard error, and
// leave the hand-edited file unchanged, including its comment and its unknown key. Items that
// exist but are not stepped exit 1; unknown items and bad arguments exit 2.
TEST_F(SettingsToolScreen, RefusedStepLeavesTheFileUntouched) {
    // A hand-edited file with a comment and a line the game ignores.
    const std::string text = "# mine\n[video]\nwindow = \"fullscreen\"\nbogus = 1\n[game]\nlanguage = \"french\"\n";
    WriteFile(m_file, text);
    // The modification time catches a rewrite that produces identical bytes, which the content
    // comparison alone would miss.
    const auto written = fs::last_write_time(m_file);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"step", "game.storage", "+1"}, 1, "game.storage is not stepped on the settings screen"},
        {{"step", "controls.jump", "-1"}, 1, "controls.jump is not stepped on the settings screen"},
        {{"step", "video.nothing", "+1"}, 2, "unknown option \"video.nothing\""},
        {{"step", "", "+1"}, 2, "unknown option \"\""},
        {{"step", "video.window", "+2"}, 2, "expected ITEM and +1 or -1"},
        {{"step", "video.window"}, 2, "expected ITEM and +1 or -1"},
        {{"step", "video.window", "+1", "--tab", "video"}, 2, "unknown option --tab"},
        {{"screen", "--tab", "sound"}, 2, "unknown tab \"sound\" (tabs: game, audio, video, graphics, controls, lumenfall)"},
        {{"screen", "--tab"}, 2, "--tab needs a tab id"},
        {{"screen", "extra"}, 2, "unexpected argument extra"},
        {{"screen", "--fast"}, 2, "unknown option --fast"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(Run(c.args, out, err), c.status) << c.args[1];
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(ReadFile(m_file), text);
    }
    EXPECT_EQ(fs::last_write_time(m_file), written);
    // The same file steps normally.
    std::string out;
    // The file still says fullscreen, so +1 wraps the display mode back to windowed.
    ASSERT_EQ(Run({"step", "video.window", "+1"}, out), 0);
    EXPECT_EQ(out, "DISPLAY MODE: WINDOWED\n");
}

// With a folder sitting at the settings path, screen exits 1 with "cannot read", and step exits 1
// and leaves the folder in place.
TEST_F(SettingsToolScreen, UnreadableFileIsNeitherShownNorReplaced) {
    fs::create_directories(m_file);  // a folder where the file should be
    std::string out, err;
    EXPECT_EQ(Run({"screen"}, out, err), 1);
    EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
    EXPECT_EQ(Run({"step", "video.vsync", "+1"}, out, err), 1);
    EXPECT_TRUE(fs::is_directory(m_file));
}

} // namespace
