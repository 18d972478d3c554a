// The packed payload the single-file installer carries: what is packed reads
// back exactly, and every kind of damage, cut or hostile index is refused with
// a reason that names what is wrong, touches nothing outside the install
// folder and leaves no half-written file under its name.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/installer/installed_manifest.h"
#include "launcher/installer/installer_payload.h"
#include "launcher/installer/payload_pack.h"
#include "launcher/installer/payload_pack_writer.h"
#include "launcher/installer/sha256.h"
#include "runtime/platform/text.h"
#include "tests/support/files.h"
#include "tests/support/payload_fixture.h"

namespace fs = std::filesystem;
using payload_fixture::Entry;

namespace {

using payload_fixture::TreeDigest;

// Turns hex text into raw bytes, two digits per byte: "ab01" becomes 0xab, 0x01. The loop stops
// when fewer than two digits remain, so an odd last digit is dropped. Here it turns the 64 hex
// digits of Sha256::Hex() into the 32 bytes the footer holds.
std::string HexBytes(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// A single-file installer around `pack`: the start's first lines, a stand-in
// program, the pack and two checksum lines (the program checks neither).
std::string SetupFile(const std::string& pack) {
    // The pack sits just before two lines of 64 characters plus a newline each, so it is found
    // counting back from the file's end. The tests below take the pack's start as the file size
    // minus CHECKSUM_LINES_SIZE minus the pack size, which holds only while these two lines stay
    // last.
    return std::string(payload_pack::SETUP_FILE_START) + "exit 0\n" + std::string(4000, '\n') + "PROGRAM" + pack +
           std::string(64, '0') + "\n" + std::string(64, '1') + "\n";
}

// A pack with the given files' bytes and index text, its footer made to
// match (so that only what the index says is wrong).
std::string PackOf(const std::string& data, const std::string& index) {
    // Offsets count from the pack's start, with the index right after the data. For the 12 bytes
    // "hello, world" and an index of 100 bytes, this gives indexOffset 12, indexSize 100 and
    // packSize 112 + FOOTER_SIZE.
    payload_pack::Footer footer;
    footer.indexOffset = data.size();
    footer.indexSize = index.size();
    footer.packSize = data.size() + index.size() + payload_pack::FOOTER_SIZE;
    // The footer carries the index's digest as 32 raw bytes, not as hex, so the hex digest is
    // converted before it is copied in.
    Sha256 hash;
    hash.Update(index.data(), index.size());
    const std::string digest = HexBytes(hash.Hex());
    std::memcpy(footer.indexSha256, digest.data(), 32);
    unsigned char raw[payload_pack::FOOTER_SIZE];
    // The encoded footer is appended last, where the reader looks for it.
    payload_pack::EncodeFooter(footer, raw);
    return data + index + std::string(reinterpret_cast<const char*>(raw), sizeof raw);
}

// Hex SHA-256 of `bytes`, in the 64-digit form that index records carry.
std::string Sha(const std::string& bytes) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.Hex();
}

class PackTest : public ::testing::Test {
protected:
    // Every test writes below this temporary folder, so a missing one stops the test at once.
    void SetUp() override { ASSERT_FALSE(tmp.path().empty()); }

    // The sample payload, packed into a single-file installer (with a
    // dictionary of `dictionary` bytes at most); its bytes.
    std::string MakeSetupFile(size_t dictionary = 16u << 20) {
        // Adds 3 MiB of noise, which is expected to be stored raw, and 5 MiB of repetitive text,
        // which is expected to be compressed. EXPECT rather than ASSERT is used because the method
        // returns a value.
        std::vector<Entry> entries = payload_fixture::SampleEntries(fs::path(VELKOR_SOURCE_DIR) / "tools" / "setup.py", "");
        entries.push_back({"base", "data/noise.bin", payload_fixture::Bytes(7, 3 << 20), "", {}, false});
        entries.push_back({"base", "data/text.txt", Text(5 << 20), "", {}, false});
        EXPECT_EQ(payload_fixture::WritePayload(folder, "v9", entries), "");
        Payload packed;
        // Packs into plain.pack with the dictionary capped at `dictionary` bytes, then wraps the
        // pack's bytes as an installer file.
        EXPECT_EQ(payload_fixture::PackPayload(folder, tmp.path() / "plain.pack", packed, dictionary), "");
        return SetupFile(testsupport::ReadFile(tmp.path() / "plain.pack"));
    }

    static std::string Text(size_t size) {
        std::string text;
        for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i % 977) + " of the game's text\n";
        text.resize(size);
        return text;
    }

    // Opens `bytes` as the installer file; the payload, or the problem.
    std::string Open(const std::string& bytes, Payload& payload) {
        // The payload is reset so that nothing from an earlier case survives a failed open. A
        // false result with no error becomes "(no pack)", so only a real success returns the empty
        // string the tests treat as opened.
        const fs::path file = tmp.path() / "VelkorSetup.run";
        testsupport::WriteFile(file, bytes);
        std::string error;
        payload = Payload{};
        if (!PayloadPack::Open(file, payload, error) && error.empty()) return "(no pack)";
        return error;
    }

    // tmp is declared before folder because members start in declaration order and folder's
    // initializer uses tmp.path().
    testsupport::TempDir tmp{"pack"};
    fs::path folder = tmp.path() / "payload";
};

} // namespace

TEST_F(PackTest, WhatIsPackedReadsBackExactly) {
    struct Case {
        const char* name;
        size_t dictionary;  // its size at most
        const char* method; // how the text is stored
    };
    // One pass lets a dictionary of up to 16 MiB be built and expects the text to use it; the
    // other forbids a dictionary and expects plain zstd for the text.
    for (const Case& c : {Case{"with a dictionary", 16u << 20, payload_pack::METHOD_ZSTD_DICTIONARY},
                          Case{"without one", 0, payload_pack::METHOD_ZSTD}}) {
        SCOPED_TRACE(c.name);
        // MakeSetupFile writes the payload folder again, so the previous pass's files are cleared
        // first.
        fs::remove_all(folder);
        const std::string file = MakeSetupFile(c.dictionary);
        Payload packed;
        ASSERT_EQ(Open(file, packed), "");
        ASSERT_TRUE(packed.present);
        EXPECT_EQ(packed.tag, "v9");
        // Noise is stored as it is, text compressed, and the pack is smaller
        // than what it holds.
        std::map<std::string, std::string> methods;
        for (const PayloadFile& f : packed.files) methods[plat::NarrowUtf8(f.path)] = f.method;
        EXPECT_EQ(methods["data/noise.bin"], payload_pack::METHOD_RAW);
        EXPECT_EQ(methods["data/text.txt"], c.method);
        // The whole pack must come under three quarters of packed.Bytes({}), even though 3 MiB of
        // it is noise that is not compressed.
        EXPECT_LT(packed.pack->size(), packed.Bytes({}) * 3 / 4);
        const payload_pack::DictionaryRecord& dictionary = packed.pack->dictionary();
        EXPECT_EQ(dictionary.present, c.dictionary != 0);
        EXPECT_EQ(packed.pack->decodingDictionary() != nullptr, c.dictionary != 0);
        if (dictionary.present) {
            // A share of the text (at least 1 MiB of it), stored compressed.
            EXPECT_GT(dictionary.size, 64u << 10);
            EXPECT_LE(dictionary.size, 1u << 20);
            EXPECT_EQ(dictionary.method, payload_pack::METHOD_ZSTD);
        }

        ExtractProgress progress;
        const fs::path dest = tmp.path() / "dest";
        fs::remove_all(dest);
        // Extracts into a fresh folder. Matching tree digests show every file came back byte for
        // byte, and done equal to total shows progress counted every byte.
        ASSERT_EQ(ExtractPayload(packed, dest, {}, progress), "");
        EXPECT_EQ(TreeDigest(dest), TreeDigest(folder));
        EXPECT_EQ(progress.done.load(), packed.Bytes({}));
        EXPECT_EQ(progress.total.load(), packed.Bytes({}));
    }
}

TEST_F(PackTest, WhatFilesHaveInCommonIsStoredAboutOnce) {
    // 24 files of 256 KiB, each a different stretch of one 512 KiB text of
    // random numbers (little that zstd finds inside one file, much across
    // files), and noise that no dictionary helps.
    std::string words;
    // A deterministic 64-bit linear congruential step. Each step appends the top 24 bits in
    // decimal, followed by a space or a newline chosen by the low bit, until there are 768 KiB.
    uint64_t state = 12345;
    while (words.size() < (768u << 10)) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        words += std::to_string(state >> 40) + (state & 1 ? " " : "\n");
    }
    std::vector<Entry> entries;
    // Each file starts at i*77777 mod 512 KiB, for example 7*77777 = 544439, which gives 20151.
    // Because a start is below 512 KiB and the text is 768 KiB long, every 256 KiB slice is whole.
    for (size_t i = 0; i < 24; ++i) {
        entries.push_back({"base", "text/" + std::to_string(i) + ".txt", words.substr(i * 77777 % (512u << 10), 256u << 10),
                           "", {}, false});
    }
    entries.push_back({"base", "noise.bin", payload_fixture::Bytes(3, 1u << 20), "", {}, false});
    ASSERT_EQ(payload_fixture::WritePayload(folder, "v1", entries), "");
    std::map<size_t, uint64_t> sizes;
    // Packs the same folder twice, with no dictionary and with one of up to 16 MiB, keeping each
    // pack's size and checking that each extracts exactly.
    for (size_t dictionary : {size_t{0}, size_t{16u << 20}}) {
        SCOPED_TRACE(dictionary);
        Payload packed;
        const fs::path file = tmp.path() / ("shared" + std::to_string(dictionary) + ".pack");
        ASSERT_EQ(payload_fixture::PackPayload(folder, file, packed, dictionary), "");
        sizes[dictionary] = packed.pack->size();
        ExtractProgress progress;
        const fs::path dest = tmp.path() / "dest";
        fs::remove_all(dest);
        ASSERT_EQ(ExtractPayload(packed, dest, {}, progress), "");
        EXPECT_EQ(TreeDigest(dest), TreeDigest(folder));
    }
    // Without the dictionary every file pays for its numbers; with it the
    // text costs not much more than the 512 KiB it comes from once.
    const uint64_t noise = 1u << 20;
    // The 1 MiB of noise is taken out of both sizes because no dictionary shrinks it. What remains
    // with the dictionary must be under half of what remains without one.
    EXPECT_LT(sizes[16u << 20] - noise, (sizes[0] - noise) / 2) << sizes[0] << " " << sizes[16u << 20];

    // Files with nothing in common (hex digits of noise: compressible, each
    // its own) refer to no dictionary, which would only slow their frames
    // down: alone they get none; beside the text it holds the text's spans
    // only (none of theirs stored twice) and only the text refers to it.
    std::vector<Entry> text(entries.begin(), entries.end() - 1), hex;
    for (size_t i = 0; i < 24; ++i) {
        std::string digits;
        // Each byte becomes two lowercase hex digits, high nibble first: 0x3c gives "3c", so 128
        // KiB of bytes become a 256 KiB file.
        for (unsigned char c : payload_fixture::Bytes(100 + i, 128u << 10)) {
            digits += "0123456789abcdef"[c >> 4];
            digits += "0123456789abcdef"[c & 15];
        }
        hex.push_back({"base", "hex/" + std::to_string(i) + ".txt", digits, "", {}, false});
    }
    std::vector<Entry> both = hex;
    both.insert(both.end(), text.begin(), text.end());
    uint64_t hexAlone = 0;
    // The lone round runs first, as the list is ordered, and sets hexAlone, which the round beside
    // the text needs.
    for (const auto& files : {hex, both}) {
        const bool withText = files.size() > hex.size();
        SCOPED_TRACE(withText ? "beside the text" : "alone");
        // The folder is cleared so that each round packs only its own files.
        fs::remove_all(folder);
        ASSERT_EQ(payload_fixture::WritePayload(folder, "v2", files), "");
        Payload packed;
        // No dictionary cap is passed here, so the packer decides whether a dictionary pays.
        ASSERT_EQ(payload_fixture::PackPayload(folder, tmp.path() / "own.pack", packed), "");
        EXPECT_EQ(packed.pack->dictionary().present, withText);
        // (A text file whose stretch lies where few others reach may go
        // without.)
        size_t textWithIt = 0;
        for (const PayloadFile& f : packed.files) {
            // rfind with position 0 is a prefix test. Text files are counted when they use the
            // dictionary, and every hex file must be plain zstd.
            if (plat::NarrowUtf8(f.path).rfind("text/", 0) == 0) {
                textWithIt += f.method == payload_pack::METHOD_ZSTD_DICTIONARY;
            } else {
                EXPECT_EQ(f.method, payload_pack::METHOD_ZSTD) << plat::NarrowUtf8(f.path);
            }
        }
        // In the lone round there are no text files, so the count is 0 and the bound of 0 always
        // holds; beside the text, at least 20 of the 24 text files must refer to the dictionary.
        EXPECT_GE(textWithIt, withText ? 20u : 0u);
        if (withText) {
            // Packing both sets together may cost at most 4% more than the hex alone plus the
            // text's earlier dictionary cost, which shows the hex spans were not added to the
            // dictionary.
            EXPECT_LT(packed.pack->size(), (hexAlone + sizes[16u << 20] - noise) * 104 / 100)
                << hexAlone << " " << sizes[16u << 20] - noise;
        } else {
            hexAlone = packed.pack->size();
        }
        ExtractProgress progress;
        const fs::path dest = tmp.path() / "dest";
        fs::remove_all(dest);
        ASSERT_EQ(ExtractPayload(packed, dest, {}, progress), "");
        EXPECT_EQ(TreeDigest(dest), TreeDigest(folder));
    }
}

TEST_F(PackTest, DamagedCutOrHostileFilesAreRefusedWithAReason) {
    const std::string good = MakeSetupFile();
    Payload packed;
    ASSERT_EQ(Open(good, packed), "");
    // The footer is the last FOOTER_SIZE bytes before the checksum lines, and the pack's other
    // offsets are taken relative to packStart.
    const size_t packStart = good.size() - payload_pack::CHECKSUM_LINES_SIZE - packed.pack->size();
    const size_t footerAt = good.size() - payload_pack::CHECKSUM_LINES_SIZE - payload_pack::FOOTER_SIZE;
    size_t indexAt = 0;
    const PayloadFile* noise = nullptr;
    const PayloadFile* text = nullptr;
    for (const PayloadFile& f : packed.files) {
        const std::string path = plat::NarrowUtf8(f.path);
        if (path == "data/noise.bin") noise = &f;
        if (path == "data/text.txt") text = &f;
        // The cases treat the furthest end of any file's stored bytes as the start of the index.
        indexAt = std::max<size_t>(indexAt, packStart + f.offset + f.stored);
    }
    ASSERT_TRUE(noise && text);
    const payload_pack::DictionaryRecord& dictionary = packed.pack->dictionary();
    ASSERT_TRUE(dictionary.present);
    // XOR with 0x5a always changes the byte. Each case works on its own copy, so good stays intact
    // for the next case.
    const auto flip = [&](size_t at) {
        std::string copy = good;
        copy[at] = static_cast<char>(copy[at] ^ 0x5a);
        return copy;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string opening;    // a part of the refusal at opening; empty: it opens
        std::string extracting; // else a part of the extraction's error
    };
    const std::string noiseTarget = ("data/noise.bin: damaged in the installer file");
    const std::string textTarget = ("data/text.txt: damaged in the installer file");
    // Cuts and damage to the dictionary, index or footer must be refused when the file is opened.
    // Damage inside a file's data passes the open and must fail only when that file is extracted.
    const std::vector<Case> cases = {
        {"cut in the middle of a large file's data", good.substr(0, packStart + text->offset + text->stored / 2),
         "the payload's end is missing or damaged", ""},
        {"cut inside the index", good.substr(0, indexAt + 10), "the payload's end is missing or damaged", ""},
        {"cut by one byte", good.substr(0, good.size() - 1), "the payload's end is missing or damaged", ""},
        {"a damaged byte in a stored file", flip(packStart + noise->offset + 12345), "", noiseTarget},
        {"a damaged byte in a compressed file", flip(packStart + text->offset + text->stored / 2), "", textTarget},
        {"a damaged byte in the dictionary's start", flip(packStart + dictionary.offset + 20), "the payload's dictionary",
         ""},
        {"a damaged byte in the dictionary's middle", flip(packStart + dictionary.offset + dictionary.stored / 2),
         "the payload's dictionary", ""},
        {"a damaged byte in the dictionary's end", flip(packStart + dictionary.offset + dictionary.stored - 1),
         "the payload's dictionary", ""},
        {"a damaged byte in the index", flip(indexAt + 40), "the payload's index does not match its SHA-256", ""},
        {"a damaged byte in the footer's sizes", flip(footerAt + 9), "the payload's footer gives impossible sizes", ""},
        {"a damaged footer mark", flip(footerAt), "the payload's end is missing or damaged", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Payload payload;
        const std::string problem = Open(c.bytes, payload);
        // Every refusal at opening also says "damaged or incomplete" and leaves the payload not
        // present.
        if (!c.opening.empty()) {
            EXPECT_NE(problem.find(c.opening), std::string::npos) << problem;
            EXPECT_NE(problem.find("damaged or incomplete"), std::string::npos) << problem;
            EXPECT_FALSE(payload.present);
            continue;
        }
        ASSERT_EQ(problem, "");
        const fs::path dest = tmp.path() / "dest";
        fs::remove_all(dest);
        ExtractProgress progress;
        // The extraction error must name the damaged file and tell the user to download the
        // installer again.
        const std::string error = ExtractPayload(payload, dest, {}, progress);
        EXPECT_NE(error.find(c.extracting), std::string::npos) << error;
        EXPECT_NE(error.find("download the installer again"), std::string::npos) << error;
        // The damaged file is not under its name; what is there is right.
        const auto expected = TreeDigest(folder);
        // Whatever is left in dest must match the source, no ".velkor-part-" temporary may remain,
        // and the damaged file may not be there under its name, because its digest would differ.
        for (const auto& [path, digest] : TreeDigest(dest)) {
            if (fs::path(path).filename().string().rfind(".velkor-part-", 0) == 0) {
                ADD_FAILURE() << "a temporary stayed: " << path;
                continue;
            }
            if (path == EXTRACT_MARK_FILE) continue; // the next run reads what is there
            EXPECT_EQ(digest, expected.at(path)) << path;
        }
    }
}

TEST_F(PackTest, HostileIndexesAreRefused) {
    // The 12 data bytes match the default offset 0 and stored size 12 of each file record below.
    const std::string data = "hello, world";
    const std::string sha = Sha(data);
    // The record gives kind, "base", size 12, mode 0644, two further numbers, method, offset,
    // stored size, hash and path.
    const auto file = [&](const std::string& path, uint64_t offset = 0, uint64_t stored = 12) {
        return "file base 12 0644 1700000000 0 raw " + std::to_string(offset) + " " + std::to_string(stored) + " " +
               sha + " " + path + "\n";
    };
    // The cases show that dictionary records and the zstd-dict method are accepted under
    // INDEX_HEADER and refused under INDEX_HEADER_1.
    const std::string header = std::string(payload_pack::INDEX_HEADER) + "\n";
    const std::string header1 = std::string(payload_pack::INDEX_HEADER_1) + "\n";
    // The data as a raw dictionary (and, for the good cases, a file too).
    const auto dictionary = [&](const std::string& rest, const std::string& hash) {
        return "dictionary " + rest + " " + hash + "\n";
    };
    struct Case {
        const char* name;
        std::string index;
        std::string problem; // empty: accepted
    };
    // The huge offsets, UINT64_MAX - 3 and its decimal form 18446744073709551612, make offset plus
    // 12 wrap past zero, so the range check must not just add the two. "./a.txt" counts as a
    // duplicate of "a.txt".
    const std::vector<Case> cases = {
        {"a good index", header + "tag t\n" + file("a.txt") + "link base l\ta.txt\n", ""},
        {"an entry pointing past the data", header + file("a.txt", 4), "a file stored outside the pack's data"},
        {"an entry with a huge offset", header + file("a.txt", UINT64_MAX - 3), "a file stored outside the pack's data"},
        {"a stored size unlike the file's", header + file("a.txt", 0, 11), "another size than its own"},
        {"a path leaving the install folder", header + file("../../.bashrc"), "leads outside the install folder"},
        {"an absolute path", header + file("/etc/passwd"), "leads outside the install folder"},
        {"a link leaving it", header + "link base ../up\tx\n", "leads outside the install folder"},
        {"two entries for one path", header + file("a.txt") + file("./a.txt"), "is listed twice"},
        {"a file and a link for one path", header + file("a.txt") + "link base a.txt\tb\n", "is listed twice"},
        {"no header", file("a.txt"), "header"},
        {"an unknown record", header + "exec rm -rf /\n", "an unknown record"},
        {"an unknown method", header + "file base 12 0644 1 0 lzma 0 12 " + sha + " a.txt\n", "unknown storage method"},
        {"a short record", header + "file base 12 0644 1\n", "too few fields"},
        {"a mode past 07777", header + "file base 12 17777 1 0 raw 0 12 " + sha + " a.txt\n", "malformed field"},
        {"a short hash", header + "file base 12 0644 1 0 raw 0 12 abc a.txt\n", "malformed field"},
        {"a last line without its end", header + file("a.txt").substr(0, 40), "ends inside a line"},
        {"a good index of the first version", header1 + file("a.txt"), ""},
        {"a good index with a dictionary", header + dictionary("raw 0 12 12", sha) + file("a.txt"), ""},
        {"a dictionary in an index of the first version", header1 + dictionary("raw 0 12 12", sha), "an unknown record"},
        {"a dictionary outside the pack's data", header + dictionary("raw 4 12 12", sha),
         "a dictionary stored outside the pack's data"},
        {"a dictionary with a huge offset", header + dictionary("zstd 18446744073709551612 12 12", sha),
         "a dictionary stored outside the pack's data"},
        {"a dictionary whose bytes do not match its SHA-256", header + dictionary("raw 0 12 12", Sha("hello, World")),
         "the payload's dictionary does not match its SHA-256"},
        {"a dictionary that is no zstd frame", header + dictionary("zstd 0 12 4096", sha),
         "the payload's dictionary is damaged"},
        {"a dictionary larger than any real one",
         header + dictionary("zstd 0 12 " + std::to_string(payload_pack::MAX_DICTIONARY_SIZE + 1), sha),
         "larger than any real one"},
        {"an empty dictionary", header + dictionary("raw 0 0 0", sha), "larger than any real one or empty"},
        {"a raw dictionary with two sizes", header + dictionary("raw 0 12 11", sha), "another size than its own"},
        {"a dictionary stored in an unknown way", header + dictionary("lzma 0 12 12", sha), "unknown storage method"},
        {"a dictionary with a short hash", header + dictionary("raw 0 12 12", "abc"), "malformed field"},
        {"two dictionaries", header + dictionary("raw 0 12 12", sha) + dictionary("raw 0 12 12", sha),
         "a second dictionary"},
        {"a file made with a dictionary the pack does not hold",
         header + "file base 12 0644 1 0 zstd-dict 0 12 " + sha + " a.txt\n",
         "line 2: a file made with a dictionary the pack does not hold"},
        {"a file of the first version made with a dictionary",
         header1 + "file base 12 0644 1 0 zstd-dict 0 12 " + sha + " a.txt\n", "unknown storage method"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Payload payload;
        // Each index is wrapped by PackOf around the same 12 bytes, so the footer always matches
        // and only the index decides the result.
        const std::string problem = Open(SetupFile(PackOf(data, c.index)), payload);
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "");
            EXPECT_TRUE(payload.present);
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            EXPECT_FALSE(payload.present);
        }
    }
}

TEST_F(PackTest, AFullDiskSaysSoAndLeavesNoPartOfTheFile) {
    // A compressible file of 40 MiB (several frames) into a file system with
    // room for 8 MiB: a tmpfs of its own, in a mount namespace of a child.
    std::vector<Entry> entries = {{"base", "small.txt", "small", "", {}, false},
                                  {"base", "data/big.bin", Text(40 << 20), "", {}, false}};
    ASSERT_EQ(payload_fixture::WritePayload(folder, "v1", entries), "");
    Payload packed;
    ASSERT_EQ(payload_fixture::PackPayload(folder, tmp.path() / "big.pack", packed), "");
    const fs::path disk = tmp.path() / "disk";
    fs::create_directories(disk);
    // The child reports through this pipe, because failed expectations in a forked process would
    // not reach the parent's test.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string said;
        // The ids are read before unshare because the uid and gid maps are written from the outer
        // ids.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        // Unsharing the mount namespace works only with privilege. Otherwise a new user namespace
        // maps uid 0 to the caller, and setgroups must be denied before gid_map can be written.
        if (::unshare(CLONE_NEWNS) != 0) {
            // Not root: a user namespace of its own gives the right to mount.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
                testsupport::WriteFile("/proc/self/setgroups", "deny");
                testsupport::WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
                testsupport::WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
            }
        }
        // Marking every mount private keeps the 8 MiB tmpfs out of the parent's namespace. A
        // failure is reported with a "mount:" prefix, which the parent checks for.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8m") != 0) {
            said = std::string("mount: ") + std::strerror(errno);
        } else {
            ExtractProgress progress;
            // Reports the error, then whether small.txt and big.bin exist and whether any
            // ".velkor-part-" temporary remains.
            said = ExtractPayload(packed, disk / "game", {}, progress);
            said += "\n" + std::string(fs::exists(disk / "game/small.txt") ? "small" : "-");
            said += fs::exists(disk / "game/data/big.bin") ? " big" : " -";
            std::error_code ec;
            for (const auto& e : fs::recursive_directory_iterator(disk / "game", ec)) {
                if (e.path().filename().string().rfind(".velkor-part-", 0) == 0) said += " part";
            }
        }
        (void)!::write(pipeFds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The parent closed its write end first, so read sees end of file once the child exits and
    // does not block.
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A "mount:" report means the tmpfs could not be set up, and the test fails there.
    ASSERT_EQ(said.rfind("mount:", 0), std::string::npos) << said;
    // Only the disk error may come back: small.txt is written, big.bin is absent and no temporary
    // is left.
    EXPECT_EQ(said, (disk / "game" / "data/big.bin").string() + ": No space left on device\nsmall -");
}
