// The installer in a real X11 window (Xvfb, SDL's X11 driver) played with the
// keyboard alone: real key events typed with xdotool (XTEST), as a player's
// keyboard would send them. The program built for the synthetic dump runs
// without a payload from a release folder of its own with the stand-in setup
// script (its slow demonstration run). Down runs through the rows into the
// menu, Enter takes INSTALL; Escape asks "Stop the installation?" and Escape
// again keeps installing; Escape, Right and Enter stop; on the stopped screen
// Down twice and Enter take EXIT. Both logs say that the player stopped it.
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using testsupport::Quote;
using testsupport::Shell;
using testsupport::ReadFile;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(WindowKeys, AWholeRunWithTheKeyboardInARealWindow) {
    std::string out;
    // scripts/bootstrap installs both.
    ASSERT_EQ(Shell("command -v xvfb-run && command -v xdotool", out), 0) << "xvfb-run or xdotool missing";
    testsupport::TempDir t("window-keys");
    const fs::path app = t.path() / "app";
    const fs::path dump = t.path() / "dump";
    fs::create_directories(app / "tools");
    fs::create_directories(t.path() / "home");
    fs::copy_file(VELKOR_SYNTHETIC_LAUNCHER_BIN, app / "VelkorLauncher");
    fs::copy_file(fs::path(VELKOR_SOURCE_DIR) / "tools/setup.py", app / "tools/setup.py");
    ASSERT_EQ(Shell(Quote(fs::path(VELKOR_BUILD_DIR) / "velkor-make-dump") + " " + Quote(dump), out), 0) << out;

    // Each step waits for what the program itself shows it has done (bounded
    // generously, so a loaded machine is only slower) and notes itself in
    // steps.txt; keys are never paced by the clock: the screen takes queued
    // key presses one at a time, in order.
    const std::string home = (t.path() / "home").string();
    std::ofstream(t.path() / "play.sh") << R"SH(#!/bin/sh
app=$1; dump=$2; steps=$3
note() { echo "$1" >> "$steps"; echo "$(date +%s.%N) $1" >> "$steps.times"; }
wait_for() { # command, tenths of a second
    i=0; while ! sh -c "$1" >/dev/null 2>&1; do i=$((i+1)); [ $i -ge $2 ] && return 1; sleep 0.1; done; return 0
}
logged() { echo "grep -q '$1' '$app/VelkorSetup.log'"; }
"$app/VelkorLauncher" --game "$dump" &
pid=$!
wid=$(xdotool search --sync --name 'Velkor of the Ombrax') || { note "no window"; kill $pid; exit 3; }
note "window"
xdotool mousemove --window "$wid" 5 5
# The prerequisite check has come and gone, and the frame loop has taken in
# its answer (it logs so).
wait_for "$(logged '\[setup\] prerequisite check: ')" 600 && note "checked"
# INSTALL has the focus once it can be taken: Down to EXIT, on into the rows,
# through their seven to the last and on to INSTALL again, Return.
xdotool key Down Down Down Down Down Down Down Down Down Return
wait_for "grep -q '@@step 1' '$app/setup.log'" 600 && note "installing"
xdotool key Escape Escape Escape Right Return
wait_for "grep -q 'stopped by the player' '$app/setup.log'" 300 && note "stopped"
# The script's end taken in: the screen shows the stopped installation.
wait_for "$(logged '\[setup\] the setup script ended (status [0-9]*): stopped')" 300 && note "ended"
# The stopped screen's focus starts on EXIT: Up to OPEN LOG, Down back, Return.
xdotool key Up; sleep 0.2; xdotool key Down; sleep 0.2; xdotool key Return
i=0; while kill -0 $pid 2>/dev/null; do i=$((i+1)); [ $i -ge 600 ] && { note "still running"; kill $pid; }; sleep 0.1; done
wait $pid
note "exit $?"
)SH";
    const std::string command =
        "cd " + Quote(t.path()) + " && env -i PATH='/usr/bin:/bin' HOME='" + home + "' XDG_CONFIG_HOME='" + home +
        "/.config' XDG_DATA_HOME='" + home + "/.local/share' XDG_CACHE_HOME='" + home + "/.cache' TMPDIR=" +
        Quote(t.path()) +
        " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus VELKOR_SETUP_LANGUAGE=en SDL_VIDEO_DRIVER=x11"
        " VELKOR_STANDIN_SPEED=0.05 VELKOR_STANDIN_RECORD=" + Quote(app / "check.json") +
        " /usr/bin/xvfb-run -a -s '-screen 0 1600x900x24' sh " + Quote(t.path() / "play.sh") + " " + Quote(app) +
        " " + Quote(dump) + " " + Quote(t.path() / "steps.txt");
    ASSERT_EQ(Shell(command, out), 0) << out;
    const std::string steps = ReadFile(t.path() / "steps.txt") + "(times)\n" + ReadFile(t.path() / "steps.txt.times");
    EXPECT_TRUE(Has(steps, "checked\n")) << steps;
    EXPECT_TRUE(Has(steps, "installing\n")) << steps;
    EXPECT_TRUE(Has(steps, "stopped\n")) << steps;
    EXPECT_TRUE(Has(steps, "ended\n")) << steps;
    EXPECT_TRUE(Has(steps, "exit 0\n")) << steps << ReadFile(app / "VelkorSetup.log");
    const std::string setupLog = ReadFile(app / "setup.log");
    EXPECT_TRUE(Has(setupLog, "@@step 1")) << setupLog;
    EXPECT_TRUE(Has(setupLog, "Installation stopped by the player.\n")) << setupLog;
    EXPECT_TRUE(Has(ReadFile(app / "VelkorSetup.log"), "[setup] the player stopped the installation while the setup script ran"))
        << ReadFile(app / "VelkorSetup.log");
}

} // namespace
