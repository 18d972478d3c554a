#pragma once
// Verify and repair of a finished installation: every installed file checked
// against the manifest's size and SHA-256 (in parallel across files), the
// missing, changed and extra files reported, and a repair that copies only
// the files found wrong from the payload and checks them again.
//
// Any thread may run these; the progress counters may be read from another
// thread while they run.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/installer/installer_payload.h"

struct CheckProgress {
    std::atomic<uint64_t> done{0};  // bytes hashed so far
    std::atomic<uint64_t> total{0}; // bytes to hash
};

struct VerifyProblem {
    enum class Kind { Missing, Changed, Extra };
    Kind kind = Kind::Missing;
    std::string path;   // relative to the install root
    std::string detail;   // what differs, for a changed file
    std::string detailPt; // the same in Brazilian Portuguese
};

struct VerifyReport {
    std::string error;  // why nothing could be checked; empty when the check ran
    std::string tag;    // the installed version
    size_t files = 0;   // entries checked
    uint64_t bytes = 0; // bytes hashed
    std::vector<VerifyProblem> problems; // sorted by kind, then path
    size_t Count(VerifyProblem::Kind kind) const;
    // Checked, nothing missing or changed (extra files are the player's).
    bool AllRight() const;
};

// Checks the installation in `installDir` (the folder holding the version
// file, the installed-files list and the manifest) on `threads` threads.
// Refuses an install folder that is a link or holds no manifest.
VerifyReport VerifyInstallation(const std::filesystem::path& installDir, unsigned threads, CheckProgress& progress);

// What VerifyReport says, one line per problem and a summary line, in the
// installer language.
std::vector<std::string> VerifyReportLines(const VerifyReport& report, bool pt);

struct RepairReport {
    std::string error;       // why the repair did not run or failed (a full disk says so)
    bool otherVersion = false; // the installation is another version than the payload
    std::string installedTag;
    std::vector<std::string> repaired; // what was copied again
    VerifyReport before, after;
    bool Ok() const { return error.empty() && after.AllRight(); }
};

// Repairs the installation in `installDir` from `payload`: checks it, copies
// only the files found missing or changed (the payload's bytes, even where
// size and time look right), then checks it again. An installation of another
// version than the payload's is left as it is (otherVersion set).
RepairReport RepairInstallation(const Payload& payload, const std::filesystem::path& installDir, unsigned threads,
                                CheckProgress& check, ExtractProgress& copy);
