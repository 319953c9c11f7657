// Fixture of the image-processing tests: images from packed pixel rows, a
// driver that walks a source through an operation in strips of a given size
// and gathers every output line, and seeded random images.
#pragma once

#include "conversion_reference.h"
#include "toolkit_fixture.h"

#include <cstring>
#include <functional>
#include <random>

inline uint32_t pixelBytesOf(uint16_t format) { return ref::pixelBytes(format); }

// Pixel bytes of every line of an image's current strip, padding left out.
inline std::vector<uint8_t> pixelsOf(uint32_t h)
{
    auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_DATA));
    uint32_t lines = IMK_get_lines_this_strip(h), bpl = IMK_get_bytes_per_line(h);
    size_t row = size_t(IMK_get_width(h)) * pixelBytesOf(uint16_t(IMK_image_get_parameter(h, IMK_PARAM_FORMAT)));
    std::vector<uint8_t> out;
    if (!data) return out;
    for (uint32_t y = 0; y < lines; ++y) out.insert(out.end(), data + size_t(y) * bpl, data + size_t(y) * bpl + row);
    return out;
}

struct WalkResult {
    uint32_t code = 0;                  // first failing code, else 0
    std::vector<uint8_t> pixels;        // every output line in order, padding left out
    std::vector<uint32_t> linesPerCall; // output lines delivered by each call
};

class ProcTest : public ToolkitTest {
protected:
    std::mt19937 rng{20261214};

    std::vector<uint8_t> randomBytes(size_t n)
    {
        std::uniform_int_distribution<int> byte(0, 255);
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = uint8_t(byte(rng));
        return v;
    }

    // An image whose rows (packed, `width x pixel bytes` each) are copied into
    // toolkit-owned data laid out with the image's padding.
    uint32_t imageFromRows(uint16_t format, uint32_t width, uint32_t height, const std::vector<uint8_t>& rows,
                           uint32_t alignment = 1)
    {
        uint32_t h = makeImage(format, width, height, alignment);
        EXPECT_EQ(IMK_image_malloc_a_strip(h), 0u);
        fillRows(h, rows, 0, height);
        return h;
    }

    static void fillRows(uint32_t h, const std::vector<uint8_t>& rows, uint32_t first, uint32_t count)
    {
        auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_DATA));
        if (data == nullptr) return; // the failed allocation is reported
        size_t row = size_t(IMK_get_width(h)) * pixelBytesOf(uint16_t(IMK_image_get_parameter(h, IMK_PARAM_FORMAT)));
        uint32_t bpl = IMK_get_bytes_per_line(h);
        for (uint32_t y = 0; y < count; ++y) std::memcpy(data + size_t(y) * bpl, rows.data() + (first + y) * row, row);
    }

    // Walks a source of the given rows through `call(source, destination)`
    // with `strip` lines per call (the last strip holding the lines left), as
    // a caller that owns the source's memory does.
    WalkResult walk(uint16_t format, uint32_t width, uint32_t height, const std::vector<uint8_t>& rows, uint32_t strip,
                    const std::function<uint32_t(uint32_t, uint32_t)>& call, uint32_t alignment = 1,
                    const std::function<void(uint32_t)>& setup = nullptr)
    {
        uint32_t src = makeImage(format, width, height, alignment);
        if (setup) setup(src);
        IMK_image_set_parameter(src, IMK_PARAM_STRIP_LINES, strip);
        EXPECT_EQ(IMK_image_check(src), 0u);
        std::vector<uint8_t> memory(size_t(IMK_get_bytes_per_line(src)) * strip + 1);
        IMK_image_set_ptr(src, IMK_PTR_DATA, memory.data());
        uint32_t dst = IMK_image_create();
        WalkResult result;
        for (uint32_t done = 0; done < height;) {
            uint32_t n = std::min(strip, height - done);
            IMK_image_set_parameter(src, IMK_PARAM_STRIP_LINES, strip);
            fillRows(src, rows, done, n);
            uint32_t rc = call(src, dst);
            if (rc != 0) {
                result.code = rc;
                break;
            }
            std::vector<uint8_t> out = pixelsOf(dst);
            result.linesPerCall.push_back(IMK_get_lines_this_strip(dst));
            result.pixels.insert(result.pixels.end(), out.begin(), out.end());
            done += n;
        }
        IMK_image_set_ptr(src, IMK_PTR_DATA, nullptr);
        IMK_image_destroy(src);
        IMK_image_destroy(dst);
        return result;
    }
};

// The strip sizes every strip operation is walked with (0 = the whole image).
inline const std::vector<uint32_t>& stripSizes()
{
    static const std::vector<uint32_t> sizes{0, 1, 7, 64};
    return sizes;
}
