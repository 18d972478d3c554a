// velkor-make-payload [--tag TAG] [--component NAME=PATH]... FOLDER
//
// Writes the payload index FOLDER/.velkorrecomp_payload of a single-file
// installer from what the folder holds: one "file" line per regular file with
// its size, one "link" line per symbolic link with its target, in a stable
// (sorted) order. Every entry belongs to component "base" unless a
// --component option names a folder or file (relative to FOLDER) it lies in;
// the longest such path wins. Folders are not listed: the installer creates
// them on demand.
#include "tools/tool_usage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The walk below skips this name and its ".new" partial, so the index never lists itself or a
// half-written copy of itself.
constexpr const char* INDEX_NAME = ".velkorrecomp_payload";
// The installer reads the index with a buffer of this size per line.
constexpr size_t LINE_LIMIT = 4095;

struct Rule {
    std::string component;
    std::string path; // relative, "/" separators, no trailing "/"
};

constexpr const char PROGRAM[] = "velkor-make-payload";

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s [--tag TAG] [--component NAME=PATH]... FOLDER\n"
                 "Writes FOLDER/%s listing every file and link below FOLDER.\n"
                 "\n"
                 "  --tag TAG               the payload's version tag (first line of the index)\n"
                 "  --component NAME=PATH   files at or below PATH belong to component NAME\n"
                 "                          (the longest matching PATH wins; default \"base\")\n"
                 "  -h, --help              show this help and exit\n"
                 "\n"
                 "Exit status: 0 written, 1 the folder could not be read or the index written,\n"
                 "2 usage error.\n",
                 PROGRAM, INDEX_NAME);
}

int Usage(const std::string& problem) { return tools::UsageError(PROGRAM, problem); }

// A rule matches when the relative path equals its path or continues it after a "/", so "data"
// covers "data/a.bin" but not "database/x". The longest matching path wins, and on equal length
// the earliest rule given stays. For example, with audio=snd and voice=snd/vo, "snd/vo/a.wav" goes
// to voice and "snd/b.wav" to audio.
std::string ComponentOf(const std::string& relative, const std::vector<Rule>& rules) {
    const Rule* best = nullptr;
    for (const Rule& rule : rules) {
        const bool inside = relative == rule.path ||
                            (relative.size() > rule.path.size() && relative.compare(0, rule.path.size(), rule.path) == 0 &&
                             relative[rule.path.size()] == '/');
        if (inside && (!best || rule.path.size() > best->path.size())) best = &rule;
    }
    return best ? best->component : "base";
}

// The index is read line by line, and a link line puts a tab between the name and the target, so
// none of these characters may appear in a tag, a name or a target.
bool Printable(const std::string& text) {
    return text.find_first_of("\r\n\t") == std::string::npos;
}

} // namespace

int main(int argc, char** argv) {
    std::string tag;
    std::vector<Rule> rules;
    fs::path folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (arg == "--tag" && i + 1 < argc) {
            tag = argv[++i];
        } else if (arg == "--component" && i + 1 < argc) {
            const std::string rule = argv[++i];
            const size_t eq = rule.find('=');
            // Rejects a missing "=", an empty NAME, an empty PATH and a space inside NAME, since
            // the index separates its fields with spaces.
            if (eq == std::string::npos || eq == 0 || eq + 1 == rule.size() || rule.find(' ') < eq) {
                return Usage("bad --component " + rule + " (NAME=PATH)");
            }
            // Normalizing and dropping trailing slashes gives the same "/"-separated form as the
            // relative paths built at 812; for example "sub/./x/" becomes "sub/x".
            std::string path = fs::path(rule.substr(eq + 1)).lexically_normal().generic_string();
            while (!path.empty() && path.back() == '/') path.pop_back();
            rules.push_back({rule.substr(0, eq), path});
        } else if (folder.empty() && arg.rfind("--", 0) != 0) {
            folder = arg;
        } else if (arg.rfind("--", 0) == 0) {
            return Usage(arg == "--tag" || arg == "--component" ? arg + " needs a value" : "unknown option " + arg);
        } else {
            return Usage("one folder only: " + arg);
        }
    }
    if (folder.empty()) return Usage("no folder given");
    if (!Printable(tag)) {
        return Usage("the tag cannot hold line breaks or tabs");
    }

    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        std::fprintf(stderr, "%s: %s is not a folder\n", PROGRAM, folder.c_str());
        return 1;
    }

    std::vector<std::pair<std::string, std::string>> lines; // sort key, line
    uint64_t bytes = 0;
    size_t files = 0;
    size_t links = 0;
    // With no options, symlinked folders are not entered, so a link to a folder is listed once as
    // a link line.
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) {
        std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, folder.c_str(), ec.message().c_str());
        return 1;
    }
    // Any failure while stepping, reading a status, reading a link or getting a size leaves ec set
    // and ends the walk; the check after the loop reports it and writes no index.
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const std::string relative = path.lexically_relative(folder).generic_string();
        if (relative == INDEX_NAME || relative == std::string(INDEX_NAME) + ".new") continue;
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        if (!Printable(relative)) {
            std::fprintf(stderr, "%s: %s: a name with a line break or tab cannot be listed\n", PROGRAM, path.c_str());
            return 1;
        }
        const std::string component = ComponentOf(relative, rules);
        std::string line;
        if (fs::is_symlink(status)) {
            const std::string target = fs::read_symlink(path, ec).string();
            if (ec) break;
            if (!Printable(target)) {
                std::fprintf(stderr, "%s: %s: a link target with a line break or tab\n", PROGRAM, path.c_str());
                return 1;
            }
            // The name and the target are split by a tab rather than a space, so either may
            // contain spaces.
            line = "link " + component + " " + relative + "\t" + target;
            ++links;
        } else if (fs::is_regular_file(status)) {
            const uintmax_t size = fs::file_size(path, ec);
            if (ec) break;
            // The size comes before the path, and the path is last, so the path may contain
            // spaces.
            line = "file " + component + " " + std::to_string(size) + " " + relative;
            bytes += size;
            ++files;
        } else {
            continue; // folders are implied; other kinds are not part of a payload
        }
        // The limit leaves no room for the newline; a longer line would not fit the installer's
        // per-line buffer.
        if (line.size() > LINE_LIMIT) {
            std::fprintf(stderr, "%s: %s: path too long for the index\n", PROGRAM, path.c_str());
            return 1;
        }
        // Keying on the relative path makes the order independent of the order in which the folder
        // is walked.
        lines.emplace_back(relative, line);
    }
    if (ec) {
        std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, folder.c_str(), ec.message().c_str());
        return 1;
    }
    std::sort(lines.begin(), lines.end());

    // Written beside the final name and renamed, so a reader never sees half
    // an index.
    const fs::path index = folder / INDEX_NAME;
    const fs::path partial = folder / (std::string(INDEX_NAME) + ".new");
    FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", PROGRAM, partial.c_str());
        return 1;
    }
    bool ok = true;
    // The tag line is written only when a tag was given, and it always comes first.
    if (!tag.empty()) ok = std::fprintf(out, "tag %s\n", tag.c_str()) > 0;
    for (const auto& entry : lines) ok = ok && std::fprintf(out, "%s\n", entry.second.c_str()) > 0;
    // The file is closed even after an earlier write failed, and a failure to close, such as a
    // failed final flush, also counts as an error.
    ok = (std::fclose(out) == 0) && ok;
    if (ok) {
        // The rename replaces any earlier index in one step.
        fs::rename(partial, index, ec);
        ok = !ec;
    }
    if (!ok) {
        // The partial file is removed so that a failed run leaves only the earlier index, if there
        // was one.
        fs::remove(partial, ec);
        std::fprintf(stderr, "%s: cannot write %s\n", PROGRAM, index.c_str());
        return 1;
    }
    // Megabytes here are 1048576 bytes.
    std::printf("%s: %zu files, %zu links, %.1f MB\n", index.c_str(), files, links,
                static_cast<double>(bytes) / 1048576.0);
    return 0;
}
