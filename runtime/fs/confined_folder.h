#pragma once
// Changing files below one folder without ever leaving it, whatever names,
// symbolic links, hard links or concurrent changes stand in it: paths are
// resolved below the folder's handle without following any link (openat2
// with RESOLVE_BENEATH where the kernel has it, else one folder at a time
// with O_NOFOLLOW), and a file is replaced by writing it beside its final name
// and renaming it into place, so that no file is written through a link and
// no half-written file is ever visible under its name.
//
// Every function is safe to call from several threads and processes at once,
// also on the same file: each replacement writes a temporary of its own, so
// concurrent replacements of one file never disturb each other (the last
// rename wins) and a reader always sees one whole version.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// An owned file descriptor; -1 when empty.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int Release();

private:
    int m_fd = -1;
};

// `path` made relative and plain: "" and "." components dropped, "/" as the
// only separator. False for an absolute path, a ".." component or nothing left.
bool NormalizeRelative(std::string_view path, std::string& normal);

// Creates the folder and its missing parents (the caller's choice of path:
// links in it are followed); on failure `error` gets "<folder>: <message>".
bool CreateDirectories(const std::filesystem::path& folder, std::string& error);

// Opens `folder` as the root of confined changes (a descriptor that can be
// locked and used as the base of the functions below). With `create`, makes
// it and its parents first. The folder itself may be reached through links:
// it is the caller's choice; nothing below it is. On failure `error` is
// "<folder>: <reason>".
UniqueFd OpenRootFolder(const std::filesystem::path& folder, bool create, std::string& error);

// Opens `folder` below `base`: `base` is taken as the caller's choice (links
// followed) and the rest as with OpenBelow. A `folder` that does not lie below
// `base` is opened like `base`. A descriptor for reading and locking.
UniqueFd OpenFolderInside(const std::filesystem::path& base, const std::filesystem::path& folder, bool create,
                          std::string& error);

// Opens the folder `relative` (normalized) below `root`. Without `create`,
// fails (errno set) when any step is missing, is no folder or is a link. With
// `create`, makes missing folders and replaces whatever stands at a folder's
// place (a file, a link) by a folder. "" opens `root` itself again.
UniqueFd OpenBelow(int root, std::string_view relative, bool create);

// Removes `name` in the folder `dir` and, when it is a folder, everything in
// it, never following a link. True when nothing stands there afterwards.
bool RemoveTreeAt(int dir, const std::string& name);

// The start of the names of the files written beside `name` before they are
// renamed into place; hidden, fixed for a name (so that what a killed writer
// left is found again) and short whatever the length of `name`. A temporary
// is this prefix followed by ".<process id>.<serial>"; the prefix alone is
// the name earlier versions wrote through.
std::string PartNameFor(const std::string& name);

// Removes the temporaries of `name` in the folder `dir` that no writer holds
// any more (what killed writers left), and anything not a file at their names;
// temporaries being written, by this process or another, stay.
void RemoveLeftoverParts(int dir, const std::string& name);

// Writes `content` with permission `mode` as `name` in the folder `dir`:
// beside it first (an unnamed file where the file system has them, else a new
// file of a unique name), then renamed over whatever stands there (a link is
// replaced, never followed); leftovers of killed writers of the same name are
// removed afterwards. On failure `error` is the system's text.
bool ReplaceFileAt(int dir, const std::string& name, std::string_view content, mode_t mode, std::string& error);
// The same with the content read from the open file `source`, from its
// current position to its end, for files too large to hold in memory.
bool ReplaceFileFromAt(int dir, const std::string& name, int source, mode_t mode, std::string& error);
// The same for a file given by path; the folders above it are the caller's
// choice and may be links. On failure `error` is "<file>: <reason>".
bool ReplaceFile(const std::filesystem::path& file, std::string_view content, mode_t mode, std::string& error);

// Whether `info` is a folder this user may trust in a shared place such as
// /tmp: a real folder (as lstat/fstat see it), owned by the user, writable by
// nobody else.
bool IsPrivateFolder(const struct stat& info);

// A folder of this user's own at `folder` in a shared place such as /tmp,
// made with mode 0700. What stands at that name already is used only when it
// is a private folder of this user's and `keepExisting` is set; a folder of
// this user's that is open to others, or any folder of this user's without
// `keepExisting`, is removed (no link followed) and made anew. A link, a file
// or another user's folder is never touched: a new folder `folder`.XXXXXX
// (mkdtemp) is made instead. Empty when nothing could be made (errno set).
std::filesystem::path MakePrivateFolder(const std::filesystem::path& folder, bool keepExisting);

// Tests only: resolve as on kernels without openat2 (false), or use it where
// the kernel has it (true, the default).
void UseOpenat2(bool allowed);
// Tests only: write temporaries as named files from the start (false), as on
// file systems without unnamed files, or unnamed where possible (true, the
// default).
void UseUnnamedTemporaries(bool allowed);
