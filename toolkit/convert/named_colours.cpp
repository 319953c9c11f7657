// Named colours read through the colour maps, which hold their table: the
// colour is set into entry 0 of a scratch image's map and read back.
#include "named_colours.h"

#include "imk_internal.h"

namespace imk::proc {

bool namedColourRGB(uint32_t colour, uint8_t rgb[3])
{
    if (colour > 15) return false;
    uint32_t scratch = IMK_image_create();
    if (isError(scratch)) return false;
    bool ok = IMK_cmap_set_colour(scratch, 0, uint16_t(colour)) == 0;
    if (ok) {
        uint32_t packed = IMK_cmap_get_RGB_colour(scratch, 0);
        rgb[0] = uint8_t(packed >> 16), rgb[1] = uint8_t(packed >> 8), rgb[2] = uint8_t(packed);
    }
    IMK_image_destroy(scratch);
    return ok;
}

} // namespace imk::proc
