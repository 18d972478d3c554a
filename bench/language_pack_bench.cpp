// A language pack's package rewrite beside a plain copy of the same bytes: a
// 20 MiB package whose text bible holds four language chunks (E, F, G, S) of
// 10,000 strings each, among texture chunks; the pack replaces every string of
// letter E (a complete translation), so one chunk is rebuilt and everything
// else is copied. The target is at most four times the plain copy.
#include "runtime/settings/language_pack_internal.h"
#include "tests/support/p3d_writer.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace lp = settings::language_pack;

namespace {

constexpr size_t PACKAGE_BYTES = 20u << 20;
constexpr uint32_t STRINGS = 10000;

std::u16string Sentence(uint32_t i, const char16_t* language) {
    std::u16string text = language;
    text += u" string number ";
    for (char c : std::to_string(i)) text += char16_t(c);
    text += u": the bridge to Velkor is closed until the shards of light are found.";
    return text;
}

struct Fixture {
    std::vector<uint8_t> package;
    lp::Texts texts;
};

const Fixture& TheFixture() {
    static const Fixture fixture = [] {
        Fixture f;
        std::vector<testsupport::P3dChunk> languages;
        for (const auto& [letter, name] : {std::pair{'E', u"English"}, {'F', u"French"}, {'G', u"German"},
                                          {'S', u"Spanish"}}) {
            std::vector<testsupport::BibleString> strings;
            for (uint32_t i = 0; i < STRINGS; ++i) strings.push_back({0x9E3779B9u * (i + 1), Sentence(i, name)});
            languages.push_back(testsupport::BibleLanguageChunk("menu", letter, strings, 10007));
        }
        for (uint32_t i = 0; i < STRINGS; ++i)
            f.texts["menu"].common[0x9E3779B9u * (i + 1)] = Sentence(i, u"Esperanto");

        std::vector<testsupport::P3dChunk> chunks{testsupport::TextBibleChunk("menu", languages)};
        const size_t bible = testsupport::SerializeChunk(chunks[0]).size();
        // Textures fill the rest: 1 MiB of pixel data each.
        uint32_t seed = 1;
        for (size_t used = bible + 12; used < PACKAGE_BYTES;) {
            testsupport::P3dChunk texture;
            texture.id = 0x19000;
            texture.data.resize(std::min<size_t>(1u << 20, PACKAGE_BYTES - used - 12));
            for (uint8_t& b : texture.data) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
            used += 12 + texture.data.size();
            chunks.push_back(std::move(texture));
        }
        f.package = testsupport::BuildPackage(chunks);
        return f;
    }();
    return fixture;
}

void BM_PlainCopy(benchmark::State& state) {
    const std::vector<uint8_t>& package = TheFixture().package;
    for (auto _ : state) {
        std::vector<uint8_t> copy(package);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(package.size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

void BM_RewritePackage(benchmark::State& state) {
    const Fixture& f = TheFixture();
    const lp::Report quiet = [](const std::string&, bool) {};
    lp::RewriteCounts counts;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint8_t> data(f.package);
        state.ResumeTiming();
        if (!lp::RewritePackage(data, "package\\menu.p3d", 'E', {}, f.texts, quiet, &counts))
            state.SkipWithError("nothing rewritten");
        benchmark::DoNotOptimize(data.data());
    }
    state.SetLabel(std::to_string(f.package.size() >> 20) + " MiB, " + std::to_string(counts.texts) +
                   " texts in " + std::to_string(counts.languages) + " language chunk(s)");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.package.size()));
}
BENCHMARK(BM_RewritePackage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
