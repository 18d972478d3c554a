// One 40-character line of game text at 60 px: cold (every glyph scaled
// anew) and from the scaled-glyph cache, in both fixture fonts.
#include "runtime/settings/menu_art/menu_art_fonts_internal.h"
#include "tests/support/font_fixture.h"

#include <benchmark/benchmark.h>

namespace ma = settings::menu_art;

namespace {

// Holds 40 char32_t code points, including accented letters and U+00B1, so glyphs beyond ASCII are
// drawn too. LINE.size() reports the same 40 in the counter.
const std::u32string LINE = U"INSTALAÇÃO CONCLUÍDA: São Paulo, 1234 \u00B1!";  // 40 characters
const ma::TextStyle STYLE{{236, 150, 20, 255}, {70, 28, 0, 255}, 1.0f};

bool UseFixtureFonts() {
    // Loads both fixture fonts once and publishes them. A failure is cached as well, so every
    // later call returns false and both benchmarks skip.
    static const bool ok = [] {
        testsupport::GameFontSet fonts;
        if (!testsupport::GameFonts(fonts)) return false;
        const std::vector<uint8_t> package = testsupport::BuildPackage({fonts.small, fonts.large});
        ma::Font small, large;
        std::string log;
        if (!ma::LoadFont(package, "Ombrax_Small", small, log) || !ma::LoadFont(package, "Ombrax_Large", large, log)) {
            return false;
        }
        // `small` and `large` are moved into PublishFonts and not touched afterwards.
        ma::testing::PublishFonts(std::move(small), std::move(large), true);
        return true;
    }();
    return ok;
}

void DrawLine(benchmark::State& state, bool cold) {
    if (!UseFixtureFonts()) return state.SkipWithError("no fixture fonts");
    // Argument 0 selects the small font and 1 the large one, matching Arg(0) and Arg(1).
    const ma::FontId font = state.range(0) ? ma::FontId::Large : ma::FontId::Small;
    ma::Canvas canvas;
    // An 1800 x 80 canvas gives room for one 60 px line drawn at (4, 4).
    canvas.Reset(1800, 80);
    // One untimed draw after clearing fills the glyph cache, so the cached variant starts warm.
    // The cold variant then clears again inside each timed iteration, and that ClearCache is part
    // of its time.
    ma::ClearCache();
    ma::DrawGameText(canvas, font, LINE, 4, 4, 60, STYLE, 1);
    for (auto _ : state) {
        if (cold) ma::ClearCache();
        benchmark::DoNotOptimize(ma::DrawGameText(canvas, font, LINE, 4, 4, 60, STYLE, 1));
    }
    state.counters["characters"] = double(LINE.size());
}

void BM_DrawGameTextCold(benchmark::State& state) { DrawLine(state, true); }
void BM_DrawGameTextCached(benchmark::State& state) { DrawLine(state, false); }
BENCHMARK(BM_DrawGameTextCold)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawGameTextCached)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
