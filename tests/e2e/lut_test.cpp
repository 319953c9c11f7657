// The LUT in the picture: a curve set through the core library turns every
// delivered pixel as the curve says, and the bypass gives the camera's
// pixels back.
#include "e2e_fixture.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace e2e {
namespace {

using qvl::sim::Camera;
using qvl::sim::CameraColour;

// A curve of 2^bits entries: a client's table, or the library's curve of
// gain and offset (gamma 100) limited to min .. max.
struct Curve {
    std::function<u32(u32 x, u32 n)> table; // or empty: generated
    u32 gain = 100, offset = 100, min = 0, max = 0;

    // The curve's output for input x at a depth of bits.
    u32 At(u32 x, u32 bits) const
    {
        const int n = 1 << bits;
        if (table) return table(x, u32(n));
        const int a = static_cast<int>(x) - n / 2;
        const int v = a * static_cast<int>(gain) / 100 + (static_cast<int>(offset) - 100) * (1 << (bits - 8)) + n / 2;
        return static_cast<u32>(std::min(std::max(v, static_cast<int>(min)), static_cast<int>(max)));
    }
};

Curve Inverting()
{
    return {[](u32 x, u32 n) { return n - 1 - x; }};
}
Curve Threshold()
{
    return {[](u32 x, u32 n) { return x < n / 2 ? 0 : n - 1; }};
}
Curve Generated(u32 gain, u32 offset, u32 min, u32 max) { return {{}, gain, offset, min, max}; }

struct LutCase {
    const char* name;
    u32 channel;
    u32 bits;
    u32 format;
    Curve curve;
};

inline void PrintTo(const LutCase& c, std::ostream* out) { *out << c.name; }

class LutInPicture : public EndToEnd, public ::testing::WithParamInterface<LutCase> {
protected:
    // Sends one frame and returns the first difference of the delivered
    // buffer from expected(sample of the camera), or "".
    std::string GrabAndCompare(Recorder& r, u32 channel, const std::function<u32(u32 sample)>& expected)
    {
        const u32 frame = Dma().CameraOf(channel).FramesSent();
        if (!Stream(r, 1, channel)) return "no frame";
        std::lock_guard<std::mutex> hold(r.lock);
        const auto* buffer = static_cast<const uint8_t*>(r.addresses.back());
        const Scene& s = r.setup;
        const bool wide = GetParam().format == QVL_DST_FORMAT_MONO16;
        for (u32 y = 0; y < s.Height(); ++y)
            for (u32 x = 0; x < s.Width(); ++x) {
                const uint8_t* at = buffer + size_t(y) * r.stride + x * (wide ? 2 : 1);
                const u32 got = wide ? u32(at[0] | at[1] << 8) : at[0];
                const u32 want = expected(Camera::PatternSample(s.camera, x, y, 0, frame));
                if (got != want)
                    return "frame " + std::to_string(frame) + " pixel (" + std::to_string(x) + ", " +
                           std::to_string(y) + "): " + std::to_string(got) + " instead of " + std::to_string(want);
            }
        return {};
    }
    eStat Apply(hQvl camera) { return QVL_ParameterSet(camera, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr); }
};

TEST_P(LutInPicture, TheCurveTurnsEveryPixelAndTheBypassGivesThemBack)
{
    const LutCase& c = GetParam();
    Scene s;
    s.camera = {64, 32, c.bits, CameraColour::Mono};
    s.format = c.format;
    Recorder& r = NewRecorder();
    ASSERT_EQ(Open(c.channel, &r.camera), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Configure(r.camera, c.channel, s), QVL_OK) << ErrorLog::All();
    r.setup = s;
    r.stride = Get(r.camera, QVL_BUF_DST_XLENGTH);
    ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_EVENT_CONTEXT, &r), QVL_OK);
    const u32 n = 1u << c.bits;
    std::vector<u16> table(n);
    for (u32 x = 0; x < n; ++x) table[x] = static_cast<u16>(c.curve.At(x, c.bits));
    LutInfo info{
        0, 0, 0, c.curve.offset, c.curve.gain, 100, c.curve.min, c.curve.max, c.curve.table ? table.data() : nullptr};
    ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_LUT_INFO, &info), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Apply(r.camera), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();

    // The data path keeps a curve's top 8 bits for an 8-bit buffer.
    const u32 drop = c.format == QVL_DST_FORMAT_MONO8 ? c.bits - 8 : 0;
    const auto curved = [&](u32 sample) { return table[sample] >> drop; };
    const auto plain = [&](u32 sample) { return sample >> drop; };
    EXPECT_EQ(GrabAndCompare(r, c.channel, curved), "") << "through the curve";

    ASSERT_EQ(Set(r.camera, QVL_LUT_BYPASS, QVL_ENABLE), QVL_OK);
    ASSERT_EQ(Apply(r.camera), QVL_OK) << ErrorLog::All();
    EXPECT_EQ(Get(r.camera, QVL_LUT_BYPASS), QVL_ENABLE);
    EXPECT_EQ(GrabAndCompare(r, c.channel, plain), "") << "bypassed";

    ASSERT_EQ(Set(r.camera, QVL_LUT_BYPASS, QVL_DISABLE), QVL_OK);
    ASSERT_EQ(Apply(r.camera), QVL_OK) << ErrorLog::All();
    EXPECT_EQ(GrabAndCompare(r, c.channel, curved), "") << "the curve again";
}

const LutCase kCases[] = {
    {"InvertedMono8", 0, 8, QVL_DST_FORMAT_MONO8, Inverting()},
    {"ContrastMono8", 0, 8, QVL_DST_FORMAT_MONO8, Generated(200, 100, 0, 255)},
    {"LimitedMono8OnChannelB", 1, 8, QVL_DST_FORMAT_MONO8, Generated(100, 100, 40, 200)},
    {"ThresholdMono12IntoMono8", 0, 12, QVL_DST_FORMAT_MONO8, Threshold()},
    {"InvertedMono10IntoMono16", 0, 10, QVL_DST_FORMAT_MONO16, Inverting()},
    {"InvertedMono10IntoMono8OnChannelB", 1, 10, QVL_DST_FORMAT_MONO8, Inverting()},
    {"OffsetMono16", 0, 16, QVL_DST_FORMAT_MONO16, Generated(100, 150, 0, 65535)},
};

INSTANTIATE_TEST_SUITE_P(Curves, LutInPicture, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using LutColours = EndToEnd;

// Loads a curve per colour at a depth of bits, each colour's table kept in
// tables as the library is handed it, and applies them.
void LoadColourCurves(hQvl camera, const Curve (&curves)[3], u32 bits, std::vector<u16> (&tables)[3])
{
    const u32 n = 1u << bits;
    for (u32 colour = 0; colour < 3; ++colour) {
        for (u32 x = 0; x < n; ++x) tables[colour].push_back(static_cast<u16>(curves[colour].At(x, bits)));
        const Curve& k = curves[colour];
        LutInfo info{0, colour, 0, k.offset, k.gain, 100, k.min, k.max, k.table ? tables[colour].data() : nullptr};
        ASSERT_EQ(QVL_ParameterSet(camera, QVL_LUT_INFO, &info), QVL_OK) << ErrorLog::All();
    }
    ASSERT_EQ(QVL_ParameterSet(camera, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr), QVL_OK) << ErrorLog::All();
}

// An RGB camera at 8 bits: red, green and blue each through a curve of
// their own.
TEST_F(LutColours, EachColourOfAnRgbCameraTakesItsOwnCurve)
{
    constexpr u32 kRgbColour = 3;
    Scene s;
    s.camera = {32, 8, 8, CameraColour::Rgb};
    s.colour = kRgbColour;
    s.format = QVL_DST_FORMAT_RGB24;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    const Curve curves[3] = {Inverting(), Threshold(), Generated(100, 150, 0, 255)};
    std::vector<u16> tables[3];
    ASSERT_NO_FATAL_FAILURE(LoadColourCurves(r.camera, curves, 8, tables));
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    const u32 frame = Dma().CameraOf(0).FramesSent();
    ASSERT_TRUE(Stream(r, 1));
    std::lock_guard<std::mutex> hold(r.lock);
    const auto* buffer = static_cast<const uint8_t*>(r.addresses.back());
    // RGB24 lays a pixel out blue first.
    for (u32 y = 0; y < s.Height(); ++y)
        for (u32 x = 0; x < s.Width(); ++x)
            for (u32 c = 0; c < 3; ++c)
                ASSERT_EQ(buffer[size_t(y) * r.stride + x * 3 + 2 - c],
                          tables[c][Camera::PatternSample(s.camera, x, y, c, frame)])
                    << "pixel (" << x << ", " << y << ") colour " << c;
}

// A Bayer camera into a Bayer buffer: each site of the mosaic through the
// curve of its colour, the sites counted from the camera's first pixel
// whatever the region.
struct MosaicCase {
    const char* name;
    u32 bits;
    u32 format;
    u32 roiX, roiY;
};

inline void PrintTo(const MosaicCase& c, std::ostream* out) { *out << c.name; }

class LutMosaic : public EndToEnd, public ::testing::WithParamInterface<MosaicCase> { };

TEST_P(LutMosaic, EachSiteTakesTheCurveOfItsColour)
{
    const MosaicCase& c = GetParam();
    Scene s;
    s.camera = {32, 16, c.bits, CameraColour::Bayer};
    s.colour = kBayerColour;
    s.format = c.format;
    s.roiX = c.roiX, s.roiY = c.roiY;
    s.roiW = 16, s.roiH = 8;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    const u32 n = 1u << c.bits;
    const Curve curves[3] = {Inverting(), Threshold(), Generated(100, 150, 0, n - 1)};
    std::vector<u16> tables[3];
    ASSERT_NO_FATAL_FAILURE(LoadColourCurves(r.camera, curves, c.bits, tables));
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    const u32 frame = Dma().CameraOf(0).FramesSent();
    ASSERT_TRUE(Stream(r, 1));
    std::lock_guard<std::mutex> hold(r.lock);
    const auto* buffer = static_cast<const uint8_t*>(r.addresses.back());
    const bool wide = c.bits > 8;
    // The camera's mosaic is red, green on its even lines, green, blue on
    // its odd ones.
    auto colourAt = [](u32 x, u32 y) { return (x & 1) + (y & 1); };
    for (u32 y = 0; y < s.Height(); ++y)
        for (u32 x = 0; x < s.Width(); ++x) {
            const u32 cx = c.roiX + x, cy = c.roiY + y;
            const uint8_t* at = buffer + size_t(y) * r.stride + x * (wide ? 2 : 1);
            const u32 got = wide ? u32(at[0] | at[1] << 8) : at[0];
            ASSERT_EQ(got, tables[colourAt(cx, cy)][Camera::PatternSample(s.camera, cx, cy, 0, frame)])
                << "pixel (" << x << ", " << y << ")";
        }
}

const MosaicCase kMosaicCases[] = {
    {"Bayer8", 8, QVL_DST_FORMAT_BAYER8, 0, 0},
    {"Bayer8FromAnOddColumnAndLine", 8, QVL_DST_FORMAT_BAYER8, 3, 1},
    {"Bayer12", 12, QVL_DST_FORMAT_BAYER12, 0, 2},
    {"Bayer10IntoBayer16FromAnOddColumn", 10, QVL_DST_FORMAT_BAYER16, 5, 0},
};

INSTANTIATE_TEST_SUITE_P(Sites, LutMosaic, ::testing::ValuesIn(kMosaicCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
