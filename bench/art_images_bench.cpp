// FindImage of the eleven menu images in the synthetic dump's packages, as the
// time to find and decode all of one package's images.
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "tests/support/synthetic_dump.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>

namespace ma = settings::menu_art;

namespace {

// Builds the three synthetic packages on the first call only, in the order persistent, in-game,
// frontend. That order matches `names` in BM_FindImagesOfPackage, so `which` must be 0, 1 or 2.
const std::vector<uint8_t>& Package(int which) {
    // The static initializer runs once, and later calls return the same buffers, so building the
    // packages stays outside every timed loop.
    static const std::array<std::vector<uint8_t>, 3> packages = [] {
        const testsupport::MenuPackages p = testsupport::SyntheticMenuPackages();
        return std::array<std::vector<uint8_t>, 3>{testsupport::BuildPackage(p.persistent),
                                                  testsupport::BuildPackage(p.inGame),
                                                  testsupport::BuildPackage(p.frontend)};
    }();
    return packages[size_t(which)];
}

void BM_FindImagesOfPackage(benchmark::State& state) {
    const char* names[] = {ma::PACKAGE_PERSISTENT, ma::PACKAGE_INGAME, ma::PACKAGE_FRONTEND};
    const int which = int(state.range(0));
    const std::vector<uint8_t>& package = Package(which);
    int images = 0;
    // Each pass walks all of ART_SOURCES but decodes only the entries whose package equals
    // names[which]. `images` is reset, so the label shows the count found in one pass.
    for (auto _ : state) {
        images = 0;
        for (const ma::ArtSource& s : ma::ART_SOURCES) {
            if (std::string(s.package) != names[which]) continue;
            ma::Image image;
            if (ma::FindImage(package, s.name, image)) ++images;
            // Keeps the decoded pixels live so the decode is not optimised away, even when
            // FindImage found nothing.
            benchmark::DoNotOptimize(image.px.data());
        }
    }
    // The size is whole KiB, rounded down: a 1536-byte package reads as 1 KiB.
    state.SetLabel(std::string(names[which]) + ", " + std::to_string(images) + " images, " +
                   std::to_string(package.size() / 1024) + " KiB");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(package.size()));
}
BENCHMARK(BM_FindImagesOfPackage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
