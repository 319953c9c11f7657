// Reading base-size text back from pixels by exact glyph match.
#include "uitest.h"

#include "gdi/gdi/font.h"

#include <array>
#include <cctype>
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

namespace {

std::string ReadFixed(const Picture& picture, int x, int y, int maxChars)
{
    std::string text;
    for (int i = 0; i < maxChars; ++i) {
        Cell cell;
        if (!ReadCell(picture, x + i * qvl::gdi::kCellWidth, y, cell)) break;
        auto it = GlyphIndex().find(cell);
        if (it == GlyphIndex().end()) break;
        text += it->second;
    }
    return text;
}

// Whether the proportional glyph c stands at (x, y): its ink in one colour
// and the rest of its advance the background's.
bool ProportionalAt(const Picture& p, int x, int y, unsigned char c, qvl::gdi::Rgb background)
{
    using qvl::gdi::kCellHeight;
    qvl::gdi::GlyphShape const g = qvl::gdi::ProportionalGlyph(c);
    if (x < 0 || y < 0 || x + g.advance > p.width || y + kCellHeight > p.height) return false;
    bool inked = false;
    qvl::gdi::Rgb ink{};
    for (int r = 0; r < kCellHeight; ++r)
        for (int col = 0; col < g.advance; ++col) {
            bool const on = col < g.width && (g.rows[r] & (0x20 >> col)) != 0;
            qvl::gdi::Rgb const px = p.At(x + col, y + r);
            if (!on) {
                if (!(px == background)) return false;
                continue;
            }
            if (px == background || (inked && !(px == ink))) return false;
            inked = true;
            ink = px;
        }
    return true;
}

// Text of the proportional set: at each place the widest glyph that
// stands there (letters and digits before the signs that share a shape).
std::string ReadProportional(const Picture& p, int x, int y, int maxChars)
{
    static const std::string kOrder = [] {
        std::string order;
        for (int c = 32; c <= 126; ++c)
            if (std::isalnum(c)) order += static_cast<char>(c);
        for (int c = 32; c <= 126; ++c)
            if (!std::isalnum(c)) order += static_cast<char>(c);
        return order;
    }();
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) return "";
    qvl::gdi::Rgb const background = p.At(x + 0, y);
    std::string text;
    for (int i = 0; i < maxChars; ++i) {
        int best = -1, advance = 0;
        for (char c : kOrder) {
            int const a = qvl::gdi::ProportionalGlyph(static_cast<unsigned char>(c)).advance;
            if (a > advance && ProportionalAt(p, x, y, static_cast<unsigned char>(c), background)) {
                best = c;
                advance = a;
            }
        }
        if (best < 0) break;
        text += static_cast<char>(best);
        x += advance;
    }
    return text;
}

std::string TrimEnd(std::string text)
{
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

} // namespace

std::string readText(const Picture& picture, int x, int y, int maxChars)
{
    // The reading that covers more pixels; fixed text reads alike both ways.
    std::string const fixed = TrimEnd(ReadFixed(picture, x, y, maxChars));
    std::string const proportional = TrimEnd(ReadProportional(picture, x, y, maxChars));
    int covered = 0;
    for (char c : proportional) covered += qvl::gdi::ProportionalGlyph(static_cast<unsigned char>(c)).advance;
    return covered > static_cast<int>(fixed.size()) * qvl::gdi::kCellWidth ? proportional : fixed;
}

} // namespace uitest
