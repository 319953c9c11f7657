// Nearest colour-map entry to a colour.
#include "barrier.h"
#include "imk_internal.h"

#include <mutex>

namespace {

// d x d for every component difference d from -255 to 255.
uint16_t g_squares[511];
// call_once makes concurrent first calls build the table exactly once before any lookup reads it.
std::once_flag g_squaresOnce;

void buildSquares()
{
    // The offset of 255 maps d from -255..255 to indices 0..510. The largest square, 65025, fits
    // in 16 bits.
    for (int d = -255; d <= 255; ++d) g_squares[d + 255] = static_cast<uint16_t>(d * d);
}

} // namespace

namespace imk {

uint8_t closestEntry(const uint8_t* cmap, uint32_t size, uint8_t r, uint8_t g, uint8_t b)
{
    std::call_once(g_squaresOnce, buildSquares);
    uint32_t best = 0;
    uint32_t bestDistance = UINT32_MAX;
    // Entries are 4 bytes apart with red, green and blue first. The loop is capped at
    // IMK_CMAP_ENTRIES whatever size says, and a size of 0 yields entry 0.
    for (uint32_t i = 0; i < size && i < IMK_CMAP_ENTRIES; ++i) {
        const uint8_t* e = cmap + 4 * i;
        // For example, r = 10 against e[0] = 13 gives index 252, which holds 9. The sum is at most
        // 195075.
        uint32_t d = g_squares[r - e[0] + 255] + g_squares[g - e[1] + 255] + g_squares[b - e[2] + 255];
        // A strict comparison keeps the lowest index when two entries are equally near.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

} // namespace imk

IMK_API uint32_t IMK_cmap_find_closest_colour(int32_t image, uint8_t red, uint8_t green, uint8_t blue)
{
    return imk::Guarded("IMK_cmap_find_closest_colour", [&]() -> uint32_t {
        tIMK_Image* rec = imk::record(static_cast<uint32_t>(image));
        // A missing record or colour map gives 0, which is the same as entry 0.
        if (rec == nullptr || rec->cmap == nullptr) return 0;
        return imk::closestEntry(rec->cmap, rec->cmap_size, red, green, blue);
    });
}
