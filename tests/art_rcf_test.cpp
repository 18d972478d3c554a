// The RCF archive reader as the art loader meets it: default.rcf found through
// the mount table, entries bound to names by offset order, case-insensitive
// lookup, mods overriding entries with loose files, and damaged archives.
#include "runtime/fs/vfs.h"
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "runtime/platform/text.h"
#include "runtime/settings/menu_art/menu_art_fonts_internal.h"
#include "tests/support/rcf_writer.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace ma = settings::menu_art;
namespace fs = std::filesystem;
using testsupport::RcfEntry;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Writes v most significant byte first: 0x12345678 at `at` becomes 12 34 56 78, the order the
// header and directory fields are read in.
void PutBE(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (24 - 8 * i));
}
// Writes v least significant byte first: 0x12345678 becomes 78 56 34 12, the order of the name
// table's length fields.
void PutLE(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

// A hand-made archive: directory records in the order given (offset, size),
// then a name table whose records carry `lengths` (LE) and `names` bytes.
struct RawArchive {
    // Each pair is (offset, size) of one directory record, kept in the given order so tests can
    // list records whose offsets are not ascending.
    std::vector<std::pair<uint32_t, uint32_t>> records;
    std::vector<std::pair<uint32_t, std::string>> names;  // length field, bytes
    // Minimum size of the built file; Build grows it when the directory and name table need more,
    // and bytes past the table stay zero so tests can place entry data at fixed offsets.
    size_t fileSize = 400;

    // The name table starts with 12 zero bytes. Each name gets a 12-byte record whose last 4 bytes
    // hold its length field, then the name bytes, then 7 bytes of 0xEE. A name "first\0" of length
    // 6 therefore takes 12 + 6 + 7 = 25 bytes.
    std::vector<uint8_t> Build() const {
        std::vector<uint8_t> table(12, 0);
        for (const auto& [length, bytes] : names) {
            table.resize(table.size() + 12, 0);
            // The length goes in as written by the test, not taken from `bytes`, so a test can
            // make it disagree with the real name and run past the table.
            PutLE(table, table.size() - 4, length);
            table.insert(table.end(), bytes.begin(), bytes.end());
            table.insert(table.end(), 7, 0xEE);
        }
        // The header is 60 bytes, the directory follows at 60, and the name table follows the
        // directory. With 3 records the name table starts at 60 + 36 = 96.
        std::vector<uint8_t> out(std::max<size_t>(fileSize, 60 + records.size() * 12 + table.size()), 0);
        std::memcpy(out.data(), "ATG CORE CEMENT LIBRARY", 23);
        const size_t dir = 60, nameTable = dir + records.size() * 12;
        // Header fields are big-endian: directory offset at 0x24, name table offset at 0x2C, name
        // table size at 0x30 and record count at 0x38.
        PutBE(out, 0x24, uint32_t(dir));
        PutBE(out, 0x2C, uint32_t(nameTable));
        PutBE(out, 0x30, uint32_t(table.size()));
        PutBE(out, 0x38, uint32_t(records.size()));
        for (size_t i = 0; i < records.size(); ++i) {
            // The first word of each record gets a value distinct per record; the tests only check
            // offset and size, so this word only makes records differ.
            PutBE(out, dir + i * 12, 0xABCD0000u + uint32_t(i));
            PutBE(out, dir + i * 12 + 4, records[i].first);
            PutBE(out, dir + i * 12 + 8, records[i].second);
        }
        std::copy(table.begin(), table.end(), out.begin() + nameTable);
        return out;
    }
};

class RcfTest : public ::testing::Test {
protected:
    testsupport::TempDir tmp{"art-rcf"};
    fs::path game = tmp / "game";
    fs::path mods = tmp / "mods";

    // The three mount roots are created before the first Mount; tests that add mod folders later
    // call Mount again so vfs::Init sees them.
    void SetUp() override {
        fs::create_directories(game);
        fs::create_directories(mods);
        Mount();
    }
    void Mount() { vfs::Init({game, mods, tmp / "userdata"}); }
    void WriteArchive(const std::vector<uint8_t>& bytes, const std::string& name = "default.rcf") {
        ASSERT_TRUE(testsupport::WriteFileBytes(game / name, bytes));
    }
    // Returns whatever ReadEntry left in data even when it fails; ok and source are reported only
    // when their pointers are given.
    std::string Read(ma::Rcf& rcf, const std::string& entry, bool* ok = nullptr, std::string* source = nullptr) {
        std::vector<unsigned char> data;
        std::string from;
        const bool r = ma::ReadEntry(rcf, entry, data, from);
        if (ok) *ok = r;
        if (source) *source = from;
        return std::string(data.begin(), data.end());
    }
};

TEST(RcfBytes, ReadersAndLowerCase) {
    const uint8_t b[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(ma::BE32(b), 0x12345678u);
    EXPECT_EQ(ma::LE32(b), 0x78563412u);
    const uint8_t one[] = {0x00, 0x00, 0x80, 0x3F};
    // Bytes 00 00 80 3F read little-endian are 0x3F800000, the IEEE 754 single-precision pattern
    // of 1.0.
    EXPECT_EQ(ma::LEF(one), 1.0f);
    EXPECT_EQ(plat::AsciiLower("Package\\B4C85FE7.P3D"), "package\\b4c85fe7.p3d");
}

TEST_F(RcfTest, WrittenArchiveIsFoundThroughTheMountTableAndReadByName) {
    // Written as Default.RCF: the mount table finds it whatever its case on disk.
    WriteArchive(testsupport::BuildRcf({{"package\\b4c85fe7.p3d", Bytes("persistent")},
                                        {"Package\\C1E387C7.p3d", Bytes("in game")},
                                        {"package\\cdd70a8c.P3D", Bytes("front end")},
                                        {"empty.bin", {}}}),
                 "Default.RCF");
    ma::Rcf rcf;
    ASSERT_TRUE(ma::OpenRcf(rcf));
    EXPECT_EQ(rcf.entries.size(), 4u);
    std::string source;
    bool ok = false;
    EXPECT_EQ(Read(rcf, "package\\b4c85fe7.p3d", &ok, &source), "persistent");
    EXPECT_TRUE(ok);
    EXPECT_EQ(source, "default.rcf");
    EXPECT_EQ(Read(rcf, "PACKAGE\\B4C85FE7.P3D"), "persistent");
    EXPECT_EQ(Read(rcf, "package\\c1e387c7.p3d"), "in game");
    EXPECT_EQ(Read(rcf, "Package\\CDD70A8C.p3d"), "front end");
    Read(rcf, "empty.bin", &ok);
    EXPECT_TRUE(ok);  // a zero-length entry reads as empty
    Read(rcf, "package\\missing.p3d", &ok);
    EXPECT_FALSE(ok);
    // The forward-slash spelling is not matched to the backslash name, so lookup does no separator
    // folding.
    Read(rcf, "package/b4c85fe7.p3d", &ok);
    EXPECT_FALSE(ok);  // the archive's separator is the backslash
}

TEST_F(RcfTest, NamesAreBoundToDirectoryRecordsInOffsetOrder) {
    RawArchive a;
    // Directory offsets run 300, 100, 200, yet names are bound by ascending offset: "first" gets
    // 100, "second" 200 and "third" 300.
    a.records = {{300, 3}, {100, 3}, {200, 3}};
    a.names = {{6, std::string("first\0", 6)}, {7, std::string("second\0", 7)}, {6, std::string("third\0", 6)}};
    std::vector<uint8_t> bytes = a.Build();
    // Entry data lands inside the default 400-byte file, past the directory and name table, which
    // end well before offset 100.
    std::memcpy(bytes.data() + 100, "AAA", 3);
    std::memcpy(bytes.data() + 200, "BBB", 3);
    std::memcpy(bytes.data() + 300, "CCC", 3);
    WriteArchive(bytes);
    ma::Rcf rcf;
    ASSERT_TRUE(ma::OpenRcf(rcf));
    EXPECT_EQ(rcf.entries.at("first"), std::make_pair(100u, 3u));
    EXPECT_EQ(rcf.entries.at("second"), std::make_pair(200u, 3u));
    EXPECT_EQ(rcf.entries.at("third"), std::make_pair(300u, 3u));
    EXPECT_EQ(Read(rcf, "FIRST"), "AAA");
    EXPECT_EQ(Read(rcf, "third"), "CCC");
}

// Each case uses three records but may list fewer names; the key list shows which names got bound.
// Names are stored lowercased, as "Wxyz" becoming "wxyz" shows.
TEST_F(RcfTest, NameTableRecordsAsWritten) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, std::string>> names;
        std::vector<std::string> bound;
    };
    const Case cases[] = {
        {"name ends at its first NUL", {{8, std::string("abc\0\0\0\0\0", 8)}}, {"abc"}},
        {"name without NUL uses all L bytes", {{4, "Wxyz"}}, {"wxyz"}},
        {"length runs past the table: the walk ends, earlier names stay",
         {{4, std::string("one\0", 4)}, {4000, "two"}}, {"one"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawArchive a;
        a.records = {{100, 1}, {101, 1}, {102, 1}};
        a.names = c.names;
        WriteArchive(a.Build());
        ma::Rcf rcf;
        ASSERT_TRUE(ma::OpenRcf(rcf));
        std::vector<std::string> keys;
        for (const auto& [k, v] : rcf.entries) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, c.bound);
    }
}

TEST_F(RcfTest, LittleEndianLengthOfAWholeRecordSet) {
    // A 256-byte name: its length field is 00 01 00 00 in the file.
    const std::string longName(255, 'n');
    RawArchive a;
    a.records = {{100, 1}, {101, 1}};
    // A length of 256 is 00 01 00 00 in the file; read big-endian it would be 65536, run past the
    // table and lose "z", so binding "z" proves the field is read little-endian.
    a.names = {{256, longName + std::string(1, '\0')}, {2, std::string("z\0", 2)}};
    const std::vector<uint8_t> bytes = a.Build();
    WriteArchive(bytes);
    ma::Rcf rcf;
    ASSERT_TRUE(ma::OpenRcf(rcf));
    EXPECT_EQ(rcf.entries.at(longName), std::make_pair(100u, 1u));
    EXPECT_EQ(rcf.entries.at("z"), std::make_pair(101u, 1u));
}

TEST_F(RcfTest, DamagedArchivesAreRefused) {
    const std::vector<uint8_t> good = testsupport::BuildRcf({{"a.bin", Bytes("alpha")}, {"b.bin", Bytes("beta")}},
                                                            {16, true});
    // The header offsets are taken from the good archive so the truncation cases can cut just
    // inside the directory and name table wherever BuildRcf placed them.
    const size_t dirOffset = ma::BE32(good.data() + 0x24);
    const size_t namesOffset = ma::BE32(good.data() + 0x2C);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool opens;
    };
    std::vector<Case> cases;
    cases.push_back({"intact", good, true});
    {
        auto b = good;
        b[22] = 'x';  // last letter of the magic
        cases.push_back({"23rd magic byte", b, false});
    }
    {
        auto b = good;
        // Bytes 23 through 0x23 sit between the 23-byte magic and the directory offset at 0x24;
        // filling them must not stop the archive from opening.
        for (size_t i = 23; i < 0x24; ++i) b[i] = uint8_t(0xA0 + i);
        cases.push_back({"bytes 23-35 are free", b, true});
    }
    // 59 bytes is one short of the 60-byte header.
    cases.push_back({"short header", std::vector<uint8_t>(good.begin(), good.begin() + 59), false});
    cases.push_back({"empty file", {}, false});
    // 20 bytes past the directory start is less than the two 12-byte records the archive declares.
    cases.push_back({"directory cut short", std::vector<uint8_t>(good.begin(), good.begin() + dirOffset + 20), false});
    cases.push_back({"name table cut short", std::vector<uint8_t>(good.begin(), good.begin() + namesOffset + 10), false});
    {
        auto b = good;
        PutBE(b, 0x38, 0xFFFFFFFFu);  // an entry count no file can hold
        cases.push_back({"huge entry count", b, false});
    }
    {
        auto b = good;
        PutBE(b, 0x30, 0xFFFFFFF0u);
        cases.push_back({"huge name table", b, false});
    }
    {
        auto b = good;
        // A count of zero still opens: an archive may hold no entries.
        PutBE(b, 0x38, 0);
        cases.push_back({"no entries", b, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteArchive(c.bytes);
        ma::Rcf rcf;
        EXPECT_EQ(ma::OpenRcf(rcf), c.opens);
        // A refused archive must leave no entries and no open file, so a later read of a name that
        // was in it fails instead of using stale state.
        if (!c.opens) {
            EXPECT_TRUE(rcf.entries.empty());
            EXPECT_FALSE(rcf.file.IsOpen());
            bool ok = true;
            Read(rcf, "a.bin", &ok);
            EXPECT_FALSE(ok);
        }
    }
}

TEST_F(RcfTest, EntryBeyondTheEndOfTheFileFails) {
    RawArchive a;
    // The second entry spans 390 to 440 in a 400-byte file; the archive still opens and only the
    // read of that entry fails.
    a.records = {{100, 10}, {390, 50}};
    a.names = {{4, std::string("in\0\0", 4)}, {4, std::string("out\0", 4)}};
    a.fileSize = 400;
    WriteArchive(a.Build());
    ma::Rcf rcf;
    ASSERT_TRUE(ma::OpenRcf(rcf));
    bool ok = false;
    std::string source;
    Read(rcf, "in", &ok);
    EXPECT_TRUE(ok);
    Read(rcf, "out", &ok, &source);
    EXPECT_FALSE(ok);
    // source still names the archive when the read fails, so a caller can tell where the failure
    // came from.
    EXPECT_EQ(source, "default.rcf");
}

TEST_F(RcfTest, ModLooseFilesOverrideEntries) {
    WriteArchive(testsupport::BuildRcf({{"package\\b4c85fe7.p3d", Bytes("archive")},
                                        {"package\\c1e387c7.p3d", Bytes("archive 2")},
                                        {"package\\cdd70a8c.p3d", Bytes("archive 3")}}));
    // Two mods; "a_first" has the higher priority (name order).
    for (const char* mod : {"a_first", "b_second"}) fs::create_directories(mods / mod / "rcf" / "default");
    // The entry name with its backslash is a single file name on this platform, not a subfolder.
    ASSERT_TRUE(testsupport::WriteFileBytes(mods / "a_first" / "rcf" / "default" / "package\\b4c85fe7.p3d",
                                            Bytes("from mod a")));
    ASSERT_TRUE(testsupport::WriteFileBytes(mods / "b_second" / "rcf" / "default" / "package\\b4c85fe7.p3d",
                                            Bytes("from mod b")));
    ASSERT_TRUE(testsupport::WriteFileBytes(mods / "b_second" / "rcf" / "default" / "package\\c1e387c7.p3d", {}));
    // A folder of the entry's name is not a loose file.
    fs::create_directories(mods / "a_first" / "rcf" / "default" / "package\\cdd70a8c.p3d");
    // Mount runs again so the two mod folders created after SetUp are found.
    Mount();
    ASSERT_EQ(vfs::Mods().size(), 2u);

    ma::Rcf rcf;
    ASSERT_TRUE(ma::OpenRcf(rcf));
    bool ok = false;
    std::string source;
    EXPECT_EQ(Read(rcf, "package\\b4c85fe7.p3d", &ok, &source), "from mod a");
    EXPECT_TRUE(ok);
    EXPECT_EQ(source, "mod a_first");
    // The empty loose file wins over the archive and fails the read.
    Read(rcf, "package\\c1e387c7.p3d", &ok, &source);
    EXPECT_FALSE(ok);
    EXPECT_EQ(source, "mod b_second");
    // The folder named after this entry in a_first is skipped and the archive's data is read.
    EXPECT_EQ(Read(rcf, "package\\cdd70a8c.p3d", &ok, &source), "archive 3");
    EXPECT_TRUE(ok);
    EXPECT_EQ(source, "default.rcf");

    // Without the archive only the mods' entries can be read.
    fs::remove(game / "default.rcf");
    ma::Rcf none;
    // OpenRcf fails without the archive, yet ReadEntry still serves loose files from mods through
    // the unopened Rcf.
    EXPECT_FALSE(ma::OpenRcf(none));
    EXPECT_EQ(Read(none, "package\\b4c85fe7.p3d", &ok), "from mod a");
    EXPECT_TRUE(ok);
    Read(none, "package\\cdd70a8c.p3d", &ok);
    EXPECT_FALSE(ok);
}

// A sparse file of `size` bytes: it costs no disk, only what a reader makes of it.
void Sparse(const fs::path& file, uint64_t size) {
    fs::create_directories(file.parent_path());
    // ftruncate extends the empty file with a hole, so the size is reached without writing data
    // blocks.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
}

// The address space this process uses now, from /proc.
uint64_t AddressSpace() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// A mod's loose packages too large to be held: the 3 GiB one is not read at
// all and the archive's entry is used; the 200 MiB one (under the cap) is
// tried under a memory limit it cannot fit in, and fails the read without an
// exception escaping. The whole loader runs over them too. In a child, whose
// address space is limited (not under a sanitizer, whose shadow memory needs
// the space).
TEST_F(RcfTest, HugeLooseFilesUnderAMemoryLimit) {
    WriteArchive(testsupport::BuildRcf({{ma::PACKAGE_PERSISTENT, Bytes("archive")},
                                        {ma::PACKAGE_INGAME, Bytes("archive 2")},
                                        {ma::PACKAGE_FRONTEND, Bytes("archive 3")}}));
    // 3ull << 30 is 3 GiB and 200ull << 20 is 200 MiB.
    Sparse(mods / "huge" / "rcf" / "default" / ma::PACKAGE_PERSISTENT, 3ull << 30);
    Sparse(mods / "huge" / "rcf" / "default" / ma::PACKAGE_INGAME, 200ull << 20);
    Mount();
    // Sanitizer builds reserve large shadow memory, so the address-space limit is skipped there
    // and only the non-memory checks apply.
    const bool limited = !testsupport::ADDRESS_SANITIZER && !testsupport::THREAD_SANITIZER;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (limited) {
            // The limit is the current address space plus 96 MiB, too little for a 200 MiB buffer,
            // so reading the 200 MiB file must fail cleanly.
            const rlimit limit{AddressSpace() + (96ull << 20), AddressSpace() + (96ull << 20)};
            // Each failing step exits with its own code, 10 to 15, which the parent reports
            // through WEXITSTATUS; _Exit skips the atexit handlers and destructors the child
            // inherited from the parent.
            if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(10);
        }
        ma::Rcf rcf;
        if (!ma::OpenRcf(rcf)) std::_Exit(11);
        std::vector<unsigned char> data;
        std::string source;
        if (!ma::ReadEntry(rcf, ma::PACKAGE_PERSISTENT, data, source)) std::_Exit(12);
        if (std::string(data.begin(), data.end()) != "archive" || source != "default.rcf") std::_Exit(13);
        const bool read = ma::ReadEntry(rcf, ma::PACKAGE_INGAME, data, source);
        // The 200 MiB file still takes precedence over the archive, so source names the mod even
        // though the read fails.
        if (limited && (read || source != "mod huge")) std::_Exit(14);
        ma::ArtLoad load;
        ma::LoadArt(load);
        // The art loader must get the archive open and come back without crashing; fonts are not
        // expected to load from these entries.
        if (!load.archiveOpened || load.fontsLoaded) std::_Exit(15);
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // -1 stands in for the exit code when the child did not exit normally, so the check fails as
    // well.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

// A FIFO where the archive or a loose file belongs is refused at once; the
// loose one gives way to the archive.
TEST_F(RcfTest, FifosAreRefusedWithoutWaiting) {
    WriteArchive(testsupport::BuildRcf({{ma::PACKAGE_PERSISTENT, Bytes("archive")}}));
    const fs::path loose = mods / "fifo" / "rcf" / "default" / ma::PACKAGE_PERSISTENT;
    fs::create_directories(loose.parent_path());
    ASSERT_EQ(::mkfifo(loose.c_str(), 0644), 0);
    Mount();
    // The open and read run on another thread so a block on the FIFO shows up as a timeout instead
    // of hanging the test.
    auto read = std::async(std::launch::async, [&] {
        ma::Rcf rcf;
        std::vector<unsigned char> data;
        std::string source;
        const bool ok = ma::OpenRcf(rcf) && ma::ReadEntry(rcf, ma::PACKAGE_PERSISTENT, data, source);
        return ok ? std::string(data.begin(), data.end()) + " from " + source : std::string("failed");
    });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the reader waits on the FIFO";
        // Opening the write end lets a reader blocked in opening the FIFO return, so read.get()
        // below cannot hang forever.
        const int writer = ::open(loose.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // lets it go on
        if (writer >= 0) ::close(writer);
    }
    // The FIFO in the mod is refused and the archive's entry is used, with the archive named as
    // the source.
    EXPECT_EQ(read.get(), "archive from default.rcf");

    // The installer's loader with a FIFO as the dump's archive ends at once.
    fs::remove(game / "default.rcf");
    // The archive itself is now a FIFO, so OpenRcf must refuse it without blocking in open or
    // read.
    ASSERT_EQ(::mkfifo((game / "default.rcf").c_str(), 0644), 0);
    auto load = std::async(std::launch::async, [&] {
        ma::ArtLoad art;
        ma::LoadArt(art);
        return art.archiveOpened;
    });
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the art loader waits on the FIFO";
        const int writer = ::open((game / "default.rcf").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    EXPECT_FALSE(load.get());
    ma::Rcf rcf;
    std::string reason;
    // OpenRcfFile reports why it refused the path through the optional reason string.
    EXPECT_FALSE(ma::OpenRcfFile(rcf, game / "default.rcf", &reason));
    EXPECT_EQ(reason, "not a regular file (a FIFO)");
}

TEST_F(RcfTest, MissingArchiveWithoutModsReadsNothing) {
    ma::Rcf rcf;
    EXPECT_FALSE(ma::OpenRcf(rcf));
    for (const char* entry : {ma::PACKAGE_PERSISTENT, ma::PACKAGE_INGAME, ma::PACKAGE_FRONTEND}) {
        bool ok = true;
        // Without an archive and with no mod folders, each of the three package entries has no
        // source, so every read fails.
        Read(rcf, entry, &ok);
        EXPECT_FALSE(ok) << entry;
    }
}

TEST_F(RcfTest, ReadAtNeedsEveryByte) {
    WriteArchive(Bytes("0123456789"), "plain.bin");
    plat::File f;
    ASSERT_TRUE(f.Open(game / "plain.bin", false, plat::FileDisposition::OpenExisting, nullptr));
    char buf[10] = {};
    // Offset 6 with length 4 reads bytes 6 to 9, exactly up to the end of the 10-byte file.
    EXPECT_TRUE(ma::ReadAt(f, 6, buf, 4));
    EXPECT_EQ(std::string(buf, 4), "6789");
    // Offset 7 with length 4 needs byte 10, which does not exist; a short read counts as failure.
    EXPECT_FALSE(ma::ReadAt(f, 7, buf, 4));
    // A zero-length read at the very end succeeds, since no byte is needed.
    EXPECT_TRUE(ma::ReadAt(f, 10, buf, 0));
}

} // namespace
