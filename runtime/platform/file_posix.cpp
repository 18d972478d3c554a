// plat::File on a POSIX file descriptor, and file status in the host's format.
#include "runtime/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace plat {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01 (UTC).
constexpr uint64_t EPOCH_1601 = 116444736000000000ull;

// Example: tv_sec 1 and tv_nsec 250 give 10000000 + 2 = 10000002 units before EPOCH_1601 is added;
// the remaining 50 ns are dropped by the integer division. Seconds before 1970 are summed as
// signed values before the cast.
uint64_t HostTime(const timespec& t) {
    return uint64_t(int64_t(t.tv_sec) * 10000000 + int64_t(t.tv_nsec) / 100) + EPOCH_1601;
}

// creation is filled from st_ctim, the status-change time, because struct stat carries no birth
// time. Only the owner's write bit decides read-only, so a file writable only by its group or
// others still gets 0x1.
void FillStat(const struct stat& st, FileStat& stat) {
    stat.creation = HostTime(st.st_ctim);
    stat.access = HostTime(st.st_atim);
    stat.write = HostTime(st.st_mtim);
    stat.size = uint64_t(st.st_size);
    stat.attributes = 0;
    if (S_ISDIR(st.st_mode)) stat.attributes |= 0x10u;
    if (!(st.st_mode & S_IWUSR)) stat.attributes |= 0x1u;
}

// Any error not listed, such as EISDIR or ENOSPC, becomes Other.
FileError MapErrno(int error) {
    switch (error) {
    case EPERM:
    case EACCES:
    case EROFS:
        return FileError::AccessDenied;
    case ENOENT:
    case ENOTDIR:
        return FileError::NotFound;
    case EEXIST:
        return FileError::Exists;
    default:
        return FileError::Other;
    }
}

// Fault is kept apart from Failed so that the callers can retry through a buffer of their own.
enum class Transfer { Done, Failed, Fault };

// pread/pwrite until `length` bytes are done or a call moves nothing.
template <typename Call>
Transfer TransferLoop(Call call, size_t length, size_t& transferred) {
    // Each call resumes at `transferred`, so partial transfers add up to the whole length.
    while (transferred < length) {
        const ssize_t n = call(transferred);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EFAULT ? Transfer::Fault : Transfer::Failed;
        }
        // Zero bytes stops the loop with Done and the short count stands. This is how a read past
        // the end of the file succeeds with fewer bytes.
        if (n == 0) break;
        transferred += size_t(n);
    }
    return Transfer::Done;
}

bool ReadPositional(int fd, uint64_t offset, void* data, size_t length, size_t& transferred) {
    transferred = 0;
    // An empty transfer returns before any system call, so `data` may then be null.
    if (length == 0) return true;
    uint8_t* bytes = static_cast<uint8_t*>(data);
    Transfer result = TransferLoop(
        [&](size_t done) { return pread(fd, bytes + done, length - done, off_t(offset + done)); }, length,
        transferred);
    // Both Done and Failed return here. After a failure, transferred keeps the bytes moved before
    // it.
    if (result != Transfer::Fault) return result == Transfer::Done;

    // The kernel could not reach the caller's buffer (memory that only becomes
    // accessible through a fault handler): read into our own and copy.
    std::unique_ptr<uint8_t[]> temp(new (std::nothrow) uint8_t[length]());
    if (!temp) return false;
    // The retry starts again at `offset` and counts from zero; whatever the first attempt read is
    // read again into temp.
    transferred = 0;
    result = TransferLoop(
        [&](size_t done) { return pread(fd, temp.get() + done, length - done, off_t(offset + done)); },
        length, transferred);
    // After a failed retry, nothing is copied into the caller's buffer.
    if (result != Transfer::Done) return false;
    // Only the bytes actually read are copied. Example: a length of 100 starting 40 bytes before
    // the end of the file gives transferred 40, and the caller's other 60 bytes are left as they
    // were.
    std::memcpy(bytes, temp.get(), transferred);
    return true;
}

bool WritePositional(int fd, uint64_t offset, const void* data, size_t length, size_t& transferred) {
    transferred = 0;
    if (length == 0) return true;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    Transfer result = TransferLoop(
        [&](size_t done) { return pwrite(fd, bytes + done, length - done, off_t(offset + done)); }, length,
        transferred);
    if (result != Transfer::Fault) return result == Transfer::Done;

    std::unique_ptr<uint8_t[]> temp(new (std::nothrow) uint8_t[length]());
    if (!temp) return false;
    // The caller's bytes are read here by ordinary user-space code, not by the kernel, and are
    // then written out from temp.
    std::memcpy(temp.get(), bytes, length);
    // Bytes the first attempt already wrote are written again from `offset`, which leaves the same
    // file contents.
    transferred = 0;
    result = TransferLoop(
        [&](size_t done) { return pwrite(fd, temp.get() + done, length - done, off_t(offset + done)); },
        length, transferred);
    return result == Transfer::Done;
}

} // namespace

File::~File() { Close(); }

// The source is left INVALID so that only one object ever closes the descriptor.
File::File(File&& other) noexcept : m_handle(other.m_handle) { other.m_handle = INVALID; }

File& File::operator=(File&& other) noexcept {
    // Without this check, self-assignment would close the descriptor and then keep the closed
    // value.
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        other.m_handle = INVALID;
    }
    return *this;
}

bool File::OpenRegular(const std::filesystem::path& path, std::string* reason) {
    Close();
    int fd;
    do {
        // O_NONBLOCK stops open itself from waiting for a writer on a FIFO. O_NOCTTY keeps a
        // terminal device from becoming the controlling terminal.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    // The struct is zero-initialised, so when fstat fails st_mode stays 0 and the reason falls
    // through to the system's error text.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // errno is captured before close runs. It only matters when fstat failed, which is the
        // st_mode == 0 case below.
        const int saved = errno;
        if (reason) {
            *reason = S_ISFIFO(st.st_mode)  ? "not a regular file (a FIFO)"
                      : S_ISDIR(st.st_mode) ? "not a regular file (a folder)"
                      : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "not a regular file (a device)"
                      : S_ISSOCK(st.st_mode) ? "not a regular file (a socket)"
                      : st.st_mode == 0 ? std::strerror(saved) : "not a regular file";
        }
        ::close(fd);
        return false;
    }
    // Reads of a regular file never wait anyway; the flag is dropped so the
    // descriptor behaves as any other.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_handle = fd;
    return true;
}

bool File::Open(const std::filesystem::path& path, bool write, FileDisposition disposition, FileError* error) {
    Close();
    // A file opened for writing is opened read-write, so it can also be read back. Unlike
    // OpenRegular, no O_NONBLOCK is used.
    int flags = O_CLOEXEC | (write ? O_RDWR : O_RDONLY);
    switch (disposition) {
    case FileDisposition::OpenExisting:
        break;
    // An existing file is cut to zero length here.
    case FileDisposition::CreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
    // With O_EXCL, an existing file makes open fail with EEXIST, which MapErrno reports as Exists.
    case FileDisposition::CreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    case FileDisposition::OpenAlways:
        flags |= O_CREAT;
        break;
    // Without O_CREAT, a missing file fails with ENOENT and is reported as NotFound.
    case FileDisposition::TruncateExisting:
        flags |= O_TRUNC;
        break;
    }
    int fd;
    do {
        // The mode 0644 is used only when the file is created, and the umask still applies.
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error) *error = MapErrno(errno);
        return false;
    }
    m_handle = fd;
    // `error` is written only on success here and on failure above; the Close at the start leaves
    // it untouched.
    if (error) *error = FileError::None;
    return true;
}

void File::Close() {
    // Resetting the handle makes a second Close, and the destructor after an explicit Close, do
    // nothing.
    if (m_handle != INVALID) {
        ::close(int(m_handle));
        m_handle = INVALID;
    }
}

bool File::ReadAt(uint64_t offset, void* data, size_t length, size_t& transferred) const {
    transferred = 0;
    // With no open file, only an empty transfer succeeds.
    if (m_handle == INVALID) return length == 0;
    return ReadPositional(int(m_handle), offset, data, length, transferred);
}

bool File::WriteAt(uint64_t offset, const void* data, size_t length, size_t& transferred) {
    transferred = 0;
    if (m_handle == INVALID) return length == 0;
    return WritePositional(int(m_handle), offset, data, length, transferred);
}

bool File::ReadExactAt(uint64_t offset, void* data, size_t length) const {
    size_t transferred = 0;
    // A read cut short by the end of the file makes this false, even though ReadAt returned true.
    return ReadAt(offset, data, length, transferred) && transferred == length;
}

uint64_t File::Size() const {
    struct stat st;
    // A result of 0 cannot tell an empty file from a failed fstat.
    if (m_handle == INVALID || fstat(int(m_handle), &st) != 0) return 0;
    return uint64_t(st.st_size);
}

bool File::SetSize(uint64_t size) {
    if (m_handle == INVALID) return false;
    int result;
    do {
        // ftruncate both shortens and lengthens the file; the added bytes read as zeros.
        result = ftruncate(int(m_handle), off_t(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// False both for a closed file and for a failed fsync.
bool File::Flush() { return m_handle != INVALID && fsync(int(m_handle)) == 0; }

bool File::Stat(FileStat& stat) const {
    struct stat st;
    if (m_handle == INVALID || fstat(int(m_handle), &st) != 0) return false;
    FillStat(st, stat);
    return true;
}

bool StatPath(const std::filesystem::path& path, FileStat& stat) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder reports the folder.
    if (::stat(path.c_str(), &st) != 0) return false;
    FillStat(st, stat);
    return true;
}

} // namespace plat
