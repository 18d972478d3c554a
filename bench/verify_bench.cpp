// --verify's check (VerifyInstallation on 2 threads) beside `sha256sum` of the
// same files, on an installation of 48 files of 4 MiB (192 MiB, warm in the
// page cache). Prints the throughput ratio at the end (ours / sha256sum's;
// above 1 is faster). The goal on a 2-core machine: 1.5 or more.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "launcher/installer/installation_check.h"
#include "launcher/installer/installed_manifest.h"
#include "runtime/fs/confined_folder.h"
#include "tests/support/files.h"
#include "tests/support/payload_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t FILES = 48;
// The 192 MiB over 48 files is 4 MiB each, and Record credits the whole amount to every iteration.
constexpr uint64_t BYTES = 192ull << 20;

payload_fixture::TempDir* g_tmp = nullptr;
fs::path g_inst;
std::string g_fileList; // the installed files, quoted for the shell
std::map<std::string, double> g_best;

void Record(benchmark::State& state, const std::string& name, double seconds) {
    state.SetIterationTime(seconds);
    auto it = g_best.find(name);
    if (it == g_best.end() || seconds < it->second) g_best[name] = seconds;
    // Adds to the running total instead of setting it, because a plain set would hold only one
    // iteration's bytes. After 5 iterations it reports 5 × 192 MiB.
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(BYTES));
}

// Lays out a complete installation in a fresh temporary folder. It writes a bulk payload, reads
// its index and extracts it, then builds the manifest from the extracted files and writes the
// manifest, version and installed-files markers. Any failed step returns false.
bool Prepare() {
    g_tmp = new payload_fixture::TempDir("velkor-verify-bench");
    const fs::path payloadRoot = g_tmp->path() / "payload";
    if (!payload_fixture::WriteBulkPayload(payloadRoot, FILES, BYTES, "bench").empty()) return false;
    Payload payload;
    if (!ReadPayloadIndex(payloadRoot, payload)) return false;
    g_inst = g_tmp->path() / "inst";
    ExtractProgress progress;
    if (!ExtractPayload(payload, g_inst / INSTALL_ROOT_FOLDER, {}, progress).empty()) return false;
    std::string error;
    const UniqueFd root = OpenRootFolder(g_inst / INSTALL_ROOT_FOLDER, false, error);
    Manifest manifest;
    if (!MakeManifest(payload, {}, root.get(), manifest, error)) return false;
    testsupport::WriteFile(g_inst / MANIFEST_FILE, ManifestText(manifest));
    testsupport::WriteFile(g_inst / VERSION_FILE, "bench\n");
    testsupport::WriteFile(g_inst / INSTALLED_FILES, "");
    // Every manifest entry's extracted path goes into one shell argument list, so a single
    // sha256sum process reads exactly the files the verify checks.
    for (const ManifestEntry& entry : manifest.entries) {
        g_fileList += " '" + (g_inst / INSTALL_ROOT_FOLDER / entry.path).string() + "'";
    }
    return true;
}

void BM_Verify(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CheckProgress progress;
        // Runs on two worker threads. A report that is not all right turns the run into an error
        // instead of a timing.
        const VerifyReport report = VerifyInstallation(g_inst, 2, progress);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!report.AllRight()) state.SkipWithError("the installation is not all right");
        Record(state, "verify", seconds);
    }
}

void BM_Sha256sum(benchmark::State& state) {
    // The output is discarded, so only the shell start, the reading and the hashing are timed.
    const std::string command = "sha256sum" + g_fileList + " > /dev/null";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
        Record(state, "sha256sum", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

BENCHMARK(BM_Sha256sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Verify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!Prepare()) {
        std::fprintf(stderr, "could not lay out the installation\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    if (g_best.count("verify") && g_best.count("sha256sum")) {
        // This is the ratio of best times, sha256sum's over verify's: 300 ms against 200 ms prints
        // 1.50x.
        std::printf("verify / sha256sum throughput: %.2fx (best of 5: %.0f ms against %.0f ms)\n",
                    g_best["sha256sum"] / g_best["verify"], g_best["verify"] * 1000, g_best["sha256sum"] * 1000);
    }
    delete g_tmp;
    benchmark::Shutdown();
    return 0;
}
