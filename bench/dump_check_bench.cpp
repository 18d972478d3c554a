// The archive part of the dump check (header and directory of an RCF archive
// with as many entries as the game's default.rcf has, 24,000) beside the
// SHA-256 of a 16 MiB default.xex, the check's other cost: the archive check
// must stay far below the hash. Both files are read from the page cache.
#include "launcher/installer/sha256.h"
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "tests/support/rcf_writer.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ma = settings::menu_art;

namespace {

constexpr size_t ENTRIES = 24000;
constexpr size_t XEX_BYTES = size_t(16) << 20;

struct Files {
    testsupport::TempDir tmp{"bench-dump-check"};
    std::filesystem::path archive = tmp / "default.rcf";
    std::filesystem::path xex = tmp / "default.xex";

    Files() {
        std::vector<testsupport::RcfEntry> entries;
        entries.reserve(ENTRIES);
        for (size_t i = 0; i < ENTRIES; ++i) {
            entries.push_back({"art\\entry" + std::to_string(i) + ".p3d", std::vector<uint8_t>(64, uint8_t(i))});
        }
        testsupport::RcfOptions options;
        options.alignment = 64;
        if (!testsupport::WriteRcf(archive, entries, options)) std::fprintf(stderr, "cannot write the archive\n");
        std::vector<uint8_t> bytes(XEX_BYTES);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i * 2654435761u) >> 24);
        if (!testsupport::WriteFileBytes(xex, bytes)) std::fprintf(stderr, "cannot write the xex\n");
    }
};

Files& TheFiles() {
    static Files files;
    return files;
}

void BM_CheckRcfFile(benchmark::State& state) {
    const Files& files = TheFiles();
    for (auto _ : state) {
        ma::RcfDamage damage;
        const bool whole = ma::CheckRcfFile(files.archive, damage);
        if (!whole) state.SkipWithError(damage.en.c_str());
        benchmark::DoNotOptimize(whole);
    }
}
BENCHMARK(BM_CheckRcfFile)->Unit(benchmark::kMicrosecond);

void BM_Sha256OfTheXex(benchmark::State& state) {
    const Files& files = TheFiles();
    for (auto _ : state) {
        const std::string digest = Sha256File(files.xex);
        if (digest.size() != 64) state.SkipWithError("the xex could not be read");
        benchmark::DoNotOptimize(digest.data());
    }
}
BENCHMARK(BM_Sha256OfTheXex)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
