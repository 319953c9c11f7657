// Field and frame operations.
#include "proc_fixture.h"

namespace {

// FieldTest builds Y8 fields line by line and reads back one sample per line, so that
// field-to-frame results can be compared as short lists.
class FieldTest : public ProcTest {
protected:
    // A field of Y8 lines, each line filled with one value.
    uint32_t greyField(const std::vector<uint8_t>& lineValues, uint32_t width, bool second = false)
    {
        // Each value becomes one packed line of `width` copies. Three values at width 4 give 12
        // bytes.
        std::vector<uint8_t> rows;
        for (uint8_t v : lineValues) rows.insert(rows.end(), width, v);
        uint32_t f = imageFromRows(IMK_Y8, width, uint32_t(lineValues.size()), rows);
        // A second field carries both the field flag and field parameter 2. LineDoublingByParity
        // shows that this shifts the doubled lines down by one.
        if (second) {
            IMK_image_set_flags(f, IMK_FLAG_FIELD, 1);
            IMK_image_set_parameter(f, IMK_PARAM_FIELD, 2);
        }
        return f;
    }
    static std::vector<uint8_t> firstColumn(uint32_t img)
    {
        std::vector<uint8_t> px = pixelsOf(img), out;
        uint32_t w = IMK_get_width(img);
        // pixelsOf returns packed lines with no padding, and Y8 has one byte per pixel. Stepping
        // by the width therefore lands on the first sample of each line.
        for (size_t i = 0; i < px.size(); i += w) out.push_back(px[i]);
        return out;
    }
};

TEST_F(FieldTest, LineDoublingByParity)
{
    uint32_t frame = IMK_image_create();
    ASSERT_EQ(IMK_SPL_field_to_frame(greyField({1, 2, 3}, 4), frame, 1), 0u);
    EXPECT_EQ(firstColumn(frame), (std::vector<uint8_t>{1, 1, 2, 2, 3, 3}));
    // The output is a whole frame, so its field parameter is reset to 0.
    EXPECT_EQ(IMK_image_get_parameter(frame, IMK_PARAM_FIELD), 0u);
    ASSERT_EQ(IMK_SPL_field_to_frame(greyField({1, 2, 3}, 4, true), frame, 1), 0u);
    // For a second field the frame starts with one extra copy of the first line and drops the last
    // copy: 1, 1, 1, 2, 2, 3.
    EXPECT_EQ(firstColumn(frame), (std::vector<uint8_t>{1, 1, 1, 2, 2, 3}));
    // A one-line field under scheme 3 yields two lines of 9 for either field, so there is no
    // neighbour line to interpolate from.
    for (bool second : {false, true}) {
        ASSERT_EQ(IMK_SPL_field_to_frame(greyField({9}, 4, second), frame, 3), 0u);
        EXPECT_EQ(firstColumn(frame), (std::vector<uint8_t>{9, 9}));
    }
}

TEST_F(FieldTest, InterpolationSchemes)
{
    uint32_t frame = IMK_image_create();
    ASSERT_EQ(IMK_SPL_field_to_frame(greyField({10, 13}, 3), frame, 2), 0u);
    // Scheme 2 fills the in-between line with the truncated mean, (10 + 13) / 2 = 11.
    EXPECT_EQ(firstColumn(frame)[1], 11);
    // Scheme 3 on all-255 neighbours: 254 inside, 255 at the edges.
    ASSERT_EQ(IMK_SPL_field_to_frame(greyField({255, 255}, 3), frame, 3), 0u);
    std::vector<uint8_t> px = pixelsOf(frame);
    // Bytes 3 to 5 are the interpolated second line at width 3. Inside, (75 * 4 + 105 * 2) * 255 =
    // 130050, and shifted right by 9 that is 254. Each edge sample is (255 + 255) / 2 = 255.
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + 3, px.begin() + 6), (std::vector<uint8_t>{255, 254, 255}));
    // Scheme 4: median of 10 200 30 / 40 50 60 is (40 + 50) / 2.
    uint32_t field = imageFromRows(IMK_Y8, 3, 2, {10, 200, 30, 40, 50, 60});
    ASSERT_EQ(IMK_SPL_field_to_frame(field, frame, 4), 0u);
    // Byte 4 is the centre of the interpolated line. The sorted neighbours are 10, 30, 40, 50, 60,
    // 200, so the result is 45.
    EXPECT_EQ(pixelsOf(frame)[4], 45);
}

TEST_F(FieldTest, YuvSamplesUseTheirOwnNeighbours)
{
    // Two lines of three pairs; scheme 3 on the middle pair's samples.
    std::vector<uint8_t> above = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    // An all-zero line below reduces the six-neighbour sum to the upper line's three samples,
    // which the s3 lambda below models.
    std::vector<uint8_t> below(12, 0);
    std::vector<uint8_t> rows = above;
    rows.insert(rows.end(), below.begin(), below.end());
    uint32_t frame = IMK_image_create();
    ASSERT_EQ(IMK_SPL_field_to_frame(imageFromRows(IMK_YUV422, 6, 2, rows), frame, 3), 0u);
    std::vector<uint8_t> all = pixelsOf(frame);
    // YUV422 at width 6 takes 12 bytes per line, so bytes 12 to 23 are the interpolated line.
    std::vector<uint8_t> mid(all.begin() + 12, all.begin() + 24);
    auto s3 = [](int l, int c, int r) { return uint8_t((75 * (l + r) + 105 * c) >> 9); };
    // Edge samples average the sample above with the zero below: (10 + 0) / 2 = 5.
    EXPECT_EQ(mid[0], 5);               // first luma: edge
    // (20 + 0) / 2 = 10.
    EXPECT_EQ(mid[1], 10);              // first pair's U: edge
    EXPECT_EQ(mid[2], s3(10, 30, 50));  // luma neighbours 2 bytes apart
    EXPECT_EQ(mid[5], s3(20, 60, 100)); // U neighbours 4 bytes apart
    EXPECT_EQ(mid[7], s3(40, 80, 120)); // V
    // Byte 10 of the last pair: (110 + 0) / 2 = 55.
    EXPECT_EQ(mid[10], 55);             // last luma: edge
}

TEST_F(FieldTest, Refusals)
{
    uint32_t frame = IMK_image_create();
    uint32_t f = greyField({1, 2}, 4);
    EXPECT_EQ(IMK_SPL_field_to_frame(f, frame, 0), IMK_ERR_NOT_SUPPORTED);
    // An out-of-range scheme returns the error code with the scheme number ORed into it, here 5.
    EXPECT_EQ(IMK_SPL_field_to_frame(f, frame, 5), IMK_ERR_NOT_SUPPORTED | 5);
    EXPECT_EQ(lastReport().message, "Invalid Interpolation Scheme");
    uint32_t y16 = makeImage(IMK_Y16, 4, 2);
    // A 16-bit grey field is refused with this exact code rather than the plain not-supported
    // value.
    EXPECT_EQ(IMK_SPL_field_to_frame(y16, frame, 1), 0x1007000Eu);
    // A field held only in part is refused rather than read past its strip.
    IMK_image_set_parameter(f, IMK_PARAM_STRIP_LINES, 1);
    IMK_image_check(f);
    EXPECT_EQ(IMK_SPL_field_to_frame(f, frame, 1), IMK_ERR_NOT_SUPPORTED);
}

TEST_F(FieldTest, TwoFieldsInStrips)
{
    const uint32_t w = 5, h = 9;
    std::vector<uint8_t> even = randomBytes(w * h), odd = randomBytes(w * h);
    // The expected frame alternates lines: even-field line y, then odd-field line y, giving 2h
    // lines of width w.
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < h; ++y) {
        expected.insert(expected.end(), &even[y * w], &even[y * w] + w);
        expected.insert(expected.end(), &odd[y * w], &odd[y * w] + w);
    }
    // The sizes cover one call (h), one line per call, a last strip that is short (9 = 4 + 4 + 1),
    // and a strip larger than the image.
    for (uint32_t strip : {h, 1u, 4u, 64u}) {
        uint32_t second = makeImage(IMK_Y8, w, h);
        IMK_image_set_parameter(second, IMK_PARAM_STRIP_LINES, strip);
        IMK_image_check(second);
        IMK_image_malloc_a_strip(second);
        uint32_t done = 0;
        WalkResult r = walk(IMK_Y8, w, h, even, strip, [&](uint32_t first, uint32_t frame) {
            // The second field follows the walk's strip position: it holds the same odd lines as
            // the first field's even lines. Its strip line count is set to the lines actually
            // present, for example 1 on the last strip of 4.
            uint32_t n = std::min(strip, h - done);
            IMK_image_set_parameter(second, IMK_PARAM_STRIP_LINES, n);
            fillRows(second, odd, done, n);
            done += n;
            return IMK_SPL_2fields_to_frame(first, second, frame, IMK_STRIP_PROCESS);
        });
        ASSERT_EQ(r.code, 0u);
        EXPECT_EQ(r.pixels, expected) << strip;
    }
}

// Schemes 3 and 4 against a plain reference on random RGB24 and BGRX32
// fields (the fourth byte of BGRX32 is not compared).
TEST_F(FieldTest, NeighbourSchemesMatchTheReference)
{
    const uint32_t w = 9, n = 6;
    for (uint16_t format : {uint16_t(IMK_RGB24), uint16_t(IMK_BGRX32)}) {
        const uint32_t u = pixelBytesOf(format);
        std::vector<uint8_t> rows = randomBytes(size_t(w) * n * u);
        for (uint16_t scheme : {3, 4}) {
            uint32_t frame = IMK_image_create();
            // Alignment 4 pads each source line. pixelsOf strips the padding from the output
            // again.
            ASSERT_EQ(IMK_SPL_field_to_frame(imageFromRows(format, w, n, rows, 4), frame, scheme), 0u);
            std::vector<uint8_t> out = pixelsOf(frame);
            ASSERT_EQ(out.size(), size_t(w) * 2 * n * u);
            for (uint32_t i = 0; i + 1 < n; ++i)
                for (uint32_t x = 0; x < w; ++x)
                    for (uint32_t c = 0; c < 3; ++c) {
                        auto A = [&](int xx) { return int(rows[(size_t(i) * w + xx) * u + c]); };
                        auto B = [&](int xx) { return int(rows[(size_t(i + 1) * w + xx) * u + c]); };
                        int want;
                        // The first and last columns lack side neighbours and take the plain mean
                        // of the two vertical samples.
                        if (x == 0 || x + 1 == w) {
                            want = (A(x) + B(x)) / 2;
                        } else if (scheme == 3) {
                            // The weights sum to 4 * 75 + 2 * 105 = 510, close to the divisor 512
                            // that the shift by 9 applies.
                            want = (75 * (A(x - 1) + A(x + 1) + B(x - 1) + B(x + 1)) + 105 * (A(x) + B(x))) >> 9;
                        } else {
                            int v[6] = {A(x - 1), A(x), A(x + 1), B(x - 1), B(x), B(x + 1)};
                            std::sort(v, v + 6);
                            // With six samples the median is the truncated mean of the third and
                            // fourth after sorting.
                            want = (v[2] + v[3]) / 2;
                        }
                        ASSERT_EQ(out[((2 * i + 1) * size_t(w) + x) * u + c], want)
                            << format << " scheme " << scheme << " line " << i << " x " << x;
                    }
        }
    }
}

TEST_F(FieldTest, InterlaceMatchesTheReferenceWhateverTheStripSize)
{
    const uint32_t w = 6, h = 31; // odd: the last line stays where it is
    std::vector<uint8_t> rows = randomBytes(w * h);
    for (uint32_t fieldWord : {4u, 5u}) {
        std::vector<uint8_t> expected(rows.size());
        const uint32_t half = h / 2;
        for (uint32_t k = 0; k < half; ++k) {
            // Field word 5 takes even output lines from the first half of the source. Word 4 takes
            // them from the second half.
            uint32_t even = fieldWord == 5 ? k : half + k, odd = fieldWord == 5 ? half + k : k;
            std::copy_n(&rows[even * w], w, &expected[2 * k * w]);
            std::copy_n(&rows[odd * w], w, &expected[(2 * k + 1) * w]);
        }
        std::copy_n(&rows[(h - 1) * w], w, &expected[(h - 1) * w]);
        for (uint32_t strip : stripSizes()) {
            // Strip 0 stands for the whole image. The setup lambda sets the field word before walk
            // validates the source.
            WalkResult r = walk(
                IMK_Y8, w, h, rows, strip ? strip : h,
                [](uint32_t s, uint32_t d) { return IMK_SPL_interlace_frame(s, d, IMK_STRIP_PROCESS); }, 4,
                [=](uint32_t s) { IMK_image_set_parameter(s, IMK_PARAM_FIELD, fieldWord); });
            ASSERT_EQ(r.code, 0u);
            EXPECT_EQ(r.pixels, expected) << fieldWord << " strip " << strip;
        }
    }
}

TEST_F(FieldTest, InterlaceByFieldOrder)
{
    std::vector<uint8_t> rows = {0, 1, 2, 3, 4, 5};
    auto interlace = [&](uint32_t fieldWord, uint32_t strip) {
        return walk(
            IMK_Y8, 1, 6, rows, strip,
            [](uint32_t s, uint32_t d) { return IMK_SPL_interlace_frame(s, d, IMK_STRIP_PROCESS); }, 1,
            [=](uint32_t s) { IMK_image_set_parameter(s, IMK_PARAM_FIELD, fieldWord); });
    };
    for (uint32_t strip : {6u, 1u, 4u}) {
        // Six lines split into halves 0, 1, 2 and 3, 4, 5, so word 5 interleaves them first half
        // first and word 4 second half first. The strip size makes no difference.
        EXPECT_EQ(interlace(5, strip).pixels, (std::vector<uint8_t>{0, 3, 1, 4, 2, 5}));
        EXPECT_EQ(interlace(4, strip).pixels, (std::vector<uint8_t>{3, 0, 4, 1, 5, 2}));
    }
    // A field word of 0 is refused and reported.
    EXPECT_EQ(interlace(0, 6).code, IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Field order ID not set up");
    // The interlaced frame is a whole frame.
    uint32_t src = imageFromRows(IMK_Y8, 1, 6, rows);
    IMK_image_set_parameter(src, IMK_PARAM_FIELD, 5);
    uint32_t dst = IMK_image_create();
    ASSERT_EQ(IMK_SPL_interlace_frame(src, dst, IMK_STRIP_PROCESS), 0u);
    // Like field_to_frame, the interlaced output has field parameter 0.
    EXPECT_EQ(IMK_image_get_parameter(dst, IMK_PARAM_FIELD), 0u);
}

} // namespace
