// Blt fills, keys, stretches and conversions; overlays: checks, alignment,
// stretch capability, visible counts; flip chains and their addresses.
#include "ddraw_test_util.h"

#include "gdi/ddraw/ddraw.h"
#include "gdi/gdi/pixel_format.h"
#include "gdi/screen/desktop.h"
#include "gdi/screen/picture.h"

#include <climits>
#include <cstring>

using ddtest::DirectDrawTest;
using ddtest::Locked;

namespace {

// Tests a DirectDraw implementation by driving its surfaces through their COM methods and checking
// pixels, return codes and caps. The Blt tests cover colour fills, source colour keys, 2x
// stretches, 32-bit to 5:6:5 conversion, clipping on the primary, the YUV function, surfaces over
// caller memory and a golden picture drawn with GDI. The overlay tests cover UpdateOverlay's
// refusals, the alignment and stretch knobs, the visible-overlay count, flip chains, destination
// keys, bob and extreme rectangles. Every test gets `dd`, `Make` and `Primary` from the
// DirectDrawTest fixture and changes behaviour only through `uitest::setKnob` and
// `uitest::setDesktop`. ScanOut and FillScreen help the overlay tests: one composes overlays onto
// a copy of the screen, the other paints the primary through GDI.
class DirectDrawBlt : public DirectDrawTest { };

TEST_F(DirectDrawBlt, FillWritesTheRawValueInsideTheRectangle)
{
    const DDPIXELFORMAT f = ddtest::Rgb565();
    IDirectDrawSurface* s = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 4, 2, &f);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0xF81F;
    // Right and bottom are exclusive, so this fills x=1 and x=2 of row 0 only, as the checks below
    // confirm.
    RECT r{1, 0, 3, 1};
    ASSERT_EQ(s->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
    RECT outside{3, 0, 5, 1};
    // Right edge 5 is past the 4-pixel width, so the rectangle is refused, and the check of pixel
    // 3 shows nothing was drawn.
    EXPECT_EQ(s->Blt(&outside, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_INVALIDRECT);
    {
        Locked l(s);
        EXPECT_EQ(l.Px16(0, 0), 0);
        EXPECT_EQ(l.Px16(1, 0), 0xF81F);
        EXPECT_EQ(l.Px16(2, 0), 0xF81F);
        EXPECT_EQ(l.Px16(3, 0), 0);
        EXPECT_EQ(l.Px16(1, 1), 0);
    }
    s->Release();
}

TEST_F(DirectDrawBlt, SourceKeyStretchAndConversion)
{
    const DDPIXELFORMAT f32 = ddtest::Rgb32(), f16 = ddtest::Rgb565();
    IDirectDrawSurface* src = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 2, 1, &f32);
    // A 2x1 source into a 4x1 destination with null rectangles gives a 2x horizontal stretch.
    IDirectDrawSurface* dst = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 4, 1, &f32);
    IDirectDrawSurface* dst16 = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 2, 1, &f16);
    {
        Locked l(src);
        l.Px32(0, 0) = 0x00FF0000; // red
        l.Px32(1, 0) = 0x00010203; // the key
    }
    {
        Locked l(dst);
        for (int x = 0; x < 4; ++x) l.Px32(x, 0) = 0x00000099;
    }
    // A key blit without a key is refused.
    EXPECT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_KEYSRC, nullptr), DDERR_NOCOLORKEY);
    // Low and high are equal, so exactly one colour is keyed.
    DDCOLORKEY key{0x00010203, 0x00010203};
    ASSERT_EQ(src->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    // Stretched 2x with the key: the keyed half keeps the destination.
    ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_KEYSRC | DDBLT_WAIT, nullptr), DD_OK);
    {
        Locked l(dst);
        EXPECT_EQ(l.Px32(0, 0), 0x00FF0000u);
        EXPECT_EQ(l.Px32(1, 0), 0x00FF0000u);
        EXPECT_EQ(l.Px32(2, 0), 0x00000099u);
        EXPECT_EQ(l.Px32(3, 0), 0x00000099u);
    }
    // Converted into 5:6:5.
    ASSERT_EQ(dst16->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    {
        Locked l(dst16);
        EXPECT_EQ(l.Px16(0, 0), 0xF800);
    }
    uitest::setKnob("convert-blits", "no");
    // The same blit as above, now refused only because conversion is switched off.
    EXPECT_EQ(dst16->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DDERR_UNSUPPORTED);
    uitest::setKnob("blt-stretch", "no");
    // Same format, so only the 2-to-4 stretch is left to refuse.
    EXPECT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DDERR_NOSTRETCHHW);
    // Mirroring is refused, not drawn otherwise.
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwDDFX = DDBLTFX_MIRRORLEFTRIGHT;
    EXPECT_EQ(src->Blt(nullptr, src, nullptr, DDBLT_DDFX, &fx), DDERR_UNSUPPORTED);
    src->Release();
    dst->Release();
    dst16->Release();
}

TEST_F(DirectDrawBlt, PrimaryBltLandsOnTheScreenClippedToIt)
{
    ASSERT_TRUE(uitest::setDesktop("64x48x16"));
    IDirectDrawSurface* primary = Primary();
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    ASSERT_EQ(primary->GetPixelFormat(&pf), DD_OK);
    // A red mask of 0xF800 shows the 16-bit desktop uses 5:6:5.
    EXPECT_EQ(pf.dwRBitMask, 0xF800u);
    const DDPIXELFORMAT f32 = ddtest::Rgb32();
    IDirectDrawSurface* src = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 8, 8, &f32);
    {
        Locked l(src);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) l.Px32(x, y) = 0x0000FF00;
    }
    RECT r{60, 44, 68, 52}; // past the screen's corner
    // Unlike an offscreen target, the primary accepts a rectangle past its edge: only x 60..63 and
    // y 44..47 are drawn.
    ASSERT_EQ(primary->Blt(&r, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    const auto screen = uitest::captureScreen();
    EXPECT_EQ(screen.At(63, 47), (qvl::gdi::Rgb{0, 255, 0}));
    // Column 59 is left of the rectangle, so it must still match the desktop pixel at the origin.
    EXPECT_EQ(screen.At(59, 47), screen.At(0, 0)); // the desktop, untouched
    src->Release();
    primary->Release();
}

TEST_F(DirectDrawBlt, YuvConversionIsTheLimitedRangeFunction)
{
    struct Case {
        int y, u, v;
        qvl::gdi::Rgb rgb;
    } cases[] = {{16, 128, 128, {0, 0, 0}},  {235, 128, 128, {255, 255, 255}}, {81, 90, 240, {255, 0, 0}},
                 {145, 54, 34, {0, 255, 0}}, {41, 240, 110, {0, 0, 255}},      {126, 128, 128, {128, 128, 128}}};
    for (const Case& c : cases) {
        // Y 16 and 235 are the black and white ends of limited range, and U/V 128 carry no colour,
        // as the first two cases show.
        const qvl::gdi::Rgb got = qvl::gdi::YuvToRgb(c.y, c.u, c.v);
        // A tolerance of 1 allows for rounding in the conversion.
        EXPECT_NEAR(got.r, c.rgb.r, 1) << c.y << "," << c.u << "," << c.v;
        EXPECT_NEAR(got.g, c.rgb.g, 1) << c.y << "," << c.u << "," << c.v;
        EXPECT_NEAR(got.b, c.rgb.b, 1) << c.y << "," << c.u << "," << c.v;
    }
}

TEST_F(DirectDrawBlt, ClientMemorySurfacesReadTheCallersImage)
{
    // The toolkit's client-memory road: a surface over the image's own
    // memory, pointed at another image by SetSurfaceDesc.
    void* dd4 = nullptr;
    ASSERT_EQ(dd->QueryInterface(IID_IDirectDraw4, &dd4), S_OK);
    // Bytes are B, G, R, X: the first pixel has only R set, the second only B.
    uint8_t first[2 * 4] = {0, 0, 255, 0, 255, 0, 0, 0};  // red, blue (B, G, R, X)
    uint8_t second[2 * 4] = {0, 255, 0, 0, 0, 255, 0, 0}; // green, green
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    d.dwWidth = 2;
    d.dwHeight = 1;
    // Pitch 8 is two pixels of four bytes, with no padding.
    d.lPitch = 8;
    d.lpSurface = first;
    d.ddpfPixelFormat = ddtest::Rgb32();
    IDirectDrawSurface* image = nullptr;
    ASSERT_EQ(static_cast<IDirectDraw4*>(dd4)->CreateSurface(&d, &image, nullptr), DD_OK);
    // Only the IDirectDraw4 reference is dropped; `image` keeps its own reference.
    static_cast<IDirectDraw4*>(dd4)->Release();
    const DDPIXELFORMAT f16 = ddtest::Rgb565();
    IDirectDrawSurface* work = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 2, 1, &f16);
    ASSERT_EQ(work->Blt(nullptr, image, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    {
        Locked l(work);
        // Red becomes 0xF800 and blue, 255 reduced to 31 in the low five bits, becomes 0x001F.
        EXPECT_EQ(l.Px16(0, 0), 0xF800);
        EXPECT_EQ(l.Px16(1, 0), 0x001F);
    }
    void* four = nullptr;
    ASSERT_EQ(image->QueryInterface(IID_IDirectDrawSurface4, &four), S_OK);
    // The same description is reused, with only the memory pointer moved to the second image.
    d.lpSurface = second;
    ASSERT_EQ(static_cast<IDirectDrawSurface4*>(four)->SetSurfaceDesc(&d, 0), DD_OK);
    static_cast<IDirectDrawSurface4*>(four)->Release();
    ASSERT_EQ(work->Blt(nullptr, image, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    {
        Locked l(work);
        // Green 255 becomes the 6-bit maximum 63 at bits 5-10, giving 0x07E0, which shows the blit
        // read the new memory.
        EXPECT_EQ(l.Px16(0, 0), 0x07E0);
    }
    DDSURFACEDESC back{};
    back.dwSize = sizeof back;
    ASSERT_EQ(image->GetSurfaceDesc(&back), DD_OK);
    // The surface reports the caller's pointer rather than a copy of the pixels.
    EXPECT_EQ(back.lpSurface, second);
    image->Release();
    work->Release();
    EXPECT_EQ(first[2], 255); // never freed nor written
}

TEST_F(DirectDrawBlt, BlitPicture)
{
    // A 4x4 source of four colours (the key in one quarter) stretched into a
    // 5:6:5 surface over a fill, drawn on with GDI through GetDC.
    const DDPIXELFORMAT f32 = ddtest::Rgb32(), f16 = ddtest::Rgb565();
    IDirectDrawSurface* src = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 4, 4, &f32);
    IDirectDrawSurface* dst = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, 24, 16, &f16);
    {
        Locked l(src);
        const uint32_t colours[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FF00FF};
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) l.Px32(x, y) = colours[(y / 2) * 2 + x / 2];
    }
    DDCOLORKEY key{0x00FF00FF, 0x00FF00FF};
    ASSERT_EQ(src->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0xFFE0; // yellow in 5:6:5
    ASSERT_EQ(dst->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    // A 4x4 source into 12x12 is a 3x stretch, so each source pixel becomes a 3x3 block and the
    // keyed quarter leaves the yellow fill.
    RECT to{2, 2, 14, 14};
    ASSERT_EQ(dst->Blt(&to, src, nullptr, DDBLT_KEYSRC | DDBLT_WAIT, nullptr), DD_OK);
    HDC dc = nullptr;
    ASSERT_EQ(dst->GetDC(&dc), DD_OK);
    // A transparent background keeps the glyph's cell from painting over the fill.
    SetBkMode(dc, TRANSPARENT);
    // x=15 is just right of the blitted area, which ends before x=14.
    TextOutA(dc, 15, 2, "A", 1);
    // The picture is captured while the DC is still held, before ReleaseDC.
    const auto picture = uitest::captureDc(dc);
    ASSERT_EQ(dst->ReleaseDC(dc), DD_OK);
    // An empty string from compareGolden means the picture matched.
    EXPECT_EQ(uitest::compareGolden(picture, "ddraw_blt"), "");
    EXPECT_EQ(uitest::readText(picture, 15, 2), "A");
    src->Release();
    dst->Release();
}

class DirectDrawOverlay : public DirectDrawTest { };

TEST_F(DirectDrawOverlay, UpdateOverlayChecks)
{
    // With a boundary of 3, a destination left of 4 fails alignment while 6 passes.
    uitest::setKnob("align-dst-boundary", "3");
    IDirectDrawSurface* primary = Primary();
    const DDPIXELFORMAT yuy2 = ddtest::Yuy2(), f32 = ddtest::Rgb32();
    IDirectDrawSurface* overlay = Make(DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY, 64, 32, &yuy2);
    IDirectDrawSurface* plain = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 64, 32, &f32);
    RECT src{0, 0, 64, 32};
    struct Case {
        const char* name;
        IDirectDrawSurface* surface;
        IDirectDrawSurface* target;
        RECT dst;
        DWORD flags;
        HRESULT expected;
    } cases[] = {
        {"not an overlay", plain, primary, {0, 0, 64, 32}, DDOVER_SHOW, DDERR_NOTAOVERLAYSURFACE},
        {"onto a plain surface", overlay, plain, {0, 0, 64, 32}, DDOVER_SHOW, DDERR_INVALIDSURFACETYPE},
        {"destination left 4 with boundary 3", overlay, primary, {4, 0, 68, 32}, DDOVER_SHOW, DDERR_XALIGN},
        {"key without a key on the primary",
         overlay,
         primary,
         {6, 0, 70, 32},
         DDOVER_SHOW | DDOVER_KEYDEST,
         DDERR_NOCOLORKEY},
        {"bob without a flip chain", overlay, primary, {6, 0, 70, 32}, DDOVER_SHOW | DDOVER_BOB, DDERR_UNSUPPORTED},
        {"destination left 6", overlay, primary, {6, 0, 70, 32}, DDOVER_SHOW, DD_OK},
        {"hidden", overlay, primary, {0, 0, 0, 0}, DDOVER_HIDE, DD_OK},
    };
    // Cases run in order on the same overlay: "destination left 6" shows it and "hidden" hides it
    // again. UpdateOverlay takes a non-const RECT pointer, hence the cast.
    for (const Case& c : cases)
        EXPECT_EQ(c.surface->UpdateOverlay(&src, c.target, const_cast<RECT*>(&c.dst), c.flags, nullptr), c.expected)
            << c.name;
    // A size change needs overlay stretching.
    uitest::setKnob("overlay-stretch", "no");
    // 128x64 from a 64x32 source is a 2x stretch, so it needs the stretch knob.
    RECT bigger{6, 0, 134, 64};
    EXPECT_EQ(overlay->UpdateOverlay(&src, primary, &bigger, DDOVER_SHOW, nullptr), DDERR_NOSTRETCHHW);
    // An empty value lifts the stretch refusal, as the next call succeeds.
    uitest::setKnob("overlay-stretch", "");
    ASSERT_EQ(overlay->UpdateOverlay(&src, primary, &bigger, DDOVER_SHOW, nullptr), DD_OK);
    // After the hidden case, this show is the only visible overlay.
    ASSERT_EQ(qvl::ddraw::VisibleOverlays().size(), 1u);
    EXPECT_EQ(qvl::ddraw::VisibleOverlays()[0].dst.right, 134);
    // A second visible overlay is past the adapter's one.
    IDirectDrawSurface* second = Make(DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY, 64, 32, &yuy2);
    RECT at{30, 0, 94, 32};
    // The adapter allows one visible overlay here, so showing a second is refused.
    EXPECT_EQ(second->UpdateOverlay(&src, primary, &at, DDOVER_SHOW, nullptr), DDERR_OUTOFCAPS);
    DDCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(dd->GetCaps(&caps, nullptr), DD_OK);
    EXPECT_EQ(caps.dwCurrVisibleOverlays, 1u);
    // GetCaps reports the knob's alignment value.
    EXPECT_EQ(caps.dwAlignBoundaryDest, 3u);
    // Releasing the shown overlay frees its place.
    overlay->Release();
    // After the first overlay is released, the visible count has room again, so the same call now
    // succeeds.
    EXPECT_EQ(second->UpdateOverlay(&src, primary, &at, DDOVER_SHOW, nullptr), DD_OK);
    second->Release();
    plain->Release();
    primary->Release();
    // A format outside overlay-formats.
    const DDPIXELFORMAT f555 = ddtest::Rgb(16, 0x7C00, 0x3E0, 0x1F);
    DDSURFACEDESC d = ddtest::Desc(DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY, 16, 16, &f555);
    IDirectDrawSurface* none = nullptr;
    EXPECT_EQ(dd->CreateSurface(&d, &none, nullptr), DDERR_INVALIDPIXELFORMAT);
}

TEST_F(DirectDrawOverlay, FlipRotatesBlocksWhoseAddressesNeverChange)
{
    const DDPIXELFORMAT f32 = ddtest::Rgb32();
    // One front and two back buffers make a chain of three blocks.
    DDSURFACEDESC d = ddtest::Desc(DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY | DDSCAPS_FLIP | DDSCAPS_COMPLEX, 8, 8, &f32);
    d.dwFlags |= DDSD_BACKBUFFERCOUNT;
    d.dwBackBufferCount = 2;
    IDirectDrawSurface* front = nullptr;
    ASSERT_EQ(dd->CreateSurface(&d, &front, nullptr), DD_OK);
    DDSCAPS caps{DDSCAPS_BACKBUFFER};
    IDirectDrawSurface* back = nullptr;
    ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
    // The surface is locked only to read its address and unlocked at once; the comparisons rely on
    // blocks keeping their memory.
    auto address = [](IDirectDrawSurface* s) {
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof desc;
        EXPECT_EQ(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        s->Unlock(nullptr);
        return desc.lpSurface;
    };
    void* const a0 = address(front);
    void* const b0 = address(back);
    // Front and back must start on different blocks, or the rotation checks would prove nothing.
    EXPECT_NE(a0, b0);
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    // The old back block is in front now; three blocks go round.
    EXPECT_EQ(address(front), b0);
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_ODD), DD_OK);
    // With three blocks, three flips bring the first block back to the front: WAIT, ODD, EVEN.
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_EVEN), DD_OK);
    EXPECT_EQ(address(front), a0);
    // Only the front of the chain can be flipped.
    EXPECT_EQ(back->Flip(nullptr, 0), DDERR_NOTFLIPPABLE);
    // Asking for both fields at once is invalid.
    EXPECT_EQ(front->Flip(nullptr, DDFLIP_ODD | DDFLIP_EVEN), DDERR_INVALIDPARAMS);
    back->Release();
    front->Release();
}

// The scan-out of the screen as it stands: a copy with the overlays laid on.
uitest::Picture ScanOut()
{
    // The copy has the screen's format and size and receives its colours and bits, so laying
    // overlays on it leaves the real screen untouched.
    auto screen = qvl::gdi::ScreenSurface();
    auto copy = qvl::gdi::Surface::Make(screen->format, screen->width, screen->height, 4);
    copy->colours = screen->colours;
    // The byte count is taken from the copy's buffer, which is made to the screen's dimensions.
    std::memcpy(copy->bits, screen->bits, copy->owned.size());
    // Overlays are composed onto the copy the way they would appear on scan-out.
    qvl::ddraw::LayOverlays(*copy);
    return qvl::gdi::PictureOf(*copy, {0, 0, copy->width, copy->height});
}

void FillScreen(IDirectDrawSurface* primary, const RECT& r, COLORREF colour)
{
    HDC dc = nullptr;
    // A failed ASSERT returns from this void helper before any drawing.
    ASSERT_EQ(primary->GetDC(&dc), DD_OK);
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    // The brush is deleted once FillRect has used it.
    DeleteObject(brush);
    primary->ReleaseDC(dc);
}

TEST_F(DirectDrawOverlay, KeyedOverlayShowsWhereTheScreenHoldsTheRawKey)
{
    ASSERT_TRUE(uitest::setDesktop("64x32x32"));
    IDirectDrawSurface* primary = Primary();
    // A COLORREF whose red and blue differ: GDI stores it as 0x102030.
    const COLORREF painted = RGB(0x10, 0x20, 0x30);
    FillScreen(primary, {0, 0, 64, 32}, RGB(0, 0, 0));
    FillScreen(primary, {16, 8, 48, 24}, painted);
    const DDPIXELFORMAT f32 = ddtest::Rgb32();
    IDirectDrawSurface* overlay = Make(DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY, 8, 8, &f32);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0x0000FF00;
    ASSERT_EQ(overlay->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    // The overlay covers x 8..39 and y 4..19. Point (20,10) lies inside both it and the painted
    // area, while (10,10) lies inside it but over black screen.
    RECT src{0, 0, 8, 8}, dst{8, 4, 40, 20};
    struct Case {
        DWORD key;
        bool shows;
    } cases[] = {{0x00102030, true}, {painted, false}}; // the raw pixel, the COLORREF taken as raw
    for (const Case& c : cases) {
        DDCOLORKEY key{c.key, c.key};
        // The key is replaced and UpdateOverlay repeated on each pass, so each case is judged on
        // its own key.
        ASSERT_EQ(primary->SetColorKey(DDCKEY_DESTOVERLAY, &key), DD_OK);
        ASSERT_EQ(overlay->UpdateOverlay(&src, primary, &dst, DDOVER_SHOW | DDOVER_KEYDEST, nullptr), DD_OK);
        const auto picture = ScanOut();
        EXPECT_EQ(picture.At(20, 10) == (qvl::gdi::Rgb{0, 255, 0}), c.shows) << std::hex << c.key;
        EXPECT_EQ(picture.At(10, 10), (qvl::gdi::Rgb{0, 0, 0})); // outside the key: the screen
        if (c.shows) {
            EXPECT_EQ(uitest::compareGolden(picture, "ddraw_overlay_key"), "");
        }
    }
    overlay->Release();
    primary->Release();
}

TEST_F(DirectDrawOverlay, BobShowsOneFieldDoubled)
{
    ASSERT_TRUE(uitest::setDesktop("64x32x32"));
    IDirectDrawSurface* primary = Primary();
    const DDPIXELFORMAT yuy2 = ddtest::Yuy2();
    // A 4x8 YUY2 overlay with one back buffer, enough for two blocks to flip between.
    DDSURFACEDESC d = ddtest::Desc(DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY | DDSCAPS_FLIP | DDSCAPS_COMPLEX, 4, 8, &yuy2);
    d.dwFlags |= DDSD_BACKBUFFERCOUNT;
    d.dwBackBufferCount = 1;
    IDirectDrawSurface* front = nullptr;
    ASSERT_EQ(dd->CreateSurface(&d, &front, nullptr), DD_OK);
    DDSCAPS caps{DDSCAPS_BACKBUFFER};
    IDirectDrawSurface* back = nullptr;
    ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
    // Even lines white, odd lines black, in both blocks.
    for (IDirectDrawSurface* s : {front, back}) {
        ddtest::Locked l(s);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 2; ++x) {
                const uint8_t luma = (y % 2) == 0 ? 235 : 16;
                uint8_t* pair = l.Row(y) + 4 * x;
                // Each pair is Y0, U, Y1, V. Both lumas take 235 (white) or 16 (black), and the
                // chroma of 128 adds no colour.
                pair[0] = pair[2] = luma;
                pair[1] = pair[3] = 128;
            }
    }
    RECT src{0, 0, 4, 8}, dst{0, 0, 4, 8};
    ASSERT_EQ(front->UpdateOverlay(&src, primary, &dst, DDOVER_SHOW | DDOVER_BOB, nullptr), DD_OK);
    struct Case {
        DWORD flip;
        qvl::gdi::Rgb every;
    } cases[] = {{DDFLIP_EVEN, {255, 255, 255}}, {DDFLIP_ODD, {0, 0, 0}}};
    for (const Case& c : cases) {
        ASSERT_EQ(front->Flip(nullptr, c.flip), DD_OK);
        const auto picture = ScanOut();
        // Column 1 is checked on all 8 lines, so any line from the other field would fail.
        for (int y = 0; y < 8; ++y) EXPECT_EQ(picture.At(1, y), c.every) << "line " << y << " flip " << c.flip;
    }
    back->Release();
    front->Release();
    primary->Release();
}

TEST_F(DirectDrawOverlay, HostileRectanglesAreAnsweredWithoutOverflow)
{
    IDirectDrawSurface* primary = Primary();
    const DDPIXELFORMAT f32 = ddtest::Rgb32();
    IDirectDrawSurface* overlay = Make(DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY, 8, 8, &f32);
    IDirectDrawSurface* plain = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 8, 8, &f32);
    // The width, INT_MAX minus INT_MIN, does not fit in an int, so every check below must work
    // without that subtraction overflowing.
    RECT huge{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, src{0, 0, 8, 8};
    uitest::setKnob("align-dst-boundary", "3");
    // INT_MIN is -2147483648, and 2147483648 leaves a remainder of 2 when divided by 3, so the
    // left edge is misaligned.
    EXPECT_EQ(overlay->UpdateOverlay(&src, primary, &huge, DDOVER_SHOW, nullptr), DDERR_XALIGN);
    uitest::setKnob("align-dst-boundary", "");
    ASSERT_EQ(overlay->UpdateOverlay(&src, primary, &huge, DDOVER_SHOW, nullptr), DD_OK);
    // The result is discarded; the call only exercises laying an overlay over the whole screen.
    ScanOut(); // lays it over the whole screen
    // An offscreen destination refuses a rectangle past its 8x8 bounds instead of clipping.
    EXPECT_EQ(plain->Blt(&huge, overlay, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(primary->Blt(&huge, plain, nullptr, DDBLT_WAIT, nullptr), DD_OK); // clipped to the screen
    // A source rectangle past the bounds is refused the same way.
    EXPECT_EQ(plain->Blt(nullptr, plain, &huge, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    // Lock applies the same bounds check to its rectangle.
    EXPECT_EQ(plain->Lock(&huge, &d, DDLOCK_WAIT, nullptr), DDERR_INVALIDRECT);
    overlay->Release();
    plain->Release();
    primary->Release();
}

} // namespace
