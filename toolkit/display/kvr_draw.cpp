// Drawing over the video: the layer's device context, filled rectangles and
// text with a cached font.
#include "kvr_barrier.h"
#include "kvr_record.h"

#include <cstring>

namespace kvr {
namespace {

// The layer's device context, under the lock: the graphics surface's with
// bounds accumulation, or the window's moved to the display rectangle.
HDC drawingDc(tKVR_Display* d)
{
    // The graphics surface is preferred. Its bounds accumulation is reset and enabled so that
    // releaseDrawingDc can find what was drawn.
    HDC dc = nullptr;
    if (d->graphics != nullptr) {
        if (d->graphics->GetDC(&dc) != DD_OK) return nullptr;
        SetBoundsRect(dc, nullptr, DCB_RESET | DCB_ENABLE);
        return dc;
    }
    // Without a graphics surface, drawing is possible only through the window while a colour-keyed
    // overlay is in use. Otherwise the result is null, which FillRect reports as 0x7E6 and Text
    // treats as success.
    if (!d->overlayInUse || d->window == nullptr || !(d->flags & KVR_FLAG_COLOUR_KEY)) return nullptr;
    dc = GetDC(d->window);
    if (dc == nullptr) return nullptr;
    const RECT r = toRect(d->displayRect);
    // The origin moves to the display rectangle's corner, and clipping limits drawing to its size.
    // For example, with displayRect {40, 30, 680, 510}, point (10, 10) lands at client (50, 40),
    // clipped to 640×480.
    SetViewportOrgEx(dc, r.left, r.top, nullptr);
    IntersectClipRect(dc, 0, 0, r.right - r.left, r.bottom - r.top);
    return dc;
}

// Gives the device context back and shows what was drawn on the graphics
// surface straight away unless the next update merges it.
uint32_t releaseDrawingDc(tKVR_Display* d, HDC dc)
{
    // On the window path, the result is success only when a window exists and ReleaseDC succeeds;
    // anything else gives code(0, 3).
    if (d->graphics == nullptr) return d->window != nullptr && ReleaseDC(d->window, dc) ? 0 : code(0, 3);
    RECT area{};
    const bool merged = d->started && (!d->overlayInUse || !d->overlayKey);
    // The area is emptied when the display is started and either no overlay is in use or the
    // overlay has no key, and also when nothing was recorded. In those cases nothing is blitted
    // here.
    if (merged || GetBoundsRect(dc, &area, 0) != DCB_SET) SetRectEmpty(&area);
    // The DC is given back before the Blt, because DirectDraw keeps a surface locked while its DC
    // is out.
    const uint32_t result = d->graphics->ReleaseDC(dc) == DD_OK ? 0 : code(0, 3);
    if (!IsRectEmpty(&area)) {
        RECT target = area;
        // The drawn area, in surface coordinates, moves by the display corner in screen
        // coordinates. For example, area {0, 0, 100, 20} with corner (40, 30) and the client
        // origin at screen (200, 100) gives target {240, 130, 340, 150}.
        POINT origin{LONG(int32_t(d->displayRect.left)), LONG(int32_t(d->displayRect.top))};
        if (d->window != nullptr) ClientToScreen(d->window, &origin);
        OffsetRect(&target, origin.x, origin.y);
        d->primary->Blt(&target, d->graphics, &area, DDBLT_WAIT, nullptr);
    }
    return result;
}

// 0 is normal, 1 light and 2 bold; any other index lets GDI choose.
LONG weightOf(uint32_t index)
{
    switch (index) {
    case 0:
        return FW_NORMAL;
    case 1:
        return FW_LIGHT;
    case 2:
        return FW_BOLD;
    default:
        return FW_DONTCARE;
    }
}

BYTE familyOf(uint32_t kind)
{
    switch (kind) {
    case 1:
        return FIXED_PITCH | FF_MODERN;
    case 2:
        return FF_ROMAN;
    case 3:
        return FF_SWISS;
    default:
        return FF_DONTCARE;
    }
}

HFONT makeFont(const tKVR_TextAttributes& a)
{
    LOGFONTA lf{};
    // A negative LOGFONT height asks for that character height; for example, height 16 becomes
    // -16.
    lf.lfHeight = -LONG(a.height);
    lf.lfWeight = weightOf(a.weight_index);
    lf.lfItalic = (a.style & KVR_TEXT_ITALIC) ? 1 : 0;
    lf.lfUnderline = (a.style & KVR_TEXT_UNDERLINE) ? 1 : 0;
    lf.lfQuality = NONANTIALIASED_QUALITY;
    lf.lfPitchAndFamily = familyOf(a.font_kind);
    return CreateFontIndirectA(&lf);
}

bool sameFont(const tKVR_Display* d, const tKVR_TextAttributes& a)
{
    // The four words are in the same order that takeAttributes stores them in textAttributes.
    const uint32_t words[4] = {a.font_kind, a.height, a.weight_index, a.style};
    return std::memcmp(words, d->textAttributes, sizeof words) == 0;
}

void takeAttributes(tKVR_Display* d, const tKVR_TextAttributes& a, HFONT font)
{
    // Colours are always taken. The font and its cache words change only when a new font was made;
    // on a same-font call, font is null and the cache is left as it was.
    if (font != nullptr) {
        if (d->font != nullptr) DeleteObject(d->font);
        d->font = font;
        d->textAttributes[0] = a.font_kind;
        d->textAttributes[1] = a.height;
        d->textAttributes[2] = a.weight_index;
        d->textAttributes[3] = a.style;
    }
    d->textColour = RGB(a.text_red, a.text_green, a.text_blue);
    d->textBackground = RGB(a.back_red, a.back_green, a.back_blue);
}

UINT alignmentOf(uint32_t style)
{
    // Centre wins on its own: CENTRE|BOTTOM gives TA_CENTER, so the text stays top-aligned.
    // TA_LEFT and TA_TOP are zero, so OR-ing in bottom or right replaces them.
    if (style & KVR_TEXT_CENTRE) return TA_CENTER;
    UINT align = TA_LEFT | TA_TOP;
    if (style & KVR_TEXT_BOTTOM) align |= TA_BOTTOM;
    if (style & KVR_TEXT_RIGHT) align |= TA_RIGHT;
    return align;
}

void drawText(tKVR_Display* d, HDC dc, const char* text, uint32_t x, uint32_t y)
{
    const uint32_t style = d->textAttributes[3];
    SetTextAlign(dc, alignmentOf(style));
    if (style & KVR_TEXT_TRANSPARENT) {
        SetBkMode(dc, TRANSPARENT);
    } else {
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, d->textBackground);
    }
    SetTextColor(dc, d->textColour);
    // With no cached font, the stock system font is selected.
    HGDIOBJ font = d->font != nullptr ? HGDIOBJ(d->font) : GetStockObject(SYSTEM_FONT);
    HGDIOBJ previous = SelectObject(dc, font);
    // text must be NUL-terminated, because its length comes from strlen.
    TextOutA(dc, int(x), int(y), text, int(std::strlen(text)));
    // The previous object is selected back, so the DC is returned as it came.
    if (previous != nullptr) SelectObject(dc, previous);
}

} // namespace
} // namespace kvr

using namespace kvr;

KVR_API void* KVR_DisplayGetDC(tKVR_Display* display)
{
    return kvr::Guarded("KVR_DisplayGetDC", [&]() -> void* {
        tKVR_Display* d = live(display);
        if (d == nullptr) return nullptr;
        Hold hold(d);
        // The lock is held only while the DC is fetched; the caller keeps the DC until
        // KVR_DisplayReleaseDC.
        return drawingDc(d);
    });
}

KVR_API uint32_t KVR_DisplayReleaseDC(tKVR_Display* display, void* dc)
{
    return kvr::Guarded("KVR_DisplayReleaseDC", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x77E, 1);
        if (dc == nullptr) return code(0x781, 1);
        Hold hold(d);
        return releaseDrawingDc(d, static_cast<HDC>(dc));
    });
}

KVR_API uint32_t KVR_DisplayFillRect(tKVR_Display* display, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                     uint8_t red, uint8_t green, uint8_t blue)
{
    return kvr::Guarded("KVR_DisplayFillRect", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x7D4, 1);
        // Negative and inverted rectangles are rejected. A zero-size rectangle passes, then fails
        // IntersectRect, and returns success without drawing.
        if (left < 0 || top < 0 || left > right || top > bottom) return code(0x7D7, 1);
        Hold hold(d);
        // The rectangle is in the window's client coordinates; both drawing
        // contexts have their origin at the display rectangle's corner.
        const RECT shown{int32_t(d->displayRect.left), int32_t(d->displayRect.top), int32_t(d->displayRect.right),
                         int32_t(d->displayRect.bottom)};
        const RECT wanted{left, top, right, bottom};
        RECT area{};
        // For example, display {40, 30, 680, 510} and wanted {0, 0, 100, 50} give area {40, 30,
        // 100, 50}, which becomes {0, 0, 60, 20} after the offset.
        if (!IntersectRect(&area, &wanted, &shown)) return 0;
        OffsetRect(&area, -shown.left, -shown.top);
        HDC dc = drawingDc(d);
        if (dc == nullptr) return code(0x7E6, 2);
        HBRUSH brush = CreateSolidBrush(RGB(red, green, blue));
        if (brush == nullptr) {
            // The DC is still given back; its result is dropped in favour of the brush failure.
            releaseDrawingDc(d, dc);
            return code(0x7EC, 2);
        }
        FillRect(dc, &area, brush);
        DeleteObject(brush);
        return releaseDrawingDc(d, dc);
    });
}

KVR_API uint32_t KVR_DisplayText(tKVR_Display* display, const char* text, uint32_t x, uint32_t y,
                                 const tKVR_TextAttributes* attributes)
{
    return kvr::Guarded("KVR_DisplayText", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x809, 1);
        if (text == nullptr) return code(0x80C, 1);
        // The font is made outside the lock; only the comparison with the cached words is done
        // under it.
        HFONT font = nullptr;
        if (attributes != nullptr) {
            bool same = false;
            {
                Hold hold(d);
                same = sameFont(d, *attributes);
            }
            if (!same && (font = makeFont(*attributes)) == nullptr) return code(0x859, 2);
        }
        Hold hold(d);
        if (attributes != nullptr) takeAttributes(d, *attributes, font);
        HDC dc = drawingDc(d);
        // With no drawing DC, the call succeeds without drawing anything, unlike FillRect.
        if (dc == nullptr) return 0;
        drawText(d, dc, text, x, y);
        return releaseDrawingDc(d, dc);
    });
}
