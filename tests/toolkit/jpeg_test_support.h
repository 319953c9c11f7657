// Helpers of the JPEG tests: test pictures, JPEG images made from them, and
// access to a JPEG image's structure.
#pragma once

#include "toolkit_fixture.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

// A smooth picture with some texture, `channels` bytes per pixel, no padding.
inline std::vector<uint8_t> testPicture(uint32_t width, uint32_t height, unsigned channels, unsigned seed = 1)
{
    std::vector<uint8_t> out(size_t{width} * height * channels);
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c) {
                state = state * 1103515245u + 12345u;
                const double v = 128 + 90 * std::sin((x + 7.0 * c) / 9.0) * std::cos((y + 3.0 * c) / 13.0);
                out[(size_t{y} * width + x) * channels + c] = static_cast<uint8_t>(std::lround(v) + (state >> 28) % 8);
            }
    return out;
}

inline Tjpeg& jpegOf(uint32_t handle) { return *static_cast<Tjpeg*>(IMK_image_get_ptr(handle, IMK_PTR_JPEG)); }

inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size()) return 0; // pictures of different sizes do not match at all
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (sum == 0) return 99.0;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

class JpegTest : public ToolkitTest {
protected:
    // A checked image of `format` holding `bytes` (lines without padding).
    uint32_t picture(uint16_t format, uint32_t width, uint32_t height, const std::vector<uint8_t>& bytes)
    {
        return makeImageWith(format, width, height, bytes);
    }

    // Compresses an image into a new JPEG image at a quality factor.
    uint32_t compress(uint32_t source, uint16_t quality = 32)
    {
        const uint32_t j = IMK_JPEG_image_create();
        EXPECT_EQ(IMK_JPEG_set_Quality_factor(j, quality), 0u);
        EXPECT_EQ(IMK_JPEG_compress(source, j, IMK_STRIP_PROCESS), 0u) << lastReport().message;
        return j;
    }

    // Decompresses into a new image `out` whose format was set to `format`;
    // use under ASSERT_NO_FATAL_FAILURE, so that a failure stops the test
    // before anything reads the image.
    void decompress(uint32_t jpeg, uint16_t format, uint32_t& out)
    {
        out = IMK_image_create();
        IMK_image_set_parameter(out, IMK_PARAM_FORMAT, format);
        ASSERT_EQ(IMK_JPEG_decompress(jpeg, out, IMK_STRIP_PROCESS), 0u) << lastReport().message;
    }

    // The stream a JPEG image writes into a buffer.
    static std::vector<uint8_t> bufferStream(uint32_t jpeg)
    {
        std::vector<uint8_t> out(700 + jpegOf(jpeg).length);
        uint32_t count = 0;
        EXPECT_EQ(IMK_JPEG_buffer_write(jpeg, out.data(), &count), 0u);
        out.resize(count);
        return out;
    }

    // Reads a stream into a new JPEG image; returns the reader's result.
    uint32_t readBuffer(const std::vector<uint8_t>& stream, uint32_t& jpeg)
    {
        jpeg = IMK_JPEG_image_create();
        return IMK_JPEG_buffer_read(jpeg, stream.data(), static_cast<uint32_t>(stream.size()));
    }

    // Runs the four stages on J into a raster of `rasterFormat`.
    uint32_t staged(uint32_t j, uint16_t blocksFormat, uint16_t rasterFormat)
    {
        const uint32_t a = IMK_JPEG_image_create(), b = IMK_JPEG_image_create(), e = IMK_image_create();
        const uint32_t o = IMK_image_create();
        IMK_image_set_parameter(j, IMK_PARAM_STRIP_LINES, IMK_get_height(j));
        EXPECT_EQ(IMK_image_copy_parameters(j, a), 0u);
        IMK_image_set_parameter(a, IMK_PARAM_FORMAT, blocksFormat == 100 ? 100 : 101);
        EXPECT_EQ(IMK_image_check(a), 0u);
        EXPECT_EQ(IMK_Huffman_decode_1_strip(j, a), 0u) << lastReport().message;
        IMK_image_set_parameter(a, IMK_PARAM_FORMAT, blocksFormat);
        IMK_image_copy_parameters(a, b);
        EXPECT_EQ(IMK_JPEG_izz_1_strip(a, b), 0u) << lastReport().message;
        IMK_image_copy_parameters(b, e);
        EXPECT_EQ(IMK_JPEG_IDCT_1_strip(b, e), 0u) << lastReport().message;
        IMK_image_copy_parameters(e, o);
        IMK_image_set_parameter(o, IMK_PARAM_FORMAT, rasterFormat);
        EXPECT_EQ(IMK_image_check(o), 0u);
        EXPECT_EQ(IMK_JPEG_block_to_raster_1_strip(e, o), 0u) << lastReport().message;
        return o;
    }

    // The pixel bytes of an image without line padding.
    static std::vector<uint8_t> pixels(uint32_t h, unsigned bytesPerPixel)
    {
        const auto* data = static_cast<const uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_DATA));
        const uint32_t w = IMK_get_width(h), lines = IMK_get_height(h), bpl = IMK_get_bytes_per_line(h);
        std::vector<uint8_t> out;
        if (data == nullptr) return out;
        for (uint32_t y = 0; y < lines; ++y)
            out.insert(out.end(), data + size_t{y} * bpl, data + size_t{y} * bpl + size_t{w} * bytesPerPixel);
        return out;
    }
};
