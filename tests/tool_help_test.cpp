// The help and usage errors of the program and the development tools, as a
// user meets them on a terminal: "--help" prints the switches on standard
// output under the program's own name and exits 0; a bad command line exits 2
// with the problem on standard error; a folder that is not there is said so.
#include "launcher/launcher.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::Quote;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `args` in a clean environment without a display, so
// that a program that wrongly opened a window or a picker would fail.
Outcome RunTool(const testsupport::TempDir& t, const fs::path& program, const std::string& args) {
    const fs::path out = t.path() / "stdout.txt", err = t.path() / "stderr.txt";
    const std::string command = "cd " + Quote(t.path()) + " && env -i PATH=/usr/bin:/bin HOME=" +
                                Quote(t.path()) + " TMPDIR=" + Quote(t.path()) + " SDL_VIDEO_DRIVER=offscreen " +
                                "timeout 60 " + Quote(program) + " " + args + " > " + Quote(out) + " 2> " + Quote(err);
    const int status = std::system(command.c_str());
    Outcome o;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = testsupport::ReadFile(out);
    o.err = testsupport::ReadFile(err);
    return o;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ToolHelp, HelpOnStandardOutputAndUsageErrorsOnStandardError) {
    testsupport::TempDir t("tool-help");
    struct Tool {
        const char* name;
        fs::path program;
        std::vector<std::string> mentions; // switches the help names
        const char* badUsage;
    };
    const fs::path build = VELKOR_BUILD_DIR;
    const Tool TOOLS[] = {
        {"velkor-art-preview", build / "velkor-art-preview", {"--game FOLDER", "--mods FOLDER", "--text"}, "--bogus"},
        {"velkor-make-dump", build / "velkor-make-dump", {"FOLDER"}, "one two"},
        {"velkor-make-payload", build / "velkor-make-payload", {"--tag TAG", "--component NAME=PATH"}, "--tag"},
        {"velkor-settings", build / "velkor-settings", {"--userdata DIR"}, "--bogus"},
        {"velkor-standin-game", build / "velkor-standin-game", {"VelkorLauncher", "PLAY"}, "--bogus"},
        {"velkor-language-pack", build / "velkor-language-pack", {"check PACK", "--game DUMP", "--out MODS"},
         "apply pack --game"},
    };
    for (const Tool& tool : TOOLS) {
        SCOPED_TRACE(tool.name);
        for (const char* help : {"--help", "-h"}) {
            const Outcome o = RunTool(t, tool.program, help);
            EXPECT_EQ(o.code, 0);
            EXPECT_EQ(o.out.rfind(std::string("Usage: ") + tool.name + " ", 0), 0u) << o.out;
            EXPECT_FALSE(Has(o.out, build.string())) << "the tool's own name, not its path";
            for (const std::string& m : tool.mentions) EXPECT_TRUE(Has(o.out, m)) << m << "\n" << o.out;
            EXPECT_EQ(o.err, "");
        }
        const Outcome bad = RunTool(t, tool.program, tool.badUsage);
        EXPECT_EQ(bad.code, 2);
        EXPECT_EQ(bad.out, "");
        EXPECT_EQ(bad.err.rfind(std::string(tool.name) + ": ", 0), 0u) << bad.err;
        EXPECT_TRUE(Has(bad.err, std::string("Try '") + tool.name + " --help'")) << bad.err;
        // One line of problem and one of the hint, never the whole help.
        EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 2) << bad.err;
    }
}

TEST(ToolHelp, TheInstallerPrintsItsSwitchesAndOpensNothing) {
    testsupport::TempDir t("launcher-help");
    const fs::path program = t.path() / "program" / "VelkorLauncher";
    fs::create_directories(program.parent_path());
    fs::copy_file(VELKOR_LAUNCHER_BIN, program);
    for (const char* args : {"--help", "-h", "--game /nowhere --help"}) {
        SCOPED_TRACE(args);
        const Outcome o = RunTool(t, program, args);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out.rfind("Usage: VelkorLauncher ", 0), 0u) << o.out;
        for (const char* s : {"--game FOLDER", "--install-dir FOLDER", "--option WORD", "--autostart", "--autofinish",
                              "--screenshot FILE", "--shots FOLDER", "VELKOR_SETUP_LANGUAGE"}) {
            EXPECT_TRUE(Has(o.out, s)) << s;
        }
        // Where the log of such a run is, and what the exit statuses mean.
        EXPECT_TRUE(Has(o.out, "Started like this, its log is: " + (program.parent_path() / "VelkorSetup.log").string() +
                                   "\n"))
            << o.out;
        EXPECT_TRUE(Has(o.out, "2 when a switch, an --option word")) << o.out;
        EXPECT_EQ(o.err, "");
        EXPECT_FALSE(fs::exists(program.parent_path() / "VelkorSetup.log")) << "nothing of the installer ran";
    }
    // "--help" as the value of another switch is that switch's value.
    EXPECT_FALSE(WantsHelp({"VelkorLauncher", "--screenshot", "--help"}));
    EXPECT_FALSE(WantsHelp({"VelkorLauncher", "--game", "-h"}));
    EXPECT_TRUE(WantsHelp({"VelkorLauncher", "--autostart", "-h"}));
}

TEST(ToolHelp, ArtPreviewSaysWhatIsWrongWithTheGameFolder) {
    testsupport::TempDir t("art-preview-reason");
    std::ofstream(t.path() / "a-file") << "x";
    struct Case {
        std::string folder;
        std::string reason;
    };
    const Case CASES[] = {
        {"/nonexistent", "velkor-art-preview: /nonexistent: No such file or directory\n"},
        {(t.path() / "a-file").string(), "velkor-art-preview: " + (t.path() / "a-file").string() + ": not a folder\n"},
    };
    for (const Case& c : CASES) {
        const Outcome o = RunTool(t, fs::path(VELKOR_BUILD_DIR) / "velkor-art-preview",
                              "--game " + Quote(c.folder) + " " + Quote(t.path() / "out.png"));
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err, c.reason);
        EXPECT_FALSE(Has(o.err, "did not finish"));
    }
}

} // namespace
