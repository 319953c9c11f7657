// GDI blits: an equal-format 1080p BitBlt against memcpy per row (goal:
// within 1.2x); a 2x stretch, a 5:6:5 conversion and a DirectDraw source-key
// blit against SDL2's software blitter.
#include "bench_ratios.h"

#include "gdi/ddraw/ddraw.h"
#include "gdi/gdi/bitmap.h"
#include "gdi/screen/desktop.h"
#include "directdraw.h"
#include "winui.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#if defined(QVL_HAVE_SDL2)
#include <SDL2/SDL.h>
#endif

namespace {

// Every 1080p case uses these; at 4 bytes per pixel one frame is 1920 * 1080 * 4 = 8,294,400
// bytes, the figure each byte-counting case reports per iteration.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A memory DC holding a 32-bit bitmap of a size, filled with a pattern.
struct Canvas {
    // The memory DC into which the bitmap is selected; blits read and write the bitmap through it.
    HDC dc;
    HBITMAP bitmap;
    Canvas(int width, int height)
    {
        // The bitmap is made before the DC so that it can be selected into the DC at once; the
        // pattern below is sized at 4 bytes per pixel to match Bgrx32.
        bitmap = qvl::gdi::MakeBitmapOf(qvl::gdi::PixelFormat::Bgrx32, width, height);
        dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bitmap);
        std::vector<uint8_t> pattern(static_cast<size_t>(width) * height * 4);
        // Byte i gets i * 7 truncated to 8 bits, e.g. byte 37 gets 259 mod 256 = 3, so the content
        // varies from byte to byte instead of being one flat value.
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7);
        SetBitmapBits(bitmap, static_cast<DWORD>(pattern.size()), pattern.data());
    }
    ~Canvas()
    {
        // The DC is deleted before the bitmap, so the bitmap is no longer selected into a DC when
        // DeleteObject is asked to free it.
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
};

// An equal-format copy of a whole frame: both canvases are 32-bit, so GDI converts nothing.
void BM_GdiBitBlt1080p(benchmark::State& state)
{
    // The canvases are built outside the timed loop, so only the blits are measured.
    Canvas src(kWidth, kHeight), dst(kWidth, kHeight);
    for (auto _ : state) BitBlt(dst.dc, 0, 0, kWidth, kHeight, src.dc, 0, 0, SRCCOPY);
    // One frame of bytes per iteration gives a bandwidth figure that can be set directly against
    // BM_MemcpyRows1080p.
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_GdiBitBlt1080p)->Unit(benchmark::kMicrosecond);

// The reference for the equal-format blit: the same frame copied one row at a time, as 1080 memcpy
// calls of 7,680 bytes each.
void BM_MemcpyRows1080p(benchmark::State& state)
{
    std::vector<uint8_t> src(size_t(kWidth) * kHeight * 4, 1), dst(src.size());
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(dst.data() + size_t(y) * kWidth * 4, src.data() + size_t(y) * kWidth * 4, kWidth * 4);
        // This keeps the compiler from dropping copies whose result is never read.
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_MemcpyRows1080p)->Unit(benchmark::kMicrosecond);

// A 960x540 canvas is scaled up to 1920x1080, so each source pixel covers a 2x2 block of the
// destination.
void BM_GdiStretch2x1080p(benchmark::State& state)
{
    Canvas src(kWidth / 2, kHeight / 2), dst(kWidth, kHeight);
    // COLORONCOLOR takes whole source pixels without blending them, so the work is comparable to a
    // plain software stretch.
    SetStretchBltMode(dst.dc, COLORONCOLOR);
    for (auto _ : state) StretchBlt(dst.dc, 0, 0, kWidth, kHeight, src.dc, 0, 0, kWidth / 2, kHeight / 2, SRCCOPY);
    // Items are destination pixels, 2,073,600 per iteration, counted the same way as in
    // BM_SdlStretch2x1080p so that the two rates compare.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_GdiStretch2x1080p)->Unit(benchmark::kMicrosecond);

void BM_GdiConvert565To32_1080p(benchmark::State& state)
{
    // The source is a 16-bit 5:6:5 bitmap and the destination a 32-bit canvas, so every pixel is
    // converted as it is copied.
    HBITMAP bitmap = qvl::gdi::MakeBitmapOf(qvl::gdi::PixelFormat::Rgb565, kWidth, kHeight);
    HDC src = CreateCompatibleDC(nullptr);
    SelectObject(src, bitmap);
    Canvas dst(kWidth, kHeight);
    for (auto _ : state) BitBlt(dst.dc, 0, 0, kWidth, kHeight, src, 0, 0, SRCCOPY);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    // The DC goes before the bitmap it holds, in the same order as in Canvas.
    DeleteDC(src);
    DeleteObject(bitmap);
}
BENCHMARK(BM_GdiConvert565To32_1080p)->Unit(benchmark::kMicrosecond);

// A 1080p 32-bit source-key blit between system-memory surfaces; every
// fourth pixel of the source is the key.
void BM_DirectDrawKeyBlt1080p(benchmark::State& state)
{
    IDirectDraw* dd = nullptr;
    DirectDrawCreate(nullptr, &dd, nullptr);
    dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    // Both surfaces are made from this one description: 1920x1080, 32 bits per pixel in system
    // memory, with red, green and blue in the low three bytes from high to low.
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    d.dwWidth = kWidth;
    d.dwHeight = kHeight;
    d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    d.ddpfPixelFormat.dwFlags = DDPF_RGB;
    d.ddpfPixelFormat.dwRGBBitCount = 32;
    d.ddpfPixelFormat.dwRBitMask = 0xFF0000;
    d.ddpfPixelFormat.dwGBitMask = 0xFF00;
    d.ddpfPixelFormat.dwBBitMask = 0xFF;
    IDirectDrawSurface *src = nullptr, *dst = nullptr;
    dd->CreateSurface(&d, &src, nullptr);
    dd->CreateSurface(&d, &dst, nullptr);
    DDSURFACEDESC locked{};
    locked.dwSize = sizeof locked;
    // Lock yields the surface address and its pitch; rows are stepped by lPitch, which may be
    // larger than the width times 4.
    src->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.lpSurface) + y * locked.lPitch);
        // Columns x = 0, 4, 8, ... take the key value, 480 per row of 1920; the other pixels get a
        // value masked to 24 bits.
        for (int x = 0; x < kWidth; ++x) row[x] = (x % 4) == 0 ? 0x00FF00FFu : uint32_t(x * 2654435761u) & 0xFFFFFF;
    }
    // The surface is unlocked before the key is set and the timed blits run.
    src->Unlock(nullptr);
    // The low and high ends of the key range are equal, so the key is that single value.
    DDCOLORKEY key{0x00FF00FF, 0x00FF00FF};
    src->SetColorKey(DDCKEY_SRCBLT, &key);
    // DDBLT_KEYSRC applies the source-blit key set on src; DDBLT_WAIT makes Blt wait while the
    // blitter is busy instead of returning at once.
    for (auto _ : state) dst->Blt(nullptr, src, nullptr, DDBLT_KEYSRC | DDBLT_WAIT, nullptr);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    // The surfaces are released before the DirectDraw object that created them.
    src->Release();
    dst->Release();
    dd->Release();
}
BENCHMARK(BM_DirectDrawKeyBlt1080p)->Unit(benchmark::kMicrosecond);

// Scan-out of a 1280x1024 32-bit screen: a copy of the composed screen with a
// full-screen 640x480 YUY2 overlay stretched over it, keyed on the screen.
void BM_ScanOutWithOverlay1280x1024(benchmark::State& state)
{
    // The desktop is configured before any surface is created, since the primary surface and
    // ScreenSurface below both describe that screen.
    qvl::gdi::SetDesktop(qvl::gdi::DesktopConfig{});
    IDirectDraw* dd = nullptr;
    DirectDrawCreate(nullptr, &dd, nullptr);
    dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    DDSURFACEDESC p{};
    p.dwSize = sizeof p;
    p.dwFlags = DDSD_CAPS;
    p.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface *primary = nullptr, *overlay = nullptr;
    dd->CreateSurface(&p, &primary, nullptr);
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    // A 640x480 YUY2 overlay in video memory; only the caps, the size and the FourCC are given.
    d.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY;
    d.dwWidth = 640;
    d.dwHeight = 480;
    d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    d.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
    dd->CreateSurface(&d, &overlay, nullptr);
    // A destination key running from 0 to 0 on the primary: with DDOVER_KEYDEST the overlay shows
    // only where the screen pixel is 0.
    DDCOLORKEY key{0, 0};
    primary->SetColorKey(DDCKEY_DESTOVERLAY, &key);
    // The 640x480 source is stretched to 1280x1024, 2 times across and about 2.13 times down.
    RECT src{0, 0, 640, 480}, dst{0, 0, 1280, 1024};
    overlay->UpdateOverlay(&src, primary, &dst, DDOVER_SHOW | DDOVER_KEYDEST, nullptr);
    auto screen = qvl::gdi::ScreenSurface();
    // A separate surface of the screen's format and size takes each composed frame, so the screen
    // itself stays unchanged.
    auto copy = qvl::gdi::Surface::Make(screen->format, screen->width, screen->height, 4);
    for (auto _ : state) {
        // Each iteration first restores the composed screen into copy, so LayOverlays always
        // starts from the same input and never from the previous iteration's result.
        std::memcpy(copy->bits, screen->bits, copy->owned.size());
        qvl::ddraw::LayOverlays(*copy);
    }
    // Counts the 1,310,720 screen pixels per iteration.
    state.SetItemsProcessed(state.iterations() * 1280 * 1024);
    overlay->Release();
    primary->Release();
    dd->Release();
}
BENCHMARK(BM_ScanOutWithOverlay1280x1024)->Unit(benchmark::kMillisecond);

#if defined(QVL_HAVE_SDL2)
// The SDL reference for BM_DirectDrawKeyBlt1080p: the same size, the same 32-bit layout and the
// same key pattern.
void BM_SdlKeyBlit1080p(benchmark::State& state)
{
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_XRGB8888);
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_XRGB8888);
    for (int y = 0; y < kHeight; ++y) {
        // SDL rows are stepped by the surface pitch, just as the DirectDraw rows are.
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(src->pixels) + y * src->pitch);
        for (int x = 0; x < kWidth; ++x) row[x] = (x % 4) == 0 ? 0x00FF00FFu : uint32_t(x * 2654435761u) & 0xFFFFFF;
    }
    // SDL_TRUE turns the key on, so SDL_BlitSurface skips the source pixels equal to it.
    SDL_SetColorKey(src, SDL_TRUE, 0x00FF00FF);
    for (auto _ : state) SDL_BlitSurface(src, nullptr, dst, nullptr);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    SDL_FreeSurface(src);
    SDL_FreeSurface(dst);
}
BENCHMARK(BM_SdlKeyBlit1080p)->Unit(benchmark::kMicrosecond);

void BM_SdlStretch2x1080p(benchmark::State& state)
{
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormat(0, kWidth / 2, kHeight / 2, 32, SDL_PIXELFORMAT_XRGB8888);
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_XRGB8888);
    // A null source rect takes all 960x540 source pixels; this destination rect covers the whole
    // 1920x1080 surface.
    SDL_Rect to{0, 0, kWidth, kHeight};
    for (auto _ : state) SDL_SoftStretch(src, nullptr, dst, &to);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    SDL_FreeSurface(src);
    SDL_FreeSurface(dst);
}
BENCHMARK(BM_SdlStretch2x1080p)->Unit(benchmark::kMicrosecond);

void BM_SdlConvert565To32_1080p(benchmark::State& state)
{
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 16, SDL_PIXELFORMAT_RGB565);
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_XRGB8888);
    // The formats differ, so SDL_BlitSurface converts each pixel from 5:6:5 to 32 bits.
    for (auto _ : state) SDL_BlitSurface(src, nullptr, dst, nullptr);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    SDL_FreeSurface(src);
    SDL_FreeSurface(dst);
}
BENCHMARK(BM_SdlConvert565To32_1080p)->Unit(benchmark::kMicrosecond);
#endif

} // namespace

int main(int argc, char** argv)
{
    // Each pair names a library case and its reference; all pairs are given before runWithRatios
    // runs the benchmarks.
    bench::comparePair("BM_GdiBitBlt1080p", "BM_MemcpyRows1080p");
#if defined(QVL_HAVE_SDL2)
    bench::comparePair("BM_GdiStretch2x1080p", "BM_SdlStretch2x1080p");
    bench::comparePair("BM_GdiConvert565To32_1080p", "BM_SdlConvert565To32_1080p");
    bench::comparePair("BM_DirectDrawKeyBlt1080p", "BM_SdlKeyBlit1080p");
#else
    // Without SDL2, only the GDI-against-memcpy pair is compared; the stretch, conversion and key
    // cases still run, without a reference.
    std::printf("SDL2 is not installed (libsdl2-dev): the SDL2 software-blitter reference is left out\n");
#endif
    return bench::runWithRatios(argc, argv);
}
