// Buffers for the conversion tests: caller memory of an exact size (so that
// the address sanitizer sees any access past it) behind a buffer-library
// handle.
#pragma once

#include "qvb.h"
#include "qvi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

// Keeps the pixel memory in memory_ and points the library buffer at memory_.data(). Anything that
// resized memory_ after construction would leave the library with a stale address.
class TestBuffer {
public:
    // When stride or height is zero, the vector gets one byte so that the address handed over
    // comes from a non-empty vector. For example, stride 26 and height 3 give 78 bytes, while
    // stride 0 gives 1 byte.
    TestBuffer(u32 format, u32 width, u32 height, u32 stride, uint8_t fill = 0)
        : memory_(size_t(stride) * height + (stride == 0 || height == 0 ? 1 : 0), fill), stride_(stride)
    {
        // Failures are reported with EXPECT, so construction goes on and the destructor still
        // destroys the handle.
        EXPECT_EQ(QVB_BufferCreate(&handle_, QVB_TYPE_SYSTEM_SOFTWARE, nullptr, 0, nullptr), QVL_OK);
        set(QVB_BUF_FORMAT, format);
        set(QVB_BUF_WIDTH, width);
        set(QVB_BUF_HEIGHT, height);
        set(QVB_BUF_STRIDE, stride);
        EXPECT_EQ(QVB_BufferParameterSet(handle_, QVB_BUF_ADDRESS, memory_.data()), QVL_OK);
        // Init comes last, after format, size, stride and address have all been set.
        EXPECT_EQ(QVB_BufferInit(handle_), QVL_OK);
    }
    ~TestBuffer() { QVB_BufferDestroy(&handle_); }
    // A copy would destroy the same handle twice and would hold bytes at an address the library
    // never saw.
    TestBuffer(const TestBuffer&) = delete;
    TestBuffer& operator=(const TestBuffer&) = delete;

    void set(etQvbParam id, u32 value) { EXPECT_EQ(QVB_BufferParameterSet(handle_, id, &value), QVL_OK); }
    // Sets the Bayer method and colour pattern (parameters that keep the buffer ready).
    void bayer(u32 method, u32 pattern)
    {
        set(QVB_BUF_BAYER_METHOD, method);
        set(QVB_BUF_BAYER_COLOUR, pattern);
    }
    hQvbBuf handle() const { return handle_; }
    // The offset is computed in size_t. For example, y 2 with stride 26 points 52 bytes in.
    uint8_t* line(u32 y) { return memory_.data() + size_t(y) * stride_; }
    std::vector<uint8_t>& bytes() { return memory_; }
    // Copies from offset 0 only, so the bytes past the list keep their fill.
    void fill(std::initializer_list<uint8_t> v) { std::memcpy(memory_.data(), v.begin(), v.size()); }
    void words(std::initializer_list<uint16_t> v) { std::memcpy(memory_.data(), v.begin(), 2 * v.size()); }
    // Reading through memcpy lets the offset be unaligned; the bytes are taken in the machine's
    // order.
    uint32_t word16(size_t offset) const
    {
        uint16_t w;
        std::memcpy(&w, memory_.data() + offset, 2);
        return w;
    }
    uint32_t word32(size_t offset) const
    {
        uint32_t w;
        std::memcpy(&w, memory_.data() + offset, 4);
        return w;
    }

private:
    // Declared before stride_, so it is built first in the constructor's initializer list.
    std::vector<uint8_t> memory_;
    u32 stride_;
    hQvbBuf handle_ = nullptr;
};
