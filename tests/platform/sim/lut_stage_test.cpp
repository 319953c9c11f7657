// The first-family board's LUT memory and the LUT stage of its data path:
// what a window write stores, which slice and byte each tap or colour reads,
// and the frames that pass untouched.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/board_family1_lut.h"

namespace {

using qvl::sim::Family1Lut;
using qvl::sim::FrameLines;
using qvl::sim::LutStage;
using qvl::sim::StreamRegisters;

constexpr uint32_t kMapped = 0x8041; // LUT state machine running, mapped mode
constexpr uint32_t kLoad = 0x823A;   // load mode, running
constexpr uint32_t kBypass = 0x2000;
constexpr uint32_t kBayerPlanes = 1u << 31;

// Depth codes of the data-path register (bits 3..5), non-zero words.
uint32_t Path(uint32_t depth, uint32_t tapCode = 0)
{
    const uint32_t code = depth == 8 ? 0 : depth == 10 ? 1 : depth == 12 ? 3 : depth == 14 ? 5 : 7;
    return 0x10000 | code << 3 | tapCode << 20;
}

// A frame of samples per pixel (1 mono, 3 RGB) of bytes each, sample
// (x, y, c) = value(x, y, c).
struct Frame {
    std::vector<uint8_t> data;
    FrameLines lines;
    Frame(uint32_t w, uint32_t h, uint32_t samples, uint32_t bytes,
          const std::function<uint32_t(uint32_t, uint32_t, uint32_t)>& value)
    {
        data.resize(size_t(w) * h * samples * bytes);
        lines = {w, h, samples * bytes, 0, {}};
        for (uint32_t y = 0; y < h; ++y) {
            lines.lines.push_back(data.data() + size_t(y) * w * samples * bytes);
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t c = 0; c < samples; ++c) {
                    uint8_t* at = data.data() + ((size_t(y) * w + x) * samples + c) * bytes;
                    const uint32_t v = value(x, y, c);
                    at[0] = uint8_t(v);
                    if (bytes == 2) at[1] = uint8_t(v >> 8);
                }
        }
    }
};

uint32_t SampleOf(const FrameLines& f, uint32_t x, uint32_t y, uint32_t c, uint32_t bytes)
{
    const uint8_t* at = f.lines[y] + size_t(x) * f.bytesPerPixel + c * bytes;
    return bytes == 2 ? uint32_t(at[0] | at[1] << 8) : at[0];
}

// Fills slice s with entries slice(s, i) through the window in load mode.
void Load(Family1Lut& lut, const std::function<uint16_t(uint32_t slice, uint32_t i)>& entry)
{
    lut.SetControl(kLoad);
    for (uint32_t i = 0; i < Family1Lut::kEntries; ++i) {
        const uint16_t e = entry(i / Family1Lut::kSliceEntries, i % Family1Lut::kSliceEntries);
        lut.WindowWrite(i, uint32_t(e) << 16 | e);
    }
}

TEST(LutMemory, OnlyTheRunningLoadModeStoresTheLowHalfOfAWindowWrite)
{
    struct Case {
        const char* name;
        uint32_t control;
        bool stored;
    };
    for (const Case& c : {Case{"load mode, running", kLoad, true}, Case{"load mode, not yet running", 0x23A, false},
                          Case{"flash read mode", 0x8004, false}, Case{"mapped", kMapped, false},
                          Case{"16-bit RAM mode", 0x803A, false}}) {
        SCOPED_TRACE(c.name);
        Family1Lut lut;
        lut.SetControl(c.control);
        lut.WindowWrite(0x12345, 0xAAAA5678);
        lut.WindowWrite(Family1Lut::kEntries, 0x1111); // beyond the memory: nowhere
        EXPECT_EQ(lut.Entry(0x12345), c.stored ? 0x5678 : 0);
        EXPECT_EQ(lut.Stores(), c.stored ? 1u : 0u);
    }
}

// Frames that pass as the camera sent them: the stage hands back the
// camera's own lines and leaves the registers alone.
TEST(LutStage, FramesThatPassAreTheCamerasOwnLines)
{
    struct Case {
        const char* name;
        uint32_t control;
        uint32_t depth;
        uint32_t extraPath;
    };
    for (const Case& c :
         {Case{"data path never set up", 0, 12, 0}, Case{"LUT being loaded", kLoad, 12, 0},
          Case{"bypassed at 8 bits", kMapped | kBypass, 8, 0}, Case{"bypassed at 16 bits", kMapped | kBypass, 16, 0},
          Case{"a Bayer mosaic bypassed at 8 bits", kMapped | kBypass, 8, kBayerPlanes}}) {
        SCOPED_TRACE(c.name);
        Family1Lut lut;
        Load(lut, [](uint32_t, uint32_t) { return uint16_t(0xFFFF); });
        lut.SetControl(c.control);
        const uint32_t bytes = c.depth == 8 ? 1 : 2;
        Frame f(8, 4, 1, bytes, [](uint32_t x, uint32_t y, uint32_t) { return x + 8 * y; });
        StreamRegisters regs;
        regs.dataPath = Path(c.depth) | c.extraPath;
        const uint32_t before = regs.dataPath;
        LutStage stage;
        EXPECT_EQ(&stage.Apply(lut, f.lines, regs), &f.lines);
        EXPECT_EQ(regs.dataPath, before);
    }
}

// The identity curves the library loads at first: 8- and 16-bit samples
// are already what the data path carries, deeper ones become its 16-bit
// words.
TEST(LutStage, IdentityCurvesPassEightAndSixteenBitSamplesUntouched)
{
    struct Case {
        uint32_t depth;
        bool untouched;
    };
    for (const Case& c : {Case{8, true}, Case{16, true}, Case{12, false}}) {
        SCOPED_TRACE(c.depth);
        Family1Lut lut;
        // entry i of a slice: the library's identity curve placed at the depth
        Load(lut, [&](uint32_t, uint32_t i) {
            return uint16_t(c.depth == 8 ? i & 0xFF00 : c.depth == 16 ? i : i >> (16 - c.depth));
        });
        lut.SetControl(kMapped);
        Frame f(8, 2, 1, c.depth == 8 ? 1 : 2, [&](uint32_t x, uint32_t y, uint32_t) { return x * 29 + y; });
        StreamRegisters regs;
        regs.dataPath = Path(c.depth);
        LutStage stage;
        const FrameLines& out = stage.Apply(lut, f.lines, regs);
        EXPECT_EQ(&out == &f.lines, c.untouched);
        for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(SampleOf(out, x, 1, 0, c.depth == 8 ? 1 : 2), x * 29 + 1);
    }
}

// Which slice and byte each sample reads, and what the data path carries
// on: slice s holds entry i -> s << 12 | i >> 4 (a word telling its slice),
// so a sample shows where it looked.
TEST(LutStage, EachTapAndColourReadsItsSliceAndByte)
{
    struct Case {
        const char* name;
        uint32_t channel;
        uint32_t depth;
        uint32_t samples; // 1 mono, 3 RGB
        uint32_t taps;    // horizontal taps (0x13C bits 8..10 + 1)
        uint32_t tapCode; // combined tap code of the data path
        bool bypass;
        // The word carried for sample (x, y, c) of value v.
        std::function<uint32_t(uint32_t x, uint32_t y, uint32_t c, uint32_t v)> carried;
        uint32_t design = 0; // board 0x100
    };
    const auto word = [](uint32_t slice, uint32_t index) { return slice << 12 | index >> 4; };
    const auto high = [&](uint32_t slice, uint32_t v) { return word(slice, v << 8) >> 8; };
    const auto low = [&](uint32_t slice, uint32_t v) { return word(slice, v) & 0xFF; };
    const Case cases[] = {
        {"one tap at 12 bits, channel A", 0, 12, 1, 1, 0, false,
         [&](uint32_t, uint32_t, uint32_t, uint32_t v) { return word(0, v << 4); }},
        {"one tap at 10 bits, channel B", 1, 10, 1, 1, 0, false,
         [&](uint32_t, uint32_t, uint32_t, uint32_t v) { return word(1, v << 6); }},
        {"two taps at 12 bits: slices 0 and 2", 0, 12, 1, 2, 1, false,
         [&](uint32_t x, uint32_t, uint32_t, uint32_t v) { return word(x % 2 ? 2 : 0, v << 4); }},
        {"four taps at 10 bits: slices 0 to 3", 0, 10, 1, 4, 2, false,
         [&](uint32_t x, uint32_t, uint32_t, uint32_t v) { return word(x % 4, v << 6); }},
        {"two taps the design lays out, at 12 bits: one stream in slice 0", 0, 12, 1, 2, 1, false,
         [&](uint32_t, uint32_t, uint32_t, uint32_t v) { return word(0, v << 4); }, qvl::sim::kFirstTapLayoutDesign},
        {"two vertical taps at 16 bits: lines in slices 0 and 2", 0, 16, 1, 1, 1, false,
         [&](uint32_t, uint32_t y, uint32_t, uint32_t v) { return word(y % 2 ? 2 : 0, v); }},
        {"two taps at 12 bits, channel B: slices 1 and 3", 1, 12, 1, 2, 1, false,
         [&](uint32_t x, uint32_t, uint32_t, uint32_t v) { return word(x % 2 ? 3 : 1, v << 4); }},
        {"8 bits, channel B: the high byte of slice 1", 1, 8, 1, 2, 1, false,
         [&](uint32_t, uint32_t, uint32_t, uint32_t v) { return high(1, v); }},
        {"RGB at 12 bits: slices 0, 1, 2", 0, 12, 3, 1, 0, false,
         [&](uint32_t, uint32_t, uint32_t c, uint32_t v) { return word(c, v << 4); }},
        {"RGB at 8 bits, channel A: packed bytes", 0, 8, 3, 1, 0, false,
         [&](uint32_t, uint32_t, uint32_t c, uint32_t v) {
             return c == 0 ? high(0, v) : c == 1 ? high(2, v) : low(0, v);
         }},
        {"RGB at 8 bits, channel B: packed bytes a slice further", 1, 8, 3, 1, 0, false,
         [&](uint32_t, uint32_t, uint32_t c, uint32_t v) {
             return c == 0 ? high(1, v) : c == 1 ? high(3, v) : low(1, v);
         }},
        {"bypassed at 10 bits: the word itself", 0, 10, 1, 1, 0, true,
         [&](uint32_t, uint32_t, uint32_t, uint32_t v) { return v << 6; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Family1Lut lut;
        Load(lut, [&](uint32_t s, uint32_t i) { return uint16_t(word(s, i)); });
        lut.SetControl(kMapped | (c.bypass ? kBypass : 0));
        const uint32_t bytes = c.depth == 8 ? 1 : 2, mask = (1u << c.depth) - 1;
        const auto value = [&](uint32_t x, uint32_t y, uint32_t k) { return (x * 37 + y * 101 + k * 511) & mask; };
        Frame f(12, 4, c.samples, bytes, value);
        StreamRegisters regs;
        regs.channel = c.channel;
        regs.dataPath = Path(c.depth, c.tapCode);
        regs.tapConfig = (c.taps - 1) << 8;
        regs.design = c.design;
        LutStage stage;
        const FrameLines& out = stage.Apply(lut, f.lines, regs);
        ASSERT_NE(&out, &f.lines);
        EXPECT_EQ((regs.dataPath >> 3) & 7, c.depth == 8 ? 0u : 7u) << "deep samples go on as 16-bit words";
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 12; ++x)
                for (uint32_t k = 0; k < c.samples; ++k)
                    ASSERT_EQ(SampleOf(out, x, y, k, bytes), c.carried(x, y, k, value(x, y, k)))
                        << "sample (" << x << ", " << y << ", " << k << ")";
    }
}

// A Bayer mosaic reads by the colour of each site, by the phase the data
// path names (bits 28..29), counted from the frame's first pixel: red,
// green and blue in slices 0, 3 and 2, or packed in bytes, a pixel pair per
// word, at 8 bits with several taps.
TEST(LutStage, EachSiteOfAMosaicReadsTheSliceAndByteOfItsColour)
{
    enum Colour { R, G, B };
    struct Case {
        const char* name;
        uint32_t phase; // 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR
        uint32_t depth;
        uint32_t taps;
        uint32_t tapCode;
        // The word carried for a site of colour k on a red line or not, of value v.
        std::function<uint32_t(Colour k, bool redLine, uint32_t v)> carried;
    };
    const auto word = [](uint32_t slice, uint32_t index) { return slice << 12 | index >> 4; };
    const auto high = [&](uint32_t slice, uint32_t v) { return word(slice, v << 8) >> 8; };
    const auto low = [&](uint32_t slice, uint32_t v) { return word(slice, v) & 0xFF; };
    const uint32_t kSlice[3] = {0, 3, 2};
    const Case cases[] = {
        {"RGGB at 12 bits", 0, 12, 1, 0, [&](Colour k, bool, uint32_t v) { return word(kSlice[k], v << 4); }},
        {"BGGR at 10 bits", 3, 10, 1, 0, [&](Colour k, bool, uint32_t v) { return word(kSlice[k], v << 6); }},
        {"GRBG at 8 bits, one tap: high bytes", 1, 8, 1, 0,
         [&](Colour k, bool, uint32_t v) { return high(kSlice[k], v); }},
        {"GBRG at 8 bits, two taps: packed, red on even columns", 2, 8, 2, 1,
         [&](Colour k, bool redLine, uint32_t v) {
             return k == R ? low(0, v) : k == B ? high(3, v) : redLine ? high(0, v) : low(3, v);
         }},
        {"GRBG at 8 bits, two taps: packed, red on odd columns", 1, 8, 2, 1,
         [&](Colour k, bool redLine, uint32_t v) {
             return k == R ? high(3, v) : k == B ? low(2, v) : redLine ? low(3, v) : high(2, v);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Family1Lut lut;
        Load(lut, [&](uint32_t s, uint32_t i) { return uint16_t(word(s, i)); });
        lut.SetControl(kMapped);
        const uint32_t bytes = c.depth == 8 ? 1 : 2, mask = (1u << c.depth) - 1;
        const auto value = [&](uint32_t x, uint32_t y) { return (x * 37 + y * 101) & mask; };
        Frame f(12, 4, 1, bytes, [&](uint32_t x, uint32_t y, uint32_t) { return value(x, y); });
        StreamRegisters regs;
        regs.dataPath = Path(c.depth, c.tapCode) | kBayerPlanes | c.phase << 28;
        regs.tapConfig = (c.taps - 1) << 8;
        LutStage stage;
        const FrameLines& out = stage.Apply(lut, f.lines, regs);
        ASSERT_NE(&out, &f.lines);
        const uint32_t redX = c.phase & 1, redY = c.phase >> 1;
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 12; ++x) {
                const bool redLine = (y & 1) == redY, redColumn = (x & 1) == redX;
                const Colour k = redLine && redColumn ? R : !redLine && !redColumn ? B : G;
                ASSERT_EQ(SampleOf(out, x, y, 0, bytes), c.carried(k, redLine, value(x, y)))
                    << "site (" << x << ", " << y << ")";
            }
    }
}

// Three 16-bit words of colour take bits 15..4 of the word: a 12-bit
// sample through the library's identity (placed 4 bits up) comes back as
// it was, and so does a bypassed one.
TEST(LutStage, ThreeWordColourCarriesTheWordsTopTwelveBits)
{
    constexpr uint32_t kThreeWords = 1u << 9 | 6u << 12;
    for (bool bypass : {false, true}) {
        SCOPED_TRACE(bypass ? "bypassed" : "through the LUT");
        Family1Lut lut;
        Load(lut, [](uint32_t, uint32_t i) { return uint16_t(i); });
        lut.SetControl(kMapped | (bypass ? kBypass : 0));
        Frame f(4, 2, 3, 2, [](uint32_t x, uint32_t y, uint32_t c) { return 1000 * c + 7 * x + y; });
        StreamRegisters regs;
        regs.dataPath = Path(12) | kThreeWords;
        LutStage stage;
        const FrameLines& out = stage.Apply(lut, f.lines, regs);
        EXPECT_EQ((regs.dataPath >> 3) & 7, 3u) << "12-bit samples";
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(SampleOf(out, 3, 1, c, 2), 1000 * c + 22);
    }
}

// Tables built from the memory follow it: a frame after a new load reads
// the new entries.
TEST(LutStage, AFrameAfterALoadReadsTheNewEntries)
{
    Family1Lut lut;
    LutStage stage;
    Frame f(4, 2, 1, 1, [](uint32_t x, uint32_t, uint32_t) { return 10 * x; });
    for (uint16_t level : {0x1100, 0x2200}) {
        Load(lut, [&](uint32_t, uint32_t) { return level; });
        lut.SetControl(kMapped);
        StreamRegisters regs;
        regs.dataPath = Path(8);
        const FrameLines& out = stage.Apply(lut, f.lines, regs);
        EXPECT_EQ(SampleOf(out, 3, 1, 0, 1), uint32_t(level >> 8));
    }
}

} // namespace
