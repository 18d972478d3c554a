// Verify and repair of an installation against its manifest.
#include "launcher/installer/installation_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "launcher/installer/install_dir.h"
#include "launcher/installer/installed_manifest.h"
#include "runtime/fs/confined_folder.h"
#include "runtime/platform/text.h"

namespace fs = std::filesystem;

namespace {

// The text before the first CR or LF, or all of it when there is none: "v1.2\r\nbuild 7" gives
// "v1.2".
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

} // namespace

// A linear scan over the problems, so each call costs one pass.
size_t VerifyReport::Count(VerifyProblem::Kind kind) const {
    return static_cast<size_t>(std::count_if(problems.begin(), problems.end(),
                                             [kind](const VerifyProblem& p) { return p.kind == kind; }));
}

// Extra files never make a report wrong, but an error does, even though the problem list is then
// empty.
bool VerifyReport::AllRight() const {
    return error.empty() && Count(VerifyProblem::Kind::Missing) == 0 && Count(VerifyProblem::Kind::Changed) == 0;
}

// Opens the install folder without following a link, reads and parses the manifest, hashes every
// listed file on the worker threads, then lists the install root for extra files. Each early
// return leaves only `error` set, with no problems.
VerifyReport VerifyInstallation(const fs::path& installDir, unsigned threads, CheckProgress& progress) {
    VerifyReport report;
    const UniqueFd folder = OpenInstallFolder(installDir, report.error);
    if (!folder) return report;
    std::string text, why;
    // The manifest could not be read: the version file and the installed-files list tell an
    // installation without checksums apart from a folder that holds no installation.
    if (!ReadRecordFileAt(folder.get(), MANIFEST_FILE, MAX_RECORD_FILE, text, why)) {
        std::string version, list, ignored;
        const bool installation = ReadRecordFileAt(folder.get(), VERSION_FILE, MAX_RECORD_FILE, version, ignored) &&
                                  ReadRecordFileAt(folder.get(), INSTALLED_FILES, MAX_RECORD_FILE, list, ignored);
        // Only a "missing" manifest beside both records means an older installer; any other reason
        // is shown against the manifest's own path.
        report.error = installDir.string() +
                       (installation && why == "missing"
                            ? ": the installation records no checksums (made by an older installer); install again "
                              "to record them"
                        : installation ? std::string("/") + MANIFEST_FILE + ": " + why
                                       : ": no installation here (no version file and installed-files list)");
        return report;
    }
    Manifest manifest;
    if (!ParseManifest(text, manifest, why)) {
        report.error = (installDir / MANIFEST_FILE).string() + ": " + why;
        return report;
    }
    std::string version;
    // The version file's first line wins; the manifest's tag is used only when that file cannot be
    // read.
    report.tag = ReadRecordFileAt(folder.get(), VERSION_FILE, MAX_RECORD_FILE, version, why) ? FirstLine(version)
                                                                                             : manifest.tag;
    UniqueFd root = OpenBelow(folder.get(), INSTALL_ROOT_FOLDER, false);
    // A root that does not exist is no error here: every entry is then reported Missing below, and
    // the extra-file scan is skipped.
    if (!root && errno != ENOENT) {
        report.error = (installDir / INSTALL_ROOT_FOLDER).string() +
                       (errno == ELOOP || errno == ENOTDIR ? ": is not a folder of the installation (a link or a file)"
                                                           : std::string(": ") + std::strerror(errno));
        return report;
    }
    // The total is added up before any hashing, so a reader's fraction starts from the full size.
    // It is added to, not set, which is why RepairInstallation zeroes the counters before its
    // second check.
    for (const ManifestEntry& entry : manifest.entries) progress.total.fetch_add(entry.size);
    report.files = manifest.entries.size();

    // The worker threads all append through `add`; the lock keeps the vector consistent, and the
    // final sort removes the arbitrary order.
    std::mutex problemsMutex;
    const auto add = [&](VerifyProblem::Kind kind, const std::string& path, const std::string& detail,
                         const std::string& detailPt) {
        std::lock_guard<std::mutex> lock(problemsMutex);
        report.problems.push_back({kind, path, detail, detailPt});
    };
    // Counts only this call's bytes, unlike progress.done, which may hold earlier counts.
    std::atomic<uint64_t> hashed{0};
    ForEachInParallel(manifest.entries.size(), threads, [&](size_t i) {
        const ManifestEntry& entry = manifest.entries[i];
        if (!root) {
            add(VerifyProblem::Kind::Missing, entry.path, {}, {});
            return;
        }
        // A link entry is checked by its target text, not hashed.
        if (!entry.link.empty()) {
            const size_t slash = entry.path.rfind('/');
            const UniqueFd dir = OpenBelow(root.get(), slash == std::string::npos ? "" : entry.path.substr(0, slash),
                                           false);
            const std::string name = entry.path.substr(slash == std::string::npos ? 0 : slash + 1);
            // The buffer is two bytes longer than the expected target, so a longer target reads
            // past that length and cannot match. Expected "ab" (size 4 buffer), actual "abcdef": 4
            // bytes "abcd" are read and differ.
            std::string target(entry.link.size() + 2, '\0');
            const ssize_t got = dir ? ::readlinkat(dir.get(), name.c_str(), target.data(), target.size()) : -1;
            // Missing when no entry stands there or its parent folder could not be opened; any
            // other failure, such as an ordinary file in its place, counts as Changed with "not a
            // link".
            if (got < 0 && (errno == ENOENT || !dir)) {
                add(VerifyProblem::Kind::Missing, entry.path, {}, {});
            } else if (got < 0 || target.substr(0, static_cast<size_t>(got)) != entry.link) {
                add(VerifyProblem::Kind::Changed, entry.path, got < 0 ? "not a link" : "the link leads elsewhere",
                    got < 0 ? "não é um link" : "o link leva a outro lugar");
            }
            return;
        }
        // The callback adds each chunk to both counters as it is read, so progress moves during
        // large files.
        const FileDigest digest = HashFileBelow(root.get(), entry.path, [&](uint64_t bytes) {
            progress.done.fetch_add(bytes, std::memory_order_relaxed);
            hashed.fetch_add(bytes, std::memory_order_relaxed);
        });
        switch (digest.kind) {
        case FileDigest::Kind::Missing: add(VerifyProblem::Kind::Missing, entry.path, {}, {}); break;
        case FileDigest::Kind::NotAFile:
            add(VerifyProblem::Kind::Changed, entry.path, digest.detail, "não é mais um arquivo comum");
            break;
        case FileDigest::Kind::Unreadable:
            add(VerifyProblem::Kind::Changed, entry.path, "unreadable: " + digest.detail, "ilegível: " + digest.detail);
            break;
        case FileDigest::Kind::ChangedWhileRead:
            add(VerifyProblem::Kind::Changed, entry.path, "changed while it was checked",
                "mudou enquanto era verificado");
            break;
        case FileDigest::Kind::Ok:
            // Size is compared before the digest, so a truncated file reports its byte counts
            // rather than a SHA-256 difference.
            if (digest.size != entry.size) {
                add(VerifyProblem::Kind::Changed, entry.path,
                    std::to_string(digest.size) + " bytes instead of " + std::to_string(entry.size),
                    std::to_string(digest.size) + " bytes em vez de " + std::to_string(entry.size));
            } else if (digest.sha256 != entry.sha256) {
                add(VerifyProblem::Kind::Changed, entry.path, "other contents (SHA-256 differs)",
                    "outro conteúdo (SHA-256 diferente)");
            }
            break;
        }
    });
    report.bytes = hashed.load();
    if (root) {
        std::unordered_set<std::string> listed;
        for (const ManifestEntry& entry : manifest.entries) listed.insert(entry.path);
        // Only non-folder entries are compared; a folder absent from the manifest is never
        // reported.
        for (const TreeEntry& entry : ListTreeBelow(root.get())) {
            if (!entry.folder && !listed.count(entry.path)) add(VerifyProblem::Kind::Extra, entry.path, {}, {});
        }
    }
    // Missing, then Changed, then Extra (the enum's order), each by path, so the output does not
    // depend on thread timing.
    std::sort(report.problems.begin(), report.problems.end(), [](const VerifyProblem& a, const VerifyProblem& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.path < b.path;
    });
    return report;
}

std::vector<std::string> VerifyReportLines(const VerifyReport& report, bool pt) {
    std::vector<std::string> lines;
    // An error is the only line: no summary follows it.
    if (!report.error.empty()) {
        lines.push_back(report.error);
        return lines;
    }
    for (const VerifyProblem& problem : report.problems) {
        const char* word = problem.kind == VerifyProblem::Kind::Missing ? (pt ? "faltando" : "missing")
                           : problem.kind == VerifyProblem::Kind::Changed ? (pt ? "alterado" : "changed")
                                                                          : (pt ? "extra" : "extra");
        const std::string& detail = pt ? problem.detailPt : problem.detail;
        lines.push_back(std::string(word) + ": " + problem.path + (detail.empty() ? "" : " (" + detail + ")"));
    }
    const size_t missing = report.Count(VerifyProblem::Kind::Missing);
    const size_t changed = report.Count(VerifyProblem::Kind::Changed);
    const size_t extra = report.Count(VerifyProblem::Kind::Extra);
    // snprintf cuts a longer summary at 255 characters instead of overflowing.
    char summary[256];
    if (pt) {
        std::snprintf(summary, sizeof summary, "%s: %zu arquivos verificados, %zu faltando, %zu alterados, %zu extras",
                      report.AllRight() ? "Tudo certo" : "Problemas encontrados", report.files, missing, changed,
                      extra);
    } else {
        std::snprintf(summary, sizeof summary, "%s: %zu files checked, %zu missing, %zu changed, %zu extra",
                      report.AllRight() ? "All right" : "Problems found", report.files, missing, changed, extra);
    }
    lines.push_back(summary);
    return lines;
}

// Verifies first, refuses on a check error or another version, copies only the Missing and Changed
// files, then verifies again; any failure returns at once with `error` set.
RepairReport RepairInstallation(const Payload& payload, const fs::path& installDir, unsigned threads,
                                CheckProgress& check, ExtractProgress& copy) {
    RepairReport report;
    report.before = VerifyInstallation(installDir, threads, check);
    report.installedTag = report.before.tag;
    if (!report.before.error.empty()) {
        report.error = report.before.error;
        return report;
    }
    if (report.installedTag != payload.tag) {
        report.otherVersion = true;
        report.error = "the installation is version " + (report.installedTag.empty() ? "(unknown)" : report.installedTag) +
                       ", this installer carries " + (payload.tag.empty() ? "(no version)" : payload.tag) +
                       ": a repair would mix two versions; install the whole version instead";
        return report;
    }
    // Payload paths are normalised so they match the manifest's relative paths; a path that does
    // not normalise is left out and so counts as not carried.
    std::unordered_map<std::string, const PayloadFile*> byPath;
    for (const PayloadFile& file : payload.files) {
        std::string path;
        if (NormalizeRelative(plat::NarrowUtf8(file.path), path)) byPath[path] = &file;
    }
    // A payload holding only the files to rewrite, with the same tag, root and pack as the
    // original.
    Payload wrong;
    wrong.present = true;
    wrong.tag = payload.tag;
    wrong.root = payload.root;
    wrong.pack = payload.pack;
    for (const VerifyProblem& problem : report.before.problems) {
        // Extra files are left where they are.
        if (problem.kind == VerifyProblem::Kind::Extra) continue;
        const auto found = byPath.find(problem.path);
        if (found == byPath.end()) {
            // One file the installer cannot supply stops the repair before anything is written.
            report.error = problem.path + ": this installer does not carry the file";
            return report;
        }
        wrong.files.push_back(*found->second);
        report.repaired.push_back(problem.path);
    }
    if (!wrong.files.empty()) {
        std::string error;
        const UniqueFd folder = OpenInstallFolder(installDir, error);
        const UniqueFd root = folder ? OpenBelow(folder.get(), INSTALL_ROOT_FOLDER, true) : UniqueFd();
        // OpenBelow reports through errno, read right after the failed call.
        if (folder && !root) error = (installDir / INSTALL_ROOT_FOLDER).string() + ": " + std::strerror(errno);
        if (root) error = ExtractPayloadAt(wrong, root.get(), installDir / INSTALL_ROOT_FOLDER, {}, copy, true);
        if (!error.empty()) {
            report.error = error;
            return report;
        }
    }
    // Without this reset the second check would add its total onto the first: a 10 MB installation
    // would show a 20 MB total and the bar would stop at half.
    check.done.store(0);
    check.total.store(0);
    report.after = VerifyInstallation(installDir, threads, check);
    // A repair whose copy succeeded but whose recheck still finds problems is reported as failed.
    if (!report.after.AllRight() && report.error.empty()) {
        report.error = report.after.error.empty() ? "files are still wrong after the repair" : report.after.error;
    }
    return report;
}
