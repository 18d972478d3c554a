#pragma once
// Writing a packed payload (see payload_pack.h) from a payload folder: the
// packaging side, used by velkor-make-setup-file and by tests; the installer
// program itself only reads packs.
//
// Files are cut into pieces that several threads compress at once (zstd, one
// frame a piece); a file whose start does not compress is stored as it is.
// Before that, samples spread over the compressible files make the pack's
// dictionary, which every compressed file's frames may refer to: what files
// have in common is then stored about once, while each file still decodes on
// its own (given the dictionary). The dictionary is left out when a trial on
// stretches of the files it does not hold shows that it does not pay, and a
// file refers to it only when it pays for that file (searching a large
// dictionary that finds nothing costs time in every frame).
// The pieces are written in index order by the calling thread, which also
// hashes every file. Memory stays bounded: at most a few pieces per thread are
// in flight.
#include <cstddef>
#include <cstdint>
#include <string>

struct Payload;

struct PackOptions {
    int level = 12;                   // zstd compression level
    unsigned threads = 0;             // compressing threads; 0: one per hardware thread
    size_t piece = 16u << 20;         // bytes of a file compressed as one frame
    // The dictionary's size at most; 0: no dictionary. It takes a share of
    // the compressible files' bytes below that (see payload_pack_writer.cpp).
    size_t dictionary = 16u << 20;
};

struct PackStats {
    uint64_t files = 0;       // regular files
    uint64_t links = 0;
    uint64_t rawFiles = 0;    // files stored as they are
    uint64_t bytes = 0;       // the files' own bytes
    uint64_t packBytes = 0;   // the whole pack, index and footer included
    uint64_t dictionaryBytes = 0;  // the dictionary's own size; 0 without one
    uint64_t dictionaryStored = 0; // what it takes in the pack
};

// Receives every byte written, in order (for a checksum of the whole file).
class PackSink {
public:
    virtual ~PackSink() = default;
    virtual void Add(const void* data, size_t size) = 0;
};

// Appends the pack of `payload` (a payload folder as ReadPayloadIndex reads
// it: files below payload.root) to `out`, at its current position, passing
// every byte written to `sink` when not null. A payload file that is no
// regular file or whose size differs from the index fails the pack. Returns ""
// or what went wrong (naming the file).
std::string WritePayloadPack(const Payload& payload, int out, PackSink* sink, const PackOptions& options,
                             PackStats* stats);
