// --extract-payload, --list-payload and --payload-info.
#include "launcher/payload_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>

#include "launcher/installer/installer_payload.h"
#include "launcher/installer/payload_pack.h"
#include "runtime/fs/confined_folder.h"
#include "runtime/platform/text.h"

namespace fs = std::filesystem;

namespace {

// Recognised only as argv[1] (see IsPayloadCommand), so no option may come before them.
constexpr const char* EXTRACT = "--extract-payload";
constexpr const char* LIST = "--list-payload";
constexpr const char* INFO = "--payload-info";

// Prints the problem and a pointer to --help on standard error. Usage errors give status 2, unlike
// failures, which give 1.
int Usage(const std::string& program, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.c_str(), problem.c_str(),
                 program.c_str());
    return 2;
}

// The payload, or an exit status after saying why there is none.
bool Load(const std::string& program, Payload& payload) {
    // Returns true only when the payload was read without a problem and is present. On false the
    // reason is already on standard error and the caller returns 1.
    payload = ReadPayload();
    if (!payload.problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), payload.problem.c_str());
        return false;
    }
    if (!payload.present) {
        std::fprintf(stderr, "%s: this program carries no payload\n", program.c_str());
        return false;
    }
    return true;
}

// The payload folder's index for what was extracted, so that the folder
// installs as it is.
std::string FolderIndex(const Payload& payload) {
    // One entry per line: an optional "tag T" first, then "file COMPONENT SIZE PATH" or "link
    // COMPONENT PATH<tab>TARGET". For example, "file base 1024 data/a.pak".
    std::string text;
    if (!payload.tag.empty()) text += "tag " + payload.tag + "\n";
    for (const PayloadFile& file : payload.files) {
        // Paths are written as UTF-8 through plat::NarrowUtf8.
        const std::string path = plat::NarrowUtf8(file.path);
        if (file.link.empty()) {
            text += "file " + file.component + " " + std::to_string(file.size) + " " + path + "\n";
        } else {
            text += "link " + file.component + " " + path + "\t" + file.link + "\n";
        }
    }
    return text;
}

int Extract(const std::string& program, const fs::path& folder) {
    Payload payload;
    if (!Load(program, payload)) return 1;
    // A new folder only: nothing of the packager's is merged into or replaced.
    if (::mkdir(folder.c_str(), 0755) != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), folder.c_str(),
                     errno == EEXIST ? "already exists; name a new folder" : std::strerror(errno));
        return 1;
    }
    std::string error;
    // Extraction and the index both go through this handle. If opening fails, `error` already
    // holds the reason and extraction is skipped.
    UniqueFd root = OpenRootFolder(folder, false, error);
    ExtractProgress progress;
    if (root) error = ExtractPayloadAt(payload, root.get(), folder, {}, progress);
    // The index is written only after a successful extraction, with mode 0644. Its error gets the
    // full index path in front.
    if (error.empty() && !ReplaceFileAt(root.get(), PAYLOAD_INDEX, FolderIndex(payload), 0644, error)) {
        error = (folder / PAYLOAD_INDEX).string() + ": " + error;
    }
    // The new folder and anything already extracted stay on failure, so a second try needs another
    // folder name.
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

// The files of a pack made with its dictionary.
size_t DictionaryUsers(const Payload& payload) {
    size_t users = 0;
    // Each comparison adds 0 or 1, counting the files packed with METHOD_ZSTD_DICTIONARY.
    for (const PayloadFile& file : payload.files) users += file.method == payload_pack::METHOD_ZSTD_DICTIONARY;
    return users;
}

int List(const std::string& program) {
    Payload payload;
    if (!Load(program, payload)) return 1;
    // The dictionary gets its own first line, with "-" in the component column.
    if (payload.pack && payload.pack->dictionary().present) {
        std::printf("%-8s %12llu  (the pack's dictionary; files made with it: %zu)\n", "-",
                    static_cast<unsigned long long>(payload.pack->dictionary().size), DictionaryUsers(payload));
    }
    for (const PayloadFile& file : payload.files) {
        const std::string path = plat::NarrowUtf8(file.path);
        if (file.link.empty()) {
            // Columns are the component padded to 8, the size right-aligned in 12, then the path.
            // Links show "link" as their size and "path -> target".
            std::printf("%-8s %12llu  %s\n", file.component.c_str(), static_cast<unsigned long long>(file.size),
                        path.c_str());
        } else {
            std::printf("%-8s %12s  %s -> %s\n", file.component.c_str(), "link", path.c_str(), file.link.c_str());
        }
    }
    // A failed flush (a closed pipe, a full disk) gives 1, so a cut-off listing is not reported as
    // done.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int Info(const std::string& program) {
    Payload payload;
    if (!Load(program, payload)) return 1;
    // Holds the file count and byte sum per component. The map prints them in name order, and
    // links count among their component's files.
    std::map<std::string, std::pair<size_t, uint64_t>> components;
    size_t links = 0;
    for (const PayloadFile& file : payload.files) {
        auto& c = components[file.component];
        ++c.first;
        c.second += file.size;
        if (!file.link.empty()) ++links;
    }
    std::printf("version: %s\n", payload.tag.empty() ? "(none)" : payload.tag.c_str());
    // Bytes divided by 1048576 with one decimal; for example, 5242880 bytes prints "5.0 MiB".
    std::printf("files: %zu (%zu links), %.1f MiB\n", payload.files.size(), links,
                static_cast<double>(payload.Bytes({})) / 1048576.0);
    for (const auto& [name, c] : components) {
        std::printf("component %s: %zu files, %.1f MiB\n", name.c_str(), c.first,
                    static_cast<double>(c.second) / 1048576.0);
    }
    // The pack lines appear only when the payload comes from a pack.
    if (payload.pack) {
        std::printf("packed: %.1f MiB in %s\n", static_cast<double>(payload.pack->size()) / 1048576.0,
                    payload.pack->file().c_str());
        const payload_pack::DictionaryRecord& dictionary = payload.pack->dictionary();
        if (dictionary.present) {
            std::printf("dictionary: %.1f MiB (%.1f MiB stored, %s); files made with it: %zu\n",
                        static_cast<double>(dictionary.size) / 1048576.0,
                        static_cast<double>(dictionary.stored) / 1048576.0, dictionary.method.c_str(),
                        DictionaryUsers(payload));
        } else {
            std::printf("dictionary: none\n");
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

bool IsPayloadCommand(const std::vector<std::string>& arguments) {
    // Only argv[1] is checked, so "--verify --list-payload" is not a payload command.
    return arguments.size() >= 2 && (arguments[1] == EXTRACT || arguments[1] == LIST || arguments[1] == INFO);
}

int RunPayloadCommand(const std::vector<std::string>& arguments) {
    const std::string program = fs::path(arguments[0]).filename().string();
    const std::string& command = arguments[1];
    if (command == EXTRACT) {
        // --extract-payload takes exactly one non-empty folder; the other two switches take
        // nothing more.
        if (arguments.size() != 3 || arguments[2].empty()) return Usage(program, "--extract-payload needs one folder");
        return Extract(program, arguments[2]);
    }
    if (arguments.size() != 2) return Usage(program, command + " takes nothing more");
    // Relies on IsPayloadCommand having been true: any command here other than LIST runs Info.
    return command == LIST ? List(program) : Info(program);
}
