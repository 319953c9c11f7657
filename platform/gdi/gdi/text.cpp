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

int FontScale(LONG height)
{
    const long h = std::labs(static_cast<long>(height));
    return std::max(1L, (h + 6) / kCellHeight);
}

namespace {

std::shared_ptr<FontObj> FontOf(const DcObj& dc)
{
    auto font = Find<FontObj>(dc.attr.font);
    return font != nullptr ? font : Find<FontObj>(GetStockObject(SYSTEM_FONT));
}

int TextLength(LPCSTR text, int count)
{
    if (text == nullptr) return 0;
    return count < 0 ? static_cast<int>(std::strlen(text)) : count;
}

// The ink of a run of text, one byte per pixel of its box.
struct Ink {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> on;
    void Set(int x, int y)
    {
        if (x >= 0 && x < width && y >= 0 && y < height) on[static_cast<size_t>(y) * width + x] = 1;
    }
};

Ink Render(const FontObj& font, LPCSTR text, int count)
{
    const int s = font.scale;
    Ink ink;
    ink.width = count * kCellWidth * s;
    ink.height = kCellHeight * s;
    ink.on.assign(static_cast<size_t>(ink.width) * ink.height, 0);
    const int smear = font.bold() ? 1 : 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t* rows = GlyphRows(static_cast<unsigned char>(text[i]));
        for (int y = 0; y < ink.height; ++y) {
            const int shear = font.log.lfItalic ? (kAscent * s - 1 - y) / 4 : 0;
            for (int x = 0; x < kCellWidth * s; ++x) {
                if ((rows[y / s] & (0x20 >> (x / s))) == 0) continue;
                const int px = i * kCellWidth * s + x + shear;
                ink.Set(px, y);
                if (smear) ink.Set(px + 1, y);
            }
        }
        const int cellLeft = i * kCellWidth * s;
        for (int x = 0; x < kCellWidth * s; ++x) {
            if (font.log.lfUnderline) ink.Set(cellLeft + x, (kAscent + 1) * s);
            if (font.log.lfStrikeOut) ink.Set(cellLeft + x, 5 * s);
        }
    }
    return ink;
}

// Draws a run whose box's top-left is at device (x, y), within an optional
// device clip rectangle.
void DrawRun(DcObj& dc, int x, int y, LPCSTR text, int count, const RECT* clip)
{
    auto font = FontOf(dc);
    if (font == nullptr || count <= 0 || dc.surface == nullptr) return;
    const Ink ink = Render(*font, text, count);
    RECT box{x, y, x + ink.width, y + ink.height};
    if (clip != nullptr) box = RectIntersection(box, *clip);
    const Rgb fore = ColourOf(dc, dc.attr.text), back = ColourOf(dc, dc.attr.bk);
    const bool opaque = dc.attr.bkMode == OPAQUE;
    Surface& s = *dc.surface;
    const TableSnapshot colours = ColoursOf(s);
    NearestIndex nearest(colours.Table());
    Draw(dc, box, nullptr, [&](const DrawSpan& span) {
        for (int dy = span.deviceRect.top; dy < span.deviceRect.bottom; ++dy) {
            uint8_t* row = s.Row(dy + dc.origin.y);
            for (int dx = span.deviceRect.left; dx < span.deviceRect.right; ++dx) {
                const bool on = ink.on[static_cast<size_t>(dy - y) * ink.width + (dx - x)] != 0;
                if (on || opaque) EncodePixel(s.format, on ? fore : back, row, dx + dc.origin.x, &nearest);
            }
        }
    });
}

SIZE Extent(const FontObj& font, int count) { return {count * kCellWidth * font.scale, kCellHeight * font.scale}; }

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
    font->log.lfFaceName[LF_FACESIZE - 1] = '\0';
    font->scale = FontScale(log->lfHeight);
    return AddObject(font);
}

BOOL TextOutA(HDC handle, int x, int y, LPCSTR text, int count)
{
    QVL_GDI_FAULT_POINT(BOOL);
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || (text == nullptr && count > 0) || count < 0) return FALSE;
    auto font = FontOf(*dc);
    const SIZE size = Extent(*font, count);
    const POINT p = ToDevice(*dc, x, y);
    const UINT align = dc->attr.align;
    int left = p.x, top = p.y;
    if ((align & TA_CENTER) == TA_CENTER)
        left -= size.cx / 2;
    else if (align & TA_RIGHT)
        left -= size.cx;
    if ((align & TA_BASELINE) == TA_BASELINE)
        top -= kAscent * font->scale;
    else if (align & TA_BOTTOM)
        top -= size.cy;
    DrawRun(*dc, left, top, text, count, nullptr);
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC handle, LPCSTR text, int count, LPSIZE size)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || size == nullptr || count < 0 || (text == nullptr && count > 0)) return FALSE;
    *size = Extent(*FontOf(*dc), count);
    return TRUE;
}

BOOL GetTextMetricsA(HDC handle, LPTEXTMETRICA tm)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || tm == nullptr) return FALSE;
    auto font = FontOf(*dc);
    const int s = font->scale;
    std::memset(tm, 0, sizeof *tm);
    tm->tmHeight = kCellHeight * s;
    tm->tmAscent = kAscent * s;
    tm->tmDescent = (kCellHeight - kAscent) * s;
    tm->tmAveCharWidth = kCellWidth * s;
    tm->tmMaxCharWidth = kCellWidth * s;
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
    for (const std::string& l : lines) widest = std::max<int>(widest, Extent(*font, static_cast<int>(l.size())).cx);
    const int height = lineHeight * static_cast<int>(lines.size());
    if (format & DT_CALCRECT) {
        rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
    }
    const POINT a = ToDevice(*dc, rect->left, rect->top), b = ToDevice(*dc, rect->right, rect->bottom);
    const RECT box{a.x, a.y, b.x, b.y};
    int top = box.top;
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER))
        top = box.top + (box.bottom - box.top - height) / 2;
    else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM))
        top = box.bottom - height;
    for (const std::string& l : lines) {
        const int w = Extent(*font, static_cast<int>(l.size())).cx;
        int left = box.left;
        if (format & DT_CENTER)
            left = box.left + (box.right - box.left - w) / 2;
        else if (format & DT_RIGHT)
            left = box.right - w;
        DrawRun(*dc, left, top, l.data(), static_cast<int>(l.size()), &box);
        top += lineHeight;
    }
    return height;
}
