// The program's check of the start logic and itself against the single-file
// installer's first checksum line.
#include "launcher/start_check.h"

#include "launcher/installer/payload_pack.h"
#include "launcher/installer/sha256.h"
#include "runtime/fs/confined_folder.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// O_NONBLOCK keeps the open from hanging on a FIFO or device before the regular-file test rejects
// it. The hash is built over 1 MiB pieces read at explicit offsets: end = 2.5 MiB reads 1 MiB, 1
// MiB, then 0.5 MiB.
bool FileStartMatches(const std::string& file, uint64_t end, const std::string& sum) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) < end) return false;
    constexpr size_t PIECE = size_t(1) << 20;
    std::vector<unsigned char> buffer(PIECE);
    Sha256 hash;
    for (uint64_t at = 0; at < end;) {
        const size_t size = size_t(std::min<uint64_t>(PIECE, end - at));
        if (!payload_pack::ReadFully(fd.get(), buffer.data(), size, at)) return false;
        hash.Update(buffer.data(), size);
        at += size;
    }
    return hash.Hex() == sum;
}

bool StartedFileIsIntact() {
    const char* endText = std::getenv(CHECK_END_VARIABLE);
    const char* sumText = std::getenv(CHECK_SUM_VARIABLE);
    // Only one variable set falls through, and its empty partner then fails the checks below.
    if (!endText && !sumText) return true;
    const std::string endValue = endText ? endText : "";
    const std::string sum = sumText ? sumText : "";
    ::unsetenv(CHECK_END_VARIABLE);
    ::unsetenv(CHECK_SUM_VARIABLE);
    // The variables are already removed here, so a rejected check leaves none behind either.
    const char* file = std::getenv("APPIMAGE");
    // At most 15 decimal digits stays below 2^64, so std::stoull can neither overflow nor throw on
    // these digits.
    if (!file || !*file || endValue.empty() || endValue.size() > 15 ||
        endValue.find_first_not_of("0123456789") != std::string::npos || sum.size() != 64 ||
        sum.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    return FileStartMatches(file, std::stoull(endValue), sum);
}
