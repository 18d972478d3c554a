// The INSTALL action end to end with the stand-in setup script
// (tools/setup.py): single-file mode in this process (payload written by the
// fixture, copied into an install folder, script started from the copy), and
// the mode without a payload in a release folder of its own (this program
// runs again from there, NoPayloadInApp). HOME and the XDG folders point into
// a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "launcher/installer/install_dir.h"
#include "launcher/installer/installation_check.h"
#include "launcher/installer/install_sequence.h"
#include "launcher/installer/installer.h"
#include "launcher/launcher.h"
#include "launcher/installer/prereq.h"
#include "launcher/installer/setup_script.h"
#include "launcher/installer/shortcuts.h"
#include "launcher/installer/sha256.h"
#include "runtime/paths.h"
#include "runtime/platform/text.h"
#include "tests/support/installer_reset.h"
#include "tests/support/flow_support.h"
#include "tests/support/open_gate.h"
#include "tests/support/payload_fixture.h"

namespace fs = std::filesystem;
using flow_support::EnvGuard;
using flow_support::ReadText;
using flow_support::Tmpfs;
using flow_support::WriteText;
using payload_fixture::Entry;
using payload_fixture::TempDir;

namespace {

// Tests the installer's INSTALL action end to end by running tools/setup.py, which follows a JSON
// plan of output lines and an exit code and records its argv and working folder to a file. The
// SingleFileFlow fixture points HOME and the XDG folders into a temporary folder, sets up paths
// with a game folder, resets the global g_inst state and checks prerequisites. Each test then
// writes a payload (UsePayload), picks an install folder (UseInstallDir), writes a plan (Plan),
// calls StartInstall and drives UpdateInstaller until the phase leaves Running (RunToEnd). Results
// are compared through file digests (Installed) and the recorded arguments. NoPayloadFlow runs
// this same test program again inside a release folder, filtered to NoPayloadInApp, which skips
// when it is not started that way.
const fs::path SETUP_SCRIPT = fs::path(VELKOR_SOURCE_DIR) / "tools" / "setup.py";
const char* const NO_SPACE = ": No space left on device";

// Returns the first of three fixed interpreter paths that access() reports as executable, or an
// empty path when none is; both callers assert that the result is not empty.
fs::path RealPython() {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3", "/bin/python3"}) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    return {};
}

// A folder the installer accepts as the game folder.
fs::path MakeDump(const fs::path& folder) {
    WriteText(folder / "default.xex", "XEX2");
    WriteText(folder / "default.rcf", "RCF");
    // Returning the folder lets SetUp write `game = MakeDump(...)` in one step.
    return folder;
}

// The strings hold the buffers that argv points into, so they must outlive the call; argc is 3
// because the trailing nullptr is not counted. A failing ASSERT_TRUE here only returns from this
// helper, and the calling test goes on.
void InitPaths(const fs::path& exe, const fs::path& game) {
    std::string self = exe.string(), gameSwitch = "--game", gameText = game.string();
    char* argv[] = {self.data(), gameSwitch.data(), gameText.data(), nullptr};
    ASSERT_TRUE(paths::Init(3, argv, false));
}

// Content digest of every regular file and link target the payload lists for
// the components not in `skip`, as found below `root`.
std::map<std::string, std::string> Installed(const fs::path& root, const std::vector<Entry>& entries,
                                             const std::set<std::string>& skip) {
    // Keyed by the payload's relative path, so two trees compare as whole maps and a mismatch
    // names the path.
    std::map<std::string, std::string> tree;
    for (const Entry& e : entries) {
        if (skip.count(e.component)) continue;
        const fs::path path = root / e.path;
        std::error_code ec;
        // The link test comes first because is_regular_file follows links; a link is recorded by
        // its target text and not followed. Errors go to `ec` and are otherwise ignored, so a
        // missing path, an unreadable one or a folder all end up as "absent".
        if (fs::is_symlink(path, ec)) tree[e.path] = "link " + fs::read_symlink(path, ec).string();
        else if (fs::is_regular_file(path, ec)) tree[e.path] = Sha256File(path);
        else tree[e.path] = "absent";
    }
    return tree;
}

std::vector<std::string> RecordedArgs(const fs::path& record) {
    // {"argv": [...], "cwd": ...} written by json.dump with ASCII escapes; our
    // paths here are plain ASCII without quotes or backslashes.
    std::vector<std::string> args;
    const std::string text = ReadText(record);
    size_t pos = text.find("\"argv\": [");
    // The sentinel matches no expected argument list, so a missing record fails the comparison and
    // does not pass as empty.
    if (pos == std::string::npos) return {"<no record>"};
    // 9 is the length of `"argv": [`, so pos lands on the opening quote of the first item.
    pos += 9;
    // Each item starts with a quote; the loop ends at the closing `]`. For `"argv": ["--game",
    // "/d"]` it takes `--game`, skips `, `, takes `/d`, then stops at `]`. An empty list gives an
    // empty vector.
    while (pos < text.size() && text[pos] == '"') {
        const size_t end = text.find('"', pos + 1);
        args.push_back(text.substr(pos + 1, end - pos - 1));
        pos = end + 1;
        if (text.compare(pos, 2, ", ") == 0) pos += 2;
    }
    return args;
}

std::string RecordedCwd(const fs::path& record) {
    const std::string text = ReadText(record);
    const size_t pos = text.find("\"cwd\": \"");
    if (pos == std::string::npos) return "<no record>";
    // 8 is the length of `"cwd": "`; the value runs to the next quote.
    return text.substr(pos + 8, text.find('"', pos + 8) - pos - 8);
}

void ResetRun() {
    installer_reset::ResetRun();
    // Zeroing `selected` lets InstallsFromStartToDone see that a finished run sets it to 2.
    g_inst.selected = 0;
}

bool RunToEnd() {
    // Each poll calls UpdateInstaller, the step that moves the install forward, and stops once the
    // phase is no longer Running; false means PollUntil never saw that happen.
    return flow_support::PollUntil([] { UpdateInstaller(); }, [] { return g_inst.phase != Phase::Running; });
}

std::string Error() {
    // error and log are written while the install is running, so both readers take g_inst.mutex
    // and return a copy; the lock is released before the caller looks at the result.
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    return g_inst.error;
}

std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(g_inst.mutex);
    return g_inst.log;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// --- Single-file mode -------------------------------------------------------

class SingleFileFlow : public ::testing::Test {
protected:
    // The environment is set before anything else, so the installer and the script both see the
    // temporary HOME, XDG folders and record file. VELKOR_STANDIN_SCRIPT is unset so a value from
    // the outer environment cannot carry into these tests.
    void SetUp() override {
        python = RealPython();
        ASSERT_FALSE(python.empty()) << "no python3 for the stand-in setup script";
        setenv("HOME", (tmp.path() / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (tmp.path() / "home" / "cfg").c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp.path() / "home" / "data").c_str(), 1);
        record = tmp.path() / "record.json";
        setenv("VELKOR_STANDIN_RECORD", record.c_str(), 1);
        unsetenv("VELKOR_STANDIN_SCRIPT");
        // Messages are compared with their English text; FolderAndSpaceProblemsStayInSetup
        // switches to pt-br for one case.
        g_values.language = "english";

        game = MakeDump(tmp.path() / "dump");
        // The real path of this test program becomes the executable, so paths::ExeDir() is its
        // folder; BaseArgs expects that folder after --assets-dir.
        InitPaths(fs::read_symlink("/proc/self/exe"), game);

        // The sample entries take the script and the interpreter, so the payload carries
        // tools/setup.py and toolchain/python/bin/python3, which the install later runs from the
        // copy.
        entries = payload_fixture::SampleEntries(SETUP_SCRIPT, python);
        ClearInstallerUiState();
        ResetRun();
        // bundle selects single-file mode. gpuKnown lets CanInstall pass without waiting for the
        // GPU decision, and dlss false makes the arguments include --no-dlss.
        g_inst.bundle = true;
        g_inst.gpuKnown = true;
        g_inst.dlss = false;
        g_inst.subtitles = true;
        g_inst.remaster = g_inst.extractAssets = g_inst.copyGame = false;
        // With no game bytes the space estimate depends only on the payload and fixed amounts.
        g_inst.gameBytes = 0;
        {
            std::lock_guard<std::mutex> lock(g_inst.mutex);
            // Any dump problem is cleared under the lock, the same way other shared fields are
            // written.
            g_inst.dump = DumpProblem();
        }
        // In single-file mode the check finishes within this call, so `checked` is asserted at
        // once; NoPayloadInApp instead waits for `checking` to clear.
        CheckPrerequisites();
        ASSERT_TRUE(g_inst.checked);
    }

    // Cancelling first stops a run that a failed assertion left going. The globals then return to
    // non-single-file defaults, because the other tests in this process share g_inst, g_payload
    // and g_values.
    void TearDown() override {
        CancelInstall();
        ResetRun();
        g_inst.bundle = false;
        g_inst.gpuKnown = false;
        g_inst.dlss = false;
        g_inst.installDir.clear();
        g_inst.gameBytes = 0;
        g_payload = Payload();
        ClearInstallerUiState();
        g_values.language = "english";
    }

    // Writes the payload and makes it the one of this process.
    void UsePayload(const std::string& tag = "v2") {
        // WritePayload returns error text, empty on success. The index is then read back from
        // disk, so the test uses what the installer would parse. The tag becomes the content of
        // .velkorrecomp_version ("v2\n"); with an empty tag no version file is written.
        ASSERT_EQ(payload_fixture::WritePayload(payloadRoot, tag, entries), "");
        g_payload = Payload();
        ASSERT_TRUE(ReadPayloadIndex(payloadRoot, g_payload));
        g_payload.present = true;
    }

    // Places the install folder on a private tmpfs when the machine allows
    // one, so that free space is known exactly and the real disk is not used.
    // False when the drive has too little room for the estimate.
    bool UseInstallDir(const std::string& name) {
        // emplace destroys any earlier Tmpfs of this fixture before mounting again. When the mount
        // fails, the folder falls back to the plain temporary folder and the real free space
        // decides the result.
        disk.emplace(tmp.path() / "disk", "size=40g"); // a limit only: tmpfs takes memory as files come
        g_inst.installDir = (disk->mounted() ? tmp.path() / "disk" : tmp.path()) / name;
        return FreeBytes(g_inst.installDir) >= RequiredBytes();
    }

    void Plan(const std::string& json) {
        // The script reads the plan file named by VELKOR_STANDIN_PLAN; each "line" item comes out
        // as one output line, and "exit" ends the script with that status, which is how
        // AssetsOnlyRetryAfterTheLastStepFailed fails with 4.
        const fs::path plan = tmp.path() / "plan.json";
        WriteText(plan, json);
        setenv("VELKOR_STANDIN_PLAN", plan.c_str(), 1);
    }

    std::vector<std::string> BaseArgs() const {
        // The expected argument order for the fixture's choices: --subtitles because subtitles is
        // on, --play-dir with the install folder (not Root()), --no-dlss because dlss is off, and
        // no --remaster or --assets-only.
        return {"--game", game.string(), "--subtitles", "--copy-game", "--play-dir", g_inst.installDir.string(),
                "--no-dlss", "--assets-dir", paths::ExeDir().string()};
    }

    // Lists every variable that SetUp or Plan sets or unsets.
    EnvGuard env{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "VELKOR_STANDIN_RECORD", "VELKOR_STANDIN_PLAN",
                 "VELKOR_STANDIN_SCRIPT"};
    TempDir tmp{"velkor-flow"};
    fs::path python, record, game;
    // tmp is declared before this member, so it is already built when payloadRoot reads its path.
    fs::path payloadRoot = tmp.path() / "image" / "payload";
    std::vector<Entry> entries;
    // Members are destroyed in reverse order, so the tmpfs is unmounted before `tmp` removes its
    // folder.
    std::optional<Tmpfs> disk;
};

TEST_F(SingleFileFlow, InstallsFromStartToDone) {
    UsePayload();
    // The name has spaces and a slash, so two nested folders are made below the disk.
    if (!UseInstallDir("My Games/Velkor of the Ombrax Lumenfall")) GTEST_SKIP() << "too little free space";
    const fs::path inst = g_inst.installDir;
    const fs::path root = Root();
    ASSERT_EQ(root, inst / "VelkorRecomp");

    // A previous version: its installed-files list and files it left.
    const fs::path outside = tmp.path() / "outside.txt";
    WriteText(outside, "not ours");
    WriteText(inst / "outside-relative.txt", "not ours either");
    WriteText(root / "old" / "stale.txt", "from the previous version");
    WriteText(root / "modding" / "readme.txt", "left out now");
    // The old list mixes entries inside the root (old/stale.txt, modding/readme.txt), an entry the
    // new payload also has (tools/a b.py), a `..` escape, an absolute path outside, and the root's
    // own old folder by absolute path. The checks at the end show that only the two in-root files
    // that are no longer installed get deleted.
    WriteText(inst / ".velkorrecomp_files", "old/stale.txt\ntools/a b.py\nmodding/readme.txt\n../outside-relative.txt\n" +
                                                outside.string() + "\n" + (root / "old").string() + "\n");
    // DLSS files of an installation that had DLSS.
    const std::vector<fs::path> dlssGone = {
        root / "thirdparty" / "dlss" / "bin" / "libnvidia-ngx-dlss.so.3.1.0",
        root / "thirdparty" / "dlss" / "bin" / "libVelkorDlss.so",
        root / "build" / "libVelkorDlss.so",
        root / "build" / "libnvidia-ngx-dlss.so",
        inst / "libnvidia-ngx-dlss.so.2.4",
    };
    // Between them, the two lists pin the rule down: in thirdparty/dlss/bin, build and the install
    // folder itself, names starting with libnvidia-ngx-dlss.so or equal to libVelkorDlss.so are
    // deleted; a prefix, a subfolder, a .1 suffix or a "dlssd" name keep a file.
    const std::vector<fs::path> dlssKept = {
        inst / "old-libnvidia-ngx-dlss.so",          // the name only contains it further in
        root / "build" / "sub" / "libVelkorDlss.so", // no recursion
        root / "build" / "libVelkorDlss.so.1",
        root / "thirdparty" / "dlss" / "bin" / "libnvidia-ngx-dlssd.so",
    };
    for (const fs::path& file : dlssGone) WriteText(file, "dlss");
    for (const fs::path& file : dlssKept) WriteText(file, "keep");

    // Marker lines start with @@: a step with its name, the folder where the game is ready, and
    // the finished folder; "building" is plain output that should reach the log.
    Plan(R"([{"line": "@@step 1 | tools"}, {"line": "building"}, {"line": "@@game-ready )" + inst.string() +
         R"("}, {"line": "@@finished )" + inst.string() + R"("}, {"exit": 0}])");

    ASSERT_TRUE(CanInstall());
    StartInstall(false);
    // An empty first message means StartInstall raised no setup problem; `extracting` true shows
    // the payload copy has started.
    EXPECT_EQ(LastMessage(0), "");
    ASSERT_EQ(g_inst.phase, Phase::Running);
    EXPECT_TRUE(g_inst.extracting);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "Installing to " + inst.string(),
                              "No NVIDIA RTX GPU: DLSS left out (no upscaler: no FSR on Linux yet).",
                          }));
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(g_inst.phase, Phase::Done) << Error();

    // The script ran from the copy, in the install root, with the choices.
    EXPECT_EQ(RecordedArgs(record), BaseArgs());
    EXPECT_EQ(RecordedCwd(record), root.string());
    // g_inst.python points at the interpreter inside the copy, not the system one found by
    // RealPython.
    EXPECT_EQ(fs::path(g_inst.python), root / "toolchain" / "python" / "bin" / "python3");
    EXPECT_TRUE(Contains(LogLines(), "Files extracted; building the game..."));
    EXPECT_TRUE(Contains(LogLines(), "building"));

    // The payload without DLSS and modding, byte for byte.
    EXPECT_EQ(Installed(root, entries, {"dlss", "modding"}), Installed(payloadRoot, entries, {"dlss", "modding"}));
    // symlink_status does not follow links, so a dangling link left for a skipped entry also
    // counts as present and fails the check.
    for (const Entry& e : entries) {
        if (e.component != "base") {
            EXPECT_FALSE(fs::exists(fs::symlink_status(root / e.path))) << e.path;
        }
    }

    // What a finished installation leaves.
    EXPECT_EQ(ReadText(InstallDirMemory()), inst.string() + std::string("\0\n", 2));
    EXPECT_EQ(DefaultInstallDir(), inst);
    EXPECT_EQ(ReadText(inst / ".velkorrecomp_version"), "v2\n");
    EXPECT_EQ(g_inst.selected, 2);
    std::string list;
    // The set sorts the paths, so the expected list is in byte order and holds only the nine files
    // and links of the installed payload.
    for (const std::string& path : std::set<std::string>{
             "bin/run game.sh", "data/big.bin", "data/deep/er/still deeper/ação.txt", "data/empty.bin",
             "lib/libx.so", "lib/libx.so.1", "toolchain/python/bin/python3", "tools/a b.py", "tools/setup.py"}) {
        list += path + "\n";
    }
    EXPECT_EQ(ReadText(inst / ".velkorrecomp_files"), list);
    // The manifest lets the installed game be checked without the installer.
    CheckProgress checked;
    const VerifyReport verify = VerifyInstallation(inst, 2, checked);
    EXPECT_TRUE(verify.AllRight()) << verify.error;
    // 9 matches the number of paths in the list above.
    EXPECT_EQ(verify.files, 9u);

    // Files of the previous version are gone; nothing outside the root was touched.
    EXPECT_FALSE(fs::exists(root / "old" / "stale.txt"));
    EXPECT_FALSE(fs::exists(root / "modding" / "readme.txt"));
    EXPECT_EQ(ReadText(outside), "not ours");
    EXPECT_EQ(ReadText(inst / "outside-relative.txt"), "not ours either");
    // The list named root/old by its absolute path, yet the folder stays.
    EXPECT_TRUE(fs::is_directory(root / "old"));
    for (const fs::path& file : dlssGone) EXPECT_FALSE(fs::exists(file)) << file;
    for (const fs::path& file : dlssKept) EXPECT_TRUE(fs::exists(file)) << file;
}

TEST_F(SingleFileFlow, DlssIncludedKeepsItsFiles) {
    // An empty tag means no version file is written, as the last check confirms.
    UsePayload("");
    g_inst.dlss = true;
    if (!UseInstallDir("inst")) GTEST_SKIP() << "too little free space";
    // A DLSS module already in build must survive when DLSS is chosen.
    WriteText(Root() / "build" / "libVelkorDlss.so", "module");
    Plan(R"([{"exit": 0}])");
    StartInstall(false);
    EXPECT_TRUE(Contains(LogLines(), "NVIDIA RTX GPU: DLSS included."));
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(g_inst.phase, Phase::Done) << Error();
    std::vector<std::string> expected = BaseArgs();
    // Choosing DLSS only drops --no-dlss; the rest of the order is the same.
    expected.erase(std::find(expected.begin(), expected.end(), "--no-dlss"));
    EXPECT_EQ(RecordedArgs(record), expected);
    // Only modding is skipped now, so the dlss component's files must match the payload too.
    EXPECT_EQ(Installed(Root(), entries, {"modding"}), Installed(payloadRoot, entries, {"modding"}));
    EXPECT_TRUE(fs::exists(Root() / "build" / "libVelkorDlss.so"));
    EXPECT_FALSE(fs::exists(g_inst.installDir / ".velkorrecomp_version")); // no tag, no version file
}

TEST_F(SingleFileFlow, FolderAndSpaceProblemsStayInSetup) {
    UsePayload();
    // The install folder cannot be made.
    WriteText(tmp.path() / "a file", "x");
    g_inst.installDir = tmp.path() / "a file" / "inst";
    StartInstall(false);
    EXPECT_EQ(g_inst.phase, Phase::Setup);
    EXPECT_FALSE(g_inst.extracting);
    EXPECT_EQ(LastMessage(0), "Cannot create this folder.");
    EXPECT_EQ(LastMessage(1), g_inst.installDir.string());

    // Too little space, told in Portuguese with decimal commas.
    const fs::path small = tmp.path() / "small";
    Tmpfs tmpfs(small, "size=64m");
    g_inst.installDir = (tmpfs.mounted() ? small : tmp.path()) / "inst";
    g_values.language = "pt-br";
    uint64_t payloadBytes = 0;
    // Only base files are counted, because the fixture's choices skip dlss and modding.
    for (const PayloadFile& f : g_payload.files) payloadBytes += f.component == "base" ? f.size : 0;
    // 2^50 bytes is 1048576 GiB, so the figure starts with those digits whatever the payload adds.
    g_inst.gameBytes = uint64_t(1) << 50; // more than any disk here
    // The two fixed terms add 0.888671875 GiB; the sum is printed with one decimal, and the point
    // becomes a comma because pt-br writes decimals that way.
    const double needGb = (943718400.0 + 10485760.0 + 1125899906842624.0 + double(payloadBytes)) / 1073741824.0;
    char need[64];
    std::snprintf(need, sizeof need, "%.1f", needGb);
    std::string needText = need;
    std::replace(needText.begin(), needText.end(), '.', ',');
    StartInstall(false);
    EXPECT_EQ(g_inst.phase, Phase::Setup);
    EXPECT_FALSE(g_inst.extracting);
    EXPECT_EQ(LastMessage(0), "Falta espaço livre neste disco:");
    if (tmpfs.mounted()) {
        // An empty 64m tmpfs leaves exactly 64 MB free; on the fallback folder the free amount is
        // unknown, so only the start of the text is checked, with rfind(..., 0) == 0 meaning
        // "starts with".
        EXPECT_EQ(LastMessage(1), "precisa de " + needText + " GB, livre 64 MB");
    } else {
        EXPECT_EQ(LastMessage(1).rfind("precisa de " + needText + " GB, livre ", 0), 0u) << LastMessage(1);
    }
    EXPECT_TRUE(fs::is_empty(g_inst.installDir)); // the folder check made it; nothing was copied
}

TEST_F(SingleFileFlow, RunningOutOfSpaceFailsAndAFreedDiskCompletes) {
    UsePayload();
    const fs::path small = tmp.path() / "small";
    // Plenty of bytes for the estimate, but few file slots: the disk fills up
    // on files, the way a real one does, without holding a gigabyte here.
    Tmpfs tmpfs(small, "size=1100m,nr_inodes=2000");
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << tmpfs.error();
    g_inst.installDir = small / "inst";
    const fs::path root = Root();
    // The folders exist (an earlier attempt made them): the copy itself fails.
    for (const Entry& e : entries) fs::create_directories((root / e.path).parent_path());
    // Fill the file slots, then give one back for the folder's write test.
    const fs::path ballast = small / "ballast";
    fs::create_directories(ballast);
    int made = 0;
    // Files are created until open fails; the 100000 cap only bounds the loop. errno is checked
    // straight after, so it still holds the failing open's code.
    for (; made < 100000; ++made) {
        const int fd = ::open((ballast / std::to_string(made)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) break;
        ::close(fd);
    }
    ASSERT_EQ(errno, ENOSPC);
    // made - 1 is the last file created, which frees one inode.
    fs::remove(ballast / std::to_string(made - 1));

    // The source payload and its index are captured to show that a failed copy leaves them
    // unchanged.
    const auto payloadBefore = Installed(payloadRoot, entries, {});
    const std::string indexBefore = ReadText(payloadRoot / ".velkorrecomp_payload");
    Plan(R"([{"exit": 0}])");
    StartInstall(false);
    ASSERT_EQ(g_inst.phase, Phase::Running) << LastMessage(0) << " " << LastMessage(1);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(g_inst.phase, Phase::Failed);
    const std::string error = Error();
    ASSERT_GT(error.size(), std::strlen(NO_SPACE));
    // The error is the target path followed by the system's ENOSPC text; the part before it must
    // name a regular file (no link) of the payload under the root.
    ASSERT_EQ(error.substr(error.size() - std::strlen(NO_SPACE)), NO_SPACE) << error;
    const std::string target = error.substr(0, error.size() - std::strlen(NO_SPACE));
    bool listed = false;
    for (const Entry& e : entries) listed = listed || (e.link.empty() && target == (root / e.path).string());
    EXPECT_TRUE(listed) << "not a payload file in the install root: " << target;
    EXPECT_FALSE(fs::exists(g_inst.installDir / ".velkorrecomp_version"));
    EXPECT_EQ(Installed(payloadRoot, entries, {}), payloadBefore);
    EXPECT_EQ(ReadText(payloadRoot / ".velkorrecomp_payload"), indexBefore);

    // Space freed: TRY AGAIN returns to the options, and INSTALL completes.
    fs::remove_all(ballast);
    // Setting the phase back to Setup does what TRY AGAIN does in the interface; StartInstall only
    // starts from Setup.
    g_inst.phase = Phase::Setup;
    StartInstall(false);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(g_inst.phase, Phase::Done) << Error();
    EXPECT_EQ(Installed(root, entries, {"dlss", "modding"}), Installed(payloadRoot, entries, {"dlss", "modding"}));
    EXPECT_EQ(Installed(payloadRoot, entries, {}), payloadBefore);
}

TEST_F(SingleFileFlow, CancellingTheCopyStopsAndTheNextInstallGoesOn) {
    UsePayload();
    if (!UseInstallDir("inst")) GTEST_SKIP() << "too little free space";
    // The copy of the first file is held until the test has cancelled.
    const Entry& first = entries.front();
    // The gate holds the open of the first payload file through fanotify permission events, so the
    // copy is blocked at a known point.
    auto gate = std::make_unique<testsupport::OpenGate>(std::vector<fs::path>{payloadRoot / first.path});
    if (!gate->available()) GTEST_SKIP() << "fanotify permission events are not allowed here";

    Plan(R"([{"exit": 0}])");
    StartInstall(false);
    ASSERT_EQ(g_inst.phase, Phase::Running);
    ASSERT_TRUE(gate->WaitForHeld(1)) << "the copy never opened the first file";
    CancelInstall();
    // Dropping the gate lets the held open go on after the cancel has been requested.
    gate.reset();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(g_inst.phase, Phase::Failed);
    EXPECT_EQ(Error(), "Stopped.");
    // The file in progress is written in full before the stop takes effect.
    EXPECT_EQ(ReadText(Root() / first.path), first.content); // the file being copied is finished

    // The next INSTALL copies only what is missing.
    const payload_fixture::FileMarks marks = payload_fixture::MarkFiles(Root());
    g_inst.phase = Phase::Setup;
    StartInstall(false);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(g_inst.phase, Phase::Done) << Error();
    EXPECT_EQ(Installed(Root(), entries, {"dlss", "modding"}), Installed(payloadRoot, entries, {"dlss", "modding"}));
    const std::set<std::string> rewritten = payload_fixture::Rewritten(Root(), marks);
    for (const auto& [path, inode] : marks) EXPECT_EQ(rewritten.count(path), 0u) << path;
}

TEST_F(SingleFileFlow, LinksPlantedInTheInstallFolderLeadNowhere) {
    // Someone with access to the install folder (or an older, broken
    // version) left links to outside files at every place the installer
    // writes or deletes. The installation completes and the outside files
    // keep their checksums.
    UsePayload();
    if (!UseInstallDir("inst")) GTEST_SKIP() << "too little free space";
    const fs::path inst = g_inst.installDir;
    const fs::path outside = tmp.path() / "outside";
    for (const char* name : {"canary.txt", "tools/a b.py", "libVelkorDlss.so", "libnvidia-ngx-dlss.so.1", "list.txt",
                             "version.txt", "test.txt", "entry.desktop"}) {
        WriteText(outside / name, std::string("precious ") + name);
    }
    // Digests of every regular file under `outside`; comparing them before and after shows that
    // nothing was written through a link.
    const auto sums = [&] {
        std::map<std::string, std::string> sum;
        for (const auto& e : fs::recursive_directory_iterator(outside)) {
            if (e.is_regular_file()) sum[e.path().string()] = Sha256File(e.path());
        }
        return sum;
    };
    fs::create_directories(inst);
    fs::create_symlink(outside, inst / "VelkorRecomp");                     // the install root itself
    fs::create_symlink(outside / "test.txt", inst / ".velkorrecomp_write_test");
    fs::create_symlink(outside / "list.txt", inst / ".velkorrecomp_files");
    fs::create_symlink(outside / "version.txt", inst / ".velkorrecomp_version");
    fs::create_symlink(outside, inst / "build");
    // The old list names outside files, so deleting by it through the root link would reach them.
    WriteText(outside / "list.txt", "canary.txt\nlibVelkorDlss.so\n");     // what the old list "says"
    // Taken after list.txt is written, so the old list's content counts among the protected files.
    const auto planted = sums();
    const fs::path desktop = tmp.path() / "home" / "Desktop";
    fs::create_directories(desktop);
    fs::create_symlink(outside / "entry.desktop", desktop / "velkorrecomp-velkorlumen.desktop");

    Plan(R"([{"line": "@@finished )" + inst.string() + R"("}, {"exit": 0}])");
    StartInstall(false);
    ASSERT_EQ(g_inst.phase, Phase::Running) << LastMessage(0);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(g_inst.phase, Phase::Done) << Error();
    // ApplyShortcuts must replace the planted desktop link with a regular file, not write through
    // it.
    ApplyShortcuts();
    EXPECT_EQ(sums(), planted);
    EXPECT_EQ(ReadText(outside / "test.txt"), "precious test.txt");
    // symlink_status does not follow links, so this holds only if the root link was replaced by a
    // real folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(inst / "VelkorRecomp")));
    EXPECT_EQ(Installed(Root(), entries, {"dlss", "modding"}), Installed(payloadRoot, entries, {"dlss", "modding"}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(inst / ".velkorrecomp_files")));
    EXPECT_EQ(ReadText(inst / ".velkorrecomp_version"), "v2\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(desktop / "velkorrecomp-velkorlumen.desktop")));
}

TEST_F(SingleFileFlow, FolderNamesThatAreNotUtf8AreRefusedBeforeAnythingStarts) {
    UsePayload();
    // The lone byte 0xE9 is not valid UTF-8, since it would need continuation bytes after it.
    g_inst.installDir = tmp.path() / "Jogos \xe9t\xe9" / "inst";
    StartInstall(false);
    EXPECT_EQ(g_inst.phase, Phase::Setup);
    EXPECT_FALSE(g_inst.extracting);
    EXPECT_EQ(LastMessage(0), "This folder's name is not UTF-8 text: rename it or choose another folder.");
    // Each bad byte is shown as U+FFFD in the message.
    EXPECT_EQ(LastMessage(1), (tmp.path() / "Jogos \uFFFDt\uFFFD" / "inst").string());
    // The parent folder is not created, so the refusal comes before any folder is made.
    EXPECT_FALSE(fs::exists(g_inst.installDir.parent_path()));
    // A folder name with a line break is fine, and is remembered exactly.
    g_inst.installDir = tmp.path() / "two\nlines";
    // UseInstallDir replaces the folder set just above with one of the same name on the disk it
    // picks.
    if (!UseInstallDir("two\nlines")) GTEST_SKIP() << "too little free space";
    Plan(R"([{"exit": 0}])");
    // Clears the earlier UTF-8 message, which is still shown from the refused attempt.
    ClearInstallerUiState();
    StartInstall(false);
    ASSERT_EQ(g_inst.phase, Phase::Running) << LastMessage(0);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(g_inst.phase, Phase::Done) << Error();
    // The name with a line break reads back unchanged as the default folder.
    EXPECT_EQ(DefaultInstallDir(), g_inst.installDir);
}

TEST_F(SingleFileFlow, AssetsOnlyRetryAfterTheLastStepFailed) {
    UsePayload();
    g_inst.extractAssets = true;
    if (!UseInstallDir("inst")) GTEST_SKIP() << "too little free space";
    const fs::path inst = g_inst.installDir;
    // Step 8 reports the game ready; step 9 then fails with its @@error text and exit status 4.
    Plan(R"([{"line": "@@step 8"}, {"line": "@@game-ready )" + inst.string() +
         R"("}, {"line": "@@step 9 | assets"}, {"line": "@@error The asset export failed."}, {"exit": 4}])");
    StartInstall(false);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(g_inst.phase, Phase::Failed);
    // The error shown is the @@error line's text, not the exit status.
    EXPECT_EQ(Error(), "The asset export failed.");
    EXPECT_TRUE(AssetsOnlyFailed());
    EXPECT_EQ(ReadText(inst / ".velkorrecomp_version"), "v2\n"); // the game is ready
    EXPECT_FALSE(fs::exists(InstallDirMemory()));                // but the run did not finish

    // The retry copies nothing and passes only the game and the switch.
    fs::remove(Root() / "tools" / "a b.py");
    Plan(R"([{"exit": 0}])");
    // true asks for the assets-only run, which skips the copy (`extracting` stays false).
    StartInstall(true);
    EXPECT_EQ(g_inst.phase, Phase::Running);
    EXPECT_FALSE(g_inst.extracting);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(g_inst.phase, Phase::Done) << Error();
    EXPECT_EQ(RecordedArgs(record), (std::vector<std::string>{"--game", game.string(), "--assets-only"}));
    EXPECT_FALSE(fs::exists(Root() / "tools" / "a b.py"));
    EXPECT_FALSE(AssetsOnlyFailed());

    // Only a failure after the game was built, in the last step, qualifies.
    struct Case {
        Phase phase;
        bool ready;
        int step;
        bool expected;
    };
    // Only the first case qualifies: Failed, game ready and step 9. Step 8, a game that is not
    // ready, or a Done phase each turn it off.
    for (const Case& c : {Case{Phase::Failed, true, 9, true}, Case{Phase::Failed, true, 8, false},
                          Case{Phase::Failed, false, 9, false}, Case{Phase::Done, true, 9, false}}) {
        g_inst.phase = c.phase;
        {
            std::lock_guard<std::mutex> lock(g_inst.mutex);
            g_inst.gameReady = c.ready;
            g_inst.step = c.step;
        }
        EXPECT_EQ(AssetsOnlyFailed(), c.expected) << c.ready << " " << c.step;
    }
    // Back to Setup so TearDown's CancelInstall and reset start from a calm state.
    g_inst.phase = Phase::Setup;
}

TEST_F(SingleFileFlow, InstallWaitsForTheDlssDecisionAndAFolder) {
    UsePayload();
    g_inst.installDir = tmp.path() / "inst";
    // The fixture makes every condition true; each of the next two changes takes one away.
    EXPECT_TRUE(CanInstall());
    g_inst.gpuKnown = false;
    EXPECT_FALSE(CanInstall());
    g_inst.gpuKnown = true;
    g_inst.installDir.clear();
    EXPECT_FALSE(CanInstall());
    // With dlss and extractAssets both off, both components are skipped; turning both on skips
    // none.
    EXPECT_EQ(SkippedComponents(), (ComponentSet{"dlss", "modding"}));
    g_inst.dlss = g_inst.extractAssets = true;
    EXPECT_EQ(SkippedComponents(), ComponentSet{});
}

// --- Mode without a payload -------------------------------------------------

TEST(NoPayloadFlow, InItsReleaseFolder) {
    const fs::path python = RealPython();
    ASSERT_FALSE(python.empty()) << "no python3 for the stand-in setup script";
    TempDir tmp("velkor-nopayload");
    EnvGuard env{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    setenv("HOME", (tmp.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp.path() / "home" / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp.path() / "home" / ".local" / "share").c_str(), 1);
    const fs::path app = tmp.path() / "release";
    // The release folder holds what the no-payload mode runs: the script under tools and a link
    // named like the toolchain's interpreter pointing at the system one.
    fs::create_directories(app / "tools");
    fs::copy_file(SETUP_SCRIPT, app / "tools" / "setup.py");
    fs::create_directories(app / "toolchain" / "python" / "bin");
    fs::create_symlink(python, app / "toolchain" / "python" / "bin" / "python3");
    std::string output;
    // Runs this test program again from the release folder, filtered to NoPayloadInApp, and
    // collects its output.
    const int status = flow_support::RunInApp(app, "NoPayloadInApp.*", output);
    EXPECT_EQ(status, 0) << output;
    // A skip inside would still exit 0, so the output must show a pass and no skip.
    EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos) << output;
}

TEST(NoPayloadInApp, CheckThenTheScriptStartsAtOnce) {
    const char* appVariable = std::getenv(flow_support::APP_VARIABLE);
    // The release folder comes from the variable that RunInApp sets; in a normal run it is absent
    // and this test skips.
    if (!appVariable) GTEST_SKIP() << "runs inside its release folder (NoPayloadFlow.InItsReleaseFolder)";
    const fs::path app = appVariable;
    const fs::path game = MakeDump(app.parent_path() / "dump");
    // The executable is placed in the release folder by name, so paths::ExeDir() becomes that
    // folder, which the next line asserts.
    InitPaths(app / fs::read_symlink("/proc/self/exe").filename(), game);
    ASSERT_EQ(paths::ExeDir(), app);
    const fs::path record = app.parent_path() / "record.json";
    const fs::path plan = app.parent_path() / "plan.json";
    setenv("VELKOR_STANDIN_RECORD", record.c_str(), 1);
    setenv("VELKOR_STANDIN_PLAN", plan.c_str(), 1);
    g_values.language = "english";
    g_inst.bundle = false;
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        g_inst.dump = DumpProblem();
    }
    // In this mode the check runs the script in the background; waiting ends when `checking`
    // clears.
    auto waitForCheck = [] {
        return flow_support::PollUntil([] { UpdateInstaller(); }, [] { return !g_inst.checking; });
    };

    // The check: its lines fill the lists; INSTALL stays off while a tool is missing.
    WriteText(plan, R"([{"line": "@@prereq ok Python 3.11+ | /usr/bin/python3"}, {"line": "@@prereq missing ninja"},
                        {"line": "@@pypkg missing numpy>=1.26"}])");
    CheckPrerequisites();
    // INSTALL stays off while the check is still running, and again after it, because ninja is
    // missing.
    EXPECT_FALSE(CanInstall());
    ASSERT_TRUE(waitForCheck());
    EXPECT_EQ(RecordedArgs(record), std::vector<std::string>{"--check"});
    EXPECT_EQ(RecordedCwd(record), app.string());
    {
        std::lock_guard<std::mutex> lock(g_inst.mutex);
        // Only the @@prereq lines make rows; the @@pypkg line goes to the package list, which
        // drops the version bound ("numpy>=1.26" becomes "numpy").
        ASSERT_EQ(g_inst.prereqs.size(), 2u);
        EXPECT_EQ(g_inst.prereqs[1].name, "ninja");
        EXPECT_EQ(MissingCount(), 1);
        EXPECT_EQ(MissingPackages(), "numpy");
    }
    EXPECT_FALSE(CanInstall());

    WriteText(plan, R"([{"line": "@@prereq ok ninja | /usr/bin/ninja"}, {"line": "@@pypkg missing numpy>=1.26"}])");
    // Runs the check again with the new plan; numpy is still missing, yet INSTALL turns on, so
    // only a missing tool blocks it.
    PrereqsRowAction();
    ASSERT_TRUE(waitForCheck());
    ASSERT_TRUE(CanInstall());

    // INSTALL: no copy, the script starts at once in the release folder.
    g_inst.copyGame = true;
    g_inst.remaster = true;
    WriteText(plan, R"([{"line": "@@step 1 | tools"}, {"line": "working"}, {"line": "@@finished )" +
                        (app / "dist").string() + R"("}, {"exit": 0}])");
    ClearInstallerUiState();
    StartInstall(false);
    EXPECT_EQ(LastMessage(0), "");
    ASSERT_EQ(g_inst.phase, Phase::Running);
    EXPECT_FALSE(g_inst.extracting);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(g_inst.phase, Phase::Done) << Error();
    // Without a payload there is no --play-dir and no --no-dlss; --remaster and --copy-game follow
    // the two choices set above, and --assets-dir is the release folder.
    EXPECT_EQ(RecordedArgs(record), (std::vector<std::string>{"--game", game.string(), "--subtitles", "--remaster",
                                                              "--copy-game", "--assets-dir", app.string()}));
    EXPECT_EQ(RecordedCwd(record), app.string());
    // setup.log in the release folder holds the script's output lines exactly, markers included.
    EXPECT_EQ(ReadText(app / "setup.log"), "@@step 1 | tools\nworking\n@@finished " + (app / "dist").string() + "\n");
    EXPECT_TRUE(Contains(LogLines(), "working"));
    EXPECT_FALSE(fs::exists(InstallDirMemory())); // only single-file installations are remembered
    EXPECT_FALSE(fs::exists(app / "dist" / ".velkorrecomp_version"));
    // Leaves g_inst reset for later tests in the same process.
    ResetRun();
}

} // namespace

TEST(InstallArguments, FolderNamesWithQuotesAndBackslashesReachTheScriptExactly) {
    // The two globals are saved and put back at the end, so the other tests see them unchanged.
    const bool bundle = g_inst.bundle;
    const fs::path installDir = g_inst.installDir;
    // Embedded quotes, a trailing backslash and a backslash before a quote all have to survive
    // quoting and splitting.
    for (const char* name : {"/tmp/My \"Games\"", "/tmp/ends with\\", "/tmp/a\\\"b", "/tmp/plain dir"}) {
        g_inst.bundle = true;
        g_inst.installDir = name;
        // The argument string is turned into UTF-8 and split back into items, so the item after
        // --play-dir is exactly what the script would receive.
        const std::vector<std::string> items = SplitArgs(plat::NarrowUtf8(InstallArgs(false)));
        const auto at = std::find(items.begin(), items.end(), "--play-dir");
        ASSERT_NE(at, items.end()) << name;
        ASSERT_NE(at + 1, items.end()) << name;
        EXPECT_EQ(at[1], PlayDir().string()) << name;
        // In single-file mode PlayDir() is the install folder itself, unchanged.
        EXPECT_EQ(PlayDir().string(), name);
    }
    g_inst.bundle = bundle;
    g_inst.installDir = installDir;
}
