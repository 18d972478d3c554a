#pragma once
// Erasing the ink that bleeds into a glyph cell from the glyph above it on its
// font page: one flood fill for the font loader and the glyph composer, which
// keep their pixels in different layouts and reach them through callables.
#include <vector>

namespace settings::menu_art {

// Every inked pixel of the cell's top row whose page pixel just above the cell
// is inked too seeds a flood fill (8 neighbours) over the cell's inked pixels;
// each pixel reached is erased. `inkedAbove(x)` tells whether the page pixel
// above column x is ink, `inked(x, y)` whether a cell pixel is, and
// `erase(x, y)` clears one. A cell of no width or height is left alone.
template <class InkedAbove, class Inked, class Erase>
void EraseBleedFromAbove(int w, int h, InkedAbove inkedAbove, Inked inked, Erase erase) {
    if (w <= 0 || h <= 0) return;
    std::vector<int> stack;
    for (int x = 0; x < w; ++x) {
        if (inked(x, 0) && inkedAbove(x)) {
            erase(x, 0);
            stack.push_back(x);
        }
    }
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const int cx = at % w, cy = at / w;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = cx + dx, ny = cy + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || !inked(nx, ny)) continue;
                erase(nx, ny);
                stack.push_back(ny * w + nx);
            }
        }
    }
}

} // namespace settings::menu_art
