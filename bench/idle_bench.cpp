// The installer left alone: the real program (the build that accepts the
// synthetic dump) sits on its options screen, with the game art, for a minute
// under Xvfb with software rendering (Mesa's llvmpipe behind SDL's OpenGL
// renderer, and SDL's own software renderer) and on SDL's offscreen driver.
// Reported per run: processor time as a share of one core over the idle
// minute, and the peak resident memory.
//
//   VELKOR_IDLE_SECONDS   length of the idle stretch (default 60)
//   VELKOR_IDLE_PROGRAM   another build of the program to measure (for
//                         example an older one, for a before/after figure)
#include "tests/support/font_fixture.h"
#include "tests/support/synthetic_dump.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Seconds the program is given to start (art, fonts, the checks) before the
// idle stretch is measured.
constexpr int SETTLE_SECONDS = 5;

int IdleSeconds() {
    const char* text = std::getenv("VELKOR_IDLE_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const fs::path& log) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "SDL_VIDEO_DRIVER" ||
                        name == "SDL_RENDER_DRIVER";
        for (const std::string& extra : extraEnv) replaced |= extra.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) envText.push_back(entry);
    }
    envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> argText = args;
    std::vector<char*> argv, envp;
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(126);
    }
    return pid;
}

// Processor time of `pid` so far, in clock ticks; -1 when it is gone.
long long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return -1;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// An X server of its own on a free display number; stopped when destroyed.
class Xvfb {
public:
    Xvfb() {
        for (int n = 91; n < 120; ++n) {
            const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            m_display = ":" + std::to_string(n);
            m_pid = Start({"/usr/bin/Xvfb", m_display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {},
                          "/dev/null");
            for (int i = 0; i < 200 && !fs::exists(socket); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            if (fs::exists(socket)) return;
            Stop();
        }
        m_display.clear();
    }
    ~Xvfb() { Stop(); }
    const std::string& display() const { return m_display; }

private:
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    std::string m_display;
    pid_t m_pid = -1;
};

// A release folder with the program and the stand-in setup script, and a
// synthetic dump with the game fonts; made once.
struct Fixture {
    testsupport::TempDir tmp{"idle-bench"};
    fs::path exe, dump, home;
    std::string error;
    Fixture() {
        dump = tmp.path() / "dump";
        home = tmp.path() / "home";
        const fs::path release = tmp.path() / "release";
        exe = release / "VelkorLauncher";
        fs::create_directories(release / "tools");
        fs::create_directories(home / ".config");
        const char* program = std::getenv("VELKOR_IDLE_PROGRAM");
        std::error_code ec;
        fs::copy_file(program && *program ? program : VELKOR_SYNTHETIC_LAUNCHER_BIN, exe, ec);
        fs::copy_file(fs::path(VELKOR_SOURCE_DIR) / "tools" / "setup.py", release / "tools" / "setup.py", ec);
        if (ec) error = ec.message();
        if (error.empty() && testsupport::WriteSyntheticDump(dump, error))
            testsupport::WriteDefaultRcf(dump, testsupport::GameFontsIn::Both, error);
    }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

enum Video { X_OPENGL, X_SOFTWARE, OFFSCREEN };

void BM_IdleMinute(benchmark::State& state) {
    Fixture& f = TheFixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const Video video = static_cast<Video>(state.range(0));
    std::unique_ptr<Xvfb> x;
    std::vector<std::string> env = {"HOME=" + f.home.string(), "XDG_CONFIG_HOME=" + (f.home / ".config").string(),
                                    "VELKOR_GPU_VENDOR=amd", "VELKOR_SETUP_LANGUAGE=en", "LIBGL_ALWAYS_SOFTWARE=1",
                                    "SDL_AUDIO_DRIVER=dummy"};
    if (video == OFFSCREEN) {
        env.push_back("SDL_VIDEO_DRIVER=offscreen");
    } else {
        x = std::make_unique<Xvfb>();
        if (x->display().empty()) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
        env.push_back("DISPLAY=" + x->display());
        env.push_back("SDL_VIDEO_DRIVER=x11");
        if (video == X_SOFTWARE) env.push_back("SDL_RENDER_DRIVER=software");
    }
    const int seconds = IdleSeconds();
    double share = 0, peakMb = 0;
    for (auto _ : state) {
        const pid_t pid = Start({f.exe.string(), "--game", f.dump.string()}, env, f.tmp.path() / "output.txt");
        std::this_thread::sleep_for(std::chrono::seconds(SETTLE_SECONDS));
        const long long before = CpuTicks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const long long after = CpuTicks(pid);
        kill(pid, SIGTERM);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (before < 0 || after < 0) {
            state.SkipWithError("the program ended early");
            return;
        }
        share = 100.0 * double(after - before) / (double(seconds) * double(sysconf(_SC_CLK_TCK)));
        peakMb = double(usage.ru_maxrss) / 1024.0;
    }
    state.counters["cpu_percent_of_one_core"] = share;
    state.counters["peak_rss_MB"] = peakMb;
    state.SetLabel(video == X_OPENGL ? "Xvfb, OpenGL on llvmpipe" : video == X_SOFTWARE ? "Xvfb, SDL software"
                                                                                        : "offscreen");
}
BENCHMARK(BM_IdleMinute)->Arg(X_OPENGL)->Arg(X_SOFTWARE)->Arg(OFFSCREEN)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
