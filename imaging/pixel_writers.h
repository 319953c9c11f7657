// Writers of the non-Bayer destination formats. Each writes pixel x of a
// destination line from a Pixel of source S (pixel_sources.h); kBytes is the
// destination's bytes per pixel and kWordSize the multiple its pitch is
// rounded down to.
#pragma once

#include "pixel_sources.h"

namespace qvi {

// MONO8: the sample reduced to 8 bits.
struct Mono8Writer {
    static constexpr uint32_t kBytes = 1, kWordSize = 1;
    template <class S> static void put(uint8_t* line, uint32_t x, const Pixel& p)
    {
        line[x] = static_cast<uint8_t>(S::to8(p.g));
    }
};

// MONO16, MONO10/12/14, MONO32: the sample as stored, not scaled.
template <uint32_t Bytes> struct MonoWordWriter {
    static constexpr uint32_t kBytes = Bytes, kWordSize = Bytes;
    template <class S> static void put(uint8_t* line, uint32_t x, const Pixel& p)
    {
        if constexpr (Bytes == 2)
            store16(line + 2 * x, p.g);
        else
            store32(line + 4 * x, p.g);
    }
};

// 5:5:5 (MidBits 5: RGB15 R high, BGR15 B high) and 5:6:5 (MidBits 6: RGB16,
// BGR16). A mono source writes its grey in all three fields with the upper
// two cut to their width.
template <bool BlueHigh, int MidBits> struct Packed16Writer {
    static constexpr uint32_t kBytes = 2, kWordSize = 2;
    template <class S> static void put(uint8_t* line, uint32_t x, const Pixel& p)
    {
        uint32_t hi = S::to5(BlueHigh ? p.b : p.r), lo = S::to5(BlueHigh ? p.r : p.b);
        uint32_t mid = MidBits == 5 ? S::to5(p.g) : S::to6(p.g);
        if constexpr (S::kMono) hi &= 0x1F, mid &= (1u << MidBits) - 1;
        store16(line + 2 * x, (hi << (5 + MidBits)) | (mid << 5) | lo);
    }
};

// Byte formats: B, G and R at their offsets in a pixel of Size bytes; a mono
// source also fills the X byte (offset PosX, -1 for none) with its grey.
template <uint32_t Size, int PosB, int PosG, int PosR, int PosX> struct BytesWriter {
    static constexpr uint32_t kBytes = Size, kWordSize = 1;
    static constexpr int kPosB = PosB, kPosG = PosG, kPosR = PosR;
    template <class S> static void put(uint8_t* line, uint32_t x, const Pixel& p)
    {
        uint8_t* q = line + Size * x;
        q[PosB] = static_cast<uint8_t>(S::to8(p.b));
        q[PosG] = static_cast<uint8_t>(S::to8(p.g));
        q[PosR] = static_cast<uint8_t>(S::to8(p.r));
        if constexpr (S::kMono && PosX >= 0) q[PosX] = static_cast<uint8_t>(S::to8(p.g));
    }
};

// Three 16-bit words: B, G, R (RGB48, RGB36) or R, G, B (BGR48, BGR36).
template <bool RedFirst> struct Words48Writer {
    static constexpr uint32_t kBytes = 6, kWordSize = 2;
    template <class S> static void put(uint8_t* line, uint32_t x, const Pixel& p)
    {
        uint8_t* q = line + 6 * x;
        store16(q, S::to16(RedFirst ? p.r : p.b));
        store16(q + 2, S::to16(p.g));
        store16(q + 4, S::to16(RedFirst ? p.b : p.r));
    }
};

// 10:10:10 in a 32-bit word (RGB32 R high; BGR32 B high). A 30-bit source
// word is passed on whole (RGB32) or with its outer fields swapped (BGR32).
template <bool BlueHigh> struct Packed30Writer {
    static constexpr uint32_t kBytes = 4, kWordSize = 4;
    template <class S> static void put(uint8_t* line, uint32_t x, const Pixel& p)
    {
        uint32_t v;
        if constexpr (S::kRaw30) {
            v = BlueHigh ? (p.raw >> 22) | (p.raw & 0x3FFC00u) | (p.raw << 22) : p.raw;
        } else {
            uint32_t hi = S::to10(BlueHigh ? p.b : p.r), lo = S::to10(BlueHigh ? p.r : p.b);
            v = (hi << 22) | (S::to10(p.g) << 12) | lo;
        }
        store32(line + 4 * x, v);
    }
};

// The writer of each destination format number.
template <uint8_t F> struct WriterOf;
template <> struct WriterOf<kMono8> : Mono8Writer { };
template <> struct WriterOf<kMono16> : MonoWordWriter<2> { };
template <> struct WriterOf<kMono10> : MonoWordWriter<2> { };
template <> struct WriterOf<kMono12> : MonoWordWriter<2> { };
template <> struct WriterOf<kMono14> : MonoWordWriter<2> { };
template <> struct WriterOf<kMono32> : MonoWordWriter<4> { };
template <> struct WriterOf<kRgb15> : Packed16Writer<false, 5> { };
template <> struct WriterOf<kBgr15> : Packed16Writer<true, 5> { };
template <> struct WriterOf<kRgb16> : Packed16Writer<false, 6> { };
template <> struct WriterOf<kBgr16> : Packed16Writer<true, 6> { };
template <> struct WriterOf<kXbgr32> : BytesWriter<4, 1, 2, 3, 0> { };
template <> struct WriterOf<kBgrx32> : BytesWriter<4, 0, 1, 2, 3> { };
template <> struct WriterOf<kXrgb32> : BytesWriter<4, 3, 2, 1, 0> { };
template <> struct WriterOf<kRgbx32> : BytesWriter<4, 2, 1, 0, 3> { };
template <> struct WriterOf<kRgb24> : BytesWriter<3, 0, 1, 2, -1> { };
template <> struct WriterOf<kBgr24> : BytesWriter<3, 2, 1, 0, -1> { };
template <> struct WriterOf<kRgb48> : Words48Writer<false> { };
template <> struct WriterOf<kRgb36> : Words48Writer<false> { };
template <> struct WriterOf<kBgr48> : Words48Writer<true> { };
template <> struct WriterOf<kBgr36> : Words48Writer<true> { };
template <> struct WriterOf<kRgb32> : Packed30Writer<false> { };
template <> struct WriterOf<kBgr32> : Packed30Writer<true> { };

} // namespace qvi
