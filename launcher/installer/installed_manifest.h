#pragma once
// What an installation holds, as checked after the fact: the manifest file
// (each installed file's size and SHA-256, each link's target) written in the
// play folder beside the installed-files list, the parallel hashing of
// installed files, and the walk of a folder tree that never follows a link.
//
// Every function may be called from any thread; none touches the installer's
// shared state.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/installer/installer_payload.h"

// The manifest in the play folder.
inline constexpr const char* MANIFEST_FILE = ".velkorrecomp_manifest";
inline constexpr const char* MANIFEST_HEADER = "velkor-manifest 1";
// The install root inside the install folder (the payload's files go there).
inline constexpr const char* INSTALL_ROOT_FOLDER = "VelkorRecomp";
// In the install root while its files are copied; left by an interrupted copy.
inline constexpr const char* EXTRACT_MARK_FILE = ".velkorrecomp_installing";
// The installer's own log inside the install folder.
inline constexpr const char* SETUP_LOG_FILE = "setup.log";
// Larger lists, version files and manifests are taken for damage.
inline constexpr uint64_t MAX_RECORD_FILE = 64ull << 20;

struct ManifestEntry {
    std::string path;   // plain relative path below the install root
    uint64_t size = 0;  // bytes of a regular file
    std::string sha256; // 64 lower-case hex digits of a regular file
    std::string link;   // target of a link; empty for a regular file
};

struct Manifest {
    std::string tag; // version tag; may be empty
    std::vector<ManifestEntry> entries;
};

// The manifest's text: the header line, "tag <tag>", then one line per entry:
// "file <sha256> <size> <path>" or "link <path>\t<target>".
std::string ManifestText(const Manifest& manifest);
// Parses a manifest's text. Every line must be well formed, every path a
// plain relative path named once; otherwise false with `error` naming the line.
bool ParseManifest(std::string_view text, Manifest& manifest, std::string& error);

// Reads the file `name` in the folder `dir` when it is a regular file (a link
// is not followed) of at most `limit` bytes; otherwise false with `error`
// saying why ("missing" when nothing stands there: errno is ENOENT then).
bool ReadRecordFileAt(int dir, const std::string& name, uint64_t limit, std::string& content, std::string& error);

// The result of hashing one installed file.
struct FileDigest {
    enum class Kind { Ok, Missing, NotAFile, Unreadable, ChangedWhileRead };
    Kind kind = Kind::Missing;
    uint64_t size = 0;
    std::string sha256;
    std::string detail; // the system's text for Unreadable
};

// Hashes the file at the plain relative `path` below the folder `root`
// without following any link; `counted` gets the bytes as they are read (may
// be null). A file whose size, time or identity differ after the read from
// before it is ChangedWhileRead.
FileDigest HashFileBelow(int root, const std::string& path, const std::function<void(uint64_t)>& counted);

// Runs work(i) for every i below `count` on `threads` threads (at least 1).
void ForEachInParallel(size_t count, unsigned threads, const std::function<void(size_t)>& work);

// Threads for hashing on a machine reporting `hardwareThreads`: at least 2
// (reading and hashing overlap even on one core), at most 8.
unsigned HashThreadCount(unsigned hardwareThreads);

// The manifest of what `payload` installs without the `skip` components:
// hashes from the payload where it has them, else from the installed files
// below the open install root `root` (a payload folder's index has none).
// False with `error` naming the file that could not be hashed.
bool MakeManifest(const Payload& payload, const ComponentSet& skip, int root, Manifest& manifest,
                  std::string& error);

// Every entry below the open folder `root` (plain relative paths, folders
// after what they hold), never following a link. `folder` tells which are
// real folders.
struct TreeEntry {
    std::string path;
    bool folder = false;
};
std::vector<TreeEntry> ListTreeBelow(int root);
