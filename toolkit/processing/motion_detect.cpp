// Motion detection: two images are compared through a subsampled correlation
// of their grey (or luma) samples, and the change of that correlation from a
// remembered reference is reported as a percentage.
#include "barrier.h"
#include "proc_frame.h"

#include <cstdlib>

namespace imk::proc {
namespace {

constexpr const char* kName = "IMK_IP_motion_detect";

int32_t gReference = 0; // process-wide reference correlation

// Byte offset of the sample at column x: the grey byte, or the luma byte of
// the pixel in a Y0 U Y1 V pair.
inline size_t sampleOffset(uint16_t format, uint32_t x) { return format == IMK_YUV422 ? 2 * size_t(x) : size_t(x); }

int32_t correlate(const tIMK_Image* a, const tIMK_Image* b, uint32_t step, bool& sampled)
{
    uint32_t s = 0; // wraps like the signed 32-bit sum it stands for
    sampled = false;
    for (uint32_t y = 0; y < a->height; y += step) {
        const uint8_t* la = lineOf(a, y);
        const uint8_t* lb = lineOf(b, y);
        sampled = true;
        for (uint32_t x = 0; x < a->width; x += step) {
            size_t o = sampleOffset(a->format, x);
            int32_t pa = int32_t(la[o] & 0xFC) - 128, pb = int32_t(lb[o] & 0xFC) - 128;
            s += uint32_t(pa * pb);
        }
    }
    return int32_t(s);
}

} // namespace
} // namespace imk::proc

using namespace imk::proc;

IMK_API uint32_t IMK_IP_motion_detect(uint32_t imageA, uint32_t imageB, int32_t threshold, int32_t step,
                                      uint32_t* result)
{
    return imk::Guarded("IMK_IP_motion_detect", [&]() -> uint32_t {
        uint32_t rc = checkOrReport(imageA, kName, "Corrupt image");
        if (rc == 0) rc = checkOrReport(imageB, kName, "Corrupt image");
        if (rc != 0) return rc;
        tIMK_Image* a = imk::record(imageA);
        tIMK_Image* b = imk::record(imageB);
        if (a->lines_in_strip == 0 || b->lines_in_strip == 0) return 0;
        if (a->format != IMK_Y8 && a->format != IMK_YUV422)
            return imk::fail(kName, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        if (!result) return imk::fail(kName, IMK_ERR_BAD_PARAMETER, "Result pointer is NULL");
        if (b->format != a->format) {
            *result = 0;
            return imk::fail(kName, IMK_ERR_NOT_SUPPORTED | 1, "Both images must be the same");
        }
        if (b->width != a->width || b->height != a->height || a->lines_in_strip != a->height ||
            b->lines_in_strip != b->height || !a->data || !b->data) {
            *result = 0;
            return imk::fail(kName, IMK_ERR_NOT_SUPPORTED | 1, "Both images must be the same");
        }
        if (step <= 0) return imk::fail(kName, IMK_ERR_BAD_PARAMETER, "Step must be above 0");

        bool sampled = false;
        int32_t s = correlate(a, b, uint32_t(step), sampled);
        if (s == 0 || !sampled)
            s = 1;
        else if (s > 16777216)
            s >>= 7;
        int64_t change = std::llabs(100 - (int64_t(gReference) * 100) / s);
        *result = uint32_t(change);
        if (change > threshold) gReference = s;
        if (gReference == 0) {
            gReference = s;
            *result = 0;
        }
        return 0;
    });
}
