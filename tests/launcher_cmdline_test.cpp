// The command line: the switch table, the probe child mode, and the dump
// steps of start-up that decide which game folder reaches the folder resolution.
#include "tests/support/rcf_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "launcher/dialogs.h"
#include "launcher/launcher.h"

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

using testsupport::TempDir;

struct Expect {
    Args pathArgs;                // after the program name
    std::string screenshot;
    LaunchChoices choices;
};

LaunchChoices With(void (*change)(LaunchChoices&)) {
    LaunchChoices c;
    change(c);
    return c;
}

// Each row scans the program name plus its words, then checks that probe mode stays off, which
// words are left for the folder steps, the screenshot path and every choice. A switch that needs a
// value passes through untouched when it is the last word, and the word after it is taken as its
// value whatever it looks like.
TEST(ScanCommandLine, SwitchTable) {
    struct Case {
        const char* name;
        Args args; // after the program name
        Expect expect;
    };
    // Rows with --probe-dlss that is not first, or that has other than two words after it, leave
    // probe mode off and keep the probe words in pathArgs.
    const std::vector<Case> cases = {
        {"no arguments", {}, {{}, "", {}}},
        {"autostart", {"--autostart"}, {{}, "", With([](LaunchChoices& c) { c.autoStart = true; })}},
        {"autofinish", {"--autofinish"}, {{}, "", With([](LaunchChoices& c) { c.autoFinish = true; })}},
        {"both unattended switches",
         {"--autofinish", "--autostart"},
         {{}, "", With([](LaunchChoices& c) { c.autoStart = c.autoFinish = true; })}},
        {"screenshot", {"--screenshot", "a.png"}, {{}, "a.png", {}}},
        {"last screenshot wins", {"--screenshot", "a.png", "--screenshot", "b.png"}, {{}, "b.png", {}}},
        {"screenshot as last argument passes through", {"--screenshot"}, {{"--screenshot"}, "", {}}},
        {"tab and view swallow their value", {"--tab", "3", "--view", "main", "x"}, {{"x"}, "", {}}},
        {"tab without value passes through", {"--tab"}, {{"--tab"}, "", {}}},
        {"install-dir and shots never reach the folders",
         {"--install-dir", "here", "--shots", "there"},
         {{}, "", {}}},
        {"install-dir without value passes through", {"--install-dir"}, {{"--install-dir"}, "", {}}},
        {"game, mods and userdata pass through in pairs",
         {"--game", "/g", "--mods", "/m", "--userdata", "/u"},
         {{"--game", "/g", "--mods", "/m", "--userdata", "/u"}, "", {}}},
        {"unknown words pass through in order", {"b", "--x", "a"}, {{"b", "--x", "a"}, "", {}}},
        {"option words set the choices",
         {"--option", "remaster", "--option", "assets", "--option", "copy", "--option", "no-desktop",
          "--option", "no-startmenu", "--option", "no-subtitles"},
         {{},
          "",
          With([](LaunchChoices& c) {
              // Each option word moves one choice: remaster, assets and copy switch theirs on, and
              // the no- words switch the desktop shortcut, start menu and subtitles off.
              c.remaster = c.extractAssets = c.copyGame = true;
              c.desktopShortcut = c.startMenu = c.subtitles = false;
          })}},
        {"copy then no-subtitles",
         {"--option", "copy", "--option", "no-subtitles"},
         {{}, "", With([](LaunchChoices& c) {
              // The two words do not interfere: only the two named fields move from their
              // defaults.
              c.copyGame = true;
              c.subtitles = false;
          })}},
        {"later options win",
         {"--option", "no-desktop", "--option", "desktop", "--option", "no-subtitles", "--option", "subtitles"},
         {{}, "", {}}},
        {"option words are case-sensitive and unknown ones are ignored",
         {"--option", "Copy", "--option", "COPY", "--option", "fast"},
         {{}, "", {}}},
        {"option without value passes through", {"--option"}, {{"--option"}, "", {}}},
        {"switch names are case-sensitive", {"--AutoStart", "--Screenshot", "x"}, {{"--AutoStart", "--Screenshot", "x"}, "", {}}},
        {"a switch is taken as a value", {"--screenshot", "--autostart"}, {{}, "--autostart", {}}},
        {"probe word with one value", {"--probe-dlss", "a"}, {{"--probe-dlss", "a"}, "", {}}},
        {"probe word with three values",
         {"--probe-dlss", "a", "b", "c"},
         {{"--probe-dlss", "a", "b", "c"}, "", {}}},
        {"the value of a folder switch is the next word, whatever it is",
         {"--game", "--autostart"},
         {{"--game", "--autostart"}, "", {}}},
        {"a double dash is taken and dropped", {"--", "--autostart"}, {{}, "", With([](LaunchChoices& c) {
             // The double dash is consumed and scanning goes on, so the switch after it still
             // takes effect and neither word is left in pathArgs.
             c.autoStart = true;
         })}},
        {"the packager's switches never reach the folders",
         {"--extract-payload", "/out", "--list-payload", "--payload-info"},
         {{}, "", {}}},
        {"probe word not first",
         {"--autostart", "--probe-dlss", "a", "b"},
         {{"--probe-dlss", "a", "b"}, "", With([](LaunchChoices& c) { c.autoStart = true; })}},
    };
    // Every row runs through the same checks, and SCOPED_TRACE names the row in any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The program name is always the first word and is kept as the first entry of pathArgs.
        Args args = {"/opt/VelkorLauncher"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandLine cl = ScanCommandLine(args);
        // No row here has --probe-dlss first with exactly two values after it, so probe mode must
        // stay off in each one.
        EXPECT_FALSE(cl.probe);
        Args expectedPath = {"/opt/VelkorLauncher"};
        expectedPath.insert(expectedPath.end(), c.expect.pathArgs.begin(), c.expect.pathArgs.end());
        EXPECT_EQ(cl.pathArgs, expectedPath);
        // An empty expected string becomes an empty path, which is the result when no --screenshot
        // took effect.
        EXPECT_EQ(cl.screenshot, fs::path(c.expect.screenshot));
        const LaunchChoices& g = cl.choices;
        const LaunchChoices& e = c.expect.choices;
        // Each choice is compared on its own, so a failure names the field that differs.
        EXPECT_EQ(g.autoStart, e.autoStart);
        EXPECT_EQ(g.autoFinish, e.autoFinish);
        EXPECT_EQ(g.subtitles, e.subtitles);
        EXPECT_EQ(g.remaster, e.remaster);
        EXPECT_EQ(g.extractAssets, e.extractAssets);
        EXPECT_EQ(g.copyGame, e.copyGame);
        EXPECT_EQ(g.desktopShortcut, e.desktopShortcut);
        EXPECT_EQ(g.startMenu, e.startMenu);
    }
}

// Every word the installer does not take is found, the first one named; the
// switches it knows, with their values, are never refused.
TEST(ScanCommandLine, RefusesWhatTheInstallerDoesNotTake) {
    // The missing word defaults to empty, so only rows ending in a switch that lacks its value set
    // it.
    struct Case {
        const char* name;
        Args args; // after the program name
        Refused refused;
        std::string word;
        std::string missing = "";
    };
    // A word starting with a dash gives Switch, an unknown --option value gives OptionWord, and a
    // bare word, a lone dash or an empty word gives Argument. --probe-dlss outside probe form
    // gives Probe. A value missing at the end is reported apart from any refusal, and the last row
    // shows that both can be set by one command line.
    const std::vector<Case> cases = {
        {"mistyped switch", {"--game", "/d", "--autostart", "--autofinish", "--instal-dir", "/x"}, Refused::Switch,
         "--instal-dir"},
        {"mistyped unattended switch", {"--autofinsh"}, Refused::Switch, "--autofinsh"},
        {"mistyped option word", {"--option", "assests"}, Refused::OptionWord, "assests"},
        {"option words are case-sensitive", {"--option", "Copy"}, Refused::OptionWord, "Copy"},
        {"a switch after --option is its word", {"--option", "--autostart"}, Refused::OptionWord, "--autostart"},
        {"a packager's habit", {"--noexec", "--target", "/dir"}, Refused::Switch, "--noexec"},
        {"the first of several is named", {"--target", "/dir", "--noexec"}, Refused::Switch, "--target"},
        {"a short switch", {"-x"}, Refused::Switch, "-x"},
        {"switch names are case-sensitive", {"--AutoStart"}, Refused::Switch, "--AutoStart"},
        {"a lone word", {"/my/dump"}, Refused::Argument, "/my/dump"},
        {"a word after a pair", {"--game", "/d", "/e"}, Refused::Argument, "/e"},
        {"a lone dash", {"-"}, Refused::Argument, "-"},
        {"an empty word", {""}, Refused::Argument, ""},
        {"probe word not first", {"--autostart", "--probe-dlss", "a", "b"}, Refused::Probe, "--probe-dlss"},
        {"probe word with one value", {"--probe-dlss", "a"}, Refused::Probe, "--probe-dlss"},
        {"every switch of the installer",
         {"--game", "/g", "--mods", "/m", "--userdata", "/u", "--languages", "/l", "--data", "/d", "--xex", "x.xex",
          "--image", "i", "--install-dir", "/i", "--shots", "/s", "--screenshot", "a.png", "--tab", "3", "--view",
          "main", "--autostart", "--autofinish", "--option", "subtitles", "--option", "no-subtitles", "--option",
          "remaster", "--option", "assets", "--option", "copy", "--option", "desktop", "--option", "no-desktop",
          "--option", "startmenu", "--option", "no-startmenu", "--"},
         Refused::None, ""},
        {"the packager's switches", {"--extract-payload", "/out", "--list-payload", "--payload-info"}, Refused::None,
         ""},
        {"help", {"--help", "-h"}, Refused::None, ""},
        {"values may look like anything", {"--game", "--x", "--install-dir", "-", "--shots", ""}, Refused::None, ""},
        {"a value missing at the end", {"--autofinish", "--game"}, Refused::None, "", "--game"},
        {"a refused word and a value missing", {"--bogus", "--install-dir"}, Refused::Switch, "--bogus",
         "--install-dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Args args = {"/opt/VelkorLauncher"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandLine cl = ScanCommandLine(args);
        // Only the first refused word is kept, as the several-packager-switches row shows with
        // --target named before --noexec.
        EXPECT_EQ(cl.refused, c.refused);
        EXPECT_EQ(cl.refusedWord, c.word);
        EXPECT_EQ(cl.missingValue, c.missing);
    }
    // The whole command line of the probe is the probe's.
    EXPECT_EQ(ScanCommandLine({"prog", "--probe-dlss", "/m", "/r"}).refused, Refused::None);
}

// RefusalText puts the refusal and the given help hint into one line, in English or, when the flag
// is true, in Portuguese. Each case checks both languages.
TEST(ScanCommandLine, TheRefusalIsOneLineInTheInstallersLanguage) {
    struct Case {
        Args args;
        const char* en;
        const char* pt;
    };
    const Case cases[] = {
        {{"--instal-dir", "/x"}, "unknown switch '--instal-dir' (see VelkorSetup.run --help)",
         "opção desconhecida '--instal-dir' (veja VelkorSetup.run --help)"},
        {{"--option", "assests"}, "unknown --option word 'assests' (see VelkorSetup.run --help)",
         "palavra desconhecida para --option: 'assests' (veja VelkorSetup.run --help)"},
        {{"two words"}, "unexpected argument 'two words' (see VelkorSetup.run --help)",
         "argumento inesperado 'two words' (veja VelkorSetup.run --help)"},
        {{"--autostart", "--probe-dlss", "a", "b"},
         "--probe-dlss is only for the installer itself, alone with a folder and a file (see VelkorSetup.run --help)",
         "--probe-dlss é só para o próprio instalador, sozinho com uma pasta e um arquivo (veja VelkorSetup.run "
         "--help)"},
    };
    for (const Case& c : cases) {
        Args args = {"prog"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandLine cl = ScanCommandLine(args);
        EXPECT_EQ(RefusalText(cl, "VelkorSetup.run --help", false), c.en);
        EXPECT_EQ(RefusalText(cl, "VelkorSetup.run --help", true), c.pt);
    }
    // Without a refusal the text is empty, so a caller can tell there is nothing to report.
    EXPECT_EQ(RefusalText(ScanCommandLine({"prog", "--autostart"}), "x --help", false), "");
    // The wording depends on the switch: a folder for --game, a file for --screenshot and a plain
    // value for --option.
    EXPECT_EQ(MissingValueText("--game", false), "--game needs a folder after it.");
    EXPECT_EQ(MissingValueText("--game", true), "--game precisa de uma pasta depois dele.");
    EXPECT_EQ(MissingValueText("--screenshot", false), "--screenshot needs a file after it.");
    EXPECT_EQ(MissingValueText("--option", true), "--option precisa de um valor depois dele.");
}

// Probe mode needs the switch as the first word after the program name and exactly two more words,
// which become probeFolder and probeResult. One or three words after it, or the switch not first,
// leave it off.
TEST(ScanCommandLine, ProbeModeIsExactlyThreeArgumentsStartingWithTheSwitch) {
    const CommandLine cl = ScanCommandLine({"prog", "--probe-dlss", "/mods", "/tmp/r.txt"});
    EXPECT_TRUE(cl.probe);
    EXPECT_EQ(cl.probeFolder, fs::path("/mods"));
    EXPECT_EQ(cl.probeResult, fs::path("/tmp/r.txt"));
    EXPECT_FALSE(ScanCommandLine({"prog", "--probe-dlss", "/mods"}).probe);
    EXPECT_FALSE(ScanCommandLine({"prog", "--probe-dlss", "/mods", "/r", "x"}).probe);
    EXPECT_FALSE(ScanCommandLine({"prog", "/mods", "--probe-dlss", "/r"}).probe);
}

// The second argument seeds the choices. Option words change only the fields they name, so
// copyGame and subtitles keep their seeded values while remaster is switched on.
TEST(ScanCommandLine, StartsFromTheGivenChoices) {
    LaunchChoices start;
    start.copyGame = true;
    start.subtitles = false;
    const CommandLine cl = ScanCommandLine({"prog", "--option", "remaster"}, start);
    EXPECT_TRUE(cl.choices.copyGame);
    EXPECT_FALSE(cl.choices.subtitles);
    EXPECT_TRUE(cl.choices.remaster);
}

// --- The dump steps -----------------------------------------------------------

void MakeDump(const fs::path& folder) {
    // Creates the shaders sub-folder and the four archives, the same names the folder check lists
    // when they are missing.
    fs::create_directories(folder / "shaders");
    for (const char* name : {"default.rcf", "english.rcf", "sound1.rcf", "sound2.rcf"})
        testsupport::WriteSmallRcf(folder / name);
    // A 64 KiB executable that begins with the bytes X, E, X, 2.
    std::string xex(65536, '\0');
    xex[0] = 'X', xex[1] = 'E', xex[2] = 'X', xex[3] = '2';
    // The rest is filled from each byte's index alone, so every run writes identical contents.
    for (uint64_t i = 4; i < xex.size(); ++i) xex[i] = char(((i * 2654435761u) & 0xffffffffu) >> 24);
    // Binary mode writes the bytes as they are, embedded zeros included.
    std::ofstream(folder / "default.xex", std::ios::binary) << xex;
}

// Counts every question box shown across calls; a test that counts resets it first.
int g_questionsAsked = 0;
std::vector<std::string> g_questions;
// Answer takes from this queue front first, so the values are button indices in the order the
// questions come.
std::vector<int> g_answers; // the answers to give in turn; then the last button (Quit, Cancel)
// Replaces the question box. It records the text and returns the next queued button index, and
// once the queue is empty it returns the index of the last button. The title and the final flag
// are ignored.
int Answer(const char*, const std::string& text, std::initializer_list<const char*> buttons, bool) {
    ++g_questionsAsked;
    g_questions.push_back(text);
    if (!g_answers.empty()) {
        const int answer = g_answers.front();
        g_answers.erase(g_answers.begin());
        return answer;
    }
    return static_cast<int>(buttons.size()) - 1;
}

// Each test gets a fresh temporary folder holding a full dump in "good", an empty "bad" folder and
// an empty program folder exeDir, with questions answered by Answer.
class GameFolderSteps : public ::testing::Test {
protected:
    TempDir t;
    // Members are initialised in declaration order, so t exists before these paths are built from
    // it.
    fs::path good = t.path() / "good";
    fs::path bad = t.path() / "bad";
    fs::path exeDir = t.path() / "exe";

    void SetUp() override {
        MakeDump(good);
        fs::create_directories(bad);
        fs::create_directories(exeDir);
        // The tests' support bin folder comes first on PATH, so folder pickers are looked up there
        // first. STANDIN_LOG and STANDIN_ANSWERS name the log that Pickers reads and the answers
        // file that Pick writes.
        setenv("PATH", VELKOR_SOURCE_DIR "/tests/support/bin:/usr/bin:/bin", 1);
        setenv("STANDIN_LOG", (t.path() / "standin.log").c_str(), 1);
        setenv("STANDIN_ANSWERS", (t.path() / "answers").c_str(), 1);
        // The globals are shared across tests, so they are reset here to keep queued answers or
        // counts from an earlier test from leaking in.
        g_questionsAsked = 0;
        g_questions.clear();
        g_answers.clear();
        SetAskButtonsForTesting(Answer);
    }
    // Clears the override set in SetUp so Answer does not outlive this fixture.
    void TearDown() override { SetAskButtonsForTesting(nullptr); }

    // The folder picker's answer: empty cancels.
    void Pick(const fs::path& folder) {
        // answers.pos is removed whenever a new answer is written, here and in GivingUpSaysWhy, so
        // nothing from an earlier pick stays beside the new answer.
        fs::remove(t.path() / "answers.pos");
        // A "1" line cancels, and "0 " followed by a folder chooses it; for example, Pick of a
        // folder "/t/good" writes "0 /t/good".
        std::ofstream(t.path() / "answers") << (folder.empty() ? "1" : "0 " + folder.string()) << "\n";
    }
    // Counts log lines holding --file-selection, one per folder picker shown. If the log was never
    // written, the stream fails and the count is 0.
    int Pickers() {
        int n = 0;
        std::ifstream in(t.path() / "standin.log");
        // The comparison adds as 0 or 1.
        for (std::string line; std::getline(in, line);) n += line.find("--file-selection") != std::string::npos;
        return n;
    }
};

// A folder that passes the dump check is left in place and no picker runs.
TEST_F(GameFolderSteps, GivenFolderThatIsADumpIsKept) {
    Args p = {"prog", "--game", good.string()};
    EXPECT_TRUE(ResolveGameFolder(p, false, false, exeDir));
    EXPECT_EQ(p, (Args{"prog", "--game", good.string()}));
    EXPECT_EQ(Pickers(), 0);
}

// A bad --game is explained in one question, and the queued 0 (Choose) opens the picker. The
// picked folder then replaces the value in place, and the other switches stay where they were.
TEST_F(GameFolderSteps, GivenBadFolderIsExplainedThenReplacedByTheChosenOne) {
    Pick(good);
    g_answers = {0}; // Choose
    Args p = {"prog", "--mods", "/m", "--game", bad.string()};
    EXPECT_TRUE(ResolveGameFolder(p, false, false, exeDir));
    EXPECT_EQ(p, (Args{"prog", "--mods", "/m", "--game", good.string()}));
    EXPECT_EQ(Pickers(), 1);
    // Before the picker: what is wrong with the folder given.
    ASSERT_EQ(g_questions.size(), 1u);
    // rfind from position 0 can only match at the start, so this checks that the message begins
    // with the folder, a blank line, the reason and the missing list.
    EXPECT_EQ(g_questions[0].rfind(bad.string() + "\n\nThis is not the folder of the game (no default.xex).\nMissing: "
                                   "default.xex, default.rcf",
                                   0),
              0u)
        << g_questions[0];
}

TEST_F(GameFolderSteps, ADamagedArchiveInTheGivenFolderIsNamedBeforeThePicker) {
    // Cutting one archive to 20 bytes keeps the file present but makes the damage check name it.
    fs::resize_file(good / "sound1.rcf", 20);
    Args p = {"prog", "--game", good.string()};
    // No answer is queued, so Answer returns the last button, Quit, and resolution fails before
    // any picker.
    EXPECT_FALSE(ResolveGameFolder(p, false, false, exeDir)) << "Quit";
    EXPECT_EQ(Pickers(), 0);
    ASSERT_EQ(g_questions.size(), 1u);
    EXPECT_NE(g_questions[0].find("The game files are damaged.\nsound1.rcf is cut short: 20 bytes of at least 60."),
              std::string::npos)
        << g_questions[0];
}

TEST_F(GameFolderSteps, WithoutAnyFolderPickerThePlayerIsToldOnceAndMayQuit) {
    // No zenity, no kdialog, and a video driver that shows no folder dialog.
    const fs::path empty = t.path() / "empty-bin";
    fs::create_directories(empty);
    // An empty folder on PATH means no picker command can be found.
    setenv("PATH", empty.c_str(), 1);
    const char* driver = std::getenv("SDL_VIDEO_DRIVER");
    const std::string savedDriver = driver ? driver : "";
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    // Both paths must end in the same single message, whether or not a bad folder was given first.
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "--game with a bad folder" : "no --game");
        g_questions.clear();
        g_answers = {0}; // Choose, when the bad folder is explained
        Args p = given ? Args{"prog", "--game", bad.string()} : Args{"prog"};
        EXPECT_FALSE(ResolveGameFolder(p, false, false, exeDir));
        // With a bad --game the explanation comes first and Choose leads to the no-picker message.
        // Without --game only that message appears. Either way it is shown once and resolution
        // returns false instead of asking again.
        ASSERT_EQ(g_questions.size(), given ? 2u : 1u) << "one message, no loop";
        EXPECT_EQ(g_questions.back(),
                  "No folder picker can be shown on this desktop. Install zenity or kdialog (or a desktop portal, "
                  "xdg-desktop-portal) and start the installer again, or start it with --game FOLDER.");
    }
    // Restores the caller's driver setting; PATH is set again by SetUp for the next test.
    if (savedDriver.empty()) unsetenv("SDL_VIDEO_DRIVER");
    else setenv("SDL_VIDEO_DRIVER", savedDriver.c_str(), 1);
}

// Each way of giving up says why, in both languages: what is wrong with the
// folder given, then what the picker came to.
TEST_F(GameFolderSteps, GivingUpSaysWhy) {
    // Never created, so its reason is that the folder does not exist.
    const fs::path nowhere = t.path() / "nowhere";
    const fs::path emptyBin = t.path() / "empty-bin";
    fs::create_directories(emptyBin);
    // The reason lines join their parts with spaces, where the question text in the tests above
    // uses line breaks.
    const std::string noXex = "This is not the folder of the game (no default.xex). Missing: default.xex, default.rcf, "
                              "english.rcf, sound1.rcf, sound2.rcf, shaders/";
    const std::string noXexPt = "Esta não é a pasta do jogo (não tem default.xex). Faltam: default.xex, default.rcf, "
                                "english.rcf, sound1.rcf, sound2.rcf, shaders/";
    const std::string noPicker = "No folder picker can be shown on this desktop. Install zenity or kdialog (or "
                                 "xdg-desktop-portal), or start the installer with --game FOLDER.";
    const std::string noPickerPt = "Nenhum seletor de pastas pode ser aberto neste desktop. Instale o zenity ou o "
                                   "kdialog (ou o xdg-desktop-portal), ou abra o instalador com --game PASTA.";
    struct Case {
        const char* name;
        Args args;
        std::vector<int> answers; // to the question boxes
        std::string pick;         // the picker's answer file ("" cancels)
        bool picker;              // a folder picker is there
        std::string en, pt;
    };
    // In each row the first queued answer goes to the explanation, 0 choosing and 1 quitting, and
    // the pick line goes to the picker. The reason combines what was wrong with the given folder
    // and what the picker came to.
    const std::vector<Case> cases = {
        {"quit at the explanation", {"prog", "--game", bad.string()}, {1}, "1", true, bad.string() + ": " + noXex,
         bad.string() + ": " + noXexPt},
        {"the picker cancelled after the explanation", {"prog", "--game", nowhere.string()}, {0, 1}, "1", true,
         nowhere.string() + ": This folder does not exist. No other folder was chosen.",
         nowhere.string() + ": Esta pasta não existe. Nenhuma outra pasta foi escolhida."},
        {"no folder given, the picker cancelled", {"prog"}, {1}, "1", true, "No game folder chosen.",
         "Nenhuma pasta do jogo escolhida."},
        {"a bad folder picked, then Cancel", {"prog"}, {1}, "0 " + bad.string(), true, bad.string() + ": " + noXex,
         bad.string() + ": " + noXexPt},
        {"no picker at all", {"prog", "--game", nowhere.string()}, {0}, "", false,
         nowhere.string() + ": This folder does not exist. " + noPicker,
         nowhere.string() + ": Esta pasta não existe. " + noPickerPt},
    };
    // The driver is saved so it can be restored once all cases have run, whatever it was before.
    const char* driver = std::getenv("SDL_VIDEO_DRIVER");
    const std::string savedDriver = driver ? driver : "";
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own picker answer, from the same fresh state that Pick gives.
        fs::remove(t.path() / "answers.pos");
        std::ofstream(t.path() / "answers") << c.pick << "\n";
        // Rows without a picker get the empty folder on PATH, as in the test above.
        setenv("PATH", c.picker ? VELKOR_SOURCE_DIR "/tests/support/bin:/usr/bin:/bin" : emptyBin.c_str(), 1);
        g_answers = c.answers;
        Args p = c.args;
        std::array<std::string, 2> why;
        // The optional array receives the reason, English in the first slot and Portuguese in the
        // second.
        EXPECT_FALSE(ResolveGameFolder(p, false, false, exeDir, &why));
        EXPECT_EQ(why[0], c.en);
        EXPECT_EQ(why[1], c.pt);
    }
    if (savedDriver.empty()) unsetenv("SDL_VIDEO_DRIVER");
    else setenv("SDL_VIDEO_DRIVER", savedDriver.c_str(), 1);
}

// Only the first --game value is checked and replaced; a later --game is kept as given.
TEST_F(GameFolderSteps, OnlyTheFirstGameIsChecked) {
    Pick(good);
    g_answers = {0};
    Args p = {"prog", "--game", bad.string(), "--game", "/elsewhere"};
    EXPECT_TRUE(ResolveGameFolder(p, false, false, exeDir));
    EXPECT_EQ(p, (Args{"prog", "--game", good.string(), "--game", "/elsewhere"}));
}

// Under autostart nothing is checked or asked. A bad folder passes unchanged, and with no --game
// and no dump beside the program, nothing is added.
TEST_F(GameFolderSteps, AutostartNeverAsks) {
    Args p = {"prog", "--game", bad.string()};
    EXPECT_TRUE(ResolveGameFolder(p, true, false, exeDir));
    EXPECT_EQ(p, (Args{"prog", "--game", bad.string()}));
    Args none = {"prog"};
    EXPECT_TRUE(ResolveGameFolder(none, true, false, exeDir));
    EXPECT_EQ(none, Args{"prog"}); // no dist/game next to the program
    EXPECT_EQ(Pickers(), 0);
}

// Pick of an empty path writes the cancel line. The first call has no queued answer, so it quits
// at the explanation. The second chooses, the picker is cancelled and the next question gets the
// default Quit, two questions in all. The third has no --game and the picker is cancelled.
TEST_F(GameFolderSteps, GivingUpEndsTheProgram) {
    Pick({});
    Args p = {"prog", "--game", bad.string()};
    EXPECT_FALSE(ResolveGameFolder(p, false, false, exeDir));
    EXPECT_EQ(g_questionsAsked, 1) << "Quit at the explanation";
    EXPECT_EQ(Pickers(), 0);
    g_answers = {0}; // Choose, then the picker is cancelled and Quit
    g_questionsAsked = 0;
    EXPECT_FALSE(ResolveGameFolder(p, false, false, exeDir));
    EXPECT_EQ(g_questionsAsked, 2);
    EXPECT_EQ(Pickers(), 1);
    Pick({});
    Args none = {"prog"};
    EXPECT_FALSE(ResolveGameFolder(none, false, false, exeDir));
}

// A dump in dist/game under the program folder is appended as --game after the existing words,
// without asking.
TEST_F(GameFolderSteps, DistGameNextToTheProgramIsUsed) {
    MakeDump(exeDir / "dist" / "game");
    Args p = {"prog", "x"};
    EXPECT_TRUE(ResolveGameFolder(p, false, false, exeDir));
    EXPECT_EQ(p, (Args{"prog", "x", "--game", (exeDir / "dist" / "game").string()}));
    EXPECT_EQ(Pickers(), 0);
}

TEST_F(GameFolderSteps, WithoutGameTheChosenFolderIsAppended) {
    // The chosen folder is searched one level down, and the sub-folder holding the dump is what
    // gets appended.
    Pick(t.path()); // the parent: the dump in its sub-folder "good" is found
    Args p = {"prog"};
    EXPECT_TRUE(ResolveGameFolder(p, false, false, exeDir));
    EXPECT_EQ(p, (Args{"prog", "--game", good.string()}));
}

TEST_F(GameFolderSteps, UnderAutostartAGameFolderWithoutTheRestIsStillPassed) {
    // Only the two main files: no dump check under --autostart, but it is a game folder.
    fs::create_directories(exeDir / "dist" / "game");
    // Only the two main files exist; under autostart that is enough to be passed on.
    std::ofstream(exeDir / "dist" / "game" / "default.xex") << "x";
    std::ofstream(exeDir / "dist" / "game" / "default.rcf") << "x";
    Args p = {"prog"};
    EXPECT_TRUE(ResolveGameFolder(p, true, false, exeDir));
    EXPECT_EQ(p, (Args{"prog", "--game", (exeDir / "dist" / "game").string()}));
}

// A --game with no value is left for the missing-value message: nothing is checked, nothing is
// added, and resolution succeeds.
TEST_F(GameFolderSteps, LoneGameAtTheEndIsNeitherCheckedNorCompleted) {
    Args p = {"prog", "--game"};
    EXPECT_TRUE(ResolveGameFolder(p, false, false, exeDir));
    EXPECT_EQ(p, (Args{"prog", "--game"}));
    EXPECT_EQ(Pickers(), 0);
}

} // namespace
