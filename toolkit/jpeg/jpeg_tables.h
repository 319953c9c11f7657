// Baseline JPEG tables: the example quantisation and Huffman tables of the
// JPEG standard, the zig-zag order, quality scaling, Huffman code tables for
// the encoder and look-up tables for the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imk::jpeg {

// Zig-zag position -> natural (row by row) index, and the inverse.
extern const uint8_t kZigzagToNatural[64];
extern const uint8_t kNaturalToZigzag[64];

// Example quantisation tables of the standard, natural order.
extern const uint16_t kLuminanceQuant[64];
extern const uint16_t kChrominanceQuant[64];

// One Huffman table definition: code counts per length 1..16, then the
// symbol values in code order (as they stand in a DHT segment).
struct HuffmanSpec {
    uint8_t counts[16];
    uint8_t values[256];
    unsigned valueCount() const;
};

// The four example Huffman tables: DC luminance, DC chrominance,
// AC luminance, AC chrominance (the table slots 0..3).
extern const HuffmanSpec kDefaultHuffman[4];

// Quantiser step of one coefficient for a quality factor 1..400.
uint8_t quantStep(uint16_t annexValue, uint16_t quality);
// 16.16 reciprocal of a step, 65536 / q rounded half up.
uint32_t reciprocal(uint32_t step);

// Code table of one slot, indexed by symbol value.
struct CodeTable {
    uint16_t length[256]; // 0: the symbol has no code
    uint32_t code[256];
};

// Builds the canonical codes of a definition (sizes, codes, then order by
// symbol).  Returns false when the counts add up to more than 256 values or
// describe more codes of a length than there is room for.
bool buildCodeTable(const HuffmanSpec& tableDef, CodeTable& out);

// DC difference table: for each difference -2047..2047 the total bit count and
// the code followed by the magnitude bits, left-aligned in 32 bits.
struct DcDiffEntry {
    uint32_t bits;
    uint32_t code;
};
constexpr int kDcDiffRange = 2047;
void buildDcDiffTable(const CodeTable& dc, DcDiffEntry* out /* 4095 entries */);

// Number of magnitude bits of a value (0 for 0).
inline unsigned sizeCategory(int v)
{
    unsigned m = static_cast<unsigned>(v < 0 ? -v : v);
    return m ? 32u - static_cast<unsigned>(__builtin_clz(m)) : 0u;
}

// Decoding look-up entry: the symbol's run and size (size 255: no code
// starts with these bits) and the length of its code.
struct DecodeEntry {
    uint8_t run;
    uint8_t size;
    uint16_t length;
};
constexpr uint8_t kNoCode = 255;

// A look-up table over the next `width` bits of the stream, with a small
// first-level table over the next kFastBits bits that answers the short
// (frequent) codes and sends the others to the full table.
constexpr unsigned kFastBits = 10;
struct DecodeTable {
    unsigned width = 0;
    std::vector<DecodeEntry> entries;
    DecodeEntry fast[1u << kFastBits]; // length 0: look in `entries`
};

// Fills a DC table (categories 0..11) or an AC table (run 0..15, size 0..10;
// size 0 only for end of block and a run of sixteen zeros) of the given width
// from a code table.  Codes longer than the width are left out.
void buildDecodeTable(const CodeTable& codes, bool ac, unsigned width, DecodeTable& out);

} // namespace imk::jpeg
