// The test box's pattern in each destination format: group k of four units
// (red only, green only, blue only, all three) sets bit k of each field
// counted from the field's top bit, for as many groups as the field has
// bits; every unit after the last group is 0. Each format keeps, per
// component, its own number of the camera word's top bits.
#include "test_pattern.h"

#include <cstdio>

namespace {

constexpr uint64_t kNone = 0;
constexpr uint64_t kLowByte = 0xFF;
constexpr uint64_t kHighByte = 0xFF000000ull;

// clang-format off
constexpr QvdPatternLayout kLayouts[] = {
    {QVL_DST_FORMAT_RGB15,  "RGB %d RGB15",  2, {{10, 5}, {5, 5}, {0, 5}},    kNone, false, false},
    {QVL_DST_FORMAT_BGR15,  "RGB %d BGR15",  2, {{0, 5}, {5, 5}, {10, 5}},    kNone, false, false},
    {QVL_DST_FORMAT_RGB16,  "RGB %d RGB16",  2, {{11, 5}, {5, 6}, {0, 5}},    kNone, false, false},
    {QVL_DST_FORMAT_BGR16,  "RGB %d BGR16",  2, {{0, 5}, {5, 6}, {11, 5}},    kNone, false, false},
    {QVL_DST_FORMAT_RGB24,  "RGB %d RGB24",  3, {{16, 8}, {8, 8}, {0, 8}},    kNone, false, false},
    {QVL_DST_FORMAT_BGR24,  "RGB %d BGR24",  3, {{0, 8}, {8, 8}, {16, 8}},    kNone, false, false},
    // Ten bits each, green at 21..12; bits 11..10 stay 0.
    {QVL_DST_FORMAT_RGB32,  "RGB %d RGB32",  4, {{22, 10}, {12, 10}, {0, 10}}, kNone, true, false},
    {QVL_DST_FORMAT_BGR32,  "RGB %d BGR32",  4, {{0, 10}, {12, 10}, {22, 10}}, kNone, true, false},
    {QVL_DST_FORMAT_XBGR32, "RGB %d XBGR32", 4, {{24, 8}, {16, 8}, {8, 8}},   kLowByte, false, false},
    {QVL_DST_FORMAT_BGRX32, "RGB %d BGRX32", 4, {{16, 8}, {8, 8}, {0, 8}},    kHighByte, false, false},
    {QVL_DST_FORMAT_XRGB32, "RGB %d XRGB32", 4, {{8, 8}, {16, 8}, {24, 8}},   kLowByte, false, false},
    {QVL_DST_FORMAT_RGBX32, "RGB %d RGBX32", 4, {{0, 8}, {8, 8}, {16, 8}},    kHighByte, false, false},
    {QVL_DST_FORMAT_RGB48,  "RGB %d RGB48",  6, {{32, 0}, {16, 0}, {0, 0}},   kNone, true, true},
    {QVL_DST_FORMAT_BGR48,  "RGB %d BGR48",  6, {{0, 0}, {16, 0}, {32, 0}},   kNone, true, true},
};
// clang-format on

uint64_t ReadUnit(const u8* at, u32 bytes)
{
    uint64_t v = 0;
    for (u32 k = 0; k < bytes; ++k) {
        v |= uint64_t(at[k]) << (8 * k);
    }
    return v;
}

} // namespace

const QvdPatternLayout* QVD_PatternLayouts(u32* count)
{
    *count = sizeof(kLayouts) / sizeof(kLayouts[0]);
    return kLayouts;
}

u32 QVD_PatternCount(const QvdPatternLayout& layout, u32 depth) { return layout.dwBytes == 3 && depth == 8 ? 32 : 64; }

uint64_t QVD_PatternExpected(const QvdPatternLayout& layout, u32 depth, u32 unit)
{
    const u32 group = unit / 4, member = unit % 4;
    uint64_t value = 0;
    for (u32 c = 0; c < 3; ++c) {
        const QvdPatternField& f = layout.asField[c];
        const u32 bits = f.dwBits != 0 ? f.dwBits : depth;
        if ((member == c || member == 3) && group < bits) {
            value |= uint64_t(1) << (f.dwLow + bits - 1 - group);
        }
    }
    return value;
}

bool QVD_PatternCompare(const QvdPatternLayout& layout, u32 depth, const u8* data, std::string* text)
{
    const u32 count = QVD_PatternCount(layout, depth);
    for (u32 j = 0; j < count; ++j) {
        const uint64_t found = ReadUnit(data + uint64_t(j) * layout.dwBytes, layout.dwBytes);
        const uint64_t expected = QVD_PatternExpected(layout, depth, j);
        if ((found & ~layout.qwIgnore) != expected) {
            char line[128];
            const int width = int(2 * layout.dwBytes);
            std::snprintf(line, sizeof(line), "Failed at sample[%u] (%0*llx != %0*llx) :-(\n", j, width,
                          static_cast<unsigned long long>(found), width, static_cast<unsigned long long>(expected));
            *text = line;
            return true;
        }
    }
    *text = "Passed :-)\n";
    return false;
}
