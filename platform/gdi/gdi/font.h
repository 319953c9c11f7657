// Fonts: our glyphs scaled by an integer factor, with weight, italic,
// underline and strike-out drawn from the base glyphs. A font is
// proportional (the GUI and dialog font, and fonts that ask for variable
// pitch) or keeps the fixed 6 x 12 cell (the system font, the fixed font and
// every other font).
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
    bool proportional = false;
    bool bold() const { return log.lfWeight >= FW_SEMIBOLD; }
};

// The scale a height asks for: max(1, round(|height| / 12)).
QVL_PLAT_CXX int FontScale(LONG height);

// The rows of a glyph's base cell: kCellHeight rows, bit 5 the leftmost
// column; bytes outside 32..126 give a box.
QVL_PLAT_CXX const uint8_t* GlyphRows(unsigned char c);

// A glyph of the proportional set: its rows (bit 5 the first inked column),
// the columns it inks and its advance (the columns plus one blank; a space
// advances 3).
struct GlyphShape {
    const uint8_t* rows;
    int width;
    int advance;
};
QVL_PLAT_CXX GlyphShape ProportionalGlyph(unsigned char c);
// Whether a logical font asks for the proportional set.
QVL_PLAT_CXX bool AsksProportional(const LOGFONTA& log);

} // namespace qvl::gdi
