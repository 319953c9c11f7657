// Baseline JPEG tables (see jpeg_tables.h).
#include "jpeg_tables.h"

#include <cstring>

namespace imk::jpeg {

// Position 2 of the zig-zag order is natural index 8, and kNaturalToZigzag[8] gives 2 back.
const uint8_t kZigzagToNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const uint8_t kNaturalToZigzag[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                      3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                      10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                      21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

// makeQuantTables reads these through kZigzagToNatural, so the tables it stores come out in
// zig-zag order.
const uint16_t kLuminanceQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

const uint16_t kChrominanceQuant[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                        24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The counts add up to 12, 12, 162 and 162, the lengths of the value lists.
const HuffmanSpec kDefaultHuffman[4] = {
    // DC luminance
    {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    // DC chrominance
    {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    // AC luminance
    {{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
     {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
      0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
      0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
      0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
      0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
      0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
      0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
      0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
      0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
    // AC chrominance
    {{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
     {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
      0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
      0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
      0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
      0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
      0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
      0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
      0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
      0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
};

// The sum can reach 16 × 255 = 4080, beyond the 256 entries of values, so code reading a
// definition from an image limits or checks it against 256.
unsigned HuffmanSpec::valueCount() const
{
    unsigned n = 0;
    for (uint8_t c : counts) n += c;
    return n;
}

// Scales by 16 / quality, rounds half up and clamps to 1..255: quality 16 keeps 99, quality 8
// gives 198, quality 4 gives 396 clamped to 255, and quality 400 turns 16 into 1. Quality must be
// non-zero; makeQuantTables maps 0 to 1.
uint8_t quantStep(uint16_t annexValue, uint16_t quality)
{
    // Single precision on purpose: the steps of the stored tables depend on it.
    const float scale = 16.0f / static_cast<float>(quality);
    const float v = static_cast<float>(annexValue) * scale + 0.5f;
    long step = static_cast<long>(v);
    if (step < 1) step = 1;
    if (step > 255) step = 255;
    return static_cast<uint8_t>(step);
}

// Step 1 gives 65536 and step 3 gives 65537 / 3 = 21845; step 0 gives 0 instead of dividing by
// zero.
uint32_t reciprocal(uint32_t step) { return step ? (step / 2 + 65536) / step : 0; }

// Codes of one length are consecutive, and each move to the next length doubles the code. For the
// DC luminance example, symbol 0 gets 00, symbols 1..5 get 010..110 and symbol 6 gets 1110. Both
// arrays are cleared first, so unlisted symbols keep length 0; a symbol listed twice keeps its
// last code.
bool buildCodeTable(const HuffmanSpec& tableDef, CodeTable& out)
{
    std::memset(out.length, 0, sizeof out.length);
    std::memset(out.code, 0, sizeof out.code);
    if (tableDef.valueCount() > 256) return false;
    uint32_t code = 0;
    unsigned k = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        for (unsigned i = 0; i < tableDef.counts[len - 1]; ++i, ++k, ++code) {
            if (code >= (1u << len)) return false; // more codes than room
            const uint8_t sym = tableDef.values[k];
            out.length[sym] = static_cast<uint16_t>(len);
            out.code[sym] = code;
        }
        code <<= 1;
    }
    return true;
}

// Each difference is the code of its size category followed by cat magnitude bits: d itself when
// positive, the low bits of d - 1 when negative. With the DC luminance example, d = 3 is category
// 2, code 011 then 11, five bits; d = -3 is 011 then 00. A total of 0 is stored as 0, since
// shifting by 32 is undefined.
void buildDcDiffTable(const CodeTable& dc, DcDiffEntry* out)
{
    for (int d = -kDcDiffRange; d <= kDcDiffRange; ++d) {
        const unsigned cat = sizeCategory(d);
        const unsigned len = dc.length[cat];
        const uint32_t magnitude = static_cast<uint32_t>(d > 0 ? d : d - 1) & ((1u << cat) - 1u);
        const unsigned total = len + cat;
        const uint32_t bits = (dc.code[cat] << cat) | magnitude;
        DcDiffEntry& e = out[d + kDcDiffRange];
        e.bits = total;
        e.code = total ? bits << (32 - total) : 0;
    }
}

// A code of length len fills the 2^(width - len) entries whose top len bits equal it: at width 16
// a 2-bit code 00 covers entries 0..16383, and entries no code reaches keep size kNoCode. DC
// tables take symbols 0..11 with their category as size; AC tables take symbol r × 16 + s for run
// r and size s, size 0 only as 0x00 and 0xF0.
void buildDecodeTable(const CodeTable& codes, bool ac, unsigned width, DecodeTable& out)
{
    out.width = width;
    out.entries.assign(size_t{1} << width, DecodeEntry{0, kNoCode, 0});
    auto fill = [&](unsigned sym, uint8_t run, uint8_t size) {
        const unsigned len = codes.length[sym];
        if (len == 0 || len > width) return;
        const size_t first = size_t{codes.code[sym]} << (width - len);
        const size_t count = size_t{1} << (width - len);
        for (size_t i = 0; i < count; ++i) out.entries[first + i] = DecodeEntry{run, size, static_cast<uint16_t>(len)};
    };
    if (!ac) {
        for (unsigned c = 0; c <= 11; ++c) fill(c, 0, static_cast<uint8_t>(c));
    } else {
        for (unsigned r = 0; r < 16; ++r)
            for (unsigned s = 0; s <= 10; ++s)
                if (s > 0 || r == 0 || r == 15) fill(r * 16 + s, static_cast<uint8_t>(r), static_cast<uint8_t>(s));
    }
    // First level: the entries of the full table whose code fits the short
    // look-up (a width below kFastBits repeats each entry).
    for (unsigned i = 0; i < (1u << kFastBits); ++i) {
        // The entry sampled is the first of the full-width indices that begin with these bits.
        const DecodeEntry& e =
            width >= kFastBits ? out.entries[size_t{i} << (width - kFastBits)] : out.entries[i >> (kFastBits - width)];
        // Kept only when the code fits in kFastBits bits, since only then does every full-width
        // index behind those bits decode the same; longer codes and unused prefixes get length 0.
        out.fast[i] = e.size != kNoCode && e.length <= kFastBits ? e : DecodeEntry{0, 0, 0};
    }
}

} // namespace imk::jpeg
