// The program's check of a single-file installer's start logic and program
// against the first checksum line, as the start script hands it over: which
// files and values pass, and that the variables are gone afterwards.
#include "launcher/installer/sha256.h"
#include "launcher/start_check.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

std::string SumOf(const std::string& bytes) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.Hex();
}

// Each row sets or clears three variables and expects StartedFileIsIntact to agree with `intact`.
// Only the first row, with neither the end nor the sum set, passes without any check.
TEST(StartCheck, TheFilesStartAgainstItsSum) {
    testsupport::TempDir tmp("start-check");
    // More than one read piece, with a tail the sum does not cover.
    std::string head(size_t(3) << 20, '\0');
    for (size_t i = 0; i < head.size(); ++i) head[i] = char((i * 2654435761u) >> 13);
    const std::string file = (tmp.path() / "setup.run").string();
    // The file is `head` plus 26 bytes that the sum does not cover, so the checked end is
    // head.size() and not the file's size.
    testsupport::WriteFile(file, head + "payload and checksum lines");
    const std::string sum = SumOf(head);
    std::string damaged = head;
    // Flipping the low bit of the middle byte keeps the length the same, so only the hash can
    // catch the change.
    damaged[head.size() / 2] ^= 1;
    const std::string damagedFile = (tmp.path() / "damaged.run").string();
    testsupport::WriteFile(damagedFile, damaged + "payload");

    // A null field leaves that variable unset for the row.
    struct Row {
        const char* what;
        const char* file;   // APPIMAGE; null: not set
        const char* end;    // null: not set
        const char* sum;
        bool intact;
    };
    const std::string size = std::to_string(head.size());
    const std::string folder = tmp.path().string();
    const std::string missing = (tmp.path() / "missing.run").string();
    // Adding 1000 goes past the 26-byte tail, so the file ends before the stated end.
    const std::string longer = std::to_string(head.size() + 1000);
    const std::string shorter = std::to_string(head.size() - 1);
    // With end "0" this sum would match an empty read, so the folder row fails only because
    // APPIMAGE is not a regular file.
    const std::string emptySum = SumOf("");
    // Dropping the first hex digit leaves 63 characters.
    const std::string shortSum = sum.substr(1);
    const std::string upper = [&] {
        std::string s = sum;
        for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }();
    const Row rows[] = {
        {"not started from a file", file.c_str(), nullptr, nullptr, true},
        {"intact", file.c_str(), size.c_str(), sum.c_str(), true},
        {"a byte changed", damagedFile.c_str(), size.c_str(), sum.c_str(), false},
        {"a byte less covered", file.c_str(), shorter.c_str(), sum.c_str(), false},
        {"the file ends before", file.c_str(), longer.c_str(), sum.c_str(), false},
        {"no APPIMAGE", nullptr, size.c_str(), sum.c_str(), false},
        {"APPIMAGE a folder", folder.c_str(), "0", emptySum.c_str(), false},
        {"APPIMAGE missing", missing.c_str(), size.c_str(), sum.c_str(), false},
        {"only the end", file.c_str(), size.c_str(), nullptr, false},
        {"only the sum", file.c_str(), nullptr, sum.c_str(), false},
        {"an end that is no number", file.c_str(), "12x", sum.c_str(), false},
        {"a negative end", file.c_str(), "-1", sum.c_str(), false},
        {"an end of 20 digits", file.c_str(), "99999999999999999999", sum.c_str(), false},
        {"a sum in capitals", file.c_str(), size.c_str(), upper.c_str(), false},
        {"a short sum", file.c_str(), size.c_str(), shortSum.c_str(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::ScopedEnv app("APPIMAGE", row.file);
        testsupport::ScopedEnv end(CHECK_END_VARIABLE, row.end);
        testsupport::ScopedEnv given(CHECK_SUM_VARIABLE, row.sum);
        // The check runs while this row's variables are in place.
        EXPECT_EQ(StartedFileIsIntact(), row.intact);
        // Both variables must be gone after every row, failing rows too, so nothing the program
        // starts finds them and checks again.
        EXPECT_EQ(std::getenv(CHECK_END_VARIABLE), nullptr) << "what the program starts does not check again";
        EXPECT_EQ(std::getenv(CHECK_SUM_VARIABLE), nullptr);
    }
}

} // namespace
