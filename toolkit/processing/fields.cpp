// Field and frame operations: two field images interleaved into a frame, a
// frame built from one field by one of four interpolation schemes, and a
// frame stored as two fields one after the other interleaved.
//
// Field words 4 and 5 name the order of the two stored fields: with 5 the
// first half of the lines goes to the even frame lines (the first field is
// stored first), with 4 the second half does.
#include "barrier.h"
#include "proc_frame.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace imk::proc {
namespace {

// IMK_SPL_2fields_to_frame walks the first field's strips, and interleaveStrip puts each strip's
// lines of both fields on alternate frame lines. IMK_SPL_field_to_frame needs the whole field:
// buildFrame copies its lines to the frame lines of its parity and fills the rest with
// interpolateLine, which uses the neighbour layout from samplesOf. IMK_SPL_interlace_frame
// collects strips in gInterlace and reorders the two stored halves once the last strip has
// arrived.
constexpr uint32_t kFieldSecond = 2;
constexpr uint32_t kStoredSecondFirst = 4;
constexpr uint32_t kStoredFirstFirst = 5;

// Returns 1 only for an image flagged as a field whose field word is 2, so second fields go to odd
// frame lines; anything else counts as parity 0.
uint32_t parityOf(const tIMK_Image* field)
{
    return (field->flags & IMK_FLAG_FIELD) && field->field == kFieldSecond ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Two fields to a frame

StripWalk gTwoFieldsWalk;

uint32_t interleaveStrip(uint32_t first, uint32_t second, uint32_t frame, const StripPos& pos)
{
    const char* name = "IMK_SPL_2fields_to_frame";
    tIMK_Image* f1 = record(first);
    tIMK_Image* f2 = record(second);
    if (!f1->data || !f2->data) return fail(name, IMK_ERR_CORRUPT_IMAGE, "No image data");
    // The walk follows the first field, so the second field must hold at least this strip's lines.
    if (f2->lines_in_strip < pos.lines) return fail(name, IMK_ERR_BAD_PARAMETER, "Fields must be of one size");
    uint32_t rc = allocDestination(frame, 2 * pos.lines, gTwoFieldsWalk.dest, name);
    if (rc != 0) return rc;
    tIMK_Image* fr = record(frame);
    const tIMK_Image* even = parityOf(f1) ? f2 : f1;
    const tIMK_Image* odd = parityOf(f1) ? f1 : f2;
    // Line length comes from the first field; the entry point rejects a second field with
    // different bytes per line.
    const size_t n = f1->bytes_per_line;
    for (uint32_t k = 0; k < pos.lines; ++k) {
        std::memcpy(lineOf(fr, 2 * k), lineOf(even, k), n);
        std::memcpy(lineOf(fr, 2 * k + 1), lineOf(odd, k), n);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// One field to a frame

struct SampleLayout {
    uint32_t unit;    // bytes per pixel (per pair for YUV 4:2:2)
    uint32_t samples; // interpolated samples per unit
};

// Per sample of a line: byte offset, distance to the same sample of the
// neighbouring pixel, and whether it is an edge sample (first or last pixel).
struct LineSample {
    uint32_t offset, distance;
    bool edge;
};

// Each sample points at its neighbour d bytes away on the same line. For YUV 4:2:2, luma sits at
// offsets 0, 2, 4, 6 and so on with d = 2, and chroma at bytes 1 and 3 of each pair with d = 4.
// BGRX32 lists three of its four bytes, and an odd YUV width leaves its last pixel unlisted.
std::vector<LineSample> samplesOf(uint16_t format, uint32_t width)
{
    std::vector<LineSample> out;
    auto pixels = [&](uint32_t unit, uint32_t count) {
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t s = 0; s < count; ++s) out.push_back({x * unit + s, unit, x == 0 || x + 1 == width});
    };
    switch (format) {
    case IMK_Y8:
        pixels(1, 1);
        break;
    case IMK_RGB24:
    case IMK_BGR24:
        pixels(3, 3);
        break;
    case IMK_BGRX32:
        pixels(4, 3);
        break;
    case IMK_YUV422: {
        const uint32_t pairs = width / 2;
        for (uint32_t x = 0; x < 2 * pairs; ++x) // luma: neighbouring pixels
            out.push_back({(x / 2) * 4 + (x % 2) * 2, 2, x == 0 || x + 1 == 2 * pairs});
        for (uint32_t g = 0; g < pairs; ++g) // chroma: neighbouring pairs
            for (uint32_t s : {1u, 3u}) out.push_back({g * 4 + s, 4, g == 0 || g + 1 == pairs});
        break;
    }
    default:
        break;
    }
    return out;
}

// Sorts the caller's array in place and averages the two middle values, truncating: 10, 20, 30,
// 40, 50, 60 gives 35.
inline uint8_t median6(uint8_t v[6])
{
    std::sort(v, v + 6);
    return uint8_t((v[2] + v[3]) / 2);
}

void interpolateLine(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes,
                     const std::vector<LineSample>& samples, uint32_t scheme)
{
    // Scheme 1 repeats the line above; scheme 2 averages every byte of the two lines, padding
    // included.
    if (scheme == 1) {
        std::memcpy(out, a, bytes);
        return;
    }
    if (scheme == 2) {
        for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t((a[i] + b[i]) / 2);
        return;
    }
    std::memcpy(out, a, bytes); // bytes that are not samples (the fourth of BGRX32, padding)
    for (const LineSample& s : samples) {
        const uint32_t i = s.offset, d = s.distance;
        // Edge samples take the plain average in schemes 3 and 4, because the first and last pixel
        // have no neighbour at i - d or i + d.
        if (s.edge) {
            out[i] = uint8_t((a[i] + b[i]) / 2);
        } else if (scheme == 3) {
            // The weights sum to 4 x 75 + 2 x 105 = 510 and are divided by 512, so a flat area of
            // 100 gives 51000 >> 9 = 99. The largest possible sum, 130050, fits an int.
            out[i] = uint8_t((75 * (a[i - d] + a[i + d] + b[i - d] + b[i + d]) + 105 * (a[i] + b[i])) >> 9);
        } else {
            uint8_t v[6] = {a[i - d], a[i], a[i + d], b[i - d], b[i], b[i + d]};
            out[i] = median6(v);
        }
    }
}

bool fieldFormat(uint16_t f)
{
    return f == IMK_Y8 || f == IMK_RGB24 || f == IMK_BGR24 || f == IMK_BGRX32 || f == IMK_YUV422;
}

void buildFrame(const tIMK_Image* field, tIMK_Image* frame, uint32_t scheme)
{
    const uint32_t n = field->height, p = parityOf(field);
    const size_t bytes = field->bytes_per_line;
    const std::vector<LineSample> samples = samplesOf(field->format, field->width);
    for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(lineOf(frame, 2 * i + p), lineOf(field, i), bytes);
        if (i + 1 < n)
            interpolateLine(lineOf(field, i), lineOf(field, i + 1), lineOf(frame, 2 * i + p + 1), bytes, samples,
                            scheme);
    }
    // Without this guard, n - 1 would wrap round for an empty field.
    if (n == 0) return;
    if (p == 0)
        std::memcpy(lineOf(frame, 2 * n - 1), lineOf(field, n - 1), bytes);
    else
        std::memcpy(lineOf(frame, 0), lineOf(field, 0), bytes);
}

// ---------------------------------------------------------------------------
// Interlace a frame stored as two fields

struct InterlaceState {
    StripWalk walk;
    std::vector<uint8_t> gathered;
} gInterlace;

void resetInterlace()
{
    gInterlace.gathered.clear();
    gInterlace.gathered.shrink_to_fit();
}

uint32_t interlaceStrip(uint32_t source, uint32_t destination, const StripPos& pos)
{
    const char* name = "IMK_SPL_interlace_frame";
    tIMK_Image* src = record(source);
    if (!src->data) return fail(name, IMK_ERR_CORRUPT_IMAGE, "No image data");
    const size_t bpl = src->bytes_per_line;
    // A single strip that covers the whole image is read in place, without gathering.
    const bool whole = pos.first == 0 && pos.last;
    if (!whole) {
        gInterlace.gathered.insert(gInterlace.gathered.end(), src->data, src->data + size_t(pos.lines) * bpl);
        // Earlier strips deliver no lines: the halves can only be interleaved once all stored
        // lines are present.
        if (!pos.last) return allocDestination(destination, 0, gInterlace.walk.dest, name);
    }
    const uint8_t* in = whole ? src->data : gInterlace.gathered.data();
    const uint32_t H = src->height, h = H / 2;
    uint32_t rc = allocDestination(destination, H, gInterlace.walk.dest, name);
    if (rc != 0) return rc;
    tIMK_Image* dst = record(destination);
    const bool firstHalfEven = src->field != kStoredSecondFirst;
    const size_t evenFrom = firstHalfEven ? 0 : h, oddFrom = firstHalfEven ? h : 0;
    for (uint32_t k = 0; k < h; ++k) {
        std::memcpy(lineOf(dst, 2 * k), in + (evenFrom + k) * bpl, bpl);
        std::memcpy(lineOf(dst, 2 * k + 1), in + (oddFrom + k) * bpl, bpl);
    }
    if (H % 2) std::memcpy(lineOf(dst, H - 1), in + size_t(H - 1) * bpl, bpl);
    dst->field = 0;
    return 0;
}

} // namespace
} // namespace imk::proc

using namespace imk::proc;

IMK_API uint32_t IMK_SPL_2fields_to_frame(uint32_t first, uint32_t second, uint32_t frame, int16_t mode)
{
    return guardWalk("IMK_SPL_2fields_to_frame", gTwoFieldsWalk, noReset, [&]() -> uint32_t {
        const char* name = "IMK_SPL_2fields_to_frame";
        uint32_t rc = checkOrReport(first, name, "Corrupt image - parameter 1");
        if (rc == 0) rc = checkOrReport(second, name, "Corrupt image - parameter 2");
        if (rc != 0) return rc;
        tIMK_Image* f1 = imk::record(first);
        tIMK_Image* f2 = imk::record(second);
        // With no strip lines, the call only describes the frame by copying the first field's
        // parameters.
        if (f1->lines_in_strip == 0) return copyParametersKeepLock(first, frame);
        if (f2->bytes_per_line != f1->bytes_per_line)
            return imk::fail(name, IMK_ERR_BAD_PARAMETER, "Fields must be of one size");
        auto prepare = [&]() -> uint32_t {
            uint32_t r = copyParametersKeepLock(first, frame);
            if (r != 0) return r;
            imk::record(frame)->height = 2 * f1->height;
            return checkOrReport(frame, name, "Corrupt image");
        };
        auto step = [&](const StripPos& pos) { return interleaveStrip(first, second, frame, pos); };
        return walkStrips(gTwoFieldsWalk, first, frame, mode, prepare, step, noReset);
    });
}

IMK_API uint32_t IMK_SPL_field_to_frame(uint32_t field, uint32_t frame, uint16_t scheme)
{
    return imk::Guarded("IMK_SPL_field_to_frame", [&]() -> uint32_t {
        const char* name = "IMK_SPL_field_to_frame";
        uint32_t rc = checkOrReport(field, name, "Corrupt image");
        if (rc != 0) return rc;
        tIMK_Image* f = imk::record(field);
        if (!fieldFormat(f->format))
            return imk::fail(name, IMK_ERR_NOT_SUPPORTED | f->format,
                             "Supports Y8, YUV422, RGB24, BGR24 and BGRX32 only");
        // Schemes: 1 repeats lines, 2 averages, 3 weights neighbours, 4 takes a six-sample median.
        if (scheme < 1 || scheme > 4)
            return imk::fail(name, IMK_ERR_NOT_SUPPORTED | scheme, "Invalid Interpolation Scheme");
        DestMemory memory = probeDestination(frame);
        auto describe = [&]() -> uint32_t {
            uint32_t r = copyParametersKeepLock(field, frame);
            if (r != 0) return r;
            imk::record(frame)->height = 2 * f->height;
            imk::record(frame)->field = 0;
            return 0;
        };
        if (f->lines_in_strip == 0) return describe();
        // There is no strip walk here: the whole field must be present in one strip, with its
        // data.
        if (f->lines_in_strip < f->height || !f->data)
            return imk::fail(name, IMK_ERR_NOT_SUPPORTED, "Can only process full image");
        rc = describe();
        if (rc == 0) rc = checkOrReport(frame, name, "Corrupt image");
        if (rc == 0) rc = allocDestination(frame, 2 * f->height, memory, name);
        if (rc != 0) return rc;
        buildFrame(f, imk::record(frame), scheme);
        return 0;
    });
}

IMK_API uint32_t IMK_SPL_interlace_frame(uint32_t source, uint32_t destination, int16_t mode)
{
    return guardWalk("IMK_SPL_interlace_frame", gInterlace.walk, resetInterlace, [&]() -> uint32_t {
        const char* name = "IMK_SPL_interlace_frame";
        uint32_t rc = checkOrReport(source, name, "Corrupt input image");
        if (rc != 0) return rc;
        tIMK_Image* src = imk::record(source);
        if (src->field != kStoredSecondFirst && src->field != kStoredFirstFirst)
            return imk::fail(name, IMK_ERR_NOT_SUPPORTED, "Field order ID not set up");
        if (src->lines_in_strip == 0) return copyParametersKeepLock(source, destination);
        auto prepare = [&]() -> uint32_t {
            uint32_t r = copyParametersKeepLock(source, destination);
            if (r != 0) return r;
            // The destination's strip is the full height, because interlaceStrip writes all H
            // lines in one call.
            imk::record(destination)->lines_in_strip = src->height;
            return checkOrReport(destination, name, "Corrupt image");
        };
        auto step = [&](const StripPos& pos) { return interlaceStrip(source, destination, pos); };
        return walkStrips(gInterlace.walk, source, destination, mode, prepare, step, resetInterlace);
    });
}
