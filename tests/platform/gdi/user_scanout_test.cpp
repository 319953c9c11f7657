// What the display shows of windows and the primary surface: overlays laid
// over the composed screen through the destination key, and primary
// blits through a clipper's window into that window's buffer.
#include "ddraw_test_util.h"
#include "user_test_support.h"

namespace {

using Rgb = qvl::gdi::Rgb;
Rgb const kRed{255, 0, 0};
Rgb const kGreen{0, 255, 0};
Rgb const kKey{0x61, 0x43, 0x61};

// A visible popup painted red with a key-coloured square at (20,20)-(40,40)
// of its client area.
HWND keyedWindow(int x, int y)
{
    HWND w = CreateWindowExA(0, usertest::recordingClass(), "keyed", WS_POPUP | WS_VISIBLE, x, y, 64, 64, nullptr,
                             nullptr, nullptr, nullptr);
    usertest::drain();
    HDC dc = GetDC(w);
    RECT all{0, 0, 64, 64}, square{20, 20, 40, 40};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HBRUSH key = CreateSolidBrush(RGB(kKey.r, kKey.g, kKey.b));
    FillRect(dc, &all, red);
    FillRect(dc, &square, key);
    DeleteObject(red);
    DeleteObject(key);
    ReleaseDC(w, dc);
    return w;
}

class UserScanout : public ddtest::DirectDrawTest { };

TEST_F(UserScanout, AKeyedOverlayShowsOnlyWhereTheScreenHoldsTheKey)
{
    HWND w = keyedWindow(200, 200);
    IDirectDrawSurface* primary = Primary();
    DDCOLORKEY key{0x614361, 0x614361}; // the raw pixel of RGB(0x61, 0x43, 0x61) on a 32-bit desktop
    ASSERT_EQ(primary->SetColorKey(DDCKEY_DESTOVERLAY, &key), DD_OK);
    DDPIXELFORMAT const f32 = ddtest::Rgb32();
    IDirectDrawSurface* overlay = Make(DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY, 32, 32, &f32);
    ASSERT_NE(overlay, nullptr);
    {
        ddtest::Locked l(overlay);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) l.Px32(x, y) = y < 16 ? 0x0000FF00 : 0x000000FF;
    }
    RECT src{0, 0, 32, 32}, dst{200, 200, 264, 264}; // stretched two times over the whole window
    ASSERT_EQ(overlay->UpdateOverlay(&src, primary, &dst, DDOVER_SHOW | DDOVER_KEYDEST, nullptr), DD_OK);
    auto shown = uitest::capture(w);
    EXPECT_EQ(shown.At(25, 25), kGreen);                                    // key: the overlay's upper half
    EXPECT_EQ(shown.At(25, 35), (Rgb{0, 0, 255}));                          // row 35 comes from source row 17
    EXPECT_EQ(shown.At(10, 10), kRed);                                      // no key: the window
    EXPECT_EQ(uitest::capture(w, uitest::Capture::Alone).At(25, 25), kKey); // the buffer keeps the key
    // Without the key the overlay covers its whole rectangle.
    ASSERT_EQ(overlay->UpdateOverlay(&src, primary, &dst, DDOVER_SHOW, nullptr), DD_OK);
    EXPECT_EQ(uitest::capture(w).At(10, 10), kGreen);
    ASSERT_EQ(overlay->UpdateOverlay(nullptr, primary, nullptr, DDOVER_HIDE, nullptr), DD_OK);
    EXPECT_EQ(uitest::capture(w).At(10, 10), kRed);
    overlay->Release();
    primary->Release();
    DestroyWindow(w);
}

TEST_F(UserScanout, APrimaryBlitThroughAClipperLandsInTheWindowsBufferOnly)
{
    HWND w = keyedWindow(300, 300);
    HWND cover = CreateWindowExA(0, usertest::recordingClass(), "cover", WS_POPUP | WS_VISIBLE, 330, 330, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    usertest::drain();
    IDirectDrawSurface* primary = Primary();
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(clipper->SetHWnd(0, w), DD_OK);
    ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
    Rgb const outside = uitest::capture().At(290, 290);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0x0000FF00;     // raw green on a 32-bit desktop
    RECT across{280, 280, 380, 380}; // beyond the window on every side
    ASSERT_EQ(primary->Blt(&across, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
    auto alone = uitest::capture(w, uitest::Capture::Alone);
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 64; x += 7) ASSERT_EQ(alone.At(x, y), kGreen) << x << "," << y;
    auto screen = uitest::capture();
    EXPECT_EQ(screen.At(290, 290), outside); // clipped to the client area
    EXPECT_EQ(screen.At(310, 310), kGreen);
    EXPECT_NE(screen.At(340, 340), kGreen); // the cover stays on top
    primary->SetClipper(nullptr);
    clipper->Release();
    primary->Release();
    DestroyWindow(cover);
    DestroyWindow(w);
    usertest::drain();
}

} // namespace
