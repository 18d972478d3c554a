// Writing a packed payload: pieces compressed by several threads, written and
// hashed in order by the caller's thread.
#include "launcher/installer/payload_pack_writer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zstd.h>

#include "launcher/installer/installer_payload.h"
#include "launcher/installer/payload_pack.h"
#include "launcher/installer/sha256.h"
#include "runtime/fs/confined_folder.h"
#include "runtime/platform/text.h"

namespace {

// A file's start that compresses to more than this share of its size at the
// fastest level is taken for incompressible: the file is stored as it is.
constexpr double STORE_RATIO = 0.97;
constexpr size_t SAMPLE = 256u << 10;

// One regular file of the payload.
struct Source {
    const PayloadFile* entry = nullptr;
    std::string path; // relative, plain
    UniqueFd fd;
    struct stat info{};
    // Whether the file is stored as it is; decided by its first piece.
    std::promise<bool> rawPromise;
    std::shared_future<bool> raw;
    // Filled by the writer.
    uint64_t offset = 0;
    uint64_t stored = 0;
    std::string sha256;
};

// One piece of a file: what a thread reads and compresses.
struct Piece {
    size_t source = 0;
    uint64_t at = 0;
    size_t size = 0;
    // Results.
    std::vector<unsigned char> bytes; // the file's own bytes
    std::vector<unsigned char> frame; // the zstd frame; empty when stored as it is
    std::string error;
    bool done = false;
};

class Writer {
public:
    Writer(int out, PackSink* sink) : m_out(out), m_sink(sink) {}

    bool Put(const void* data, size_t size) {
        const auto* at = static_cast<const unsigned char*>(data);
        if (m_sink) m_sink->Add(data, size);
        m_offset += size;
        return payload_pack::WriteFully(m_out, at, size);
    }
    uint64_t offset() const { return m_offset; }

private:
    int m_out;
    PackSink* m_sink;
    uint64_t m_offset = 0;
};

std::string FormatIndex(const Payload& payload, const std::vector<Source>& sources) {
    std::string index = std::string(payload_pack::INDEX_HEADER) + "\n";
    if (!payload.tag.empty()) index += "tag " + payload.tag + "\n";
    size_t next = 0;
    for (const PayloadFile& file : payload.files) {
        const std::string path = plat::NarrowUtf8(file.path);
        if (!file.link.empty()) {
            index += "link " + file.component + " " + path + "\t" + file.link + "\n";
            continue;
        }
        const Source& s = sources[next++];
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(s.info.st_mode & 07777));
        const bool raw = s.raw.valid() ? s.raw.get() : true;
        index += "file " + file.component + " " + std::to_string(file.size) + " " + mode + " " +
                 std::to_string(static_cast<int64_t>(s.info.st_mtim.tv_sec)) + " " +
                 std::to_string(s.info.st_mtim.tv_nsec) + " " + (raw ? payload_pack::METHOD_RAW : payload_pack::METHOD_ZSTD) +
                 " " + std::to_string(s.offset) + " " + std::to_string(s.stored) + " " + s.sha256 + " " + path + "\n";
    }
    return index;
}

} // namespace

std::string WritePayloadPack(const Payload& payload, int out, PackSink* sink, const PackOptions& options,
                             PackStats* stats) {
    PackStats counted;
    // Open every regular file first: a payload that cannot be packed whole
    // fails before anything is written.
    std::vector<Source> sources;
    UniqueFd root(::open(payload.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return payload.root.string() + ": " + std::strerror(errno);
    for (const PayloadFile& file : payload.files) {
        const std::string path = plat::NarrowUtf8(file.path);
        std::string normal;
        if (!NormalizeRelative(path, normal)) return path + ": the entry leads outside the payload folder";
        if (path.find_first_of("\n\r") != std::string::npos || file.link.find_first_of("\n\r") != std::string::npos ||
            file.component.empty() || file.component.find_first_of(" \t\n\r") != std::string::npos) {
            return path + ": the name or the component cannot be written in the index";
        }
        if (!file.link.empty()) {
            if (path.find('\t') != std::string::npos) return path + ": a link's name cannot hold a tab";
            ++counted.links;
            continue;
        }
        Source s;
        s.entry = &file;
        s.path = normal;
        s.fd = UniqueFd(::openat(root.get(), normal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!s.fd || ::fstat(s.fd.get(), &s.info) != 0) return (payload.root / normal).string() + ": " + std::strerror(errno);
        if (!S_ISREG(s.info.st_mode)) return (payload.root / normal).string() + ": not a regular file";
        if (static_cast<uint64_t>(s.info.st_size) != file.size) {
            return (payload.root / normal).string() + ": the file has " + std::to_string(s.info.st_size) +
                   " bytes, the index says " + std::to_string(file.size);
        }
        s.raw = s.rawPromise.get_future().share();
        if (file.size == 0) s.rawPromise.set_value(true);
        ++counted.files;
        counted.bytes += file.size;
        sources.push_back(std::move(s));
    }

    // The pieces, in the order they are written.
    std::deque<Piece> pieces;
    const size_t pieceSize = std::max<size_t>(options.piece, 64u << 10);
    for (size_t i = 0; i < sources.size(); ++i) {
        for (uint64_t at = 0; at < sources[i].entry->size; at += pieceSize) {
            Piece piece;
            piece.source = i;
            piece.at = at;
            piece.size = static_cast<size_t>(std::min<uint64_t>(pieceSize, sources[i].entry->size - at));
            pieces.push_back(std::move(piece));
        }
    }

    const unsigned threads = std::max(1u, options.threads ? options.threads : std::thread::hardware_concurrency());
    const size_t window = 2 * threads + 2; // pieces in flight at most
    std::mutex mutex;
    std::condition_variable ready;  // a piece is done
    std::condition_variable room;   // the writer has taken a piece
    size_t next = 0, written = 0;
    bool stop = false;

    const auto work = [&] {
        ZSTD_CCtx* fast = ZSTD_createCCtx();
        ZSTD_CCtx* best = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(fast, ZSTD_c_compressionLevel, 1);
        ZSTD_CCtx_setParameter(best, ZSTD_c_compressionLevel, options.level);
        ZSTD_CCtx_setParameter(best, ZSTD_c_windowLog, std::min(payload_pack::MAX_WINDOW_LOG, 25));
        ZSTD_CCtx_setParameter(best, ZSTD_c_checksumFlag, 0);
        ZSTD_CCtx_setParameter(best, ZSTD_c_contentSizeFlag, 1);
        std::vector<unsigned char> sample;
        for (;;) {
            size_t index;
            {
                std::unique_lock<std::mutex> lock(mutex);
                room.wait(lock, [&] { return stop || next >= pieces.size() || next < written + window; });
                if (stop || next >= pieces.size()) break;
                index = next++;
            }
            Piece& piece = pieces[index];
            Source& source = sources[piece.source];
            std::string error;
            std::vector<unsigned char> bytes(piece.size), frame;
            if (!payload_pack::ReadFully(source.fd.get(), bytes.data(), bytes.size(), piece.at)) {
                error = (payload.root / source.path).string() + ": " +
                        (errno ? std::strerror(errno) : "the file shrank while it was packed");
            }
            // Whether the piece's start compresses at the fastest level.
            const auto compresses = [&] {
                const size_t probe = std::min(bytes.size(), SAMPLE);
                sample.resize(ZSTD_compressBound(probe));
                const size_t got = ZSTD_compress2(fast, sample.data(), sample.size(), bytes.data(), probe);
                return !ZSTD_isError(got) && static_cast<double>(got) <= STORE_RATIO * static_cast<double>(probe);
            };
            bool raw = true;
            bool pieceCompresses = false;
            if (error.empty()) {
                pieceCompresses = compresses();
                if (piece.at == 0) {
                    raw = !pieceCompresses;
                    source.rawPromise.set_value(raw);
                } else {
                    raw = source.raw.get();
                }
            } else if (piece.at == 0) {
                source.rawPromise.set_value(true);
            }
            if (error.empty() && !raw) {
                // A piece of a compressed file that does not compress itself
                // is framed at the fastest level (zstd keeps its blocks as
                // they are) instead of being searched at length.
                frame.resize(ZSTD_compressBound(bytes.size()));
                const size_t got = ZSTD_compress2(pieceCompresses ? best : fast, frame.data(), frame.size(),
                                                  bytes.data(), bytes.size());
                if (ZSTD_isError(got)) {
                    error = (payload.root / source.path).string() + ": " + ZSTD_getErrorName(got);
                } else {
                    frame.resize(got);
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            piece.bytes = std::move(bytes);
            piece.frame = std::move(frame);
            piece.error = std::move(error);
            piece.done = true;
            ready.notify_all();
        }
        ZSTD_freeCCtx(fast);
        ZSTD_freeCCtx(best);
    };
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads && i < pieces.size(); ++i) workers.emplace_back(work);

    Writer writer(out, sink);
    std::string error;
    Sha256 hash;
    size_t current = SIZE_MAX;
    const auto finishFile = [&](size_t index) {
        Source& s = sources[index];
        s.sha256 = hash.Hex();
        s.stored = writer.offset() - s.offset;
        hash = Sha256();
    };
    size_t nextSource = 0;
    // Empty files (no pieces) between the pieces' files get their hash and place.
    const auto passEmptyUpTo = [&](size_t index) {
        for (; nextSource < index; ++nextSource) {
            if (sources[nextSource].entry->size == 0) {
                sources[nextSource].offset = writer.offset();
                finishFile(nextSource);
            }
        }
    };
    for (size_t i = 0; i < pieces.size() && error.empty(); ++i) {
        Piece* piece;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return pieces[i].done; });
            piece = &pieces[i];
        }
        if (!piece->error.empty()) {
            error = piece->error;
            break;
        }
        if (piece->source != current) {
            if (current != SIZE_MAX) finishFile(current);
            passEmptyUpTo(piece->source);
            current = piece->source;
            nextSource = current + 1;
            sources[current].offset = writer.offset();
        }
        hash.Update(piece->bytes.data(), piece->bytes.size());
        const bool ok = piece->frame.empty() ? writer.Put(piece->bytes.data(), piece->bytes.size())
                                             : writer.Put(piece->frame.data(), piece->frame.size());
        if (!ok) error = std::string("the pack cannot be written: ") + std::strerror(errno);
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::vector<unsigned char>().swap(piece->bytes);
            std::vector<unsigned char>().swap(piece->frame);
            ++written;
            room.notify_all();
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        room.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
    if (!error.empty()) return error;
    if (current != SIZE_MAX) finishFile(current);
    passEmptyUpTo(sources.size());

    for (const Source& s : sources) {
        if (s.raw.get()) ++counted.rawFiles;
    }
    const std::string index = FormatIndex(payload, sources);
    payload_pack::Footer footer;
    footer.indexOffset = writer.offset();
    footer.indexSize = index.size();
    footer.packSize = footer.indexOffset + footer.indexSize + payload_pack::FOOTER_SIZE;
    Sha256 indexHash;
    indexHash.Update(index.data(), index.size());
    const std::string hex = indexHash.Hex();
    for (size_t i = 0; i < 32; ++i) footer.indexSha256[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    unsigned char raw[payload_pack::FOOTER_SIZE];
    payload_pack::EncodeFooter(footer, raw);
    if (!writer.Put(index.data(), index.size()) || !writer.Put(raw, sizeof raw)) {
        return std::string("the pack cannot be written: ") + std::strerror(errno);
    }
    counted.packBytes = footer.packSize;
    if (stats) *stats = counted;
    return {};
}
