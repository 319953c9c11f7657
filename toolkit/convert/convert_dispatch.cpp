// IMK_image_convert: the one entry that hands a conversion to its converter.
#include "barrier.h"
#include "imk_internal.h"

namespace {

using imk::fail;
using ConverterCall = uint32_t (*)(uint32_t, uint32_t, int16_t);

// All failures found by the dispatcher itself are reported under this name.
constexpr const char* kName = "IMK_image_convert";

// Converter for a source that is not YUV 4:2:2.
ConverterCall forOtherSource(uint16_t format, bool lut)
{
    // The switch is on the destination format. The LUT flag only matters for the paletted
    // destination; any format without a case gets null.
    switch (format) {
    case IMK_Y8:
        return IMK_convert_to_Y8;
    case IMK_PALETTED:
        return lut ? IMK_convert_to_paletted_LUT : IMK_convert_to_paletted;
    case IMK_RGB8:
        return IMK_convert_to_RGB8;
    case IMK_RGB15:
        return IMK_convert_to_RGB15;
    case IMK_RGB16:
        return IMK_convert_to_RGB16;
    case IMK_RGB24:
        return IMK_convert_to_RGB24;
    case IMK_BGR24:
        return IMK_convert_to_BGR24;
    case IMK_RGBX32:
        return IMK_convert_to_RGBX32;
    case IMK_BGRX32:
        return IMK_convert_to_BGRX32;
    case IMK_XBGR32:
        return IMK_convert_to_XBGR32;
    case IMK_YUV422:
        return IMK_convert_to_YUV422;
    case IMK_Y16:
        return IMK_convert_to_Y16;
    case IMK_XRGB32:
        return IMK_convert_to_XRGB32;
    default:
        return nullptr;
    }
}

// Converter for a YUV 4:2:2 source.
ConverterCall forYuvSource(uint16_t format, bool lut)
{
    // A paletted destination always uses the LUT converter here, whatever the flag. A YUV 4:2:2
    // destination uses the same converter as any other source, and HSI is reached only from a YUV
    // source.
    switch (format) {
    case IMK_Y8:
        return IMK_YUV422_to_Y8;
    case IMK_PALETTED:
        return IMK_YUV422_to_paletted_LUT;
    case IMK_RGB15:
        return lut ? IMK_YUV422_to_RGB15_LUT : IMK_YUV422_to_RGB15;
    case IMK_RGB16:
        return lut ? IMK_YUV422_to_RGB16_LUT : IMK_YUV422_to_RGB16;
    case IMK_RGB24:
        return lut ? IMK_YUV422_to_RGB24_LUT : IMK_YUV422_to_RGB24;
    case IMK_BGR24:
        return lut ? IMK_YUV422_to_BGR24_LUT : IMK_YUV422_to_BGR24;
    case IMK_RGBX32:
        return lut ? IMK_YUV422_to_RGBX32_LUT : IMK_YUV422_to_RGBX32;
    case IMK_BGRX32:
        return lut ? IMK_YUV422_to_BGRX32_LUT : IMK_YUV422_to_BGRX32;
    case IMK_XBGR32:
        return lut ? IMK_YUV422_to_XBGR32_LUT : IMK_YUV422_to_XBGR32;
    case IMK_XRGB32:
        return lut ? IMK_YUV422_to_XRGB32_LUT : IMK_YUV422_to_XRGB32;
    case IMK_YUV422:
        return IMK_convert_to_YUV422;
    case IMK_Y16:
        return IMK_YUV422_to_Y16;
    case IMK_HSI:
        return IMK_YUV422_to_HSI;
    default:
        return nullptr;
    }
}

uint32_t dispatch(uint32_t source, uint32_t destination, uint16_t format, uint32_t flags, uint16_t mode)
{
    // Dithering is rejected before any other flag or format is looked at.
    if (flags & IMK_FLAG_DITHER) return fail(kName, IMK_ERR_NOT_SUPPORTED, "Dithering is not yet supported");
    uint32_t code;
    if (flags & IMK_FLAG_DIB) {
        // DIB conversion goes through an optional service hook; when no hook is set it is reported
        // as unsupported.
        auto toDib = imk::services().convertToDib;
        code = toDib ? toDib(source, destination, flags, mode)
                     : fail(kName, IMK_ERR_NOT_SUPPORTED, "DIB conversion is not available");
    } else if (format == IMK_PALETTED_EXPAND) {
        code = IMK_paletted_to_RGB24_or_Y8(source, destination, int16_t(mode));
    } else {
        tIMK_Image* src = imk::record(source);
        bool lut = (flags & IMK_FLAG_LUT) != 0;
        // An invalid source handle gives a null record, so the converter is chosen from the
        // non-YUV table, and the converter then receives that handle.
        ConverterCall converter =
            src && src->format == IMK_YUV422 ? forYuvSource(format, lut) : forOtherSource(format, lut);
        if (converter == nullptr)
            return fail(kName, IMK_ERR_NOT_SUPPORTED, "Unsupported or unrecognized output image format");
        code = converter(source, destination, int16_t(mode));
    }
    // The JPEG flag is cleared after every converter has run, whether the conversion succeeded or
    // failed.
    imk::record(destination)->flags &= ~IMK_FLAG_JPEG;
    return code;
}

} // namespace

// The flag word becomes the destination's flags before anything else. A
// destination that wrapped its caller's memory (locked) keeps its lock when
// the call fails before its data changed, so that a later free cannot
// release the caller's memory.
IMK_API uint32_t IMK_image_convert(uint32_t source, uint32_t destination, uint16_t format, uint32_t flags,
                                   uint16_t mode)
{
    return imk::Guarded("IMK_image_convert", [&]() -> uint32_t {
        tIMK_Image* dst = imk::record(destination);
        if (dst == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        // Both values are captured before the flag word is overwritten, because that overwrite can
        // clear the lock bit.
        const bool wasLocked = (dst->flags & IMK_FLAG_LOCKED) != 0;
        const uint8_t* dataBefore = dst->data;
        dst->flags = flags;
        uint32_t code = dispatch(source, destination, format, flags, mode);
        // The record is looked up again after the converter runs, and the data pointer is compared
        // against the one captured before.
        tIMK_Image* after = imk::record(destination);
        // The lock is restored only when imk::isError reports a failure and the destination's data
        // pointer is unchanged.
        if (imk::isError(code) && wasLocked && after != nullptr && after->data == dataBefore)
            after->flags |= IMK_FLAG_LOCKED;
        return code;
    });
}
