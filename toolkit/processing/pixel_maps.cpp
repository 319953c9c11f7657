// Per-pixel operations: grey threshold, channel extraction from 32-bit pixels
// and the pseudo-colour renderings of grey, YUV 4:2:2 and HSI images. Each
// maps one source pixel to one destination pixel, strip by strip, through one
// shared front end; a table row says what differs between them.
#include "barrier.h"
#include "proc_frame.h"

#include <cstring>

namespace imk::proc {
namespace {

// Each line map reads only its own fields; the rest keep their defaults.
struct MapArgs {
    uint8_t upper = 0, lower = 0; // threshold
    uint32_t shift = 0;           // Data32 to Y8
    uint32_t component = 0;       // XXXX32 to Y8
};

using LineMap = void (*)(const uint8_t* in, uint8_t* out, uint32_t width, const MapArgs& args);

// What an empty source strip produces: copied parameters with the output format set, or a full
// image copy, with or without the format set.
enum class Empty { CopyParametersSetFormat, ImageCopy, ImageCopySetFormat };

// One row per operation, and runPixelMap drives every row the same way. Each row has its own walk,
// so one operation's strip state never mixes with another's.
struct PixelMap {
    const char* name;
    bool (*accepts)(uint16_t format);
    // When true, a wrong format is refused even for an empty strip; when false, an empty strip is
    // handled first and the format is tested only for strips that have lines.
    bool formatTestFirst; // format test before the empty-strip case
    Empty empty;
    uint16_t outFormat; // destination format (0: the source's)
    const char* refusal;
    LineMap map;
    StripWalk walk;
};

bool isY8(uint16_t f) { return f == IMK_Y8; }
bool isData32(uint16_t f) { return f == IMK_RGBX32 || f == IMK_BGRX32 || f == IMK_XBGR32 || f == IMK_XRGB32; }
// Same as isData32 without IMK_XRGB32.
bool isXXXX32(uint16_t f) { return f == IMK_RGBX32 || f == IMK_BGRX32 || f == IMK_XBGR32; }
bool isYUV422(uint16_t f) { return f == IMK_YUV422; }
bool isHSI(uint16_t f) { return f == IMK_HSI; }

// Values at or above upper become 255 and values below lower become 0; others pass unchanged, and
// upper is tested first. Example with upper 200 and lower 50: 220 gives 255, 30 gives 0, 100 stays
// 100.
void thresholdLine(const uint8_t* in, uint8_t* out, uint32_t width, const MapArgs& a)
{
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t p = in[x];
        out[x] = p >= a.upper ? 255 : (p < a.lower ? 0 : p);
    }
}

// Builds each pixel's 32-bit word with byte 0 lowest, shifts it right and keeps the low 8 bits.
// Shift 8 picks byte 1; shift 4 gives the high half of byte 0 below the low half of byte 1.
void data32Line(const uint8_t* in, uint8_t* out, uint32_t width, const MapArgs& a)
{
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = in + 4 * x;
        uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        out[x] = uint8_t(word >> a.shift);
    }
}

// Component 1 to 4 picks byte 0 to 3 of each 4-byte pixel; the public call checks the range.
void xxxx32Line(const uint8_t* in, uint8_t* out, uint32_t width, const MapArgs& a)
{
    for (uint32_t x = 0; x < width; ++x) out[x] = in[4 * x + a.component - 1];
}

// Packs each grey value into a 16-bit word in host byte order: the top 5 bits from p, the middle 6
// bits from a triangle t that peaks at 128, the low 5 bits from 255 - p. Example: 0 gives 0x001F;
// 128 gives t 255 and 0x87EF; 255 gives t 1 and 0xF800.
void y8PseudoLine(const uint8_t* in, uint8_t* out, uint32_t width, const MapArgs&)
{
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t p = in[x];
        uint32_t t = p < 128 ? 2 * p : 255 - (2 * p - 256);
        uint16_t word = uint16_t((p >> 3) << 11 | ((t & 0xFC) >> 2) << 5 | (255 - p) >> 3);
        std::memcpy(out + 2 * x, &word, 2);
    }
}

// Each four-byte Y0 U Y1 V pair becomes two three-byte pixels, (Y0, U, V) and (Y1, U, V); an odd
// last pixel is not written.
void yuvPseudoLine(const uint8_t* in, uint8_t* out, uint32_t width, const MapArgs&)
{
    for (uint32_t pair = 0; pair < width / 2; ++pair) {
        const uint8_t* p = in + 4 * pair;
        uint8_t* o = out + 6 * pair;
        o[0] = p[0], o[1] = p[1], o[2] = p[3];
        o[3] = p[2], o[4] = p[1], o[5] = p[3];
    }
}

// Hue is scaled by 253 / 360, so hues 0 to 359 land on 0 to 252 (180 gives 126); saturation and
// intensity become the second and third bytes.
void hsiPseudoLine(const uint8_t* in, uint8_t* out, uint32_t width, const MapArgs&)
{
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = in + 4 * x;
        uint16_t hue;
        std::memcpy(&hue, p, 2);
        out[3 * x] = uint8_t(uint32_t(hue * 253.0 / 360.0));
        out[3 * x + 1] = p[2];
        out[3 * x + 2] = p[3];
    }
}

// Row fields in order: name, accepted formats, format test before the empty case, empty-strip
// behaviour, destination format, refusal text, line map, walk.
PixelMap gThreshold{"IMK_IP_threshold_grayscale", isY8,          true, Empty::CopyParametersSetFormat, IMK_Y8,
                    "Unsupported image format",   thresholdLine, {}};
PixelMap gData32{"IMK_SPL_Data32_to_Y8",     isData32,   true, Empty::CopyParametersSetFormat, IMK_Y8,
                 "Unsupported image format", data32Line, {}};
PixelMap gXXXX32{"IMK_SPL_XXXX32_to_Y8",     isXXXX32,   false, Empty::ImageCopy, IMK_Y8,
                 "Unsupported image format", xxxx32Line, {}};
PixelMap gY8Pseudo{"IMK_SPL_Y8_to_pseudo_colour", isY8,         false, Empty::ImageCopySetFormat, IMK_RGB16,
                   "Image format must be IMK_Y8", y8PseudoLine, {}};
PixelMap gYUVPseudo{"IMK_SPL_YUV422_to_RGB_pseudo_colour",
                    isYUV422,
                    true,
                    Empty::CopyParametersSetFormat,
                    IMK_RGB24,
                    "Unsupported image format",
                    yuvPseudoLine,
                    {}};
PixelMap gHSIPseudo{"IMK_SPL_HSI_to_RGB_pseudo_colour", isHSI,         true, Empty::CopyParametersSetFormat, IMK_RGB24,
                    "Unsupported image format",         hsiPseudoLine, {}};

// Fills in the destination for an empty source strip as the row's Empty value says; setFormat runs
// only after a successful copy.
uint32_t describeEmpty(PixelMap& op, uint32_t source, uint32_t destination)
{
    uint32_t rc = 0;
    switch (op.empty) {
    case Empty::CopyParametersSetFormat:
        rc = copyParametersKeepLock(source, destination);
        if (rc == 0) rc = setFormat(destination, op.outFormat);
        break;
    case Empty::ImageCopy:
        rc = copyImageKeepLock(source, destination, op.name);
        break;
    case Empty::ImageCopySetFormat:
        rc = copyImageKeepLock(source, destination, op.name);
        if (rc == 0) rc = setFormat(destination, op.outFormat);
        break;
    }
    return rc;
}

// Maps each line of the current strip into a destination strip with the same number of lines,
// allocated through the row's own walk.
uint32_t mapStrip(PixelMap& op, uint32_t source, uint32_t destination, const MapArgs& args)
{
    tIMK_Image* src = record(source);
    if (!src->data) return fail(op.name, IMK_ERR_CORRUPT_IMAGE, "No image data");
    uint32_t rc = allocDestination(destination, src->lines_in_strip, op.walk.dest, op.name);
    if (rc != 0) return rc;
    tIMK_Image* dst = record(destination);
    for (uint32_t y = 0; y < src->lines_in_strip; ++y) op.map(lineOf(src, y), lineOf(dst, y), src->width, args);
    return 0;
}

// Runs the steps in this order: check the source, test the format if formatTestFirst is set,
// handle an empty strip, test the format, then walk. The preparation copies parameters, sets the
// output format and checks the destination, each step only after the previous one succeeds.
uint32_t runPixelMap(PixelMap& op, uint32_t source, uint32_t destination, int mode, const MapArgs& args)
{
    return guardWalk(op.name, op.walk, noReset, [&]() -> uint32_t {
        uint32_t rc = checkOrReport(source, op.name, "Corrupt image");
        if (rc != 0) return rc;
        tIMK_Image* src = record(source);
        if (op.formatTestFirst && !op.accepts(src->format)) return fail(op.name, IMK_ERR_NOT_SUPPORTED, op.refusal);
        if (src->lines_in_strip == 0) return describeEmpty(op, source, destination);
        if (!op.accepts(src->format)) return fail(op.name, IMK_ERR_NOT_SUPPORTED, op.refusal);
        auto prepare = [&]() -> uint32_t {
            uint32_t r = copyParametersKeepLock(source, destination);
            if (r == 0) r = setFormat(destination, op.outFormat);
            if (r == 0) r = checkOrReport(destination, op.name, "Corrupt image");
            return r;
        };
        auto step = [&](const StripPos&) { return mapStrip(op, source, destination, args); };
        return walkStrips(op.walk, source, destination, mode, prepare, step, noReset);
    });
}

} // namespace
} // namespace imk::proc

using namespace imk::proc;

IMK_API uint32_t IMK_IP_threshold_grayscale(uint32_t source, uint32_t destination, uint8_t upper, uint8_t lower,
                                            uint16_t mode)
{
    return imk::Guarded("IMK_IP_threshold_grayscale", [&]() -> uint32_t {
        MapArgs args;
        args.upper = upper;
        args.lower = lower;
        return runPixelMap(gThreshold, source, destination, mode, args);
    });
}

IMK_API uint32_t IMK_SPL_Data32_to_Y8(uint32_t source, uint32_t destination, uint16_t shift, int16_t mode)
{
    return imk::Guarded("IMK_SPL_Data32_to_Y8", [&]() -> uint32_t {
        MapArgs args;
        // The shift is reduced modulo 32 so the shift in data32Line stays defined; 40 acts as 8.
        args.shift = shift % 32u;
        return runPixelMap(gData32, source, destination, mode, args);
    });
}

IMK_API uint32_t IMK_SPL_XXXX32_to_Y8(uint32_t source, uint32_t destination, uint16_t component, int16_t mode)
{
    return imk::Guarded("IMK_SPL_XXXX32_to_Y8", [&]() -> uint32_t {
        // The component is checked here, before the shared front end, so xxxx32Line only reads
        // bytes 0 to 3 of a pixel.
        if (component < 1 || component > 4)
            return imk::fail(gXXXX32.name, IMK_ERR_BAD_PARAMETER, "Component must be 1 to 4");
        MapArgs args;
        args.component = component;
        return runPixelMap(gXXXX32, source, destination, mode, args);
    });
}

// The third argument is ignored.
IMK_API uint32_t IMK_SPL_Y8_to_pseudo_colour(uint32_t source, uint32_t destination, uint16_t /*reserved*/, int16_t mode)
{
    return imk::Guarded("IMK_SPL_Y8_to_pseudo_colour",
                        [&]() -> uint32_t { return runPixelMap(gY8Pseudo, source, destination, mode, MapArgs{}); });
}

IMK_API uint32_t IMK_SPL_YUV422_to_RGB_pseudo_colour(uint32_t source, uint32_t destination, int16_t mode)
{
    return imk::Guarded("IMK_SPL_YUV422_to_RGB_pseudo_colour",
                        [&]() -> uint32_t { return runPixelMap(gYUVPseudo, source, destination, mode, MapArgs{}); });
}

IMK_API uint32_t IMK_SPL_HSI_to_RGB_pseudo_colour(uint32_t source, uint32_t destination, int16_t mode)
{
    return imk::Guarded("IMK_SPL_HSI_to_RGB_pseudo_colour",
                        [&]() -> uint32_t { return runPixelMap(gHSIPseudo, source, destination, mode, MapArgs{}); });
}
