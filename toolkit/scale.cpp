// Bilinear scaling of Y8 and RGB24 images in 13-bit fixed point, one strip of
// source lines at a time. Output line j samples source position j x ys; it is
// delivered by the first strip that holds the source lines it needs (its
// line, and the line below when it falls between two), the last source line
// of each strip being carried, horizontally scaled, into the next call.
#include "proc_frame.h"

#include <cstring>
#include <new>
#include <vector>

namespace imk::proc {
namespace {

constexpr const char* kName = "IMK_IP_scale";
constexpr const char* kStripName = "IMK_IP_scale_1_strip";
constexpr const char* kNoMemory = "Malloc fail - no memory?";
constexpr uint32_t kOne = 8192;  // one source pixel or line in 13-bit fixed point

// (((256 - f) x a) >> 8) + ((f x b) >> 8): each term rounded down on its own,
// exactly as the weight table of the fixed-point scaler gives it.
inline uint8_t blend(uint32_t a, uint32_t b, uint32_t f) {
    return uint8_t((((256 - f) * a) >> 8) + ((f * b) >> 8));
}

struct ScaleState {
    StripWalk walk;
    uint32_t newWidth = 0, newHeight = 0;
    uint32_t xs = 0, ys = 0;
    uint32_t delivered = 0;            // output lines delivered (D)
    std::vector<uint32_t> left;        // per output sample: byte offset of the left sample
    std::vector<uint32_t> right;       // ... of the right sample (the last pixel repeats)
    std::vector<uint8_t> weight;       // ... horizontal weight f
    Memory carried;                    // last source line of the previous strip, scaled
} gScale;

void resetScale() {
    gScale.delivered = 0;
    gScale.carried.reset();
}

void planColumns(uint32_t srcWidth, uint32_t bpp) {
    size_t samples = size_t(gScale.newWidth) * bpp;
    gScale.left.resize(samples);
    gScale.right.resize(samples);
    gScale.weight.resize(samples);
    for (uint32_t i = 0; i < gScale.newWidth; ++i) {
        uint64_t p = uint64_t(i) * gScale.xs;
        uint32_t k = uint32_t(p >> 13), f = uint32_t(p >> 5) & 255;
        uint32_t k1 = k + 1 < srcWidth ? k + 1 : srcWidth - 1;
        for (uint32_t s = 0; s < bpp; ++s) {
            gScale.left[size_t(i) * bpp + s] = k * bpp + s;
            gScale.right[size_t(i) * bpp + s] = k1 * bpp + s;
            gScale.weight[size_t(i) * bpp + s] = uint8_t(f);
        }
    }
}

IMK_VECTORISE void scaleRow(const uint8_t* __restrict in, uint8_t* __restrict out) {
    const size_t n = gScale.left.size();
    const uint32_t* l = gScale.left.data();
    const uint32_t* r = gScale.right.data();
    const uint8_t* w = gScale.weight.data();
    for (size_t i = 0; i < n; ++i) out[i] = blend(in[l[i]], in[r[i]], w[i]);
}

IMK_VECTORISE void blendRows(const uint8_t* __restrict a, const uint8_t* __restrict b,
                             uint8_t* __restrict out, size_t n, uint32_t f) {
    if (f == 0) {
        std::memcpy(out, a, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) out[i] = blend(a[i], b[i], f);
}

uint32_t scaleStrip(uint32_t source, uint32_t destination, const StripPos& pos) {
    tIMK_Image* src = record(source);
    if (!src->data) return fail(kStripName, IMK_ERR_CORRUPT_IMAGE, "No image data");
    const uint32_t c = pos.first, n = pos.lines;
    const uint32_t bpp = src->format == IMK_RGB24 ? 3 : 1;
    const size_t rowBytes = size_t(gScale.newWidth) * bpp;

    // Output lines whose source lines are all here: line q, and q + 1 when
    // the position falls between lines.
    const uint64_t lastRow = uint64_t(c) + n - 1;
    uint32_t m = 0;
    for (uint32_t j = gScale.delivered; j < gScale.newHeight; ++j) {
        uint64_t p = uint64_t(j) * gScale.ys;
        uint64_t needs = (p >> 13) + ((p & (kOne - 1)) ? 1 : 0);
        if (needs > lastRow) break;
        ++m;
    }

    // Source lines are scaled horizontally when first needed; the n bytes
    // after the scaled lines mark those done.
    Memory scaled = allocateMemory(size_t(n) * rowBytes + n);
    if (!scaled) return fail(kStripName, IMK_ERR_NO_MEMORY, kNoMemory);
    uint8_t* ready = scaled.get() + size_t(n) * rowBytes;
    std::memset(ready, 0, n);
    auto row = [&](uint64_t q) -> const uint8_t* {
        if (q < c) return gScale.carried.get();  // q == c - 1
        const uint32_t r = uint32_t(q - c);
        uint8_t* line = scaled.get() + size_t(r) * rowBytes;
        if (!ready[r]) scaleRow(lineOf(src, r), line), ready[r] = 1;
        return line;
    };

    uint32_t rc = allocDestination(destination, m, gScale.walk.dest, kStripName, kNoMemory);
    if (rc != 0) return rc;
    tIMK_Image* dst = record(destination);
    for (uint32_t k = 0; k < m; ++k) {
        uint64_t p = uint64_t(gScale.delivered + k) * gScale.ys;
        uint64_t q = p >> 13;
        uint32_t fy = uint32_t(p >> 5) & 255;
        const uint8_t* below = (p & (kOne - 1)) ? row(q + 1) : row(q);
        blendRows(row(q), below, lineOf(dst, k), rowBytes, fy);
    }
    // The next strip may need this strip's last line.
    if (!pos.last) {
        Memory carried = allocateMemory(rowBytes);
        if (!carried) return fail(kStripName, IMK_ERR_NO_MEMORY, kNoMemory);
        std::memcpy(carried.get(), row(uint64_t(c) + n - 1), rowBytes);
        gScale.carried = std::move(carried);
    }
    gScale.delivered += m;
    return 0;
}

uint32_t prepareScale(uint32_t source, uint32_t destination, uint32_t newWidth,
                      uint32_t newHeight) {
    tIMK_Image* src = record(source);
    gScale.newWidth = newWidth;
    gScale.newHeight = newHeight;
    gScale.xs = uint32_t((uint64_t(src->width) << 13) / newWidth);
    gScale.ys = newHeight > 1 ? uint32_t((uint64_t(src->height - 1) << 13) / (newHeight - 1)) : 0;
    uint32_t rc = copyParametersKeepLock(source, destination);
    if (rc != 0) return rc;
    tIMK_Image* dst = record(destination);
    dst->width = newWidth;
    dst->height = newHeight;
    rc = checkOrReport(destination, kName, "Corrupt image");
    if (rc != 0) return rc;
    try {
        planColumns(src->width, src->format == IMK_RGB24 ? 3 : 1);
    } catch (const std::bad_alloc&) {
        return fail(kName, IMK_ERR_NO_MEMORY, kNoMemory);
    }
    return 0;
}

// New sizes whose steps have no divisor, or fall to 0 (a step below one
// 8192th of a pixel), or do not fit the 32-bit positions are refused.
bool stepsBounded(const tIMK_Image* src, uint32_t newWidth, uint32_t newHeight) {
    if (newWidth == 0 || newHeight == 0 || src->width == 0 || src->height == 0) return false;
    if ((uint64_t(src->width) << 13) > 0xFFFFFFFFull) return false;
    if ((uint64_t(src->width) << 13) / newWidth == 0) return false;
    if (newHeight > 1 && src->height > 1 &&
        (uint64_t(src->height - 1) << 13) / (newHeight - 1) == 0)
        return false;
    return true;
}

}  // namespace
}  // namespace imk::proc

using namespace imk::proc;

IMK_API uint32_t IMK_IP_scale(uint32_t source, uint32_t destination, uint32_t newWidth,
                              uint32_t newHeight, uint16_t mode) {
    return guardWalk(gScale.walk, resetScale, [&]() -> uint32_t {
        uint32_t rc = checkOrReport(source, kName, "Corrupt image");
        if (rc != 0) return rc;
        tIMK_Image* src = imk::record(source);
        if (src->format != IMK_RGB24 && src->format != IMK_Y8)
            return imk::fail(kName, IMK_ERR_NOT_SUPPORTED, "Supports RGB24 & Y8 only");
        if (src->width == newWidth && src->height == newHeight)
            return copyImageKeepLock(source, destination, kName);
        if (src->lines_in_strip == 0) return copyParametersKeepLock(source, destination);
        if (!gScale.walk.state.running && !stepsBounded(src, newWidth, newHeight))
            return imk::fail(kName, IMK_ERR_BAD_PARAMETER, "Scale factor out of range");
        auto prepare = [&] { return prepareScale(source, destination, newWidth, newHeight); };
        auto step = [&](const StripPos& pos) { return scaleStrip(source, destination, pos); };
        return walkStrips(gScale.walk, source, destination, mode, prepare, step, resetScale);
    });
}
