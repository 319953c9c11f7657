// Integer 8x8 forward and inverse DCT (Loeffler-Ligtenberg-Moschytz with
// 13-bit fixed-point constants, arithmetic shifts without rounding terms).
#pragma once

#include <cstdint>

namespace imk::jpeg {

// Samples 0..255 in natural order (8 rows of 8) -> coefficients at their final
// scale, natural order.  The level shift by 128 is part of the transform.
void forwardDct(const uint8_t samples[64], int32_t coefficients[64]);

// Largest magnitude of a dequantised coefficient handed to the inverse
// transform; valid 8-bit data stays far below it, and it keeps every
// intermediate of the transform inside 32 bits for any input.
constexpr int32_t kMaxDequantised = 8191;

// Dequantised coefficients (natural order, |value| <= kMaxDequantised) ->
// samples 0..255 in natural order.
void inverseDct(const int32_t coefficients[64], uint8_t samples[64]);

} // namespace imk::jpeg
