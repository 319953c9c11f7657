// TIFF files written by QVI_TiffWrite, read back by libtiff.
#include "file_test_util.h"
#include "test_buffers.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// One destination format, with its bytes per pixel and the bits, samples and photometric tag that
// libtiff should report for it.
struct Format {
    u32 format, bytes;
    uint16_t bits, samples, photometric;
};

// The samples libtiff should give for pixel x of a buffer line.
std::vector<uint32_t> expectedSamples(const Format& f, const uint8_t* line, u32 x)
{
    const uint8_t* p = line + x * f.bytes;
    switch (f.format) {
    case QVL_DST_FORMAT_MONO8:
        return {p[0]};
    case QVL_DST_FORMAT_MONO16:
        // Little-endian: bytes 0x34, 0x12 give 0x1234.
        return {uint32_t(p[0] | p[1] << 8)};
    case QVL_DST_FORMAT_RGB24:
        return {p[2], p[1], p[0]}; // stored B, G, R
    default:
        // Covers BGR24 from kFormats, whose bytes are expected in memory order.
        return {p[0], p[1], p[2]}; // stored R, G, B
    }
}

void checkReadBack(const Format& f, u32 width, u32 height)
{
    SCOPED_TRACE(testing::Message() << std::hex << f.format << std::dec << " " << width << "x" << height);
    // Five bytes of padding per line make the writer skip the stride's tail. For example, MONO16
    // at width 7 gives a stride of 19.
    const u32 stride = width * f.bytes + 5;
    TestBuffer b(f.format, width, height, stride);
    // The seed depends on format and width, so each case differs but repeats from run to run; the
    // padding is randomised too.
    std::mt19937 rng(f.format + width);
    for (uint8_t& v : b.bytes()) v = static_cast<uint8_t>(rng());
    const std::string path = tempPath("readback.tif");
    ASSERT_EQ(QVI_TiffWrite(b.handle(), path.c_str()), QVL_OK);

    // The deleter closes the file on every return, including a failing ASSERT.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tif);
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 0, photometric = 0;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w));
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h));
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits));
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples));
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric));
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(bits, f.bits);
    EXPECT_EQ(samples, f.samples);
    EXPECT_EQ(photometric, f.photometric);

    std::vector<uint8_t> scan(TIFFScanlineSize(tif.get()));
    for (u32 y = 0; y < height; ++y) {
        // TIFFReadScanline returns 1 on success; an ASSERT here ends only checkReadBack.
        ASSERT_EQ(TIFFReadScanline(tif.get(), scan.data(), y, 0), 1);
        for (u32 x = 0; x < width; ++x) {
            auto want = expectedSamples(f, b.line(y), x);
            for (u32 s = 0; s < f.samples; ++s) {
                // The 16-bit formats have one sample, so s is always 0 on that branch.
                uint32_t got = f.bits == 16 ? uint32_t(scan[2 * x] | scan[2 * x + 1] << 8) // native order
                                            : scan[x * f.samples + s];
                ASSERT_EQ(got, want[s]) << "pixel " << x << "," << y << " sample " << s;
            }
        }
    }
}

const Format kFormats[] = {
    {QVL_DST_FORMAT_MONO8, 1, 8, 1, PHOTOMETRIC_MINISBLACK},
    {QVL_DST_FORMAT_MONO16, 2, 16, 1, PHOTOMETRIC_MINISBLACK},
    {QVL_DST_FORMAT_RGB24, 3, 8, 3, PHOTOMETRIC_RGB},
    {QVL_DST_FORMAT_BGR24, 3, 8, 3, PHOTOMETRIC_RGB},
};

TEST(TiffReadBack, LibtiffReadsEveryWrittenFormat)
{
    // A null warning handler stops libtiff from printing warnings during the reads.
    TIFFSetWarningHandler(nullptr);
    for (const Format& f : kFormats) {
        checkReadBack(f, 7, 5);
        checkReadBack(f, 1, 1);
    }
}

TEST(TiffReadBack, WidthsBeyondAShortAreWrittenAsLong)
{
    TIFFSetWarningHandler(nullptr);
    // A width of 70000 is above 65535, the largest value a 16-bit field can hold. Two lines keep
    // the file small.
    checkReadBack(kFormats[0], 70000, 2);
}

} // namespace
