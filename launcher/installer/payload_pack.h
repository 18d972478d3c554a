#pragma once
// The packed payload: the payload's files stored in one file (the end of the
// single-file installer) so that the installer copies them straight out of it.
//
// Layout of a pack, all offsets counted from the pack's first byte:
//   the dictionary, when there is one: bytes sampled from the payload's
//     compressible files that every file's frames may refer to, so that what
//     files have in common is stored once although each file is compressed
//     on its own; stored as it is or as one zstd frame;
//   the files' stored bytes, one after the other in index order: each file
//     either as it is ("raw") or as one or more zstd frames, made without the
//     dictionary ("zstd") or with it ("zstd-dict");
//   the index: UTF-8 text, one record per line (see ParsePackIndex);
//   the footer, 64 bytes: "VKPAYLD1", then little-endian uint64 index offset,
//     index size and pack size (the footer included), then the index's SHA-256.
// In a single-file installer the pack is followed by two lines of 64 hex
// digits (the SHA-256 of the file up to the program's end, and of the whole
// file up to the last line); a pack file on its own ends with its footer.
//
// PayloadPack is immutable once opened: any thread may read files out of it
// at once, each with a PackReader of its own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/fs/confined_folder.h"

struct ZSTD_DDict_s;

struct Payload;
struct PayloadFile;

namespace payload_pack {

inline constexpr char FOOTER_MAGIC[9] = "VKPAYLD1";
inline constexpr size_t FOOTER_SIZE = 64;
// The two checksum lines at the end of a single-file installer.
inline constexpr size_t CHECKSUM_LINES_SIZE = 130;
inline constexpr const char* INDEX_HEADER = "velkor-payload 2";
// The header of packs made before the dictionary (no dictionary record, no
// "zstd-dict" file); still read.
inline constexpr const char* INDEX_HEADER_1 = "velkor-payload 1";
// How a single-file installer begins (its start script's first two lines).
inline constexpr const char* SETUP_FILE_START = "#!/bin/sh\n# velkor-setup-file 1\n";
// An index larger than this is taken for damage (a real one holds well under
// 200 bytes per file).
inline constexpr uint64_t MAX_INDEX_SIZE = 256ull << 20;
// zstd frames may ask for at most this window (128 MiB), which bounds what a
// damaged or hostile frame can make the decoder allocate.
inline constexpr int MAX_WINDOW_LOG = 27;
// A dictionary larger than this is taken for damage; the reader holds it in
// memory once per pack.
inline constexpr uint64_t MAX_DICTIONARY_SIZE = 64ull << 20;

// Storage methods of a file's bytes.
inline constexpr const char* METHOD_RAW = "raw";
inline constexpr const char* METHOD_ZSTD = "zstd";
inline constexpr const char* METHOD_ZSTD_DICTIONARY = "zstd-dict";

// The index's dictionary record: "dictionary METHOD OFFSET STORED SIZE SHA256"
// (METHOD raw or zstd; SHA256 of the dictionary's own bytes).
struct DictionaryRecord {
    bool present = false;
    std::string method;
    uint64_t offset = 0;
    uint64_t stored = 0;
    uint64_t size = 0;
    std::string sha256;
};

struct Footer {
    uint64_t indexOffset = 0;
    uint64_t indexSize = 0;
    uint64_t packSize = 0;
    uint8_t indexSha256[32] = {};
};

void EncodeFooter(const Footer& footer, unsigned char out[FOOTER_SIZE]);
// False when the bytes are no footer (wrong magic).
bool DecodeFooter(const unsigned char in[FOOTER_SIZE], Footer& footer);

// Reads exactly `size` bytes at `offset` of `fd`; false with errno set (0 when
// the file ends first).
bool ReadFully(int fd, void* buffer, size_t size, uint64_t offset);
// Writes all of `data` to `fd`; false with errno set.
bool WriteFully(int fd, const void* data, size_t size);

// Whether `tail` (the last CHECKSUM_LINES_SIZE bytes of a file) is the two
// checksum lines of a single-file installer.
bool IsChecksumLines(std::string_view tail);

// Parses the index text into `payload` (tag and entries; the pack fields of
// each entry set) and `dictionary`. Every line must be well formed, every
// stored range must lie within `dataSize` bytes (the files' part of the pack),
// every path must be a plain relative path that no other entry names, there is
// at most one dictionary and a file made with it only when there is one;
// otherwise false, with `error` naming the line and what is wrong.
bool ParsePackIndex(std::string_view text, uint64_t dataSize, Payload& payload, DictionaryRecord& dictionary,
                    std::string& error);

} // namespace payload_pack

class PayloadPack {
public:
    // Opens the pack at the end of `file`. Returns null with `error` empty when
    // the file holds no pack at all, null with `error` set when it holds a
    // damaged or cut one (a single-file installer always holds one), else the
    // pack, with `payload` filled from its index (root = the file, pack = the
    // returned pack). A pack's dictionary is read and checked against its
    // SHA-256 here, so that a damaged one is refused before anything is written.
    static std::shared_ptr<const PayloadPack> Open(const std::filesystem::path& file, Payload& payload,
                                                   std::string& error);

    const std::filesystem::path& file() const { return m_file; }
    int fd() const { return m_fd.get(); }
    uint64_t base() const { return m_base; } // the pack's first byte in the file
    uint64_t size() const { return m_size; }
    // The dictionary's record (present false when the pack has none) and its
    // decoding tables, shared by every reader; null without a dictionary.
    const payload_pack::DictionaryRecord& dictionary() const { return m_dictionary; }
    const ZSTD_DDict_s* decodingDictionary() const { return m_ddict.get(); }

    PayloadPack(std::filesystem::path file, UniqueFd fd, uint64_t base, uint64_t size,
                payload_pack::DictionaryRecord dictionary = {}, ZSTD_DDict_s* ddict = nullptr)
        : m_file(std::move(file)), m_fd(std::move(fd)), m_base(base), m_size(size),
          m_dictionary(std::move(dictionary)), m_ddict(ddict) {}

private:
    struct FreeDDict {
        void operator()(ZSTD_DDict_s* ddict) const;
    };
    std::filesystem::path m_file;
    UniqueFd m_fd;
    uint64_t m_base;
    uint64_t m_size;
    payload_pack::DictionaryRecord m_dictionary;
    std::unique_ptr<ZSTD_DDict_s, FreeDDict> m_ddict;
};

// One thread's means of reading files out of a pack: a decoder and buffers,
// reused from file to file.
class PackReader {
public:
    PackReader();
    ~PackReader();
    PackReader(const PackReader&) = delete;
    PackReader& operator=(const PackReader&) = delete;

    // What Copy reports after each piece it wrote.
    using Written = void (*)(void* context, uint64_t bytes);

    // Writes the bytes of `entry` (a regular file of `pack`) to `out`, checking
    // them against the entry's size and SHA-256 as they go. False with
    // `reason` (no file name in it) when the stored bytes are damaged, the
    // file cannot be read or `out` cannot be written (the system's text, so
    // that a full disk says so).
    bool Copy(const PayloadPack& pack, const PayloadFile& entry, int out, Written written, void* context,
              std::string& reason);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
