// Frames per second painting a 1920x1080 RGB24 frame into a window of a
// 1920x1080x32 desktop by each road of a toolkit display (a DIB, a device
// bitmap, DirectDraw from the frame's memory and from a system-memory copy,
// an overlay of the display layer), each including the conversion the road
// needs, against the platform's plain blit of the same frame already in the
// desktop's format. Every road, and the reference, paints once before the
// clock starts (its first frame allocates and first touches its buffers).
#include "bench_ratios.h"
#include "toolkit_images.h"

#include "imk.h"
#include "uitest.h"
#include "uitest_windows.h"
#include "winui.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

LRESULT CALLBACK plainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The desktop, a full-screen window, a display on it and the frame.
struct Scene {
    HWND window = nullptr;
    uint32_t display = 0;
    uint32_t frame = 0; // RGB24
    uint32_t shown = 0; // the road's work image
    Scene()
    {
        uitest::setDesktop("1920x1080x32");
        WNDCLASSA wc{};
        wc.lpfnWndProc = plainProc;
        wc.lpszClassName = "DisplayBench";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "DisplayBench", "bench", WS_POPUP | WS_VISIBLE, 0, 0, int(kWidth), int(kHeight),
                                 nullptr, nullptr, nullptr, nullptr);
        uitest::pump();
        IMK_ErrHandlerInstall(&benchSilentHandler);
        display = IMK_display_create();
        IMK_display_init(display, window);
        frame = benchRandomFrame(IMK_RGB24, kWidth, kHeight, 1);
        shown = IMK_image_create();
    }
    ~Scene()
    {
        IMK_image_destroy(IMK_ALL_IMAGES);
        DestroyWindow(window);
    }
    bool convert(uint16_t format) { return IMK_image_convert(frame, shown, format, 0, IMK_STRIP_PROCESS) == 0; }
};

void frames(benchmark::State& state) { state.SetItemsProcessed(state.iterations()); }

void BM_DibRoad(benchmark::State& state)
{
    Scene s;
    bench::timeWarmed(state, [&] {
        if (IMK_convert_to_DIB_w31(s.frame, s.shown, 0, IMK_STRIP_PROCESS) != 0 ||
            IMK_display_image(s.display, s.shown, IMK_STRIP_PROCESS) != 0)
            state.SkipWithError("the DIB road failed");
    });
    frames(state);
}
BENCHMARK(BM_DibRoad)->Unit(benchmark::kMillisecond);

void BM_DeviceBitmapRoad(benchmark::State& state)
{
    Scene s;
    IMK_display_set_flags(s.display, IMK_DISPLAY_FLAG_DIRECTDRAW, 0);
    bench::timeWarmed(state, [&] {
        if (!s.convert(IMK_BGRX32) || IMK_display_image(s.display, s.shown, IMK_STRIP_PROCESS) != 0)
            state.SkipWithError("the device-bitmap road failed");
    });
    frames(state);
}
BENCHMARK(BM_DeviceBitmapRoad)->Unit(benchmark::kMillisecond);

void directDraw(benchmark::State& state, uint32_t clientMemory)
{
    Scene s;
    IMK_display_set_parameter(s.display, IMK_DISPLAY_PARAM_CLIENT_MEMORY, clientMemory);
    bench::timeWarmed(state, [&] {
        if (!s.convert(IMK_BGRX32) || IMK_display_image(s.display, s.shown, IMK_STRIP_PROCESS) != 0)
            state.SkipWithError("the DirectDraw road failed");
    });
    frames(state);
}
void BM_DirectDrawClientMemoryRoad(benchmark::State& state) { directDraw(state, 1); }
void BM_DirectDrawSystemMemoryRoad(benchmark::State& state) { directDraw(state, 0); }
BENCHMARK(BM_DirectDrawClientMemoryRoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectDrawSystemMemoryRoad)->Unit(benchmark::kMillisecond);

void BM_OverlayRoad(benchmark::State& state)
{
    Scene s;
    IMK_display_set_ROI(s.display, 1, 0, 0, kWidth, kHeight);
    const uint32_t formats[] = {IMK_BGRX32};
    uint32_t chosen = 0, pitch = 0;
    void* buffer = nullptr;
    if (IMK_display_OverlayCreate(s.display, formats, 1) != 0 ||
        IMK_display_OverlayStart(s.display, &chosen, &buffer, &pitch) != 0) {
        state.SkipWithError("no overlay");
        return;
    }
    uitest::pump();
    bench::timeWarmed(state, [&] {
        if (!s.convert(IMK_BGRX32)) {
            state.SkipWithError("conversion failed");
            return;
        }
        const auto* from = static_cast<const uint8_t*>(IMK_image_get_ptr(s.shown, IMK_PTR_DATA));
        const uint32_t line = IMK_get_bytes_per_line(s.shown);
        for (uint32_t y = 0; y < kHeight; ++y)
            std::memcpy(static_cast<uint8_t*>(buffer) + size_t(y) * pitch, from + size_t(y) * line, kWidth * 4);
        if (IMK_display_OverlayUpdate(s.display) != 0) state.SkipWithError("the overlay road failed");
    });
    IMK_display_OverlayStop(s.display);
    frames(state);
}
BENCHMARK(BM_OverlayRoad)->Unit(benchmark::kMillisecond);

// The platform alone: the frame, already in the desktop's format in a device
// bitmap, blitted into the window.
void BM_PlatformBlit(benchmark::State& state)
{
    Scene s;
    s.convert(IMK_BGRX32);
    HDC window = GetDC(s.window);
    HDC memory = CreateCompatibleDC(window);
    HBITMAP bitmap = CreateCompatibleBitmap(window, int(kWidth), int(kHeight));
    HGDIOBJ previous = SelectObject(memory, bitmap);
    SetBitmapBits(bitmap, kWidth * kHeight * 4, IMK_image_get_ptr(s.shown, IMK_PTR_DATA));
    bench::timeWarmed(state, [&] { BitBlt(window, 0, 0, int(kWidth), int(kHeight), memory, 0, 0, SRCCOPY); });
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(s.window, window);
    frames(state);
}
BENCHMARK(BM_PlatformBlit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    for (const char* road : {"BM_DibRoad", "BM_DeviceBitmapRoad", "BM_DirectDrawClientMemoryRoad",
                             "BM_DirectDrawSystemMemoryRoad", "BM_OverlayRoad"})
        bench::comparePair(road, "BM_PlatformBlit");
    return bench::runWithRatios(argc, argv);
}
