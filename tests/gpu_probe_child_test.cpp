// The DLSS probe child mode: "VelkorLauncher --probe-dlss <folder> <result>",
// with stand-in modules of our own built by this test.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/gpu/gpu_probe.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

// A stand-in DLSS module: its probe creates the data folder it is given and
// writes a log file into it, as NGX does (so the test sees it removed
// afterwards), names a GPU and reports both folders.
const char* const MODULE_SOURCE = R"(
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>
static void Narrow(const wchar_t* w, char* out, size_t size) {
    size_t i = 0;
    for (; w && w[i] && i + 1 < size; ++i) out[i] = (char)w[i];
    out[i] = 0;
}
__attribute__((visibility("default")))
int32_t PROBE_NAME(const wchar_t* moduleDir, const wchar_t* dataPath, char* gpu, uint32_t gpuSize,
                   char* reason, uint32_t reasonSize) {
    char module[512], data[512];
    Narrow(moduleDir, module, sizeof module);
    Narrow(dataPath, data, sizeof data);
    mkdir(data, 0755);
    /* NGX writes its log into the data folder. */
    char log[600];
    snprintf(log, sizeof log, "%s/nvsdk_ngx.log", data);
    FILE* f = fopen(log, "w");
    if (f) {
        fputs("NGX was here\n", f);
        fclose(f);
    }
    /* Who may change the data folder, noted beside the module. */
    struct stat st;
    char note[600];
    snprintf(note, sizeof note, "%s/data-mode.txt", module);
    if (lstat(data, &st) == 0 && (f = fopen(note, "w"))) {
        fprintf(f, "%o %d\n", (unsigned)(st.st_mode & 07777), (int)st.st_uid);
        fclose(f);
    }
#ifdef HOLD
    /* A check that takes its time: says it has started, waits for the test's
       go, then tells whether its data folder is still its own. */
    char flag[600];
    snprintf(flag, sizeof flag, "%s/started", module);
    if ((f = fopen(flag, "w"))) fclose(f);
    snprintf(flag, sizeof flag, "%s/go", module);
    for (int i = 0; i < 600000 && access(flag, F_OK) != 0; ++i) usleep(1000);
    struct stat logNow;
    snprintf(gpu, gpuSize, "Stand-in GPU");
    snprintf(reason, reasonSize, "data %s %s", data, stat(log, &logNow) == 0 ? "kept" : "lost");
    return ANSWER;
#endif
#ifdef FILL
    memset(gpu, 'g', gpuSize);
    memset(reason, 'r', reasonSize);
#else
    snprintf(gpu, gpuSize, "Stand-in GPU");
    snprintf(reason, reasonSize, "module %s data %s", module, data);
#endif
    return ANSWER;
}
)";

// Builds libVelkorDlss.so into `folder` with the given compiler definitions.
void BuildModule(const fs::path& folder, const std::string& defines) {
    // The module is compiled with the system cc. The defines pick the exported name (PROBE_NAME),
    // the returned answer (ANSWER) and the FILL or HOLD variant of the source.
    fs::create_directories(folder);
    const fs::path source = folder / "module.c";
    // The temporary stream is flushed and closed at the end of this statement, before cc reads the
    // file.
    std::ofstream(source) << MODULE_SOURCE;
    const std::string command = "cc -shared -fPIC -o '" + (folder / "libVelkorDlss.so").string() + "' '" +
                                source.string() + "' " + defines;
    // A failed build ends only BuildModule; the calling test goes on and fails at its own checks.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Lines come back without newlines; a missing file gives an empty vector, so size checks fail
// instead of throwing.
std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs `program` with `args` and TMPDIR = `tmp`; returns its exit status.
int RunProgram(const std::vector<std::string>& args, const fs::path& tmp, const std::string& extraEnv = "",
               const fs::path& program = VELKOR_LAUNCHER_BIN) {
    // The program runs from inside tmp with TMPDIR pointing there. extraEnv goes unquoted onto the
    // env command line, so it must carry its own quoting.
    std::string command = "cd '" + tmp.string() + "' && env TMPDIR='" + tmp.string() + "' " + extraEnv + " '" +
                          program.string() + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    const int status = std::system(command.c_str());
    // A program ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// TMPDIR points at the test's own folder while it runs, so the data folder VelkorRecomp_ngx made
// by RunDlssProbe appears under t.path(), where the tests look for it. TearDown unsets TMPDIR
// rather than restoring an earlier value.
class ProbeTest : public ::testing::Test {
protected:
    TempDir t;
    void SetUp() override { setenv("TMPDIR", t.path().c_str(), 1); }
    void TearDown() override { unsetenv("TMPDIR"); }
};

// The cases expect exit code 0 for any non-zero answer and 1 for zero. The result file holds the
// answer as a number, the GPU name and the module's reason text.
TEST_F(ProbeTest, ModuleAnswers) {
    struct Case {
        const char* name;
        const char* defines;
        int code;
        std::string line1, line2;
    };
    const std::vector<Case> cases = {
        {"available", "-DPROBE_NAME=VelkorDlss_Probe -DANSWER=1", 0, "1", "Stand-in GPU"},
        {"not available", "-DPROBE_NAME=VelkorDlss_Probe -DANSWER=0", 1, "0", "Stand-in GPU"},
        {"any non-zero answer", "-DPROBE_NAME=VelkorDlss_Probe -DANSWER=7", 0, "7", "Stand-in GPU"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds in its own folder, so one case's library never replaces another's.
        const fs::path folder = t.path() / c.name;
        BuildModule(folder, c.defines);
        const fs::path result = t.path() / (std::string(c.name) + ".txt");
        EXPECT_EQ(RunDlssProbe(folder, result), c.code);
        const auto lines = Lines(result);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], c.line1);
        EXPECT_EQ(lines[1], c.line2);
        // The module reports the folders it was handed. With nothing planted, the data folder is
        // the shared name under TMPDIR.
        EXPECT_EQ(lines[2], "module " + folder.string() + " data " + (t.path() / "VelkorRecomp_ngx").string());
        // The module wrote its log into that folder, so the folder's absence shows it was removed
        // together with its contents.
        EXPECT_FALSE(fs::exists(t.path() / "VelkorRecomp_ngx")) << "the data folder is removed";
    }
}

TEST_F(ProbeTest, MissingEntryPoint) {
    BuildModule(t.path() / "m", "-DPROBE_NAME=SomethingElse -DANSWER=1");
    EXPECT_EQ(RunDlssProbe(t.path() / "m", t.path() / "r.txt"), 1);
    EXPECT_EQ(Lines(t.path() / "r.txt"), (std::vector<std::string>{"0", "", "libVelkorDlss.so has no VelkorDlss_Probe"}));
}

TEST_F(ProbeTest, BuffersFilledToTheEndAreCutToTheirSize) {
    BuildModule(t.path() / "m", "-DPROBE_NAME=VelkorDlss_Probe -DANSWER=1 -DFILL");
    // With FILL the module writes over its whole buffers with no terminating zero, yet the result
    // holds 255 name and 511 reason characters.
    EXPECT_EQ(RunDlssProbe(t.path() / "m", t.path() / "r.txt"), 0);
    EXPECT_EQ(Lines(t.path() / "r.txt"), (std::vector<std::string>{"1", std::string(255, 'g'), std::string(511, 'r')}));
}

TEST_F(ProbeTest, ResultFileThatCannotBeWrittenStillGivesTheExitCode) {
    BuildModule(t.path() / "m", "-DPROBE_NAME=VelkorDlss_Probe -DANSWER=1");
    // The result's folder does not exist, so nothing can be written, but the exit code still
    // follows the answer 1.
    EXPECT_EQ(RunDlssProbe(t.path() / "m", t.path() / "no" / "such" / "r.txt"), 0);
}

TEST_F(ProbeTest, ProgramWithoutModuleReportsTheLoaderMessage) {
    const fs::path result = t.path() / "r.txt";
    // The real launcher with a folder that has no module exits with 1. Its third line carries the
    // loader's message, including the library path and the system error text.
    EXPECT_EQ(RunProgram({"--probe-dlss", "/nonexistent", result.string()}, t.path()), 1);
    const auto lines = Lines(result);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "");
    EXPECT_NE(lines[2].find("/nonexistent/libVelkorDlss.so"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("No such file or directory"), std::string::npos) << lines[2];
}

TEST_F(ProbeTest, ProgramWithAnAvailableModule) {
    BuildModule(t.path() / "m", "-DPROBE_NAME=VelkorDlss_Probe -DANSWER=1");
    const fs::path result = t.path() / "r.txt";
    EXPECT_EQ(RunProgram({"--probe-dlss", (t.path() / "m").string(), result.string()}, t.path()), 0);
    const auto lines = Lines(result);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[1], "Stand-in GPU");
    EXPECT_FALSE(fs::exists(t.path() / "VelkorRecomp_ngx"));
}

// Not exactly "--probe-dlss <folder> <result>" as the whole command line: not
// the probe, and not an installer either. The command line is refused (status
// 2, the reason in the log) before anything starts: no result file, no prompt.
TEST_F(ProbeTest, OtherCommandLinesAreNotTheProbe) {
    BuildModule(t.path() / "m", "-DPROBE_NAME=VelkorDlss_Probe -DANSWER=1");
    const std::string module = (t.path() / "m").string();
    const std::string result = (t.path() / "r.txt").string();
    const std::string probeMisused =
        "--probe-dlss is only for the installer itself, alone with a folder and a file (see VelkorLauncher --help)";
    struct Case {
        std::vector<std::string> args;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {{"--probe-dlss", "a"}, probeMisused},
        {{"--probe-dlss", module}, probeMisused},
        {{"--probe-dlss", module, result, "extra"}, probeMisused},
        {{"--autofinish", "--probe-dlss", module, result}, probeMisused},
        {{"--PROBE-DLSS", module, result}, "unknown switch '--PROBE-DLSS' (see VelkorLauncher --help)"},
    };
    // The installer writes its log next to itself: run a copy.
    const fs::path program = t.path() / "program" / "VelkorLauncher";
    // The copy sits alone in its own folder, so the VelkorSetup.log read below can only be the one
    // it wrote.
    fs::create_directories(program.parent_path());
    fs::copy_file(VELKOR_LAUNCHER_BIN, program);
    const fs::path standinLog = t.path() / "standin.log";
    // VELKOR_SOURCE_DIR must be a string-literal macro, since it is joined to the literals around
    // it. PATH puts tests/support/bin first, and STANDIN_LOG is the file the test reads to see
    // whether a dialog tool ran. HOME and XDG_CONFIG_HOME point into the temporary folder.
    const std::string env = "PATH='" VELKOR_SOURCE_DIR "/tests/support/bin:/usr/bin:/bin' STANDIN_LOG='" +
                            standinLog.string() + "' SDL_VIDEO_DRIVER=offscreen HOME='" + t.path().string() +
                            "' XDG_CONFIG_HOME='" + t.path().string() + "'";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " with " + std::to_string(c.args.size()) + " arguments");
        // Removed before each case so a log left by an earlier case cannot fail this one.
        fs::remove(standinLog);
        EXPECT_EQ(RunProgram(c.args, t.path(), env, program), 2);
        EXPECT_FALSE(fs::exists(result)) << "no result file";
        EXPECT_FALSE(fs::exists(standinLog)) << "no dialog tool ran";
        std::ifstream log(program.parent_path() / "VelkorSetup.log");
        std::string first;
        std::getline(log, first);
        EXPECT_EQ(first, "[launcher] command line refused: " + c.refusal);
    }
}

// A second check of the same user (a second installer) while the first one
// runs: it leaves the first one's data folder alone, takes one of its own and
// removes only that; the installer side of the second check removes nothing
// of the first either. The first check finds its folder as it left it.
TEST_F(ProbeTest, ASecondCheckLeavesTheFirstOnesDataFolderAlone) {
    // The HOLD module marks started and then waits for go; the other module answers at once.
    BuildModule(t.path() / "slow", "-DPROBE_NAME=VelkorDlss_Probe -DANSWER=1 -DHOLD");
    BuildModule(t.path() / "m", "-DPROBE_NAME=VelkorDlss_Probe -DANSWER=1");
    const fs::path shared = t.path() / "VelkorRecomp_ngx";
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    // _Exit ends the forked copy at once with the probe's code, without running the exit handlers
    // and static destructors it inherited from the test process.
    if (first == 0) std::_Exit(RunDlssProbe(t.path() / "slow", t.path() / "first.txt"));
    // Waits up to about two minutes for started, so the first check holds the shared folder before
    // the second begins.
    for (int i = 0; i < 120000 && !fs::exists(t.path() / "slow" / "started"); ++i) usleep(1000);
    ASSERT_TRUE(fs::exists(t.path() / "slow" / "started"));

    // The test expects the second check, run from this process, to get the shared name with this
    // process's id appended.
    const fs::path own = t.path() / ("VelkorRecomp_ngx_" + std::to_string(getpid()));
    EXPECT_EQ(RunDlssProbe(t.path() / "m", t.path() / "second.txt"), 0);
    // The cleanup for this process id must remove the second check's folder only; the first
    // check's log must stay in the shared folder.
    RemoveProbeDataFolders(t.path(), getpid());
    const auto second = Lines(t.path() / "second.txt");
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[2], "module " + (t.path() / "m").string() + " data " + own.string());
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(shared / "nvsdk_ngx.log")) << "the first check's data folder was removed";

    // The go file lets the slow module finish. Its reason says kept only if its log in the shared
    // folder survived.
    std::ofstream(t.path() / "slow" / "go") << "go\n";
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Lines(t.path() / "first.txt"),
              (std::vector<std::string>{"1", "Stand-in GPU", "data " + shared.string() + " kept"}));
    EXPECT_FALSE(fs::exists(shared));
    // What a killed check left is removed by the installer side.
    fs::create_directory(shared);
    std::ofstream(shared / "nvsdk_ngx.log") << "left\n";
    RemoveProbeDataFolders(t.path(), first);
    EXPECT_FALSE(fs::exists(shared));
}

// Whatever stands in the shared temporary folder under the data folder's name
// and is not this user's own folder (a link, a file, another user's folder)
// is never handed to the module: the child makes a private folder named with
// its process id instead, and removes it afterwards. A folder of this user's
// that others can write to is made anew, private.
TEST_F(ProbeTest, PlantedDataFolderIsNeverUsed) {
    BuildModule(t.path() / "m", "-DPROBE_NAME=VelkorDlss_Probe -DANSWER=1");
    const fs::path shared = t.path() / "VelkorRecomp_ngx";
    const fs::path own = t.path() / ("VelkorRecomp_ngx_" + std::to_string(getpid()));
    const fs::path canary = t.path() / "canary";
    // asRoot cases need another owner, which only root can give through chown. usedAsItIs says
    // whether the shared name should reach the module. plant is a capture-less lambda converted to
    // a function pointer.
    struct Case {
        const char* what;
        bool asRoot; // needs another user's folder
        bool usedAsItIs;
        void (*plant)(const fs::path& shared, const fs::path& canary);
    };
    const Case cases[] = {
        {"a link to another folder", false, false,
         [](const fs::path& s, const fs::path& c) { fs::create_directory_symlink(c, s); }},
        {"a file", false, false, [](const fs::path& s, const fs::path&) { std::ofstream(s) << "a file\n"; }},
        {"another user's folder", true, false,
         [](const fs::path& s, const fs::path&) {
             fs::create_directory(s);
             std::ofstream(s / "theirs.txt") << "theirs\n";
             // Handing the folder to uid 65534 gives it an owner other than the root user running
             // the test; a failed ASSERT ends only this lambda.
             ASSERT_EQ(chown(s.c_str(), 65534, 65534), 0);
             fs::permissions(s, fs::perms::all);
         }},
        {"this user's folder, writable by others", false, true,
         [](const fs::path& s, const fs::path&) {
             fs::create_directory(s);
             std::ofstream(s / "planted.txt") << "planted\n";
             fs::permissions(s, fs::perms::all);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without root the other-owner case is left out rather than failed.
        if (c.asRoot && geteuid() != 0) continue; // no other user's folder can be made
        std::error_code ec;
        // remove_all removes a planted symlink itself, not the canary it points to.
        fs::remove_all(shared, ec);
        fs::remove_all(canary, ec);
        fs::create_directories(canary);
        std::ofstream(canary / "keep.txt") << "untouched\n";
        c.plant(shared, canary);
        // lstat records the planted entry itself rather than a link's target, so its inode and
        // owner can be compared after the probe.
        struct stat before {};
        ASSERT_EQ(lstat(shared.c_str(), &before), 0);

        const fs::path result = t.path() / "r.txt";
        EXPECT_EQ(RunDlssProbe(t.path() / "m", result), 0);
        const auto lines = Lines(result);
        ASSERT_EQ(lines.size(), 3u);
        // The shared name reaches the module only in the case of this user's writable folder;
        // otherwise the module gets the folder named with this process's id.
        const fs::path data = c.usedAsItIs ? shared : own;
        EXPECT_EQ(lines[2], "module " + (t.path() / "m").string() + " data " + data.string());
        // symlink_status also counts a dangling link, so any entry left under the own name fails.
        EXPECT_FALSE(fs::exists(fs::symlink_status(own))) << "the child's own folder is removed";
        std::string mode;
        // The module wrote its data folder's mode and owner beside itself. "700" and the effective
        // uid are expected in every case, including the one that uses the shared name.
        std::getline(std::ifstream(t.path() / "m" / "data-mode.txt"), mode);
        EXPECT_EQ(mode, "700 " + std::to_string(geteuid())) << "the module got a private folder";

        // Only keep.txt may be in the canary, showing nothing was written through the planted
        // link.
        std::vector<std::string> inCanary;
        for (const auto& entry : fs::directory_iterator(canary)) inCanary.push_back(entry.path().filename().string());
        EXPECT_EQ(inCanary, std::vector<std::string>{"keep.txt"});
        // A shared folder the module used is gone afterwards. Anything else keeps its inode and
        // owner, and a planted folder gets no NGX log.
        if (c.usedAsItIs) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(shared)));
        } else {
            struct stat after {};
            ASSERT_EQ(lstat(shared.c_str(), &after), 0) << "what was planted stays";
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, before.st_uid);
            if (S_ISDIR(after.st_mode)) {
                EXPECT_FALSE(fs::exists(shared / "nvsdk_ngx.log"));
            }
        }
        // Cleared again so the next case plants on an empty name.
        fs::remove_all(shared, ec);
    }
}

} // namespace
