// The gain and offset of a LUT record that take a measured level to a
// target level through the record's curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "params/lut.h"

namespace {

struct Case {
    u32 measured, target, bits;
    u32 gain, offset;
};

TEST(LutWhiteBalance, GainAndOffsetTakeTheMeasuredLevelToTheTarget)
{
    const Case cases[] = {
        {60, 90, 8, 150, 164},    // 90 = (60 - 128) x 1.5 + 64 + 128
        {120, 90, 8, 75, 68},     // offset -32
        {5, 7, 8, 140, 151},      // the identity's level 5 is 5, not exp(log 5) truncated
        {400, 512, 10, 128, 135}, // offset in 10-bit steps of 4: 143 >> 2
        {600, 512, 10, 85, 81},   // negative offset, arithmetic shift: -76 >> 2
        {300, 100, 8, 39, 22},    // no entry reaches 300: the curve's end, 256
        {0, 90, 8, 0, 200},       // measured 0: gain 0, the undivided offset clamped
        {20, 90, 8, 200, 200},    // clamped at 200
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.measured) + " to " + std::to_string(c.target));
        std::vector<u16> curve(1u << c.bits);
        std::iota(curve.begin(), curve.end(), u16{0});
        QvdLutLog record{};
        record.dwGain = record.dwOffset = record.dwGamma = 100;
        record.pwTable = curve.data();
        record.dwEntries = static_cast<u32>(curve.size());
        ASSERT_EQ(QVD_LutWhiteBalance(c.measured, c.target, &record, c.bits), QVL_OK);
        EXPECT_EQ(record.dwGain, c.gain);
        EXPECT_EQ(record.dwOffset, c.offset);
        EXPECT_EQ(record.dwGamma, 100u);
    }
}

TEST(LutWhiteBalance, ARecordWithoutItsCurveIsRefusedUntouched)
{
    std::vector<u16> curve(128);
    QvdLutLog record{};
    record.dwGain = record.dwOffset = 77;
    record.dwGamma = 100;
    EXPECT_EQ(QVD_LutWhiteBalance(60, 90, &record, 8), QVL_ERR_INTERNAL) << "no curve";
    record.pwTable = curve.data();
    record.dwEntries = 128;
    EXPECT_EQ(QVD_LutWhiteBalance(60, 90, &record, 8), QVL_ERR_INTERNAL) << "a curve of 7 bits";
    record.dwEntries = 256;
    record.dwGamma = 0;
    EXPECT_EQ(QVD_LutWhiteBalance(60, 90, &record, 8), QVL_ERR_INTERNAL) << "gamma 0";
    EXPECT_EQ(record.dwGain, 77u);
    EXPECT_EQ(record.dwOffset, 77u);
}

TEST(LutGammaLevel, GammaOneHundredIsExactlyTheIdentity)
{
    for (u32 bits : {8u, 12u, 16u})
        for (u32 x = 0; x <= (1u << bits); ++x) ASSERT_EQ(QVK_LutGammaLevel(x, bits, 100), x) << bits << " " << x;
    std::vector<u16> table(256);
    ASSERT_EQ(QVK_LutCurveGenerate(table.data(), 150, 120, 100, 0, 255, 8), QVL_OK);
    for (u32 x = 0; x < 256; ++x) {
        const int expected = (static_cast<int>(x) - 128) * 150 / 100 + 20 + 128;
        EXPECT_EQ(table[x], std::clamp(expected, 0, 255)) << x;
    }
}

} // namespace
