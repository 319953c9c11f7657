// A DirectDraw object at the normal cooperative level, and surfaces made
// from short descriptions.
#pragma once

#include "directdraw.h"
#include "uitest.h"

#include <gtest/gtest.h>

namespace ddtest {

// Builds an RGB format from a bit count and channel masks; dwSize is set because the library
// refuses records of the wrong size.
inline DDPIXELFORMAT Rgb(DWORD bits, DWORD red, DWORD green, DWORD blue)
{
    DDPIXELFORMAT f{};
    f.dwSize = sizeof f;
    f.dwFlags = DDPF_RGB;
    f.dwRGBBitCount = bits;
    f.dwRBitMask = red;
    f.dwGBitMask = green;
    f.dwBBitMask = blue;
    return f;
}
// Eight bits each for red, green and blue, in the low 24 of 32 bits.
inline DDPIXELFORMAT Rgb32() { return Rgb(32, 0xFF0000, 0xFF00, 0xFF); }
// Five bits of red, six of green and five of blue.
inline DDPIXELFORMAT Rgb565() { return Rgb(16, 0xF800, 0x7E0, 0x1F); }
inline DDPIXELFORMAT Yuy2()
{
    DDPIXELFORMAT f{};
    f.dwSize = sizeof f;
    f.dwFlags = DDPF_FOURCC;
    // A FOURCC format; the bit count goes in dwYUVBitCount, not in the RGB field.
    f.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
    f.dwYUVBitCount = 16;
    return f;
}

inline DDSURFACEDESC Desc(DWORD caps, int width, int height, const DDPIXELFORMAT* format = nullptr)
{
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.ddsCaps.dwCaps = caps;
    d.dwWidth = width;
    d.dwHeight = height;
    // DDSD_PIXELFORMAT is set only when a format is given, so a null format leaves the choice to
    // CreateSurface.
    if (format != nullptr) {
        d.dwFlags |= DDSD_PIXELFORMAT;
        d.ddpfPixelFormat = *format;
    }
    return d;
}

class DirectDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Baselines are taken before the test makes anything, for TearDown's leak checks.
        objects_ = uitest::liveDirectDrawObjects();
        bytes_ = uitest::liveSurfaceBytes();
        ASSERT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), DD_OK);
        ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL | DDSCL_NOWINDOWCHANGES), DD_OK);
    }
    void TearDown() override
    {
        // dd is null when a test has already ended the object; otherwise it must drop to 0, so
        // tests must release every extra reference they took.
        if (dd != nullptr) {
            EXPECT_EQ(dd->Release(), 0u);
        }
        EXPECT_EQ(uitest::liveDirectDrawObjects(), objects_) << "DirectDraw objects leaked";
        EXPECT_EQ(uitest::liveSurfaceBytes(), bytes_) << "surface memory leaked";
        // Knobs and the desktop are reset so one test's settings do not carry into the next.
        for (const char* knob : {"overlay-stretch", "convert-blits", "align-dst-boundary", "video-memory", "ddraw4",
                                 "hardware", "max-overlays", "blt-stretch"})
            uitest::setKnob(knob, "");
        uitest::setDesktop("1280x1024x32");
    }
    IDirectDrawSurface* Make(DWORD caps, int width, int height, const DDPIXELFORMAT* format = nullptr)
    {
        DDSURFACEDESC d = Desc(caps, width, height, format);
        IDirectDrawSurface* s = nullptr;
        // EXPECT rather than ASSERT: a failed create is reported, and null is returned for the
        // caller to handle.
        EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), DD_OK);
        return s;
    }
    IDirectDrawSurface* Primary()
    {
        DDSURFACEDESC d{};
        d.dwSize = sizeof d;
        // A primary takes its size from the display, so only caps are given.
        d.dwFlags = DDSD_CAPS;
        d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        IDirectDrawSurface* s = nullptr;
        EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), DD_OK);
        return s;
    }
    IDirectDraw* dd = nullptr;

private:
    size_t objects_ = 0, bytes_ = 0;
};

// Reads or writes a surface's raw pixels through Lock.
struct Locked {
    IDirectDrawSurface* surface;
    DDSURFACEDESC desc{};
    explicit Locked(IDirectDrawSurface* s) : surface(s)
    {
        desc.dwSize = sizeof desc;
        EXPECT_EQ(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
    }
    ~Locked() { surface->Unlock(nullptr); }
    // Steps by lPitch, which can be wider than the visible row, for example 448 bytes for a
    // 100-pixel 32-bit video surface.
    uint8_t* Row(int y) { return static_cast<uint8_t*>(desc.lpSurface) + y * desc.lPitch; }
    // Returns a reference so tests can write pixels as well as read them; it is valid only while
    // the lock is held.
    uint32_t& Px32(int x, int y) { return reinterpret_cast<uint32_t*>(Row(y))[x]; }
    uint16_t& Px16(int x, int y) { return reinterpret_cast<uint16_t*>(Row(y))[x]; }
};

} // namespace ddtest
