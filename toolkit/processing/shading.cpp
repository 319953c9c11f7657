// Shading (flat-field) correction of Y16 images: offset and gain images are
// generated from a black and a white reference, then applied to stretch the
// range between the references to the full 16-bit scale. Gains are 4.12
// fixed point; a pixel whose white is not far enough above its black for a
// gain below 16 gets the largest gain, 0xFFFF.
#include "barrier.h"
#include "proc_frame.h"

#include <cstring>

namespace imk::proc {
namespace {

inline uint16_t sampleAt(const tIMK_Image* img, uint32_t x, uint32_t y)
{
    uint16_t v;
    std::memcpy(&v, lineOf(img, y) + 2 * size_t(x), 2);
    return v;
}

inline void storeAt(tIMK_Image* img, uint32_t x, uint32_t y, uint16_t v)
{
    std::memcpy(lineOf(img, y) + 2 * size_t(x), &v, 2);
}

} // namespace

// Gain of one pixel: 65535 / (white - black) in 4.12 fixed point, saturated.
uint16_t shadingGain(int32_t white, int32_t black)
{
    int32_t d = white - black;
    if (d <= 0) return 0xFFFF;
    double g = 65535.0 / d;
    uint32_t i = uint32_t(g);
    if (i > 15) return 0xFFFF;
    uint32_t f = uint32_t((g - i) * 4096.0);
    uint32_t gain = i * 4096 + f;
    return gain > 0xFFFF ? 0xFFFF : uint16_t(gain);
}

// The corrected value: (gain x (input - offset)) >> 12, at most 65535.
uint16_t shadingApply(uint16_t input, uint16_t offset, uint16_t gain)
{
    uint32_t d = input >= offset ? uint32_t(input - offset) : 0;
    uint32_t v = (uint32_t(gain) * d) >> 12;
    return v > 0xFFFF ? 0xFFFF : uint16_t(v);
}

namespace {

// The images an operation reads pixel by pixel must be whole (one strip) and
// of one size.
bool sameWholeGeometry(const tIMK_Image* a, const tIMK_Image* b)
{
    return a->width == b->width && a->height == b->height && a->lines_in_strip == a->height &&
           b->lines_in_strip == b->height && a->data && b->data;
}

} // namespace
} // namespace imk::proc

using namespace imk::proc;

IMK_API uint32_t IMK_IP_ShadingCorrection_Generate(uint32_t black, uint32_t white, uint32_t offset, uint32_t gain)
{
    return imk::Guarded("IMK_IP_ShadingCorrection_Generate", [&]() -> uint32_t {
        const char* name = "IMK_IP_ShadingCorrection_Generate";
        uint32_t rc = checkOrReport(black, name, "Corrupt image - hBlackRefImage");
        if (rc == 0) rc = checkOrReport(white, name, "Corrupt image - hWhiteRefImage");
        if (rc != 0) return rc;
        DestMemory gainMemory = probeDestination(gain);
        rc = copyParametersKeepLock(black, gain);
        if (rc == 0) rc = imk::setFormat(gain, IMK_Y16);
        if (rc == 0) rc = checkOrReport(gain, name, "Corrupt image - hGainImage");
        if (rc != 0) return rc;
        tIMK_Image* b = imk::record(black);
        tIMK_Image* w = imk::record(white);
        if (b->format != IMK_Y16) return imk::fail(name, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        if (w->format != IMK_Y16) return imk::fail(name, IMK_ERR_NOT_SUPPORTED | 1, "Unsupported image format");
        if (!sameWholeGeometry(b, w))
            return imk::fail(name, IMK_ERR_BAD_PARAMETER, "Reference images must be whole and of one size");
        rc = copyImageKeepLock(black, offset, name);
        if (rc != 0) return rc;
        rc = allocDestination(gain, imk::record(gain)->height, gainMemory, name);
        if (rc != 0) return rc;
        tIMK_Image* g = imk::record(gain);
        for (uint32_t y = 0; y < w->height; ++y)
            for (uint32_t x = 0; x < w->width; ++x) storeAt(g, x, y, shadingGain(sampleAt(w, x, y), sampleAt(b, x, y)));
        return 0;
    });
}

IMK_API uint32_t IMK_IP_ShadingCorrection(uint32_t input, uint32_t output, uint32_t offset, uint32_t gain)
{
    return imk::Guarded("IMK_IP_ShadingCorrection", [&]() -> uint32_t {
        const char* name = "IMK_IP_ShadingCorrection";
        uint32_t rc = checkOrReport(input, name, "Corrupt image - hInImage");
        if (rc == 0) rc = checkOrReport(offset, name, "Corrupt image - hOffsetRefImage");
        if (rc == 0) rc = checkOrReport(gain, name, "Corrupt image - hGainRefImage");
        if (rc != 0) return rc;
        DestMemory outMemory = probeDestination(output);
        rc = copyParametersKeepLock(input, output);
        if (rc == 0) rc = checkOrReport(output, name, "Corrupt image - hOutImage");
        if (rc != 0) return rc;
        tIMK_Image* in = imk::record(input);
        tIMK_Image* off = imk::record(offset);
        tIMK_Image* g = imk::record(gain);
        if (in->format != IMK_Y16) return imk::fail(name, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        if (off->format != IMK_Y16) return imk::fail(name, IMK_ERR_NOT_SUPPORTED | 1, "Unsupported image format");
        if (g->format != IMK_Y16) return imk::fail(name, IMK_ERR_NOT_SUPPORTED | 2, "Unsupported image format");
        if (!sameWholeGeometry(in, off) || !sameWholeGeometry(in, g))
            return imk::fail(name, IMK_ERR_BAD_PARAMETER, "Images must be whole and of one size");
        rc = allocDestination(output, in->height, outMemory, name);
        if (rc != 0) return rc;
        tIMK_Image* out = imk::record(output);
        for (uint32_t y = 0; y < in->height; ++y)
            for (uint32_t x = 0; x < in->width; ++x)
                storeAt(out, x, y, shadingApply(sampleAt(in, x, y), sampleAt(off, x, y), sampleAt(g, x, y)));
        return 0;
    });
}
