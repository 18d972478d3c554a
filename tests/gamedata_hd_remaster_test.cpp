// HD remaster data: which folder is chosen, whether it covers the whole game,
// and what start-up does with the mod list and the log.
#include "tests/support/files.h"
#include "tests/support/flow_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/fs/vfs.h"
#include "runtime/paths.h"
#include "runtime/settings/hd_remaster.h"
#include "runtime/settings/settings.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Tests how the HD remaster folder is chosen under the data folder and what start-up does with it.
// The table test builds folder layouts in temporary directories and checks FindHdRemasterDir and
// HasRemasterData directly. StartUp runs itself again as a child through flow_support::RunInApp,
// once per scenario. The child, recognised by APP_VARIABLE in its environment, initialises paths,
// vfs and settings inside the prepared folder and checks them. The parent then reads the
// "[remaster]" lines the child wrote to VelkorSetup.log. WHOLE and LEVEL1 are relative to the data
// folder.
const fs::path WHOLE = "remaster_full/mods/remaster_full";
const fs::path LEVEL1 = "remaster_l1/mods_final/remaster_l1_final";

// The whole-game folder wins when both folders hold data. Level 1 is chosen only when it alone
// does. With no data the choice still falls back to WHOLE, but HasRemasterData reports false. An
// rcf or hd_textures subfolder counts as data, while empty folders or an rcf that is a plain file
// do not.
TEST(HdRemaster, FolderChoiceTable) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;  // made under the data folder
        std::vector<std::string> files;
        fs::path chosen;
        bool data;
    } cases[] = {
        {"both", {"remaster_full/mods/remaster_full/rcf", "remaster_l1/mods_final/remaster_l1_final/rcf"}, {}, WHOLE, true},
        {"level 1 only", {"remaster_l1/mods_final/remaster_l1_final/hd_textures"}, {}, LEVEL1, true},
        {"none", {}, {}, WHOLE, false},
        {"empty folders", {"remaster_full/mods/remaster_full", "remaster_l1/mods_final/remaster_l1_final"}, {}, WHOLE,
         false},
        {"rcf is a file", {}, {"remaster_full/mods/remaster_full/rcf"}, WHOLE, false},
        {"whole game textures only", {"remaster_full/mods/remaster_full/hd_textures"}, {}, WHOLE, true},
    };
    for (const Case& c : cases) {
        TempDir data("remaster");
        for (const std::string& folder : c.folders) fs::create_directories(data / folder);
        for (const std::string& file : c.files) WriteFile(data / file);
        const fs::path chosen = settings::FindHdRemasterDir(data.path());
        EXPECT_EQ(chosen, data.path() / c.chosen) << c.name;
        EXPECT_EQ(settings::HasRemasterData(chosen), c.data) << c.name;
    }
    // An empty path has no data.
    EXPECT_FALSE(settings::HasRemasterData(""));
}

// Only lines ending in '\n' are collected, because a last line without a newline never ends the
// loop body. compare with length 10 checks that the line starts with the tag.
std::vector<std::string> RemasterLines(const fs::path& app) {
    std::vector<std::string> lines;
    const std::string log = ReadFile(app / "VelkorSetup.log");
    for (size_t start = 0, nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1) {
        if (log.compare(start, 10, "[remaster]") == 0) lines.push_back(log.substr(start, nl - start));
    }
    return lines;
}

// Each child starts with its own once-only values. Scenario "level1": the
// data folder has the first-level folder only, the mods folder a pack whose
// name says remaster; "forced": VELKOR_HD_REMASTER_DIR names an empty folder.
TEST(HdRemaster, StartUp) {
    // This branch runs only in the child, where RunInApp has set the variable to the prepared
    // folder.
    if (const char* app = std::getenv(flow_support::APP_VARIABLE)) {
        const fs::path root(app);
        const std::string scenario = ReadFile(root / "scenario");
        std::vector<std::string> args{"program", "--data", (root / "data").string(), "--mods",
                                      (root / "mods").string(), "--userdata", (root / "userdata").string()};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        // Command-line style arguments point paths' data, mods and user-data folders into the
        // prepared folder. vfs then gets the game folder and those folders, so EnableHdRemaster
        // can append to vfs::Mods().
        paths::Init(static_cast<int>(argv.size()), argv.data(), false);
        vfs::Init(vfs::Config{root / "game", paths::Mods(), paths::UserData()});
        // VELKOR_HD_REMASTER_DIR overrides the search and names an empty folder. The remaster is
        // therefore unavailable, and switching it on must only log that it plays without it.
        if (scenario == "forced") {
            EXPECT_EQ(settings::HdRemasterDir(), root / "elsewhere");
            EXPECT_FALSE(settings::HdRemasterAvailable());
            EXPECT_FALSE(settings::HdRemasterWholeGame());
            setenv("VELKOR_SETTINGS", "graphics.hd_remaster=true", 1);
            settings::Load(paths::UserData());
            settings::EnableHdRemaster();
            return;
        }
        // Only LEVEL1 has an rcf folder, so it is chosen, and it does not count as the whole game.
        EXPECT_EQ(settings::HdRemasterDir(), root / "data" / LEVEL1);
        EXPECT_TRUE(settings::HdRemasterAvailable());
        EXPECT_FALSE(settings::HdRemasterWholeGame());

        settings::Load(paths::UserData());  // hd_remaster = false
        settings::Values v = settings::Get();
        v.hdRemaster = true;
        // hd_remaster can only take effect after a restart, and with the data present turning it
        // on asks for one.
        EXPECT_TRUE(settings::NeedsRestart(v));  // the data is there
        // With the setting off nothing is appended, so only the pack found in the mods folder
        // stays. The pack's name makes start-up log the warning line.
        settings::EnableHdRemaster();
        EXPECT_EQ(vfs::Mods().size(), 1u);  // the pack stays

        // VELKOR_SETTINGS overrides the settings file on the next Load. Enabling then appends the
        // remaster as a mod named after its last folder.
        setenv("VELKOR_SETTINGS", "graphics.hd_remaster=true", 1);
        settings::Load(paths::UserData());
        settings::EnableHdRemaster();
        ASSERT_EQ(vfs::Mods().size(), 2u);
        EXPECT_EQ(vfs::Mods().back().name, "remaster_l1_final");
        EXPECT_EQ(vfs::Mods().back().root, root / "data" / LEVEL1);
        // A second call must not add the folder twice; it logs "already in the mod list" instead.
        settings::EnableHdRemaster();
        EXPECT_EQ(vfs::Mods().size(), 2u);
        return;
    }
    // The parent prepares one folder per scenario. The mods pack and the "elsewhere" folder are
    // made in both scenarios, but only "forced" points the override at "elsewhere".
    for (const char* scenario : {"level1", "forced"}) {
        TempDir dir("remaster-startup");
        WriteFile(dir / "scenario", scenario);
        fs::create_directories(dir / "data" / LEVEL1 / "rcf");
        fs::create_directories(dir / "mods" / "MyRemasterPack");
        fs::create_directories(dir / "elsewhere");
        fs::create_directories(dir / "game");
        // The override is set before the child starts so that the child inherits it.
        if (std::string(scenario) == "forced") setenv("VELKOR_HD_REMASTER_DIR", (dir / "elsewhere").c_str(), 1);
        std::string output;
        const int status = flow_support::RunInApp(dir.path(), "HdRemaster.StartUp", output);
        // It is unset right away so that it cannot reach the next scenario or later tests in this
        // process.
        unsetenv("VELKOR_HD_REMASTER_DIR");
        ASSERT_EQ(status, 0) << output;
        const std::string level1 = (dir / "data" / LEVEL1).string();
        std::vector<std::string> expected;
        // The lines must come in this order: the warning from the first enable, then the mod being
        // added, then the refusal of the duplicate.
        if (std::string(scenario) == "level1") {
            expected = {
                "[remaster] WARNING: the mod \"MyRemasterPack\" (" + (dir / "mods" / "MyRemasterPack").string() +
                    ") is in the mods folder and is loaded even with graphics.hd_remaster = false",
                "[remaster] HD AI Remaster on: mod " + level1,
                "[remaster] HD AI Remaster: " + level1 + " is already in the mod list",
            };
        } else {
            expected = {"[remaster] graphics.hd_remaster = true, but " + (dir / "elsewhere").string() +
                        " has no remaster data: playing without it"};
        }
        EXPECT_EQ(RemasterLines(dir.path()), expected) << scenario;
    }
}

} // namespace
