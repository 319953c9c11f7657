// Fonts: our glyphs scaled by an integer factor, with weight, italic,
// underline and strike-out drawn from the base glyphs.
#pragma once

#include "objects.h"

namespace qvl::gdi {

constexpr int kCellWidth = 6;
constexpr int kCellHeight = 12;
constexpr int kAscent = 9; // rows above the baseline

struct QVL_PLAT_CXX FontObj : Object {
    static constexpr Kind kKind = Kind::Font;
    FontObj() : Object(kKind) { }
    LOGFONTA log{};
    int scale = 1;
    bool bold() const { return log.lfWeight >= FW_SEMIBOLD; }
};

// The scale a height asks for: max(1, round(|height| / 12)).
QVL_PLAT_CXX int FontScale(LONG height);

// The rows of a glyph's base cell: kCellHeight rows, bit 5 the leftmost
// column; bytes outside 32..126 give a box.
QVL_PLAT_CXX const uint8_t* GlyphRows(unsigned char c);

} // namespace qvl::gdi
