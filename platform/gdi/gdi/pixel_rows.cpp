// Rows converted in one pass (see pixel_rows.h).
#include "pixel_rows.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QVL_GDI_SSSE3_ROWS 1
#endif

namespace qvl::gdi {

namespace {

#if QVL_GDI_SSSE3_ROWS
// Four pixels a step: 16 bytes are loaded and the first 12 used, so the loop
// stops while a full load still lies inside the row; returns the pixels done.
__attribute__((target("ssse3"))) int Bgr24ToBgrx32Ssse3(const uint8_t* in, int count, uint8_t* out)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    int i = 0;
    for (; i + 6 <= count; i += 4, in += 12, out += 16) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pixels, spread));
    }
    return i;
}

bool HasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

} // namespace

void Bgr24ToBgrx32RowPlain(const uint8_t* in, int count, uint8_t* out)
{
    for (int i = 0; i < count; ++i, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 0;
    }
}

void Bgr24ToBgrx32Row(const uint8_t* in, int count, uint8_t* out)
{
    int done = 0;
#if QVL_GDI_SSSE3_ROWS
    if (HasSsse3()) done = Bgr24ToBgrx32Ssse3(in, count, out);
#endif
    Bgr24ToBgrx32RowPlain(in + 3 * done, count - done, out + 4 * done);
}

} // namespace qvl::gdi
