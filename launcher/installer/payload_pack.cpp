// The packed payload: footer, index and the checked copy of a file out of it.
#include "launcher/installer/payload_pack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The dictionary is raw content, said so explicitly (an advanced call).
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "launcher/installer/installer_payload.h"
#include "launcher/installer/sha256.h"
#include "runtime/platform/text.h"

namespace fs = std::filesystem;

namespace payload_pack {

namespace {

// Little-endian: the lowest byte goes first. For example, 0x0102 is written as 02 01 followed by
// six zero bytes.
void PutU64(unsigned char* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Reads the eight bytes from the last to the first, so the inverse of PutU64 gives back the same
// value.
uint64_t GetU64(const unsigned char* at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

// Accepts lowercase digits only; an empty view passes, so callers check the length first.
bool IsHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The next field of `line` up to a space; false when there is no space.
bool Field(std::string_view& line, std::string_view& field) {
    // For example, with line "a b c", field becomes "a" and line becomes "b c". The last field of
    // a record has no space after it, so callers take whatever is left in line.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    field = line.substr(0, space);
    line.remove_prefix(space + 1);
    return true;
}

// Decimal by default, octal with base 8. A character below '0' gives a negative digit and is
// rejected, as is any digit at or above base. The test before each step rejects a value that would
// pass UINT64_MAX. For example, "755" in base 8 gives 493.
bool Number(std::string_view text, uint64_t& value, int base = 10) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        const int digit = c - '0';
        if (digit < 0 || digit >= base) return false;
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return true;
}

// A file record has nine space-separated fields and then the path, which is the rest of the line
// and may itself hold spaces. Mode is octal, up to 07777, and the time is split into seconds and
// nanoseconds. The hash is 64 lowercase hex digits. On failure, entry may be partly filled and
// problem says why.
bool ParseFile(std::string_view line, uint64_t dataSize, PayloadFile& entry, std::string& problem) {
    std::string_view component, size, mode, sec, nsec, method, offset, stored, sha;
    if (!Field(line, component) || !Field(line, size) || !Field(line, mode) || !Field(line, sec) ||
        !Field(line, nsec) || !Field(line, method) || !Field(line, offset) || !Field(line, stored) ||
        !Field(line, sha)) {
        problem = "a file record with too few fields";
        return false;
    }
    uint64_t modeBits = 0, seconds = 0, nanoseconds = 0;
    if (component.empty() || !Number(size, entry.size) || !Number(mode, modeBits, 8) || modeBits > 07777 ||
        !Number(sec, seconds) || seconds > static_cast<uint64_t>(INT64_MAX) || !Number(nsec, nanoseconds) ||
        nanoseconds > 999999999 || !Number(offset, entry.offset) || !Number(stored, entry.stored) ||
        sha.size() != 64 || !IsHex(sha)) {
        problem = "a file record with a malformed field";
        return false;
    }
    if (method == METHOD_RAW) {
        if (entry.stored != entry.size) {
            problem = "a file stored as it is with another size than its own";
            return false;
        }
    } else if (method != METHOD_ZSTD && method != METHOD_ZSTD_DICTIONARY) {
        problem = "an unknown storage method \"" + std::string(method) + "\"";
        return false;
    }
    // Offset is checked first so that dataSize - offset cannot wrap around. The stored bytes must
    // fit inside the data area that comes before the index.
    if (entry.offset > dataSize || entry.stored > dataSize - entry.offset) {
        problem = "a file stored outside the pack's data";
        return false;
    }
    entry.component = std::string(component);
    entry.mode = static_cast<uint32_t>(modeBits);
    entry.mtimeSec = static_cast<int64_t>(seconds);
    entry.mtimeNsec = static_cast<uint32_t>(nanoseconds);
    entry.method = std::string(method);
    entry.sha256 = std::string(sha);
    entry.path = plat::WidenUtf8(std::string(line));
    return true;
}

// Fields are method, offset, stored and size, followed by the hash as the rest of the line. The
// record is built in a local variable, so dictionary stays untouched on every failure. A
// dictionary may only be stored raw or as plain zstd, never with a dictionary of its own.
bool ParseDictionary(std::string_view line, uint64_t dataSize, DictionaryRecord& dictionary, std::string& problem) {
    std::string_view method, offset, stored, size;
    if (!Field(line, method) || !Field(line, offset) || !Field(line, stored) || !Field(line, size)) {
        problem = "a dictionary record with too few fields";
        return false;
    }
    DictionaryRecord d;
    if (!Number(offset, d.offset) || !Number(stored, d.stored) || !Number(size, d.size) || line.size() != 64 ||
        !IsHex(line)) {
        problem = "a dictionary record with a malformed field";
        return false;
    }
    if (method != METHOD_RAW && method != METHOD_ZSTD) {
        problem = "an unknown storage method \"" + std::string(method) + "\" for the dictionary";
        return false;
    }
    // An empty dictionary is rejected, as is either size above MAX_DICTIONARY_SIZE. This bounds
    // the buffer that LoadDictionary allocates from these numbers.
    if (d.size == 0 || d.size > MAX_DICTIONARY_SIZE || d.stored > MAX_DICTIONARY_SIZE) {
        problem = "a dictionary of " + std::to_string(d.size) + " bytes, larger than any real one or empty";
        return false;
    }
    if (method == METHOD_RAW && d.stored != d.size) {
        problem = "a dictionary stored as it is with another size than its own";
        return false;
    }
    if (d.offset > dataSize || d.stored > dataSize - d.offset) {
        problem = "a dictionary stored outside the pack's data";
        return false;
    }
    d.present = true;
    d.method = std::string(method);
    d.sha256 = std::string(line);
    dictionary = std::move(d);
    return true;
}

// Component, a space, then the path and the target separated by the first tab. For example, "base
// bin/x\t../lib/x" gives path "bin/x" and target "../lib/x". A tab at the start or at the very end
// is rejected.
bool ParseLink(std::string_view line, PayloadFile& entry, std::string& problem) {
    std::string_view component;
    if (!Field(line, component) || component.empty()) {
        problem = "a malformed link record";
        return false;
    }
    const size_t at = line.find('\t');
    if (at == std::string_view::npos || at == 0 || at + 1 >= line.size()) {
        problem = "a link record without a path or a target";
        return false;
    }
    entry.component = std::string(component);
    entry.path = plat::WidenUtf8(std::string(line.substr(0, at)));
    entry.link = std::string(line.substr(at + 1));
    return true;
}

} // namespace

// Loops until all size bytes are read, starting from the offset, and retries on EINTR. A read that
// hits end of file sets errno to 0, so callers can tell a short file (errno 0) from a read error
// (errno set).
bool ReadFully(int fd, void* buffer, size_t size, uint64_t offset) {
    auto* at = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, at, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = 0;
            return false;
        }
        at += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// A write that makes no progress is reported as EIO so that callers always find errno set on
// failure.
bool WriteFully(int fd, const void* data, size_t size) {
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Layout: the magic in bytes 0 to 7, then index offset, index size and pack size as little-endian
// words at 8, 16 and 24, then the 32-byte index hash at 32.
void EncodeFooter(const Footer& footer, unsigned char out[FOOTER_SIZE]) {
    std::memcpy(out, FOOTER_MAGIC, 8);
    PutU64(out + 8, footer.indexOffset);
    PutU64(out + 16, footer.indexSize);
    PutU64(out + 24, footer.packSize);
    std::memcpy(out + 32, footer.indexSha256, 32);
}

// Only the magic is checked here; Open checks that the sizes are consistent.
bool DecodeFooter(const unsigned char in[FOOTER_SIZE], Footer& footer) {
    if (std::memcmp(in, FOOTER_MAGIC, 8) != 0) return false;
    footer.indexOffset = GetU64(in + 8);
    footer.indexSize = GetU64(in + 16);
    footer.packSize = GetU64(in + 24);
    std::memcpy(footer.indexSha256, in + 32, 32);
    return true;
}

// Two lines of 64 hex digits, each ended by a newline, filling exactly CHECKSUM_LINES_SIZE bytes.
bool IsChecksumLines(std::string_view tail) {
    return tail.size() == CHECKSUM_LINES_SIZE && tail[64] == '\n' && tail[129] == '\n' && IsHex(tail.substr(0, 64)) &&
           IsHex(tail.substr(65, 64));
}

// Clears all outputs first, then reads the text line by line. Each line must end with a newline.
// The first line is the header, and the other lines are tag, dictionary, file or link records.
// dataSize limits where stored bytes may lie. Any problem stops the parse with the 1-based line
// number in error.
bool ParsePackIndex(std::string_view text, uint64_t dataSize, Payload& payload, DictionaryRecord& dictionary,
                    std::string& error) {
    payload.files.clear();
    payload.tag.clear();
    dictionary = DictionaryRecord{};
    std::unordered_set<std::string> paths;
    size_t number = 0;
    size_t firstDictionaryUser = 0; // the line of the first file made with the dictionary
    bool header = false, version1 = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            error = "the payload's index ends inside a line";
            return false;
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        ++number;
        std::string problem;
        if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
            problem = "a control character";
        } else if (!header) {
            // The older header turns off dictionary records, which then fall through to "an
            // unknown record", and the dictionary storage method.
            version1 = line == INDEX_HEADER_1;
            if (line != INDEX_HEADER && !version1) problem = "no \"" + std::string(INDEX_HEADER) + "\" header";
            header = true;
        } else if (line.compare(0, 4, "tag ") == 0) {
            // A repeated tag is allowed, and the last one wins.
            payload.tag = std::string(line.substr(4));
        } else if (line.compare(0, 11, "dictionary ") == 0 && !version1) {
            if (dictionary.present) {
                problem = "a second dictionary";
            } else {
                // On failure the problem is set and reported below; the return value is not
                // needed.
                ParseDictionary(line.substr(11), dataSize, dictionary, problem);
            }
        } else if (line.compare(0, 5, "file ") == 0 || line.compare(0, 5, "link ") == 0) {
            PayloadFile entry;
            // Only "file " and "link " reach here, so the first character tells them apart.
            const bool file = line[0] == 'f';
            if (file ? ParseFile(line.substr(5), dataSize, entry, problem) : ParseLink(line.substr(5), entry, problem)) {
                std::string normal;
                const std::string path = plat::NarrowUtf8(entry.path);
                if (!NormalizeRelative(path, normal)) {
                    problem = "the path \"" + path + "\" leads outside the install folder";
                } else if (!paths.insert(normal).second) {
                    problem = "the path \"" + path + "\" is listed twice";
                } else if (entry.method == METHOD_ZSTD_DICTIONARY && version1) {
                    problem = "an unknown storage method \"" + entry.method + "\"";
                } else {
                    // The dictionary record may come after the files that use it, so the first
                    // such line is remembered and checked once every line has been read; 0 means
                    // none, since lines are numbered from 1.
                    if (entry.method == METHOD_ZSTD_DICTIONARY && !firstDictionaryUser) firstDictionaryUser = number;
                    payload.files.push_back(std::move(entry));
                }
            }
        } else {
            problem = "an unknown record";
        }
        if (!problem.empty()) {
            error = "the payload's index, line " + std::to_string(number) + ": " + problem;
            return false;
        }
    }
    if (!header) {
        error = "the payload's index is empty";
        return false;
    }
    if (firstDictionaryUser && !dictionary.present) {
        error = "the payload's index, line " + std::to_string(firstDictionaryUser) +
                ": a file made with a dictionary the pack does not hold";
        return false;
    }
    return true;
}

} // namespace payload_pack

using namespace payload_pack;

namespace {

// Two lowercase hex digits per byte, high half first, so the result can be compared as text with a
// hash's Hex() string.
std::string HexOf(const uint8_t* bytes, size_t size) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += DIGITS[bytes[i] >> 4];
        hex += DIGITS[bytes[i] & 15];
    }
    return hex;
}

// The size of each read from the pack and of each decoding output buffer in PackReader.
constexpr size_t READ_PIECE = 1 << 20;

// Reads the dictionary `record` names out of the pack at `base` of `fd`,
// checks it and makes its decoding tables. Null with `problem` empty when
// its bytes do not match its SHA-256, else with `problem` saying why (errno
// set when the file could not be read, 0 when the bytes are damaged).
ZSTD_DDict* LoadDictionary(int fd, uint64_t base, const DictionaryRecord& record, std::string& problem) {
    problem.clear();
    std::string stored(record.stored, '\0');
    if (!ReadFully(fd, stored.data(), stored.size(), base + record.offset)) {
        if (errno) {
            problem = std::string("the payload's dictionary cannot be read: ") + std::strerror(errno);
        } else {
            problem = "the payload's dictionary is cut short";
        }
        return nullptr;
    }
    std::string content;
    if (record.method == METHOD_RAW) {
        content = std::move(stored);
    } else {
        // One frame that says its size, which must be the record's.
        errno = 0;
        // The frame must declare exactly record.size bytes and take up all the stored bytes, with
        // nothing after it.
        const unsigned long long size = ZSTD_getFrameContentSize(stored.data(), stored.size());
        if (size != record.size || ZSTD_findFrameCompressedSize(stored.data(), stored.size()) != stored.size()) {
            problem = "the payload's dictionary is damaged (its frame does not hold " + std::to_string(record.size) +
                      " bytes)";
            return nullptr;
        }
        content.resize(record.size);
        ZSTD_DCtx* decoder = ZSTD_createDCtx();
        if (!decoder) {
            errno = ENOMEM;
            problem = std::strerror(ENOMEM);
            return nullptr;
        }
        // Caps the window the decoder will accept, which bounds the memory a damaged or hostile
        // frame can make it use.
        ZSTD_DCtx_setParameter(decoder, ZSTD_d_windowLogMax, MAX_WINDOW_LOG);
        const size_t got = ZSTD_decompressDCtx(decoder, content.data(), content.size(), stored.data(), stored.size());
        ZSTD_freeDCtx(decoder);
        if (ZSTD_isError(got) || got != record.size) {
            errno = 0;
            problem = std::string("the payload's dictionary is damaged (") +
                      (ZSTD_isError(got) ? ZSTD_getErrorName(got) : "short") + ")";
            return nullptr;
        }
    }
    Sha256 hash;
    hash.Update(content.data(), content.size());
    errno = 0;
    // A hash mismatch returns null with problem empty and errno 0; Open turns that into its own
    // message.
    if (hash.Hex() != record.sha256) return nullptr;
    // Raw content means the bytes are used as they are, not parsed as a formatted dictionary. By
    // copy means the DDict keeps its own copy, so content can be freed when this function returns.
    ZSTD_DDict* ddict = ZSTD_createDDict_advanced(content.data(), content.size(), ZSTD_dlm_byCopy,
                                                  ZSTD_dct_rawContent, ZSTD_defaultCMem);
    if (!ddict) {
        errno = ENOMEM;
        problem = std::strerror(ENOMEM);
    }
    return ddict;
}

} // namespace

// Deleter that lets the pack own its decoding dictionary through a smart pointer.
void PayloadPack::FreeDDict::operator()(ZSTD_DDict_s* ddict) const { ZSTD_freeDDict(ddict); }

// Finds the pack at the end of file, checks its footer, index hash and dictionary, and only then
// replaces payload. Returning null with error empty means the file holds no pack, for example when
// it is not a regular file. Returning null with error set means the pack is damaged or could not
// be read.
std::shared_ptr<const PayloadPack> PayloadPack::Open(const fs::path& file, Payload& payload, std::string& error) {
    error.clear();
    // O_NONBLOCK keeps the open from waiting when the path names a FIFO, which the S_ISREG check
    // then turns away.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info{};
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        error = file.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) return nullptr;
    const uint64_t size = static_cast<uint64_t>(info.st_size);

    // A single-file installer ends with its checksum lines; the pack's footer
    // stands right before them.
    // A single-file installer always holds a pack: one that has lost its
    // end is damaged, any other file without a pack holds none.
    const auto noPack = [&] {
        char start[64] = {};
        const size_t mark = std::strlen(SETUP_FILE_START);
        // The file counts as a single-file installer only when it begins with SETUP_FILE_START;
        // only then does the missing pack become an error.
        if (size >= mark && ReadFully(fd.get(), start, mark, 0) && std::memcmp(start, SETUP_FILE_START, mark) == 0) {
            error = file.string() + ": the payload's end is missing or damaged; the file is damaged or incomplete";
        }
        return nullptr;
    };
    if (size < FOOTER_SIZE) return noPack();
    uint64_t end = size;
    if (size >= FOOTER_SIZE + CHECKSUM_LINES_SIZE) {
        char tail[CHECKSUM_LINES_SIZE];
        if (!ReadFully(fd.get(), tail, sizeof tail, size - sizeof tail)) {
            error = file.string() + ": " + (errno ? std::strerror(errno) : "the file ended early");
            return nullptr;
        }
        // Without checksum lines, the pack's footer is taken to end the file.
        if (IsChecksumLines(std::string_view(tail, sizeof tail))) end = size - sizeof tail;
    }
    unsigned char raw[FOOTER_SIZE];
    Footer footer;
    if (!ReadFully(fd.get(), raw, sizeof raw, end - FOOTER_SIZE)) {
        error = file.string() + ": " + (errno ? std::strerror(errno) : "the file ended early");
        return nullptr;
    }
    if (!DecodeFooter(raw, footer)) return noPack();
    const auto damaged = [&](const std::string& what) {
        error = file.string() + ": " + what + "; the file is damaged or incomplete";
        return nullptr;
    };
    // The first three conditions keep the sum in the last one from overflowing. Together they
    // require the index to sit directly before the footer, with both ending the pack. For example,
    // end 10000 and packSize 3000 give base 7000, and the index then lies at base + indexOffset.
    if (footer.packSize < FOOTER_SIZE || footer.packSize > end || footer.indexOffset > footer.packSize ||
        footer.indexSize > footer.packSize - footer.indexOffset ||
        footer.indexOffset + footer.indexSize + FOOTER_SIZE != footer.packSize) {
        return damaged("the payload's footer gives impossible sizes");
    }
    if (footer.indexSize > MAX_INDEX_SIZE) return damaged("the payload's index is larger than any real one");
    const uint64_t base = end - footer.packSize;
    std::string index(footer.indexSize, '\0');
    if (!ReadFully(fd.get(), index.data(), index.size(), base + footer.indexOffset)) {
        return damaged(errno ? std::string("the payload's index cannot be read: ") + std::strerror(errno)
                             : "the payload's index is cut short");
    }
    Sha256 hash;
    hash.Update(index.data(), index.size());
    if (hash.Hex() != HexOf(footer.indexSha256, 32)) return damaged("the payload's index does not match its SHA-256");
    Payload parsed;
    DictionaryRecord dictionary;
    std::string problem;
    // The data area is everything before the index, so indexOffset is its size.
    if (!ParsePackIndex(index, footer.indexOffset, parsed, dictionary, problem)) return damaged(problem);
    ZSTD_DDict* ddict = nullptr;
    if (dictionary.present) {
        ddict = LoadDictionary(fd.get(), base, dictionary, problem);
        if (!ddict) {
            if (problem.empty()) return damaged("the payload's dictionary does not match its SHA-256");
            // A read error keeps the system's message and is not described as damage to the file.
            if (errno) {
                error = file.string() + ": " + problem;
                return nullptr;
            }
            return damaged(problem);
        }
    }
    auto pack = std::make_shared<const PayloadPack>(file, std::move(fd), base, footer.packSize, std::move(dictionary),
                                                    ddict);
    parsed.root = file;
    parsed.pack = pack;
    // A pack with no file records is kept open but is not offered as a payload.
    parsed.present = !parsed.files.empty();
    payload = std::move(parsed);
    return pack;
}

// One decoder and two READ_PIECE buffers, reused for every file the reader copies; the decoder is
// made only on the first compressed file.
struct PackReader::Impl {
    ZSTD_DCtx* decoder = nullptr;
    std::unique_ptr<unsigned char[]> in{new unsigned char[READ_PIECE]};
    std::unique_ptr<unsigned char[]> out{new unsigned char[READ_PIECE]};
};

PackReader::PackReader() : m_impl(new Impl) {}

PackReader::~PackReader() {
    if (m_impl->decoder) ZSTD_freeDCtx(m_impl->decoder);
}

// Streams one entry from the pack into out, calling written after each write for progress. It
// hashes what it writes and checks the final size and SHA-256. On failure, reason says why, and
// out may already hold part of the file.
bool PackReader::Copy(const PayloadPack& pack, const PayloadFile& entry, int out, Written written, void* context,
                      std::string& reason) {
    Impl& m = *m_impl;
    const bool raw = entry.method == METHOD_RAW;
    if (!raw && !m.decoder) {
        m.decoder = ZSTD_createDCtx();
        if (!m.decoder) {
            reason = std::strerror(ENOMEM);
            return false;
        }
    }
    if (!raw) {
        // Resets the previous file's state while keeping the reader; the window cap is set again
        // for each file.
        ZSTD_DCtx_reset(m.decoder, ZSTD_reset_session_only);
        ZSTD_DCtx_setParameter(m.decoder, ZSTD_d_windowLogMax, MAX_WINDOW_LOG);
        // The parser lets a file name the dictionary only when the pack has one.
        const ZSTD_DDict* dictionary =
            entry.method == METHOD_ZSTD_DICTIONARY ? pack.decodingDictionary() : nullptr;
        if (entry.method == METHOD_ZSTD_DICTIONARY && !dictionary) {
            reason = "damaged in the installer file (made with a dictionary the file does not hold); "
                     "download the installer again";
            return false;
        }
        // A null dictionary switches the decoder back to no dictionary, so a dictionary set for
        // the previous file does not carry over to a plain zstd one.
        ZSTD_DCtx_refDDict(m.decoder, dictionary);
    }
    const auto damaged = [&](const std::string& what) {
        reason = "damaged in the installer file (" + what + "); download the installer again";
        return false;
    };
    Sha256 hash;
    uint64_t read = 0, made = 0;
    // Starts at 1 so that a compressed entry which never reaches a frame's end fails the check
    // after the loop.
    size_t frameLeft = 1; // zstd: what ZSTD_decompressStream says is still to come (0 at a frame's end)
    // Writes decoded bytes, checking that the file does not grow past its size.
    const auto emit = [&](const unsigned char* data, size_t size) {
        // made never exceeds entry.size, so the subtraction cannot wrap around; output beyond the
        // recorded size is treated as damage before it is written.
        if (size > entry.size - made) return damaged("more bytes than the file has");
        hash.Update(data, size);
        if (!WriteFully(out, data, size)) {
            reason = std::strerror(errno);
            return false;
        }
        made += size;
        written(context, size);
        return true;
    };
    while (read < entry.stored) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(READ_PIECE, entry.stored - read));
        if (!ReadFully(pack.fd(), m.in.get(), want, pack.base() + entry.offset + read)) {
            if (errno == 0) return damaged("the file is cut short");
            reason = std::string("the installer file cannot be read: ") + std::strerror(errno);
            return false;
        }
        read += want;
        if (raw) {
            if (!emit(m.in.get(), want)) return false;
            continue;
        }
        ZSTD_inBuffer input{m.in.get(), want, 0};
        // Decodes until this piece of input is used up; each call fills at most one output buffer.
        while (input.pos < input.size) {
            ZSTD_outBuffer output{m.out.get(), READ_PIECE, 0};
            frameLeft = ZSTD_decompressStream(m.decoder, &output, &input);
            if (ZSTD_isError(frameLeft)) return damaged(ZSTD_getErrorName(frameLeft));
            if (output.pos > 0 && !emit(m.out.get(), output.pos)) return false;
        }
        // The decoder may still hold output after the last input byte.
        for (;;) {
            ZSTD_outBuffer output{m.out.get(), READ_PIECE, 0};
            const size_t left = ZSTD_decompressStream(m.decoder, &output, &input);
            if (ZSTD_isError(left)) return damaged(ZSTD_getErrorName(left));
            // Nothing more: after a frame's end the decoder already waits
            // for the next one, which says nothing about this one.
            if (output.pos == 0) break;
            frameLeft = left;
            if (!emit(m.out.get(), output.pos)) return false;
        }
    }
    // Compressed data must stop at a frame's end. Zero stored bytes never reach the decoder, so
    // they are let through and judged by size and hash alone.
    if (!raw && frameLeft != 0 && entry.stored != 0) return damaged("its data ends inside a frame");
    if (made != entry.size) {
        return damaged(std::to_string(made) + " bytes where the file has " + std::to_string(entry.size));
    }
    // The hash covers exactly the bytes written, so a match means out received the recorded file.
    if (hash.Hex() != entry.sha256) return damaged("its SHA-256 does not match");
    return true;
}
