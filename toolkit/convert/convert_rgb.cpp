// Converters between the packed RGB formats and grey.
#include "strip_kernels.h"

#include <initializer_list>

namespace {

using namespace imk;

constexpr const char* kUnsupported = "Unsupported image format";

// Direct rules that do not go through 8-bit components.
struct Rgb15ToRgb16 {
    // Keeps the low 5 bits and shifts the upper bits left by one, so the widened middle field gets
    // a zero low bit: 0x7FFF gives 0xFFDF.
    static uint32_t map(uint32_t w, const StripJob&) { return (w & 0xFFE0) << 1 | (w & 0x1F); }
};
struct Rgb8ToRgb16 {
    // Places the byte's 3, 3 and 2 bit fields at the top of the 16-bit word's three fields, with
    // zero low bits: 0xFF gives 0xE000 | 0x0700 | 0x0018 = 0xE718.
    static uint32_t map(uint32_t v, const StripJob&) { return (v & 0xE0) << 8 | (v & 0x1C) << 6 | (v & 0x03) << 3; }
};
struct Y16ToY8 {
    // Keeps the top 8 bits of the data width: with width 10, sample 0x3FF shifts by 2 to 0xFF.
    static uint32_t map(uint32_t s, const StripJob& j) { return (s >> j.srcShift) & 0xFF; }
};
struct Y8ToY16 {
    // Puts 8-bit grey at the top of the destination's data width: with width 12, 0xFF becomes
    // 0xFF0.
    static uint32_t map(uint32_t y, const StripJob& j) { return y << j.dstShift; }
};
struct YuvToY8 { // the pixel's own Y byte
    // Each pixel takes two source bytes; the chroma byte after each Y is skipped.
    static constexpr uint32_t kPixels = 1, kSrcStep = 2, kDstStep = 1;
    static void apply(const uint8_t* s, uint8_t* d, const StripJob&) { d[0] = s[0]; }
};

template <class Dst> StripKernel decodeKernel(const tIMK_Image& src, const tIMK_Image&)
{
    // The shared decoding picks the rule from the source format alone; the destination's byte
    // layout comes from Dst.
    return decodeInto<Dst>(src.format);
}

StripKernel toY8Kernel(const tIMK_Image& src, const tIMK_Image&)
{
    // Y16 and YUV422 take byte rules that need no colour decoding; every other source decodes into
    // an 8-bit grey value.
    if (src.format == IMK_Y16) return runLines<Direct<2, 1, Y16ToY8>>;
    if (src.format == IMK_YUV422) return runLines<YuvToY8>;
    return decodeInto<Grey8>(src.format);
}

StripKernel toRgb16Kernel(const tIMK_Image& src, const tIMK_Image&)
{
    // RGB15 and RGB8 are widened bit by bit without passing through 8-bit components; every other
    // source decodes.
    if (src.format == IMK_RGB15) return runLines<Direct<2, 2, Rgb15ToRgb16>>;
    if (src.format == IMK_RGB8) return runLines<Direct<1, 2, Rgb8ToRgb16>>;
    return decodeInto<Rgb16>(src.format);
}

StripKernel toY16Kernel(const tIMK_Image& src, const tIMK_Image&)
{
    // Y8 is the only source with a rule; anything else gives null, which convertOneStrip reports
    // as unsupported.
    return src.format == IMK_Y8 ? runLines<Direct<1, 2, Y8ToY16>> : nullptr;
}

// IMK_Y16 destinations keep the data width the caller gave them.
void keepDataWidth(uint32_t, uint32_t destination, uint16_t kept)
{
    // Restores the width the destination had before the parameter copy, so describing a Y16
    // destination keeps the caller's data width (8 if it was 0).
    IMK_image_set_parameter(destination, IMK_PARAM_DATA_WIDTH, kept);
}

uint32_t y16WidthCheck(const Converter& c, const tIMK_Image&, const tIMK_Image& dst)
{
    // Checked by the worker on each strip, after the data check; the error is reported under the
    // worker's name, not the export's.
    return dst.data_width < 8 ? fail(c.workerName, IMK_ERR_BAD_PARAMETER, "Grayscale data width must be 8 or more") : 0;
}

Converter rgbConverter(const char* name, const char* worker, uint16_t destination,
                       std::initializer_list<uint16_t> accepted, bool outputAlignment,
                       StripKernel (*kernel)(const tIMK_Image&, const tIMK_Image&))
{
    // Each converter here copies a source already in its destination format, and every one checks
    // the data width of Y16 sources.
    Converter c = makeConverter(name, worker, destination, accepted, {destination}, kUnsupported, kernel);
    c.outputAlignment = outputAlignment;
    c.y16DataWidthCheck = true;
    return c;
}

// The accepted lists leave out the destination format itself, since the copy list handles it.
Converter g_toRgb24 = rgbConverter(
    "IMK_convert_to_RGB24", "IMK_convert_to_RGB24_1_strip", IMK_RGB24,
    {IMK_Y8, IMK_RGB15, IMK_RGB16, IMK_BGR24, IMK_RGBX32, IMK_BGRX32, IMK_XBGR32, IMK_Y16}, false, decodeKernel<Rgb24>);
Converter g_toBgr24 = rgbConverter(
    "IMK_convert_to_BGR24", "IMK_convert_to_BGR24_1_strip", IMK_BGR24,
    {IMK_Y8, IMK_RGB15, IMK_RGB16, IMK_RGB24, IMK_RGBX32, IMK_BGRX32, IMK_XBGR32, IMK_Y16}, false, decodeKernel<Bgr24>);
Converter g_toRgbx32 = rgbConverter("IMK_convert_to_RGBX32", "IMK_convert_to_RGBX32_1_strip", IMK_RGBX32,
                                    {IMK_Y8, IMK_RGB15, IMK_RGB16, IMK_RGB24, IMK_BGRX32, IMK_XBGR32, IMK_Y16}, true,
                                    decodeKernel<Rgbx32>);
Converter g_toBgrx32 = rgbConverter(
    "IMK_convert_to_BGRX32", "IMK_convert_to_BGRX32_1_strip", IMK_BGRX32,
    {IMK_Y8, IMK_RGB15, IMK_RGB16, IMK_RGB24, IMK_BGR24, IMK_RGBX32, IMK_XBGR32, IMK_Y16}, false, decodeKernel<Bgrx32>);
Converter g_toXbgr32 = rgbConverter("IMK_convert_to_XBGR32", "IMK_convert_to_XBGR32_1_strip", IMK_XBGR32,
                                    {IMK_Y8, IMK_RGB15, IMK_RGB16, IMK_RGB24, IMK_RGBX32, IMK_BGRX32, IMK_Y16}, false,
                                    decodeKernel<Xbgr32>);
Converter g_toXrgb32 = rgbConverter("IMK_convert_to_XRGB32", "IMK_convert_to_XRGB32_1_strip", IMK_XRGB32,
                                    {IMK_Y8, IMK_RGB15, IMK_RGB16, IMK_RGB24, IMK_RGBX32, IMK_BGRX32, IMK_Y16}, false,
                                    decodeKernel<Xrgb32>);
// Of the converters in this file, only RGB16 lists RGB8 as a source, and it goes through a direct
// bit rule.
Converter g_toRgb16 =
    rgbConverter("IMK_convert_to_RGB16", "IMK_convert_to_RGB16_1_strip", IMK_RGB16,
                 {IMK_Y8, IMK_RGB8, IMK_RGB15, IMK_RGB24, IMK_BGR24, IMK_RGBX32, IMK_BGRX32, IMK_XBGR32, IMK_Y16}, true,
                 toRgb16Kernel);
// RGB15 does not list RGB16 among its sources.
Converter g_toRgb15 = rgbConverter("IMK_convert_to_RGB15", "IMK_convert_to_RGB15_1_strip", IMK_RGB15,
                                   {IMK_Y8, IMK_RGB24, IMK_BGR24, IMK_RGBX32, IMK_BGRX32, IMK_XBGR32, IMK_Y16}, true,
                                   decodeKernel<Rgb15>);

Converter makeToY8()
{
    Converter c = rgbConverter(
        "IMK_convert_to_Y8", "IMK_convert_to_Y8_1_strip", IMK_Y8,
        {IMK_RGB15, IMK_RGB16, IMK_RGB24, IMK_BGR24, IMK_RGBX32, IMK_BGRX32, IMK_XBGR32, IMK_YUV422, IMK_Y16}, false,
        toY8Kernel);
    // Replaces only the text reported when the source check fails.
    c.corruptMessage = "Corrupt images";
    return c;
}
Converter g_toY8 = makeToY8();

Converter makeToY16()
{
    Converter c =
        rgbConverter("IMK_convert_to_Y16", "IMK_convert_to_Y16_1_strip", IMK_Y16, {IMK_Y8}, true, toY16Kernel);
    c.extras = keepDataWidth;
    c.workerCheck = y16WidthCheck;
    return c;
}
Converter g_toY16 = makeToY16();

} // namespace

// Each export runs its converter through the shared frame under its own name.
IMK_EXPORT_CONVERTER(IMK_convert_to_RGB24, g_toRgb24)
IMK_EXPORT_CONVERTER(IMK_convert_to_BGR24, g_toBgr24)
IMK_EXPORT_CONVERTER(IMK_convert_to_RGBX32, g_toRgbx32)
IMK_EXPORT_CONVERTER(IMK_convert_to_BGRX32, g_toBgrx32)
IMK_EXPORT_CONVERTER(IMK_convert_to_XBGR32, g_toXbgr32)
IMK_EXPORT_CONVERTER(IMK_convert_to_XRGB32, g_toXrgb32)
IMK_EXPORT_CONVERTER(IMK_convert_to_RGB16, g_toRgb16)
IMK_EXPORT_CONVERTER(IMK_convert_to_RGB15, g_toRgb15)
IMK_EXPORT_CONVERTER(IMK_convert_to_Y8, g_toY8)
IMK_EXPORT_CONVERTER(IMK_convert_to_Y16, g_toY16)
