// Display-layer presentation: the source and destination rectangles, the
// overlay shown, moved and hidden, the blitting presentation with the
// graphics merged over the video, and update.
#include "kvr_barrier.h"
#include "kvr_record.h"

#include "imk.h"

namespace kvr {
namespace {

// Rounds up for a non-negative a and a positive b; for example, ceilDiv(7, 2) = 4.
int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// x lowered to a multiple of a (0 = no alignment).
LONG alignDown(LONG x, uint32_t a) { return a == 0 ? x : LONG(x - x % LONG(a)); }

// The width is lowered to a multiple of size, the left edge is lowered to boundary, and the right
// edge is recomputed. For example, left 13, right 110, boundary 4, size 8 gives left 12, width 96,
// right 108.
void alignRect(RECT& r, uint32_t boundary, uint32_t size)
{
    const LONG width = alignDown(r.right - r.left, size);
    r.left = alignDown(r.left, boundary);
    r.right = r.left + width;
}

RECT primaryBounds(IDirectDrawSurface* primary)
{
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    // An unreadable or missing primary gives an empty rectangle, so rectangles returns before
    // computing a source.
    if (primary == nullptr || primary->GetSurfaceDesc(&desc) != DD_OK) return RECT{};
    return RECT{0, 0, LONG(desc.dwWidth), LONG(desc.dwHeight)};
}

// The display rectangle in screen coordinates.
RECT displayOnScreen(const tKVR_Display* d)
{
    RECT r{int32_t(d->displayRect.left), int32_t(d->displayRect.top), int32_t(d->displayRect.right),
           int32_t(d->displayRect.bottom)};
    POINT origin{0, 0};
    if (d->window != nullptr) ClientToScreen(d->window, &origin);
    OffsetRect(&r, origin.x, origin.y);
    return r;
}

void softwareBob(const tKVR_Display* d, Presentation& p, LONG screenHeight)
{
    const int32_t displayHeight = int32_t(d->displayRect.bottom) - int32_t(d->displayRect.top);
    // This applies only with video bob on, buffer 0 shown, and the display taller than the video.
    if (!(d->flags & KVR_FLAG_VIDEO_BOB) || d->currentBuffer != 0 || displayHeight <= d->videoHeight) return;
    // The destination moves one line down unless it already reaches the screen's bottom; in that
    // case the source loses its last line instead. For example, destination bottom 600 on a
    // 768-line screen moves to 601.
    if (p.destination.bottom < screenHeight) {
        ++p.destination.top;
        ++p.destination.bottom;
    } else {
        --p.source.bottom;
    }
}

} // namespace

// The destination is the display rectangle on the screen, clipped to it; the
// source is the part of the video region that the visible part shows, the
// scaled edges rounded outwards.
Presentation rectangles(const tKVR_Display* d)
{
    Presentation p;
    const RECT screen = primaryBounds(d->primary);
    const RECT display = displayOnScreen(d);
    const int64_t displayWidth = int64_t(display.right) - display.left;
    const int64_t displayHeight = int64_t(display.bottom) - display.top;
    // An empty display rectangle, or one wholly off the screen, returns before any source is
    // computed.
    if (displayWidth <= 0 || displayHeight <= 0 || !IntersectRect(&p.destination, &display, &screen)) return p;
    const Rect4& region = d->videoRegion;
    const int64_t regionWidth = int64_t(region.right) - region.left;
    const int64_t regionHeight = int64_t(region.bottom) - region.top;
    // r is the visible part of the display, relative to the display's corner.
    RECT r = p.destination;
    OffsetRect(&r, -display.left, -display.top);
    // Left and top edges round down and right and bottom edges round up. For example, a 640-wide
    // display showing a region 0–320 with r from 3 to 639 gives source 1 to 320.
    p.source.left = LONG(region.left + r.left * regionWidth / displayWidth);
    p.source.top = LONG(region.top + r.top * regionHeight / displayHeight);
    p.source.right = LONG(region.left + ceilDiv(r.right * regionWidth, displayWidth));
    p.source.bottom = LONG(region.top + ceilDiv(r.bottom * regionHeight, displayHeight));
    // Two buffers without a flip chain sit stacked in one surface, so buffer 1's source lies
    // videoHeight lines lower. For example, with a height of 576, buffer 1's source is shifted by
    // 576.
    if (d->bufferCount == 2 && !d->flipChain && region.bottom <= uint32_t(d->videoHeight)) {
        OffsetRect(&p.source, 0, d->videoHeight * LONG(d->currentBuffer));
        softwareBob(d, p, screen.bottom);
    }
    // Alignment is applied only for the overlay.
    if (d->overlayInUse) {
        alignRect(p.source, d->alignSrcBoundary, d->alignSrcSize);
        alignRect(p.destination, d->alignDstBoundary, d->alignDstSize);
    }
    p.empty = IsRectEmpty(&p.source) || IsRectEmpty(&p.destination);
    return p;
}

bool hideOverlay(tKVR_Display* d)
{
    if (!d->overlayInUse || d->video == nullptr || d->video->IsLost() == DDERR_SURFACELOST) return false;
    return d->video->UpdateOverlay(nullptr, d->primary, nullptr, DDOVER_HIDE, nullptr) == DD_OK;
}

bool showOverlay(tKVR_Display* d)
{
    if (!d->overlayInUse || d->video == nullptr || d->video->IsLost() == DDERR_SURFACELOST) return false;
    Presentation p = rectangles(d);
    // Empty rectangles hide the overlay instead of showing it.
    if (p.empty) return hideOverlay(d);
    DWORD flags = DDOVER_SHOW;
    if (d->overlayKey) flags |= DDOVER_KEYDEST;
    // Hardware bob needs a flip chain, a bob-capable overlay and the video-bob flag together.
    if (d->flipChain && d->bob && (d->flags & KVR_FLAG_VIDEO_BOB)) flags |= DDOVER_BOB;
    return d->video->UpdateOverlay(&p.source, d->primary, &p.destination, flags, nullptr) == DD_OK;
}

void presentByBlit(tKVR_Display* d)
{
    if (d->video == nullptr || d->primary == nullptr) return;
    Presentation p = rectangles(d);
    if (p.empty) return;
    RECT area = p.destination;
    const RECT display = displayOnScreen(d);
    OffsetRect(&area, -display.left, -display.top);
    // The graphics are first keyed onto the video surface over the source area, so one blit to the
    // primary shows both.
    if (d->graphics != nullptr) {
        if (d->graphics->IsLost() == DDERR_SURFACELOST) d->graphics->Restore();
        d->video->Blt(&p.source, d->graphics, &area, DDBLT_WAIT | DDBLT_KEYSRC, nullptr);
    }
    d->primary->Blt(&p.destination, d->video, &p.source, DDBLT_WAIT, nullptr);
    const bool scaled = p.source.right - p.source.left != p.destination.right - p.destination.left ||
                        p.source.bottom - p.source.top != p.destination.bottom - p.destination.top;
    // When the sizes differ, the graphics are blitted again straight from their own pixels, keyed
    // over the scaled picture.
    if (d->graphics != nullptr && scaled) {
        DDBLTFX fx{};
        fx.dwSize = sizeof fx;
        fx.dwDDFX = DDBLTFX_NOTEARING;
        d->primary->Blt(&p.destination, d->graphics, &area, DDBLT_WAIT | DDBLT_KEYSRC | DDBLT_DDFX, &fx);
    }
}

} // namespace kvr

using namespace kvr;

KVR_API uint32_t KVR_DisplayUpdate(tKVR_Display* display, uint32_t buffer)
{
    return kvr::Guarded("KVR_DisplayUpdate", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x43B, 1);
        Hold hold(d);
        // The display must be started and have a primary surface.
        if (!d->started || d->primary == nullptr) return code(0x43E, 2);
        // With two buffers, only 0 and 1 are accepted.
        if (buffer >= d->bufferCount) return code(0x441, 1);
        // The buffer is stored before the lost-surface check, so later presentations use it even
        // when this one fails.
        d->currentBuffer = buffer;
        if (d->video == nullptr || d->video->IsLost() == DDERR_SURFACELOST) return code(0x44A, 3);
        if (!d->overlayInUse) {
            presentByBlit(d);
            return 0;
        }
        if (d->flipChain) {
            DWORD flags = DDFLIP_WAIT;
            // Buffer 0 flips as the odd field and buffer 1 as the even field.
            if (d->bob && (d->flags & KVR_FLAG_VIDEO_BOB)) flags |= buffer == 0 ? DDFLIP_ODD : DDFLIP_EVEN;
            d->video->Flip(nullptr, flags);
        } else if (d->overlayVisible && (d->flags & KVR_FLAG_VIDEO_BOB) && d->bufferCount == 2) {
            showOverlay(d);
        }
        showOverlay(d);
        return 0;
    });
}

// For tests only: the rectangles the next presentation would use; 0 when
// they are not empty, 1 when they are, 2 for a bad display.
IMK_EXTERN_C __attribute__((visibility("default"))) uint32_t kvr_test_presentation(tKVR_Display* display, RECT* source,
                                                                                   RECT* destination)
{
    return kvr::Guarded("kvr_test_presentation", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return 2;
        Hold hold(d);
        // The rectangles are computed under the display's lock, as a presentation would compute
        // them.
        const Presentation p = rectangles(d);
        *source = p.source;
        *destination = p.destination;
        return p.empty ? 1 : 0;
    });
}
