// Writing a packed payload: the dictionary sampled from the files, then
// pieces compressed by several threads, written and hashed in order by the
// caller's thread.
#include "launcher/installer/payload_pack_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The dictionary is raw content and shared by the threads (advanced calls).
#define ZSTD_STATIC_LINKING_ONLY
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
// The dictionary takes this share of the compressible files' bytes, but at
// least DICTIONARY_FLOOR (up to a quarter of them) and at most
// PackOptions::dictionary, in spans of at most DICTIONARY_SPAN spread evenly
// over each file, its start included: a file's header and a stretch of
// everything it holds. A file refers to its own spans in the dictionary, so
// they are stored about once whether other files share them or not. Below
// DICTIONARY_MIN there is no dictionary.
constexpr uint64_t DICTIONARY_SHARE = 16; // one byte in 16
constexpr uint64_t DICTIONARY_FLOOR = 1u << 20;
constexpr size_t DICTIONARY_SPAN = 32u << 10;
constexpr size_t DICTIONARY_MIN = 64u << 10;
// A large dictionary costs time for every frame (its tables outgrow the
// processor's caches), so it is kept only when it pays: stretches of up to
// TRIAL_SPAN between the sampled spans of up to TRIAL_FILES files,
// compressed with it, must come to at most KEEP_RATIO of their size without.
constexpr size_t TRIAL_FILES = 64;
constexpr size_t TRIAL_SPAN = 64u << 10;
constexpr size_t TRIAL_MIN = 4u << 10;
constexpr double KEEP_RATIO = 0.95;
// Searching a large dictionary costs time wherever it finds nothing, so a
// file refers to it only when up to FILE_TRIALS stretches of its own, of up
// to FILE_TRIAL_SPAN, spread over it, at the fastest level, come to at most
// FILE_KEEP_RATIO of their size without (a file too small for a stretch of
// its own always does: zstd searches it cheaply).
constexpr size_t FILE_TRIALS = 4;
constexpr size_t FILE_TRIAL_SPAN = 16u << 10;
constexpr double FILE_KEEP_RATIO = 0.95;
constexpr int WINDOW_LOG = std::min(payload_pack::MAX_WINDOW_LOG, 25);

// One regular file of the payload.
struct Source {
    const PayloadFile* entry = nullptr;
    std::string path; // relative, plain
    UniqueFd fd;
    struct stat info{};
    // Whether the file is stored as it is; decided by its start before
    // anything is compressed.
    bool raw = true;
    // Whether its frames refer to the dictionary; decided by a trial on a
    // few stretches the dictionary does not hold (offset, size).
    bool dictionary = false;
    std::vector<std::pair<uint64_t, size_t>> trials;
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

// What a compressing thread needs of the dictionary.
struct Dictionary {
    std::string content;
    std::vector<unsigned char> stored; // as it goes in the pack: a zstd frame, or empty when stored as it is
    std::string sha256;
    ZSTD_CDict* tables = nullptr; // shared by the threads, read only
    ~Dictionary() { ZSTD_freeCDict(tables); }
};

// The compression parameters of the files' frames.
void SetBest(ZSTD_CCtx* cctx, int level) {
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, WINDOW_LOG);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
}

// Runs `job(i)` for i below `count` on `threads` threads.
template <class Job>
void ForEach(size_t count, unsigned threads, const Job& job) {
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t i; (i = next++) < count;) job(i);
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads && t < count; ++t) workers.emplace_back(run);
    run();
    for (std::thread& worker : workers) worker.join();
}

std::string FormatIndex(const Payload& payload, const std::vector<Source>& sources, const Dictionary& dictionary) {
    std::string index = std::string(payload_pack::INDEX_HEADER) + "\n";
    if (!payload.tag.empty()) index += "tag " + payload.tag + "\n";
    const bool withDictionary = !dictionary.content.empty();
    if (withDictionary) {
        const bool raw = dictionary.stored.empty();
        index += std::string("dictionary ") + (raw ? payload_pack::METHOD_RAW : payload_pack::METHOD_ZSTD) + " 0 " +
                 std::to_string(raw ? dictionary.content.size() : dictionary.stored.size()) + " " +
                 std::to_string(dictionary.content.size()) + " " + dictionary.sha256 + "\n";
    }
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
        index += "file " + file.component + " " + std::to_string(file.size) + " " + mode + " " +
                 std::to_string(static_cast<int64_t>(s.info.st_mtim.tv_sec)) + " " +
                 std::to_string(s.info.st_mtim.tv_nsec) + " " + (s.raw ? payload_pack::METHOD_RAW
                         : withDictionary && s.dictionary ? payload_pack::METHOD_ZSTD_DICTIONARY
                                                          : payload_pack::METHOD_ZSTD) +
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
        ++counted.files;
        counted.bytes += file.size;
        sources.push_back(std::move(s));
    }

    const unsigned threads = std::max(1u, options.threads ? options.threads : std::thread::hardware_concurrency());

    // Which files compress: their start at the fastest level.
    std::vector<std::string> errors(sources.size());
    ForEach(sources.size(), threads, [&](size_t i) {
        Source& s = sources[i];
        if (s.entry->size == 0) return;
        thread_local std::vector<unsigned char> start, frame;
        start.resize(static_cast<size_t>(std::min<uint64_t>(s.entry->size, SAMPLE)));
        if (!payload_pack::ReadFully(s.fd.get(), start.data(), start.size(), 0)) {
            errors[i] = (payload.root / s.path).string() + ": " +
                        (errno ? std::strerror(errno) : "the file shrank while it was packed");
            return;
        }
        frame.resize(ZSTD_compressBound(start.size()));
        const size_t got = ZSTD_compress(frame.data(), frame.size(), start.data(), start.size(), 1);
        s.raw = ZSTD_isError(got) || static_cast<double>(got) > STORE_RATIO * static_cast<double>(start.size());
    });
    for (const std::string& e : errors) {
        if (!e.empty()) return e;
    }

    // The dictionary: spans spread over the compressible files, in index
    // order (zstd reaches what lies near a dictionary's end most cheaply).
    Dictionary dictionary;
    // Stretches left out of the dictionary, to try it on: (source, offset, size).
    struct Trial {
        size_t source;
        uint64_t at;
        size_t size;
    };
    std::vector<Trial> trials;
    // Fills the dictionary from the files that may refer to it (the first
    // time every compressible file, noting the stretches to try it on).
    const auto sample = [&](bool first) -> std::string {
        dictionary.content.clear();
        uint64_t compressible = 0;
        for (const Source& s : sources) {
            if (!s.raw && (first || s.dictionary)) compressible += s.entry->size;
        }
        const uint64_t budget = std::min<uint64_t>(
            options.dictionary,
            std::max(compressible / DICTIONARY_SHARE, std::min(compressible / 4, DICTIONARY_FLOOR)));
        if (budget < DICTIONARY_MIN) return {};
        for (size_t i = 0; i < sources.size(); ++i) {
            Source& s = sources[i];
            if (s.raw || !(first || s.dictionary)) continue;
            s.dictionary = true;
            const uint64_t share = std::max<uint64_t>(
                1, static_cast<uint64_t>(static_cast<double>(s.entry->size) * static_cast<double>(budget) /
                                         static_cast<double>(compressible)));
            const uint64_t spans = (share + DICTIONARY_SPAN - 1) / DICTIONARY_SPAN;
            const size_t span = static_cast<size_t>(share / spans);
            for (uint64_t j = 0; j < spans && span > 0; ++j) {
                const uint64_t at = j * (s.entry->size / spans);
                const size_t was = dictionary.content.size();
                dictionary.content.resize(was + span);
                if (!payload_pack::ReadFully(s.fd.get(), dictionary.content.data() + was, span, at)) {
                    return (payload.root / s.path).string() + ": " +
                           (errno ? std::strerror(errno) : "the file shrank while it was packed");
                }
            }
            // For the trials: after the middle span, and at points spread
            // over the file, each moved past the span it falls in.
            const uint64_t stride = s.entry->size / spans;
            if (first && span > 0 && stride - span >= TRIAL_MIN) {
                trials.push_back({i, spans / 2 * stride + span,
                                  static_cast<size_t>(std::min<uint64_t>(TRIAL_SPAN, stride - span))});
                for (size_t k = 0; k < FILE_TRIALS; ++k) {
                    uint64_t at = (2 * k + 1) * s.entry->size / (2 * FILE_TRIALS);
                    const uint64_t j = std::min(at / stride, spans - 1);
                    if (at < j * stride + span) at = j * stride + span;
                    const uint64_t end = std::min(j + 1 < spans ? (j + 1) * stride : s.entry->size,
                                                  at + FILE_TRIAL_SPAN);
                    if (end >= at + TRIAL_MIN) s.trials.emplace_back(at, static_cast<size_t>(end - at));
                }
            }
        }
        return {};
    };
    // The compressing threads' tables of the dictionary.
    const auto makeTables = [&] {
        ZSTD_freeCDict(dictionary.tables);
        ZSTD_CCtx_params* params = ZSTD_createCCtxParams();
        ZSTD_CCtxParams_init(params, options.level);
        ZSTD_CCtxParams_setParameter(params, ZSTD_c_windowLog, WINDOW_LOG);
        dictionary.tables = ZSTD_createCDict_advanced2(dictionary.content.data(), dictionary.content.size(),
                                                       ZSTD_dlm_byRef, ZSTD_dct_rawContent, params, ZSTD_defaultCMem);
        ZSTD_freeCCtxParams(params);
        return dictionary.tables != nullptr;
    };
    if (const std::string problem = sample(true); !problem.empty()) return problem;
    if (!dictionary.content.empty()) {
        if (!makeTables()) return std::string("the pack's dictionary cannot be made: ") + std::strerror(ENOMEM);
        // Whether it pays, on trials spread over the files.
        const size_t count = std::min(trials.size(), TRIAL_FILES);
        std::atomic<uint64_t> with{0}, without{0};
        errors.assign(count, {});
        ForEach(count, threads, [&](size_t t) {
            const Trial& trial = trials[t * trials.size() / count];
            const Source& s = sources[trial.source];
            std::vector<unsigned char> bytes(trial.size), frame(ZSTD_compressBound(trial.size));
            if (!payload_pack::ReadFully(s.fd.get(), bytes.data(), bytes.size(), trial.at)) {
                errors[t] = (payload.root / s.path).string() + ": " +
                            (errno ? std::strerror(errno) : "the file shrank while it was packed");
                return;
            }
            ZSTD_CCtx* cctx = ZSTD_createCCtx();
            SetBest(cctx, options.level);
            const size_t plain = ZSTD_compress2(cctx, frame.data(), frame.size(), bytes.data(), bytes.size());
            ZSTD_CCtx_refCDict(cctx, dictionary.tables);
            const size_t shared = ZSTD_compress2(cctx, frame.data(), frame.size(), bytes.data(), bytes.size());
            ZSTD_freeCCtx(cctx);
            without += ZSTD_isError(plain) ? bytes.size() : plain;
            with += ZSTD_isError(shared) ? bytes.size() : shared;
        });
        for (const std::string& e : errors) {
            if (!e.empty()) return e;
        }
        bool keep = count == 0 || static_cast<double>(with) <= KEEP_RATIO * static_cast<double>(without);
        // Which of the files `trying` marks refer to it: their stretches at
        // the fastest level. Returns "" or what went wrong.
        std::vector<char> trying(sources.size());
        const auto choose = [&]() -> std::string {
            ZSTD_CCtx_params* params = ZSTD_createCCtxParams();
            ZSTD_CCtxParams_init(params, 1);
            // Tables that hold the whole dictionary, searched in place.
            ZSTD_CCtxParams_setParameter(params, ZSTD_c_hashLog, 22);
            ZSTD_CDict* fastTables = ZSTD_createCDict_advanced2(dictionary.content.data(), dictionary.content.size(),
                                                                ZSTD_dlm_byRef, ZSTD_dct_rawContent, params,
                                                                ZSTD_defaultCMem);
            ZSTD_freeCCtxParams(params);
            if (!fastTables) return std::string("the pack's dictionary cannot be made: ") + std::strerror(ENOMEM);
            errors.assign(sources.size(), {});
            std::atomic<size_t> next{0};
            const auto work = [&] {
                ZSTD_CCtx* cctx = ZSTD_createCCtx();
                ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
                ZSTD_CCtx_setParameter(cctx, ZSTD_c_forceAttachDict, ZSTD_dictForceAttach);
                std::vector<unsigned char> bytes, frame;
                for (size_t i; (i = next++) < sources.size();) {
                    Source& s = sources[i];
                    if (!trying[i]) continue;
                    s.dictionary = true;
                    if (s.trials.empty()) continue;
                    uint64_t plain = 0, shared = 0;
                    for (const auto& [at, size] : s.trials) {
                        bytes.resize(size);
                        frame.resize(ZSTD_compressBound(size));
                        if (!payload_pack::ReadFully(s.fd.get(), bytes.data(), bytes.size(), at)) {
                            errors[i] = (payload.root / s.path).string() + ": " +
                                        (errno ? std::strerror(errno) : "the file shrank while it was packed");
                            break;
                        }
                        ZSTD_CCtx_refCDict(cctx, nullptr);
                        const size_t without = ZSTD_compress2(cctx, frame.data(), frame.size(), bytes.data(), size);
                        ZSTD_CCtx_refCDict(cctx, fastTables);
                        const size_t with = ZSTD_compress2(cctx, frame.data(), frame.size(), bytes.data(), size);
                        plain += ZSTD_isError(without) ? size : without;
                        shared += ZSTD_isError(with) ? size : with;
                    }
                    s.dictionary = static_cast<double>(shared) <= FILE_KEEP_RATIO * static_cast<double>(plain);
                }
                ZSTD_freeCCtx(cctx);
            };
            std::vector<std::thread> workers;
            for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
            work();
            for (std::thread& worker : workers) worker.join();
            ZSTD_freeCDict(fastTables);
            for (const std::string& e : errors) {
                if (!e.empty()) return e;
            }
            return {};
        };
        if (keep) {
            for (size_t i = 0; i < sources.size(); ++i) trying[i] = !sources[i].raw;
            if (const std::string problem = choose(); !problem.empty()) return problem;
            keep = std::any_of(sources.begin(), sources.end(), [](const Source& s) { return s.dictionary; });
            // Spans of files that do not refer to it would be stored twice:
            // sampled again from those that do; with that dictionary the
            // others are tried once more.
            for (size_t i = 0; i < sources.size(); ++i) trying[i] = !sources[i].raw && !sources[i].dictionary;
            if (keep && std::any_of(trying.begin(), trying.end(), [](char t) { return t; })) {
                if (const std::string problem = sample(false); !problem.empty()) return problem;
                keep = !dictionary.content.empty();
                if (keep && !makeTables()) {
                    return std::string("the pack's dictionary cannot be made: ") + std::strerror(ENOMEM);
                }
                if (keep) {
                    if (const std::string problem = choose(); !problem.empty()) return problem;
                }
            }
        }
        if (!keep) {
            ZSTD_freeCDict(dictionary.tables);
            dictionary.tables = nullptr;
            dictionary.content.clear();
            for (Source& s : sources) s.dictionary = false;
        }
    }
    if (!dictionary.content.empty()) {
        Sha256 hash;
        hash.Update(dictionary.content.data(), dictionary.content.size());
        dictionary.sha256 = hash.Hex();
        // The dictionary itself, compressed on its own.
        ZSTD_CCtx* cctx = ZSTD_createCCtx();
        SetBest(cctx, options.level);
        dictionary.stored.resize(ZSTD_compressBound(dictionary.content.size()));
        const size_t got = ZSTD_compress2(cctx, dictionary.stored.data(), dictionary.stored.size(),
                                          dictionary.content.data(), dictionary.content.size());
        ZSTD_freeCCtx(cctx);
        if (ZSTD_isError(got)) return std::string("the pack's dictionary cannot be compressed: ") + ZSTD_getErrorName(got);
        dictionary.stored.resize(got);
        if (got >= dictionary.content.size()) dictionary.stored.clear();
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
        SetBest(best, options.level);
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
            const bool raw = source.raw;
            if (error.empty() && !raw) {
                const bool pieceCompresses = compresses();
                // A piece of a compressed file that does not compress itself
                // is framed at the fastest level (zstd keeps its blocks as
                // they are) instead of being searched at length.
                frame.resize(ZSTD_compressBound(bytes.size()));
                if (pieceCompresses && dictionary.tables) {
                    ZSTD_CCtx_refCDict(best, source.dictionary ? dictionary.tables : nullptr);
                }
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
    if (!dictionary.content.empty()) {
        const bool ok = dictionary.stored.empty() ? writer.Put(dictionary.content.data(), dictionary.content.size())
                                                  : writer.Put(dictionary.stored.data(), dictionary.stored.size());
        if (!ok) error = std::string("the pack cannot be written: ") + std::strerror(errno);
        counted.dictionaryBytes = dictionary.content.size();
        counted.dictionaryStored = writer.offset();
    }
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
        if (s.raw) ++counted.rawFiles;
    }
    const std::string index = FormatIndex(payload, sources, dictionary);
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
