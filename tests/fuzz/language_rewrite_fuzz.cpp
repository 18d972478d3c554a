// RewritePackage over arbitrary package bytes with a small set of texts and
// the Esperanto and Portuguese glyph recipes: nothing rewritten leaves the
// bytes alone; a rewrite changes the root's total size by exactly the change
// in file size; and a second rewrite of its result that composes nothing more
// gives the same bytes again.
#include "runtime/settings/language_pack_internal.h"
#include "runtime/settings/menu_art/menu_art_internal.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lf = settings::language_font;
namespace lp = settings::language_pack;

namespace {

const char PACKAGE[] = "package\\cdd70a8c.p3d";

const lp::Texts& FuzzTexts() {
    static const lp::Texts texts = [] {
        lp::Texts t;
        lp::BibleTexts& frontend = t["frontend"];
        frontend.common = {{0x0B1E55ED, u"NOVA LUDO"},
                           {0x4A11CE55, u"\u0108u vi \u015Datas \u011Din?"},
                           {0x0DDBA11A, u"REEN"},
                           {0x1DEA0123, u"REEN"},
                           {0x00000000, u""}};
        frontend.byPackage[PACKAGE] = {{0x3DEC0DED, u"ELIRI EL LA LUDO"}, {0x0B1E55ED, u"NOVA"}};
        frontend.byPackage["package\\other.p3d"] = {{0x2BADC0DE, u"never here"}};
        t["a"].common = {{1, u"A"}, {2, u"A"}, {3, std::u16string(300, u'x')}};
        return t;
    }();
    return texts;
}

const std::vector<lf::Recipe>& FuzzRecipes() {
    static const std::vector<lf::Recipe> recipes = [] {
        std::vector<lf::Recipe> r;
        for (const char16_t* text :
             {u"ĉ = c + ê - e", u"Ĉ = C + Â - A", u"ŭ = u + ñ - n @ ù", u"ã = a + ñ - n @ å", u"Ê = E + Â - A @ È"}) {
            lf::Recipe recipe;
            if (lf::ParseRecipe(text, recipe)) r.push_back(recipe);
        }
        return r;
    }();
    return recipes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const lp::Report ignore = [](const std::string&, bool) {};
    const std::vector<uint8_t> original(data, data + size);
    std::vector<uint8_t> once = original;
    lp::RewriteCounts first;
    const bool changed = lp::RewritePackage(once, PACKAGE, 'E', FuzzRecipes(), FuzzTexts(), ignore, &first);
    if (!changed) {
        if (once != original || first.languages != 0 || first.composed != 0) __builtin_trap();
        return 0;
    }
    if (first.languages <= 0 && first.composed <= 0) __builtin_trap();
    if (once.size() < 12) __builtin_trap();
    for (size_t i = 0; i < 8; ++i)
        if (once[i] != original[i]) __builtin_trap();
    const uint32_t grew = uint32_t(once.size() - original.size());
    if (settings::menu_art::LE32(once.data() + 8) - settings::menu_art::LE32(original.data() + 8) != grew)
        __builtin_trap();

    std::vector<uint8_t> twice = once;
    lp::RewriteCounts second;
    lp::RewritePackage(twice, PACKAGE, 'E', FuzzRecipes(), FuzzTexts(), ignore, &second);
    if (second.composed == 0) {
        if (twice != once || second.languages != first.languages || second.texts != first.texts) __builtin_trap();
    }
    return 0;
}
