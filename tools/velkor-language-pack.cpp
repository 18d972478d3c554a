// velkor-language-pack: for people who write language packs.
//
//   velkor-language-pack check PACK...
//       reads each pack folder as the game does and prints every problem with
//       its file and line, the base language, the texts per bible and per
//       package section, and each glyph recipe.
//   velkor-language-pack apply PACK --game DUMP --out MODS
//       rewrites the pack's packages from the dump's archive and writes each
//       changed package where the game looks for a mod's loose override:
//       MODS/<pack id>/rcf/<archive>/<entry name>, the entry name (backslash
//       included) as one file name.
//
// Exit codes: 0 all well; 1 a pack would be ignored, a line or recipe is
// skipped, a letter could not be composed, a package could not be read or
// written, or nothing was written; 2 wrong command line.
#include "runtime/fs/confined_folder.h"
#include "runtime/log.h"
#include "runtime/platform/text.h"
#include "runtime/settings/language_pack_internal.h"
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "runtime/settings/settings.h"
#include "tools/tool_usage.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;
namespace lp = settings::language_pack;
namespace ma = settings::menu_art;

namespace {

const char USAGE[] =
    "Usage: velkor-language-pack check PACK...\n"
    "       velkor-language-pack apply PACK --game DUMP --out MODS\n"
    "\n"
    "check  reads each language pack folder (the folder holding language.toml)\n"
    "       as the game does and prints every problem with its file and line,\n"
    "       whether the base language exists, the texts per bible and per\n"
    "       package section, and each glyph recipe.\n"
    "apply  rewrites the pack's packages from DUMP's archive (texts replaced,\n"
    "       letters composed into the fonts) and writes each changed package as\n"
    "       a mod's loose file MODS/<pack id>/rcf/<archive>/<entry name>; a\n"
    "       package that nothing changes is not written. Start the game, the\n"
    "       installer or velkor-art-preview with --mods MODS to use them.\n"
    "\n"
    "exit status: 0 all well; 1 a pack would be ignored, a line or recipe is\n"
    "skipped, a letter could not be composed, a package could not be read or\n"
    "written, or nothing was written; 2 wrong command line.\n";

constexpr const char* PROGRAM = "velkor-language-pack";

int Usage(const std::string& problem) { return tools::UsageError(PROGRAM, problem); }

// Prints each line of the pack code and remembers whether any told of a problem.
struct Printer {
    bool problems = false;
    lp::Report Report() {
        return [this](const std::string& line, bool problem) {
            std::printf("%s\n", line.c_str());
            problems = problems || problem;
        };
    }
};

std::string Utf8(char16_t unit) { return plat::NarrowUtf8(std::wstring(1, wchar_t(unit))); }

std::string RecipeText(const settings::language_font::Recipe& r) {
    std::string text = Utf8(r.target) + " = " + Utf8(r.base) + " + " + Utf8(r.accent) + " - " + Utf8(r.accentBase);
    if (r.donor) text += " @ " + Utf8(r.donor);
    return text;
}

// The pack folder named on the command line (a language.toml names its folder).
fs::path PackFolder(const std::string& arg) {
    fs::path path(arg);
    std::error_code ec;
    if (path.filename() == "language.toml" && fs::is_regular_file(path, ec)) path = path.parent_path();
    if (path.empty()) path = ".";
    return path;
}

// Reads and adds the pack as the game does; null when the game would ignore it.
const lp::Pack* LoadPack(const fs::path& folder, std::deque<lp::Pack>& packs, Printer& out) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        std::printf("%s: not a folder\n", folder.c_str());
        out.problems = true;
        return nullptr;
    }
    if (!fs::exists(folder / "language.toml", ec)) {
        std::printf("%s: no language.toml; the game skips this folder\n", folder.c_str());
        out.problems = true;
        return nullptr;
    }
    const std::string name = fs::absolute(folder, ec).lexically_normal().filename().string();
    if (!name.empty() && name.front() == '_') {
        std::printf("%s: the game skips pack folders whose name begins with \"_\"\n", folder.c_str());
        out.problems = true;
    }
    const lp::Verdict verdict = lp::AddPack(folder, packs, out.Report());
    if (verdict == lp::Verdict::UnknownBase) {
        size_t count = 0;
        const settings::Language* languages = settings::Languages(count);
        std::string ids;
        for (size_t i = 0; i < count; ++i)
            if (!languages[i].pack) ids += std::string(ids.empty() ? "" : ", ") + languages[i].id;
        std::printf("  base languages: %s\n", ids.c_str());
    }
    return verdict == lp::Verdict::Added ? &packs.back() : nullptr;
}

int Check(const std::vector<std::string>& args) {
    Printer out;
    std::deque<lp::Pack> packs;
    for (const std::string& arg : args) {
        const fs::path folder = PackFolder(arg);
        std::printf("== %s\n", folder.c_str());
        const lp::Pack* pack = LoadPack(folder, packs, out);
        if (!pack) continue;
        const settings::Language& base = settings::LanguageById(pack->base);
        std::printf("  base language %s: found (letter %c, voices %s)\n", base.id, base.letter, base.voiceRcf);
        for (const std::string& package : pack->packages) std::printf("  package %s\n", package.c_str());
        for (const auto& recipe : pack->glyphs) std::printf("  recipe %s\n", RecipeText(recipe).c_str());
        if (pack->glyphs.empty()) std::printf("  no glyph recipes\n");

        lp::Texts texts;
        const lp::Registrar none = [](const std::string&, const std::string&, const std::string&,
                                      rcf_overlay::EntryPatcher) {};
        lp::RegisterPack(*pack, base.letter, base.voiceRcf, texts, none, out.Report());
        const std::set<std::string> listed(pack->packages.begin(), pack->packages.end());
        for (const auto& [bible, bibleTexts] : texts) {
            std::printf("  bible %s: %zu common text(s)\n", bible.c_str(), bibleTexts.common.size());
            for (const auto& [package, map] : bibleTexts.byPackage) {
                std::printf("  bible %s, [%s]: %zu text(s)%s\n", bible.c_str(), package.c_str(), map.size(),
                            listed.count(package) ? "" : " (not one of the pack's packages: never used)");
            }
        }
    }
    std::printf("%s\n", out.problems ? "problems found" : "no problems");
    return out.problems ? 1 : 0;
}

// The archive file `name`.rcf in the dump, whatever the case of its name.
fs::path ArchiveIn(const fs::path& dump, const std::string& name) {
    const std::string wanted = plat::AsciiLower(name + ".rcf");
    std::error_code ec;
    for (fs::directory_iterator it(dump, ec), end; !ec && it != end; it.increment(ec))
        if (plat::AsciiLower(it->path().filename().string()) == wanted) return it->path();
    return dump / (name + ".rcf");
}

// A name the pack tool may use as one element of a path below MODS.
bool SafeElement(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Removes what earlier versions of this tool left when they were killed: a
// file "<name>.part<pid>" beside each package, whose process is gone.
void RemoveKilledTemporaries(int dir) {
    const int listingFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0) return;
    DIR* listing = ::fdopendir(listingFd);
    if (!listing) {
        ::close(listingFd);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const size_t part = name.rfind(".part");
        if (part == std::string::npos || part + 5 >= name.size()) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + part + 5, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    for (const std::string& name : stale) {
        struct stat st {};
        if (::fstatat(::dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            ::unlinkat(::dirfd(listing), name.c_str(), 0);
    }
    ::closedir(listing);
}

int Apply(const std::string& packArg, const fs::path& dump, const fs::path& mods) {
    Printer out;
    std::deque<lp::Pack> packs;
    const lp::Pack* pack = LoadPack(PackFolder(packArg), packs, out);
    if (!pack) return 1;
    if (!SafeElement(pack->id) || !SafeElement(pack->archive)) {
        std::printf("%s: the id \"%s\" and the archive \"%s\" must each be usable as a folder name\n",
                    pack->folder.c_str(), pack->id.c_str(), pack->archive.c_str());
        return 1;
    }
    if (pack->id.front() == '.' || pack->id.front() == '_') {
        std::printf("%s: mod folders whose name begins with \".\" or \"_\" are not used; choose another id\n",
                    pack->folder.c_str());
        return 1;
    }
    // The texts read and the rewrites counted as the game would register them;
    // without texts nothing of the pack is used.
    const settings::Language& base = settings::LanguageById(pack->base);
    lp::Texts texts;
    const lp::Registrar none = [](const std::string&, const std::string&, const std::string&,
                                  rcf_overlay::EntryPatcher) {};
    if (lp::RegisterPack(*pack, base.letter, base.voiceRcf, texts, none, out.Report()) == 0) return 1;

    const fs::path archive = ArchiveIn(dump, pack->archive);
    ma::Rcf rcf;
    std::string reason;
    if (!ma::OpenRcfFile(rcf, archive, &reason)) {
        std::printf("%s: cannot be opened as an RCF archive: %s\n", archive.c_str(), reason.c_str());
        return 1;
    }

    // Everything is written below MODS without following a link: a link
    // standing at MODS/<id>, at its rcf folder or at a package's name is
    // replaced, never written through; each package is written beside its
    // name (a new file) and renamed into place.
    const std::string below = pack->id + "/rcf/" + pack->archive;
    const fs::path folder = mods / pack->id / "rcf" / pack->archive;
    std::string error;
    const UniqueFd root = OpenRootFolder(mods, true, error);
    if (!root) {
        std::printf("%s: cannot be made or opened\n", error.c_str());
        return 1;
    }
    UniqueFd dir = OpenBelow(root.get(), below, false);
    if (dir) RemoveKilledTemporaries(dir.get());
    int written = 0;
    for (const std::string& package : pack->packages) {
        std::vector<uint8_t> data;
        std::string source;
        if (!SafeElement(package) || !ma::ReadEntry(rcf, package, data, source)) {
            std::printf("%s: not found or not readable in %s\n", package.c_str(), archive.c_str());
            out.problems = true;
            continue;
        }
        const fs::path file = folder / package;
        lp::RewriteCounts counts;
        const bool changed = lp::RewritePackage(data, package, base.letter, pack->glyphs, texts, out.Report(), &counts);
        // A recipe whose letter could not be composed leaves the letter out of
        // a font, whether or not anything else of the package changed.
        if (counts.fonts.find(": cannot compose ") != std::string::npos) out.problems = true;
        if (!changed) {
            std::printf("%s: nothing to change; not written\n", package.c_str());
            struct stat st {};
            if (dir && ::fstatat(dir.get(), package.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
                ::unlinkat(dir.get(), package.c_str(), 0) == 0) {
                std::printf("  removed the earlier %s\n", file.c_str());
            }
            continue;
        }
        if (!dir) dir = OpenBelow(root.get(), below, true);
        if (!dir) {
            std::printf("%s: cannot make %s: %s\n", package.c_str(), folder.c_str(), std::strerror(errno));
            out.problems = true;
            continue;
        }
        const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
        if (!ReplaceFileAt(dir.get(), package, bytes, 0644, error)) {
            std::printf("%s: cannot write %s: %s\n", package.c_str(), file.c_str(), error.c_str());
            out.problems = true;
            continue;
        }
        std::printf("%s: %zu text(s) replaced, %d language chunk(s) rebuilt, %d letter(s) composed -> %s\n",
                    package.c_str(), counts.texts, counts.languages, counts.composed, file.c_str());
        ++written;
    }
    if (written == 0) {
        std::printf("nothing written\n");
        return 1;
    }
    std::printf("%d package(s) written for mod \"%s\" in %s\n", written, pack->id.c_str(), mods.c_str());
    return out.problems ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    // The settings library's log goes to a file of this tool's own, so that
    // the installer's log beside it is left alone.
    SetLogFileName("velkor-language-pack.log");
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
    }
    if (args.empty()) return Usage("no command given (check or apply)");
    if (args[0] == "check") {
        if (args.size() < 2) return Usage("check needs at least one PACK");
        return Check(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (args[0] != "apply") return Usage("unknown command '" + args[0] + "' (check or apply)");
    std::string pack, game, out;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--game" || a == "--out") {
            if (i + 1 >= args.size()) return Usage(a + " needs a folder");
            (a == "--game" ? game : out) = args[++i];
        } else if (a.rfind("--", 0) == 0) {
            return Usage("unknown option '" + a + "'");
        } else if (pack.empty()) {
            pack = a;
        } else {
            return Usage("apply takes one PACK, not also '" + a + "'");
        }
    }
    if (pack.empty() || game.empty() || out.empty()) return Usage("apply needs PACK, --game DUMP and --out MODS");
    return Apply(pack, game, out);
}
