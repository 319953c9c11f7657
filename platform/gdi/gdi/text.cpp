// Fonts and text: glyph cells scaled by the font's factor, bold by a one-
// pixel smear, italic by a shear, underline and strike-out as lines.
#include "fill.h"
#include "font.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace qvl::gdi {

// Only the low two bits of lfPitchAndFamily are tested; default and fixed pitch both give the
// fixed-cell font.
bool AsksProportional(const LOGFONTA& log) { return (log.lfPitchAndFamily & 3) == VARIABLE_PITCH; }

int FontScale(LONG height)
{
    // At most 64 (cells of 384 x 768 pixels).
    const int64_t h = std::abs(static_cast<int64_t>(height));
    // The sign of height is ignored, so character and cell heights scale alike; with the 12-pixel
    // cell the cap implies, height -18 gives (18+6)/12 = 2, and 0 gives 1 through the clamp.
    return static_cast<int>(std::clamp<int64_t>((h + 6) / kCellHeight, 1, 64));
}

namespace {

std::shared_ptr<FontObj> FontOf(const DcObj& dc)
{
    auto font = Find<FontObj>(dc.attr.font);
    // A DC whose font handle no longer names a live font draws with the stock system font instead.
    return font != nullptr ? font : Find<FontObj>(GetStockObject(SYSTEM_FONT));
}

int TextLength(LPCSTR text, int count)
{
    if (text == nullptr) return 0;
    // A negative count means the text runs to its NUL.
    return count < 0 ? static_cast<int>(std::strlen(text)) : count;
}

// Where each character of a run starts, in base (unscaled) pixels, and
// the run's advance: cells of 6 for a fixed font, the glyphs' advances for
// a proportional one.
std::vector<int> Starts(const FontObj& font, LPCSTR text, int count)
{
    // There are count+1 entries: entry i is where character i starts and the last is the run's
    // advance, so a fixed "ab" with 6-pixel cells gives 0, 6, 12.
    std::vector<int> starts(static_cast<size_t>(count) + 1, 0);
    for (int i = 0; i < count; ++i) {
        const int advance =
            font.proportional ? ProportionalGlyph(static_cast<unsigned char>(text[i])).advance : kCellWidth;
        starts[static_cast<size_t>(i) + 1] = starts[static_cast<size_t>(i)] + advance;
    }
    return starts;
}

int RunWidth(const FontObj& font, LPCSTR text, int count)
{
    // A fixed font's width needs no per-character starts.
    if (!font.proportional) return count * kCellWidth * font.scale;
    return Starts(font, text, count).back() * font.scale;
}

// The ink of a run of text, worked out pixel by pixel (no picture of the
// whole run is made, however large).
struct Ink {
    // Ink holds the font by reference and the text by pointer, so it must not outlive either;
    // DrawRun keeps the font's shared pointer alive while it draws.
    const FontObj& font;
    LPCSTR text;
    int count;
    std::vector<int> starts;
    int width, height;

    Ink(const FontObj& f, LPCSTR t, int n)
        : font(f), text(t), count(n), starts(Starts(f, t, n)), width(starts.back() * f.scale),
          height(kCellHeight * f.scale)
    { }
    // The glyph's own pixel at (x, y) of the run, before bold's smear.
    bool Glyph(int x, int y) const
    {
        const int s = font.scale;
        if (x < 0 || x >= width) return false;
        // Underline and strike-out are a single device row each at any scale, and they span the
        // whole run width.
        if (font.log.lfUnderline && y == (kAscent + 1) * s) return true;
        if (font.log.lfStrikeOut && y == 5 * s) return true;
        const int bx = x / s;
        // upper_bound finds the last start not above bx, which is the character covering that
        // column; a zero-advance character shares its start with the next one and so is never
        // chosen.
        const auto at = std::upper_bound(starts.begin(), starts.end(), bx) - starts.begin() - 1;
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const int column = bx - starts[static_cast<size_t>(at)];
        const uint8_t* rows = font.proportional ? ProportionalGlyph(c).rows : GlyphRows(c);
        // Glyph rows are 6-bit masks with 0x20 as the leftmost column, so columns of a
        // proportional advance past the cell are blank.
        return column < kCellWidth && (rows[y / s] & (0x20 >> column)) != 0;
    }
    bool On(int x, int y) const
    {
        // Italic shears rows above the baseline to the right.
        const int shear = font.log.lfItalic ? (kAscent * font.scale - 1 - y) / 4 : 0;
        const int gx = x - shear;
        // Bold also lights a pixel whose left neighbour is lit, widening each stroke by one device
        // pixel to the right.
        return Glyph(gx, y) || (font.bold() && Glyph(gx - 1, y));
    }
};

// Draws a run whose box's top-left is at device (x, y), within an optional
// device clip rectangle.
void DrawRun(DcObj& dc, int x, int y, LPCSTR text, int count, const RECT* clip)
{
    auto font = FontOf(dc);
    // An empty run, a DC without a surface or no usable font draws nothing.
    if (font == nullptr || count <= 0 || dc.surface == nullptr) return;
    const Ink ink(*font, text, count);
    RECT box = RectOfExtent(x, y, ink.width, ink.height);
    if (clip != nullptr) box = RectIntersection(box, *clip);
    const Rgb fore = ColourOf(dc, dc.attr.text), back = ColourOf(dc, dc.attr.bk);
    const bool opaque = dc.attr.bkMode == OPAQUE;
    Surface& s = *dc.surface;
    // The palette snapshot and nearest-index lookup are built once, so every pixel of the run
    // encodes against the same colours.
    const TableSnapshot colours = ColoursOf(s);
    NearestIndex nearest(colours.Table());
    // Draw calls back per span with matching device and surface rectangles; ink is read in device
    // space relative to (x, y) and written at the surface offset.
    Draw(dc, box, nullptr, [&](const DrawSpan& span) {
        for (int dy = span.deviceRect.top; dy < span.deviceRect.bottom; ++dy) {
            uint8_t* row = s.Row(span.surfaceRect.top + (dy - span.deviceRect.top));
            for (int dx = span.deviceRect.left; dx < span.deviceRect.right; ++dx) {
                const bool on = ink.On(dx - x, dy - y);
                const int sx = span.surfaceRect.left + (dx - span.deviceRect.left);
                // In transparent mode the background pixels inside the box are left untouched.
                if (on || opaque) EncodePixel(s.format, on ? fore : back, row, sx, &nearest);
            }
        }
    });
}

SIZE Extent(const FontObj& font, LPCSTR text, int count)
{
    return {RunWidth(font, text, count), kCellHeight * font.scale};
}

// The system's average character width: the letters' mean advance, rounded.
int AverageLetterWidth(const FontObj& font)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const int cx = RunWidth(font, kLetters, 52);
    // The 52 letters' total divided by 26 is twice the mean, and adding 1 before halving rounds
    // it: fixed scale 1 gives 312/26 = 12, then 13/2 = 6.
    return (cx / 26 + 1) / 2;
}

int WidestGlyph(const FontObj& font)
{
    if (!font.proportional) return kCellWidth * font.scale;
    int widest = 0;
    // Only printable ASCII 32..126 is measured, matching tmFirstChar and tmLastChar.
    for (int c = 32; c <= 126; ++c) widest = std::max(widest, ProportionalGlyph(static_cast<unsigned char>(c)).advance);
    return widest * font.scale;
}

} // namespace

} // namespace qvl::gdi

using namespace qvl::gdi;

HFONT CreateFontIndirectA(const LOGFONTA* log)
{
    QVL_GDI_FAULT_POINT(HFONT);
    if (log == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto font = std::make_shared<FontObj>();
    font->log = *log;
    // The copied face name is forced to end in NUL whatever the caller passed.
    font->log.lfFaceName[LF_FACESIZE - 1] = '\0';
    font->scale = FontScale(log->lfHeight);
    font->proportional = AsksProportional(font->log);
    return AddObject(font);
}

BOOL TextOutA(HDC handle, int x, int y, LPCSTR text, int count)
{
    QVL_GDI_FAULT_POINT(BOOL);
    auto dc = Find<DcObj>(handle);
    // Unlike DrawTextA, a negative count is refused here, and a null text is accepted only with
    // count 0.
    if (dc == nullptr || (text == nullptr && count > 0) || count < 0) return FALSE;
    auto font = FontOf(*dc);
    const SIZE size = Extent(*font, text, count);
    const POINT p = ToDevice(*dc, x, y);
    const UINT align = dc->attr.align;
    // The arithmetic is done in 64 bits so subtracting extents from an extreme point cannot
    // overflow before Clamp brings it back into int.
    int64_t left = p.x, top = p.y;
    // TA_CENTER's bits include TA_RIGHT's, so the whole value is compared first; TA_BASELINE and
    // TA_BOTTOM are tested the same way.
    if ((align & TA_CENTER) == TA_CENTER)
        left -= size.cx / 2;
    else if (align & TA_RIGHT)
        left -= size.cx;
    if ((align & TA_BASELINE) == TA_BASELINE)
        top -= kAscent * font->scale;
    else if (align & TA_BOTTOM)
        top -= size.cy;
    DrawRun(*dc, Clamp(left), Clamp(top), text, count, nullptr);
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC handle, LPCSTR text, int count, LPSIZE size)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || size == nullptr || count < 0 || (text == nullptr && count > 0)) return FALSE;
    *size = Extent(*FontOf(*dc), text, count);
    return TRUE;
}

BOOL GetTextMetricsA(HDC handle, LPTEXTMETRICA tm)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || tm == nullptr) return FALSE;
    auto font = FontOf(*dc);
    const int s = font->scale;
    // Zeroing first leaves every metric not set below, such as leading and overhang, at 0.
    std::memset(tm, 0, sizeof *tm);
    tm->tmHeight = kCellHeight * s;
    tm->tmAscent = kAscent * s;
    tm->tmDescent = (kCellHeight - kAscent) * s;
    tm->tmAveCharWidth = AverageLetterWidth(*font);
    tm->tmMaxCharWidth = WidestGlyph(*font);
    tm->tmWeight = font->log.lfWeight == FW_DONTCARE ? FW_NORMAL : font->log.lfWeight;
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 32;
    tm->tmLastChar = 126;
    tm->tmDefaultChar = '?';
    tm->tmBreakChar = ' ';
    tm->tmItalic = font->log.lfItalic;
    tm->tmUnderlined = font->log.lfUnderline;
    tm->tmStruckOut = font->log.lfStrikeOut;
    tm->tmPitchAndFamily = font->log.lfPitchAndFamily;
    tm->tmCharSet = font->log.lfCharSet;
    return TRUE;
}

int DrawTextA(HDC handle, LPCSTR text, int count, LPRECT rect, UINT format)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || rect == nullptr || text == nullptr) return 0;
    auto font = FontOf(*dc);
    // A negative count copies up to the NUL.
    const std::string all(text, TextLength(text, count));
    std::vector<std::string> lines;
    if (format & DT_SINGLELINE) {
        lines.push_back(all);
    } else {
        size_t start = 0;
        for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(all.substr(start, nl - start - (nl > start && all[nl - 1] == '\r')));
        lines.push_back(all.substr(start));
    }
    const int lineHeight = kCellHeight * font->scale;
    int widest = 0;
    for (const std::string& l : lines)
        widest = std::max<int>(widest, Extent(*font, l.data(), static_cast<int>(l.size())).cx);
    const int height = lineHeight * static_cast<int>(lines.size());
    // DT_CALCRECT only grows right and bottom from left and top, draws nothing and returns the
    // block height.
    if (format & DT_CALCRECT) {
        rect->right = Clamp(int64_t(rect->left) + widest);
        rect->bottom = Clamp(int64_t(rect->top) + height);
        return height;
    }
    const POINT a = ToDevice(*dc, rect->left, rect->top), b = ToDevice(*dc, rect->right, rect->bottom);
    const RECT box{a.x, a.y, b.x, b.y};
    int top = box.top;
    // Vertical placement applies only to single-line text: a 100-pixel box and a 12-pixel line
    // start 44 pixels down.
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER))
        top = box.top + (box.bottom - box.top - height) / 2;
    else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM))
        top = box.bottom - height;
    for (const std::string& l : lines) {
        const int w = Extent(*font, l.data(), static_cast<int>(l.size())).cx;
        int left = box.left;
        // Each line is placed on its own; a line wider than the box gets a negative offset and is
        // cut by the box clip below.
        if (format & DT_CENTER)
            left = box.left + (box.right - box.left - w) / 2;
        else if (format & DT_RIGHT)
            left = box.right - w;
        DrawRun(*dc, left, top, l.data(), static_cast<int>(l.size()), &box);
        top += lineHeight;
    }
    return height;
}
