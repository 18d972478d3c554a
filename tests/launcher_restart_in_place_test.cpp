// GAME FOLDER > CHANGE... in the single-file installer, the way a player meets
// it: a file made by velkor-make-setup-file around the real program (the build
// that accepts the synthetic dump) is started, without its execute bit as
// `sh FILE.run` or as an executable file, in a real X11 window (Xvfb). Real key
// events (xdotool, XTEST) take the row GAME FOLDER; the stand-in zenity on PATH
// answers the folder dialog with a second dump; the installer restarts in
// place with it. The restarted installer is the same process as the first,
// below the same caller, in the same unpacked folder; the caller then gets
// the installation's end: the exit code of a real installation, or the
// signal it was ended by (Ctrl-C to the caller's process group, or SIGTERM to
// the caller alone), which reaches the restarted installer.
#include "tests/support/files.h"
#include "tests/support/payload_fixture.h"
#include "tests/support/shell.h"
#include "tests/support/synthetic_dump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::Shell;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The run, step by step. Every wait is for something the program shows (its
// window, its log lines), bounded generously so that a loaded machine is only
// slower; each step notes "name value" lines in the steps file.
const char* const PLAY = R"SH(#!/bin/bash
how=$1; end=$2; file=$3; first=$4; second=$5; inst=$6; log=$7; steps=$8
note() { echo "$1" >>"$steps"; }
wait_for() { # TENTHS COMMAND...
    local limit=$1 i=0; shift
    while ! "$@" >/dev/null 2>&1; do i=$((i + 1)); [ $i -ge "$limit" ] && return 1; sleep 0.1; done
}
logged() { grep -qF -- "$1" "$log" 2>/dev/null; }
# The installer with the game folder $1 has taken in its start: the dump and
# the GPU are known, INSTALL can be taken and has the focus.
ready() {
    logged "[setup] game folder $1: compatible" && logged "[setup] GPU " &&
        { logged "[launcher] keys: the screen's main action can be taken and has the focus" ||
              logged "[launcher] keys: the focus is on the screen's main action"; }
}
# Ended: no such process, or one that has ended and waits to be reaped.
gone() { local state; state=$(ps -o stat= -p "$1"); [ -z "$state" ] || [ "${state#Z}" != "$state" ]; }
window() { timeout 300 xdotool search --sync --onlyvisible --name 'Velkor of the Ombrax' 2>/dev/null | head -n1; }
parent() { ps -o ppid= -p "$1" | tr -d ' '; }

# The caller as a terminal's foreground job: a process group of its own, and
# the signals of Ctrl-C at their defaults (a script's background job would
# ignore them, and Python ignores SIGPIPE and SIGXFSZ).
job() {
    exec python3 -c 'import os, signal, sys
for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE, signal.SIGXFSZ):
    signal.signal(s, signal.SIG_DFL)
os.setpgid(0, 0)
os.execvp(sys.argv[1], sys.argv[1:])' "$@"
}
if [ "$how" = sh ]; then
    job sh "$file" --game "$first" --install-dir "$inst" </dev/null &
else
    job "$file" --game "$first" --install-dir "$inst" </dev/null &
fi
caller=$!
# Whatever the run comes to, nothing of it outlives the test.
trap 'kill -KILL -- -$caller 2>/dev/null' EXIT
note "caller $caller"

wid=$(window)
[ -n "$wid" ] || { note "no-window"; exit 0; }
pid=$(xdotool getwindowpid "$wid")
note "group $(ps -o pgid= -p "$caller" | tr -d ' ')"
exe=$(readlink "/proc/$pid/exe")
folder=${exe%/usr/bin/VelkorLauncher}
note "first $pid"
note "first-parent $(parent "$pid")"
note "first-exe $exe"
wait_for 1800 ready "$first" || { note "not-ready"; exit 0; }
# Keys go to the window under the pointer (a corner of it, off the rows).
xdotool mousemove --window "$wid" 5 5
# From INSTALL over to the first row (INSTALL TO), down to GAME FOLDER, and
# take it.
xdotool key Tab Down Return
# The restarted installer logs its start with the new game folder.
wait_for 1800 ready "$second" || { note "no-restart"; exit 0; }
wid=$(window)
[ -n "$wid" ] || { note "no-second-window"; exit 0; }
again=$(xdotool getwindowpid "$wid")
xdotool mousemove --window "$wid" 5 5
note "second $again"
note "second-parent $(parent "$again")"
note "second-exe $(readlink "/proc/$again/exe")"
[ -d "$folder" ] && note "folder-kept"
gone "$caller" || note "caller-waits"

case $end in
install)
    # INSTALL has the focus again.
    xdotool key Return
    wait_for 3000 logged "[setup] the setup script ended (status 0)" && note "installed"
    # The finished screen's focus starts on PLAY: Down to FINISH.
    xdotool key Down Return ;;
interrupt)
    kill -INT -- "-$caller" ;;
terminate)
    kill -TERM "$caller" ;;
esac
wait_for 1200 gone "$caller" || { note "caller-still-running"; kill -KILL -- "-$caller"; }
wait "$caller"
note "exit $?"
wait_for 300 gone "$again" && note "program-gone"
[ -e "$folder" ] || note "folder-removed"
)SH";

struct Case {
    const char* name;
    const char* how;  // "sh": sh FILE.run, the file without its execute bit; "exec": ./FILE.run
    const char* end;  // "install", "interrupt" (Ctrl-C), "terminate" (SIGTERM to the caller)
    int exitCode;     // what the caller's parent sees
    const char* signalLine; // the restarted installer's log line about the signal ("" when none)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RestartInPlace : public ::testing::TestWithParam<Case> {};

// "name value" lines of the steps file; a name noted alone maps to "".
std::map<std::string, std::string> Steps(const std::string& text) {
    std::map<std::string, std::string> steps;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        steps[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return steps;
}

TEST_P(RestartInPlace, TheRestartedInstallerIsTheSameProcessAndItsCallerGetsTheEnd) {
    const Case& c = GetParam();
    std::string out;
    // scripts/bootstrap installs them.
    ASSERT_EQ(Shell("command -v xvfb-run && command -v xdotool && command -v python3", out), 0) << out;
    testsupport::TempDir t("restart-in-place");
    const fs::path home = t.path() / "home";
    const fs::path first = t.path() / "first dump";
    const fs::path second = t.path() / "second dump";
    const fs::path inst = t.path() / "Games" / "Velkor";
    const fs::path payload = t.path() / "payload";
    const fs::path file = t.path() / "Velkor Setup.run";
    const fs::path record = t.path() / "script.json";
    fs::create_directories(home / ".cache");
    std::string error;
    ASSERT_TRUE(testsupport::WriteSyntheticDump(first, error)) << error;
    ASSERT_TRUE(testsupport::WriteSyntheticDump(second, error)) << error;
    ASSERT_EQ(payload_fixture::WritePayload(
                  payload, "v7 restart",
                  payload_fixture::SampleEntries(fs::path(VELKOR_SOURCE_DIR) / "tools/setup.py", "/usr/bin/python3")),
              "");
    ASSERT_EQ(Shell(Quote(fs::path(VELKOR_BUILD_DIR) / "velkor-make-setup-file") + " --start-script " +
                        Quote(fs::path(VELKOR_SOURCE_DIR) / "scripts/release-image/start.sh") + " --program " +
                        Quote(VELKOR_SYNTHETIC_LAUNCHER_BIN) + " --level 1 --out " + Quote(file) + " " +
                        Quote(payload),
                    out),
              0)
        << out;
    fs::permissions(file, std::string(c.how) == "sh" ? fs::perms(0644) : fs::perms(0755));
    // The player picks the second dump in the desktop's folder dialog.
    std::ofstream(t.path() / "answers") << "0 " << second.string() << "\n";
    std::ofstream(t.path() / "play.sh") << PLAY;

    const fs::path log = home / ".cache" / "VelkorSetup.log";
    const fs::path steps = t.path() / "steps.txt";
    const std::string command =
        "cd " + Quote(t.path()) + " && env -i PATH=" + Quote(fs::path(VELKOR_SOURCE_DIR) / "tests/support/bin") +
        ":/usr/bin:/bin HOME=" + Quote(home) + " XDG_CONFIG_HOME=" + Quote(home / ".config") +
        " XDG_DATA_HOME=" + Quote(home / ".local/share") + " XDG_CACHE_HOME=" + Quote(home / ".cache") +
        " TMPDIR=" + Quote(t.path()) +
        " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus VELKOR_SETUP_LANGUAGE=en SDL_VIDEO_DRIVER=x11"
        " SDL_AUDIO_DRIVER=dummy VELKOR_GPU_VENDOR=amd VELKOR_STANDIN_SPEED=4 ASAN_OPTIONS=detect_leaks=0"
        " VELKOR_STANDIN_RECORD=" + Quote(record) + " STANDIN_ANSWERS=" + Quote(t.path() / "answers") +
        " STANDIN_LOG=" + Quote(t.path() / "standin.log") +
        " /usr/bin/xvfb-run -a -s '-screen 0 1600x900x24' bash " + Quote(t.path() / "play.sh") + " " + c.how + " " +
        c.end + " " + Quote(file) + " " + Quote(first) + " " + Quote(second) + " " + Quote(inst) + " " +
        Quote(log) + " " + Quote(steps);
    ASSERT_EQ(Shell(command, out), 0) << out;

    const std::string stepsText = ReadFile(steps);
    const std::string logText = ReadFile(log);
    const std::string why = "steps:\n" + stepsText + "log:\n" + logText + "dialog:\n" +
                            ReadFile(t.path() / "standin.log") + "output:\n" + out;
    std::map<std::string, std::string> s = Steps(stepsText);
    ASSERT_FALSE(s["first"].empty()) << why;
    // The program runs below the caller, which leads a process group.
    EXPECT_EQ(s["group"], s["caller"]) << why;
    EXPECT_EQ(s["first-parent"], s["caller"]) << why;
    EXPECT_TRUE(Has(s["first-exe"], (home / ".cache/velkor-setup/run.").string())) << why;
    // The restart: the same process, still below the caller, the same program
    // file in the same unpacked folder, which is kept through it; the caller
    // still waits for the end.
    ASSERT_TRUE(s.count("second")) << why;
    EXPECT_EQ(s["second"], s["first"]) << why;
    EXPECT_EQ(s["second-parent"], s["caller"]) << why;
    EXPECT_EQ(s["second-exe"], s["first-exe"]) << why;
    EXPECT_TRUE(s.count("folder-kept")) << why;
    EXPECT_TRUE(s.count("caller-waits")) << why;

    // The end reaches the caller; the program and its folder are gone.
    EXPECT_EQ(s["exit"], std::to_string(c.exitCode)) << why;
    EXPECT_TRUE(s.count("program-gone")) << why;
    EXPECT_TRUE(s.count("folder-removed")) << why;
    if (*c.signalLine) {
        EXPECT_TRUE(Has(logText, c.signalLine)) << why;
    }

    if (std::string(c.end) == "install") {
        // Installed from the second dump, into the folder given at the start.
        EXPECT_TRUE(s.count("installed")) << why;
        EXPECT_EQ(ReadFile(inst / ".velkorrecomp_version"), "v7 restart\n") << why;
        EXPECT_EQ(ReadFile(inst / "VelkorRecomp/data/deep/er/still deeper/ação.txt"), "acentuação\n") << why;
        EXPECT_TRUE(Has(ReadFile(inst / "setup.log"), "All done.")) << ReadFile(inst / "setup.log");
        const std::string script = ReadFile(record);
        EXPECT_TRUE(Has(script, "\"" + second.string() + "\"")) << script;
        EXPECT_FALSE(Has(script, "\"" + first.string() + "\"")) << script;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RestartInPlace,
    ::testing::Values(Case{"ShWithoutExecuteBitInstalls", "sh", "install", 0, ""},
                      Case{"ExecutableFileCtrlC", "exec", "interrupt", 130, "[launcher] signal "},
                      Case{"ShWithoutExecuteBitSigterm", "sh", "terminate", 143, "[launcher] signal 15 (Terminated): quitting"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
