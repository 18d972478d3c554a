// The readers of a language pack's files over arbitrary bytes: the same bytes
// read as language.toml and as a text file. Neither may fail on anything;
// what they keep is normalised as the rewrite expects it.
#include "runtime/settings/language_pack_internal.h"
#include "runtime/settings/menu_art/menu_art_internal.h"
#include "runtime/platform/text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lp = settings::language_pack;

namespace {

bool Normalised(const std::string& entry) { return lp::EntryName(entry) == entry; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const lp::Report ignore = [](const std::string&, bool) {};

    lp::Pack pack;
    lp::ReadPackText(text, "fuzz/language.toml", pack, ignore);
    for (const std::string& entry : pack.packages)
        if (!Normalised(entry)) __builtin_trap();
    for (const std::string* lowered : {&pack.id, &pack.base, &pack.archive})
        if (plat::AsciiLower(*lowered) != *lowered) __builtin_trap();

    lp::BibleTexts texts;
    const size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    size_t problems = 0;
    const size_t count =
        lp::ReadTextsText(text, "fuzz.txt", texts, [&](const std::string&, bool problem) { problems += problem; });
    if (count + problems > lines) __builtin_trap();
    size_t stored = texts.common.size();
    for (const auto& [entry, map] : texts.byPackage) {
        if (!Normalised(entry)) __builtin_trap();
        stored += map.size();
    }
    if (count == 0 && stored != 0) __builtin_trap();

    // Unescaping never lengthens a text.
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) units.push_back(char16_t(data[i] | data[i + 1] << 8));
    if (lp::Unescape(units).size() > units.size()) __builtin_trap();
    return 0;
}
