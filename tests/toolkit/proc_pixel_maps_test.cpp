// Threshold, channel extraction and pseudo colour.
#include "proc_fixture.h"

namespace {

// mapLine wraps the given bytes as a one-line source, runs op into a fresh destination and returns
// its pixels. A non-zero code is reported without stopping, so the remaining cases still run.
class PixelMapTest : public ProcTest {
protected:
    // Runs a one-line image of the given pixels through an operation.
    std::vector<uint8_t> mapLine(uint16_t format, uint32_t width, const std::vector<uint8_t>& in,
                                 const std::function<uint32_t(uint32_t, uint32_t)>& op)
    {
        uint32_t src = imageFromRows(format, width, 1, in);
        uint32_t dst = IMK_image_create();
        EXPECT_EQ(op(src, dst), 0u);
        return pixelsOf(dst);
    }
};

TEST_F(PixelMapTest, Threshold)
{
    auto threshold = [&](uint8_t upper, uint8_t lower) {
        return mapLine(IMK_Y8, 5, {49, 50, 60, 199, 200}, [=](uint32_t s, uint32_t d) {
            return IMK_IP_threshold_grayscale(s, d, upper, lower, IMK_STRIP_PROCESS);
        });
    };
    // Values at or above upper become 255, values below lower become 0, and the rest pass
    // unchanged: 49 -> 0, 50 and 199 stay, 200 -> 255.
    EXPECT_EQ(threshold(200, 50), (std::vector<uint8_t>{0, 50, 60, 199, 255}));
    // With the bounds swapped, the upper test is applied first, so 50 already counts as 255, and
    // only 49, below both, becomes 0.
    EXPECT_EQ(threshold(50, 200), (std::vector<uint8_t>{0, 255, 255, 255, 255}));
}

TEST_F(PixelMapTest, ChannelExtraction)
{
    const std::vector<uint8_t> px = {0x11, 0x22, 0x33, 0x44};
    // The four bytes read as the little-endian word 0x44332211, and the byte just above each shift
    // is taken. A shift of 40 gives 0x22, the same as a shift of 8.
    for (auto [shift, want] : {std::pair{0, 0x11}, std::pair{8, 0x22}, std::pair{24, 0x44}, std::pair{40, 0x22}}) {
        auto out = mapLine(IMK_XRGB32, 1, px, [s = shift](uint32_t a, uint32_t b) {
            return IMK_SPL_Data32_to_Y8(a, b, uint16_t(s), IMK_STRIP_PROCESS);
        });
        EXPECT_EQ(out, std::vector<uint8_t>{uint8_t(want)}) << shift;
    }
    // Channel c, from 1 to 4, takes byte c - 1 of the pixel in memory order. Channels 0 and 5 are
    // refused, and so is an XRGB32 source even with a valid channel.
    for (uint16_t c = 1; c <= 4; ++c) {
        auto out = mapLine(IMK_RGBX32, 1, px,
                           [c](uint32_t a, uint32_t b) { return IMK_SPL_XXXX32_to_Y8(a, b, c, IMK_STRIP_PROCESS); });
        EXPECT_EQ(out, std::vector<uint8_t>{px[c - 1]});
    }
    uint32_t src = imageFromRows(IMK_RGBX32, 1, 1, px);
    uint32_t dst = IMK_image_create();
    for (uint16_t c : {0, 5}) EXPECT_EQ(IMK_SPL_XXXX32_to_Y8(src, dst, c, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
    uint32_t xrgb = imageFromRows(IMK_XRGB32, 1, 1, px);
    EXPECT_EQ(IMK_SPL_XXXX32_to_Y8(xrgb, dst, 1, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
}

TEST_F(PixelMapTest, PseudoColours)
{
    auto y8 = mapLine(IMK_Y8, 3, {0, 128, 255},
                      [](uint32_t s, uint32_t d) { return IMK_SPL_Y8_to_pseudo_colour(s, d, 0, IMK_STRIP_PROCESS); });
    std::vector<uint16_t> words(3);
    std::memcpy(words.data(), y8.data(), 6);
    // Red takes the top five bits of v, green rises and falls in a triangle peaking at 128, and
    // blue takes 255 - v. For 128 this gives 0x8000 | 63 << 5 | 15 = 0x87EF.
    EXPECT_EQ(words, (std::vector<uint16_t>{0x001F, 0x87EF, 0xF800}));
    auto yuv = mapLine(IMK_YUV422, 2, {10, 20, 30, 40}, [](uint32_t s, uint32_t d) {
        return IMK_SPL_YUV422_to_RGB_pseudo_colour(s, d, IMK_STRIP_PROCESS);
    });
    // Each Y0 U Y1 V pair becomes two pixels, each made of its own Y followed by the pair's U and
    // V: (10, 20, 40) and (30, 20, 40).
    EXPECT_EQ(yuv, (std::vector<uint8_t>{10, 20, 40, 30, 20, 40}));
    uint16_t hue = 180;
    std::vector<uint8_t> hsi(4);
    std::memcpy(hsi.data(), &hue, 2);
    hsi[2] = 7, hsi[3] = 9;
    auto rgb = mapLine(IMK_HSI, 1, hsi, [](uint32_t s, uint32_t d) {
        return IMK_SPL_HSI_to_RGB_pseudo_colour(s, d, IMK_STRIP_PROCESS);
    });
    // Hue 180 becomes 180 x 253 / 360 = 126 (126.5 rounded down), while saturation 7 and intensity
    // 9 pass through.
    EXPECT_EQ(rgb, (std::vector<uint8_t>{126, 7, 9}));
}

TEST_F(PixelMapTest, EmptyStripDescribesTheDestination)
{
    uint32_t src = makeImage(IMK_RGB24, 4, 4);
    IMK_image_set_parameter(src, IMK_PARAM_STRIP_LINES, 0);
    uint32_t dst = IMK_image_create();
    // With a zero-line strip, the pseudo-colour call succeeds even on an RGB24 source and still
    // marks the destination RGB16, while thresholding the same source is refused.
    ASSERT_EQ(IMK_SPL_Y8_to_pseudo_colour(src, dst, 0, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(IMK_image_get_parameter(dst, IMK_PARAM_FORMAT), uint32_t(IMK_RGB16));
    EXPECT_EQ(IMK_IP_threshold_grayscale(src, dst, 1, 1, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
}

// Every map against a plain per-pixel reference, whole and in strips, on
// lines with padding.
TEST_F(PixelMapTest, EveryMapMatchesItsReferenceWhateverTheStripSize)
{
    using Op = std::function<uint32_t(uint32_t, uint32_t)>;
    using Ref = std::function<std::vector<uint8_t>(const uint8_t*)>;
    // Assembles four bytes lowest first, as a 32-bit little-endian pixel, whatever the host byte
    // order.
    auto word = [](const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; };
    struct Case {
        const char* name;
        uint16_t format;
        uint32_t inBytes;
        Op op;
        Ref ref;
    };
    const Case cases[] = {
        {"threshold", IMK_Y8, 1,
         [](uint32_t s, uint32_t d) { return IMK_IP_threshold_grayscale(s, d, 180, 60, IMK_STRIP_PROCESS); },
         [](const uint8_t* p) {
             return std::vector<uint8_t>{uint8_t(p[0] >= 180 ? 255 : p[0] < 60 ? 0 : p[0])};
         }},
        {"data32", IMK_BGRX32, 4,
         [](uint32_t s, uint32_t d) { return IMK_SPL_Data32_to_Y8(s, d, 13, IMK_STRIP_PROCESS); },
         [&](const uint8_t* p) { return std::vector<uint8_t>{uint8_t(word(p) >> 13)}; }},
        {"xxxx32", IMK_XBGR32, 4,
         [](uint32_t s, uint32_t d) { return IMK_SPL_XXXX32_to_Y8(s, d, 2, IMK_STRIP_PROCESS); },
         [](const uint8_t* p) { return std::vector<uint8_t>{p[1]}; }},
        {"y8 pseudo", IMK_Y8, 1,
         [](uint32_t s, uint32_t d) { return IMK_SPL_Y8_to_pseudo_colour(s, d, 0, IMK_STRIP_PROCESS); },
         [](const uint8_t* p) {
             // t is 2v below 128 and 255 - (2v - 256) from 128 up, so the green input peaks at 255
             // for v = 128 and falls to 1 at 255.
             int v = p[0], t = v < 128 ? 2 * v : 255 - (2 * v - 256);
             uint16_t w = uint16_t((v >> 3) << 11 | ((t & 0xFC) >> 2) << 5 | (255 - v) >> 3);
             return std::vector<uint8_t>{uint8_t(w), uint8_t(w >> 8)};
         }},
        {"yuv pseudo", IMK_YUV422, 4,
         [](uint32_t s, uint32_t d) { return IMK_SPL_YUV422_to_RGB_pseudo_colour(s, d, IMK_STRIP_PROCESS); },
         [](const uint8_t* p) { return std::vector<uint8_t>{p[0], p[1], p[3], p[2], p[1], p[3]}; }},
        {"hsi pseudo", IMK_HSI, 4,
         [](uint32_t s, uint32_t d) { return IMK_SPL_HSI_to_RGB_pseudo_colour(s, d, IMK_STRIP_PROCESS); },
         [](const uint8_t* p) {
             return std::vector<uint8_t>{uint8_t((p[0] | p[1] << 8) % 360 * 253 / 360), p[2], p[3]};
         }},
    };
    const uint32_t w = 10, h = 30;
    for (const Case& c : cases) {
        std::vector<uint8_t> rows = randomBytes(size_t(w) * h * pixelBytesOf(c.format));
        if (c.format == IMK_HSI)
            for (size_t i = 0; i < rows.size(); i += 4) rows[i + 1] = 0, rows[i] = uint8_t(rows[i] % 200);
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < rows.size(); i += c.inBytes) {
            std::vector<uint8_t> px = c.ref(&rows[i]);
            expected.insert(expected.end(), px.begin(), px.end());
        }
        for (uint32_t strip : stripSizes()) {
            WalkResult r = walk(c.format, w, h, rows, strip ? strip : h, c.op, 8);
            ASSERT_EQ(r.code, 0u) << c.name;
            EXPECT_EQ(r.pixels, expected) << c.name << " strip " << strip;
        }
    }
}

} // namespace
