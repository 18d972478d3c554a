// Payload index, extraction, stale-file removal and the version file, on
// payload trees written by the test fixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <atomic>
#include <csignal>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "runtime/fs/confined_folder.h"
#include "launcher/installer/installer.h"
#include "launcher/installer/installed_manifest.h"
#include "launcher/installer/installer_payload.h"
#include "launcher/installer/setup_script.h"
#include "launcher/installer/sha256.h"
#include "runtime/platform/text.h"
#include "tests/support/files.h"
#include "tests/support/payload_fixture.h"

namespace fs = std::filesystem;
using payload_fixture::Entry;
using payload_fixture::TempDir;

namespace {

using payload_fixture::MarkFiles;
using payload_fixture::Rewritten;

const fs::path SETUP_SCRIPT = fs::path(VELKOR_SOURCE_DIR) / "tools" / "setup.py";

using payload_fixture::TreeDigest;

// Files outside every destination, with their contents; Expect() checks
// that they and their folder are exactly as made.
struct Canaries {
    // Writes two files, one of them in a subfolder, then records the digest of the whole folder.
    // Any change, addition or removal anywhere below the folder later makes Expect() fail. This is
    // how a write that escapes a destination through a link shows up.
    explicit Canaries(const fs::path& at) : folder(at) {
        testsupport::WriteFile(folder / "canary.txt", "precious");
        testsupport::WriteFile(folder / "sub" / "inner.txt", "inner");
        before = TreeDigest(folder);
    }
    // EXPECT rather than ASSERT: a changed folder is reported, and the calling test still runs its
    // remaining checks.
    void Expect() const { EXPECT_EQ(TreeDigest(folder), before) << "outside folder changed"; }
    fs::path folder;
    std::map<std::string, std::string> before;
};

// Writes a payload folder through the fixture and reads its index back. A non-empty error from the
// writer or a failed index read is recorded as a failure. The payload is returned anyway, so the
// caller goes on.
Payload Written(const fs::path& root, const std::string& tag, const std::vector<Entry>& entries) {
    const std::string error = payload_fixture::WritePayload(root, tag, entries);
    EXPECT_EQ(error, "");
    Payload payload;
    EXPECT_TRUE(ReadPayloadIndex(root, payload));
    return payload;
}

class PayloadTest : public ::testing::Test {
protected:
    // Each test starts in bundle mode with an install folder under its own temporary directory and
    // an empty global payload. TearDown resets g_payload, the bundle flag and the install folder,
    // so no test sees another test's global state. The ASSERT stops the test when the temporary
    // directory could not be made.
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        g_inst.bundle = true;
        g_inst.installDir = tmp.path() / "install";
        g_payload = Payload{};
    }
    void TearDown() override {
        g_payload = Payload{};
        g_inst.bundle = false;
        g_inst.installDir.clear();
    }
    // Tests build their source, destination and outside folders under tmp.path().
    TempDir tmp{"payload"};
};

// The same behaviour from both sources of files: a payload folder and the
// packed payload the single-file installer carries.
class PayloadSources : public PayloadTest, public ::testing::WithParamInterface<bool> {
protected:
    // The payload of the folder `root` (written, with its index), as this
    // test's source gives it.
    Payload Source(const fs::path& root) {
        // With the parameter false, the folder's payload is returned as read. With true, the
        // folder is packed into a numbered file such as payload-1.pack, then payload-2.pack, so a
        // second call in the same test never overwrites an earlier pack. The packed payload must
        // have pack set.
        Payload payload;
        EXPECT_TRUE(ReadPayloadIndex(root, payload));
        if (!GetParam()) return payload;
        Payload packed;
        const fs::path file = tmp.path() / ("payload-" + std::to_string(++m_packs) + ".pack");
        EXPECT_EQ(payload_fixture::PackPayload(root, file, packed), "");
        EXPECT_TRUE(packed.pack);
        return packed;
    }
    // The Payload returned by Written is dropped; only Source's result is returned, so it follows
    // the test parameter.
    Payload WrittenSource(const fs::path& root, const std::string& tag, const std::vector<Entry>& entries) {
        Written(root, tag, entries);
        return Source(root);
    }

private:
    // Number of packs made so far by this test object; used only to name pack files.
    int m_packs = 0;
};

// Every TEST_P of PayloadSources runs twice, once with a folder source and once with a packed one;
// the lambda names the two instances Folder and Packed.
INSTANTIATE_TEST_SUITE_P(FolderAndPacked, PayloadSources, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Packed" : "Folder"; });

} // namespace

// Each case writes one index, reads it, and compares present, tag, root and every parsed entry in
// order.
TEST(PayloadIndex, LinesAreClassifiedByTheirBeginning) {
    struct Case {
        const char* name;
        std::string index;
        bool present;
        std::string tag;
        std::vector<PayloadFile> files;
    };
    // "tag X" sets the tag, and a later tag replaces an earlier one. "file COMPONENT SIZE PATH"
    // keeps the rest of the line as the path, spaces included. "link COMPONENT PATH<TAB>TARGET"
    // gets size 0. present is false when no entry parses. For the long line, the first piece holds
    // 4095 bytes. After the 12 bytes of "file base 5 ", that leaves 4083 x's for the path, and the
    // remaining pieces add no entry.
    const std::vector<Case> cases = {
        {"only a tag", "tag v1.2\n", false, "v1.2", {}},
        {"space in the path", "file base 12 tools/a b.py\n", true, "", {{"base", 12, L"tools/a b.py", ""}}},
        {"link", "link base lib/libx.so\tlibx.so.1\n", true, "", {{"base", 0, L"lib/libx.so", "libx.so.1"}}},
        {"later tag wins, CR LF cut", "tag a\r\ntag b\r\nfile dlss 7 x/y z\r\n", true, "b",
         {{"dlss", 7, L"x/y z", ""}}},
        {"UTF-8 path", "file modding 3 dados/ação.txt\n", true, "", {{"modding", 3, L"dados/a\u00e7\u00e3o.txt", ""}}},
        {"malformed lines are ignored",
         "file base\nfile base 12\nlink base lib/x.so\nlink base\n# comment\ndir x\n\nfile base 1 ok\n", true, "",
         {{"base", 1, L"ok", ""}}},
        {"lone CR ends the line", "file base 4 a\rb\n", true, "", {{"base", 4, L"a", ""}}},
        {"long line is read in pieces", "file base 5 " + std::string(5000, 'x') + "\n", true, "",
         {{"base", 5, std::wstring(4095 - 12, L'x'), ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        testsupport::WriteFile(tmp.path() / PAYLOAD_INDEX, c.index);
        Payload payload;
        // ReadPayloadIndex returns true even for an index with only a tag or only malformed lines.
        // Whether entries were found is reported by present, not by the return value.
        ASSERT_TRUE(ReadPayloadIndex(tmp.path(), payload));
        EXPECT_EQ(payload.present, c.present);
        EXPECT_EQ(payload.tag, c.tag);
        EXPECT_EQ(payload.root, tmp.path());
        ASSERT_EQ(payload.files.size(), c.files.size());
        for (size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(payload.files[i].component, c.files[i].component);
            EXPECT_EQ(payload.files[i].size, c.files[i].size);
            EXPECT_TRUE(payload.files[i].path == c.files[i].path);
            EXPECT_EQ(payload.files[i].link, c.files[i].link);
        }
    }
}

TEST(PayloadIndex, FoundThroughAppDirAndTheFirstIndexDecides) {
    TempDir tmp;
    testsupport::WriteFile(tmp.path() / "payload" / PAYLOAD_INDEX, "tag t\nfile base 1 a\n");
    // ReadPayload looks for the index in a payload folder under $APPDIR. setenv overwrites any
    // inherited value, and unsetenv at the end keeps it from later tests.
    setenv("APPDIR", tmp.path().c_str(), 1);
    Payload payload = ReadPayload();
    EXPECT_TRUE(payload.present);
    EXPECT_EQ(payload.root, tmp.path() / "payload");
    EXPECT_EQ(payload.tag, "t");

    // An index without entries still ends the search: no payload.
    testsupport::WriteFile(tmp.path() / "payload" / PAYLOAD_INDEX, "tag t\n");
    // The same index, rewritten with only a tag, is read again from the same place.
    payload = ReadPayload();
    EXPECT_FALSE(payload.present);
    unsetenv("APPDIR");
}

// Bytes sums size over entries whose component is not skipped. All four entries give 10+200+3000+0
// = 3210. Skipping dlss gives 210, and skipping dlss and modding leaves 10. The link entry adds
// nothing because its size is 0.
TEST(PayloadIndex, BytesLeaveOutSkippedComponents) {
    Payload payload;
    payload.files = {{"base", 10, L"a", ""}, {"modding", 200, L"b", ""}, {"dlss", 3000, L"c", ""}, {"base", 0, L"l", "a"}};
    EXPECT_EQ(payload.Bytes({}), 3210u);
    EXPECT_EQ(payload.Bytes({"dlss"}), 210u);
    EXPECT_EQ(payload.Bytes({"dlss", "modding"}), 10u);
}

// The worker count follows the thread count but stays between 1 and 4: 0 gives 1, 3 gives 3, 16
// gives 4.
TEST(PayloadExtract, WorkerCount) {
    const std::pair<unsigned, unsigned> cases[] = {{0, 1}, {1, 1}, {3, 3}, {4, 4}, {16, 4}};
    for (auto [threads, workers] : cases) EXPECT_EQ(ExtractWorkerCount(threads), workers) << threads;
}

// A full extraction must reproduce the source tree in bytes, modes and links. Progress total must
// be Bytes({}), and done must reach it.
TEST_P(PayloadSources, ExtractionReproducesThePayload) {
    const fs::path source = tmp.path() / "payload";
    const Payload payload = WrittenSource(source, "v1", payload_fixture::SampleEntries(SETUP_SCRIPT, "/usr/bin/python3"));
    ASSERT_TRUE(payload.present);
    ExtractProgress progress;
    const fs::path dest = tmp.path() / "dest";
    EXPECT_EQ(ExtractPayload(payload, dest, {}, progress), "");
    EXPECT_EQ(TreeDigest(dest), TreeDigest(source));
    // Link targets are written as stored, whether relative (libx.so.1) or absolute
    // (/usr/bin/python3).
    EXPECT_EQ(fs::read_symlink(dest / "lib/libx.so"), "libx.so.1");
    EXPECT_EQ(fs::read_symlink(dest / "toolchain/python/bin/python3"), "/usr/bin/python3");
    EXPECT_EQ(progress.total.load(), payload.Bytes({}));
    EXPECT_EQ(progress.done.load(), progress.total.load());

    // An unchanged tree: nothing is written again, everything counts as done.
    const payload_fixture::FileMarks marks = MarkFiles(dest);
    ExtractProgress again;
    EXPECT_EQ(ExtractPayload(payload, dest, {}, again), "");
    EXPECT_TRUE(Rewritten(dest, marks).empty());
    // Files left untouched still count toward done, so the second run ends with done equal to the
    // full byte count.
    EXPECT_EQ(again.done.load(), payload.Bytes({}));
}

TEST_P(PayloadSources, WhateverStandsAtAnEntrysPlaceEndsEqualToThePayload) {
    // What an older version, an interrupted run or a change by hand may have
    // left at each place. Every case ends with the payload's bytes, modes and
    // links, and nothing else; only an exact earlier copy is kept as it is.
    const fs::path source = tmp.path() / "payload";
    // tool is the only entry with its last flag set. The "killed before chmod" case plants tool
    // with mode 0644, so that mode must differ from the one the payload gives it.
    const Payload payload = WrittenSource(source, "", {{"base", "tool", "#!/bin/sh\necho new\n", "", {}, true},
                                                  {"base", "data.txt", "payload text", "", {}, false},
                                                  {"base", "lib/libx.so.1", "library", "", {}, false},
                                                  {"base", "lib/libx.so", "", "libx.so.1", {}, false},
                                                  {"base", "was a file/now below", "inside", "", {}, false}});
    // The source's modification time is passed to each plant function. A planted copy can then
    // match the payload in size, mode and time, and only the byte-exact one is expected to be
    // kept.
    const auto sourceTime = fs::last_write_time(source / "data.txt");
    struct Case {
        const char* name;
        void (*plant)(const fs::path& dest, fs::file_time_type payloadTime);
        bool kept; // data.txt keeps its inode
    };
    const Case cases[] = {
        {"nothing there", [](const fs::path&, fs::file_time_type) {}, false},
        {"an exact earlier copy",
         [](const fs::path& dest, fs::file_time_type t) {
             // Same bytes, mode 0644 and the payload's time. This is the only case whose kept flag
             // is true.
             testsupport::WriteFile(dest / "data.txt", "payload text");
             fs::permissions(dest / "data.txt", fs::perms(0644));
             fs::last_write_time(dest / "data.txt", t);
         },
         true},
        {"same size, other bytes (an update or a corruption)",
         [](const fs::path& dest, fs::file_time_type) { testsupport::WriteFile(dest / "data.txt", "PAYLOAD TEXT"); }, false},
        {"same size, other bytes, even with the payload's time... but another mode",
         [](const fs::path& dest, fs::file_time_type t) {
             // Size and time match the payload, but the bytes and the mode do not, so the file
             // must be written again.
             testsupport::WriteFile(dest / "data.txt", "PAYLOAD TEXT");
             fs::permissions(dest / "data.txt", fs::perms(0600));
             fs::last_write_time(dest / "data.txt", t);
         },
         false},
        {"all bytes but not yet the mode (killed before chmod)",
         [](const fs::path& dest, fs::file_time_type) {
             testsupport::WriteFile(dest / "tool", "#!/bin/sh\necho new\n");
             fs::permissions(dest / "tool", fs::perms(0644));
         },
         false},
        {"other size", [](const fs::path& dest, fs::file_time_type) { testsupport::WriteFile(dest / "data.txt", "short"); },
         false},
        {"a folder with files where a file belongs",
         [](const fs::path& dest, fs::file_time_type) { testsupport::WriteFile(dest / "data.txt" / "old" / "inner.txt", "x"); },
         false},
        {"a file where a folder belongs",
         [](const fs::path& dest, fs::file_time_type) { testsupport::WriteFile(dest / "was a file", "old file"); }, false},
        {"a link where a folder belongs",
         [](const fs::path& dest, fs::file_time_type) {
             // In the payload, "was a file" is a folder holding "now below". The link planted
             // there, pointing at lib, must be replaced by a real folder and not followed.
             fs::create_directories(dest);
             fs::create_symlink("lib", dest / "was a file");
         },
         false},
        {"a folder where a link belongs",
         [](const fs::path& dest, fs::file_time_type) { testsupport::WriteFile(dest / "lib" / "libx.so" / "old.txt", "x"); },
         false},
        {"a file where a link belongs",
         [](const fs::path& dest, fs::file_time_type) { testsupport::WriteFile(dest / "lib" / "libx.so", "a plain file"); },
         false},
        {"a link with another target",
         [](const fs::path& dest, fs::file_time_type) {
             // The link exists but names libold.so.0; the run must leave libx.so pointing at
             // libx.so.1.
             fs::create_directories(dest / "lib");
             fs::create_symlink("libold.so.0", dest / "lib" / "libx.so");
         },
         false},
        {"what an interrupted copy left beside the file",
         [](const fs::path& dest, fs::file_time_type) {
             // libx.so.1 is a 4-byte prefix of "library", and part files sit beside it and beside
             // data.txt. Because TreeDigest must equal the source afterwards, the part files must
             // be gone and libx.so.1 complete.
             testsupport::WriteFile(dest / "lib" / "libx.so.1", "libr");
             testsupport::WriteFile(dest / "lib" / PartNameFor("libx.so.1"), "libr");
             testsupport::WriteFile(dest / PartNameFor("data.txt"), "payload");
         },
         false},
    };
    // Every case runs with openat2 on and then off, so both ways of resolving paths are covered.
    // The switch is set back to true after the loop.
    for (const bool openat2 : {true, false}) {
        UseOpenat2(openat2);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (openat2 ? "" : " (without openat2)"));
            const fs::path dest = tmp.path() / "dest";
            // dest is wiped before each case, so a case sees only what its plant function made.
            fs::remove_all(dest);
            c.plant(dest, sourceTime);
            struct stat before{};
            ::lstat((dest / "data.txt").c_str(), &before);
            ExtractProgress progress;
            ASSERT_EQ(ExtractPayload(payload, dest, {}, progress), "");
            EXPECT_EQ(TreeDigest(dest), TreeDigest(source));
            struct stat after{};
            ::lstat((dest / "data.txt").c_str(), &after);
            // Kept means data.txt was a regular file before the run and has the same inode after
            // it. Any rewrite that makes a new file changes the inode, so kept is true only when
            // the file was left in place.
            EXPECT_EQ(S_ISREG(before.st_mode) && before.st_ino == after.st_ino, c.kept);
            // done reaches the full byte count whether each file was copied or kept.
            EXPECT_EQ(progress.done.load(), payload.Bytes({}));
        }
    }
    UseOpenat2(true);
}

TEST_P(PayloadSources, UpdatesAndRepairsWithSameSizes) {
    // Version 2 changes bytes but no size; the user then damages a file
    // without changing its size. Each run brings the tree to the payload.
    const fs::path source = tmp.path() / "payload";
    const fs::path dest = tmp.path() / "dest";
    std::vector<Entry> v1 = {{"base", "bin/tool", "#!/bin/sh\necho 1\n", "", {}, true},
                             {"base", "data/table.bin", payload_fixture::Bytes(1, 300000), "", {}, false}};
    // Both versions keep the same sizes: tool's script differs in one character, and table.bin is
    // 300000 bytes from Bytes(1, …) in v1 and Bytes(2, …) in v2.
    Payload payload = WrittenSource(source, "v1", v1);
    ExtractProgress first;
    ASSERT_EQ(ExtractPayload(payload, dest, {}, first), "");
    ASSERT_EQ(TreeDigest(dest), TreeDigest(source));

    std::vector<Entry> v2 = {{"base", "bin/tool", "#!/bin/sh\necho 2\n", "", {}, true},
                             {"base", "data/table.bin", payload_fixture::Bytes(2, 300000), "", {}, false}};
    Written(source, "v2", v2);
    // Each v2 source file's time is set 90 seconds after the installed copy's time. The trees then
    // differ in time as well as bytes, while every size stays equal.
    for (const Entry& e : v2) fs::last_write_time(source / e.path, fs::last_write_time(dest / e.path) + std::chrono::seconds(90));
    // The index is read again after the rewrite; with a packed source, a new numbered pack is
    // made.
    payload = Source(source);
    ExtractProgress update;
    ASSERT_EQ(ExtractPayload(payload, dest, {}, update), "");
    EXPECT_EQ(TreeDigest(dest), TreeDigest(source));

    // Damaged in place, same size.
    {
        // Overwrites 6 bytes at offset 1000 inside the 300000-byte file, so the size stays the
        // same.
        std::fstream f(dest / "data/table.bin", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1000);
        f.write("damage", 6);
    }
    ExtractProgress repair;
    ASSERT_EQ(ExtractPayload(payload, dest, {}, repair), "");
    EXPECT_EQ(TreeDigest(dest), TreeDigest(source));
}

TEST_F(PayloadTest, PayloadFilesThatCannotBeReadWholeFailWithTheirName) {
    struct Case {
        const char* name;
        std::string index;                  // after the good entry
        void (*plant)(const fs::path& src); // makes the faulty source
        std::string reason;
    };
    // Each reason is the text after "<dest>/bad.bin: ". Errors name the destination path, not the
    // source file.
    const Case cases[] = {
        {"shorter than its index entry", "file base 9000 bad.bin\n",
         [](const fs::path& src) { testsupport::WriteFile(src / "bad.bin", std::string(5000, 'b')); },
         "the payload file has 5000 bytes, its index says 9000"},
        {"longer than its index entry", "file base 10 bad.bin\n",
         [](const fs::path& src) { testsupport::WriteFile(src / "bad.bin", std::string(5000, 'b')); },
         "the payload file has 5000 bytes, its index says 10"},
        {"a pipe (would block a reader for ever)", "file base 10 bad.bin\n",
         [](const fs::path& src) { ASSERT_EQ(::mkfifo((src / "bad.bin").c_str(), 0644), 0); },
         "the payload entry is not a regular file"},
        {"a folder", "file base 0 bad.bin\n",
         [](const fs::path& src) { fs::create_directories(src / "bad.bin" / "x"); },
         "the payload entry is not a regular file"},
        {"missing", "file base 10 bad.bin\n", [](const fs::path&) {}, "No such file or directory"},
    };
    // source and dest are wiped per case. good.txt is listed first, so one entry succeeds before
    // the faulty one is reached.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = tmp.path() / "payload";
        const fs::path dest = tmp.path() / "dest";
        fs::remove_all(source);
        fs::remove_all(dest);
        testsupport::WriteFile(source / "good.txt", "good");
        c.plant(source);
        testsupport::WriteFile(source / PAYLOAD_INDEX, "file base 4 good.txt\n" + c.index);
        Payload payload;
        ASSERT_TRUE(ReadPayloadIndex(source, payload));
        ExtractProgress progress;
        const auto start = std::chrono::steady_clock::now();
        const std::string error = ExtractPayload(payload, dest, {}, progress);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        const std::string named = (dest / "bad.bin").string() + ": ";
        // rfind(named, 0) == 0 holds only when the error starts with the destination path followed
        // by ": ".
        ASSERT_EQ(error.rfind(named, 0), 0u) << error;
        EXPECT_EQ(error.substr(named.size()), c.reason);
        // Nothing half-written under the file's name or beside it; the mark
        // of the copy that did not finish stays for the next run.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "bad.bin")));
        for (const auto& entry : fs::directory_iterator(dest)) {
            if (entry.path().filename() == EXTRACT_MARK_FILE) continue;
            EXPECT_EQ(entry.path().filename(), "good.txt") << entry.path();
        }
        // EXTRACT_MARK_FILE is the only entry other than good.txt allowed in dest after the
        // failure.
        EXPECT_TRUE(fs::is_regular_file(dest / EXTRACT_MARK_FILE));
    }
}

TEST_P(PayloadSources, CancelledBeforeTheStartCopiesNothing) {
    const Payload payload = WrittenSource(tmp.path() / "payload", "", payload_fixture::SampleEntries(SETUP_SCRIPT, ""));
    ExtractProgress progress;
    // With cancel already set, ExtractPayload returns "cancelled" without making the destination
    // folder and without counting any bytes.
    progress.cancel = true;
    const fs::path dest = tmp.path() / "dest";
    EXPECT_EQ(ExtractPayload(payload, dest, {}, progress), "cancelled");
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(progress.done.load(), 0u);
}

TEST_F(PayloadTest, EntriesLeavingTheDestinationFailAndWriteNothing) {
    const fs::path source = tmp.path() / "payload";
    testsupport::WriteFile(source / "ok.txt", "fine");
    struct Case {
        const char* name;
        std::string index;
        std::string named; // the path the error names
    };
    // Each error is the path as written in the index, followed by ": payload entry leads outside
    // the install folder". In the first case a good entry comes first, yet dest must still not
    // exist afterwards. Every entry is therefore checked before anything is written. A link with
    // an empty path is refused with an empty name.
    const std::vector<Case> cases = {
        {"parent step", "file base 4 ok.txt\nfile base 4 ../evil.txt\n", "../evil.txt"},
        {"parent step inside", "file base 4 a/../../evil.txt\n", "a/../../evil.txt"},
        {"absolute", "file base 4 " + (tmp.path() / "evil.txt").string() + "\n", (tmp.path() / "evil.txt").string()},
        {"absolute link", "link base /tmp/evil-link\tok.txt\n", "/tmp/evil-link"},
        {"link to outside, then through it",
         "link base up\t" + tmp.path().string() + "\nfile base 4 up/evil.txt\n", "up/evil.txt"},
        {"empty path", "link base \tok.txt\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same source folder is reused; only the index is rewritten for each case.
        testsupport::WriteFile(source / PAYLOAD_INDEX, c.index);
        Payload payload;
        ASSERT_TRUE(ReadPayloadIndex(source, payload));
        const fs::path dest = tmp.path() / "dest";
        ExtractProgress progress;
        const std::string error = ExtractPayload(payload, dest, {}, progress);
        EXPECT_EQ(error, c.named + ": payload entry leads outside the install folder");
        EXPECT_FALSE(fs::exists(dest));
        EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt"));
        // symlink_status is used so that a dangling link at /tmp/evil-link would still count as
        // present.
        EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/evil-link")));
    }
}

TEST_F(PayloadTest, CopyErrorsNameTheTarget) {
    const fs::path source = tmp.path() / "payload";
    const Payload payload = Written(source, "", {{"base", "sub/a.txt", "aaaa", "", {}, false}});
    // A destination that cannot be made: it is a file.
    testsupport::WriteFile(tmp.path() / "blocker", "file");
    ExtractProgress progress;
    // The destination is a regular file, so it cannot be made a folder. The error starts with its
    // path, and the file keeps its contents.
    std::string error = ExtractPayload(payload, tmp.path() / "blocker", {}, progress);
    EXPECT_EQ(error.rfind((tmp.path() / "blocker").string() + ": ", 0), 0u) << error;
    EXPECT_EQ(testsupport::ReadFile(tmp.path() / "blocker"), "file");

    // A source that vanished.
    fs::remove(source / "sub/a.txt");
    ExtractProgress again;
    error = ExtractPayload(payload, tmp.path() / "dest", {}, again);
    EXPECT_EQ(error, (tmp.path() / "dest" / "sub/a.txt").string() + ": No such file or directory");
}

TEST_F(PayloadTest, CreateDirectoriesReportsTheFolder) {
    std::string error;
    // CreateDirectories succeeds on a tree that is already there. It fails when a component of the
    // path is a file, and its error starts with the requested path.
    EXPECT_TRUE(CreateDirectories(tmp.path() / "a/b/c", error));
    EXPECT_TRUE(CreateDirectories(tmp.path() / "a/b/c", error));
    testsupport::WriteFile(tmp.path() / "file", "x");
    EXPECT_FALSE(CreateDirectories(tmp.path() / "file/sub", error));
    EXPECT_EQ(error.rfind((tmp.path() / "file/sub").string() + ": ", 0), 0u) << error;
}

TEST_P(PayloadSources, ComponentsComeAndGoAcrossInstallations) {
    const fs::path source = tmp.path() / "payload";
    g_payload = WrittenSource(source, "v2", payload_fixture::SampleEntries(SETUP_SCRIPT, ""));
    // root and PlayDir come from the globals that SetUp filled; PlayDir is made first so the
    // installed-files list can be written there.
    const fs::path root = Root();
    fs::create_directories(PlayDir());
    // One installation: extract every component not in skip into root, then RemoveStaleFiles
    // removes what an earlier run listed and this one leaves out.
    auto install = [&](const ComponentSet& skip) {
        ExtractProgress progress;
        EXPECT_EQ(ExtractPayload(g_payload, root, skip, progress), "");
        RemoveStaleFiles(skip);
    };

    install({"modding", "dlss"});
    EXPECT_FALSE(fs::exists(root / "modding"));
    EXPECT_TRUE(fs::exists(root / "data/big.bin"));

    const payload_fixture::FileMarks marks = MarkFiles(root);
    install({"dlss"});
    // Installing again with modding included writes only modding's two files; every file from the
    // previous run is left in place.
    EXPECT_EQ(Rewritten(root, marks), (std::set<std::string>{"modding/readme.txt", "modding/tools/unpack.bin"}));

    // Skipping modding again removes its two files through the list written by the previous run,
    // while base's data/big.bin stays.
    install({"modding", "dlss"});
    EXPECT_FALSE(fs::exists(root / "modding/readme.txt"));
    EXPECT_FALSE(fs::exists(root / "modding/tools/unpack.bin"));
    EXPECT_TRUE(fs::exists(root / "data/big.bin"));

    // The list names exactly the installed entries, in code point order.
    std::string expected;
    // A set of wstring sorts by wchar_t value, which is code point order. Each base path is
    // narrowed to UTF-8 and ended with a newline.
    std::set<std::wstring> paths;
    for (const PayloadFile& f : g_payload.files) {
        if (f.component == "base") paths.insert(f.path);
    }
    for (const std::wstring& p : paths) expected += plat::NarrowUtf8(p) + "\n";
    EXPECT_EQ(testsupport::ReadFile(PlayDir() / INSTALLED_FILES), expected);
}

TEST_F(PayloadTest, StaleListNeverReachesOutsideTheRoot) {
    // The payload holds a single file, keep.txt, with tag v3; every other listed path is stale.
    g_payload = Written(tmp.path() / "payload", "v3", {{"base", "keep.txt", "k", "", {}, false}});
    const fs::path root = Root();
    Canaries canaries(tmp.path() / "outside");
    testsupport::WriteFile(root / "keep.txt", "k");
    testsupport::WriteFile(root / "old.txt", "old");
    testsupport::WriteFile(root / "dir/old two.txt", "old");
    testsupport::WriteFile(root / "saved game.sav", "the user's own"); // never listed
    fs::create_symlink(canaries.folder, root / "linked");  // a link inside the root leading out
    // The list and the version file are links to files outside.
    fs::create_symlink(canaries.folder / "canary.txt", PlayDir() / INSTALLED_FILES);
    fs::create_symlink(canaries.folder / "sub" / "inner.txt", PlayDir() / VERSION_FILE);
    // The list mixes a kept entry, two real stale files (one line ending in CR LF), and paths that
    // leave root by "..", by an absolute path or through the linked folder. Its two long lines end
    // in names of a user file and a canary, and neither may be removed.
    const std::string list = "keep.txt\nold.txt\r\ndir/old two.txt\n../outside/canary.txt\n" +
                             (canaries.folder / "canary.txt").string() + "\nVelkorRecomp/../../outside/canary.txt\n" +
                             "linked/canary.txt\nlinked/sub/inner.txt\n./linked/sub\n" +
                             // A long line: read in pieces, its tail would name another file.
                             std::string(2047, 'x') + "saved game.sav\n" + std::string(2047, 'y') +
                             canaries.folder.string() + "/canary.txt\n\n";
    const fs::path listCopy = tmp.path() / "list";
    testsupport::WriteFile(listCopy, list);
    // The list link into the canary folder is replaced by a link to listCopy, while VERSION_FILE
    // stays a link to inner.txt.
    fs::remove(PlayDir() / INSTALLED_FILES);
    fs::create_symlink(listCopy, PlayDir() / INSTALLED_FILES); // read through a link: only the removals are confined
    RemoveStaleFiles({});
    EXPECT_TRUE(fs::exists(root / "keep.txt"));
    EXPECT_FALSE(fs::exists(root / "old.txt"));
    EXPECT_FALSE(fs::exists(root / "dir/old two.txt"));
    EXPECT_EQ(testsupport::ReadFile(root / "saved game.sav"), "the user's own");
    EXPECT_TRUE(fs::is_symlink(root / "linked"));
    canaries.Expect();
    // Reading the list leaves listCopy as it was. The list is rewritten as a regular file, not
    // through the link, and holds only keep.txt.
    EXPECT_EQ(testsupport::ReadFile(listCopy), list);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(PlayDir() / INSTALLED_FILES)));
    EXPECT_EQ(testsupport::ReadFile(PlayDir() / INSTALLED_FILES), "keep.txt\n");
    // WriteVersionFile likewise replaces the link with a regular file holding the tag and a
    // newline; canaries.Expect() confirms inner.txt is untouched.
    EXPECT_TRUE(WriteVersionFile());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(PlayDir() / VERSION_FILE)));
    EXPECT_EQ(testsupport::ReadFile(PlayDir() / VERSION_FILE), "v3\n");
    canaries.Expect();
}

TEST_F(PayloadTest, NothingOutsideTheDestinationIsTouched) {
    const fs::path source = tmp.path() / "payload";
    const fs::path dest = tmp.path() / "dest";
    const fs::path outside = tmp.path() / "outside";
    const std::string canary = (outside / "canary.txt").string();
    struct Case {
        const char* name;
        std::string index;
        void (*plant)(const fs::path& dest, const fs::path& outside);
        bool refused; // the index itself is refused
    };
    // none plants nothing, for cases where the index alone holds the problem.
    const auto none = [](const fs::path&, const fs::path&) {};
    // Cases that are not refused must succeed by replacing whatever was planted, and never write
    // through it. With the hard link in particular, writing in place would change canary.txt,
    // which shares its inode. Refused cases pass ReadPayloadIndex but make ExtractPayload fail.
    const Case cases[] = {
        {"a link at a file's place", "file base 4 a.txt\n",
         [](const fs::path& d, const fs::path& o) { fs::create_directories(d), fs::create_symlink(o / "canary.txt", d / "a.txt"); },
         false},
        {"a hard link at a file's place", "file base 4 a.txt\n",
         [](const fs::path& d, const fs::path& o) { fs::create_directories(d), fs::create_hard_link(o / "canary.txt", d / "a.txt"); },
         false},
        {"a link at a folder's place", "file base 4 dir/a.txt\n",
         [](const fs::path& d, const fs::path& o) { fs::create_directories(d), fs::create_symlink(o, d / "dir"); }, false},
        {"a link deeper down", "file base 4 x/y/z/a.txt\nlink base x/y/l\tz\n",
         [](const fs::path& d, const fs::path& o) { fs::create_directories(d / "x"), fs::create_symlink(o, d / "x" / "y"); },
         false},
        {"a link at a link's place", "link base l\tsomewhere\n",
         [](const fs::path& d, const fs::path& o) { fs::create_directories(d), fs::create_symlink(o, d / "l"); }, false},
        {"a folder-level link to the root of the file system", "file base 4 up/a.txt\n",
         [](const fs::path& d, const fs::path&) { fs::create_directories(d), fs::create_symlink("/", d / "up"); }, false},
        {"one path listed as a link to outside, then as a file", "link base d\t" + canary + "\nfile base 4 d\n", none,
         false},
        {"one path listed as a file, then as a link to outside", "file base 4 d\nlink base d\t" + canary + "\n", none,
         false},
        {"one path in three spellings", "file base 4 x/a.txt\nfile base 4 x//a.txt\nfile base 4 ./x/./a.txt\n", none,
         false},
        {"a link, then a file through it", "link base up\t" + outside.string() + "\nfile base 4 up/a.txt\n", none, true},
        {"parent steps after a double slash", "file base 4 a//../../outside/canary.txt\n", none, true},
        {"parent steps after a dot", "file base 4 ./../outside/canary.txt\n", none, true},
        {"parent steps after dots", "file base 4 a/./../../outside/canary.txt\n", none, true},
        {"parent steps in overlong UTF-8", "file base 4 \xC0\xAE\xC0\xAE/outside/canary.txt\n", none, true},
        {"a file that is also a folder", "file base 4 a.txt\nfile base 4 a.txt/b.txt\n", none, true},
        {"absolute", "file base 4 " + canary + "\n", none, true},
    };
    for (const bool openat2 : {true, false}) {
        UseOpenat2(openat2);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (openat2 ? "" : " (without openat2)"));
            fs::remove_all(source);
            fs::remove_all(dest);
            fs::remove_all(outside);
            Canaries canaries(outside);
            // Every path any case lists gets a 4-byte source file "good", matching the size 4 in
            // the indexes.
            for (const char* file : {"a.txt", "d", "dir/a.txt", "x/y/z/a.txt", "x/a.txt", "up/a.txt"}) {
                testsupport::WriteFile(source / file, "good");
            }
            testsupport::WriteFile(source / PAYLOAD_INDEX, c.index);
            Payload payload;
            ASSERT_TRUE(ReadPayloadIndex(source, payload));
            // The plant runs after the source is written, so it changes only dest before
            // extraction.
            c.plant(dest, outside);
            ExtractProgress progress;
            const std::string error = ExtractPayload(payload, dest, {}, progress);
            if (c.refused) {
                EXPECT_NE(error, "");
            } else {
                EXPECT_EQ(error, "");
            }
            canaries.Expect();
            // What the payload lists is there, as listed last.
            if (!c.refused) {
                // symlink_status makes link entries count even when their targets do not exist.
                for (const PayloadFile& f : payload.files) {
                    const fs::path at = dest / plat::NarrowUtf8(f.path);
                    EXPECT_TRUE(fs::exists(fs::symlink_status(at))) << at;
                }
            }
        }
    }
    UseOpenat2(true);
    // The last listing decides.
    fs::remove_all(dest);
    // d is listed first as a file and then as a link; after extraction it must be the link to
    // "later".
    testsupport::WriteFile(source / PAYLOAD_INDEX, "file base 4 d\nlink base d\tlater\n");
    Payload payload;
    ASSERT_TRUE(ReadPayloadIndex(source, payload));
    ExtractProgress progress;
    EXPECT_EQ(ExtractPayload(payload, dest, {}, progress), "");
    EXPECT_EQ(fs::read_symlink(dest / "d"), "later");
}

TEST_P(PayloadSources, AFolderSwappedForALinkDuringTheCopyLeadsNowhere) {
    const fs::path source = tmp.path() / "payload";
    const fs::path dest = tmp.path() / "dest";
    Canaries canaries(tmp.path() / "outside");
    std::vector<Entry> entries;
    // 300 files of 2000 bytes each in one folder, so the copy lasts long enough for the other
    // thread to swap sub during it.
    for (int i = 0; i < 300; ++i) entries.push_back({"base", "sub/f" + std::to_string(i), std::string(2000, 'f'), "", {}, false});
    const Payload payload = WrittenSource(source, "", entries);
    for (const bool openat2 : {true, false}) {
        UseOpenat2(openat2);
        fs::remove_all(dest);
        fs::create_directories(dest / "sub");
        // Set after ExtractPayload returns, ending the swapping loop before join.
        std::atomic<bool> stop{false};
        // Another program with access to the install folder keeps putting a
        // link to the outside folder where the copy's folder is.
        std::thread attacker([&] {
            // Each round moves sub aside and renames a prepared link to the canary folder into its
            // place, so the link appears in one step. It then yields and restores the real folder.
            // Errors go to ec and are ignored.
            while (!stop.load()) {
                std::error_code ec;
                fs::rename(dest / "sub", dest / "sub.real", ec);
                fs::create_symlink(canaries.folder, dest / "sub.link", ec);
                fs::rename(dest / "sub.link", dest / "sub", ec);
                std::this_thread::yield();
                fs::remove(dest / "sub", ec);
                fs::rename(dest / "sub.real", dest / "sub", ec);
            }
        });
        ExtractProgress progress;
        const std::string error = ExtractPayload(payload, dest, {}, progress); // may fail; must stay inside
        stop = true;
        attacker.join();
        // Whether extraction succeeded or not, the outside folder must be unchanged.
        canaries.Expect();
    }
    UseOpenat2(true);
}

TEST_P(PayloadSources, KilledAtAnyPointTheNextRunMakesThePayload) {
    // A payload of modest size with executables and links, copied by a child
    // process that is killed at evenly spaced points of the copy. Whatever
    // the point, no file is ever found under its name with other bytes or
    // another mode, and the next run makes the tree equal to the payload.
    const fs::path source = tmp.path() / "payload";
    const fs::path dest = tmp.path() / "dest";
    ASSERT_EQ(payload_fixture::WriteBulkPayload(source, 160, 8u << 20, "k"), "");
    {
        // Six link entries with relative targets are appended to the index written by
        // WriteBulkPayload, in addition to the bulk files.
        std::ofstream index(source / PAYLOAD_INDEX, std::ios::app);
        for (int i = 0; i < 6; ++i) {
            const std::string link = "links/l" + std::to_string(i);
            fs::create_directories(source / "links");
            fs::create_symlink("../set 00/group 000/file 00000.bin", source / link);
            index << "link base " << link << "\t../set 00/group 000/file 00000.bin\n";
        }
    }
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(source)) {
        // is_regular_file follows links, so is_symlink keeps the six links out. Every third
        // regular file (n = 3, 6, 9, …) becomes 0755, mixing executable and plain files.
        if (e.is_regular_file() && !e.is_symlink() && ++n % 3 == 0) fs::permissions(e.path(), fs::perms(0755));
    }
    const Payload payload = Source(source);
    const auto expected = TreeDigest(source);
    const uint64_t total = payload.Bytes({});
    constexpr int POINTS = 8;
    // ExtractProgress lives in an anonymous shared mapping, so after fork the parent sees the
    // child's done counter. Placement new makes a fresh one for each point, and the explicit
    // destructor call ends it before the memory is reused.
    void* shared = ::mmap(nullptr, sizeof(ExtractProgress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    for (int point = 1; point <= POINTS; ++point) {
        SCOPED_TRACE("killed after " + std::to_string(point) + "/" + std::to_string(POINTS + 1) + " of the bytes");
        fs::remove_all(dest);
        auto* progress = new (shared) ExtractProgress;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child runs the copy and leaves with _exit, so it never returns into the test
            // framework or runs exit handlers.
            ExtractPayload(payload, dest, {}, *progress);
            ::_exit(0);
        }
        // The kill points are ninths of the total: point 1 waits until done reaches total/9, and
        // point 8 until 8*total/9. If the child finishes first, waitpid stops the wait.
        const uint64_t at = total * point / (POINTS + 1);
        int status = 0;
        while (progress->done.load() < at && ::waitpid(child, &status, WNOHANG) == 0) ::usleep(100);
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        // Under their names only finished files, and the mark of a copy
        // that did not finish (the next run reads the files in place).
        for (const auto& [path, digest] : TreeDigest(dest)) {
            // Files whose name starts with .velkor-part- are copies in progress and may hold
            // partial bytes, so they are skipped.
            if (fs::path(path).filename().string().rfind(".velkor-part-", 0) == 0) continue;
            if (path == EXTRACT_MARK_FILE) continue;
            // expected.at throws for a path the source does not have, which fails the test as
            // well.
            EXPECT_EQ(digest, expected.at(path)) << path;
        }
        ExtractProgress again;
        // A second run in this process must finish and make dest exactly equal to the source tree.
        ASSERT_EQ(ExtractPayload(payload, dest, {}, again), "");
        EXPECT_EQ(TreeDigest(dest), expected);
        progress->~ExtractProgress();
    }
    ::munmap(shared, sizeof(ExtractProgress));
}

TEST_F(PayloadTest, VersionFileHoldsTheTag) {
    fs::create_directories(PlayDir());
    g_payload.tag = "";
    // With an empty tag, WriteVersionFile returns false and writes no file; with a tag, the file
    // holds the tag and a newline.
    EXPECT_FALSE(WriteVersionFile());
    EXPECT_FALSE(fs::exists(PlayDir() / VERSION_FILE));
    g_payload.tag = "2026.12-r3";
    EXPECT_TRUE(WriteVersionFile());
    EXPECT_EQ(testsupport::ReadFile(PlayDir() / VERSION_FILE), "2026.12-r3\n");
}
