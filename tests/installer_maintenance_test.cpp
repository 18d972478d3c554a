// Uninstall, verify and repair of an installation, as a user runs them: the
// real program with --uninstall, --verify and --repair on an install folder
// laid out by the installer's own engine (payload copy, installed-files list,
// version file, manifest, desktop entries, remembered folder), with links
// planted at every place the removal touches and canaries outside them.
#include "tests/support/files.h"
#include "tests/support/flow_support.h"
#include "tests/support/payload_fixture.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "launcher/installer/install_dir.h"
#include "launcher/installer/installation_check.h"
#include "launcher/installer/installed_manifest.h"
#include "launcher/installer/installer_payload.h"
#include "launcher/installer/shortcuts.h"
#include "launcher/installer/uninstall.h"
#include "runtime/fs/confined_folder.h"
#include "runtime/platform/text.h"

namespace fs = std::filesystem;
using payload_fixture::TempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Each test works in one temporary folder that holds the home, a payload image, the install folder
// and canary files outside both. Install lays out an installation, and Run starts the launcher
// program against that home.
class Maintenance : public ::testing::Test {
public:
    void SetUp() override {
        // The sample entries include this setup script from the source tree and the interpreter
        // path given here.
        entries = payload_fixture::SampleEntries(fs::path(VELKOR_SOURCE_DIR) / "tools" / "setup.py", "/usr/bin/python3");
        ASSERT_EQ(payload_fixture::WritePayload(image / "payload", "v5", entries), "");
        ASSERT_TRUE(ReadPayloadIndex(image / "payload", payload));
        // Run points XDG_CONFIG_HOME at cfg and XDG_DATA_HOME at data; Install writes the desktop
        // entries into Desktop and data/applications.
        for (const char* sub : {"cfg", "data/applications", "Desktop"}) fs::create_directories(home / sub);
        // The canaries lie outside the install folder; the uninstall tests check they survive.
        WriteFile(outside / "canary.txt", "precious");
        WriteFile(outside / "sub" / "inner.txt", "also precious");
    }

    // Installs `payload` into `inst` as the installer does: the files, the
    // installed-files list, the version file, the manifest, the desktop and
    // menu entries and the remembered folder.
    void Install(const Payload& from) {
        ExtractProgress progress;
        // No component is skipped, so every payload file lands under the install root folder.
        ASSERT_EQ(ExtractPayload(from, inst / INSTALL_ROOT_FOLDER, {}, progress), "");
        // The set sorts and deduplicates the normalized paths, so the installed-files list holds
        // each path once, one per line.
        std::set<std::string> paths;
        for (const PayloadFile& file : from.files) {
            std::string path;
            ASSERT_TRUE(NormalizeRelative(plat::NarrowUtf8(file.path), path));
            paths.insert(path);
        }
        std::string list;
        for (const std::string& path : paths) list += path + "\n";
        WriteFile(inst / INSTALLED_FILES, list);
        WriteFile(inst / VERSION_FILE, from.tag + "\n");
        WriteFile(inst / SETUP_LOG_FILE, "log\n");
        std::string error;
        // The manifest is built from the payload together with the opened install root folder.
        const UniqueFd root = OpenRootFolder(inst / INSTALL_ROOT_FOLDER, false, error);
        Manifest manifest;
        ASSERT_TRUE(MakeManifest(from, {}, root.get(), manifest, error)) << error;
        WriteFile(inst / MANIFEST_FILE, ManifestText(manifest));
        // Two entries, one on the desktop and one in the menu, both starting this installation's
        // launcher program; uninstall must remove both.
        CreateShortcut(home / "Desktop" / SHORTCUT_FILE, inst / LAUNCHER_PROGRAM, SHORTCUT_DESCRIPTION);
        CreateShortcut(home / "data" / "applications" / SHORTCUT_FILE, inst / LAUNCHER_PROGRAM, SHORTCUT_DESCRIPTION);
        // The remembered folder lets "--uninstall" without a path find this installation.
        WriteFile(home / "cfg" / "velkorrecomp" / "install_dir", InstallDirMemoryText(inst));
    }

    // Runs the program with `args` in this test's home; output and error joined.
    int Run(const std::string& args, std::string& out, const std::string& appdir = "") {
        // The display variables are removed so no display server is reachable from the program.
        // APPDIR defaults to a folder that does not exist, so the program carries no payload
        // unless a test passes one.
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + testsupport::Quote(home) +
                                    " XDG_CONFIG_HOME=" + testsupport::Quote(home / "cfg") +
                                    " XDG_DATA_HOME=" + testsupport::Quote(home / "data") +
                                    " VELKOR_SETUP_LANGUAGE=en APPDIR=" + testsupport::Quote(appdir.empty() ? tmp.path() / "none" : fs::path(appdir)) +
                                    " " + testsupport::Quote(VELKOR_LAUNCHER_BIN) + " " + args;
        // Shell returns the exit status and fills `out` with the joined output and error text.
        return testsupport::Shell(command, out);
    }

    TempDir tmp{"velkor-maint"};
    fs::path home = tmp.path() / "home";
    fs::path image = tmp.path() / "image";
    fs::path inst = tmp.path() / "games" / "Velkor";
    fs::path outside = tmp.path() / "outside";
    std::vector<payload_fixture::Entry> entries;
    Payload payload;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The player's files are created after the install, so they are not in the installed-files list
// and must be reported as kept.
TEST_F(Maintenance, UninstallRemovesWhatWasInstalledAndKeepsThePlayersFiles) {
    Install(payload);
    // What the player made: saves in the user-data folder, a mod, a file of their own.
    WriteFile(inst / "userdata" / "save1.sav", "save");
    WriteFile(inst / "mods" / "bigger-hud" / "mod.ini", "[mod]");
    WriteFile(inst / INSTALL_ROOT_FOLDER / "data" / "my notes.txt", "notes");
    // Another installation's menu entry stays.
    CreateShortcut(home / "Desktop" / "other.desktop", tmp.path() / "elsewhere" / LAUNCHER_PROGRAM, "x");

    std::string out;
    // "--autofinish" lets the program end on its own with an exit status instead of waiting for
    // the player.
    EXPECT_EQ(Run("--uninstall " + testsupport::Quote(inst) + " --autofinish", out), 0) << out;
    EXPECT_TRUE(Has(out, "kept: userdata/save1.sav")) << out;
    EXPECT_TRUE(Has(out, "kept: mods/bigger-hud/mod.ini")) << out;
    EXPECT_TRUE(Has(out, "kept: VelkorRecomp/data/my notes.txt")) << out;
    EXPECT_TRUE(Has(out, "REMOVED: ")) << out;

    for (const payload_fixture::Entry& e : entries) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(inst / INSTALL_ROOT_FOLDER / e.path))) << e.path;
    }
    for (const char* name : {INSTALLED_FILES, VERSION_FILE, MANIFEST_FILE, SETUP_LOG_FILE}) {
        EXPECT_FALSE(fs::exists(inst / name)) << name;
    }
    EXPECT_FALSE(fs::exists(home / "Desktop" / SHORTCUT_FILE));
    EXPECT_FALSE(fs::exists(home / "data" / "applications" / SHORTCUT_FILE));
    EXPECT_FALSE(fs::exists(home / "cfg" / "velkorrecomp"));
    EXPECT_TRUE(fs::exists(home / "Desktop" / "other.desktop"));
    // Emptied folders went, folders with the player's files stayed.
    EXPECT_FALSE(fs::exists(inst / INSTALL_ROOT_FOLDER / "tools"));
    EXPECT_FALSE(fs::exists(inst / INSTALL_ROOT_FOLDER / "data" / "deep"));
    EXPECT_EQ(ReadFile(inst / INSTALL_ROOT_FOLDER / "data" / "my notes.txt"), "notes");
    EXPECT_EQ(ReadFile(inst / "userdata" / "save1.sav"), "save");
    EXPECT_EQ(ReadFile(inst / "mods" / "bigger-hud" / "mod.ini"), "[mod]");
    // The program also writes its report to VelkorSetup.log next to the launcher binary.
    EXPECT_TRUE(Has(ReadFile(fs::path(VELKOR_LAUNCHER_BIN).parent_path() / "VelkorSetup.log"), "kept: userdata/save1.sav"));

    // Nothing of the player's: the folder itself goes; a second run finds no installation.
    fs::remove_all(inst / "userdata");
    fs::remove_all(inst / "mods");
    fs::remove(inst / INSTALL_ROOT_FOLDER / "data" / "my notes.txt");
    Install(payload);
    // With no folder given, the program takes the one remembered in the config folder.
    EXPECT_EQ(Run("--uninstall --autofinish", out), 0) << out; // the remembered folder
    EXPECT_FALSE(fs::exists(inst));
    // The install folder goes entirely once nothing of the player's is left, but its parent stays.
    EXPECT_TRUE(fs::is_directory(inst.parent_path()));
    // A second uninstall of the same folder finds no installation and exits with 1.
    EXPECT_EQ(Run("--uninstall " + testsupport::Quote(inst) + " --autofinish", out), 1);
    EXPECT_TRUE(Has(out, "nothing removed")) << out;
}

// Each case builds a fresh installation, spoils it in one way and runs the uninstall. The canaries
// must survive every case. A refused case must leave every file of the temporary tree unchanged;
// the other failing cases must report "NOT ALL REMOVED". Only a list naming files that are already
// gone still ends with status 0.
TEST_F(Maintenance, UninstallRefusesWhatIsNoInstallationAndNeverLeavesTheFolder) {
    struct Case {
        const char* name;
        std::function<void(Maintenance&)> spoil;
        int status;     // exit status
        bool refused;   // nothing at all removed
    };
    const std::vector<Case> cases = {
        {"no version file", [](Maintenance& t) { fs::remove(t.inst / VERSION_FILE); }, 1, true},
        {"no list", [](Maintenance& t) { fs::remove(t.inst / INSTALLED_FILES); }, 1, true},
        {"the list is a link",
         [](Maintenance& t) {
             WriteFile(t.outside / "list", "../outside/canary.txt\ntools/setup.py\n");
             fs::remove(t.inst / INSTALLED_FILES);
             fs::create_symlink(t.outside / "list", t.inst / INSTALLED_FILES);
         },
         1, true},
        {"the version file is a link",
         [](Maintenance& t) {
             fs::remove(t.inst / VERSION_FILE);
             fs::create_symlink(t.outside / "canary.txt", t.inst / VERSION_FILE);
         },
         1, true},
        {"the list names .. and absolute paths",
         [](Maintenance& t) {
             std::ofstream(t.inst / INSTALLED_FILES, std::ios::app)
                 << "../../outside/canary.txt\n" << (t.outside / "canary.txt").string() << "\ndata/../../../outside/sub/inner.txt\n";
         },
         1, false},
        {"links planted where listed files are",
         [](Maintenance& t) {
             const fs::path root = t.inst / INSTALL_ROOT_FOLDER;
             fs::remove(root / "tools" / "setup.py");
             fs::create_symlink(t.outside / "canary.txt", root / "tools" / "setup.py");
             fs::remove_all(root / "data" / "deep");
             fs::create_symlink(t.outside / "sub", root / "data" / "deep"); // a listed file's folder
             for (const char* name : {MANIFEST_FILE, SETUP_LOG_FILE}) {
                 fs::remove(t.inst / name);
                 fs::create_symlink(t.outside / "canary.txt", t.inst / name);
             }
             for (const fs::path& entry : {t.home / "Desktop" / SHORTCUT_FILE, t.home / "data" / "applications" / SHORTCUT_FILE,
                                           t.home / "cfg" / "velkorrecomp" / "install_dir"}) {
                 fs::remove(entry);
                 fs::create_symlink(t.outside / "canary.txt", entry);
             }
         },
         1, false},
        {"the install root is a link",
         [](Maintenance& t) {
             fs::rename(t.inst / INSTALL_ROOT_FOLDER, t.outside / "root");
             fs::create_symlink(t.outside / "root", t.inst / INSTALL_ROOT_FOLDER);
         },
         1, false},
        {"a list longer than the folder",
         [](Maintenance& t) { std::ofstream(t.inst / INSTALLED_FILES, std::ios::app) << "gone/long/ago.bin\nalso-gone.txt\n"; },
         0, false},
    };
    // Everything is rebuilt for each case because the previous case's uninstall removed part of
    // the tree.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(inst);
        fs::remove_all(outside);
        fs::remove_all(home);
        for (const char* sub : {"cfg", "data/applications", "Desktop"}) fs::create_directories(home / sub);
        WriteFile(outside / "canary.txt", "precious");
        WriteFile(outside / "sub" / "inner.txt", "also precious");
        // This canary has a non-ASCII name and sits where the "data/deep" link planted in one case
        // leads.
        WriteFile(outside / "sub" / "er" / "still deeper" / "ação.txt", "deep canary");
        Install(payload);
        c.spoil(*this);
        // Marks cover the whole temporary tree, home and canaries included, so a refused run is
        // checked for any change at all.
        const payload_fixture::FileMarks before = payload_fixture::MarkFiles(tmp.path());
        std::string out;
        EXPECT_EQ(Run("--uninstall " + testsupport::Quote(inst) + " --autofinish", out), c.status) << out;
        EXPECT_EQ(ReadFile(outside / "canary.txt"), "precious");
        EXPECT_EQ(ReadFile(outside / "sub" / "inner.txt"), "also precious");
        EXPECT_EQ(ReadFile(outside / "sub" / "er" / "still deeper" / "ação.txt"), "deep canary");
        // Only the case that moves the install root to outside/root leaves that folder; files
        // reached through the link must still be there.
        if (fs::exists(outside / "root")) {
            EXPECT_TRUE(fs::exists(outside / "root" / "tools" / "setup.py")) << "removed through a link";
        }
        if (c.refused) {
            EXPECT_TRUE(Has(out, "nothing removed")) << out;
            // Not one file of the tree changed or went.
            EXPECT_EQ(payload_fixture::MarkFiles(tmp.path()), before);
        } else if (c.status == 1) {
            EXPECT_TRUE(Has(out, "NOT ALL REMOVED")) << out;
        }
    }
}

// The install folder is reached through a link, so the uninstall must refuse it and leave the real
// folder whole.
TEST_F(Maintenance, UninstallRefusesAnInstallFolderThatIsALink) {
    Install(payload);
    const fs::path link = tmp.path() / "games" / "link";
    fs::create_symlink(inst, link);
    std::string out;
    EXPECT_EQ(Run("--uninstall " + testsupport::Quote(link) + " --autofinish", out), 1);
    EXPECT_TRUE(Has(out, "is a link")) << out;
    EXPECT_TRUE(fs::exists(inst / INSTALL_ROOT_FOLDER / "tools" / "setup.py"));
}

TEST_F(Maintenance, TwoUninstallsAtOnceOneWaitsNotBoth) {
    Install(payload);
    // Another uninstall holds the folder.
    const int held = ::open(inst.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::string out;
    // While the lock is held, the program must refuse at once with exit status 1 and remove
    // nothing.
    EXPECT_EQ(Run("--uninstall " + testsupport::Quote(inst) + " --autofinish", out), 1);
    EXPECT_TRUE(Has(out, "another uninstall")) << out;
    EXPECT_TRUE(fs::exists(inst / INSTALL_ROOT_FOLDER / "tools" / "setup.py"));
    ::close(held);
    // Two at the same moment in this process: one removes, the other is refused or finds nothing.
    std::atomic<int> ok{0};
    // Two uninstalls run at once in this process against one folder: at least one must succeed and
    // the files must be gone; the other may be refused or find nothing.
    std::vector<std::thread> threads;
    std::vector<UninstallReport> reports(2);
    UninstallPlaces places;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            UninstallProgress progress;
            reports[i] = Uninstall(inst, places, progress);
            if (reports[i].Ok()) ++ok;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_GE(ok.load(), 1);
    EXPECT_FALSE(fs::exists(inst / INSTALL_ROOT_FOLDER / "tools" / "setup.py"));
}

// A fresh installation verifies as all right. Then one file is removed, one is altered, one link
// is pointed elsewhere and one extra file is added, and each must be reported with its own line
// and counted in the summary.
TEST_F(Maintenance, VerifyFindsMissingChangedAndExtraFiles) {
    Install(payload);
    std::string out;
    EXPECT_EQ(Run("--verify " + testsupport::Quote(inst), out), 0) << out;
    EXPECT_TRUE(Has(out, "All right: ")) << out;

    const fs::path root = inst / INSTALL_ROOT_FOLDER;
    fs::remove(root / "tools" / "setup.py");
    // Same size and time, one byte else: only the hash sees it.
    {
        const fs::path big = root / "data" / "big.bin";
        struct stat st;
        ASSERT_EQ(::stat(big.c_str(), &st), 0);
        const int fd = ::open(big.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, "Z", 1, 12345), 1);
        // The old access and modification times are restored, so size and time match and only the
        // SHA-256 shows the change.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(fd, times);
        ::close(fd);
    }
    fs::remove(root / "lib" / "libx.so");
    // lib/libx.so is replaced by a link to another target and must be reported as a changed link.
    fs::create_symlink("elsewhere", root / "lib" / "libx.so");
    WriteFile(root / "data" / "extra.txt", "mine");
    EXPECT_EQ(Run("--verify " + testsupport::Quote(inst), out), 1) << out;
    EXPECT_TRUE(Has(out, "missing: tools/setup.py\n")) << out;
    EXPECT_TRUE(Has(out, "changed: data/big.bin (other contents (SHA-256 differs))\n")) << out;
    EXPECT_TRUE(Has(out, "changed: lib/libx.so (the link leads elsewhere)\n")) << out;
    EXPECT_TRUE(Has(out, "extra: data/extra.txt\n")) << out;
    EXPECT_TRUE(Has(out, "Problems found: 13 files checked, 1 missing, 2 changed, 1 extra")) << out;

    // Not an installation, or one without checksums: no "all right".
    EXPECT_EQ(Run("--verify " + testsupport::Quote(tmp.path()), out), 1);
    EXPECT_TRUE(Has(out, "no installation here")) << out;
    // Without the manifest there are no checksums, so the verify must not report all right.
    fs::remove(inst / MANIFEST_FILE);
    EXPECT_EQ(Run("--verify " + testsupport::Quote(inst), out), 1);
    EXPECT_TRUE(Has(out, "records no checksums")) << out;
}

TEST_F(Maintenance, AFileChangedDuringVerifyIsNeverAllRight) {
    payload_fixture::TempDir bulk{"velkor-maint-bulk"};
    // The bulk payload has 8 files and the size argument is 64 << 20, that is 67,108,864 bytes, so
    // hashing takes long enough for the writer to act during it.
    ASSERT_EQ(payload_fixture::WriteBulkPayload(bulk.path(), 8, 64ull << 20, "v5"), "");
    Payload big;
    ASSERT_TRUE(ReadPayloadIndex(bulk.path(), big));
    Install(big);
    // A writer rewrites one file in place, back and forth, while the check runs.
    std::string first;
    // The loop leaves the path of the last file in big.files in `first`.
    for (const PayloadFile& f : big.files) first = plat::NarrowUtf8(f.path);
    const fs::path target = inst / INSTALL_ROOT_FOLDER / first;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const int fd = ::open(target.c_str(), O_RDWR);
        char byte = 0;
        // The writer keeps writing back the byte already at offset 0: the contents never change,
        // but the file is written during the check.
        if (fd < 0 || ::pread(fd, &byte, 1, 0) != 1) return;
        while (!stop.load()) {
            ::pwrite(fd, &byte, 1, 0); // the same byte: the contents stay right, the file changes
            ::usleep(200);
        }
        ::close(fd);
    });
    for (int round = 0; round < 3; ++round) {
        CheckProgress progress;
        // Each round must report exactly one Changed problem, for the file being written, even
        // though its hash stays the same.
        const VerifyReport report = VerifyInstallation(inst, 2, progress);
        EXPECT_FALSE(report.AllRight()) << round;
        ASSERT_EQ(report.Count(VerifyProblem::Kind::Changed), 1u);
        EXPECT_EQ(report.problems[0].path, first);
    }
    stop.store(true);
    writer.join();
    CheckProgress progress;
    // Once the writer has stopped, the same check reports all right.
    EXPECT_TRUE(VerifyInstallation(inst, 2, progress).AllRight());
}

// The repair runs twice, from the unpacked image and from the packed file. Each time one file is
// removed and one is altered, and the repair must rewrite exactly those two and leave every other
// file's inode untouched.
TEST_F(Maintenance, RepairCopiesOnlyWhatIsWrongFromTheImageOrThePackedFile) {
    Payload packed;
    ASSERT_EQ(payload_fixture::PackPayload(image / "payload", tmp.path() / "payload.pack", packed), "");
    for (const bool fromPack : {false, true}) {
        SCOPED_TRACE(fromPack ? "packed" : "image");
        fs::remove_all(inst);
        Install(fromPack ? packed : payload);
        const fs::path root = inst / INSTALL_ROOT_FOLDER;
        fs::remove(root / "tools" / "setup.py");
        {
            const fs::path big = root / "data" / "big.bin";
            struct stat st;
            ASSERT_EQ(::stat(big.c_str(), &st), 0);
            const int fd = ::open(big.c_str(), O_WRONLY);
            // The times are restored after the one-byte write, so only the hash can find this
            // change.
            ASSERT_EQ(::pwrite(fd, "Z", 1, 777), 1);
            const timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(fd, times);
            ::close(fd);
        }
        const payload_fixture::FileMarks marks = payload_fixture::MarkFiles(root);
        CheckProgress check;
        ExtractProgress copy;
        const RepairReport report = RepairInstallation(fromPack ? packed : payload, inst, 2, check, copy);
        EXPECT_TRUE(report.Ok()) << report.error;
        // The repaired paths are listed in the order the report gives them: the missing file
        // first, then the changed one.
        EXPECT_EQ(report.repaired, (std::vector<std::string>{"tools/setup.py", "data/big.bin"}));
        EXPECT_EQ(payload_fixture::Rewritten(root, marks), (std::set<std::string>{"tools/setup.py", "data/big.bin"}));
        EXPECT_TRUE(report.after.AllRight());
    }
    // Through the program, from the unpacked image.
    fs::remove(inst / INSTALL_ROOT_FOLDER / "lib" / "libx.so.1");
    std::string out;
    // APPDIR points at the image, so the program carries the unpacked payload and can restore the
    // removed file.
    EXPECT_EQ(Run("--repair " + testsupport::Quote(inst), out, image.string()), 0) << out;
    EXPECT_TRUE(Has(out, "repaired: lib/libx.so.1\n")) << out;
    EXPECT_TRUE(Has(out, "All right: ")) << out;
    // Without a payload there is nothing to repair from.
    EXPECT_EQ(Run("--repair " + testsupport::Quote(inst), out), 1);
    EXPECT_TRUE(Has(out, "carries no payload")) << out;
}

TEST_F(Maintenance, AFullDiskDuringRepairIsReported) {
    // The 8 MB tmpfs gives a disk that can be filled quickly; mounting it needs root.
    flow_support::Tmpfs disk(tmp.path() / "disk", "size=8m");
    ASSERT_TRUE(disk.mounted()) << "a tmpfs is needed (run as root): " << disk.error();
    // inst is moved onto the small disk before Install, so both the installation and the repair
    // write there.
    inst = tmp.path() / "disk" / "Velkor";
    Install(payload);
    fs::remove(inst / INSTALL_ROOT_FOLDER / "data" / "big.bin");
    // Fill what is left of the disk.
    {
        std::ofstream fill(tmp.path() / "disk" / "filler", std::ios::binary);
        const std::string block(65536, 'f');
        // 64 KiB blocks are written until the stream fails, which leaves the disk without free
        // space.
        while (fill.write(block.data(), block.size())) {
        }
    }
    std::string out;
    // The repair must fail with the out-of-space error for the one file it had to copy.
    EXPECT_EQ(Run("--repair " + testsupport::Quote(inst), out, image.string()), 1) << out;
    EXPECT_TRUE(Has(out, "repair failed: ")) << out;
    EXPECT_TRUE(Has(out, "data/big.bin: No space left on device")) << out;
    // With room again, the repair goes through.
    fs::remove(tmp.path() / "disk" / "filler");
    // Once the filler is removed, the same repair must succeed.
    EXPECT_EQ(Run("--repair " + testsupport::Quote(inst), out, image.string()), 0) << out;
    EXPECT_TRUE(Has(out, "All right: ")) << out;
}

TEST_F(Maintenance, RepairOfAnotherVersionOffersTheFullInstallation) {
    Install(payload);
    // The version file now names v4 while the image carries v5, so the repair must refuse and
    // suggest a full install.
    WriteFile(inst / VERSION_FILE, "v4\n");
    fs::remove(inst / INSTALL_ROOT_FOLDER / "tools" / "setup.py");
    std::string out;
    EXPECT_EQ(Run("--repair " + testsupport::Quote(inst), out, image.string()), 1) << out;
    EXPECT_TRUE(Has(out, "the installation is version v4, this installer carries v5")) << out;
    EXPECT_TRUE(Has(out, "To install v5 over it, run: VelkorLauncher --install-dir")) << out;
    // The refused repair copies nothing, so the removed file stays missing.
    EXPECT_FALSE(fs::exists(inst / INSTALL_ROOT_FOLDER / "tools" / "setup.py"));
}

// Makes `file` hold zeros in place of its bytes, keeping its size, time and
// permissions: what a power cut can leave after a rename reached the disk
// before the data did.
void ZeroInPlace(const fs::path& file) {
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The file is overwritten with as many zero bytes as it had before, so its size is unchanged.
    const std::string zeros(static_cast<size_t>(st.st_size), '\0');
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
    // The old times are restored, so a check of size and time alone cannot see the damage.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
    ::close(fd);
}

// This runs for both the image and the packed file. After a finished copy, a second copy trusts
// files whose size and time look right, so the zeroed file is not rewritten. With the mark file
// planted, as after an interruption, every file is read, only the zeroed one is copied again, and
// the mark is removed at the end.
TEST_F(Maintenance, AnInterruptedInstallationResumesAndChecksWhatIsInPlace) {
    Payload packed;
    ASSERT_EQ(payload_fixture::PackPayload(image / "payload", tmp.path() / "payload.pack", packed), "");
    for (const bool fromPack : {false, true}) {
        SCOPED_TRACE(fromPack ? "packed" : "image");
        const Payload& from = fromPack ? packed : payload;
        const fs::path root = tmp.path() / (fromPack ? "root-pack" : "root-image");
        ExtractProgress first;
        ASSERT_EQ(ExtractPayload(from, root, {}, first), "");
        // A finished extraction removes its mark file, so its absence tells the next run the copy
        // was complete.
        EXPECT_FALSE(fs::exists(root / EXTRACT_MARK_FILE)) << "a finished copy leaves no mark";
        // Finished: a file that looks right is trusted (the quick check).
        ZeroInPlace(root / "data" / "big.bin");
        payload_fixture::FileMarks marks = payload_fixture::MarkFiles(root);
        ExtractProgress again;
        ASSERT_EQ(ExtractPayload(from, root, {}, again), "");
        EXPECT_TRUE(payload_fixture::Rewritten(root, marks).empty());
        // Interrupted (its mark left): every file in place is read, the damaged one copied again.
        testsupport::WriteFile(root / EXTRACT_MARK_FILE, "");
        marks = payload_fixture::MarkFiles(root);
        ExtractProgress resumed;
        ASSERT_EQ(ExtractPayload(from, root, {}, resumed), "");
        EXPECT_EQ(payload_fixture::Rewritten(root, marks), (std::set<std::string>{"data/big.bin"}));
        EXPECT_EQ(ReadFile(root / "data" / "big.bin"), ReadFile(image / "payload" / "data" / "big.bin"));
        EXPECT_FALSE(fs::exists(root / EXTRACT_MARK_FILE));
    }
}

TEST_F(Maintenance, ACopyStoppedAtSixtyPercentCopiesOnlyTheRestNextTime) {
    payload_fixture::TempDir bulk{"velkor-maint-bulk"};
    // 40 files are written, with a size argument of 80 << 20 bytes, so that 60% falls between
    // files.
    constexpr size_t FILES = 40;
    ASSERT_EQ(payload_fixture::WriteBulkPayload(bulk.path(), FILES, 80ull << 20, "v5"), "");
    Payload big;
    ASSERT_TRUE(ReadPayloadIndex(bulk.path(), big));
    const fs::path root = tmp.path() / "root";
    ExtractProgress progress;
    std::thread stopper([&] {
        while (progress.total.load() == 0 || progress.done.load() * 10 < progress.total.load() * 6) ::usleep(100);
        progress.cancel.store(true); // the player stops at 60%
    });
    // The cancelled copy returns "cancelled" and leaves its mark file, so the next run resumes.
    EXPECT_EQ(ExtractPayload(big, root, {}, progress), "cancelled");
    stopper.join();
    ASSERT_TRUE(fs::exists(root / EXTRACT_MARK_FILE));
    const payload_fixture::FileMarks marks = payload_fixture::MarkFiles(root);
    size_t inPlace = 0;
    // The mark file itself is not counted among the files in place.
    for (const auto& [path, inode] : marks) inPlace += path != EXTRACT_MARK_FILE;
    ExtractProgress resumed;
    ASSERT_EQ(ExtractPayload(big, root, {}, resumed), "");
    const std::set<std::string> copied = payload_fixture::Rewritten(root, marks);
    std::printf("[ figure ] stopped at %.0f%%: %zu of %zu files in place; the next run copied %zu files\n",
                100.0 * static_cast<double>(progress.done.load()) / static_cast<double>(progress.total.load()),
                inPlace, FILES, copied.size());
    // At least half of the 40 files, 20, must be in place at the 60% point.
    EXPECT_GE(inPlace, FILES / 2);
    // The resumed run copies exactly the files that were not in place: for example, 24 in place
    // means 16 copied.
    EXPECT_EQ(copied.size() + inPlace, FILES);
}

TEST(ManifestText, ReadsBackAndRefusesDamage) {
    Manifest manifest;
    manifest.tag = "v1";
    // One entry is a file with a 64-character hash, the other a link to "x.so.1"; both must read
    // back unchanged.
    manifest.entries = {{"a/b c.txt", 12, std::string(64, 'a'), {}}, {"lib/x.so", 0, {}, "x.so.1"}};
    Manifest back;
    std::string error;
    ASSERT_TRUE(ParseManifest(ManifestText(manifest), back, error)) << error;
    EXPECT_EQ(back.tag, "v1");
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[0].path, "a/b c.txt");
    EXPECT_EQ(back.entries[1].link, "x.so.1");
    const std::string head = std::string(MANIFEST_HEADER) + "\n";
    // Each text must be refused: one without the header, a path with "..", an absolute path, a
    // 63-character hash, a size of 23 digits that fits no 64-bit integer, a link line with a tab,
    // and an unknown keyword.
    for (const std::string& bad : {std::string("nonsense\n"), head + "file " + std::string(64, 'a') + " 1 ../x\n",
                                   head + "file " + std::string(64, 'a') + " 1 /etc/passwd\n",
                                   head + "file " + std::string(63, 'a') + " 1 x\n",
                                   head + "file " + std::string(64, 'a') + " 99999999999999999999999 x\n",
                                   head + "file " + std::string(64, 'a') + " 1 x\nlink x\ty\n", head + "what x\n"}) {
        EXPECT_FALSE(ParseManifest(bad, back, error)) << bad;
    }
}

} // namespace
