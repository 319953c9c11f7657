// The 3x3 integer filter of Y8 and RGB24 images. An output line needs the
// source lines above and below it, so the filter delivers its output behind
// the strips it receives and carries the last two source lines of each strip
// into the next call. Any strip size works, one line included: a line is
// delivered as soon as the line below it has arrived.
#include "proc_frame.h"

#include <cstring>
#include <limits>
#include <vector>

namespace imk::proc {
namespace {

constexpr const char* kName = "IMK_IP_filter_3x3";

struct Kernel {
    int32_t k[9];
    int64_t divisor;
    bool narrow;  // every sum fits 32 bits
};

template <class Acc>
inline uint8_t filterSample(const uint8_t* a, const uint8_t* m, const uint8_t* b, size_t i,
                            size_t d, const int32_t* k, Acc divisor) {
    Acc s = Acc(k[0]) * a[i - d] + Acc(k[1]) * a[i] + Acc(k[2]) * a[i + d] +
            Acc(k[3]) * m[i - d] + Acc(k[4]) * m[i] + Acc(k[5]) * m[i + d] +
            Acc(k[6]) * b[i - d] + Acc(k[7]) * b[i] + Acc(k[8]) * b[i + d];
    Acc v = s / divisor;
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

template <class Acc>
void filterInterior(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out,
                    size_t from, size_t to, size_t d, const int32_t* k, Acc divisor) {
    for (size_t i = from; i < to; ++i) out[i] = filterSample<Acc>(a, m, b, i, d, k, divisor);
}

}  // namespace

// Filters one line from the lines above (a), its own (m) and below (b): the
// first and the last pixel are copied, every other sample is the kernel's
// weighted sum divided by the kernel's sum, truncated and clamped to 0..255.
void filterLine3x3(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out,
                   uint32_t width, uint32_t bytesPerPixel, const Kernel& kernel) {
    size_t d = bytesPerPixel, rowBytes = size_t(width) * d;
    std::memcpy(out, m, rowBytes);
    if (width < 3) return;
    if (kernel.narrow)
        filterInterior<int32_t>(a, m, b, out, d, rowBytes - d, d, kernel.k,
                                int32_t(kernel.divisor));
    else
        filterInterior<int64_t>(a, m, b, out, d, rowBytes - d, d, kernel.k, kernel.divisor);
}

namespace {

struct FilterState {
    StripWalk walk;
    std::vector<uint8_t> kept;   // the last two source lines received, in order
    uint32_t keptLines = 0;      // 0, 1 or 2
    uint32_t delivered = 0;      // output lines delivered so far
} gFilter;

void resetFilter() {
    gFilter.kept.clear();
    gFilter.kept.shrink_to_fit();
    gFilter.keptLines = 0;
    gFilter.delivered = 0;
}

bool makeKernel(const int32_t* weights, Kernel& kernel) {
    int64_t sum = 0, absSum = 0;
    for (int i = 0; i < 9; ++i) {
        kernel.k[i] = weights[i];
        sum += weights[i];
        absSum += weights[i] < 0 ? -int64_t(weights[i]) : weights[i];
    }
    // The divisor is the weights' sum as a signed 32-bit number.
    kernel.divisor = int32_t(uint32_t(sum));
    if (kernel.divisor == 0) return false;
    kernel.narrow = absSum * 255 <= std::numeric_limits<int32_t>::max() && kernel.divisor != -1;
    return true;
}

uint32_t filterStrip(uint32_t source, uint32_t destination, const StripPos& pos,
                     const Kernel& kernel) {
    tIMK_Image* src = record(source);
    tIMK_Image* dst = record(destination);
    const uint32_t c = pos.first, n = pos.lines, H = src->height;
    const uint32_t bpp = src->format == IMK_RGB24 ? 3 : 1;
    const size_t bpl = src->bytes_per_line;
    if (n && !src->data) return fail(kName, IMK_ERR_CORRUPT_IMAGE, "No image data");

    // Source line i of the window [c - keptLines, c + n).
    auto row = [&](uint32_t i) -> const uint8_t* {
        if (i >= c) return src->data + size_t(i - c) * bpl;
        return gFilter.kept.data() + size_t(i - (c - gFilter.keptLines)) * bpl;
    };
    const uint32_t from = gFilter.delivered;
    const uint32_t to = pos.last ? H : (c + n >= 1 ? c + n - 1 : 0);
    const uint32_t count = to > from ? to - from : 0;
    uint32_t rc = allocDestination(destination, count, gFilter.walk.dest, kName);
    if (rc != 0) return rc;
    for (uint32_t y = from; y < to; ++y) {
        uint8_t* out = lineOf(dst, y - from);
        if (y == 0 || y + 1 == H)
            std::memcpy(out, row(y), size_t(src->width) * bpp);
        else
            filterLine3x3(row(y - 1), row(y), row(y + 1), out, src->width, bpp, kernel);
    }
    gFilter.delivered = to;

    // Keep the last two lines of the window for the next strip.
    if (!pos.last) {
        uint32_t end = c + n, keep = end < 2 ? end : 2;
        std::vector<uint8_t> next(2 * bpl);
        for (uint32_t k = 0; k < keep; ++k)
            std::memcpy(next.data() + k * bpl, row(end - keep + k), bpl);
        gFilter.kept.swap(next);
        gFilter.keptLines = keep;
    }
    return 0;
}

}  // namespace
}  // namespace imk::proc

using namespace imk::proc;

IMK_API uint32_t IMK_IP_filter_3x3(uint32_t source, uint32_t destination, const int32_t* kernel,
                                   int16_t mode) {
    return guardWalk(gFilter.walk, resetFilter, [&]() -> uint32_t {
        uint32_t rc = checkOrReport(source, kName, "Corrupt image");
        if (rc != 0) return rc;
        tIMK_Image* src = imk::record(source);
        if (src->format != IMK_RGB24 && src->format != IMK_Y8)
            return imk::fail(kName, IMK_ERR_NOT_SUPPORTED, "Supports RGB24 & Y8 only");
        if (src->lines_in_strip == 0) return copyParametersKeepLock(source, destination);
        if (!kernel) return imk::fail(kName, IMK_ERR_BAD_PARAMETER, "Kernel pointer is NULL");
        Kernel k;
        if (!makeKernel(kernel, k))
            return imk::fail(kName, IMK_ERR_BAD_PARAMETER, "Kernel weights sum to 0");
        auto prepare = [&]() -> uint32_t {
            uint32_t r = copyParametersKeepLock(source, destination);
            if (r == 0) r = checkOrReport(destination, kName, "Corrupt image");
            return r;
        };
        auto step = [&](const StripPos& pos) { return filterStrip(source, destination, pos, k); };
        return walkStrips(gFilter.walk, source, destination, mode, prepare, step, resetFilter);
    });
}
