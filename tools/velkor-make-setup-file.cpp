// velkor-make-setup-file --start-script FILE --program FILE --out FILE
//                        [--level N] [--jobs N] [--dictionary MIB] PAYLOAD
//
// Makes the single-file installer: the start script (a POSIX shell script),
// the installer program stored as it is, and the payload folder PAYLOAD
// (indexed by velkor-make-payload) packed so that the program installs it
// straight out of the file; then two checksum lines. The start script's
// @VELKOR_PROGRAM_OFFSET@ and @VELKOR_PROGRAM_SIZE@ are replaced by where the
// program lies in the file. The file is written beside FILE and renamed into
// place, so a failed run leaves nothing under FILE's name.
#include "tools/tool_usage.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/installer/installer_payload.h"
#include "launcher/installer/payload_pack.h"
#include "launcher/installer/payload_pack_writer.h"
#include "launcher/installer/sha256.h"
#include "runtime/platform/file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char PROGRAM[] = "velkor-make-setup-file";
constexpr size_t ALIGN = 4096;
// The start script may be at most 1 MiB, and the installer program at most 1 GiB (the limit given
// at its read in main); ALIGN is the boundary the program is placed on.
constexpr uint64_t MAX_SCRIPT = 1u << 20;

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s --start-script FILE --program FILE --out FILE [--level N] [--jobs N]\n"
                 "       [--dictionary MIB] PAYLOAD\n"
                 "Makes the single-file installer FILE: the start script, the program, and the\n"
                 "payload folder PAYLOAD (with the index velkor-make-payload writes) packed with\n"
                 "zstd so that the installer copies the files straight out of FILE.\n"
                 "\n"
                 "  --start-script FILE  the POSIX shell script the file starts with\n"
                 "  --program FILE       the installer program, stored as it is\n"
                 "  --out FILE           the file to write (written beside it, then renamed)\n"
                 "  --level N            zstd level, 1 to 19 (default 12)\n"
                 "  --jobs N             compressing threads (default: one per processor)\n"
                 "  --dictionary MIB     the shared dictionary's size at most, 0 to 32; 0: none\n"
                 "                       (default 16; it takes 1/16 of the compressible bytes)\n"
                 "  -h, --help           show this help and exit\n"
                 "\n"
                 "Exit status: 0 written, 1 an input could not be read or the file written,\n"
                 "2 usage error.\n",
                 PROGRAM);
}

// Prints the message under the tool's name and returns 1, the exit status for an input that could
// not be read or an output that could not be written.
int Fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, what.c_str());
    return 1;
}

// The whole of a regular file no larger than `limit`.
bool ReadWhole(const fs::path& path, uint64_t limit, std::string& content, std::string& error) {
    plat::File file;
    std::string reason;
    if (!file.OpenRegular(path, &reason)) {
        error = path.string() + ": " + reason;
        return false;
    }
    const uint64_t size = file.Size();
    if (size == 0 || size > limit) {
        error = path.string() + (size == 0 ? ": the file is empty" : ": the file is too large");
        return false;
    }
    content.resize(size);
    if (!file.ReadExactAt(0, content.data(), content.size())) {
        error = path.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// SHA-256 of everything written, and of the start up to the program's end.
struct Hashes : PackSink {
    // Passed to WritePayloadPack as its sink, so `whole` also takes in the pack bytes written
    // between the program and the checksum lines.
    Sha256 whole;
    void Add(const void* data, size_t size) override { whole.Update(data, size); }
};

// Feeds the bytes to the whole-file hash, and to `head` when it is given, before writing them.
// Pass nullptr for bytes that lie after the program's end.
bool WriteAll(int fd, const void* data, size_t size, Hashes& hashes, Sha256* head) {
    hashes.Add(data, size);
    if (head) head->Update(data, size);
    return payload_pack::WriteFully(fd, data, size);
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    // The search resumes just past the inserted text, so a replacement that contains `what` is not
    // replaced again. For example, "a@X@b@X@" with "@X@" replaced by "4096" becomes "a4096b4096".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    fs::path script, program, out, payloadDir;
    PackOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        } else if (arg == "--start-script" && hasValue) {
            script = argv[++i];
        } else if (arg == "--program" && hasValue) {
            program = argv[++i];
        } else if (arg == "--out" && hasValue) {
            out = argv[++i];
        } else if ((arg == "--level" || arg == "--jobs" || arg == "--dictionary") && hasValue) {
            char* end = nullptr;
            // `end` must reach the string's end, so "12x" is refused. Accepted ranges are 1 to 19
            // for --level, 1 to 256 for --jobs and 0 to 32 for --dictionary.
            const long value = std::strtol(argv[++i], &end, 10);
            const bool dictionary = arg == "--dictionary";
            if (!end || *end || value < (dictionary ? 0 : 1) || value > (arg == "--level" ? 19 : dictionary ? 32 : 256)) {
                return tools::UsageError(PROGRAM, "bad " + arg + " " + argv[i]);
            }
            if (arg == "--level") {
                options.level = static_cast<int>(value);
            } else if (dictionary) {
                // The MiB count becomes bytes; for example, 16 << 20 = 16777216.
                options.dictionary = static_cast<size_t>(value) << 20;
            } else {
                options.threads = static_cast<unsigned>(value);
            }
        } else if (arg.rfind("-", 0) == 0) {
            return tools::UsageError(PROGRAM, hasValue ? "unknown option " + arg : arg + ": unknown or needs a value");
        } else if (payloadDir.empty()) {
            payloadDir = arg;
        } else {
            return tools::UsageError(PROGRAM, "one payload folder only: " + arg);
        }
    }
    if (script.empty() || program.empty() || out.empty() || payloadDir.empty()) {
        return tools::UsageError(PROGRAM, "--start-script, --program, --out and the payload folder are needed");
    }

    const auto started = std::chrono::steady_clock::now();
    std::string error, start, binary;
    if (!ReadWhole(script, MAX_SCRIPT, start, error)) return Fail(error);
    if (!ReadWhole(program, 1ull << 30, binary, error)) return Fail(error);
    if (start.find("@VELKOR_PROGRAM_OFFSET@") == std::string::npos ||
        start.find("@VELKOR_PROGRAM_SIZE@") == std::string::npos) {
        return Fail(script.string() + ": the start script has no @VELKOR_PROGRAM_OFFSET@ or @VELKOR_PROGRAM_SIZE@");
    }
    Payload payload;
    if (!ReadPayloadIndex(payloadDir, payload) || !payload.present) {
        return Fail(payloadDir.string() + ": no payload index (run velkor-make-payload on it first)");
    }

    // The program starts at the first 4 KiB boundary after the script; the
    // script's length depends on that offset's digits, so settle it.
    std::string head;
    uint64_t offset = 0;
    // Example: a 3000-byte script. Round one fills in offset 0, the head rounds up to 4096, and
    // offset becomes 4096. Round two writes "4096", which is three characters longer than "0"; the
    // head still rounds to 4096, so the loop stops. A head crossing a boundary just takes one more
    // round.
    for (int round = 0; round < 4; ++round) {
        head = Replace(Replace(start, "@VELKOR_PROGRAM_OFFSET@", std::to_string(offset)), "@VELKOR_PROGRAM_SIZE@",
                       std::to_string(binary.size()));
        const uint64_t aligned = (head.size() + ALIGN - 1) / ALIGN * ALIGN;
        if (aligned == offset) break;
        offset = aligned;
    }
    // If four rounds did not settle, the head may be longer than the offset it names. Writing it
    // would put the program somewhere other than where the script says.
    if (head.size() > offset) return Fail("the start script's length does not settle");
    // Newlines pad the script up to the boundary, so the program's bytes start exactly at
    // `offset`.
    head.resize(offset, '\n');

    const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    // A hidden temporary name in the output's own folder keeps the later rename within one file
    // system. mkostemp replaces the XXXXXX in `partial` in place with the name it created.
    std::string partial = (folder / ("." + out.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(partial.data(), O_CLOEXEC);
    if (fd < 0) return Fail(folder.string() + ": " + std::strerror(errno));
    // Used for failures while the descriptor is still open: it closes it and removes the partial
    // file, so nothing is left behind.
    const auto abandon = [&](const std::string& what) {
        ::close(fd);
        ::unlink(partial.c_str());
        return Fail(what);
    };
    Hashes hashes;
    Sha256 headHash;
    // Both `hashes` and `headHash` cover the padded script and the program, so headHash ends up as
    // the checksum of the file from its start to the program's end.
    if (!WriteAll(fd, head.data(), head.size(), hashes, &headHash) ||
        !WriteAll(fd, binary.data(), binary.size(), hashes, &headHash)) {
        return abandon(out.string() + ": " + std::strerror(errno));
    }
    PackStats stats;
    error = WritePayloadPack(payload, fd, &hashes, options, &stats);
    if (!error.empty()) return abandon(error);
    const std::string headLine = headHash.Hex() + "\n";
    // The head checksum line is part of the whole-file hash but not of its own hash.
    if (!WriteAll(fd, headLine.data(), headLine.size(), hashes, nullptr)) {
        return abandon(out.string() + ": " + std::strerror(errno));
    }
    const std::string wholeLine = hashes.whole.Hex() + "\n";
    // The last line is written directly rather than through WriteAll, because a checksum cannot
    // include itself. The file is made executable and synced before the rename, so the final name
    // only ever shows complete, runnable contents.
    if (!payload_pack::WriteFully(fd, wholeLine.data(), wholeLine.size()) ||
        ::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0) {
        // errno is saved before unlink, which could overwrite it.
        const int saved = errno;
        ::unlink(partial.c_str());
        return Fail(out.string() + ": " + std::strerror(saved));
    }
    if (::rename(partial.c_str(), out.c_str()) != 0) {
        const int saved = errno;
        ::unlink(partial.c_str());
        return Fail(out.string() + ": " + std::strerror(saved));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The 130 bytes are the two checksum lines: 64 hex digits and a newline each.
    const uint64_t total = head.size() + binary.size() + stats.packBytes + 130;
    // The ratio is guarded against an empty payload (zero bytes) and the speed against zero
    // elapsed seconds; both print 0 in those cases.
    std::printf("%s: %llu files (%llu stored as they are), %llu links, %.1f MiB packed into %.1f MiB "
                "(%.1f%%; dictionary %.1f MiB, %.1f MiB stored); with the program %.1f MiB; in %.1f s, %.0f MiB/s\n",
                out.c_str(), static_cast<unsigned long long>(stats.files),
                static_cast<unsigned long long>(stats.rawFiles), static_cast<unsigned long long>(stats.links),
                static_cast<double>(stats.bytes) / 1048576.0, static_cast<double>(stats.packBytes) / 1048576.0,
                stats.bytes ? 100.0 * static_cast<double>(stats.packBytes) / static_cast<double>(stats.bytes) : 0.0,
                static_cast<double>(stats.dictionaryBytes) / 1048576.0,
                static_cast<double>(stats.dictionaryStored) / 1048576.0, static_cast<double>(total) / 1048576.0, seconds, seconds > 0 ? static_cast<double>(stats.bytes) / 1048576.0 / seconds : 0.0);
    return 0;
}
