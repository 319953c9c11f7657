// A capture buffer of a few lines for the image routines: its record and
// its bytes, with the helpers the tests read and write samples through.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "postproc/postproc.h"

struct TestBuffer {
    QvkBuffInfo record{};
    std::vector<uint8_t> bytes;

    TestBuffer(u32 stride, u32 lines, u32 bits) : bytes(size_t(stride) * lines)
    {
        record.dwBufferXLength = stride;
        record.dwBufferYLength = lines;
        record.dwBitsPerPixel = bits;
    }
    void* Data() { return bytes.data(); }
    uint8_t* Line(u32 y) { return bytes.data() + size_t(y) * record.dwBufferXLength; }
    u16 Word(u32 y, u32 x)
    {
        u16 w;
        std::memcpy(&w, Line(y) + 2 * x, 2);
        return w;
    }
    void SetWord(u32 y, u32 x, u16 w) { std::memcpy(Line(y) + 2 * x, &w, 2); }
    bool Marked(QvkStepMark mark) const { return record.dwStepDone[mark] != 0; }
    // Every byte set to its index, so that a byte moved or changed shows.
    void Ramp()
    {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
};

// No error record: failures are returned, not reported.
inline ErrInfo* const kNoInfo = nullptr;
