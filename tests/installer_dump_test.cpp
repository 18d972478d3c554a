// The dump check, the search under a picked parent folder, and the dump prompt
// driven through the zenity stand-in.
#include "tests/support/rcf_writer.h"
#include "tests/support/synthetic_dump.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/dialogs.h"
#include "launcher/installer/dump.h"
#include "launcher/restart.h"
#include "launcher/installer/installer.h"
#include "launcher/launcher.h"
#include "launcher/installer/setup_script.h"
#include "launcher/installer/sha256.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

void WriteFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// The synthetic dump's default.xex that this test program accepts.
std::string SyntheticXex() {
    std::string data(65536, '\0');
    data[0] = 'X', data[1] = 'E', data[2] = 'X', data[3] = '2';
    for (uint64_t i = 4; i < data.size(); ++i) data[i] = char(((i * 2654435761u) & 0xffffffffu) >> 24);
    return data;
}

// A dump folder; `skip` names the file (or "shaders") to leave out.
void MakeDump(const fs::path& folder, const std::string& skip = "", const std::string& xex = SyntheticXex()) {
    fs::create_directories(folder);
    for (const char* name : {"default.rcf", "english.rcf", "sound1.rcf", "sound2.rcf"})
        if (skip != name) testsupport::WriteSmallRcf(folder / name);
    if (skip != "default.xex") WriteFile(folder / "default.xex", xex);
    if (skip != "shaders") fs::create_directories(folder / "shaders");
}

void ExpectProblem(const DumpProblem& p, const std::vector<std::string>& lines) {
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(p.en[0], lines[0]);
    EXPECT_EQ(p.en[1], lines[1]);
    EXPECT_EQ(p.pt[0], lines[2]);
    EXPECT_EQ(p.pt[1], lines[3]);
    EXPECT_EQ(p.Ok(), lines[0].empty());
}

const std::vector<std::string> NOT_CHOSEN = {"No game folder chosen.", "", "Nenhuma pasta do jogo escolhida.", ""};
const std::string ALL_MISSING = "default.xex, english.rcf, sound1.rcf, sound2.rcf, shaders/";

std::vector<std::string> NoXex(const std::string& missing) {
    return {"This is not the folder of the game (no default.xex).", "Missing: " + missing,
            "Esta não é a pasta do jogo (não tem default.xex).", "Faltam: " + missing};
}
std::vector<std::string> Incomplete(const std::string& missing) {
    return {"The game files are incomplete.", "Missing: " + missing, "Os arquivos do jogo estão incompletos.",
            "Faltam: " + missing};
}
std::vector<std::string> WrongVersion(const std::string& shown) {
    return {"This default.xex is not the version the port supports.",
            "It needs Velkor of the Ombrax for Xbox 360 (retail disc, title 4D5A0F31); SHA-256 " + shown,
            "Este default.xex não é a versão que o port suporta.",
            "Ele precisa do Velkor of the Ombrax de Xbox 360 (disco comercial, título 4D5A0F31); SHA-256 " + shown};
}

// Each case builds its path under its own numbered folder beneath one temporary folder, so no case
// sees what another one made.
TEST(CheckDump, Verdicts) {
    TempDir t;
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"empty path", [](const fs::path&) { return fs::path(); }, NOT_CHOSEN},
        // A folder that was named is never "not chosen": what is wrong with it is said.
        {"missing folder",
         [](const fs::path& d) { return d / "nowhere"; },
         {"This folder does not exist.", "", "Esta pasta não existe.", ""}},
        {"a link to nothing",
         [](const fs::path& d) {
             // The link points at a name that is never created, so following it fails and the
             // verdict matches a folder that does not exist.
             fs::create_directories(d);
             fs::create_symlink(d / "gone", d / "link");
             return d / "link";
         },
         {"This folder does not exist.", "", "Esta pasta não existe.", ""}},
        {"a file, not a folder",
         [](const fs::path& d) {
             WriteFile(d / "file", "x");
             return d / "file";
         },
         {"This is not a folder.", "", "Isto não é uma pasta.", ""}},
        {"below a file",
         [](const fs::path& d) {
             WriteFile(d / "file", "x");
             // A path that runs through a plain file cannot exist, so it gets the missing-folder
             // verdict rather than "not a folder".
             return d / "file" / "dump";
         },
         {"This folder does not exist.", "", "Esta pasta não existe.", ""}},
        {"a link to itself",
         [](const fs::path& d) {
             fs::create_directories(d);
             // A link to itself cannot be resolved: the system's error text for too many link
             // levels becomes the second line in both languages.
             fs::create_symlink(d / "loop", d / "loop");
             return d / "loop";
         },
         {"This folder cannot be opened.", "Too many levels of symbolic links", "Esta pasta não pode ser aberta.",
          "Too many levels of symbolic links"}},
        {"only default.rcf",
         [](const fs::path& d) {
             // default.rcf is present here, so the missing list names every other part; with
             // default.xex absent the verdict is NoXex whatever the archive holds.
             WriteFile(d / "default.rcf", "RCF");
             return d;
         },
         NoXex(ALL_MISSING)},
        {"no shaders",
         [](const fs::path& d) {
             MakeDump(d, "shaders");
             return d;
         },
         Incomplete("shaders/")},
        {"shaders is a file",
         [](const fs::path& d) {
             MakeDump(d, "shaders");
             // A plain file named shaders does not count as the shaders folder, so the verdict is
             // the same as when nothing is there.
             WriteFile(d / "shaders", "");
             return d;
         },
         Incomplete("shaders/")},
        {"no english.rcf, no sound2.rcf",
         [](const fs::path& d) {
             MakeDump(d, "english.rcf");
             // With two parts missing, the list joins them with ", " in the fixed order shown by
             // ALL_MISSING.
             fs::remove(d / "sound2.rcf");
             return d;
         },
         Incomplete("english.rcf, sound2.rcf")},
        {"default.xex a symbolic link to the dump file",
         [](const fs::path& d) {
             MakeDump(d / "dump", "default.xex");
             WriteFile(d / "elsewhere" / "image.bin", SyntheticXex());
             // default.xex is a link to a file elsewhere with the accepted content: the link is
             // followed and the dump passes.
             fs::create_symlink(d / "elsewhere" / "image.bin", d / "dump" / "default.xex");
             return d / "dump";
         },
         {"", "", "", ""}},
        {"default.xex a dangling link",
         [](const fs::path& d) {
             MakeDump(d, "default.xex");
             // A dangling link, a folder and a FIFO under the name default.xex each count as a
             // missing default.xex.
             fs::create_symlink(d / "gone", d / "default.xex");
             return d;
         },
         NoXex("default.xex")},
        {"default.xex a folder",
         [](const fs::path& d) {
             MakeDump(d, "default.xex");
             fs::create_directories(d / "default.xex");
             return d;
         },
         NoXex("default.xex")},
        {"default.xex a FIFO",
         [](const fs::path& d) {
             MakeDump(d, "default.xex");
             // EXPECT rather than ASSERT: the lambda returns a path, and gtest's ASSERT macros
             // only work in functions that return void.
             EXPECT_EQ(mkfifo((d / "default.xex").c_str(), 0644), 0);
             return d;
         },
         NoXex("default.xex")},
        {"default.xex a regular file whose reading fails (works as root too)",
         [](const fs::path& d) {
             MakeDump(d, "default.xex");
             // Reading /proc/self/mem fails even for root, because this case involves no
             // permission bits. The read error gives the wrong-version verdict with "..." in place
             // of a digest.
             fs::create_symlink("/proc/self/mem", d / "default.xex");
             return d;
         },
         WrongVersion("...")},
        {"wrong default.xex",
         [](const fs::path& d) {
             // With "hello" as default.xex, the message shows the first 16 hex digits of that
             // content's SHA-256, followed by "...".
             MakeDump(d, "", "hello");
             return d;
         },
         WrongVersion("2cf24dba5fb0a30e...")},
        {"compatible",
         [](const fs::path& d) {
             MakeDump(d);
             return d;
         },
         {"", "", "", ""}},
    };
    // n names the case folders 0, 1, 2 and so on, in the order of the cases.
    int n = 0;
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case name to every failure reported inside this iteration.
        SCOPED_TRACE(c.name);
        const fs::path folder = c.make(t.path() / std::to_string(n++));
        ExpectProblem(CheckDump(folder), c.expected);
    }
}

std::vector<std::string> Damaged(const std::string& en, const std::string& pt) {
    return {"The game files are damaged.", en, "Os arquivos do jogo estão danificados.", pt};
}

// The archives of a dump written by our own writers, then damaged the ways a
// bad copy is: cut short, overwritten at the start, shorter than a header.
TEST(CheckDump, ADamagedArchiveIsNamed) {
    // Each case writes a fresh synthetic dump into its own numbered folder and damages one
    // archive. Then CheckDump must name that archive and say how it is damaged.
    TempDir t;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::vector<std::string> expected;
    };
    // resize_file cuts the file to `size` bytes, the way an interrupted copy would leave it.
    const auto truncate = [](const fs::path& file, uintmax_t size) { fs::resize_file(file, size); };
    // An empty expected list marks the cut-to-1,000 case: its needed size depends on the archive's
    // directory, so it is checked after the continue below.
    const std::vector<Case> cases = {
        {"sound",
         [](const fs::path&) {},
         {"", "", "", ""}},
        {"default.rcf cut to 1,000 bytes",
         [&](const fs::path& d) { truncate(d / "default.rcf", 1000); },
         {}},
        {"english.rcf shorter than a header",
         [&](const fs::path& d) { truncate(d / "english.rcf", 10); },
         Damaged("english.rcf is cut short: 10 bytes of at least 60.",
                 "english.rcf está incompleto: 10 bytes de pelo menos 60.")},
        {"sound2.rcf overwritten at the start",
         [](const fs::path& d) {
             std::fstream f(d / "sound2.rcf", std::ios::in | std::ios::out | std::ios::binary);
             // Only the first 14 bytes are overwritten in place; the file keeps its length, so
             // only the header check can fail.
             f.write("not an archive", 14);
         },
         Damaged("sound2.rcf is not an RCF archive (its header is wrong).",
                 "sound2.rcf não é um arquivo RCF (o cabeçalho está errado).")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = t.path() / std::to_string(n++);
        std::string error;
        // ASSERT ends the whole test if the writer fails, and reports the writer's error, since a
        // damaged copy of nothing proves nothing.
        ASSERT_TRUE(testsupport::WriteSyntheticDump(folder, error)) << error;
        c.damage(folder);
        const DumpProblem problem = CheckDump(folder);
        if (!c.expected.empty()) {
            ExpectProblem(problem, c.expected);
            continue;
        }
        // The entries of the archive lie beyond the cut: the verdict says how
        // much the directory needs.
        EXPECT_EQ(problem.en[0], "The game files are damaged.");
        EXPECT_EQ(problem.en[1].rfind("default.rcf is cut short: 1000 bytes of at least ", 0), 0u) << problem.en[1];
        EXPECT_EQ(problem.pt[0], "Os arquivos do jogo estão danificados.");
        EXPECT_EQ(problem.pt[1].rfind("default.rcf está incompleto: 1000 bytes de pelo menos ", 0), 0u)
            << problem.pt[1];
        // The needed size is the last word of the line: for "... at least 4096." stoull reads 4096
        // and stops at the period.
        const uint64_t needed = std::stoull(problem.en[1].substr(problem.en[1].rfind(' ') + 1));
        EXPECT_GT(needed, 1000u);
        std::error_code ec;
        // Folder "0" belongs to the first case, which does no damage, so its default.rcf size is
        // the whole archive the needed size may not exceed.
        EXPECT_LE(needed, fs::file_size(t.path() / "0" / "default.rcf", ec)) << "never beyond the whole archive";
    }
}

// Root reads every file: as root, the check runs as an unprivileged user.
TEST(CheckDump, UnreadableXexIsTheWrongVersionWithNoDigest) {
    // The folder is made under a base taken from testsupport::ReachableTempBase, then given to the
    // unprivileged user before the check runs as that user.
    TempDir t("velkor", testsupport::ReachableTempBase());
    MakeDump(t.path());
    // With no permission bits, opening default.xex fails for a normal user, which must give the
    // wrong version with "..." and no digest.
    fs::permissions(t.path() / "default.xex", fs::perms::none);
    ASSERT_TRUE(testsupport::GiveToUnprivilegedUser(t.path()));
    testsupport::AsUnprivilegedUser([&] { ExpectProblem(CheckDump(t.path()), WrongVersion("...")); });
}

TEST(CheckDump, SyntheticXexHasTheExpectedDigest) {
    TempDir t;
    WriteFile(t.path() / "x", SyntheticXex());
    // The digest is a compiled-in constant: if SyntheticXex changes, VELKOR_SYNTHETIC_XEX_SHA256
    // must change with it, or every compatible case here fails.
    EXPECT_EQ(Sha256File(t.path() / "x"), VELKOR_SYNTHETIC_XEX_SHA256);
}

// FindDumpIn returns the folder itself when it holds a dump, else a direct sub-folder that does,
// else the folder unchanged; it looks only one level down.
TEST(FindDumpIn, PicksTheFolderOrADirectSubFolder) {
    TempDir t;
    MakeDump(t.path() / "dump");
    MakeDump(t.path() / "deep" / "one" / "dump");
    // A folder named default.xex is not a dump, so these decoys must never be picked.
    fs::create_directories(t.path() / "decoy" / "default.xex"); // a folder named default.xex
    fs::create_directories(t.path() / "decoyparent" / "decoy" / "default.xex");

    EXPECT_EQ(FindDumpIn(t.path() / "dump"), t.path() / "dump");
    // The parent holds no dump itself but its sub-folder "dump" does, so the search takes that
    // sub-folder.
    EXPECT_EQ(FindDumpIn(t.path()), t.path() / "dump");
    // The dump under deep sits two levels down, beyond the one-level search, so deep comes back
    // unchanged.
    EXPECT_EQ(FindDumpIn(t.path() / "deep"), t.path() / "deep");
    EXPECT_EQ(FindDumpIn(t.path() / "deep" / "one"), t.path() / "deep" / "one" / "dump");
    EXPECT_EQ(FindDumpIn(t.path() / "decoyparent"), t.path() / "decoyparent");
    // A missing folder comes back as given; CheckDump then reports what is wrong with it.
    EXPECT_EQ(FindDumpIn(t.path() / "missing"), t.path() / "missing");
}

TEST(AskButtons, WithoutAMessageBoxSystemItAnswersMinusOne) {
    // The offscreen SDL driver can show no message box, so AskButtons answers -1 whether or not a
    // warning is asked for.
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    EXPECT_EQ(AskButtons("title", "text", {"Yes", "No"}, false), -1);
    EXPECT_EQ(AskButtons("title", "text", {"Only"}, true), -1);
}

// --- The prompt ---------------------------------------------------------------

struct Question {
    std::string title, text;
    std::vector<std::string> buttons;
    bool warning;
};
// Shared by RecordQuestion and the AskForDump tests: each question asked is appended to
// g_questions, and answers are taken from the front of g_answers.
std::vector<Question> g_questions;
std::vector<int> g_answers;

// Records every question, then answers with the next queued value. With the queue empty it answers
// -1, the same answer AskButtons gives when no message box can be shown.
int RecordQuestion(const char* title, const std::string& text, std::initializer_list<const char*> buttons,
                   bool warning) {
    g_questions.push_back({title, text, std::vector<std::string>(buttons.begin(), buttons.end()), warning});
    if (g_answers.empty()) return -1;
    const int a = g_answers.front();
    g_answers.erase(g_answers.begin());
    return a;
}

// The language variables the prompt looks at, cleared before each case so a developer's locale
// cannot change which texts are expected.
const char* const LANGUAGE_VARS[] = {"VELKOR_SETUP_LANGUAGE", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

class AskForDumpTest : public ::testing::Test {
protected:
    TempDir t;
    // This initialiser uses t, so t must stay declared first: members are built in declaration
    // order.
    fs::path standinLog = t.path() / "standin.log";

    void SetUp() override {
        setenv("PATH", VELKOR_SOURCE_DIR "/tests/support/bin:/usr/bin:/bin", 1);
        setenv("STANDIN_LOG", standinLog.c_str(), 1);
        setenv("STANDIN_ANSWERS", (t.path() / "answers").c_str(), 1);
        for (const char* v : LANGUAGE_VARS) unsetenv(v);
        g_questions.clear();
        g_answers.clear();
        // Every question the prompt asks goes to RecordQuestion instead of a real dialog; TearDown
        // removes the hook so later tests get the real AskButtons.
        SetAskButtonsForTesting(RecordQuestion);
    }
    void TearDown() override { SetAskButtonsForTesting(nullptr); }

    // Answers of the folder picker, one per call: "1" cancels, "0 <folder>" picks.
    void Picks(const std::vector<std::string>& answers) {
        // The .pos file beside the answers is removed before a new list is written. Each picker
        // call takes the next line of the list in order.
        fs::remove(t.path() / "answers.pos");
        std::ofstream out(t.path() / "answers");
        for (const std::string& a : answers) out << a << "\n";
    }
    // Only log lines carrying --file-selection are folder-picker calls; any other logged call is
    // left out of the count.
    std::vector<std::string> PickerCalls() {
        std::vector<std::string> calls;
        std::ifstream in(standinLog);
        for (std::string line; std::getline(in, line);)
            if (line.find("--file-selection") != std::string::npos) calls.push_back(line);
        return calls;
    }
};

const char* const EN_PROMPT =
    "Choose the folder of your Velkor of the Ombrax (Xbox 360): the one with default.xex and default.rcf";
const char* const PT_PROMPT =
    "Escolha a pasta do seu Velkor of the Ombrax (Xbox 360): a que tem default.xex e default.rcf";
const char* const EN_TITLE = "Velkor of the Ombrax: Lumenfall - Setup";
const char* const PT_TITLE = "Velkor of the Ombrax: Lumenfall - Instalação";
const char* const EN_NEED =
    "The installer needs the folder of your Velkor of the Ombrax (Xbox 360) to go on: the game is built from "
    "it, and no game file comes with the installer.\n\nChoose the folder now?";
const char* const PT_NEED =
    "O instalador precisa da pasta do seu Velkor of the Ombrax (Xbox 360) para continuar: o jogo é montado a "
    "partir dela, e nenhum arquivo do jogo vem no instalador.\n\nEscolher a pasta agora?";

// The picker is cancelled, and the "Choose / Quit" question is answered 1, which is Quit, so
// AskForDump gives up and returns an empty path after a single picker call.
TEST_F(AskForDumpTest, CancelThenQuit) {
    Picks({"1"});
    g_answers = {1};
    EXPECT_TRUE(AskForDump(nullptr).empty());
    ASSERT_EQ(g_questions.size(), 1u);
    EXPECT_EQ(g_questions[0].title, EN_TITLE);
    EXPECT_EQ(g_questions[0].text, EN_NEED);
    EXPECT_EQ(g_questions[0].buttons, (std::vector<std::string>{"Choose", "Quit"}));
    EXPECT_FALSE(g_questions[0].warning);
    const auto calls = PickerCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("\"zenity\""), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find(std::string("\"--title=") + EN_PROMPT + "\""), std::string::npos) << calls[0];
}

// Cancel, then answer 0, which is Choose, to the single question, then the second picker answer
// picks the good folder: two picker calls, one question.
TEST_F(AskForDumpTest, CancelThenChooseThenAGoodFolder) {
    MakeDump(t.path() / "good");
    Picks({"1", "0 " + (t.path() / "good").string()});
    g_answers = {0};
    EXPECT_EQ(AskForDump(nullptr), t.path() / "good");
    EXPECT_EQ(g_questions.size(), 1u);
    EXPECT_EQ(PickerCalls().size(), 2u);
}

// Answer -1 means the question could not be shown, which ends the loop: the queued second picker
// answer is never used.
TEST_F(AskForDumpTest, AQuestionThatCannotBeShownEndsTheLoop) {
    Picks({"1", "0 " + t.path().string()});
    g_answers = {-1};
    EXPECT_TRUE(AskForDump(nullptr).empty());
    EXPECT_EQ(PickerCalls().size(), 1u);
}

// The wrong folder gets a warning with Retry and Cancel. Answer 0 retries, and picking the parent
// "games" yields its sub-folder velkor through the one-level search.
TEST_F(AskForDumpTest, WrongFolderThenRetryThenAGoodFolder) {
    fs::create_directories(t.path() / "wrong");
    MakeDump(t.path() / "games" / "velkor");
    Picks({"0 " + (t.path() / "wrong").string(), "0 " + (t.path() / "games").string()});
    g_answers = {0};
    EXPECT_EQ(AskForDump(nullptr), t.path() / "games" / "velkor"); // the parent picks its sub-folder
    ASSERT_EQ(g_questions.size(), 1u);
    EXPECT_EQ(g_questions[0].title, EN_TITLE);
    // The warning text is the folder, a blank line, the two verdict lines, a blank line and a
    // hint. default.rcf is listed as missing here because the folder is empty.
    EXPECT_EQ(g_questions[0].text,
              (t.path() / "wrong").string() +
                  "\n\nThis is not the folder of the game (no default.xex).\nMissing: default.xex, default.rcf, "
                  "english.rcf, sound1.rcf, sound2.rcf, shaders/" +
                  "\n\nChoose the folder with the files of your game disc (default.xex, default.rcf, english.rcf, "
                  "sound1.rcf, sound2.rcf and shaders/).");
    EXPECT_EQ(g_questions[0].buttons, (std::vector<std::string>{"Retry", "Cancel"}));
    EXPECT_TRUE(g_questions[0].warning);
}

// A dump whose default.xex is "hello" gets the wrong-version warning; answer 1, which is Cancel,
// ends with an empty path.
TEST_F(AskForDumpTest, WrongVersionThenCancel) {
    MakeDump(t.path() / "old", "", "hello");
    Picks({"0 " + (t.path() / "old").string()});
    g_answers = {1};
    EXPECT_TRUE(AskForDump(nullptr).empty());
    ASSERT_EQ(g_questions.size(), 1u);
    EXPECT_EQ(g_questions[0].text,
              (t.path() / "old").string() +
                  "\n\nThis default.xex is not the version the port supports.\nIt needs Velkor of the Ombrax for "
                  "Xbox 360 (retail disc, title 4D5A0F31); SHA-256 2cf24dba5fb0a30e...\n\nChoose the folder "
                  "with the files of your game disc (default.xex, default.rcf, english.rcf, sound1.rcf, "
                  "sound2.rcf and shaders/).");
}

TEST_F(AskForDumpTest, LanguageFollowsTheEnvironment) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        bool pt;
    };
    // The first set, non-empty variable in the LANGUAGE_VARS order decides. An empty one is
    // skipped, and only a value starting with pt, in any case, gives Portuguese. For example,
    // LC_MESSAGES=de_DE beats LANG=pt_BR and gives English.
    const std::vector<Case> cases = {
        {{}, false},
        {{{"LANGUAGE", "pt_BR"}, {"LANG", "en_US.UTF-8"}}, true},
        {{{"VELKOR_SETUP_LANGUAGE", "en"}, {"LANG", "pt_BR"}}, false},
        {{{"VELKOR_SETUP_LANGUAGE", ""}, {"LANGUAGE", ""}, {"LC_ALL", "PT_pt"}}, true},
        {{{"LC_MESSAGES", "de_DE"}, {"LANG", "pt_BR"}}, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a clean environment and an empty log, so PickerCalls sees only
        // this case's picker call.
        for (const char* v : LANGUAGE_VARS) unsetenv(v);
        for (const auto& [name, value] : c.env) setenv(name, value, 1);
        fs::remove(standinLog);
        g_questions.clear();
        Picks({"1"});
        g_answers = {1};
        SCOPED_TRACE(c.pt ? "Portuguese" : "English");
        EXPECT_TRUE(AskForDump(nullptr).empty());
        ASSERT_EQ(g_questions.size(), 1u);
        EXPECT_EQ(g_questions[0].title, c.pt ? PT_TITLE : EN_TITLE);
        EXPECT_EQ(g_questions[0].text, c.pt ? PT_NEED : EN_NEED);
        EXPECT_EQ(g_questions[0].buttons,
                  (c.pt ? std::vector<std::string>{"Escolher", "Sair"} : std::vector<std::string>{"Choose", "Quit"}));
        const auto calls = PickerCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NE(calls[0].find(std::string("--title=") + (c.pt ? PT_PROMPT : EN_PROMPT)), std::string::npos);
    }
}

// With Portuguese chosen, both the verdict lines and the closing hint are in Portuguese, as are
// the Retry and Cancel buttons.
TEST_F(AskForDumpTest, PortugueseProblemText) {
    setenv("LANGUAGE", "pt_BR", 1);
    MakeDump(t.path() / "partial", "shaders");
    Picks({"0 " + (t.path() / "partial").string()});
    g_answers = {1};
    EXPECT_TRUE(AskForDump(nullptr).empty());
    ASSERT_EQ(g_questions.size(), 1u);
    EXPECT_EQ(g_questions[0].text,
              (t.path() / "partial").string() +
                  "\n\nOs arquivos do jogo estão incompletos.\nFaltam: shaders/\n\nEscolha a pasta com os arquivos "
                  "do seu disco do jogo (default.xex, default.rcf, english.rcf, sound1.rcf, sound2.rcf e shaders/).");
    EXPECT_EQ(g_questions[0].buttons, (std::vector<std::string>{"Tentar de novo", "Cancelar"}));
}

TEST_F(AskForDumpTest, ChoosingAnotherGameFolderRestartsWithIt) {
    // The installer is restarted in place with the folder chosen: this
    // program again, after the window has closed.
    g_passArgs = {"--mods", "/m"};
    // Clears any restart request left from before, so RestartProgram starts out empty.
    ClearRestart();

    Picks({"1"});
    g_answers = {1};
    // A cancelled choice leaves the passed arguments as they were and asks for no restart.
    ChooseInstallerGameFolder();
    EXPECT_EQ(g_passArgs, (std::vector<std::string>{"--mods", "/m"}));
    EXPECT_TRUE(RestartProgram().empty());

    MakeDump(t.path() / "dump");
    Picks({"0 " + (t.path() / "dump").string()});
    ChooseInstallerGameFolder();
    // Choosing a dump replaces the passed arguments with --game and the folder, dropping the
    // earlier --mods.
    EXPECT_EQ(g_passArgs, (std::vector<std::string>{"--game", (t.path() / "dump").string()}));
    // The restart runs this same executable, compared through canonical paths since /proc/self/exe
    // is a link.
    EXPECT_EQ(fs::canonical(RestartProgram()), fs::canonical("/proc/self/exe"));
    ASSERT_GE(RestartArguments().size(), 2u);
    EXPECT_EQ(RestartArguments()[0], "--game");
    EXPECT_EQ(RestartArguments()[1], (t.path() / "dump").string());
    ClearRestart();
    g_passArgs.clear();
}

// InstalledGameFolder prefers a copy in the play folder's game sub-folder, then the folder
// remembered in settings.toml if it holds a dump, and otherwise returns nothing.
TEST(InstalledGameFolder, CopyThenRememberedFolderThenNothing) {
    TempDir t;
    // In single-file mode the play folder is the install folder itself, which the next assertion
    // holds.
    g_inst.bundle = true;
    g_inst.installDir = t.path() / "install";
    const fs::path play = PlayDir();
    ASSERT_EQ(play, g_inst.installDir);
    EXPECT_TRUE(InstalledGameFolder().empty());

    MakeDump(t.path() / "mydump");
    WriteFile(play / "userdata" / "settings.toml", "[paths]\ngame = \"" + (t.path() / "mydump").string() + "\"\n");
    EXPECT_EQ(InstalledGameFolder(), t.path() / "mydump");

    // Only default.xex and default.rcf need to exist for the copy to count, and once present it
    // wins over the remembered folder.
    WriteFile(play / "game" / "default.xex", "x"); // only the two main files are looked at here
    WriteFile(play / "game" / "default.rcf", "x");
    EXPECT_EQ(InstalledGameFolder(), play / "game");

    fs::remove_all(play / "game");
    WriteFile(play / "userdata" / "settings.toml", "[paths]\ngame = \"" + (t.path() / "gone").string() + "\"\n");
    // The copy is gone and the remembered folder does not exist, so there is no game folder.
    EXPECT_TRUE(InstalledGameFolder().empty());
    // g_inst is global state, so it is reset here for the tests that run afterwards.
    g_inst.bundle = false;
    g_inst.installDir.clear();
}

} // namespace
