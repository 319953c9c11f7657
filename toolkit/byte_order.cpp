// 8-, 16- and 32-bit values in either byte order, on streams and in memory.
// `m` = most significant byte first, `i` = least significant byte first.
#include "barrier.h"
#include "imk_internal.h"

#include <cstdio>

namespace {

// Each byte k is shifted into its place and OR-ed in; big-endian puts byte 0 highest. For example,
// the bytes {0x12, 0x34} read as 0x1234 when BigEndian is true and as 0x3412 when it is false.
template <int Bytes, bool BigEndian> uint32_t memGet(const uint8_t* p)
{
    uint32_t v = 0;
    for (int k = 0; k < Bytes; ++k) v |= uint32_t(p[k]) << 8 * (BigEndian ? Bytes - 1 - k : k);
    return v;
}

// Writes only the low Bytes bytes of v, so higher bits are dropped: 0x1234 written with Bytes = 1
// stores 0x34.
template <int Bytes, bool BigEndian> void memPut(uint8_t* p, uint32_t v)
{
    for (int k = 0; k < Bytes; ++k) p[k] = uint8_t(v >> 8 * (BigEndian ? Bytes - 1 - k : k));
}

// A value cut short by the end of the stream reads as 0xFFFFFFFF.
template <int Bytes, bool BigEndian> uint32_t fileGet(FILE* stream)
{
    // The bytes are collected first and decoded at the end, so a short read never produces a
    // partial value.
    uint8_t bytes[Bytes];
    for (int k = 0; k < Bytes; ++k) {
        int c = std::fgetc(stream);
        // Two bytes can give at most 0xFFFF, so a 16-bit read can be told apart from this marker.
        // Bytes read before the end of the stream stay consumed.
        if (c == EOF) return 0xFFFFFFFFu;
        bytes[k] = uint8_t(c);
    }
    return memGet<Bytes, BigEndian>(bytes);
}

// Writes the bytes; the result is the stream's answer for the last one.
template <int Bytes, bool BigEndian> int32_t filePut(FILE* stream, uint32_t v)
{
    uint8_t bytes[Bytes];
    memPut<Bytes, BigEndian>(bytes, v);
    int result = 0;
    // fputc returns the byte it wrote, so writing 0x1234 most significant byte first returns 0x34
    // on success.
    for (uint8_t b : bytes) result = std::fputc(b, stream);
    return result;
}

} // namespace

// Each export runs its body through imk::Guarded. If the body throws, the result is the barrier's
// status and a report is made under the export's name.
IMK_API uint32_t IMK_fget_ui16i(FILE* s)
{
    return imk::Guarded("IMK_fget_ui16i", [&]() -> uint32_t { return fileGet<2, false>(s); });
}
IMK_API uint32_t IMK_fget_ui16m(FILE* s)
{
    return imk::Guarded("IMK_fget_ui16m", [&]() -> uint32_t { return fileGet<2, true>(s); });
}
IMK_API uint32_t IMK_fget_ui32i(FILE* s)
{
    return imk::Guarded("IMK_fget_ui32i", [&]() -> uint32_t { return fileGet<4, false>(s); });
}
IMK_API uint32_t IMK_fget_ui32m(FILE* s)
{
    return imk::Guarded("IMK_fget_ui32m", [&]() -> uint32_t { return fileGet<4, true>(s); });
}
// With a single byte the order makes no difference, so the little-endian instantiation is enough.
IMK_API int32_t IMK_fput_ui8(FILE* s, uint8_t v)
{
    return imk::Guarded("IMK_fput_ui8", [&]() -> int32_t { return filePut<1, false>(s, v); });
}
IMK_API int32_t IMK_fput_ui16i(FILE* s, uint16_t v)
{
    // The 16-bit argument is widened to uint32_t, but only its two low bytes are written.
    return imk::Guarded("IMK_fput_ui16i", [&]() -> int32_t { return filePut<2, false>(s, v); });
}
IMK_API int32_t IMK_fput_ui16m(FILE* s, uint16_t v)
{
    return imk::Guarded("IMK_fput_ui16m", [&]() -> int32_t { return filePut<2, true>(s, v); });
}
IMK_API int32_t IMK_fput_ui32i(FILE* s, uint32_t v)
{
    return imk::Guarded("IMK_fput_ui32i", [&]() -> int32_t { return filePut<4, false>(s, v); });
}
IMK_API int32_t IMK_fput_ui32m(FILE* s, uint32_t v)
{
    return imk::Guarded("IMK_fput_ui32m", [&]() -> int32_t { return filePut<4, true>(s, v); });
}
// These readers take no length: p must point at 2 or 4 readable bytes.
IMK_API uint32_t IMK_mget_ui16i(const uint8_t* p)
{
    return imk::Guarded("IMK_mget_ui16i", [&]() -> uint32_t { return memGet<2, false>(p); });
}
IMK_API uint32_t IMK_mget_ui16m(const uint8_t* p)
{
    return imk::Guarded("IMK_mget_ui16m", [&]() -> uint32_t { return memGet<2, true>(p); });
}
IMK_API uint32_t IMK_mget_ui32i(const uint8_t* p)
{
    return imk::Guarded("IMK_mget_ui32i", [&]() -> uint32_t { return memGet<4, false>(p); });
}
IMK_API uint32_t IMK_mget_ui32m(const uint8_t* p)
{
    return imk::Guarded("IMK_mget_ui32m", [&]() -> uint32_t { return memGet<4, true>(p); });
}
// The void writers return nothing on a throw. The failure is seen only through the toolkit's error
// report.
IMK_API void IMK_mput_ui8(uint8_t* p, uint8_t v)
{
    imk::Guarded("IMK_mput_ui8", [&]() -> void { memPut<1, false>(p, v); });
}
IMK_API void IMK_mput_ui16i(uint8_t* p, uint16_t v)
{
    imk::Guarded("IMK_mput_ui16i", [&]() -> void { memPut<2, false>(p, v); });
}
IMK_API void IMK_mput_ui16m(uint8_t* p, uint16_t v)
{
    imk::Guarded("IMK_mput_ui16m", [&]() -> void { memPut<2, true>(p, v); });
}
IMK_API void IMK_mput_ui32i(uint8_t* p, uint32_t v)
{
    imk::Guarded("IMK_mput_ui32i", [&]() -> void { memPut<4, false>(p, v); });
}
IMK_API void IMK_mput_ui32m(uint8_t* p, uint32_t v)
{
    imk::Guarded("IMK_mput_ui32m", [&]() -> void { memPut<4, true>(p, v); });
}
