// The simulated board's data path: the bytes a channel's DMA engine
// receives for one camera frame, for register settings as the board library
// writes them for a camera and destination format (data path base + 0x20,
// region base + 0x14/0x18, sub-sampling base + 0x08, input configuration
// board 0x38), compared with the camera's pattern laid out in the
// destination format.
#include "sim/stream_shaper.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace qvl::sim;

namespace {

using Bytes = std::vector<uint8_t>;

// A frame of the camera's pattern without the frame counter, so that every
// byte is the pattern; `frame` shifts the pattern so that it wraps at the depth.
CameraFrame MakeFrame(const CameraConfig& config, uint32_t frame)
{
    CameraFrame f = Camera(config).NextFrame();
    const uint32_t samples = f.bytesPerPixel % 3 == 0 ? 3 : 1;
    const uint32_t sampleBytes = f.bytesPerPixel / samples;
    f.data.clear();
    for (size_t i = 0; i < size_t(f.width) * f.height * samples; ++i) {
        const uint32_t pixel = uint32_t(i / samples);
        const uint32_t v = Camera::SceneSample(config, pixel % f.width, pixel / f.width, uint32_t(i % samples), frame);
        for (uint32_t b = 0; b < sampleBytes; ++b) f.data.push_back(uint8_t(v >> (8 * b)));
    }
    return f;
}

CameraConfig Cam(uint32_t width, uint32_t height, uint32_t bits, CameraColour colour = CameraColour::Mono)
{
    CameraConfig c;
    c.width = width;
    c.height = height;
    c.bits = bits;
    c.colour = colour;
    return c;
}

void Put16(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& out, uint32_t v)
{
    out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// An 8-bit mono camera's lines in image order, every pixel one byte.
Bytes Mono8Lines(const CameraConfig& camera, std::initializer_list<uint32_t> lines)
{
    Bytes out;
    for (uint32_t y : lines)
        for (uint32_t x = 0; x < camera.width; ++x) out.push_back(uint8_t(Camera::SceneSample(camera, x, y, 0, 0)));
    return out;
}

// Data-path words as the library writes them (depth code bits 3..5 and bit
// 10 for 8 bits, colour bits 0/7/8, kind bits 9 and 11..14, bus word bits
// 16..18, tap order bits 1..2, byte swap bits 24..25; bit 31 marks a Bayer
// destination for the LUTs). The values are those the board library writes
// for these cameras on a board of hardware revision 0xA0000 with a 64-bit
// bus, read back from its register images.
constexpr uint32_t kMono8 = 0x400;                       // 8-bit mono into 8-bit mono
constexpr uint32_t kMono12To16 = (3u << 3) | (1u << 16); // 12-bit into a 16-bit word
constexpr uint32_t kRgb8 = 0x1 | 0x100 | 0x400;          // RGB source, depth 8
constexpr uint32_t kRgb10 = 0x1 | 0x100 | (1u << 3);     // RGB source, depth 10
constexpr uint32_t kSwap16 = 0x1000000;
constexpr uint32_t kBayerSub = (1u << 18) | (1u << 26); // base + 0x08: Bayer pairs

// One row of the table: registers, and the bytes one camera pixel becomes.
struct Case {
    const char* name;
    CameraConfig camera;
    uint32_t frame; // pattern shift
    StreamRegisters regs;
    std::function<void(Bytes&, const CameraConfig&, uint32_t x, uint32_t y, uint32_t f)> pixel;
};

uint32_t S(const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f, uint32_t comp = 0)
{
    return Camera::SceneSample(c, x, y, comp, f);
}

// The whole 8 x 4 frame, one pixel after the other.
Bytes Expected(const Case& c)
{
    Bytes out;
    for (uint32_t y = 0; y < c.camera.height; ++y)
        for (uint32_t x = 0; x < c.camera.width; ++x) c.pixel(out, c.camera, x, y, c.frame);
    return out;
}

StreamRegisters Path(uint32_t dataPath, uint32_t control = 0)
{
    StreamRegisters r;
    r.dataPath = dataPath;
    r.control = control;
    return r;
}

TEST(StreamShaper, DestinationFormatsOfTheWholeFrame)
{
    const CameraConfig mono8 = Cam(8, 4, 8), mono12 = Cam(8, 4, 12), rgb8 = Cam(8, 4, 8, CameraColour::Rgb),
                       rgb10 = Cam(8, 4, 10, CameraColour::Rgb), bayer8 = Cam(8, 4, 8, CameraColour::Bayer),
                       bayer16 = Cam(8, 4, 16, CameraColour::Bayer);
    auto r = [](const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) { return S(c, x, y, f, 0); };
    auto g = [](const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) { return S(c, x, y, f, 1); };
    auto b = [](const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) { return S(c, x, y, f, 2); };
    const Case cases[] = {
        {"mono 8 into mono 8", mono8, 0xF8, Path(kMono8),
         [](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             o.push_back(uint8_t(S(c, x, y, f)));
         }},
        {"mono 12 into mono 12", mono12, 0xFF0, Path(kMono12To16),
         [](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) { Put16(o, S(c, x, y, f)); }},
        {"mono 12 into mono 12, bytes swapped", mono12, 0xFF0, Path(kMono12To16 | kSwap16),
         [](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             uint32_t v = S(c, x, y, f);
             o.insert(o.end(), {uint8_t(v >> 8), uint8_t(v)});
         }},
        {"mono 12 into mono 8 (one tap, hardware major below 9)", mono12, 0xFF0, Path(3u << 3),
         [](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             o.push_back(uint8_t(S(c, x, y, f) >> 4));
         }},
        {"mono 12 into mono 8 (hardware major 9 or more)", mono12, 0xFF0, Path(0x6018),
         [](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             o.push_back(uint8_t(S(c, x, y, f) >> 4));
         }},
        {"bayer 8 into bayer 8", bayer8, 0xF8, Path(0x80000000 | kMono8, kBayerSub),
         [](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             o.push_back(uint8_t(S(c, x, y, f)));
         }},
        {"bayer 8 into RGB24 passes the mosaic", bayer8, 0xF8, Path(kMono8, kBayerSub),
         [](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             o.push_back(uint8_t(S(c, x, y, f)));
         }},
        {"bayer 12 into RGB24 passes the 16-bit mosaic", Cam(8, 4, 12, CameraColour::Bayer), 0xFF0,
         Path(kMono12To16, kBayerSub),
         [](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) { Put16(o, S(c, x, y, f)); }},
        {"bayer 16 into bayer 16", bayer16, 0xFFF0, Path(0x80000000 | (7u << 3) | (1u << 16), kBayerSub),
         [](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) { Put16(o, S(c, x, y, f)); }},
        {"RGB 8 into RGB24 (bytes B, G, R)", rgb8, 0xF8, Path(kRgb8 | 0x4200 | (2u << 16)),
         [=](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             o.insert(o.end(), {uint8_t(b(c, x, y, f)), uint8_t(g(c, x, y, f)), uint8_t(r(c, x, y, f))});
         }},
        {"RGB 8 into BGR24 (bytes R, G, B)", rgb8, 0xF8, Path(kRgb8 | 0x4A00 | (2u << 16)),
         [=](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             o.insert(o.end(), {uint8_t(r(c, x, y, f)), uint8_t(g(c, x, y, f)), uint8_t(b(c, x, y, f))});
         }},
        {"RGB 8 into XBGR32 (bytes X, B, G, R)", rgb8, 0xF8, Path(kRgb8 | 0x4200 | (3u << 16)),
         [=](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             o.insert(o.end(), {0, uint8_t(b(c, x, y, f)), uint8_t(g(c, x, y, f)), uint8_t(r(c, x, y, f))});
         }},
        {"RGB 8 into RGBX32 (bytes R, G, B, X)", rgb8, 0xF8, Path(kRgb8 | 0x5A00 | (3u << 16)),
         [=](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             o.insert(o.end(), {uint8_t(r(c, x, y, f)), uint8_t(g(c, x, y, f)), uint8_t(b(c, x, y, f)), 0});
         }},
        {"RGB 8 into RGB16 (5-6-5)", rgb8, 0xF8, Path(kRgb8 | 0x1200 | (1u << 16)),
         [=](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             Put16(o, (r(c, x, y, f) >> 3) << 11 | (g(c, x, y, f) >> 2) << 5 | b(c, x, y, f) >> 3);
         }},
        {"RGB 8 into BGR15", rgb8, 0xF8, Path(kRgb8 | 0xA00 | (1u << 16)),
         [=](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             Put16(o, (b(c, x, y, f) >> 3) << 10 | (g(c, x, y, f) >> 3) << 5 | r(c, x, y, f) >> 3);
         }},
        {"RGB 10 into RGB48 (words B, G, R)", rgb10, 0x3F0, Path(kRgb10 | 0x6200 | (4u << 16)),
         [=](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             Put16(o, b(c, x, y, f));
             Put16(o, g(c, x, y, f));
             Put16(o, r(c, x, y, f));
         }},
        {"RGB 10 into RGB32 (10 bits each)", rgb10, 0x3F0, Path(kRgb10 | 0x3200 | (3u << 16)),
         [=](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             Put32(o, r(c, x, y, f) << 22 | g(c, x, y, f) << 12 | b(c, x, y, f));
         }},
        {"mono 8 into RGB24 (grey in every byte)", mono8, 0xF8, Path(0x400 | 0x4200 | (2u << 16)),
         [](Bytes& o, const CameraConfig& c, uint32_t x, uint32_t y, uint32_t f) {
             uint8_t v = uint8_t(S(c, x, y, f));
             o.insert(o.end(), {v, v, v});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShapeStream(MakeFrame(c.camera, c.frame), c.regs), Expected(c));
    }
}

// The frame 8 x 4 of an 8-bit mono camera: sample x + 3y.
class Mono8 : public ::testing::Test {
protected:
    CameraConfig camera = Cam(8, 4, 8);
    CameraFrame frame = MakeFrame(camera, 0);
    StreamRegisters regs = Path(kMono8);

    Bytes Pixels(std::initializer_list<std::pair<uint32_t, uint32_t>> at)
    {
        Bytes out;
        for (auto [x, y] : at) out.push_back(uint8_t(x + 3 * y));
        return out;
    }
};

TEST_F(Mono8, RegionStartAndSize)
{
    regs.roiStart = 1u << 16 | 2; // line 1, pixel 2
    regs.roiSize = 2u << 16 | 4;  // 2 lines of 4 pixels
    EXPECT_EQ(ShapeStream(frame, regs), Pixels({{2, 1}, {3, 1}, {4, 1}, {5, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}));
}

TEST_F(Mono8, RegionPastTheFrameIsCutAtItsEdges)
{
    regs.roiStart = 3u << 16 | 6;
    regs.roiSize = 0xFFFFu << 16 | 0xFFFF;
    EXPECT_EQ(ShapeStream(frame, regs), Pixels({{6, 3}, {7, 3}}));
    regs.roiStart = 9u << 16 | 20;
    EXPECT_TRUE(ShapeStream(frame, regs).empty());
}

TEST_F(Mono8, SubSampling)
{
    struct Row {
        const char* name;
        uint32_t control;
        Bytes expected;
    };
    const Row rows[] = {
        {"every 2nd pixel", 1u << 16,
         Pixels({{0, 0},
                 {2, 0},
                 {4, 0},
                 {6, 0},
                 {0, 1},
                 {2, 1},
                 {4, 1},
                 {6, 1},
                 {0, 2},
                 {2, 2},
                 {4, 2},
                 {6, 2},
                 {0, 3},
                 {2, 3},
                 {4, 3},
                 {6, 3}})},
        {"every 4th pixel, every 2nd line", 2u << 16 | 1u << 24, Pixels({{0, 0}, {4, 0}, {0, 2}, {4, 2}})},
        {"every 8th pixel, every 4th line", 3u << 16 | 2u << 24, Pixels({{0, 0}})},
        {"pixel pairs of every 4, line pairs of every 4", 1u << 16 | 1u << 18 | 1u << 24 | 1u << 26,
         Pixels({{0, 0}, {1, 0}, {4, 0}, {5, 0}, {0, 1}, {1, 1}, {4, 1}, {5, 1}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        regs.control = row.control;
        EXPECT_EQ(ShapeStream(frame, regs), row.expected);
    }
}

TEST_F(Mono8, SubSamplingCountsWhatTheLibraryCounts)
{
    // 5 pixels by 2 are 3 (rounded up), as the library's scaled width.
    regs.roiSize = 1u << 16 | 5;
    regs.control = 1u << 16;
    EXPECT_EQ(ShapeStream(frame, regs), Pixels({{0, 0}, {2, 0}, {4, 0}}));
    regs.control = 1u << 16 | 1u << 18; // pairs: 0, 1, then 4
    EXPECT_EQ(ShapeStream(frame, regs), Pixels({{0, 0}, {1, 0}, {4, 0}}));
}

TEST_F(Mono8, LinesEndOnTheTransferSize)
{
    regs.roiStart = 1;
    regs.roiSize = 2u << 16 | 5;
    regs.transferBytes = 8;
    Bytes line0 = Pixels({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}),
          line1 = Pixels({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
    line0.resize(8);
    line1.resize(8);
    line0.insert(line0.end(), line1.begin(), line1.end());
    EXPECT_EQ(ShapeStream(frame, regs), line0);
    regs.transferBytes = 4;
    EXPECT_EQ(ShapeStream(frame, regs).size(), 16u);
}

TEST_F(Mono8, WithoutADataPathTheCameraBytesPass)
{
    CameraFrame deep = MakeFrame(Cam(8, 4, 12), 0xFF0);
    regs = StreamRegisters{};
    regs.roiStart = 2u << 16 | 3;
    regs.roiSize = 1u << 16 | 2;
    EXPECT_EQ(ShapeStream(deep, regs), Bytes(deep.Pixel(3, 2), deep.Pixel(5, 2)));
}

TEST(StreamShaper, BadFramesGiveNoBytes)
{
    CameraFrame f = MakeFrame(Cam(8, 4, 8), 0);
    f.data.resize(10); // shorter than its geometry
    EXPECT_TRUE(ShapeStream(f, Path(kMono8)).empty());
    f.bytesPerPixel = 0;
    EXPECT_TRUE(ShapeStream(f, Path(kMono8)).empty());
    EXPECT_TRUE(ShapeStream(CameraFrame{}, Path(kMono8)).empty());
}

TEST(StreamShaper, Packed12Pairs)
{
    // Two 12-bit samples in three bytes, most significant bits first; a
    // line of an odd pixel count ends in the middle byte of its last pair.
    const CameraConfig camera = Cam(3, 2, 12);
    const CameraFrame frame = MakeFrame(camera, 0xABC);
    StreamRegisters regs = Path((3u << 3) | 0x4000 | (2u << 16));
    Bytes expected;
    for (uint32_t y = 0; y < 2; ++y) {
        uint32_t a = S(camera, 0, y, 0xABC), b = S(camera, 1, y, 0xABC), c = S(camera, 2, y, 0xABC);
        expected.insert(expected.end(),
                        {uint8_t(a >> 4), uint8_t((a & 0xF) << 4 | b >> 8), uint8_t(b), uint8_t(c >> 4)});
    }
    EXPECT_EQ(ShapeStream(frame, regs), expected);
}

TEST(StreamShaper, Yuv422FromAMonoCamera)
{
    // A YUV data path (older firmware: colour bit 0 alone) into YUV 4:2:2:
    // Y0, U, Y1, V with no colour difference.
    const CameraConfig camera = Cam(4, 1, 8);
    const CameraFrame frame = MakeFrame(camera, 0x40);
    EXPECT_EQ(ShapeStream(frame, Path(0x1 | 0x400 | (1u << 16), 1u << 18)),
              (Bytes{0x40, 0x80, 0x41, 0x80, 0x42, 0x80, 0x43, 0x80}));
}

TEST(StreamShaper, Yuv422FromAnRgbCamera)
{
    CameraFrame frame;
    frame.width = 2;
    frame.height = 1;
    frame.bytesPerPixel = 3;
    frame.data = {255, 0, 0, 0, 0, 255}; // red, blue
    Bytes out = ShapeStream(frame, Path(0x80 | 0x400 | (1u << 16), 1u << 18));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], 77);   // Y of red
    EXPECT_EQ(out[2], 29);   // Y of blue
    EXPECT_LT(out[1], 0x80); // U of red (from the pair's first pixel)
    EXPECT_EQ(out[3], 0xFF); // V of red
}

// Several taps of one clock: the board lays them side by side in image
// order, and the library's tap-order bits for a camera with reversed taps
// swap them.
TEST(StreamShaper, LinearTapsComeOutInImageOrder)
{
    const CameraConfig camera8 = Cam(8, 2, 8), camera12 = Cam(8, 2, 12);
    const CameraFrame frame8 = MakeFrame(camera8, 0), frame12 = MakeFrame(camera12, 0xFF0);
    auto mono8 = [&](std::initializer_list<uint32_t> xs) {
        Bytes out;
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x : xs) out.push_back(uint8_t(S(camera8, x, y, 0)));
        return out;
    };
    auto mono16 = [&](std::initializer_list<uint32_t> xs) {
        Bytes out;
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x : xs) Put16(out, S(camera12, x, y, 0xFF0));
        return out;
    };
    StreamRegisters regs;
    regs.roiSize = 2u << 16 | 4; // 4 clocks of 2 taps
    // 8 bits, 2 linear taps into mono 8: packer, bit 1 set, 16-bit bus word.
    regs.dataPath = 0x400 | 0x6000 | 0x2 | (1u << 16);
    EXPECT_EQ(ShapeStream(frame8, regs), mono8({0, 1, 2, 3, 4, 5, 6, 7}));
    regs.dataPath &= ~0x2u; // the library's bits for reversed taps
    EXPECT_EQ(ShapeStream(frame8, regs), mono8({1, 0, 3, 2, 5, 4, 7, 6}));
    // 4 linear taps: 32-bit bus word.
    regs.roiSize = 2u << 16 | 2;
    regs.dataPath = 0x400 | 0x6000 | 0x2 | (3u << 16);
    EXPECT_EQ(ShapeStream(frame8, regs), mono8({0, 1, 2, 3, 4, 5, 6, 7}));
    // 12 bits, 2 linear taps into mono 12: bus word 32, bit 2 for reversed taps.
    regs.roiSize = 2u << 16 | 4;
    regs.dataPath = kMono12To16 + (2u << 16);
    EXPECT_EQ(ShapeStream(frame12, regs), mono16({0, 1, 2, 3, 4, 5, 6, 7}));
    regs.dataPath |= 0x4;
    EXPECT_EQ(ShapeStream(frame12, regs), mono16({1, 0, 3, 2, 5, 4, 7, 6}));
}

TEST(StreamShaper, FirmwareReorderedTapsCountOnePixelPerClock)
{
    // Revision 0x110900 and later: two reordered taps give a combined tap
    // count of 2 (bits 20..21), which doubles the bus word; the region
    // counts every pixel.
    const CameraConfig camera = Cam(8, 2, 8);
    StreamRegisters regs = Path(0x400 | (1u << 16) | (1u << 20));
    regs.roiSize = 2u << 16 | 8;
    EXPECT_EQ(ShapeStream(MakeFrame(camera, 0), regs), Mono8Lines(camera, {0, 1}));
}

// A multi-tap camera sends its lines in tap order; a design from 0x110000
// on lays the taps of a clock out itself when the channel's tap code in
// 0x13C asks for it, each tap its own part of the line, the clock's taps
// reversed where the order bit of the depth says so. Other designs, or no
// tap code, pass the line as the camera sent it.
TEST(StreamShaper, DesignsLayOutTheTapsOfAClock)
{
    struct Case {
        const char* name;
        uint32_t taps, bits;
        bool descending;
        uint32_t design, tapCode, dataPath;
        bool laidOut;
    };
    constexpr uint32_t kTwo = 1u << 8, kFour = 3u << 8, kNew = 0x111005, kOld = 0x100500;
    constexpr uint32_t kMono8Two = 0x400 | (1u << 16) | (1u << 20);
    const Case cases[] = {
        {"two taps", 2, 8, false, kNew, kTwo, kMono8Two, true},
        {"two taps, the last first", 2, 8, true, kNew, kTwo, kMono8Two | 0x2, true},
        {"four taps", 4, 8, false, kNew, kFour, 0x400 | (2u << 16) | (2u << 20), true},
        {"two 12-bit taps, the last first", 2, 12, true, kNew, kTwo, kMono12To16 + (2u << 16) + (1u << 20) + 0x4, true},
        {"the first design that lays them out", 2, 8, false, kFirstTapLayoutDesign, kTwo, kMono8Two, true},
        {"an older design", 2, 8, false, kOld, kTwo, kMono8Two, false},
        {"no tap code", 2, 8, false, kNew, 0, 0x400 | (1u << 16), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraConfig config = Cam(16, 2, c.bits);
        config.taps = c.taps;
        config.tapsDescending = c.descending;
        Camera camera(config);
        const FrameLines& sent = camera.NextLines();
        const uint32_t bytes = c.bits == 8 ? 1 : 2;
        Bytes expected;
        for (uint32_t y = 0; y < config.height; ++y)
            for (uint32_t x = 0; x < config.width; ++x) {
                const uint32_t v = c.laidOut
                                       ? Camera::PatternSample(config, x, y, 0, 0)
                                       : uint32_t(sent.Pixel(x, y)[0]) | (bytes == 2 ? sent.Pixel(x, y)[1] << 8 : 0);
                bytes == 1 ? expected.push_back(uint8_t(v)) : Put16(expected, v);
            }
        StreamRegisters regs = Path(c.dataPath);
        regs.design = c.design;
        regs.tapConfig = c.tapCode;
        ShapedStream stream;
        ShapeStream(sent, regs, stream);
        Bytes out;
        stream.AppendTo(out);
        EXPECT_EQ(out, expected);
    }
}

TEST(StreamShaper, MonoThreeTapsAsRgbKeepTheImageOrder)
{
    // A mono camera with 3 taps into mono 8 is captured as one-tap BGR24 of
    // a third of the width: R, G, B are the three taps, in memory order.
    const CameraConfig camera = Cam(9, 2, 8);
    StreamRegisters regs = Path(kRgb8 | 0x4A00 | (2u << 16));
    regs.roiSize = 2u << 16 | 3;
    EXPECT_EQ(ShapeStream(MakeFrame(camera, 0), regs), Mono8Lines(camera, {0, 1}));
}

TEST(StreamShaper, VerticalTapsOnTwoChannels)
{
    // The camera spread over both channels' inputs (board 0x38 bit 7): each
    // channel carries one vertical tap, counted in lines per tap.
    const CameraConfig camera = Cam(4, 6, 8);
    const CameraFrame frame = MakeFrame(camera, 0);
    StreamRegisters regs = Path(kMono8);
    regs.inputConfig = 0x80;
    regs.roiStart = 1u << 16; // tap line 1
    regs.roiSize = 2u << 16 | 4;
    for (uint32_t channel : {0u, 1u}) {
        SCOPED_TRACE(channel);
        regs.channel = channel;
        EXPECT_EQ(ShapeStream(frame, regs), Mono8Lines(camera, {2 + channel, 4 + channel}));
    }
}

TEST(StreamShaper, BothVerticalTapsOnOneChannelOfALaterDesign)
{
    // From design 0x110000 on, the camera spread over the inputs (0x38
    // bit 7) with two taps a clock is a camera of two vertical taps that the
    // channel takes both: each clock's pair of lines, in clock order or
    // turned round by the order bit; the region counts lines per tap.
    const CameraConfig camera = Cam(4, 6, 8);
    const CameraFrame frame = MakeFrame(camera, 0);
    StreamRegisters regs = Path(kMono8 | (1u << 16) | (1u << 20));
    regs.inputConfig = 0x80;
    regs.tapConfig = 1u << 8;
    regs.design = kFirstTapLayoutDesign;
    regs.roiStart = 1u << 16; // tap line 1
    regs.roiSize = 2u << 16 | 4;
    EXPECT_EQ(ShapeStream(frame, regs), Mono8Lines(camera, {2, 3, 4, 5}));
    regs.dataPath |= 0x2;
    EXPECT_EQ(ShapeStream(frame, regs), Mono8Lines(camera, {3, 2, 5, 4}));
    regs.design = 0x100500; // an older design: channel 0 carries tap 0
    EXPECT_EQ(ShapeStream(frame, regs), Mono8Lines(camera, {2, 4}));
}

TEST(StreamShaper, LinePaddingFollowsThePackingUnit)
{
    // 24 bits on an 8-byte bus: 9 pixels end after 11 (33 bytes); 8 pixels
    // need none. Packed 12 bits: 10 pixels end after 11 (16 bytes).
    const CameraConfig rgb = Cam(9, 1, 8, CameraColour::Rgb);
    StreamRegisters regs = Path(kRgb8 | 0x4200 | (2u << 16));
    regs.transferBytes = 8;
    Bytes out = ShapeStream(MakeFrame(rgb, 0), regs);
    ASSERT_EQ(out.size(), 33u);
    EXPECT_EQ(Bytes(out.begin() + 27, out.end()), Bytes(6, 0));
    regs.roiSize = 1u << 16 | 8;
    EXPECT_EQ(ShapeStream(MakeFrame(rgb, 0), regs).size(), 24u);
    StreamRegisters packed = Path((3u << 3) | 0x4000 | (2u << 16));
    packed.transferBytes = 8;
    EXPECT_EQ(ShapeStream(MakeFrame(Cam(10, 1, 12), 0), packed).size(), 16u);
}

TEST(StreamShaper, InterlacedFieldsOneAfterTheOther)
{
    // base + 0x08 bits 1..3 as the library writes them for an interlaced
    // camera: frame types send both fields, single-field types one.
    const CameraConfig camera = Cam(4, 6, 8);
    const CameraFrame frame = MakeFrame(camera, 0);
    struct Row {
        const char* name;
        uint32_t control;
        std::initializer_list<uint32_t> lines;
    };
    const Row rows[] = {
        {"frame, both fields", 0xC, {1, 3, 2, 4}},
        {"first field only", 0xE, {1, 3}},
        {"second field only", 0x6, {2, 4}},
        {"second field only, no field sync", 0x2, {2, 4}},
    };
    StreamRegisters regs = Path(kMono8);
    regs.roiStart = 1u << 16;    // frame line 1
    regs.roiSize = 2u << 16 | 4; // 2 lines per field
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        regs.control = row.control;
        EXPECT_EQ(ShapeStream(frame, regs), Mono8Lines(camera, row.lines));
    }
    regs.roiSize = 0; // the whole frame: 3 lines per field
    regs.control = 0x4;
    EXPECT_EQ(ShapeStream(frame, regs), Mono8Lines(camera, {0, 2, 4, 1, 3, 5}));
}

TEST(StreamShaper, TapsRegionSubSamplingAndPaddingTogether)
{
    // Two linear 12-bit taps, the region from pixel 2 of line 1, 2 clocks
    // (4 pixels) of 2 lines, every 2nd pixel kept, lines ending on 8 bytes:
    // the board takes the taps' pixels, then sub-samples, then pads.
    const CameraConfig camera = Cam(8, 4, 12);
    StreamRegisters regs = Path(kMono12To16 + (2u << 16), 1u << 16);
    regs.roiStart = 1u << 16 | 2;
    regs.roiSize = 2u << 16 | 2;
    regs.transferBytes = 8;
    Bytes expected;
    for (uint32_t y : {1u, 2u}) {
        Put16(expected, S(camera, 2, y, 0xFF0));
        Put16(expected, S(camera, 4, y, 0xFF0));
        expected.insert(expected.end(), 4, 0);
    }
    EXPECT_EQ(ShapeStream(MakeFrame(camera, 0xFF0), regs), expected);
}

TEST(StreamShaper, WholeLinesOfMonoFormatsAcrossWidthsRegionsAndPadding)
{
    // Mono cameras whose samples are the destination words (8 bits into 8,
    // 12 and 16 bits into 16-bit words) and one that is not (8 bits into a
    // 16-bit word), over widths around the packing units, with and without
    // a region offset and padding: each byte against the pattern.
    struct Row {
        uint32_t bits;     // camera
        uint32_t dataPath; // 8 or 16-bit words, depth as the path reads it
        uint32_t depth;
    };
    const Row rows[] = {
        {8, kMono8, 8},        {12, kMono12To16, 12}, {16, (7u << 3) | (1u << 16), 16},
        {16, kMono12To16, 12}, {8, kMono12To16, 12},
    };
    Bytes stream(7, 0xEE); // storage reused: what it held goes
    for (const Row& row : rows)
        for (uint32_t width : {3u, 4u, 5u, 8u, 9u, 16u, 17u})
            for (uint32_t x0 : {0u, 1u})
                for (uint32_t transfer : {0u, 8u}) {
                    SCOPED_TRACE(testing::Message()
                                 << row.bits << "-bit camera, dataPath 0x" << std::hex << row.dataPath << std::dec
                                 << ", width " << width << ", first pixel " << x0 << ", transfer " << transfer);
                    const CameraConfig camera = Cam(width + 2, 3, row.bits);
                    StreamRegisters regs = Path(row.dataPath);
                    regs.roiStart = 1u << 16 | x0;
                    regs.roiSize = 2u << 16 | width;
                    regs.transferBytes = transfer;
                    const uint32_t wordBytes = row.dataPath == kMono8 ? 1 : 2;
                    const uint32_t perUnit = transfer / wordBytes;
                    const uint32_t padded = transfer == 0 ? width : (width + perUnit - 1) / perUnit * perUnit;
                    Bytes expected;
                    for (uint32_t y : {1u, 2u}) {
                        for (uint32_t x = x0; x < x0 + width; ++x) {
                            const uint32_t v = S(camera, x, y, 0xFFF0) & ((1u << row.depth) - 1);
                            if (wordBytes == 1)
                                expected.push_back(uint8_t(v));
                            else
                                Put16(expected, v);
                        }
                        expected.insert(expected.end(), size_t(padded - width) * wordBytes, 0);
                    }
                    ShapeStream(MakeFrame(camera, 0xFFF0), regs, stream);
                    EXPECT_EQ(stream, expected);
                }
}

} // namespace
