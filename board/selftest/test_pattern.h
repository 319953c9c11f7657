// The test box's bit-walk pattern as each destination format of the board
// stores it, and the check of a captured buffer against it.
#pragma once

#include <cstdint>
#include <string>

#include "base/qvd_records.h"

// One component's field in a stored unit: lowest bit and width.
struct QvdPatternField {
    u32 dwLow;
    u32 dwBits; // 0: the depth of the camera word
};

// How a destination format stores the pattern: units of dwBytes bytes
// (little-endian), the red, green and blue fields, and bits to ignore.
struct QvdPatternLayout {
    u32 dwFormat;
    const char* pszLabel; // formatted with the depth
    u32 dwBytes;
    QvdPatternField asField[3]; // red, green, blue
    uint64_t qwIgnore;
    bool fDeep; // tested only at depths other than 8
    bool fWide; // tested only on a 64-bit bus as well
};

// The formats of the data-path test, in the order they are tested.
const QvdPatternLayout* QVD_PatternLayouts(u32* count);
// Units compared for a layout at a depth.
u32 QVD_PatternCount(const QvdPatternLayout& layout, u32 depth);
// The expected unit j of a layout at a depth.
uint64_t QVD_PatternExpected(const QvdPatternLayout& layout, u32 depth, u32 unit);
// Compares the first units of data with the pattern: the text of the first
// difference (and true), or "Passed :-)\n" (and false).
bool QVD_PatternCompare(const QvdPatternLayout& layout, u32 depth, const u8* data, std::string* text);
