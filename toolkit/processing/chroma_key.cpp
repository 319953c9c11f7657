// Chroma keying of YUV 4:2:2 images: pixel pairs whose luminance and hue fall
// inside a window are replaced by a background image or a named colour, with
// optional soft edges; a calibration pass centres the hue window on the mean
// hue of a backdrop. Hues come from a 65536-entry table indexed by U and V.
#include "barrier.h"
#include "convert/named_colours.h"
#include "proc_frame.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace imk::proc {
namespace {

constexpr const char* kKey = "IMK_CK_chroma_key";
constexpr const char* kCalibrate = "IMK_CK_calibrate";
constexpr const char* kHueTable = "IMK_CK_generate_UV_to_hue_LUT";
// Three key sets exist; handles 1..3 name slots 0..2 of gSets.
constexpr uint32_t kSets = 3;
// Parameter ids 300..303 address p[0..3] of a set.
constexpr uint16_t kFirstParameter = 300;
// Each new set starts with a hue window of 340 ± 20 and a luminance window of 120 ± 64.
constexpr uint16_t kDefaults[4] = {340, 20, 120, 64};

struct KeySet {
    bool used = false;
    uint16_t p[4] = {0, 0, 0, 0}; // hue centre, hue half-width, luma centre, luma half-width
};
KeySet gSets[kSets];

std::vector<uint16_t> gHue; // UV-to-hue table, index U x 256 + V; empty when absent

// Returns null for handle 0, for handles above 3 and for slots not created, so every caller checks
// the result before use.
KeySet* setOf(uint32_t handle)
{
    if (handle < 1 || handle > kSets || !gSets[handle - 1].used) return nullptr;
    return &gSets[handle - 1];
}

uint32_t buildHueTable(bool nearGreyRule)
{
    std::vector<uint16_t> table;
    const uint32_t rc = Guarded(
        kHueTable,
        [&] {
            table.resize(65536);
            return 0u;
        },
        "");
    if (rc != 0) return rc;
    const double pi = std::acos(-1.0);
    for (uint32_t i = 0; i < 65536; ++i) {
        const int x = int(i >> 8) - 128, y = int(i & 0xFF) - 128;
        double angle;
        // With the near-grey rule, any U and V both within 6 of 128 get the fixed angle 5π/3:
        // 300.5 degrees, less 120, stored as 180.
        if (nearGreyRule && x >= -6 && x <= 6 && y >= -6 && y <= 6) {
            angle = -pi / 3 + 2 * pi;
        } else {
            angle = std::atan2(double(y), double(x));
            if (angle < 0) angle += 2 * pi;
        }
        double degrees = angle * 180.0 / pi + 0.5;
        // Values above 359.4 after rounding wrap to 0 before the 120-degree shift, so angles just
        // short of a full turn store 240, like angle 0.
        if (degrees < 0 || degrees > 359.4) degrees = 0;
        degrees -= 120;
        if (degrees < 0) degrees += 360;
        if (degrees >= 360) return fail(kHueTable, IMK_ERR_INTERNAL, "Hue out of range");
        table[i] = uint16_t(degrees);
    }
    gHue.swap(table);
    return 0;
}

uint32_t ensureHueTable() { return gHue.empty() ? buildHueTable(true) : 0; }

// Reads the hue of a Y U Y V pair from its U byte (index 1) and V byte (index 3); the table must
// exist, which ensureHueTable provides before any strip is walked.
inline uint16_t hueOf(const uint8_t* pair) { return gHue[size_t(pair[1]) << 8 | pair[3]]; }

inline int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

struct Window {
    int32_t lumLo, lumHi, hueLo, hueHi;
    // Both bounds are exclusive: with the default window, luminance 57..183 and hue 321..358 are
    // keyed.
    bool holds(const uint8_t* pair) const
    {
        const int32_t h = hueOf(pair);
        return lumLo < pair[0] && pair[0] < lumHi && hueLo < h && h < hueHi;
    }
};

// Centres and half-widths are read as signed 16-bit values, and the ends are clamped to 0..255 for
// luminance and 0..359 for hue. With the defaults, 120 ± 64 gives 56 and 184, and 340 ± 20 gives
// 320 and 360, which is clamped to 359.
Window windowOf(const KeySet& set)
{
    const int32_t hc = int16_t(set.p[0]), hw = int16_t(set.p[1]);
    const int32_t lc = int16_t(set.p[2]), lw = int16_t(set.p[3]);
    return {clampTo(int16_t(lc - lw), 0, 255), clampTo(int16_t(lc + lw), 0, 255), clampTo(int16_t(hc - hw), 0, 359),
            clampTo(int16_t(hc + hw), 0, 359)};
}

struct KeyJob {
    Window window;
    // The key colour as one Y U Y V pair, written in place of keyed pairs when there is no
    // background.
    uint8_t keyPair[4];
    const tIMK_Image* background; // null: the key colour replaces
    // keyLine only tests for 1 (soft edges); IMK_CK_chroma_key refuses values above 1.
    uint32_t edge;
};

inline void averageInto(uint8_t* out, const uint8_t* a, const uint8_t* b)
{
    // Takes the byte-by-byte mean and truncates it: 100 and 51 give 75.
    for (int i = 0; i < 4; ++i) out[i] = uint8_t((a[i] + b[i]) / 2);
}

// Keys one line of pairs. With soft edges, the kept pair just before a keyed
// run and the first kept pair after it become the average of themselves and
// their replacement.
void keyLine(const uint8_t* in, const uint8_t* back, uint8_t* out, uint32_t pairs, const KeyJob& job)
{
    bool previousKeyed = false;
    for (uint32_t g = 0; g < pairs; ++g) {
        const uint8_t* p = in + 4 * size_t(g);
        const uint8_t* replacement = back ? back + 4 * size_t(g) : job.keyPair;
        const bool keyed = job.window.holds(p);
        std::memcpy(out + 4 * size_t(g), keyed ? replacement : p, 4);
        // The pair before the run was already written unchanged, so it is redone from its input
        // bytes; g > 0 is needed because the first pair has nothing before it.
        if (job.edge == 1 && g > 0 && keyed && !previousKeyed) {
            const uint8_t* before = back ? back + 4 * size_t(g - 1) : job.keyPair;
            averageInto(out + 4 * size_t(g - 1), in + 4 * size_t(g - 1), before);
        }
        // The first kept pair after a run is averaged with the replacement at its own position.
        if (job.edge == 1 && !keyed && previousKeyed) averageInto(out + 4 * size_t(g), p, replacement);
        previousKeyed = keyed;
    }
}

StripWalk gKeyWalk;

// The output gets this strip's lines through allocDestination. Each line holds width / 2 pairs,
// and the background, when given, supplies the line with the same index.
uint32_t keyStrip(uint32_t input, uint32_t output, const KeyJob& job)
{
    tIMK_Image* in = record(input);
    if (!in->data) return fail(kKey, IMK_ERR_CORRUPT_IMAGE, "No image data");
    uint32_t rc = allocDestination(output, in->lines_in_strip, gKeyWalk.dest, kKey);
    if (rc != 0) return rc;
    tIMK_Image* out = record(output);
    for (uint32_t y = 0; y < in->lines_in_strip; ++y)
        keyLine(lineOf(in, y), job.background ? lineOf(job.background, y) : nullptr, lineOf(out, y), in->width / 2,
                job);
    return 0;
}

struct CalibrationState {
    StripWalk walk;
    double sum = 0;
} gCalibration;

void calibrateStrip(const tIMK_Image* img)
{
    // n counts the pairs averaged over the whole image. Each line skips the two pairs at each end,
    // leaving (width - 8) / 2, and all height lines contribute, so sum ends as the mean hue once
    // every strip is added. Width 10 gives 5 pairs, only pair 2 counts, and n = height.
    const double n = double((img->width - 8) / 2) * img->height;
    const uint32_t pairs = img->width / 2;
    for (uint32_t y = 0; y < img->lines_in_strip; ++y) {
        const uint8_t* line = lineOf(img, y);
        // g runs from 2 to pairs - 3 inclusive.
        for (uint32_t g = 2; g + 3 < pairs + 1; ++g) gCalibration.sum += hueOf(line + 4 * size_t(g)) / n;
    }
}

uint32_t checkYuv(uint32_t image, const char* name)
{
    uint32_t rc = checkOrReport(image, name, "Corrupt image");
    if (rc != 0) return rc;
    const uint16_t format = record(image)->format;
    // The returned code combines IMK_ERR_NOT_SUPPORTED with the refused format value.
    if (format != IMK_YUV422) return fail(name, IMK_ERR_NOT_SUPPORTED | format, "Not YUV 4:2:2 image format");
    return 0;
}

} // namespace

void destroyAllChromaKeys()
{
    for (KeySet& s : gSets) s = KeySet{};
}

void freeHueTable()
{
    gHue.clear();
    gHue.shrink_to_fit();
}

// Builds the table if it is absent, then hands out a pointer into gHue's storage; the pointer
// holds only until freeHueTable or another build replaces that storage.
uint32_t hueTable(const uint16_t** table)
{
    uint32_t rc = ensureHueTable();
    if (rc == 0 && table) *table = gHue.data();
    return rc;
}

// Uses integer weights over 1024, offsets chroma by 128 and clamps each value to 0..255, then
// packs the result as V << 16 | U << 8 | Y. For white 255, 255, 255 the weights give Y 255 and U
// and V 128, so the result is 0x8080FF.
uint32_t yuvOfRGB(uint32_t r, uint32_t g, uint32_t b)
{
    const int32_t R = int32_t(r), G = int32_t(g), B = int32_t(b);
    const int32_t y = clampTo((306 * R + 601 * G + 117 * B) >> 10, 0, 255);
    const int32_t u = clampTo(((512 * B - 339 * G - 173 * R) >> 10) + 128, 0, 255);
    const int32_t v = clampTo(((512 * R - 429 * G - 83 * B) >> 10) + 128, 0, 255);
    return uint32_t(v) << 16 | uint32_t(u) << 8 | uint32_t(y);
}

namespace {

// Places the destroy, free and table hooks in the shared services record during static
// initialisation.
const bool gRegistered = [] {
    services().destroyChromaKeys = &destroyAllChromaKeys;
    services().freeHueTable = &freeHueTable;
    services().uvToHueTable = &hueTable;
    return true;
}();

} // namespace
} // namespace imk::proc

using namespace imk::proc;

// Takes the first unused slot, loads the defaults and returns its 1-based handle; when all three
// are in use, reports IMK_ERR_NO_HANDLES.
IMK_API uint32_t IMK_CK_create(void)
{
    return imk::Guarded("IMK_CK_create", [&]() -> uint32_t {
        for (uint32_t i = 0; i < kSets; ++i) {
            if (gSets[i].used) continue;
            gSets[i].used = true;
            std::memcpy(gSets[i].p, kDefaults, sizeof kDefaults);
            return i + 1;
        }
        return imk::fail("IMK_CK_create", IMK_ERR_NO_HANDLES, "");
    });
}

IMK_API uint32_t IMK_CK_destroy(uint32_t handle)
{
    return imk::Guarded("IMK_CK_destroy", [&]() -> uint32_t {
        imk::LockGuard lock;
        // IMK_ALL_IMAGES resets every set; a reset set is unused again, so IMK_CK_create can hand
        // out its handle anew.
        if (handle == IMK_ALL_IMAGES) {
            destroyAllChromaKeys();
            return 0;
        }
        KeySet* set = setOf(handle);
        if (!set) return imk::fail("IMK_CK_destroy", IMK_ERR_INVALID_HANDLE, "");
        *set = KeySet{};
        return 0;
    });
}

IMK_API uint32_t IMK_CK_set_parameter(uint32_t handle, uint16_t id, uint16_t value)
{
    return imk::Guarded("IMK_CK_set_parameter", [&]() -> uint32_t {
        const char* name = "IMK_CK_set_parameter";
        KeySet* set = setOf(handle);
        if (!set) return imk::fail(name, IMK_ERR_INVALID_HANDLE, "");
        if (id < kFirstParameter || id > kFirstParameter + 3)
            return imk::fail(name, IMK_ERR_BAD_PARAMETER, "Unknown parameter");
        // The value is stored unchecked as 16 bits; windowOf later reads it as signed.
        set->p[id - kFirstParameter] = value;
        return 0;
    });
}

IMK_API uint32_t IMK_CK_get_parameter(uint32_t handle, uint16_t id)
{
    return imk::Guarded("IMK_CK_get_parameter", [&]() -> uint32_t {
        const char* name = "IMK_CK_get_parameter";
        KeySet* set = setOf(handle);
        if (!set) return imk::fail(name, IMK_ERR_INVALID_HANDLE, "");
        if (id < kFirstParameter || id > kFirstParameter + 3)
            return imk::fail(name, IMK_ERR_BAD_PARAMETER, "Unknown parameter");
        return set->p[id - kFirstParameter];
    });
}

IMK_API uint32_t IMK_CK_get_YUV_values_RGB(uint16_t red, uint16_t green, uint16_t blue)
{
    return imk::Guarded("IMK_CK_get_YUV_values_RGB", [&]() -> uint32_t { return yuvOfRGB(red, green, blue); });
}

IMK_API uint32_t IMK_CK_get_YUV_values(uint16_t colour)
{
    return imk::Guarded("IMK_CK_get_YUV_values", [&]() -> uint32_t {
        uint8_t rgb[3];
        if (!namedColourRGB(colour, rgb))
            return imk::fail("IMK_CK_get_YUV_values", IMK_ERR_BAD_PARAMETER, "Unrecognized colour");
        return yuvOfRGB(rgb[0], rgb[1], rgb[2]);
    });
}

// Ids 500, 501 and 503 select Y, U and V of the named colour; any other id, 502 included, returns
// 0. An error from the colour lookup is passed on.
IMK_API uint32_t IMK_CK_get_component(uint16_t colour, uint16_t component)
{
    return imk::Guarded("IMK_CK_get_component", [&]() -> uint32_t {
        uint32_t yuv = IMK_CK_get_YUV_values(colour);
        if (imk::isError(yuv)) return yuv;
        switch (component) {
        case 500:
            return yuv & 0xFF;
        case 501:
            return (yuv >> 8) & 0xFF;
        case 503:
            return (yuv >> 16) & 0xFF;
        default:
            return 0;
        }
    });
}

IMK_API uint32_t IMK_CK_generate_UV_to_hue_LUT(void)
{
    return imk::Guarded("IMK_CK_generate_UV_to_hue_LUT", [&]() -> uint32_t { return buildHueTable(true); });
}

// Builds the same table without the near-grey rule, so every U and V gets its own angle; U = V =
// 128 gives atan2(0, 0) = 0, hence 240.
IMK_API uint32_t IMK_CK_generate_UV_to_hue_LUT_TC06(void)
{
    return imk::Guarded("IMK_CK_generate_UV_to_hue_LUT_TC06", [&]() -> uint32_t { return buildHueTable(false); });
}

IMK_API uint32_t IMK_CK_destroy_UV_to_hue_LUT(void)
{
    return imk::Guarded("IMK_CK_destroy_UV_to_hue_LUT", [&]() -> uint32_t {
        freeHueTable();
        return 0;
    });
}

IMK_API uint32_t IMK_CK_chroma_key(uint32_t input, uint32_t output, uint32_t background, uint16_t colour,
                                   uint32_t handle, uint16_t edge, uint16_t mode)
{
    return guardWalk("IMK_CK_chroma_key", gKeyWalk, noReset, [&]() -> uint32_t {
        uint32_t rc = checkYuv(input, kKey);
        if (rc != 0) return rc;
        tIMK_Image* in = imk::record(input);
        // An image with no lines in memory only passes its parameters on to the output.
        if (in->lines_in_strip == 0) return copyParametersKeepLock(input, output);
        KeySet* set = setOf(handle);
        if (!set) return imk::fail(kKey, IMK_ERR_INVALID_HANDLE, "");
        uint8_t rgb[3];
        if (!namedColourRGB(colour, rgb)) return imk::fail(kKey, IMK_ERR_BAD_PARAMETER, "Unrecognized colour");
        if (edge > 1) return imk::fail(kKey, IMK_ERR_BAD_PARAMETER, "Invalid edge mode");
        KeyJob job{windowOf(*set), {}, nullptr, edge};
        const uint32_t yuv = yuvOfRGB(rgb[0], rgb[1], rgb[2]);
        // Both Y bytes of the key pair take the colour's Y; U goes to byte 1 and V to byte 3, the
        // positions hueOf reads.
        job.keyPair[0] = job.keyPair[2] = uint8_t(yuv);
        job.keyPair[1] = uint8_t(yuv >> 8);
        job.keyPair[3] = uint8_t(yuv >> 16);
        if (background != 0) {
            tIMK_Image* back = imk::record(background);
            // The background must cover the input in width, line length and lines held, because
            // keyLine reads it at the same offsets.
            if (!back || !back->data || back->bytes_per_line < in->bytes_per_line ||
                back->lines_in_strip < in->lines_in_strip || back->width < in->width)
                return imk::fail(kKey, IMK_ERR_BAD_PARAMETER, "Background image is smaller than the input");
            job.background = back;
        }
        // Runs before the strips: the output gets the input's parameters and is checked, and the
        // hue table is built if absent.
        auto prepare = [&]() -> uint32_t {
            uint32_t r = copyParametersKeepLock(input, output);
            if (r == 0) r = checkOrReport(output, kKey, "Corrupt image");
            if (r == 0) r = ensureHueTable();
            return r;
        };
        auto step = [&](const StripPos&) { return keyStrip(input, output, job); };
        return walkStrips(gKeyWalk, input, output, mode, prepare, step, noReset);
    });
}

IMK_API uint32_t IMK_CK_calibrate(uint32_t image, uint32_t handle, uint16_t mode)
{
    return guardWalk("IMK_CK_calibrate", gCalibration.walk, noReset, [&]() -> uint32_t {
        uint32_t rc = checkYuv(image, kCalibrate);
        if (rc != 0) return rc;
        tIMK_Image* img = imk::record(image);
        if (img->lines_in_strip == 0) return 0;
        KeySet* set = setOf(handle);
        if (!set) return imk::fail(kCalibrate, IMK_ERR_INVALID_HANDLE, "");
        // Width 10 is the least that leaves a pair between the two pairs skipped at each end of a
        // line; below it, n in calibrateStrip would be 0.
        if (img->width < 10) return imk::fail(kCalibrate, IMK_ERR_BAD_PARAMETER, "Image too narrow to calibrate");
        auto prepare = [&]() -> uint32_t {
            // sum restarts for each calibration, because strips add into it across calls.
            gCalibration.sum = 0;
            return ensureHueTable();
        };
        auto step = [&](const StripPos& pos) -> uint32_t {
            if (!img->data) return imk::fail(kCalibrate, IMK_ERR_CORRUPT_IMAGE, "No image data");
            calibrateStrip(img);
            // On the last strip the rounded mean hue becomes the hue centre, and the other three
            // parameters are set to fixed numbers.
            if (pos.last) {
                set->p[0] = uint16_t(gCalibration.sum + 0.5);
                set->p[1] = 20;
                set->p[2] = 20;
                set->p[3] = 64;
            }
            return 0;
        };
        return walkStrips(gCalibration.walk, image, 0, mode, prepare, step, noReset);
    });
}
