// Shared fixture of the display tests: a desktop of a chosen format, a
// window at a known place, the layer's registry settings, and leak checks of
// DirectDraw objects, GDI objects, atoms and properties.
#pragma once

#include "imk.h"
#include "kvr_display.h"
#include "uitest.h"
#include "uitest_windows.h"
#include "winui.h"
#include "directdraw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The rectangles the next presentation of a display would use (test hook).
extern "C" uint32_t kvr_test_presentation(tKVR_Display* display, RECT* source, RECT* destination);
// Makes the nth toolkit allocation from now fail; 0 disarms (test hook).
extern "C" void imk_test_fail_allocation(uint32_t nth);

namespace dtest {

constexpr const char* kSettingsKey = "Software\\Tarnwell\\MONVEX32";

inline LRESULT CALLBACK plainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Writes (or, with a negative value, deletes) a REG_DWORD setting.
inline void setSetting(const char* name, int64_t value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value < 0) {
        RegDeleteValueA(key, name);
    } else {
        const DWORD v = DWORD(value);
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    RegCloseKey(key);
}

inline void clearSettings()
{
    for (const char* n : {"Overlay", "OverlayKey", "OverlayStretch", "Bob", "BltKey", "BltStretch", "BufferChains",
                          "VideoBob", "ColourKey"})
        setSetting(n, -1);
}

inline const char* kKnobs[] = {
    "overlay",  "overlay-formats",    "overlay-stretch", "blt-stretch",        "overlay-key",    "blt-key",
    "bob",      "align-src-boundary", "align-src-size",  "align-dst-boundary", "align-dst-size", "ddraw4",
    "surface4", "hardware",           "convert-blits",   "pitch-align"};

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSA wc{};
        wc.lpfnWndProc = plainProc;
        wc.lpszClassName = "DisplayTestWindow";
        wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
        RegisterClassA(&wc);
        // The first window and registry use boot the machine once.
        DestroyWindow(
            CreateWindowExA(0, "DisplayTestWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
        HKEY boot = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &boot) == ERROR_SUCCESS) RegCloseKey(boot);
        ASSERT_TRUE(uitest::setDesktop("640x480x32")); // after the machine's boot, which sets its own
        clearSettings();
        objects_ = uitest::liveDirectDrawObjects();
        counts_ = uitest::userCounts();
        for (int kind : {OBJ_BITMAP, OBJ_BRUSH, OBJ_FONT, OBJ_PAL, OBJ_DC})
            gdi_.push_back(uitest::liveGdiObjects(kind));
    }
    void TearDown() override
    {
        for (HWND w : windows_)
            if (IsWindow(w)) DestroyWindow(w);
        uitest::pump();
        clearSettings();
        for (const char* k : kKnobs) uitest::setKnob(k, "");
        EXPECT_EQ(uitest::liveDirectDrawObjects(), objects_) << "DirectDraw objects leaked";
        const auto counts = uitest::userCounts();
        EXPECT_EQ(counts.atoms, counts_.atoms) << "atoms leaked";
        EXPECT_EQ(counts.leakedProperties, counts_.leakedProperties) << "properties left on destroyed windows";
        size_t i = 0;
        for (int kind : {OBJ_BITMAP, OBJ_BRUSH, OBJ_FONT, OBJ_PAL, OBJ_DC})
            EXPECT_EQ(uitest::liveGdiObjects(kind), gdi_[i++]) << "GDI objects of kind " << kind << " leaked";
    }

    // A visible popup window (no frame: the client area is the window).
    HWND makeWindow(int x, int y, int width, int height)
    {
        HWND w = CreateWindowExA(0, "DisplayTestWindow", "display", WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr,
                                 nullptr, nullptr, nullptr);
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        uitest::pump();
        return w;
    }

    std::vector<HWND> windows_;

private:
    size_t objects_ = 0;
    uitest::UserCounts counts_{};
    std::vector<size_t> gdi_;
};

// Format entries of the layer.
inline tKVR_DisplayFormat rgb32() { return {0, 32, 0xFF0000, 0xFF00, 0xFF}; }
inline tKVR_DisplayFormat rgb24() { return {0, 24, 0xFF0000, 0xFF00, 0xFF}; }
inline tKVR_DisplayFormat rgb16() { return {0, 16, 0xF800, 0x7E0, 0x1F}; }
inline tKVR_DisplayFormat rgb15() { return {0, 16, 0x7C00, 0x3E0, 0x1F}; }
inline tKVR_DisplayFormat yuy2() { return {MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 0xFF00FF, 0xFF00, 0xFF000000}; }

// Pixel (x, y) of a 32-bit buffer of the given pitch: x | y << 8 | seed << 16.
inline void fillPattern(void* memory, uint32_t pitch, int width, int height, uint32_t seed)
{
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(memory) + size_t(y) * pitch);
        for (int x = 0; x < width; ++x) line[x] = uint32_t(x & 0xFF) | uint32_t(y & 0xFF) << 8 | seed << 16;
    }
}

inline std::string rectText(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

} // namespace dtest
