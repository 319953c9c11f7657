// The pixel-format tables of the application library: bits per pixel, line
// sizes, the geometry answers of QVL_CVB_PARAM and the Bayer first colour.
#pragma once

#include <cstdint>

#include "qvl.h"

namespace qva {

// Format number of an etQvlDstFormat or QVL_USER_FORMAT value: its low byte.
constexpr u32 FormatNumber(u32 value) { return value & 0xFFu; }

// Highest format number a user format may name (the board library's range).
constexpr u32 kLastUserFormat = 0x1F;
// Highest format number of a capture format.
constexpr u32 kLastCaptureFormat = 0x20;

// Bits per pixel of format number n; 0 for a refused number (0x04, outside
// 0x01..0x20).
u32 BitsPerPixel(u32 n);

// Bytes of one line of width pixels; false for a refused number.
bool LineBytes(u32 n, u32 width, u32* bytes);

// The answer of a QVL_CVB_PARAM selector that depends on the user format
// only (planes, component bits, bytes per pixel, plane kind); false when the
// selector is not one of those or the format has no answer.
bool FormatAnswer(u32 selector, u32 userFormat, u32* answer);

// QVB_BUF_BAYER_COLOUR of a buffer whose first pixel lies at (x, y) of a
// camera of colour QVL_CAM_SRC_COL; false for a colour that is not Bayer.
bool BayerFirstColour(u32 cameraColour, u32 x, u32 y, u32* colour);

// Width or height after sub-sampling (QVL_ACQ_XSUB / QVL_ACQ_YSUB value);
// false for an unrecognised value.
bool SubSampled(u32 length, u32 subSampling, u32* out);

// a * b / c in 64 bits, false when c is 0 or the result exceeds 32 bits.
bool ScaledProduct(uint64_t a, uint64_t b, uint64_t c, u32* out);

} // namespace qva
