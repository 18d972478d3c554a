// The virtual file system on real folder trees whose names on disk are in
// mixed case: device prefixes, "..", mods over the dump, listings, wildcards,
// content mounts and the folder-listing cache.
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/fs/vfs.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Moves a folder's modification time an hour back, so that its listing is
// old enough to be kept.
void AgeFolder(const fs::path& folder, time_t seconds = 0) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    struct timespec times[2];
    times[0] = st.st_atim;
    // A seconds value of zero means an hour before the folder's current modification time. A
    // non-zero value sets an exact time, so two different folders can be given the same one. The
    // access time is kept as it is.
    times[1].tv_sec = seconds ? seconds : st.st_mtim.tv_sec - 3600;
    // The nanoseconds are fixed as well, so two folders aged to the same second carry identical
    // time stamps down to the nanosecond.
    times[1].tv_nsec = 123456789;
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

// The fixture builds a temporary tree. It holds a game dump whose names are in mixed case, an
// empty mods folder, a userdata path that is not created, and outside.txt beside them for the
// escape attempts. Each test adds its own files before calling InitVfs.
class VfsTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        m_game = m_dir.path() / "game";
        m_mods = m_dir.path() / "mods";
        m_user = m_dir.path() / "userdata";
        WriteFile(m_game / "Default.Rcf", "dump");
        WriteFile(m_game / "english.rcf", "dump");
        WriteFile(m_game / "Art" / "Menu.P3D", "dump");
        WriteFile(m_dir.path() / "outside.txt", "secret");
        fs::create_directories(m_mods);
    }
    // Init takes the game, mods and userdata folders in that order. Tests that change the mods
    // folder call it again to rebuild.
    void InitVfs() { vfs::Init({m_game, m_mods, m_user}); }

    // Parses with no current directory, then looks the path up on disk. nullopt covers both a name
    // that does not parse and one with no host file.
    std::optional<vfs::Location> Find(const char* guest) {
        auto path = vfs::Parse(guest, nullptr);
        if (!path) return std::nullopt;
        return vfs::Locate(*path);
    }

    // The tree lives under ReachableTempBase so that the look-ups run as an unprivileged user can
    // reach it.
    TempDir m_dir{"velkor", testsupport::ReachableTempBase()};
    fs::path m_game, m_mods, m_user;
};

TEST_F(VfsTree, EveryGameDeviceNameFindsTheFileWhateverItsCase) {
    InitVfs();
    for (const char* guest : {"D:\\DEFAULT.RCF", "d:\\default.rcf", "game:/default.rcf", "\\device\\cdrom0\\default.rcf",
                              "\\Device\\CdRom0\\DEFAULT.rcf", "\\??\\d:\\default.rcf", "DVD:\\Default.rcf",
                              "d:/./art/../DEFAULT.RCF"}) {
        auto found = Find(guest);
        ASSERT_TRUE(found) << guest;
        EXPECT_EQ(found->host, m_game / "Default.Rcf") << guest;
        EXPECT_EQ(found->source, "game") << guest;
    }
    // Case is ignored at every level, for the folder as well as the file.
    auto nested = Find("d:\\ART\\menu.p3d");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->host, m_game / "Art" / "Menu.P3D");
    EXPECT_FALSE(Find("d:\\art\\missing.p3d"));
}

// Links are followed. A linked folder and a linked file are found with case folding, and the host
// path keeps the link's own name, not its target. A link whose target is missing counts as absent
// under either spelling.
TEST_F(VfsTree, LinksAndOddFolders) {
    WriteFile(m_dir.path() / "elsewhere" / "Inner.BIN", "i");
    fs::create_directory_symlink(m_dir.path() / "elsewhere", m_game / "Linked");
    fs::create_symlink(m_game / "english.rcf", m_game / "Voice.Rcf");
    fs::create_symlink(m_dir.path() / "nowhere", m_game / "Dangling.bin");
    InitVfs();
    EXPECT_EQ(Find("d:\\LINKED\\inner.bin")->host, m_game / "Linked" / "Inner.BIN");
    EXPECT_EQ(Find("d:\\voice.rcf")->host, m_game / "Voice.Rcf");
    EXPECT_FALSE(Find("d:\\dangling.bin"));
    EXPECT_FALSE(Find("d:\\Dangling.bin"));
    // A path that continues past a regular file finds nothing.
    EXPECT_FALSE(Find("d:\\default.rcf\\x"));  // a file is no folder
}

// A folder that may be searched but not read: only names as written are found.
// (Root reads every folder: as root, the look-ups run as an unprivileged user.)
TEST_F(VfsTree, UnreadableFolderFindsNamesAsWritten) {
    InitVfs();
    WriteFile(m_game / "Locked" / "Exact.bin");
    // Execute-only means the folder can be entered but not listed. No case-insensitive match is
    // possible, so only the exact spelling resolves.
    fs::permissions(m_game / "Locked", fs::perms::owner_exec);
    ASSERT_TRUE(testsupport::GiveToUnprivilegedUser(m_dir.path()));
    testsupport::AsUnprivilegedUser([&] {
        EXPECT_TRUE(Find("d:\\Locked\\Exact.bin"));
        EXPECT_FALSE(Find("d:\\Locked\\exact.bin"));
    });
    // Restores full owner permissions on the folder after the unprivileged look-ups.
    fs::permissions(m_game / "Locked", fs::perms::owner_all);
}

// Rows map a guest path to the display form Parse must give, or to null where Parse must fail. A
// bare drive gains a root backslash. E: and \Device\Harddisk0\Partition1 become hdd:, and Z: and
// \device\harddisk0\cache0 become cache:. Empty segments and trailing separators drop out. A ".."
// that climbs above the mount fails, as do a device with no separator after the colon and any path
// without a device.
TEST_F(VfsTree, ParseTable) {
    InitVfs();
    struct Case {
        const char* guest;
        const char* display;  // null: no result
    } cases[] = {
        {"d:", "D:\\"},
        {"D:\\", "D:\\"},
        {"dx:\\a", nullptr},
        {"hdd:\\a\\..\\..\\b", nullptr},
        {"hdd:\\a\\.\\b\\..\\c", "hdd:\\a\\c"},
        {"E:/Saves//Slot1/", "hdd:\\Saves\\Slot1"},
        {"\\Device\\Harddisk0\\Partition1\\x", "hdd:\\x"},
        {"\\device\\harddisk0\\partition10\\x", nullptr},
        {"\\device\\harddisk0\\cache0", "cache:\\"},
        {"z:\\tmp", "cache:\\tmp"},
        {"cache:tmp", nullptr},
        {"unknown:\\x", nullptr},
        {"/etc/passwd", nullptr},
        {"\\etc", nullptr},
        {"relative\\name", nullptr},
        {"\\??\\", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        auto path = vfs::Parse(c.guest, nullptr);
        if (!c.display) {
            EXPECT_FALSE(path) << c.guest << " gave " << (path ? path->Display() : "");
            continue;
        }
        ASSERT_TRUE(path) << c.guest;
        EXPECT_EQ(path->Display(), c.display) << c.guest;
    }
    // A NUL inside the given length is refused, not treated as the end of the name.
    EXPECT_FALSE(vfs::Parse(std::string_view("d:\\a\0b", 6), nullptr));
    // The game disc is read-only, while the hdd area is writable.
    EXPECT_FALSE(vfs::Parse("d:\\x", nullptr)->Writable());
    EXPECT_TRUE(vfs::Parse("hdd:\\x", nullptr)->Writable());
    // A default VirtualPath has no mount and displays as "?:\".
    EXPECT_EQ(vfs::VirtualPath{}.Display(), "?:\\");
}

// Relative names are resolved against D:\Art. ".." may climb to the mount root but no further.
// Names starting with a separator are refused, not taken from the mount root, and a name with its
// own device ignores the directory.
TEST_F(VfsTree, RelativeNamesUseTheDirectoryAndStayInsideIt) {
    InitVfs();
    auto art = vfs::Parse("D:\\Art", nullptr);
    ASSERT_TRUE(art);
    struct Case {
        const char* guest;
        const char* display;
    } cases[] = {
        {"menu.p3d", "D:\\Art\\menu.p3d"},
        {"sub/./x", "D:\\Art\\sub\\x"},
        {"..\\Default.rcf", "D:\\Default.rcf"},
        {"..\\..\\outside.txt", nullptr},
        {"\\rooted", nullptr},
        {"/rooted", nullptr},
        {"hdd:\\abs", "hdd:\\abs"},
    };
    for (const Case& c : cases) {
        auto path = vfs::Parse(c.guest, &*art);
        if (!c.display) {
            EXPECT_FALSE(path) << c.guest;
            continue;
        }
        ASSERT_TRUE(path) << c.guest;
        EXPECT_EQ(path->Display(), c.display) << c.guest;
    }
    // A directory with no mount cannot anchor a relative name.
    vfs::VirtualPath noMount;
    EXPECT_FALSE(vfs::Parse("x", &noMount));
}

// Every row tries to climb out of its mount with "..", through a different device spelling. Parse
// refuses them all, so no host lookup ever reaches outside.txt.
TEST_F(VfsTree, DotDotNeverLeavesTheMount) {
    InitVfs();
    for (const char* guest : {"d:\\..\\outside.txt", "d:\\art\\..\\..\\outside.txt", "D:/../game/Default.Rcf",
                              "hdd:\\..\\game\\default.rcf", "game:\\..", "\\??\\d:\\..\\outside.txt"}) {
        EXPECT_FALSE(vfs::Parse(guest, nullptr)) << guest;
    }
    // A name that only looks like ".." is an ordinary name.
    auto dots = vfs::Parse("d:\\...\\x", nullptr);
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->relative, "...\\x");
    EXPECT_FALSE(vfs::Locate(*dots));
}

// Two mods differing in case both override default.rcf. Folders starting with "_" or "." and a
// plain file sit among them, together with an empty folder and a symlink to it.
TEST_F(VfsTree, ModsOverrideTheDumpInLoadOrder) {
    WriteFile(m_mods / "ModB" / "DEFAULT.RCF", "b");
    WriteFile(m_mods / "moda" / "default.rcf", "a");
    WriteFile(m_mods / "moda" / "ART" / "menu.p3d", "a");
    WriteFile(m_mods / "_disabled" / "default.rcf", "off");
    WriteFile(m_mods / ".hidden" / "default.rcf", "off");
    fs::create_directories(m_mods / "Zeta");
    WriteFile(m_mods / "notadir.txt", "file");
    fs::create_directory_symlink(m_mods / "Zeta", m_mods / "linked");

    auto names = [] {
        std::vector<std::string> out;
        for (const vfs::ModInfo& mod : vfs::Mods()) out.push_back(mod.name);
        return out;
    };

    // Without load_order.txt: case-insensitive name order.
    InitVfs();
    // With no load order, mods are sorted without regard to case. The symlinked folder counts,
    // while the file and the "_" and "." folders do not. The first mod in the list wins a lookup,
    // so moda hides ModB, and files that no mod holds still come from the dump.
    EXPECT_EQ(names(), (std::vector<std::string>{"linked", "moda", "ModB", "Zeta"}));
    EXPECT_EQ(Find("D:\\default.rcf")->source, "mod moda");
    EXPECT_EQ(Find("D:\\Art\\Menu.p3d")->host, m_mods / "moda" / "ART" / "menu.p3d");
    EXPECT_EQ(Find("D:\\english.rcf")->source, "game");

    // Named mods first, in file order; disabled and unknown names are skipped.
    WriteFile(m_mods / "load_order.txt", "# my order\n  modb \r\n\n\t# zeta\n_disabled\n.hidden\nmissing\nMODB\nZeta");
    InitVfs();
    EXPECT_EQ(names(), (std::vector<std::string>{"ModB", "Zeta", "linked", "moda"}));
    auto top = Find("d:\\DEFAULT.rcf");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->source, "mod ModB");
    EXPECT_EQ(top->host, m_mods / "ModB" / "DEFAULT.RCF");
    EXPECT_EQ(vfs::Mods()[0].root, m_mods / "ModB");

    // AddMod appends after the others. InitVfs then rebuilds the list from the folder, so the
    // added mod is gone and four remain.
    vfs::AddMod({"extra", m_dir.path() / "extra"});
    EXPECT_EQ(vfs::Mods().back().name, "extra");
    InitVfs();  // the list is rebuilt from the folder
    EXPECT_EQ(vfs::Mods().size(), 4u);
}

// A name's second appearance is reported as not enabled, just like an unknown name. "al pha" is
// one name with an inner blank, and the trailing blank after "alpha" is trimmed.
TEST(VfsLoadOrder, OrderTable) {
    const std::vector<std::string> enabled = {"alpha", "Beta", "gamma"};
    struct Case {
        const char* text;
        std::vector<std::string> order;
        std::vector<std::string> notEnabled;
    } cases[] = {
        {"", {"alpha", "Beta", "gamma"}, {}},
        {"gamma\nbeta", {"gamma", "Beta", "alpha"}, {}},
        {"gamma\ngamma", {"gamma", "alpha", "Beta"}, {"gamma"}},
        {"  # beta\n\t BETA \t\r\n", {"Beta", "alpha", "gamma"}, {}},
        {"delta\r\n\r\n", {"alpha", "Beta", "gamma"}, {"delta"}},
        {"al pha\nalpha ", {"alpha", "Beta", "gamma"}, {"al pha"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> notEnabled;
        EXPECT_EQ(vfs::OrderMods(enabled, c.text, &notEnabled), c.order) << c.text;
        EXPECT_EQ(notEnabled, c.notEnabled) << c.text;
    }
}

// Thousands of folders and a long file: every folder once, in the file's
// order, folders differing only in case taken in sorted order, and of the
// names that are no folder only the first few reported, the rest counted.
TEST(VfsLoadOrder, ManyFoldersAndLinesAndAShortReport) {
    // There are 3000 names whose prefix alternates between "mod" and "Mod", with "Twin" and "twin"
    // inserted at the front. So enabled[i + 2] is mod number i.
    std::vector<std::string> enabled;
    for (int i = 0; i < 3000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, i % 2 ? "Mod%04d" : "mod%04d", i);
        enabled.emplace_back(name);
    }
    enabled.insert(enabled.begin(), {"Twin", "twin"});
    std::string text;
    std::vector<std::string> expected;
    size_t ghosts = 0;
    // The file names the mods in reverse and in capitals, each followed by ten names that match
    // nothing. So expected lists the mods from 2999 down to 0.
    for (int i = 2999; i >= 0; --i) {
        char line[32];
        std::snprintf(line, sizeof line, "MOD%04d\n", i);
        text += line;
        expected.push_back(enabled[size_t(i) + 2]);
        for (int g = 0; g < 10; ++g, ++ghosts) text += "ghost" + std::to_string(i * 10 + g) + "\n";
    }
    // Three lines for two folders: the first two lines take Twin and then twin, in sorted order.
    // The third line finds no folder left and counts as not enabled.
    text += "TWIN\ntwin\nTwin\n";
    expected.insert(expected.end(), {"Twin", "twin"});
    std::vector<std::string> notEnabled;
    size_t more = 0;
    // Only MAX_LOGGED_NOT_ENABLED names are kept, starting with ghost29990 (i 2999, g 0), and more
    // counts the rest. The rest is every ghost plus the third twin line, minus the ones kept.
    EXPECT_EQ(vfs::OrderMods(enabled, text, &notEnabled, vfs::MAX_LOGGED_NOT_ENABLED, &more), expected);
    ASSERT_EQ(notEnabled.size(), vfs::MAX_LOGGED_NOT_ENABLED);
    EXPECT_EQ(notEnabled.front(), "ghost29990");
    EXPECT_EQ(more, ghosts + 1 - vfs::MAX_LOGGED_NOT_ENABLED);  // and the third twin line
}

TEST_F(VfsTree, BadLoadOrderFilesNeverHang) {
    WriteFile(m_mods / "one" / "x", "");
    WriteFile(m_mods / "two" / "x", "");
    const fs::path order = m_mods / "load_order.txt";

    // A FIFO as the order file is not read, and both mods still load in the default order.
    ASSERT_EQ(::mkfifo(order.c_str(), 0600), 0);  // reading it would block for ever
    InitVfs();
    EXPECT_EQ(vfs::Mods().size(), 2u);
    fs::remove(order);

    // A directory named load_order.txt counts as a third mod.
    fs::create_directory(order);
    InitVfs();
    EXPECT_EQ(vfs::Mods().size(), 3u);  // a folder of that name is just another mod
    fs::remove(order);

    std::string junk;
    // 70000 non-text bytes from a fixed formula. The "two" line after them is still honoured and
    // puts "two" first.
    for (int i = 0; i < 70000; ++i) junk += static_cast<char>((i * 2654435761u) >> 24);
    WriteFile(order, junk + "\ntwo");
    InitVfs();
    ASSERT_EQ(vfs::Mods().size(), 2u);
    EXPECT_EQ(vfs::Mods()[0].name, "two");

    // A single 10 MiB line with no line feed before "two" does not stop the later line from being
    // read.
    WriteFile(order, std::string(10 * 1024 * 1024, 'm') + "\ntwo");
    InitVfs();
    ASSERT_EQ(vfs::Mods().size(), 2u);
    EXPECT_EQ(vfs::Mods()[0].name, "two");
}

TEST_F(VfsTree, WritableAreas) {
    // userdata does not exist yet, but hdd: still maps to userdata/hdd with source "userdata". A
    // file inside it is not found, and no folder is created.
    InitVfs();  // userdata does not exist yet
    auto hdd = Find("hdd:");
    ASSERT_TRUE(hdd);
    EXPECT_EQ(hdd->host, m_user / "hdd");
    EXPECT_EQ(hdd->source, "userdata");
    EXPECT_FALSE(Find("hdd:\\save.bin"));
    EXPECT_FALSE(fs::exists(m_user));  // nothing is created

    // Once files exist in the hdd area, their names fold case just like the dump's.
    WriteFile(m_user / "hdd" / "saves" / "Slot1.BIN", "s");
    auto slot = Find("E:\\SAVES\\slot1.bin");
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->host, m_user / "hdd" / "saves" / "Slot1.BIN");
    EXPECT_EQ(slot->source, "userdata");
    // A new file lands in the existing folder as spelled on disk.
    EXPECT_EQ(vfs::WritableHostPath(*vfs::Parse("hdd:\\Saves\\SLOT2.bin", nullptr)),
              m_user / "hdd" / "saves" / "SLOT2.bin");
    // Z: writes go under userdata/cache.
    EXPECT_EQ(vfs::WritableHostPath(*vfs::Parse("z:\\a", nullptr)), m_user / "cache" / "a");
    // Mods never serve writable paths, and the game mount's writable path ignores them.
    WriteFile(m_mods / "m" / "Default.rcf", "mod");
    InitVfs();
    // Even with a mod holding Default.rcf, the writable path for d:\default.rcf is the dump's
    // file.
    EXPECT_EQ(vfs::WritableHostPath(*vfs::Parse("d:\\default.rcf", nullptr)), m_game / "Default.Rcf");
    // A default VirtualPath gives an empty writable path and locates nothing.
    EXPECT_TRUE(vfs::WritableHostPath(vfs::VirtualPath{}).empty());
    EXPECT_FALSE(vfs::Locate(vfs::VirtualPath{}));
    EXPECT_EQ(vfs::GameDir(), m_game);
    EXPECT_EQ(vfs::UserDataDir(), m_user);
}

// m1 and m2 each have an art folder in a different case. m2's EXTRA.P3D differs only in case from
// the dump's Extra.p3d.
TEST_F(VfsTree, ListingMergesModsOverTheDump) {
    WriteFile(m_mods / "m1" / "ART" / "menu.p3d", "m1");
    WriteFile(m_mods / "m2" / "art" / "EXTRA.P3D", "m2");
    WriteFile(m_mods / "m2" / "art" / "more.p3d", "m2");
    WriteFile(m_game / "Art" / "Logo.p3d", "dump");
    WriteFile(m_game / "Art" / "Extra.p3d", "dump");
    InitVfs();

    auto entries = vfs::List(*vfs::Parse("D:\\art", nullptr));
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    // Names that match without regard to case are listed once, from the highest layer. The dump's
    // Extra.p3d and Menu.P3D are hidden, which leaves four names.
    ASSERT_EQ(names.size(), 4u);
    // Highest priority first: m1, then m2 (directory order inside each), then the dump.
    EXPECT_EQ(names[0], "menu.p3d");
    EXPECT_EQ(entries[0].host, m_mods / "m1" / "ART" / "menu.p3d");
    // Within one folder the order is the directory's own, which is not sorted, so m2's two names
    // are sorted before they are compared.
    std::vector<std::string> fromM2(names.begin() + 1, names.begin() + 3);
    std::sort(fromM2.begin(), fromM2.end());
    EXPECT_EQ(fromM2, (std::vector<std::string>{"EXTRA.P3D", "more.p3d"}));
    EXPECT_EQ(names[3], "Logo.p3d");
    EXPECT_EQ(entries[3].host, m_game / "Art" / "Logo.p3d");

    // A missing folder and a path with no mount both give empty listings.
    EXPECT_TRUE(vfs::List(*vfs::Parse("d:\\nothing", nullptr)).empty());
    EXPECT_TRUE(vfs::List(vfs::VirtualPath{}).empty());
    // ART (m1), Default.Rcf, english.rcf: the dump's Art is merged away.
    EXPECT_EQ(vfs::List(*vfs::Parse("d:", nullptr)).size(), 3u);
}

// An empty pattern matches anything, and case is ignored. "?" needs exactly one character, and a
// "*" in the name is an ordinary character. A pattern ending in "." matches a name with no
// extension, and "*.*" matches a name with no dot, but "abc.*" does not match "abc".
TEST(VfsWildcard, MatchTable) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"", "anything", true},       {"*", "x.y", true},         {"*.*", "noext", true},
        {"*.bin", "DATA.BIN", true},  {"a?c", "abc", true},       {"abc.*", "abc", false},
        {"abc.", "abc", true},        {"abc*.", "abc", true},     {"*.bin", "data.bin.txt", false},
        {"*a*b", "xxaxxb", true},     {"*a*b", "xxaxxbc", false}, {"a*", "", false},
        {"?", "", false},             {"a", "ab", false},         {"ab", "a", false},
        {"*x*", "*", false},          {"a*", "A*", true},         {"*.P3D", "menu.p3d", true},
        {"m??u.*", "MENU.p3d", true}, {"**", "", true},           {"*", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vfs::MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    }
}

TEST_F(VfsTree, ContentMounts) {
    InitVfs();
    const fs::path first = m_dir.path() / "content1";
    const fs::path second = m_dir.path() / "content2";
    WriteFile(first / "Save.DAT", "1");
    WriteFile(second / "save.dat", "2");

    // Names must be 1 to 32 characters long: the 33-character name is refused and the 32-character
    // one is accepted. "/", "\" and ":" are refused anywhere in a name.
    EXPECT_FALSE(vfs::MountContent("", first));
    EXPECT_FALSE(vfs::MountContent(std::string(33, 'a'), first));
    EXPECT_TRUE(vfs::MountContent(std::string(32, 'b'), first));
    for (const char* bad : {"a/b", "a\\b", "a:b"}) EXPECT_FALSE(vfs::MountContent(bad, first)) << bad;
    EXPECT_FALSE(vfs::Parse("a:b:\\x", nullptr));

    // Content names match without regard to case, and the display keeps the first spelling, Save.
    ASSERT_TRUE(vfs::MountContent("Save", first));
    auto early = vfs::Parse("SAVE:\\save.dat", nullptr);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->Display(), "Save:\\save.dat");
    EXPECT_TRUE(early->Writable());
    EXPECT_EQ(vfs::Locate(*early)->host, first / "Save.DAT");

    // Mounting again under another case replaces the target but keeps the same mount, so earlier
    // and later paths compare equal by mount.
    ASSERT_TRUE(vfs::MountContent("SAVE", second));
    auto later = vfs::Parse("save:/save.dat", nullptr);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->mount, early->mount);
    EXPECT_EQ(later->Display(), "Save:\\save.dat");
    EXPECT_EQ(vfs::Locate(*later)->host, second / "save.dat");

    // Unmounting works under any case. New parses fail, but paths parsed earlier still locate.
    vfs::UnmountContent("sAvE");
    EXPECT_FALSE(vfs::Parse("save:\\save.dat", nullptr));
    EXPECT_TRUE(vfs::Locate(*early));  // paths made earlier keep working
    // Mounting again after the unmount still displays the first spelling, Save.
    ASSERT_TRUE(vfs::MountContent("save", first));
    EXPECT_EQ(vfs::Parse("save:\\x", nullptr)->Display(), "Save:\\x");
    // A device name wins over a content mount of the same name.
    ASSERT_TRUE(vfs::MountContent("game", first));
    // A device name wins over a content mount of the same name.
    EXPECT_EQ(vfs::Parse("game:\\x", nullptr)->Display(), "D:\\x");
}

// Folder listings are kept between lookups; a change to the folder is seen
// at once.
TEST_F(VfsTree, ListingCacheSeesChanges) {
    InitVfs();
    // The folder is aged an hour, so the listing taken for the failed NEW.BIN lookup is kept.
    AgeFolder(m_game);
    EXPECT_FALSE(Find("D:\\NEW.BIN"));  // listing of an old folder: kept

    // Writing a file changes the folder's modification time, so the next lookup lists the folder
    // again and finds new.bin.
    WriteFile(m_game / "new.bin", "n");  // the folder's time moves
    auto created = Find("D:\\NEW.BIN");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->host, m_game / "new.bin");

    AgeFolder(m_game);
    EXPECT_TRUE(Find("D:\\NEW.BIN"));
    // After aging again, the rename moves the time once more, so the old name disappears and the
    // new one resolves.
    fs::rename(m_game / "new.bin", m_game / "New2.bin");
    EXPECT_FALSE(Find("D:\\NEW.BIN"));
    EXPECT_EQ(Find("d:\\new2.BIN")->host, m_game / "New2.bin");

    // A folder replaced by another with the very same time is told apart by its inode.
    WriteFile(m_game / "Sub" / "One.bin");
    // Both Sub folders get the same exact time, down to the nanosecond, so only the inode can tell
    // the replacement from the old folder.
    AgeFolder(m_game / "Sub", 1000000000);
    EXPECT_TRUE(Find("D:\\sub\\ONE.BIN"));
    fs::rename(m_game / "Sub", m_dir.path() / "oldsub");
    WriteFile(m_game / "Sub" / "Two.bin");
    AgeFolder(m_game / "Sub", 1000000000);
    EXPECT_FALSE(Find("D:\\sub\\ONE.BIN"));
    EXPECT_EQ(Find("D:\\sub\\two.bin")->host, m_game / "Sub" / "Two.bin");
}

// The art loader looks files up on a worker thread while the main thread may
// mount content; the listing cache and the content table are shared.
TEST_F(VfsTree, LookupsFromSeveralThreads) {
    WriteFile(m_dir.path() / "dlc" / "Pack.BIN", "p");
    InitVfs();
    ASSERT_TRUE(vfs::MountContent("dlc", m_dir.path() / "dlc"));
    std::vector<std::thread> workers;
    std::vector<int> misses(4, 0);
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([this, t, &misses] {
            for (int i = 0; i < 200; ++i) {
                if (!Find(i % 2 ? "D:\\DEFAULT.RCF" : "d:\\art\\MENU.p3d")) ++misses[t];
                // A parse may fail while the main thread remounts. Only a path that parses but
                // does not locate counts as a miss.
                if (auto path = vfs::Parse("DLC:\\pack.bin", nullptr)) {
                    if (!vfs::Locate(*path)) ++misses[t];
                }
            }
        });
    }
    // The main thread keeps remounting the same folder and sometimes ages the game folder, so
    // shared entries change while the workers read them.
    for (int i = 0; i < 200; ++i) {
        vfs::MountContent("DLC", m_dir.path() / "dlc");
        if (i % 50 == 0) AgeFolder(m_game);
    }
    for (std::thread& worker : workers) worker.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(misses[t], 0) << t;
}

} // namespace
