// Files replaced below a confined folder: concurrent writers of one file in
// several processes, and what killed writers leave beside it.
#include "runtime/fs/confined_folder.h"

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Version `serial` of writer `writer`: a first line naming both, then the
// same line again and again up to `size` bytes, so that a file made of two
// versions, or a cut one, never passes for either.
std::string Version(char writer, unsigned serial, size_t size) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "writer %c version %010u\n", writer, serial);
    std::string text;
    text.reserve(size + sizeof line);
    while (text.size() < size) text.append(line, static_cast<size_t>(n));
    return text;
}

// Whether `text` is one whole version of either writer.
bool WholeVersion(const std::string& text, size_t size) {
    char writer = 0;
    unsigned serial = 0;
    if (std::sscanf(text.c_str(), "writer %c version %10u", &writer, &serial) != 2) return false;
    return text == Version(writer, serial, size);
}

// Replaces `name` in `dir` with versions of `writer` until `seconds` have
// passed; the number of replacements that failed. Writer 'a' hands the whole
// content over at once; writer 'b' has it copied from an open file block by
// block, as large files are.
int ReplaceRepeatedly(int dir, const std::string& name, char writer, double seconds, size_t size,
                      const fs::path& scratch) {
    int failed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (unsigned serial = 1; std::chrono::steady_clock::now() < end; ++serial) {
        const std::string content = Version(writer, serial, size);
        std::string error;
        bool ok;
        if (writer == 'a') {
            ok = ReplaceFileAt(dir, name, content, 0644, error);
        } else {
            WriteFile(scratch, content);
            const UniqueFd source(::open(scratch.c_str(), O_RDONLY | O_CLOEXEC));
            ok = source && ReplaceFileFromAt(dir, name, source.get(), 0644, error);
        }
        if (!ok) ++failed;
    }
    return failed;
}

} // namespace

// Two processes replace one file over and over (one of them from two threads)
// while a third thread reads it: every read sees one whole version, no
// replacement fails, and nothing is left beside the file afterwards. Both
// ways of writing temporaries are run: unnamed files, and named ones as file
// systems without unnamed files need.
TEST(ConfinedFolder, ConcurrentReplacementsOfOneFileNeverMix) {
    constexpr size_t SIZE = 192 * 1024; // several copy blocks
    constexpr double SECONDS = 1.5;
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporaries" : "named temporaries");
        UseUnnamedTemporaries(unnamed);
        testsupport::TempDir tmp("confined");
        const fs::path folder = tmp.path() / "shared";
        const std::string name = "libnvidia-ngx-dlss.so.310.1.0";
        WriteFile(folder / name, Version('a', 0, SIZE));
        std::string error;
        const UniqueFd dir = OpenRootFolder(folder, false, error);
        ASSERT_TRUE(dir) << error;

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int failed = ReplaceRepeatedly(dir.get(), name, 'b', SECONDS, SIZE, tmp.path() / "scratch-child");
            std::_Exit(failed > 100 ? 100 : failed);
        }
        std::atomic<bool> writing{true};
        std::atomic<int> failedHere{0};
        std::vector<std::thread> writers;
        for (int i = 0; i < 2; ++i) {
            writers.emplace_back([&, i] {
                const char writer = i == 0 ? 'a' : 'b';
                const fs::path scratch = tmp.path() / ("scratch-" + std::to_string(i));
                failedHere += ReplaceRepeatedly(dir.get(), name, writer, SECONDS, SIZE, scratch);
            });
        }
        int reads = 0;
        int mixed = 0;
        std::string example;
        std::thread reader([&] {
            // Reads go on until both processes are done, and at least once.
            do {
                const std::string text = ReadFile(folder / name);
                ++reads;
                if (!WholeVersion(text, SIZE)) {
                    if (mixed++ == 0) example = text.substr(0, 64) + " ... " + std::to_string(text.size()) + " bytes";
                }
            } while (writing.load());
        });
        for (std::thread& writer : writers) writer.join();
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        writing = false;
        reader.join();

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "replacements failed in the other process: "
                                                                   << status;
        EXPECT_EQ(failedHere.load(), 0) << "replacements failed in this process";
        EXPECT_EQ(mixed, 0) << "of " << reads << " reads, for example: " << example;
        EXPECT_GT(reads, 0);
        EXPECT_TRUE(WholeVersion(ReadFile(folder / name), SIZE));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{name});
    }
    UseUnnamedTemporaries(true);
}

// Beside a file replaced, what killed writers left (a temporary of a process
// that is gone, the fixed name of earlier versions, a link planted at a
// temporary's name) is removed, a link without following it; a temporary
// another process is still writing (holding it locked) stays.
TEST(ConfinedFolder, LeftoversOfKilledWritersGoAndRunningOnesStay) {
    testsupport::TempDir tmp("confined");
    const fs::path folder = tmp.path() / "folder";
    const std::string name = "settings.toml";
    const std::string prefix = PartNameFor(name);
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) std::_Exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

    const fs::path outside = tmp.path() / "outside.txt";
    WriteFile(outside, "outside");
    const std::string deadOnes = prefix + "." + std::to_string(gone) + ".00000000000000a1";
    WriteFile(folder / deadOnes, "half a file");
    WriteFile(folder / prefix, "half a file of an earlier version");
    const std::string planted = prefix + ".1.00000000000000b2";
    fs::create_symlink(outside, folder / planted);
    const std::string otherFile = PartNameFor("other.toml") + "." + std::to_string(gone) + ".00000000000000c3";
    WriteFile(folder / otherFile, "another file's temporary");

    // A running writer in another process: its temporary stays locked until
    // the test lets it go.
    const std::string running = prefix + ".1.00000000000000d4";
    WriteFile(folder / running, "being written");
    int hold[2], held[2];
    ASSERT_EQ(::pipe(hold), 0);
    ASSERT_EQ(::pipe(held), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(hold[1]);
        ::close(held[0]);
        const int fd = ::open((folder / running).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) std::_Exit(1);
        char c = 'h';
        if (::write(held[1], &c, 1) != 1) std::_Exit(2);
        (void)!::read(hold[0], &c, 1); // until the test closes its end
        std::_Exit(0);
    }
    ::close(held[1]);
    ::close(hold[0]);
    char c = 0;
    ASSERT_EQ(::read(held[0], &c, 1), 1);

    for (const bool unnamed : {true, false}) {
        UseUnnamedTemporaries(unnamed);
        std::string error;
        ASSERT_TRUE(ReplaceFile(folder / name, unnamed ? "a = 1\n" : "a = 2\n", 0644, error)) << error;
    }
    UseUnnamedTemporaries(true);
    EXPECT_EQ(ReadFile(folder / name), "a = 2\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / deadOnes)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / prefix)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / planted)));
    EXPECT_EQ(ReadFile(outside), "outside");
    EXPECT_TRUE(fs::exists(folder / otherFile)) << "another file's temporary is not this file's to remove";
    EXPECT_EQ(ReadFile(folder / running), "being written");

    // Once its writer is gone, the next replacement removes it too.
    ::close(hold[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(held[0]);
    std::string error;
    ASSERT_TRUE(ReplaceFile(folder / name, "a = 3\n", 0644, error)) << error;
    EXPECT_FALSE(fs::exists(folder / running));
    EXPECT_EQ(ReadFile(folder / name), "a = 3\n");
}
