#pragma once
// The payload of the single-file installer: its index (.velkorrecomp_payload),
// the parallel copy into the install root, the removal of files an older
// version left behind, and the installed-files and version files.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct PayloadFile {
    std::string component; // "base", "modding", "dlss", ...
    uint64_t size = 0;     // bytes; 0 for links
    std::wstring path;     // relative to the payload root and the install root, "/" separators
    std::string link;      // target of a symbolic link; empty for regular files

    // What a packed payload's index says of a regular file beside the above
    // (a payload folder's index says none of it: the files themselves do).
    uint32_t mode = 0644;      // permission bits
    int64_t mtimeSec = 0;      // modification time
    uint32_t mtimeNsec = 0;
    std::string sha256{};      // 64 lower-case hex digits; empty when unknown
    std::string method{};      // "raw" or "zstd"
    uint64_t offset = 0;       // where its stored bytes start in the pack
    uint64_t stored = 0;       // how many bytes are stored
};

class PayloadPack;

// Names of payload components left out of an installation.
using ComponentSet = std::set<std::string>;

struct Payload {
    bool present = false;          // an index was found and lists at least one entry
    std::string tag;               // version tag; empty without a tag line
    std::filesystem::path root;    // folder holding the index and the payload files, or the packed file
    std::vector<PayloadFile> files;
    // Set when the files are read out of a packed file rather than a folder.
    std::shared_ptr<const PayloadPack> pack;
    // Why a payload that is there cannot be used (a damaged or cut file);
    // empty otherwise. `present` is false then.
    std::string problem;

    // Sum of the sizes of the entries whose component is not skipped.
    uint64_t Bytes(const ComponentSet& skip) const;
};

// Shared between the copy workers and the screen.
struct ExtractProgress {
    std::atomic<uint64_t> done{0};  // bytes copied or skipped so far
    std::atomic<uint64_t> total{0}; // bytes to copy
    std::atomic<bool> cancel{false};
};

// The payload of this process: filled once before the window opens.
extern Payload g_payload;

// Index file name inside a payload root.
inline constexpr const char* PAYLOAD_INDEX = ".velkorrecomp_payload";
// Installed-files list and version file inside the play folder.
inline constexpr const char* INSTALLED_FILES = ".velkorrecomp_files";
inline constexpr const char* VERSION_FILE = ".velkorrecomp_version";

// Looks for the index in $APPDIR/payload, then in the folder "payload" in the
// parent of the folder that holds the executable's folder; when neither has
// one, for a pack at the end of the file $APPIMAGE (the single-file installer
// the program was started from).
Payload ReadPayload();
// Parses root/.velkorrecomp_payload into `payload` (root set); false when the
// index does not open.
bool ReadPayloadIndex(const std::filesystem::path& root, Payload& payload);

// Number of copy workers for a machine reporting this many hardware threads.
unsigned ExtractWorkerCount(unsigned hardwareThreads);

// Copies every entry not skipped to destination/path (the destination is
// made when missing). Returns "" on success, "cancelled" when stopped by
// progress.cancel without an error, else the first error, which names the
// file.
//
// Nothing outside the destination is created, changed or removed: entries
// whose path would leave it fail the extraction, and no link standing below
// it is followed. A file is copied beside its place and renamed into place
// with the payload's permissions and modification time, so it is never seen
// half-written; a file equal to its payload file by size, time and
// permissions is kept. An entry listed twice is installed as its last
// listing says. Whatever stands at an entry's place (a folder where a file
// or link belongs, a file where a folder belongs) is replaced.
std::string ExtractPayload(const Payload& payload, const std::filesystem::path& destination,
                           const ComponentSet& skip, ExtractProgress& progress);
// The same into the folder open as `destination` (a descriptor that can be
// locked); `shown` is its path in messages. With `rewrite`, every file is
// copied even when it looks unchanged (a repair of files found damaged).
std::string ExtractPayloadAt(const Payload& payload, int destination, const std::filesystem::path& shown,
                             const ComponentSet& skip, ExtractProgress& progress, bool rewrite = false);

// Deletes the files of the previous installation that g_payload no longer lists
// (never through a link, never outside the install root) and rewrites the
// installed-files list in the play folder.
void RemoveStaleFiles(const ComponentSet& skip);

// Writes g_payload's tag to the version file in the play folder; false when the
// tag is empty or the file cannot be written.
bool WriteVersionFile();
// The same, with what went wrong in `error` (empty when the tag is empty).
bool WriteVersionFile(std::string& error);
