// The RCF ("ATG CORE CEMENT LIBRARY") archive reader: header, directory and
// name table are indexed; entries are read with single positioned reads, or
// from a mod's loose file when one overrides them.
#include "runtime/fs/vfs.h"
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "runtime/log.h"
#include "runtime/platform/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace settings::menu_art {
namespace {

constexpr size_t DIR_RECORD = 12;
constexpr size_t NAMES_SKIP = 12;      // bytes before the first name record
constexpr size_t NAME_HEAD = 12;       // 8 unused bytes, then the LE32 length
constexpr size_t NAME_TAIL = 7;        // unused bytes after each name

// The whole of an open regular file of `size` bytes.
bool ReadWholeFile(const plat::File& file, uint64_t size, std::vector<unsigned char>& data) {
    data.resize(size_t(size));
    size_t got = 0;
    if (!file.ReadAt(0, data.data(), data.size(), got)) {
        data.clear();
        return false;
    }
    data.resize(got);  // a file that shrank meanwhile gives what it still holds
    return true;
}

bool IndexArchive(Rcf& rcf);

} // namespace

float LEF(const uint8_t* p) {
    const uint32_t bits = LE32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

bool ReadAt(const plat::File& file, uint64_t offset, void* data, uint32_t size) {
    return file.ReadExactAt(offset, data, size);
}

bool OpenRcfFile(Rcf& rcf, const std::filesystem::path& host, std::string* reason) {
    rcf.entries.clear();
    if (!rcf.file.OpenRegular(host, reason)) return false;
    try {
        if (IndexArchive(rcf)) return true;
        if (reason) *reason = "not an RCF archive, or its directory or name table is cut short";
    } catch (const std::bad_alloc&) {
        if (reason) *reason = "not enough memory for its directory";
    }
    rcf.file.Close();
    rcf.entries.clear();
    return false;
}

bool OpenRcf(Rcf& rcf) {
    rcf.entries.clear();
    const auto guest = vfs::Parse("D:\\default.rcf", nullptr);
    if (!guest) return false;
    const auto location = vfs::Locate(*guest);
    if (!location) return false;
    std::string reason;
    if (OpenRcfFile(rcf, location->host, &reason)) return true;
    Log("[settings] screen art: %s (%s): %s", location->host.c_str(), location->source.c_str(), reason.c_str());
    return false;
}

namespace {

// Header, directory and name table of the open archive into its index.
bool IndexArchive(Rcf& rcf) {
    uint8_t header[RCF_HEADER_SIZE];
    if (!ReadAt(rcf.file, 0, header, sizeof header)) return false;
    if (std::memcmp(header, RCF_MAGIC, 23) != 0) return false;
    const uint64_t dirOffset = BE32(header + 0x24);
    const uint64_t namesOffset = BE32(header + 0x2C);
    const uint32_t namesSize = BE32(header + 0x30);
    const uint32_t count = BE32(header + 0x38);

    // A directory or name table that cannot lie inside the file would fail its
    // read anyway; refusing it first keeps a corrupt count from allocating gigabytes.
    const uint64_t fileSize = rcf.file.Size();
    const uint64_t dirBytes = uint64_t(count) * DIR_RECORD;
    if (dirOffset + dirBytes > fileSize || namesOffset + namesSize > fileSize) return false;

    std::vector<uint8_t> dir(dirBytes);
    if (!rcf.file.ReadExactAt(dirOffset, dir.data(), dir.size())) return false;
    std::vector<uint8_t> names(namesSize);
    if (!ReadAt(rcf.file, namesOffset, names.data(), namesSize)) return false;

    std::vector<std::pair<uint32_t, uint32_t>> ranges(count);
    for (uint32_t i = 0; i < count; ++i)
        ranges[i] = {BE32(dir.data() + i * DIR_RECORD + 4), BE32(dir.data() + i * DIR_RECORD + 8)};
    std::sort(ranges.begin(), ranges.end());

    // Names carry no offsets: the i-th name belongs to the i-th range in offset order.
    size_t c = NAMES_SKIP;
    for (uint32_t i = 0; i < count; ++i) {
        if (c + NAME_HEAD > namesSize) break;
        const size_t length = LE32(names.data() + c + 8);
        if (c + NAME_HEAD + length > namesSize) break;
        const char* text = reinterpret_cast<const char*>(names.data() + c + NAME_HEAD);
        const size_t n = strnlen(text, length);
        rcf.entries[plat::AsciiLower(std::string_view(text, n))] = ranges[i];
        c += NAME_HEAD + length + NAME_TAIL;
    }
    return true;
}

} // namespace

bool ReadEntry(Rcf& rcf, const std::string& entry, std::vector<unsigned char>& data, std::string& source) {
    for (const vfs::ModInfo& mod : vfs::Mods()) {
        // The entry name, backslash included, is one path element.
        const std::filesystem::path loose = mod.root / "rcf" / "default" / entry;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(loose, ec))) continue;
        plat::File file;
        std::string reason;
        if (!file.OpenRegular(loose, &reason)) {
            Log("[settings] mod %s: %s: %s; not read", mod.name.c_str(), loose.c_str(), reason.c_str());
            continue;
        }
        const uint64_t size = file.Size();
        if (size > MAX_LOOSE_ENTRY) {
            Log("[settings] mod %s: %s holds %llu bytes, more than the %llu MiB one entry may have; not read",
                mod.name.c_str(), loose.c_str(), static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(MAX_LOOSE_ENTRY >> 20));
            continue;
        }
        source = "mod " + mod.name;
        try {
            return ReadWholeFile(file, size, data) && !data.empty();
        } catch (const std::bad_alloc&) {
            data = std::vector<unsigned char>();
            Log("[settings] mod %s: not enough memory for the %llu bytes of %s; not read", mod.name.c_str(),
                static_cast<unsigned long long>(size), loose.c_str());
            return false;
        }
    }
    if (!rcf.file.IsOpen()) return false;
    const auto it = rcf.entries.find(plat::AsciiLower(entry));
    if (it == rcf.entries.end()) return false;
    const auto [offset, size] = it->second;
    source = "default.rcf";
    // An entry that reaches past the end of the archive cannot be read; it is
    // refused before a buffer of its stated size is allocated.
    if (uint64_t(offset) + size > rcf.file.Size()) {
        data.clear();
        return false;
    }
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        data = std::vector<unsigned char>();
        Log("[settings] default.rcf: not enough memory for the %u bytes of %s; not read", size, entry.c_str());
        return false;
    }
    return ReadAt(rcf.file, offset, data.data(), size);
}

} // namespace settings::menu_art

namespace settings::menu_art {
namespace {

// The directory is read in slices of this many records, so that a damaged
// entry count costs no large allocation.
constexpr size_t CHECK_SLICE_RECORDS = 4096;

void Damaged(RcfDamage& damage, const std::string& en, const std::string& pt) {
    damage.en = en;
    damage.pt = pt;
}

void CutShort(RcfDamage& damage, uint64_t size, uint64_t needed) {
    Damaged(damage,
            "is cut short: " + std::to_string(size) + " bytes of at least " + std::to_string(needed),
            "está incompleto: " + std::to_string(size) + " bytes de pelo menos " + std::to_string(needed));
}

} // namespace

bool CheckRcfFile(const std::filesystem::path& path, RcfDamage& damage) {
    damage = {};
    // Opened without blocking: a FIFO put where the archive belongs is refused
    // instead of stalling the check until something writes to it.
    plat::File file;
    std::string reason;
    if (!file.OpenRegular(path, &reason)) {
        if (reason.rfind("not a regular file", 0) == 0) {
            Damaged(damage, "is not a regular file", "não é um arquivo comum");
        } else {
            Damaged(damage, "cannot be read: " + reason, "não pode ser lido: " + reason);
        }
        return false;
    }
    const uint64_t size = file.Size();
    auto readAt = [&](uint64_t offset, void* data, size_t length) {
        errno = 0;
        return file.ReadExactAt(offset, data, length);
    };
    auto readFailed = [&]() {
        // A read that came up short (the file shrank meanwhile) leaves no errno.
        const std::string why = std::strerror(errno != 0 ? errno : EIO);
        Damaged(damage, "cannot be read: " + why, "não pode ser lido: " + why);
        return false;
    };

    if (size < RCF_HEADER_SIZE) {
        CutShort(damage, size, RCF_HEADER_SIZE);
        return false;
    }
    uint8_t header[RCF_HEADER_SIZE];
    if (!readAt(0, header, sizeof header)) return readFailed();
    if (std::memcmp(header, RCF_MAGIC, 23) != 0) {
        Damaged(damage, "is not an RCF archive (its header is wrong)", "não é um arquivo RCF (o cabeçalho está errado)");
        return false;
    }
    const uint64_t dirOffset = BE32(header + 0x24);
    const uint64_t namesEnd = uint64_t(BE32(header + 0x2C)) + BE32(header + 0x30);
    const uint32_t count = BE32(header + 0x38);
    const uint64_t dirEnd = dirOffset + uint64_t(count) * DIR_RECORD;
    if (dirEnd > size || namesEnd > size) {
        CutShort(damage, size, std::max(dirEnd, namesEnd));
        return false;
    }

    // Every entry the directory lists lies inside the file.
    uint64_t needed = 0;
    std::vector<uint8_t> slice;
    for (uint32_t first = 0; first < count;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(CHECK_SLICE_RECORDS, count - first));
        slice.resize(size_t(n) * DIR_RECORD);
        if (!readAt(dirOffset + uint64_t(first) * DIR_RECORD, slice.data(), slice.size())) return readFailed();
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* record = slice.data() + size_t(i) * DIR_RECORD;
            needed = std::max(needed, uint64_t(BE32(record + 4)) + BE32(record + 8));
        }
        first += n;
    }
    if (needed > size) {
        CutShort(damage, size, needed);
        return false;
    }
    return true;
}

} // namespace settings::menu_art
