// Whole-frame toolkit images for the benchmarks: one strip holding every
// line, optionally filled with reproducible random bytes.
#pragma once

#include <random>

#include "imk.h"

inline uint32_t benchSilentHandler(uint32_t, const char*, uint32_t, const char*) { return 0; }

// A whole-frame image with its memory allocated (not filled).
inline uint32_t benchWholeFrame(uint16_t format, uint32_t width, uint32_t height, uint32_t alignment)
{
    uint32_t h = IMK_image_create();
    IMK_image_set_parameter(h, IMK_PARAM_WIDTH, width);
    IMK_image_set_parameter(h, IMK_PARAM_HEIGHT, height);
    IMK_image_set_parameter(h, IMK_PARAM_ALIGNMENT, alignment);
    IMK_image_set_parameter(h, IMK_PARAM_FORMAT, format);
    IMK_image_set_parameter(h, IMK_PARAM_STRIP_LINES, height);
    IMK_image_check(h);
    IMK_image_malloc_a_strip(h);
    return h;
}

// The same, every byte of every line random (seed 1).
inline uint32_t benchRandomFrame(uint16_t format, uint32_t width, uint32_t height, uint32_t alignment)
{
    uint32_t h = benchWholeFrame(format, width, height, alignment);
    auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_DATA));
    std::mt19937 rng(1);
    const uint64_t size = uint64_t(IMK_get_bytes_per_line(h)) * height;
    for (uint64_t i = 0; i < size; ++i) data[i] = uint8_t(rng());
    return h;
}
