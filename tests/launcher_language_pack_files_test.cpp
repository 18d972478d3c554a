// What velkor-language-pack and velkor-art-preview write and read, tried as an
// attacker and a careless user would: links planted at every place apply
// writes (the pack's mod folder, its rcf folders, the temporary files, the
// package names) never carry a byte outside the mods folder, the temporary
// files of killed runs go, a letter no font package could be given fails the
// run, and a FIFO where an archive or a mod's file belongs is refused at once
// with a message naming it.
#include "runtime/fs/confined_folder.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path BUILD = VELKOR_BUILD_DIR;
const fs::path SAMPLE_PACK = fs::path(VELKOR_SOURCE_DIR) / "tools" / "sample-language-pack" / "esperanto";
const std::vector<std::string> PACKAGES = {"package\\b4c85fe7.p3d", "package\\cdd70a8c.p3d"};

using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::Shell;
using testsupport::WriteFile;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every file below `folder` (links not followed) with its bytes: what must
// stay exactly as it was.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), folder);
        if (it->is_symlink()) files[relative.string()] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) files[relative.string()] = ReadFile(it->path());
        else files[relative.string()] = "(folder)";
    }
    return files;
}

class PackFiles : public ::testing::Test {
protected:
    static testsupport::TempDir* s_tmp;
    static fs::path s_dump;

    static void SetUpTestSuite() {
        s_tmp = new testsupport::TempDir("pack-files");
        s_dump = s_tmp->path() / "dump";
        std::string out;
        if (Shell(Quote(BUILD / "velkor-make-dump") + " " + Quote(s_dump), out) != 0) ADD_FAILURE() << out;
    }
    static void TearDownTestSuite() {
        delete s_tmp;
        s_tmp = nullptr;
    }

    testsupport::TempDir t{"pack-files-run"};
    fs::path mods = t / "mods";
    fs::path outside = t / "outside";

    void SetUp() override {
        // Files outside the mods folder that nothing may change.
        WriteFile(outside / "canary", "canary");
        WriteFile(outside / "folder" / "canary", "folder canary");
        for (const std::string& package : PACKAGES) WriteFile(outside / "folder" / package, "not to be replaced");
    }

    int Apply(std::string& out, const fs::path& pack = SAMPLE_PACK, const fs::path& dump = s_dump) {
        return Shell("timeout 60 " + Quote(BUILD / "velkor-language-pack") + " apply " + Quote(pack) + " --game " +
                         Quote(dump) + " --out " + Quote(mods),
                     out);
    }

    void ExpectPackagesInside() {
        const fs::path folder = mods / "esperanto" / "rcf" / "default";
        for (const fs::path& step : {mods / "esperanto", mods / "esperanto" / "rcf", folder}) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(step))) << step;
        }
        for (const std::string& package : PACKAGES) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / package))) << package;
            EXPECT_GT(fs::file_size(folder / package), 1000u) << package;
        }
    }
};
testsupport::TempDir* PackFiles::s_tmp = nullptr;
fs::path PackFiles::s_dump;

TEST_F(PackFiles, LinkedFoldersBelowModsAreNotFollowed) {
    for (const char* linked : {"esperanto", "esperanto/rcf", "esperanto/rcf/default"}) {
        SCOPED_TRACE(linked);
        fs::remove_all(mods);
        fs::create_directories((mods / linked).parent_path());
        fs::create_symlink(outside / "folder", mods / linked);
        const auto before = Snapshot(outside);
        std::string out;
        EXPECT_EQ(Apply(out), 0) << out;
        EXPECT_EQ(Snapshot(outside), before);
        ExpectPackagesInside();
    }
}

// Links at the names apply writes: the temporary file of this run (the old
// "<package>.part<pid>" and the one of the confined folder) and the package
// itself. The run is held until the links are in place, so the pid is known.
TEST_F(PackFiles, LinksAtTheFilesWrittenAreNotFollowed) {
    const fs::path folder = mods / "esperanto" / "rcf" / "default";
    fs::create_directories(folder);
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(gate[1]);
        char go = 0;
        if (::read(gate[0], &go, 1) != 1) std::_Exit(90);
        const std::string tool = (BUILD / "velkor-language-pack").string();
        ::execl(tool.c_str(), tool.c_str(), "apply", SAMPLE_PACK.c_str(), "--game", s_dump.c_str(), "--out",
                mods.c_str(), static_cast<char*>(nullptr));
        std::_Exit(91);
    }
    ::close(gate[0]);
    int n = 0;
    for (const std::string& package : PACKAGES) {
        for (const std::string& name : {package + ".part" + std::to_string(child), PartNameFor(package), package}) {
            const fs::path target = outside / ("canary-" + std::to_string(++n));
            WriteFile(target, "canary " + std::to_string(n));
            fs::create_symlink(target, folder / name);
        }
    }
    const auto before = Snapshot(outside);
    ASSERT_EQ(::write(gate[1], "g", 1), 1);
    ::close(gate[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Snapshot(outside), before);
    ExpectPackagesInside();
    // The run's own temporary files are gone; the links planted under the
    // old temporary names stay links, never written through.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.rfind(".velkor-part-", 0), 0u) << name;
        if (name.find(".part") != std::string::npos) {
            EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << name;
        }
    }
}

TEST_F(PackFiles, TemporariesOfKilledRunsGo) {
    const fs::path folder = mods / "esperanto" / "rcf" / "default";
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) std::_Exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string oldStyle = PACKAGES[0] + ".part" + std::to_string(gone);
    const std::string running = PACKAGES[0] + ".part" + std::to_string(::getpid());
    WriteFile(folder / oldStyle, "half a package");
    WriteFile(folder / running, "a package being written");
    WriteFile(folder / PartNameFor(PACKAGES[1]), "half a package");
    std::string out;
    EXPECT_EQ(Apply(out), 0) << out;
    EXPECT_FALSE(fs::exists(folder / oldStyle));
    EXPECT_TRUE(fs::exists(folder / running));
    EXPECT_FALSE(fs::exists(folder / PartNameFor(PACKAGES[1])));
    ExpectPackagesInside();
}

// The only recipe asks for a letter no font has the accent for: the font
// package is then unchanged ("nothing to change"), the texts' package is
// written, and the run fails.
TEST_F(PackFiles, ALetterComposedInNoFontFailsTheRun) {
    const fs::path pack = t / "pack";
    fs::copy(SAMPLE_PACK, pack, fs::copy_options::recursive);
    WriteFile(pack / "language.toml",
              "id = \"esperanto\"\nname = \"ESPERANTO\"\npackages = [\"package/b4c85fe7.p3d\", "
              "\"package/cdd70a8c.p3d\"]\nglyphs = [\"ẑ = z + ŵ - w\"]\n");
    std::string out;
    EXPECT_EQ(Apply(out, pack), 1) << out;
    EXPECT_TRUE(Has(out, "cannot compose ẑ")) << out;
    EXPECT_TRUE(Has(out, "package\\b4c85fe7.p3d: nothing to change; not written\n")) << out;
    EXPECT_TRUE(Has(out, "1 package(s) written for mod \"esperanto\"")) << out;
}

// A FIFO where the archive belongs: apply refuses it at once, naming it.
TEST_F(PackFiles, FifoInPlaceOfTheArchiveIsRefused) {
    const fs::path dump = t / "dump";
    fs::create_directories(dump);
    ASSERT_EQ(::mkfifo((dump / "default.rcf").c_str(), 0644), 0);
    std::string out;
    EXPECT_EQ(Apply(out, SAMPLE_PACK, dump), 1) << out;
    EXPECT_TRUE(Has(out, (dump / "default.rcf").string() +
                             ": cannot be opened as an RCF archive: not a regular file (a FIFO)\n"))
        << out;
}

// velkor-art-preview with a FIFO as a mod's loose package and as a mod's
// whole archive: it ends, the log names each, and the game's own entries are
// drawn in place of the loose one.
TEST_F(PackFiles, ArtPreviewRefusesFifosOfMods) {
    const fs::path bin = t / "bin";
    fs::create_directories(bin);
    fs::copy_file(BUILD / "velkor-art-preview", bin / "velkor-art-preview");
    const fs::path loose = mods / "fifo" / "rcf" / "default" / "package\\b4c85fe7.p3d";
    fs::create_directories(loose.parent_path());
    ASSERT_EQ(::mkfifo(loose.c_str(), 0644), 0);
    std::string out;
    const std::string command = "timeout 60 " + Quote(bin / "velkor-art-preview") + " --game " + Quote(s_dump) +
                                " --mods " + Quote(mods) + " --text abc " + Quote(t / "text.png");
    EXPECT_EQ(Shell(command, out), 0) << out;
    EXPECT_TRUE(Has(out, "(default.rcf; ")) << out;
    const std::string log = ReadFile(bin / "velkor-art-preview.log");
    EXPECT_TRUE(Has(log, "[settings] mod fifo: " + loose.string() + ": not a regular file (a FIFO); not read\n"))
        << log;

    ASSERT_EQ(::mkfifo((mods / "fifo" / "default.rcf").c_str(), 0644), 0);
    EXPECT_EQ(Shell(command, out), 3) << out;
    EXPECT_TRUE(Has(ReadFile(bin / "velkor-art-preview.log"),
                    "[settings] screen art: " + (mods / "fifo" / "default.rcf").string() +
                        " (mod fifo): not a regular file (a FIFO)\n"))
        << ReadFile(bin / "velkor-art-preview.log");
}

} // namespace
