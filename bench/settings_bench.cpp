// settings.toml: the loader and the saver beside plain file I/O of the same
// bytes (a full file: every key set away from its default, a game folder).
//   Load:          settings::Load (read, validate, overrides, log lines).
//   ReadFile:      the loader's reading and validation alone, no log.
//   PlainRead:     open + read of the same bytes.
//   SerializeSave: Set + settings::Save (text, temporary file, fsync of the
//                  file and the folder, rename).
//   Serialize:     the text alone.
//   PlainWrite:    open + write + fsync + close of the same bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/settings/settings.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const int g_monitor = setenv("VELKOR_MONITOR", "1920x1080", 1);

settings::Values FullValues() {
    settings::Values v;
    v.masterVolume = 80;
    v.window = settings::WindowMode::Borderless;
    v.vsync = true;
    v.fpsLimit = 60;
    v.renderHeight = 1440;
    v.aspect = settings::Aspect::R21_9;
    v.overlay = settings::OverlayMode::FrameTime;
    v.gpuSafeMode = "barriers, serial";
    v.upscaler = settings::Upscaler::Fsr;
    v.upscalerQuality = settings::UpscalerQuality::Balanced;
    v.language = "german";
    v.controls.keys[5] = {32, 162};
    v.controls.players = {"xbox1", "playstation2"};
    v.ssao = settings::AoQuality::High;
    v.gamePath = "/home/player/Games/Velkor of the Ombrax";
    return v;
}

struct Fixture {
    testsupport::TempDir dir{"settings-bench"};
    std::string text = settings::Serialize(FullValues());
    Fixture() {
        std::string error;
        settings::SaveTo(dir / "settings.toml", FullValues(), error);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_Load(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) settings::Load(f.dir.path());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_ReadFile(benchmark::State& state) {
    Fixture& f = Shared();
    const fs::path file = f.dir / "settings.toml";
    for (auto _ : state) {
        settings::Values values;
        std::vector<std::string> problems;
        benchmark::DoNotOptimize(settings::ReadFile(file, values, problems));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_PlainRead(benchmark::State& state) {
    Fixture& f = Shared();
    const fs::path file = f.dir / "settings.toml";
    std::vector<char> buffer(f.text.size() + 1);
    for (auto _ : state) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        ::close(fd);
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_SerializeSave(benchmark::State& state) {
    Fixture& f = Shared();
    settings::Load(f.dir.path());
    const settings::Values values = FullValues();
    for (auto _ : state) {
        settings::Set(values);
        settings::Save();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_Serialize(benchmark::State& state) {
    const settings::Values values = FullValues();
    for (auto _ : state) benchmark::DoNotOptimize(settings::Serialize(values));
}

void BM_PlainWrite(benchmark::State& state) {
    Fixture& f = Shared();
    const fs::path file = f.dir / "plain.toml";
    for (auto _ : state) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        benchmark::DoNotOptimize(::write(fd, f.text.data(), f.text.size()));
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

BENCHMARK(BM_Load);
BENCHMARK(BM_ReadFile);
BENCHMARK(BM_PlainRead);
BENCHMARK(BM_SerializeSave);
BENCHMARK(BM_Serialize);
BENCHMARK(BM_PlainWrite);

} // namespace

BENCHMARK_MAIN();
