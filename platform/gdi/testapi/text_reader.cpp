// Reading base-size text back from pixels by exact glyph match.
#include "uitest.h"

#include "gdi/gdi/font.h"

#include <array>
#include <map>

namespace uitest {

namespace {

using Cell = std::array<uint8_t, qvl::gdi::kCellHeight>;

const std::map<Cell, char>& GlyphIndex()
{
    static const std::map<Cell, char> index = [] {
        std::map<Cell, char> m;
        for (int c = 32; c <= 126; ++c) {
            Cell cell;
            const uint8_t* rows = qvl::gdi::GlyphRows(static_cast<unsigned char>(c));
            std::copy(rows, rows + cell.size(), cell.begin());
            m.emplace(cell, static_cast<char>(c));
        }
        return m;
    }();
    return index;
}

// The cell at (x, y) as glyph rows: pixels unlike the background (the
// cell's last column, first row) are ink, and all ink must be one colour.
bool ReadCell(const Picture& p, int x, int y, Cell& cell)
{
    using qvl::gdi::kCellHeight;
    using qvl::gdi::kCellWidth;
    if (x < 0 || y < 0 || x + kCellWidth > p.width || y + kCellHeight > p.height) return false;
    const qvl::gdi::Rgb background = p.At(x + kCellWidth - 1, y);
    bool inked = false;
    qvl::gdi::Rgb ink{};
    cell.fill(0);
    for (int r = 0; r < kCellHeight; ++r)
        for (int c = 0; c < kCellWidth; ++c) {
            const qvl::gdi::Rgb px = p.At(x + c, y + r);
            if (px == background) continue;
            if (inked && !(px == ink)) return false;
            inked = true;
            ink = px;
            cell[r] |= static_cast<uint8_t>(0x20 >> c);
        }
    return true;
}

} // namespace

std::string readText(const Picture& picture, int x, int y, int maxChars)
{
    std::string text;
    for (int i = 0; i < maxChars; ++i) {
        Cell cell;
        if (!ReadCell(picture, x + i * qvl::gdi::kCellWidth, y, cell)) break;
        auto it = GlyphIndex().find(cell);
        if (it == GlyphIndex().end()) break;
        text += it->second;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

} // namespace uitest
