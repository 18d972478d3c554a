/*
 * Lays out and writes RCF archives. Plan works out the whole head: the header fields, a directory
 * of 12 bytes per entry at 0x800, and a name table. It also finds each entry's aligned data
 * offset. BuildRcf (in memory) and WriteRcf (to a file) both put each entry's data at those
 * offsets and fill gaps with zeros. Header and directory words are big-endian, name lengths
 * little-endian. Directory records can be sorted by a case-insensitive FNV-1a name hash, while the
 * data and the name records keep the caller's order.
 */
#include "tests/support/rcf_writer.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <numeric>

namespace testsupport {
namespace {

// Overwrites four bytes in place, so `out` must already reach at + 4.
void PutBE(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = uint8_t(v >> 24);
    out[at + 1] = uint8_t(v >> 16);
    out[at + 2] = uint8_t(v >> 8);
    out[at + 3] = uint8_t(v);
}
void AppendLE(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void AppendBE(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// Lower-casing first makes names that differ only in case hash alike.
uint32_t NameHash(const std::string& name) {
    uint32_t h = 2166136261u;  // FNV-1a of the lower-case name
    for (unsigned char c : name) h = (h ^ uint32_t(std::tolower(c))) * 16777619u;
    return h;
}

// Rounds up to a multiple of `a`: Align(2050, 2048) is 4096, and an `a` of 0 or 1 leaves v
// unchanged.
size_t Align(size_t v, size_t a) { return a > 1 ? (v + a - 1) / a * a : v; }

struct Layout {
    std::vector<uint8_t> head;  // header + directory + name table (+ padding)
    std::vector<size_t> offsets;
};

Layout Plan(const std::vector<RcfEntry>& entries, const RcfOptions& options) {
    Layout l;
    // Name table: 12 unused bytes, then per entry 8 unused bytes, LE32 length,
    // the name with its NUL, and 7 unused bytes.
    std::vector<uint8_t> names(12, 0);
    for (const RcfEntry& e : entries) {
        // Each record takes the name's length plus 20 bytes, so "a.bin" takes 25.
        names.insert(names.end(), 8, 0);
        AppendLE(names, uint32_t(e.name.size() + 1));
        names.insert(names.end(), e.name.begin(), e.name.end());
        names.push_back(0);
        names.insert(names.end(), 7, 0);
    }
    const size_t dirOffset = 0x800;
    const size_t dirSize = entries.size() * 12;
    const size_t namesOffset = Align(dirOffset + dirSize, 16);
    // Data starts after the name table. An alignment of 0 is treated as 1.
    size_t pos = Align(namesOffset + names.size(), std::max<size_t>(options.alignment, 1));
    for (const RcfEntry& e : entries) {
        l.offsets.push_back(pos);
        // The next entry starts at the aligned end of this one: with alignment 16, 6 bytes at
        // 0x900 put the next entry at 0x910.
        pos = Align(pos + e.data.size(), std::max<size_t>(options.alignment, 1));
    }

    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    // stable_sort keeps the caller's order for equal hashes. Records still look up offsets and
    // sizes by entry index, so the sorted directory still points at the right data.
    if (options.hashOrderedDirectory)
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return NameHash(entries[a].name) < NameHash(entries[b].name); });
    std::vector<uint8_t> dir;
    for (size_t i : order) {
        AppendBE(dir, NameHash(entries[i].name));
        AppendBE(dir, uint32_t(l.offsets[i]));
        AppendBE(dir, uint32_t(entries[i].data.size()));
    }

    // The head ends with the name table; the padding up to the first entry is added by the
    // writers.
    l.head.assign(namesOffset + names.size(), 0);
    static const char MAGIC[] = "ATG CORE CEMENT LIBRARY";
    // Copies the 23 characters without the terminating NUL.
    std::copy(MAGIC, MAGIC + 23, l.head.begin());
    l.head[0x20] = 1;  // format version as the game writes it; not read
    PutBE(l.head, 0x24, uint32_t(dirOffset));
    PutBE(l.head, 0x28, uint32_t(dirSize));
    PutBE(l.head, 0x2C, uint32_t(namesOffset));
    PutBE(l.head, 0x30, uint32_t(names.size()));
    PutBE(l.head, 0x38, uint32_t(entries.size()));
    std::copy(dir.begin(), dir.end(), l.head.begin() + dirOffset);
    std::copy(names.begin(), names.end(), l.head.begin() + namesOffset);
    return l;
}

} // namespace

std::vector<uint8_t> BuildRcf(const std::vector<RcfEntry>& entries, const RcfOptions& options) {
    Layout l = Plan(entries, options);
    std::vector<uint8_t> out = std::move(l.head);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Fills the gap up to the entry's aligned offset with zeros, including the gap after the
        // name table.
        if (out.size() < l.offsets[i]) out.resize(l.offsets[i], 0);
        out.insert(out.end(), entries[i].data.begin(), entries[i].data.end());
    }
    return out;
}

bool WriteRcf(const std::filesystem::path& path, const std::vector<RcfEntry>& entries, const RcfOptions& options) {
    const Layout l = Plan(entries, options);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(l.head.data()), std::streamsize(l.head.size()));
    size_t pos = l.head.size();
    // One alignment unit of zeros, written as many times as a gap needs.
    const std::vector<char> zeros(std::max<size_t>(options.alignment, 1), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        while (pos < l.offsets[i]) {
            const size_t n = std::min(zeros.size(), l.offsets[i] - pos);
            out.write(zeros.data(), std::streamsize(n));
            pos += n;
        }
        out.write(reinterpret_cast<const char*>(entries[i].data.data()), std::streamsize(entries[i].data.size()));
        pos += entries[i].data.size();
    }
    // The flush result reports any failed write, because the stream's error state persists.
    return bool(out.flush());
}

bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Gives an empty vector when the file cannot be opened.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteSmallRcf(const std::filesystem::path& path) {
    RcfOptions options;
    options.alignment = 16;
    // One 6-byte entry with a backslash in its name, aligned to 16 so the archive stays small.
    return WriteFileBytes(path, BuildRcf({{"data\\small.bin", {'V', 'e', 'l', 'k', 'o', 'r'}}}, options));
}

} // namespace testsupport
