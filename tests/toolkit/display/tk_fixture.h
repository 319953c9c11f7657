// Fixture of the toolkit display tests: the display fixture with the
// toolkit's reports recorded, and images made from short descriptions.
#pragma once

#include "display_fixture.h"

namespace tktest {

struct Report {
    std::string function;
    uint32_t code;
    std::string message;
};

inline std::vector<Report>& reports()
{
    static std::vector<Report> log;
    return log;
}

inline uint32_t recordReport(uint32_t, const char* function, uint32_t code, const char* message)
{
    reports().push_back({function ? function : "", code, message ? message : ""});
    return 0;
}

class ToolkitDisplayTest : public dtest::DisplayTest {
protected:
    void SetUp() override
    {
        dtest::DisplayTest::SetUp();
        IMK_InitLibrary();
        IMK_ErrHandlerInstall(&recordReport);
        reports().clear();
    }
    void TearDown() override
    {
        IMK_image_destroy(IMK_ALL_IMAGES);
        dtest::DisplayTest::TearDown();
    }
    Report last() const { return reports().empty() ? Report{"", 0, ""} : reports().back(); }

    // An image whose pixel (x, y) is red 4x, green 4y, blue 0x80 in the
    // given format (BGRX32, BGR24, RGB16, RGB15, Y8 or RGB24), all lines in
    // one strip.
    static uint32_t makeImage(uint16_t format, uint32_t width, uint32_t height)
    {
        uint32_t h = IMK_image_create();
        IMK_image_set_parameter(h, IMK_PARAM_WIDTH, width);
        IMK_image_set_parameter(h, IMK_PARAM_HEIGHT, height);
        IMK_image_set_parameter(h, IMK_PARAM_FORMAT, format);
        IMK_image_set_parameter(h, IMK_PARAM_STRIP_LINES, height);
        EXPECT_EQ(IMK_image_check(h), 0u);
        EXPECT_EQ(IMK_image_malloc_a_strip(h), 0u);
        auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_DATA));
        const uint32_t pitch = IMK_get_bytes_per_line(h);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t r = uint8_t(x * 4), g = uint8_t(y * 4), b = 0x80;
                uint8_t* p = data + size_t(y) * pitch;
                switch (format) {
                case IMK_BGRX32:
                    p[4 * x] = b, p[4 * x + 1] = g, p[4 * x + 2] = r, p[4 * x + 3] = 0;
                    break;
                case IMK_BGR24:
                    p[3 * x] = b, p[3 * x + 1] = g, p[3 * x + 2] = r;
                    break;
                case IMK_RGB24:
                    p[3 * x] = r, p[3 * x + 1] = g, p[3 * x + 2] = b;
                    break;
                case IMK_RGB16: {
                    const uint16_t v = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
                    std::memcpy(p + 2 * x, &v, 2);
                } break;
                case IMK_RGB15: {
                    const uint16_t v = uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
                    std::memcpy(p + 2 * x, &v, 2);
                } break;
                default:
                    p[x] = uint8_t(r + g);
                    break;
                }
            }
        return h;
    }

    // The same picture as a DIB image.
    static uint32_t makeDib(uint32_t width, uint32_t height)
    {
        const uint32_t source = makeImage(IMK_BGRX32, width, height);
        const uint32_t dib = IMK_image_create();
        EXPECT_EQ(IMK_convert_to_DIB_w31(source, dib, 0, IMK_STRIP_PROCESS), 0u);
        IMK_image_destroy(source);
        return dib;
    }

    // A display initialised on a new window.
    uint32_t makeDisplay(HWND window)
    {
        const uint32_t d = IMK_display_create();
        EXPECT_GE(d, 1u);
        EXPECT_LE(d, 31u);
        EXPECT_EQ(IMK_display_init(d, window), 0u);
        return d;
    }

    // "" when the picture shows makeImage's pattern of width x height at (x0, y0).
    static std::string showsPattern(const uitest::Picture& p, int x0, int y0, int width, int height, int shift = 0)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto c = p.At(x0 + x, y0 + y);
                if ((c.r >> shift) != (uint8_t(x * 4) >> shift) || (c.g >> shift) != (uint8_t(y * 4) >> shift) ||
                    (c.b >> shift) != (0x80 >> shift))
                    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        return "";
    }
};

} // namespace tktest
