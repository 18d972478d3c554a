// Unattended end-to-end runs of the real program (the build that accepts the
// synthetic dump) on SDL's offscreen video driver: --autostart --autofinish
// --shots in single-file mode and without a payload, with the stand-in setup
// script doing the work. Checked from outside: exit status, the numbered
// screenshot series, setup.log and VelkorSetup.log.
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/payload_fixture.h"
#include "tests/support/synthetic_dump.h"

namespace fs = std::filesystem;
using payload_fixture::TempDir;

extern char** environ;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Names of the PNG files in `folder`, sorted.
std::vector<std::string> Shots(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The pixel size in a PNG file's header; 0 x 0 when it is not a PNG.
std::pair<uint32_t, uint32_t> PngSize(const fs::path& file) {
    const std::string data = ReadFile(file);
    if (data.size() < 33 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data.compare(12, 4, "IHDR") != 0) {
        return {0, 0};
    }
    const auto word = [&](size_t at) {
        return (uint32_t(uint8_t(data[at])) << 24) | (uint32_t(uint8_t(data[at + 1])) << 16) |
               (uint32_t(uint8_t(data[at + 2])) << 8) | uint32_t(uint8_t(data[at + 3]));
    };
    return {word(16), word(20)};
}

// What one run left behind.
struct RunResult {
    int status = -1;      // exit status; -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, 0 when it exited
    std::string output;   // stdout and stderr
};

// One machine-wide environment for the program: offscreen video, no display,
// a private HOME and XDG folders, English, a GPU that needs no DLSS decision.
class UnattendedRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        dump = tmp.path() / "dump";
        ASSERT_TRUE(testsupport::WriteSyntheticDump(dump, error)) << error;
        home = tmp.path() / "home";
        shots = tmp.path() / "shots";
        env = {
            {"SDL_VIDEO_DRIVER", "offscreen"},
            {"SDL_AUDIO_DRIVER", "dummy"},
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_DATA_HOME", (home / ".local/share").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"VELKOR_SETUP_LANGUAGE", "en"},
            {"VELKOR_GPU_VENDOR", "amd"},
            {"VELKOR_STANDIN_SPEED", "4"},
            // Under AddressSanitizer: the Vulkan driver that the GPU detection
            // loads and unloads keeps an allocation of its own, which would
            // fail every single-file run; the screen code is leak-checked in
            // process by the other screen tests.
            {"ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                                 ":detect_leaks=0"},
        };
        for (const char* sub : {".config", ".local/share", ".cache", "Desktop"}) fs::create_directories(home / sub);
    }

    // Copies the program to `exe` (made executable).
    static void InstallProgram(const fs::path& exe) {
        fs::create_directories(exe.parent_path());
        fs::copy_file(VELKOR_SYNTHETIC_LAUNCHER_BIN, exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }

    // A single-file image: image/usr/bin/VelkorLauncher beside image/payload.
    fs::path MakeImage(const std::string& tag) {
        const fs::path image = tmp.path() / "image";
        const fs::path exe = image / "usr" / "bin" / "VelkorLauncher";
        InstallProgram(exe);
        const auto entries = payload_fixture::SampleEntries(fs::path(VELKOR_SOURCE_DIR) / "tools" / "setup.py",
                                                            Python());
        EXPECT_EQ(payload_fixture::WritePayload(image / "payload", tag, entries), "");
        return exe;
    }

    // An image whose payload is laid out by hand and not indexed yet: the
    // program, payload/tools/setup.py and the toolchain's python3 holding
    // `python3Text`.
    fs::path MakeUnindexedImage(const std::string& python3Text) {
        const fs::path exe = tmp.path() / "image" / "usr" / "bin" / "VelkorLauncher";
        InstallProgram(exe);
        const fs::path payload = tmp.path() / "image" / "payload";
        fs::create_directories(payload / "tools");
        fs::copy_file(fs::path(VELKOR_SOURCE_DIR) / "tools" / "setup.py", payload / "tools" / "setup.py");
        WriteFile(payload / "toolchain" / "python" / "bin" / "python3", python3Text);
        fs::permissions(payload / "toolchain" / "python" / "bin" / "python3", fs::perms::owner_all);
        return exe;
    }

    // An unpacked release folder: the program, tools/setup.py and the
    // toolchain's interpreter.
    fs::path MakeRelease() {
        const fs::path release = tmp.path() / "release";
        const fs::path exe = release / "VelkorLauncher";
        InstallProgram(exe);
        fs::create_directories(release / "tools");
        fs::copy_file(fs::path(VELKOR_SOURCE_DIR) / "tools" / "setup.py", release / "tools" / "setup.py");
        fs::create_directories(release / "toolchain" / "python" / "bin");
        fs::create_symlink(Python(), release / "toolchain" / "python" / "bin" / "python3");
        return exe;
    }

    static fs::path Python() {
        for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3", "/bin/python3"}) {
            if (access(candidate, X_OK) == 0) return candidate;
        }
        return {};
    }

    // Starts `exe` with `args` in the test environment, its output on the
    // returned descriptor; killed after `limit` seconds so that a hung program
    // fails the test instead of the suite.
    pid_t Launch(const fs::path& exe, const std::vector<std::string>& args, int& output, unsigned limit = 180) {
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || env.count(name)) continue;
            envText.push_back(entry);
        }
        for (const auto& [name, value] : env) {
            if (!value.empty()) envText.push_back(name + "=" + value);
        }
        std::vector<std::string> argText = {exe.string()};
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        int pipeFd[2];
        output = -1;
        if (pipe(pipeFd) != 0) return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(pipeFd[1], 1);
            dup2(pipeFd[1], 2);
            close(pipeFd[0]);
            close(pipeFd[1]);
            alarm(limit);
            execve(argv[0], argv.data(), envp.data());
            _exit(126);
        }
        close(pipeFd[1]);
        output = pipeFd[0];
        return pid;
    }

    // Reads the output of a launched program until it ends and waits for it.
    RunResult Collect(pid_t pid, int output) {
        RunResult run;
        char chunk[4096];
        ssize_t got;
        while ((got = read(output, chunk, sizeof chunk)) > 0) run.output.append(chunk, size_t(got));
        close(output);
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        // Built with the undefined-behaviour checker, the program reports here.
        EXPECT_EQ(run.output.find("runtime error:"), std::string::npos) << run.output;
        return run;
    }

    RunResult Start(const fs::path& exe, const std::vector<std::string>& args) {
        int output = -1;
        const pid_t pid = Launch(exe, args, output);
        if (pid <= 0) return RunResult();
        return Collect(pid, output);
    }

    TempDir tmp{"velkor-unattended"};
    fs::path dump;
    fs::path home;
    fs::path shots;
    std::map<std::string, std::string> env;
};

// The series' files match "NN_name.png" numbered 01, 02, ... without gaps.
void ExpectNumbered(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "%02zu_", i + 1);
        EXPECT_EQ(names[i].substr(0, 3), prefix) << names[i];
    }
}

// "NN_stem.png" -> "stem"; empty when the name has another form.
std::string Stem(const std::string& name) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.size() < 8 || !digit(name[0]) || !digit(name[1]) || name[2] != '_' ||
        name.compare(name.size() - 4, 4, ".png") != 0) {
        return "";
    }
    return name.substr(3, name.size() - 7);
}

// Some picture of a running step: "NN_step_K.png".
bool HasStepShot(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [](const std::string& n) {
        const std::string stem = Stem(n);
        return stem.size() > 5 && stem.compare(0, 5, "step_") == 0 &&
               stem.find_first_not_of("0123456789", 5) == std::string::npos;
    });
}

TEST_F(UnattendedRun, SingleFileInstallsAndPhotographsEveryState) {
    const fs::path exe = MakeImage("v1.2-demo");
    const fs::path installDir = tmp.path() / "Games" / "Velkor";
    const RunResult run = Start(exe, {"--game", dump.string(), "--install-dir", installDir.string(), "--autostart",
                                "--autofinish", "--shots", shots.string()});
    ASSERT_EQ(run.status, 0) << run.output << ReadFile(exe.parent_path() / "VelkorSetup.log");

    const std::vector<std::string> names = Shots(shots);
    ExpectNumbered(names);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "01_setup.png");
    EXPECT_TRUE(HasStepShot(names));
    EXPECT_EQ(Stem(names.back()), "done") << names.back();
    // Every picture has the window's size (the window is as large as the
    // offscreen display allows, at most 1280 x 720 units).
    const auto size = PngSize(shots / names.front());
    EXPECT_GE(size.first, 800u);
    EXPECT_GE(size.second, 480u);
    for (const std::string& name : names) EXPECT_EQ(PngSize(shots / name), size) << name;

    // setup.log holds the script's own lines, protocol lines included.
    const std::string setupLog = ReadFile(installDir / "setup.log");
    EXPECT_NE(setupLog.find("@@step 1"), std::string::npos) << setupLog;
    EXPECT_NE(setupLog.find("All done."), std::string::npos) << setupLog;

    // VelkorSetup.log beside the program: one "ok" line per picture.
    const std::string log = ReadFile(exe.parent_path() / "VelkorSetup.log");
    for (const std::string& name : names) {
        EXPECT_NE(log.find("[setup] screenshot " + (shots / name).string() + ": ok"), std::string::npos) << name;
    }
    EXPECT_EQ(log.find(": failed"), std::string::npos) << log;
    // The finished installation wrote the shortcuts asked for by default.
    EXPECT_TRUE(fs::exists(home / ".local/share/applications/velkorrecomp-velkorlumen.desktop"));
}

TEST_F(UnattendedRun, WithoutPayloadBuildsInItsReleaseFolder) {
    const fs::path exe = MakeRelease();
    const RunResult run = Start(exe, {"--game", dump.string(), "--autostart", "--autofinish", "--shots", shots.string()});
    ASSERT_EQ(run.status, 0) << run.output << ReadFile(exe.parent_path() / "VelkorSetup.log");

    const std::vector<std::string> names = Shots(shots);
    ExpectNumbered(names);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "01_setup.png");
    EXPECT_TRUE(HasStepShot(names));
    EXPECT_EQ(Stem(names.back()), "done") << names.back();

    const std::string setupLog = ReadFile(exe.parent_path() / "setup.log");
    EXPECT_NE(setupLog.find("@@step 9"), std::string::npos) << setupLog;
    const std::string log = ReadFile(exe.parent_path() / "VelkorSetup.log");
    EXPECT_NE(log.find("[setup] screenshot"), std::string::npos) << log;
    // No payload, no finished single-file installation: no shortcut.
    EXPECT_FALSE(fs::exists(home / ".local/share/applications/velkorrecomp-velkorlumen.desktop"));
}

TEST_F(UnattendedRun, AnImageIndexedByVelkorMakePayloadInstalls) {
    // The payload folder as a release would lay it out, indexed by our tool.
    const fs::path exe = MakeUnindexedImage("#!/bin/sh\nexec " + Python().string() + " \"$@\"\n");
    const fs::path payload = tmp.path() / "image" / "payload";
    WriteFile(payload / "docs" / "read me.txt", "ação\n");
    WriteFile(payload / "modding" / "tool.bin", std::string(5000, 'm'));
    fs::create_symlink("read me.txt", payload / "docs" / "README");
    const std::string tool = std::string(VELKOR_BUILD_DIR) + "/velkor-make-payload";
    ASSERT_EQ(std::system(("'" + tool + "' --tag 'v2 demo' --component modding=modding '" + payload.string() +
                           "' >/dev/null")
                              .c_str()),
              0);
    const std::string index = ReadFile(payload / ".velkorrecomp_payload");
    EXPECT_EQ(index.rfind("tag v2 demo\n", 0), 0u) << index;
    EXPECT_NE(index.find("file modding 5000 modding/tool.bin\n"), std::string::npos) << index;
    EXPECT_NE(index.find("link base docs/README\tread me.txt\n"), std::string::npos) << index;

    const fs::path installDir = tmp.path() / "inst";
    const RunResult run = Start(exe, {"--game", dump.string(), "--install-dir", installDir.string(), "--autostart",
                                      "--autofinish", "--shots", shots.string()});
    ASSERT_EQ(run.status, 0) << run.output << ReadFile(exe.parent_path() / "VelkorSetup.log");
    const fs::path root = installDir / "VelkorRecomp";
    EXPECT_EQ(ReadFile(root / "docs" / "read me.txt"), "ação\n");
    EXPECT_TRUE(fs::is_symlink(root / "docs" / "README"));
    EXPECT_FALSE(fs::exists(root / "modding" / "tool.bin")) << "left out without ASSETS FOR MODDING";
    EXPECT_EQ(ReadFile(installDir / ".velkorrecomp_version"), "v2 demo\n");
}

TEST_F(UnattendedRun, AFailingScriptEndsWithStatusOneAndAFailedShot) {
    const fs::path exe = MakeImage("");
    env["VELKOR_STANDIN_SCRIPT"] = "fail";
    const fs::path installDir = tmp.path() / "inst";
    const RunResult run = Start(exe, {"--game", dump.string(), "--install-dir", installDir.string(), "--autostart",
                                "--autofinish", "--shots", shots.string()});
    EXPECT_EQ(run.status, 1) << run.output;
    const std::vector<std::string> names = Shots(shots);
    ExpectNumbered(names);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(Stem(names.back()), "failed") << names.back();
    EXPECT_NE(ReadFile(installDir / "setup.log").find("something broke"), std::string::npos);
    EXPECT_FALSE(fs::exists(home / ".local/share/applications/velkorrecomp-velkorlumen.desktop"));
}

TEST_F(UnattendedRun, AMessageDialogUnderAutofinishEndsWithStatusOne) {
    const fs::path exe = MakeImage("");
    // The install folder's parent is a file: the folder cannot be made, and
    // the installer says so in its message dialog.
    WriteFile(tmp.path() / "blocker", "not a folder");
    const fs::path installDir = tmp.path() / "blocker" / "inst";
    const RunResult run = Start(exe, {"--game", dump.string(), "--install-dir", installDir.string(), "--autostart",
                                "--autofinish", "--shots", shots.string()});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_FALSE(fs::exists(installDir));
    // Nothing ran: the series has only the setup screen.
    const std::vector<std::string> names = Shots(shots);
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) EXPECT_NE(name.find("setup"), std::string::npos) << name;
}

// The state letter of process `pid` (R, S, T, Z, ...); 0 when it is gone.
char State(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : 0;
}

// Whether process `pid` exists and is not a zombie.
bool Alive(pid_t pid) {
    const char state = State(pid);
    return state != 0 && state != 'Z';
}

// Waits up to `limit` for `ready` to hold.
template <class F> bool Within(std::chrono::milliseconds limit, F ready) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The number after `key` in `text`; 0 when it is not there.
pid_t NumberAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

TEST_F(UnattendedRun, EverySignalThatEndsTheRunGivesANonZeroStatusAndLeavesNoScript) {
    struct Case {
        const char* name;
        const char* plan; // the stand-in's plan; it reports "@@step 6" once it runs
        int signal;
        int status;       // -1: the program itself was ended by the signal
    };
    const Case cases[] = {
        {"SIGTERM while the script runs", R"([{"line": "@@step 6"}, {"hang": true}])", SIGTERM, 143},
        {"SIGINT while the script runs", R"([{"line": "@@step 6"}, {"hang": true}])", SIGINT, 130},
        {"SIGHUP while the script runs", R"([{"line": "@@step 6"}, {"hang": true}])", SIGHUP, 129},
        {"SIGTERM while the script ignores SIGTERM", R"([{"ignore": "TERM"}, {"line": "@@step 6"}, {"hang": true}])",
         SIGTERM, 143},
        {"SIGKILL while the script runs", R"([{"line": "@@step 6"}, {"hang": true}])", SIGKILL, -1},
    };
    const fs::path exe = MakeImage("");
    const fs::path installDir = tmp.path() / "inst";
    const fs::path plan = tmp.path() / "plan.json";
    const fs::path record = tmp.path() / "record.json";
    env["VELKOR_STANDIN_PLAN"] = plan.string();
    env["VELKOR_STANDIN_RECORD"] = record.string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(plan, c.plan);
        fs::remove(record);
        fs::remove(installDir / "setup.log");
        int output = -1;
        const pid_t pid =
            Launch(exe, {"--game", dump.string(), "--install-dir", installDir.string(), "--autostart", "--autofinish"},
                   output, 60);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(Within(std::chrono::seconds(40), [&] {
            return ReadFile(installDir / "setup.log").find("@@step 6") != std::string::npos;
        }));
        const pid_t script = NumberAfter(ReadFile(record), "\"pid\": ");
        ASSERT_GT(script, 0);
        ASSERT_TRUE(Alive(script));
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, c.signal);
        const RunResult run = Collect(pid, output);
        EXPECT_EQ(run.status, c.status) << run.output;
        if (c.status < 0) {
            EXPECT_EQ(run.signal, c.signal);
        }
        // A script that ignores SIGTERM is ended a few seconds later.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
        EXPECT_TRUE(Within(std::chrono::seconds(3), [&] { return !Alive(script); })) << "the script still runs";
        kill(script, SIGKILL);
    }
}

TEST_F(UnattendedRun, SigtermDuringTheCopyGivesANonZeroStatus) {
    // A payload large enough that the copy is still going when the signal comes.
    const fs::path image = tmp.path() / "image";
    const fs::path exe = image / "usr" / "bin" / "VelkorLauncher";
    InstallProgram(exe);
    ASSERT_EQ(payload_fixture::WriteBulkPayload(image / "payload", 32, 512ull << 20, ""), "");
    const fs::path installDir = tmp.path() / "inst";
    int output = -1;
    const pid_t pid = Launch(
        exe, {"--game", dump.string(), "--install-dir", installDir.string(), "--autostart", "--autofinish"}, output, 60);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Within(std::chrono::seconds(40), [&] { return fs::exists(installDir / "VelkorRecomp"); }));
    // Held still while the signal is sent: the copy has not ended (it logs
    // its end), so the signal comes during the copy however busy the machine is.
    const fs::path log = exe.parent_path() / "VelkorSetup.log";
    kill(pid, SIGSTOP);
    ASSERT_TRUE(Within(std::chrono::seconds(5), [&] { return State(pid) == 'T'; }));
    EXPECT_EQ(ReadFile(log).find("[setup] extraction to"), std::string::npos) << "the copy had ended already";
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    const RunResult run = Collect(pid, output);
    EXPECT_EQ(run.status, 143) << run.output;
    EXPECT_NE(ReadFile(log).find("[launcher] signal 15"), std::string::npos) << ReadFile(log);
}

TEST_F(UnattendedRun, AProcessTheScriptLeftBehindDoesNotHoldTheRun) {
    // The script starts a process that keeps its output open and ends: the
    // run finishes without waiting for that process.
    const fs::path exe = MakeImage("");
    const fs::path plan = tmp.path() / "plan.json";
    WriteFile(plan, R"([{"spawn": ["sleep", "300"]}, {"line": "@@game-ready /p"}, {"line": "bye"}])");
    env["VELKOR_STANDIN_PLAN"] = plan.string();
    const fs::path installDir = tmp.path() / "inst";
    int output = -1;
    const pid_t pid = Launch(
        exe, {"--game", dump.string(), "--install-dir", installDir.string(), "--autostart", "--autofinish"}, output, 60);
    ASSERT_GT(pid, 0);
    const RunResult run = Collect(pid, output);
    EXPECT_EQ(run.status, 0) << run.output;
    const pid_t straggler = NumberAfter(ReadFile(installDir / "setup.log"), "spawned ");
    ASSERT_GT(straggler, 0);
    kill(straggler, SIGKILL);
}

// An unattended run that is refused before anything starts says why: on
// standard error (nobody reads the dialog) and in VelkorSetup.log.
TEST_F(UnattendedRun, ARefusedRunSaysWhyOnStandardErrorAndInTheLog) {
    const fs::path exe = MakeImage("");
    const fs::path installDir = tmp.path() / "inst\xff";
    const RunResult run = Start(exe, {"--game", dump.string(), "--install-dir", installDir.string(), "--autostart",
                                      "--autofinish"});
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string reason = "This folder's name is not UTF-8 text: rename it or choose another folder.";
    EXPECT_NE(run.output.find("VelkorLauncher: " + reason), std::string::npos) << run.output;
    const std::string log = ReadFile(exe.parent_path() / "VelkorSetup.log");
    EXPECT_NE(log.find("[launcher] message: " + reason), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(installDir));
}

// A mistyped switch or --option word is refused before anything starts: one
// line on standard error naming it and pointing to --help, status 2, no
// window, nothing installed where it was meant nor in the proposed folder. A
// run that would have shown a window tries the same words in a message box
// first (this display has none, which the log tells).
TEST_F(UnattendedRun, AMistypedSwitchOrOptionWordIsRefusedAndNothingIsInstalled) {
    const fs::path exe = MakeImage("v1");
    const fs::path installDir = tmp.path() / "inst";
    const std::string d = dump.string(), i = installDir.string(), s = shots.string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string line;    // on standard error
        std::string logged;  // in the log, in English
        bool box;            // a window would have been shown
    };
    const std::string seeHelp = " (see VelkorLauncher --help)";
    const std::vector<Case> cases = {
        {"mistyped switch", {"--game", d, "--autostart", "--autofinish", "--instal-dir", i}, {},
         "unknown switch '--instal-dir'" + seeHelp, "", false},
        {"mistyped option word", {"--game", d, "--install-dir", i, "--autostart", "--autofinish", "--option", "assests"},
         {}, "unknown --option word 'assests'" + seeHelp, "", false},
        {"mistyped --autofinish", {"--game", d, "--install-dir", i, "--autostart", "--autofinsh"}, {},
         "unknown switch '--autofinsh'" + seeHelp, "", true},
        {"a packager's habit", {"--noexec", "--target", i, "--game", d, "--autostart", "--autofinish"}, {},
         "unknown switch '--noexec'" + seeHelp, "", false},
        {"a stray word", {"--game", d, "--install-dir", i, "--shots", s, "--autostart", "--autofinish", "again"}, {},
         "unexpected argument 'again'" + seeHelp, "", false},
        {"in the installer's language",
         {"--game", d, "--autostart", "--autofinish", "--instal-dir", i},
         {{"VELKOR_SETUP_LANGUAGE", "pt_BR"}},
         "opção desconhecida '--instal-dir' (veja VelkorLauncher --help)",
         "unknown switch '--instal-dir'" + seeHelp, false},
    };
    const std::map<std::string, std::string> base = env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env = base;
        for (const auto& [name, value] : c.env) env[name] = value;
        const RunResult run = Start(exe, c.args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_EQ(run.output, "VelkorLauncher: " + c.line + "\n");
        EXPECT_FALSE(fs::exists(installDir)) << "nothing installed where it was asked";
        EXPECT_FALSE(fs::exists(home / "Games")) << "nothing installed in the proposed folder";
        EXPECT_FALSE(fs::exists(shots)) << "no picture taken";
        const std::string log = ReadFile(exe.parent_path() / "VelkorSetup.log");
        const std::string logged = c.logged.empty() ? c.line : c.logged;
        EXPECT_EQ(log.rfind("[launcher] command line refused: " + logged + "\n", 0), 0u) << log;
        EXPECT_EQ(log.find("[launcher] window"), std::string::npos) << "no window: " << log;
        EXPECT_EQ(log.find("[launcher] question: " + c.line + "\n") != std::string::npos, c.box) << log;
    }
}

// Started from the single-file installer, the refusal points to that file's
// --help, and the log is kept in the cache folder: the unpacked folder beside
// the program is removed when the run ends.
TEST_F(UnattendedRun, FromTheSingleFileInstallerTheRefusalNamesItAndTheLogIsInTheCache) {
    const fs::path exe = MakeImage("v1");
    env["APPIMAGE"] = (tmp.path() / "VelkorSetup-1.0.run").string();
    const RunResult run = Start(exe, {"--game", dump.string(), "--autostart", "--autofinish", "--option", "remastr"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "VelkorLauncher: unknown --option word 'remastr' (see VelkorSetup-1.0.run --help)\n");
    EXPECT_FALSE(fs::exists(exe.parent_path() / "VelkorSetup.log"));
    EXPECT_EQ(ReadFile(home / ".cache" / "VelkorSetup.log"),
              "[launcher] command line refused: unknown --option word 'remastr' (see VelkorSetup-1.0.run --help)\n");

    // Its help says where that is.
    const int status = std::system(("APPIMAGE=x.run XDG_CACHE_HOME='" + (home / "c").string() + "' '" +
                                    exe.string() + "' --help > '" + (tmp.path() / "help.txt").string() + "'")
                                       .c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string help = ReadFile(tmp.path() / "help.txt");
    EXPECT_NE(help.find("Started like this, its log is: " + (home / "c" / "VelkorSetup.log").string() + "\n"),
              std::string::npos)
        << help;
    EXPECT_EQ(help.find("beside the program.\n"), std::string::npos) << help;

    // Without a home to keep it in, the user is told once where it is.
    env.erase("XDG_CACHE_HOME");
    env["HOME"] = "";
    env["TMPDIR"] = tmp.path().string();
    env["VELKOR_SETUP_LANGUAGE"] = "pt";
    const RunResult homeless = Start(exe, {"--game", dump.string(), "--autostart", "--autofinish", "--bogus"});
    EXPECT_EQ(homeless.status, 2);
    EXPECT_EQ(homeless.output, "VelkorLauncher: o log não pode ser guardado (HOME não está definida); o log desta "
                               "execução é " + (tmp.path() / "VelkorSetup.log").string() +
                                   "\nVelkorLauncher: opção desconhecida '--bogus' (veja VelkorSetup-1.0.run --help)\n");
    EXPECT_NE(ReadFile(tmp.path() / "VelkorSetup.log").find("refused: unknown switch '--bogus'"), std::string::npos);
}

// An unattended run that cannot install anything ends with status 1 and the
// real reason on standard error (in the installer's language) and in the log,
// before any window: a game folder that is missing or no dump, a switch left
// without its value, a folder picker cancelled or not there at all.
TEST_F(UnattendedRun, AnUnattendedRunThatCannotInstallSaysWhy) {
    const fs::path exe = MakeImage("v1");
    const fs::path nowhere = tmp.path() / "nowhere";
    const fs::path notDump = tmp.path() / "not-a-dump";
    const fs::path file = tmp.path() / "a-file";
    fs::create_directories(notDump);
    WriteFile(file, "x");
    const fs::path emptyBin = tmp.path() / "empty-bin";
    fs::create_directories(emptyBin);
    const std::string standins = std::string(VELKOR_SOURCE_DIR) + "/tests/support/bin:/usr/bin:/bin";
    const std::string missing = "This is not the folder of the game (no default.xex). Missing: default.xex, "
                                "default.rcf, english.rcf, sound1.rcf, sound2.rcf, shaders/";
    const std::string noPicker = "No folder picker can be shown on this desktop. Install zenity or kdialog (or "
                                 "xdg-desktop-portal), or start the installer with --game FOLDER.";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string reason;      // on standard error
        std::string logged = ""; // in the log when it differs (the log is English)
    };
    const std::vector<Case> cases = {
        {"a game folder that does not exist", {"--game", nowhere.string(), "--autostart", "--autofinish"}, {},
         nowhere.string() + ": This folder does not exist."},
        {"a game folder that is no dump", {"--game", notDump.string(), "--autostart", "--autofinish"}, {},
         notDump.string() + ": " + missing},
        {"a file for a game folder", {"--game", file.string(), "--autostart", "--autofinish"}, {},
         file.string() + ": This is not a folder."},
        {"a trailing --game", {"--autostart", "--autofinish", "--game"}, {}, "--game needs a folder after it."},
        {"a trailing --install-dir", {"--game", dump.string(), "--autostart", "--autofinish", "--install-dir"}, {},
         "--install-dir needs a folder after it."},
        {"no game folder given or found", {"--autostart", "--autofinish"}, {},
         "No game folder was given or found: start the installer with --game FOLDER."},
        {"the picker cancelled after a missing folder", {"--game", nowhere.string(), "--autofinish"},
         {{"PATH", standins}}, nowhere.string() + ": This folder does not exist. No other folder was chosen."},
        {"the picker cancelled", {"--autofinish"}, {{"PATH", standins}}, "No game folder chosen."},
        {"no folder picker", {"--game", nowhere.string(), "--autofinish"}, {{"PATH", emptyBin.string()}},
         nowhere.string() + ": This folder does not exist. " + noPicker},
        {"in the installer's language", {"--game", nowhere.string(), "--autostart", "--autofinish"},
         {{"VELKOR_SETUP_LANGUAGE", "pt_BR"}}, nowhere.string() + ": Esta pasta não existe.",
         nowhere.string() + ": This folder does not exist."},
    };
    const std::map<std::string, std::string> base = env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env = base;
        for (const auto& [name, value] : c.env) env[name] = value;
        const RunResult run = Start(exe, c.args);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(run.output, "VelkorLauncher: " + c.reason + "\n");
        const std::string log = ReadFile(exe.parent_path() / "VelkorSetup.log");
        const std::string logged = c.logged.empty() ? c.reason : c.logged;
        EXPECT_NE(log.find("[launcher] unattended run ended without installing: " + logged + "\n"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("[launcher] window"), std::string::npos) << "no window: " << log;
        EXPECT_FALSE(fs::exists(home / "Games")) << "nothing installed";
    }
}

// The installed interpreter cannot be started (its interpreter line names
// nothing): the run fails with the system's reason in the message, on
// standard error, in VelkorSetup.log and in setup.log.
TEST_F(UnattendedRun, AnInterpreterThatCannotStartIsNamedWithItsReason) {
    const fs::path exe = MakeUnindexedImage("#!/nonexistent/python3.12\n");
    const fs::path payload = tmp.path() / "image" / "payload";
    ASSERT_EQ(std::system(("'" + std::string(VELKOR_BUILD_DIR) + "/velkor-make-payload' '" + payload.string() +
                           "' >/dev/null")
                              .c_str()),
              0);
    const fs::path installDir = tmp.path() / "inst";
    const RunResult run = Start(exe, {"--game", dump.string(), "--install-dir", installDir.string(), "--autostart",
                                      "--autofinish"});
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string python = (installDir / "VelkorRecomp" / "toolchain" / "python" / "bin" / "python3").string();
    const std::string reason = python + ": No such file or directory";
    EXPECT_NE(run.output.find("Could not start the installed Python (toolchain/python). " + reason),
              std::string::npos)
        << run.output;
    const std::string log = ReadFile(exe.parent_path() / "VelkorSetup.log");
    EXPECT_NE(log.find("[setup] cannot start the setup script with " + reason), std::string::npos) << log;
    EXPECT_NE(ReadFile(installDir / "setup.log").find(reason), std::string::npos);
}

// The drive fills up while the script runs: the installation's last write
// (the version file) fails, and so does the installation, with that reason.
TEST_F(UnattendedRun, AFullDiskAtTheLastWriteFailsTheInstallation) {
    const fs::path disk = tmp.path() / "disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1100m,nr_inodes=4000") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path folder;
        ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmount{disk};
    const fs::path exe = MakeImage("v3");
    const fs::path installDir = disk / "inst";
    const fs::path plan = tmp.path() / "plan.json";
    WriteFile(plan, R"([{"line": "@@step 8 | play folder"}, {"fill": "filler"}, {"line": "@@finished )" +
                        installDir.string() + R"("}])");
    env["VELKOR_STANDIN_PLAN"] = plan.string();
    const RunResult run = Start(exe, {"--game", dump.string(), "--install-dir", installDir.string(), "--autostart",
                                      "--autofinish", "--shots", shots.string()});
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string log = ReadFile(exe.parent_path() / "VelkorSetup.log");
    EXPECT_NE(log.find("[setup] version file not written: "), std::string::npos) << log;
    EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
    EXPECT_NE(log.find("[setup] the installation failed at its last write: "), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(installDir / ".velkorrecomp_version"));
    const std::vector<std::string> names = Shots(shots);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(Stem(names.back()), "failed") << names.back();
    // VELKOR_KEEP_SHOTS=<folder> keeps the failed screen for a look.
    if (const char* keep = std::getenv("VELKOR_KEEP_SHOTS")) {
        std::error_code ec;
        fs::copy_file(shots / names.back(), fs::path(keep) / "full-disk-failed.png", fs::copy_options::overwrite_existing,
                      ec);
    }
}

} // namespace
