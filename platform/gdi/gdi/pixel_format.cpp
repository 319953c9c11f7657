// The converter: each format to and from RGB888. Five- and six-bit channels
// widen by bit replication, grey narrows by integer luminance.
#include "pixel_format.h"

#include <cstring>

namespace qvl::gdi {

namespace {

// Widens a five-bit channel by copying its top bits into the freed low bits, so 0 maps to 0 and 31
// to 255 (248 | 7); 16 becomes 132 (128 | 4).
uint8_t Widen5(unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
// The six-bit version of the same replication: 63 becomes 252 | 3 = 255.
uint8_t Widen6(unsigned v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// The weights 77 + 150 + 29 add up to 256, so the shift by 8 keeps grey levels: white gives (255 *
// 256 + 128) >> 8 = 255. The added 128 rounds to nearest.
uint8_t Luminance(Rgb c) { return static_cast<uint8_t>((c.r * 77u + c.g * 150u + c.b * 29u + 128u) >> 8); }

Rgb FromTable(const ColourTable& table, unsigned index)
{
    // An index at or past the count, including any index when the table is empty, reads as black.
    return static_cast<int>(index) < table.count ? table.entries[index] : Rgb{};
}

// Reads 16 bits little-endian, whatever the host byte order; Store16 writes them back the same
// way.
uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Store16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

} // namespace

int BitsPerPixel(PixelFormat format)
{
    // The Yuy2 case counts 16 bits per pixel on average, since a pair of pixels takes four bytes.
    switch (format) {
    case PixelFormat::Mono1:
        return 1;
    case PixelFormat::Index4:
        return 4;
    case PixelFormat::Index8:
    case PixelFormat::Grey8:
        return 8;
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565:
    case PixelFormat::Yuy2:
        return 16;
    case PixelFormat::Bgr24:
        return 24;
    case PixelFormat::Bgrx32:
    case PixelFormat::Rgbx32:
        return 32;
    }
    // Reached only by a value outside the enumerators; 0 bits then gives RowBytes a zero row.
    return 0;
}

bool IsIndexed(PixelFormat format)
{
    return format == PixelFormat::Mono1 || format == PixelFormat::Index4 || format == PixelFormat::Index8;
}

size_t RowBytes(PixelFormat format, int64_t width, unsigned align)
{
    // A negative width or a zero alignment gives 0, the same result as a row too large.
    if (width < 0 || align == 0) return 0;
    const int64_t bits = width * BitsPerPixel(format);
    // Rounds the bits up to whole alignment units. Example: Index4, width 3, align 4: 12 bits, (12
    // + 31) / 32 = 1 unit, so 4 bytes.
    const int64_t bytes = (bits + 8 * align - 1) / (8 * align) * align;
    return bytes > 0x7FFFFFFF ? 0 : static_cast<size_t>(bytes);
}

uint8_t NearestIndex::operator()(Rgb c)
{
    // Packs the colour into 24 bits. The empty slot key 0xFFFFFFFF is above any packed colour, so
    // an unused slot never matches.
    const uint32_t key = (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
    // The cache is direct-mapped: the three bytes are folded into one slot number, and a colour
    // that lands on an occupied slot replaces the answer stored there.
    Slot& slot = cache_[(key ^ (key >> 8) ^ (key >> 16)) & 0xFF];
    if (slot.key == key) return slot.index;
    // A 256-entry table is searched statics first (0..9, 246..255), so that
    // a colour both a static entry and a free one hold maps to the static one.
    const bool staticsFirst = table_.count == 256;
    int best = 0;
    long bestDistance = -1;
    for (int k = 0; k < table_.count; ++k) {
        // Maps the search order to table positions when statics come first. k 0..9 gives 0..9, k
        // 10..19 gives 246..255, and k 20..255 gives 10..245, so all 256 entries are visited once.
        const int i = !staticsFirst ? k : k < 10 ? k : k < 20 ? 236 + k : k - 10;
        const Rgb e = table_.entries[i];
        const long dr = e.r - c.r, dg = e.g - c.g, db = e.b - c.b;
        const long d = dr * dr + dg * dg + db * db;
        // The comparison is strict, so on a tie the entry found first stays. An exact match
        // (distance 0) ends the search early.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0) break;
        }
    }
    slot = {key, static_cast<uint8_t>(best)};
    return slot.index;
}

namespace {
// Clamps the results of the YUV arithmetic, which can leave 0..255 for colours outside the limited
// range.
uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
} // namespace

uint32_t RawPixel(PixelFormat format, const uint8_t* row, int x)
{
    switch (format) {
    case PixelFormat::Mono1:
        // Mono1 keeps pixel 0 in bit 7 of byte 0, so the shift is 7 minus the position within the
        // byte.
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case PixelFormat::Index4:
        // An even x is the high nibble and an odd x the low nibble.
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case PixelFormat::Yuy2: {
        // Both pixels of a YUY2 pair share the U byte (offset 1) and the V byte (offset 3). Only
        // the Y byte (offset 0 or 2) depends on x being odd.
        const uint8_t* pair = row + 4 * (x >> 1);
        return pair[(x & 1) * 2] | (pair[1] << 8) | (uint32_t(pair[3]) << 16);
    }
    default:
        break;
    }
    const int bytes = BitsPerPixel(format) / 8;
    uint32_t v = 0;
    // All other formats are whole bytes, read little-endian. Bgr24 gives B in bits 0-7, G in 8-15
    // and R in 16-23.
    for (int i = 0; i < bytes; ++i) v |= uint32_t(row[x * bytes + i]) << (8 * i);
    return v;
}

void StoreRaw(PixelFormat format, uint8_t* row, int x, uint32_t value)
{
    switch (format) {
    case PixelFormat::Mono1: {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        // Sets or clears only this pixel's bit, so the other seven pixels sharing the byte keep
        // their values.
        row[x >> 3] = static_cast<uint8_t>((value & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
        return;
    }
    case PixelFormat::Index4: {
        uint8_t& b = row[x >> 1];
        // Rewrites only this pixel's nibble and keeps the neighbour in the other half.
        b = static_cast<uint8_t>((x & 1) ? (b & 0xF0) | (value & 0xF) : (b & 0x0F) | ((value & 0xF) << 4));
        return;
    }
    case PixelFormat::Yuy2: {
        uint8_t* pair = row + 4 * (x >> 1);
        // Writing U and V here changes the chroma of both pixels of the pair.
        pair[(x & 1) * 2] = static_cast<uint8_t>(value);
        pair[1] = static_cast<uint8_t>(value >> 8);
        pair[3] = static_cast<uint8_t>(value >> 16);
        return;
    }
    default:
        break;
    }
    const int bytes = BitsPerPixel(format) / 8;
    for (int i = 0; i < bytes; ++i) row[x * bytes + i] = static_cast<uint8_t>(value >> (8 * i));
}

Rgb YuvToRgb(int y, int u, int v)
{
    // Removes the offsets of limited range (Y from 16, chroma from 128) and scales luma by
    // 298/256. Example: Y 235, U = V = 128 gives c = 65262, and (65262 + 128) >> 8 = 255, so
    // white.
    const int c = 298 * (y - 16), d = u - 128, e = v - 128;
    return {Clip((c + 409 * e + 128) >> 8), Clip((c - 100 * d - 208 * e + 128) >> 8), Clip((c + 516 * d + 128) >> 8)};
}

void RgbToYuv(Rgb c, uint8_t& y, uint8_t& u, uint8_t& v)
{
    // The inverse mapping: white gives Y = ((220 * 255 + 128) >> 8) + 16 = 235, and since the U
    // weights sum to zero, U = 128.
    y = Clip(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16);
    u = Clip(((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128);
    v = Clip(((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128);
}

Rgb DecodePixel(PixelFormat format, const uint8_t* row, int x, const ColourTable& table)
{
    switch (format) {
    case PixelFormat::Mono1:
        return FromTable(table, (row[x >> 3] >> (7 - (x & 7))) & 1);
    case PixelFormat::Index4:
        return FromTable(table, (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF);
    case PixelFormat::Index8:
        return FromTable(table, row[x]);
    case PixelFormat::Grey8:
        return {row[x], row[x], row[x]};
    case PixelFormat::Rgb555: {
        const unsigned v = Load16(row + 2 * x);
        // In Rgb555 bit 15 is ignored. Each channel is five bits at shifts 10, 5 and 0.
        return {Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31)};
    }
    case PixelFormat::Rgb565: {
        const unsigned v = Load16(row + 2 * x);
        // The value is only 16 bits, so v >> 11 needs no mask for red.
        return {Widen5(v >> 11), Widen6((v >> 5) & 63), Widen5(v & 31)};
    }
    case PixelFormat::Bgr24:
        return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    case PixelFormat::Bgrx32:
        return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
    case PixelFormat::Rgbx32:
        return {row[4 * x], row[4 * x + 1], row[4 * x + 2]};
    case PixelFormat::Yuy2: {
        const uint8_t* pair = row + 4 * (x >> 1);
        return YuvToRgb(pair[(x & 1) * 2], pair[1], pair[3]);
    }
    }
    return {};
}

void EncodePixel(PixelFormat format, Rgb c, uint8_t* row, int x, NearestIndex* nearest)
{
    switch (format) {
    case PixelFormat::Mono1: {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        // With a table, any index other than 0 sets the bit. Without one, a luminance of 128 or
        // above does.
        const bool on = nearest != nullptr ? (*nearest)(c) != 0 : Luminance(c) >= 128;
        row[x >> 3] = static_cast<uint8_t>(on ? row[x >> 3] | bit : row[x >> 3] & ~bit);
        return;
    }
    case PixelFormat::Index4: {
        // Without a NearestIndex, the indexed formats store index 0.
        const unsigned v = nearest != nullptr ? (*nearest)(c)&0xF : 0;
        uint8_t& b = row[x >> 1];
        b = static_cast<uint8_t>((x & 1) ? (b & 0xF0) | v : (b & 0x0F) | (v << 4));
        return;
    }
    case PixelFormat::Index8:
        row[x] = nearest != nullptr ? (*nearest)(c) : 0;
        return;
    case PixelFormat::Grey8:
        row[x] = Luminance(c);
        return;
    case PixelFormat::Rgb555:
        // Narrowing keeps each channel's top bits and drops the rest, so 255 stores 31 and widens
        // back to 255, while 132 stores 16 and widens back to 132.
        Store16(row + 2 * x, ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
        return;
    case PixelFormat::Rgb565:
        Store16(row + 2 * x, ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
        return;
    case PixelFormat::Bgr24:
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
        return;
    case PixelFormat::Bgrx32:
        row[4 * x] = c.b;
        row[4 * x + 1] = c.g;
        row[4 * x + 2] = c.r;
        // The X byte of 32-bit formats is always written as 0.
        row[4 * x + 3] = 0;
        return;
    case PixelFormat::Rgbx32:
        row[4 * x] = c.r;
        row[4 * x + 1] = c.g;
        row[4 * x + 2] = c.b;
        row[4 * x + 3] = 0;
        return;
    case PixelFormat::Yuy2: {
        uint8_t* pair = row + 4 * (x >> 1);
        // Each encoded pixel rewrites the pair's shared U and V, so the pair ends up with the
        // chroma of whichever of its two pixels was encoded last.
        RgbToYuv(c, pair[(x & 1) * 2], pair[1], pair[3]);
        return;
    }
    }
}

// The rows switch once per row, not per pixel.
void DecodeRow(PixelFormat format, const uint8_t* row, int x, int count, const ColourTable& table, Rgb* out)
{
    switch (format) {
    case PixelFormat::Bgrx32: {
        const uint8_t* p = row + 4 * x;
        // These loops compute the same values as DecodePixel, with the per-pixel offset arithmetic
        // replaced by a moving pointer.
        for (int i = 0; i < count; ++i, p += 4) out[i] = {p[2], p[1], p[0]};
        return;
    }
    case PixelFormat::Bgr24: {
        const uint8_t* p = row + 3 * x;
        for (int i = 0; i < count; ++i, p += 3) out[i] = {p[2], p[1], p[0]};
        return;
    }
    case PixelFormat::Rgb565: {
        const uint8_t* p = row + 2 * x;
        for (int i = 0; i < count; ++i, p += 2) {
            const unsigned v = Load16(p);
            out[i] = {Widen5(v >> 11), Widen6((v >> 5) & 63), Widen5(v & 31)};
        }
        return;
    }
    case PixelFormat::Index8: {
        Rgb lookup[256];
        // Builds all 256 table colours once, so indices past the table's count come out black
        // without a bounds check per pixel.
        for (int i = 0; i < 256; ++i) lookup[i] = FromTable(table, i);
        for (int i = 0; i < count; ++i) out[i] = lookup[row[x + i]];
        return;
    }
    default:
        // The other formats fall back to one DecodePixel call per pixel.
        for (int i = 0; i < count; ++i) out[i] = DecodePixel(format, row, x + i, table);
    }
}

void EncodeRow(PixelFormat format, const Rgb* in, int count, uint8_t* row, int x, NearestIndex* nearest)
{
    switch (format) {
    case PixelFormat::Bgrx32: {
        uint8_t* p = row + 4 * x;
        for (int i = 0; i < count; ++i, p += 4) {
            p[0] = in[i].b;
            p[1] = in[i].g;
            p[2] = in[i].r;
            p[3] = 0;
        }
        return;
    }
    case PixelFormat::Bgr24: {
        uint8_t* p = row + 3 * x;
        for (int i = 0; i < count; ++i, p += 3) {
            p[0] = in[i].b;
            p[1] = in[i].g;
            p[2] = in[i].r;
        }
        return;
    }
    case PixelFormat::Rgb565: {
        uint8_t* p = row + 2 * x;
        for (int i = 0; i < count; ++i, p += 2)
            Store16(p, ((in[i].r >> 3) << 11) | ((in[i].g >> 2) << 5) | (in[i].b >> 3));
        return;
    }
    default:
        for (int i = 0; i < count; ++i) EncodePixel(format, in[i], row, x + i, nearest);
    }
}

} // namespace qvl::gdi
