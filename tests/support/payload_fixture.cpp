// Payload trees for the installer's tests, tools and benchmarks.
#include "tests/support/payload_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include "launcher/installer/payload_pack.h"
#include "launcher/installer/payload_pack_writer.h"
#include "launcher/installer/sha256.h"
#include "runtime/fs/confined_folder.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace payload_fixture {

namespace {

struct FileCloser {
    // Closes only a non-null handle. Callers that need fclose's result call release() first, so
    // the deleter does not close the file again.
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Reads errno when called, so it must run straight after the call that failed, before anything
// else can change errno.
std::string Errno(const fs::path& path) {
    return path.string() + ": " + std::strerror(errno);
}

// xorshift64* stream: cheap, deterministic, incompressible enough.
struct Stream {
    uint64_t state;
    // Mixing the seed by a multiply and an add sends nearby seeds to distant states, and seed 0
    // starts from a non-zero state, which xorshift needs because a zero state stays zero.
    explicit Stream(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    void Fill(char* out, size_t size) {
        for (size_t i = 0; i < size; i += 8) {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            const uint64_t word = state * 0x2545F4914F6CDD1Dull;
            // Each step yields 8 bytes, and the last step copies only what is left: for size 10
            // the loop copies 8 bytes, then 2 bytes of the next word.
            const size_t n = size - i < 8 ? size - i : 8;
            std::memcpy(out + i, &word, n);
        }
    }
};

std::string WriteEntryFile(const fs::path& target, const Entry& entry) {
    std::error_code ec;
    // A non-empty source wins over `content`, which is then not written.
    if (!entry.source.empty()) {
        fs::copy_file(entry.source, target, fs::copy_options::overwrite_existing, ec);
        if (ec) return target.string() + ": " + ec.message();
    } else {
        FilePtr out(std::fopen(target.c_str(), "wb"));
        if (!out) return Errno(target);
        // Empty content still gives a file of zero bytes, because fopen with "wb" creates or
        // truncates it.
        if (!entry.content.empty() &&
            std::fwrite(entry.content.data(), 1, entry.content.size(), out.get()) != entry.content.size()) {
            return Errno(target);
        }
        // Closing here, rather than in the deleter, lets a failed final flush be reported.
        if (std::fclose(out.release()) != 0) return Errno(target);
    }
    // perm_options::replace sets exactly 0755 or 0644, whatever the umask or the copied source's
    // mode.
    fs::permissions(target, entry.executable ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace, ec);
    return {};
}

} // namespace

void UseTemporaryHome(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Overwrites any existing value. Each folder is created before its variable is pointed at it.
    setenv("HOME", folder.c_str(), 1);
    const std::pair<const char*, const char*> xdg[] = {
        {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"}, {"XDG_CACHE_HOME", ".cache"}};
    for (const auto& [name, sub] : xdg) {
        fs::create_directories(folder / sub, ec);
        setenv(name, (folder / sub).c_str(), 1);
    }
}

FileMarks MarkFiles(const fs::path& root) {
    FileMarks marks;
    // This overload of the iterator throws when `root` cannot be read.
    for (auto& e : fs::recursive_directory_iterator(root)) {
        struct stat info;
        if (e.is_regular_file() && !e.is_symlink() && ::lstat(e.path().c_str(), &info) == 0) {
            // Keys are paths relative to `root`. A file changed in place keeps its inode, while
            // one replaced by a new file gets a new inode.
            marks[e.path().lexically_relative(root).string()] = info.st_ino;
        }
    }
    return marks;
}

std::set<std::string> Rewritten(const fs::path& root, const FileMarks& marks) {
    std::set<std::string> files;
    for (const auto& [path, inode] : MarkFiles(root)) {
        const auto mark = marks.find(path);
        // Files added since marking count as rewritten. Marked files that have since been removed
        // are not reported.
        if (mark == marks.end() || mark->second != inode) files.insert(path);
    }
    return files;
}

std::string Bytes(uint64_t seed, size_t size) {
    std::string data(size, '\0');
    // The same seed and size always give the same bytes, and a shorter run with a seed is a prefix
    // of a longer one.
    Stream(seed).Fill(data.data(), size);
    return data;
}

std::vector<Entry> SampleEntries(const fs::path& setupScript, const fs::path& python) {
    std::vector<Entry> entries = {
        {"base", "tools/a b.py", "print('a b')\n", "", {}, false},
        {"base", "tools/setup.py", "", "", setupScript, true},
        {"base", "bin/run game.sh", "#!/bin/sh\necho run\n", "", {}, true},
        {"base", "data/empty.bin", "", "", {}, false},
        {"base", "data/big.bin", Bytes(1, 1048576 * 2 + 12345), "", {}, false},
        {"base", "data/deep/er/still deeper/ação.txt", "acentuação\n", "", {}, false},
        {"base", "lib/libx.so.1", Bytes(2, 4096), "", {}, false},
        {"base", "lib/libx.so", "", "libx.so.1", {}, false},
        {"modding", "modding/readme.txt", "mods go here\n", "", {}, false},
        {"modding", "modding/tools/unpack.bin", Bytes(3, 70000), "", {}, false},
        {"dlss", "thirdparty/dlss/bin/libnvidia-ngx-dlss.so.3.7.0", Bytes(4, 30000), "", {}, false},
        {"dlss", "thirdparty/dlss/bin/libnvidia-ngx-dlss.so", "", "libnvidia-ngx-dlss.so.3.7.0", {}, false},
    };
    // The interpreter entry is a link whose target is `python` exactly as given.
    if (!python.empty()) entries.push_back({"base", "toolchain/python/bin/python3", "", python.string(), {}, false});
    return entries;
}

std::string WritePayload(const fs::path& root, const std::string& tag, const std::vector<Entry>& entries) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return root.string() + ": " + ec.message();
    // The index is opened before any entry is written, and its lines follow the order of
    // `entries`.
    const fs::path indexPath = root / ".velkorrecomp_payload";
    FilePtr index(std::fopen(indexPath.c_str(), "wb"));
    if (!index) return Errno(indexPath);
    if (!tag.empty()) std::fprintf(index.get(), "tag %s\n", tag.c_str());
    for (const Entry& entry : entries) {
        const fs::path target = root / entry.path;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return target.parent_path().string() + ": " + ec.message();
        if (!entry.link.empty()) {
            // create_symlink fails when the target exists, so an old file or link is removed
            // first, which lets a tree be rewritten over an earlier one.
            fs::remove(target, ec);
            fs::create_symlink(entry.link, target, ec);
            if (ec) return target.string() + ": " + ec.message();
            // A tab separates the path from the link target because both may contain spaces.
            std::fprintf(index.get(), "link %s %s\t%s\n", entry.component.c_str(), entry.path.c_str(),
                         entry.link.c_str());
            continue;
        }
        std::string error = WriteEntryFile(target, entry);
        if (!error.empty()) return error;
        // The size is read back from disk, so files copied from `source` get their real length.
        const uintmax_t size = fs::file_size(target, ec);
        if (ec) return target.string() + ": " + ec.message();
        // The path comes last on the line, so spaces in it, as in "bin/run game.sh", need no
        // quoting.
        std::fprintf(index.get(), "file %s %llu %s\n", entry.component.c_str(), static_cast<unsigned long long>(size),
                     entry.path.c_str());
    }
    // On any earlier return the deleter closes the partly written index.
    if (std::fclose(index.release()) != 0) return Errno(indexPath);
    return {};
}

std::map<std::string, std::string> TreeDigest(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    // A missing root, or one whose existence cannot be checked, gives an empty map.
    if (!fs::exists(root, ec)) return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        // Only the index at the top of the tree has this relative path, so index files in
        // subfolders are still listed.
        if (rel == ".velkorrecomp_payload") continue;
        if (it->is_symlink()) {
            tree[rel] = "link " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            const auto perms = fs::symlink_status(it->path()).permissions() & fs::perms::mask;
            char mode[8];
            // Gives values such as "<digest> 0644", so a change in mode shows up even when the
            // content is the same.
            std::snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(perms));
            tree[rel] = Sha256File(it->path()) + mode;
        }
    }
    return tree;
}

std::string PackPayload(const fs::path& folder, const fs::path& file, Payload& packed, size_t dictionary) {
    Payload source;
    // The pack is built from the index's view of the folder, not from a scan of the folder.
    if (!ReadPayloadIndex(folder, source)) return (folder / ".velkorrecomp_payload").string() + ": cannot be read";
    // O_TRUNC empties an existing pack file so that no old bytes are left after the new pack.
    UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return Errno(file);
    PackOptions options;
    options.level = 3;
    // 256u << 10 is 262144 bytes, so data/big.bin (about 2 MiB) spans several pieces.
    options.piece = 256u << 10; // several pieces for the larger sample files
    options.dictionary = dictionary;
    const std::string error = WritePayloadPack(source, out.get(), nullptr, options, nullptr);
    if (!error.empty()) return error;
    // Release hands the descriptor to close, so a close failure is reported and the descriptor is
    // not closed twice.
    if (::close(out.Release()) != 0) return Errno(file);
    std::string problem;
    // Open may fail without giving a reason, so a generic message is used then.
    if (!PayloadPack::Open(file, packed, problem)) return problem.empty() ? file.string() + ": no pack" : problem;
    return {};
}

std::string WriteBulkPayload(const fs::path& root, size_t count, uint64_t bytes, const std::string& tag) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return root.string() + ": " + ec.message();
    const fs::path indexPath = root / ".velkorrecomp_payload";
    FilePtr index(std::fopen(indexPath.c_str(), "wb"));
    if (!index) return Errno(indexPath);
    if (!tag.empty()) std::fprintf(index.get(), "tag %s\n", tag.c_str());
    constexpr size_t CHUNK = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[CHUNK]);
    // With a count of 0 no files are written and only the index (and its tag) is produced.
    const uint64_t each = count ? bytes / count : 0;
    for (size_t i = 0; i < count; ++i) {
        // Sizes vary around the mean (half to one and a half times it) and
        // still add up to `bytes`.
        uint64_t size = each / 2 + (each * (i % 11)) / 10;
        // Only the last file makes up the total, taking whatever the others leave. With 1000 bytes
        // over 3 files, each is 333, the first two get 166 and 199, and the last gets 1000 - 365 =
        // 635.
        if (i + 1 == count) {
            uint64_t before = 0;
            for (size_t j = 0; j + 1 < count; ++j) before += each / 2 + (each * (j % 11)) / 10;
            // If the others already exceed `bytes`, the last file is empty instead of wrapping
            // around.
            size = bytes > before ? bytes - before : 0;
        }
        char name[96];
        // Files spread over 16 sets and 64 groups by index; file 37 goes to "set 05/group 002/file
        // 00037.bin". The file number keeps each name unique.
        std::snprintf(name, sizeof name, "set %02zu/group %03zu/file %05zu.bin", i % 16, (i / 16) % 64, i);
        const fs::path target = root / name;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return target.parent_path().string() + ": " + ec.message();
        FilePtr out(std::fopen(target.c_str(), "wb"));
        if (!out) return Errno(target);
        // Seeding with i + 1 gives each file its own reproducible bytes. The 1 MiB buffer is the
        // most held in memory, whatever the file's size.
        Stream stream(i + 1);
        for (uint64_t left = size; left > 0;) {
            const size_t n = left < CHUNK ? static_cast<size_t>(left) : CHUNK;
            stream.Fill(buffer.get(), n);
            if (std::fwrite(buffer.get(), 1, n, out.get()) != n) return Errno(target);
            left -= n;
        }
        if (std::fclose(out.release()) != 0) return Errno(target);
        std::fprintf(index.get(), "file base %llu %s\n", static_cast<unsigned long long>(size), name);
    }
    if (std::fclose(index.release()) != 0) return Errno(indexPath);
    return {};
}

} // namespace payload_fixture
