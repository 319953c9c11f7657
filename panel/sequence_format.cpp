// The capture formats of the Sequence page.
#include "sequence_format.h"

#include "imk.h"
#include "qvb.h"
#include "qvl_formats.h"
#include "value_words.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace fmt = qvl::dst;

// Every format of the format list (qvl_formats.def) but a reserved number,
// in the list's order.
const tQvwFormatRow kQvwFormatRows[] = {
#define QVL_FORMAT(number, name, use, bits, word, planes, componentBits, packBits, packSet, packSwap, tapWidth, text)  \
    {number, text},
#define QVL_FORMAT_RESERVED(number, bits)
#include "qvl_formats.def"
#undef QVL_FORMAT
#undef QVL_FORMAT_RESERVED
};
const int kQvwFormatRowCount = (int)(sizeof kQvwFormatRows / sizeof kQvwFormatRows[0]);

namespace {

bool In(u32 value, std::initializer_list<u32> list)
{
    for (u32 v : list)
        if (v == value) return true;
    return false;
}

// Formats a camera keeps, by depth, and the format it gets otherwise.
struct Forcing {
    u32 depth;
    std::initializer_list<u32> keep;
    // The whole word is replaced, so the upper bits of a format that is not kept are dropped as
    // well.
    u32 otherwise;
};

// At each depth, mono and Bayer formats of that depth or less are kept, and anything deeper falls
// back to the mono format of the depth. Depth 32 keeps the 16-bit list but falls back to MONO32.
const Forcing kMono[] = {
    {8, {fmt::MONO8, fmt::BAYER8}, fmt::MONO8},
    {10, {fmt::MONO10, fmt::BAYER10, fmt::MONO8, fmt::BAYER8}, fmt::MONO10},
    {12,
     {fmt::MONO12, fmt::MONO12B, fmt::MONO12X2, fmt::BAYER12, fmt::MONO10, fmt::BAYER10, fmt::MONO8, fmt::BAYER8},
     fmt::MONO12},
    {14,
     {fmt::MONO14, fmt::BAYER14, fmt::MONO12, fmt::MONO12B, fmt::MONO12X2, fmt::BAYER12, fmt::MONO10, fmt::BAYER10,
      fmt::MONO8, fmt::BAYER8},
     fmt::MONO14},
    {16,
     {fmt::MONO16, fmt::BAYER16, fmt::MONO14, fmt::BAYER14, fmt::MONO12, fmt::MONO12B, fmt::MONO12X2, fmt::BAYER12,
      fmt::MONO10, fmt::BAYER10, fmt::MONO8, fmt::BAYER8},
     fmt::MONO16},
    {32,
     {fmt::MONO16, fmt::BAYER16, fmt::MONO14, fmt::BAYER14, fmt::MONO12, fmt::MONO12B, fmt::MONO12X2, fmt::BAYER12,
      fmt::MONO10, fmt::BAYER10, fmt::MONO8, fmt::BAYER8},
     fmt::MONO32},
};
// Like kMono, but RGB8_PLANAR is also kept and the fallback is the depth's Bayer format, except
// MONO32 at depth 32.
const Forcing kBayer[] = {
    {8, {fmt::MONO8, fmt::RGB8_PLANAR, fmt::BAYER8}, fmt::BAYER8},
    {10, {fmt::MONO10, fmt::BAYER10, fmt::MONO8, fmt::RGB8_PLANAR, fmt::BAYER8}, fmt::BAYER10},
    {12,
     {fmt::MONO12, fmt::MONO12B, fmt::MONO12X2, fmt::BAYER12, fmt::MONO10, fmt::BAYER10, fmt::MONO8, fmt::RGB8_PLANAR,
      fmt::BAYER8},
     fmt::BAYER12},
    {14,
     {fmt::MONO14, fmt::BAYER14, fmt::MONO12, fmt::MONO12B, fmt::MONO12X2, fmt::BAYER12, fmt::MONO10, fmt::BAYER10,
      fmt::MONO8, fmt::RGB8_PLANAR, fmt::BAYER8},
     fmt::BAYER14},
    {16,
     {fmt::MONO16, fmt::BAYER16, fmt::MONO14, fmt::BAYER14, fmt::MONO12, fmt::MONO12B, fmt::MONO12X2, fmt::BAYER12,
      fmt::MONO10, fmt::BAYER10, fmt::MONO8, fmt::RGB8_PLANAR, fmt::BAYER8},
     fmt::BAYER16},
    {32,
     {fmt::MONO16, fmt::BAYER16, fmt::MONO14, fmt::BAYER14, fmt::MONO12, fmt::MONO12B, fmt::MONO12X2, fmt::BAYER12,
      fmt::MONO10, fmt::BAYER10, fmt::MONO8, fmt::RGB8_PLANAR, fmt::BAYER8},
     fmt::MONO32},
};
// There is no row for depth 32, so Force returns false there. Depths 14 and 16 keep the same
// formats and both fall back to RGB48.
const Forcing kRgb[] = {
    {8, {fmt::RGB8_PLANAR}, fmt::RGB24},
    {10, {fmt::RGB24, fmt::RGB8_PLANAR}, fmt::RGB32},
    {12, {fmt::RGB24, fmt::RGB8_PLANAR, fmt::RGB32}, fmt::RGB36},
    {14, {fmt::RGB24, fmt::RGB32, fmt::RGB8_PLANAR, fmt::RGB36}, fmt::RGB48},
    {16, {fmt::RGB24, fmt::RGB32, fmt::RGB8_PLANAR, fmt::RGB36}, fmt::RGB48},
};

// false when the depth has no row (the caller decides what that means).
template <size_t N> bool Force(const Forcing (&table)[N], u32 depth, u32* format)
{
    // The first row with the exact depth decides. Example: kMono at depth 10 with MONO12
    // requested: MONO12 is not kept, so the format becomes MONO10 and the result is true.
    for (const Forcing& row : table) {
        if (row.depth != depth) continue;
        if (!In(*format & 0xFF, row.keep)) *format = row.otherwise;
        return true;
    }
    return false;
}

// Rounds up to a multiple of unit, e.g. 1001 to 1008 for unit 8; a unit of 0 leaves the value as
// it is.
u32 RoundUp(u32 value, u32 unit) { return unit == 0 ? value : (value + unit - 1) / unit * unit; }

} // namespace

u32 QvwFormatBits(u32 format)
{
    u32 const n = format & 0xFF;
    const qvl::DstFormat* row = qvl::DstFormatOfNumber(n);
    // An unknown or reserved number has no size: 0 bits, which QvwLineBytes turns into a line of 0
    // bytes.
    if (row == nullptr || row->use == qvl::DstFormatUse::RESERVED) return 0;
    // Mono 12B lines are packed by the board too, but the board library takes
    // their length as 16 bits a pixel (it writes three quarters of it) and
    // the conversion library reads them so: the buffer's line has 16. Mono
    // 12 x2 has 12: two samples in three bytes.
    return n == fmt::MONO12B ? 16 : row->bits;
}

// Any low byte from BAYER8 through BAYER16 counts, so the test relies on those numbers forming one
// run.
bool QvwIsBayerFormat(u32 format) { return (format & 0xFF) >= fmt::BAYER8 && (format & 0xFF) <= fmt::BAYER16; }

u32 QvwLineBytes(u32 format, u32 width)
{
    u32 const bits = QvwFormatBits(format);
    // Two 12-bit samples take three bytes, and an odd width adds one byte: width 5 gives 60 / 8 =
    // 7 plus 1, so 8; width 4 gives 6.
    if (bits == 12) return 12 * width / 8 + (width & 1);
    return bits * width / 8;
}

bool QvwForceCaptureFormat(u32 colour, u32 depth, u32* format)
{
    if (colour == QVW_COL_MONO) {
        Force(kMono, depth, format); // other depths keep the format
        return true;
    }
    if (colour >= QVW_COL_BAYER_RGGB && colour <= QVW_COL_BAYER_BGGR) {
        Force(kBayer, depth, format);
        return true;
    }
    // YUV keeps only the listed formats and only at 8 bits; any other depth or format becomes
    // YUV422.
    if (colour == QVW_COL_YUV) {
        if (depth != 8 || !In(*format & 0xFF, {fmt::MONO8, fmt::RGB24, fmt::BGR24, fmt::RGB8_PLANAR, fmt::YUV422})) {
            *format = fmt::YUV422;
        }
        return true;
    }
    // Only RGB can fail on depth, when kRgb has no row for it (32, for instance); a colour of no
    // listed kind also returns false.
    if (colour == QVW_COL_RGB) return Force(kRgb, depth, format);
    return false;
}

u32 QvwAlignLine(u32 lineBytes, u32 bits, u32 unit, u32 taps)
{
    if (taps == 0) taps = 1;
    // At 12 bits the unit is unit × taps pixels of 1.5 bytes: unit 8 and taps 2 give 24 bytes,
    // which raises 1000 to 1008.
    if (bits == 12) return RoundUp(lineBytes, unit * taps * 12 / 8);
    if (bits == 24 || bits == 48) return RoundUp(lineBytes, unit * bits * taps / 8);
    if (bits != 8 && bits != 16 && bits != 32) return lineBytes;
    // At 8, 16 and 32 bits the line is counted in pixels: perUnit pixels fill one unit, and the
    // line must hold a multiple of perUnit × taps pixels.
    u32 const perUnit = unit * 8 / bits;
    u32 const pixels = lineBytes * 8 / bits;
    if (pixels % (perUnit * taps) == 0) return lineBytes;
    // Example: 1002 bytes at 16 bits, unit 4, taps 2: 501 pixels, a multiple of 4 is needed, so
    // 504 pixels and 1008 bytes.
    return RoundUp(pixels, perUnit * taps) * bits / 8;
}

// An odd column start flips bit 0 of the index and an odd row start flips bit 1: RGGB at x offset
// 1 gives GRBG, and at both offsets it gives BGGR. The pattern word steps by 0x100 per index.
bool QvwFirstColour(u32 colour, u32 xOffset, u32 yOffset, u32* pattern)
{
    u32 index = 0; // RGGB, GRBG, GBRG, BGGR
    if (colour >= QVW_COL_BAYER_RGGB && colour <= QVW_COL_BAYER_BGGR)
        index = colour - QVW_COL_BAYER_RGGB;
    else if (colour != QVW_COL_MONO && colour != QVW_COL_RGB)
        return false;
    if (xOffset & 1) index ^= 1; // columns swap
    if (yOffset & 1) index ^= 2; // rows swap
    *pattern = QVB_BAYER_RGGB + index * 0x100;
    return true;
}

bool QvwSubsample(u32 value, u32* length)
{
    // The offset from QVL_ACQ_XSUB picks the factor; a value below QVL_ACQ_XSUB wraps to a large
    // unsigned number and falls to default. Lengths round up: 1001 by 4 gives 251.
    switch (value - QVL_ACQ_XSUB) {
    case 1:
        return true;
    case 2:
        *length = (*length + 1) / 2;
        return true;
    case 3:
        *length = (*length + 3) / 4;
        return true;
    case 4:
        *length = (*length + 7) / 8;
        return true;
    default:
        return false;
    }
}

u32 QvwFrameDelay(float rate)
{
    if (!(rate > 0.0f)) return 1000; // zero, negative or no number
    // 30 fps gives floor(33.3) = 33 ms; 0.5 fps gives 2000, held to 1000; 2000 fps gives 0, raised
    // to 1.
    float const delay = std::floor(1000.0f / rate);
    return delay < 1.0f ? 1 : delay > 1000.0f ? 1000 : (u32)delay;
}

const char* QvwDisplayFormatText(u32 format)
{
    // The formats a display shows, each with its row's text after a blank.
    static const u32 kShown[] = {fmt::MONO8,  fmt::MONO16, fmt::MONO32, fmt::RGB15, fmt::RGB16,
                                 fmt::XBGR32, fmt::BGRX32, fmt::RGB48,  fmt::BGR15, fmt::BGR16,
                                 fmt::XRGB32, fmt::RGBX32, fmt::BGR48,  fmt::RGB32, fmt::BGR32,
                                 fmt::RGB24,  fmt::BGR24,  fmt::RGB36,  fmt::BGR36, fmt::RGB8_PLANAR};
    // Built once on first use and never changed, so the returned c_str pointers stay valid, and
    // index i always matches kShown[i].
    static const std::vector<std::string> kTexts = [] {
        std::vector<std::string> texts;
        for (u32 n : kShown) texts.push_back(std::string(" ") + qvl::DstFormatOfNumber(n)->text);
        return texts;
    }();
    for (size_t i = 0; i < kTexts.size(); ++i)
        if (kShown[i] == (format & 0xFF)) return kTexts[i].c_str();
    return " ?";
}

// Samples of 10 to 16 bits and 15- or 16-bit RGB become one Y16 per pixel. 32-bit words take two
// Y16 and 36- or 48-bit RGB take three, so the file's width grows with the pixel size.
tQvwFileLayout QvwFileLayout(u32 format, u32 width)
{
    u32 const n = format & 0xFF;
    auto layout = [](uint16_t f, u32 w, u32 bytesPerPixel) { return tQvwFileLayout{f, w, w * bytesPerPixel}; };
    if (In(n, {fmt::MONO16, fmt::RGB15, fmt::RGB16, fmt::MONO10, fmt::MONO12, fmt::MONO14, fmt::BAYER10, fmt::BAYER12,
               fmt::BAYER14, fmt::BAYER16, fmt::MONO12B}))
        return layout(IMK_Y16, width, 2);
    if (In(n, {fmt::MONO32, fmt::RGB32, fmt::BGR32})) return layout(IMK_Y16, 2 * width, 2);
    if (In(n, {fmt::RGB48, fmt::BGR48, fmt::RGB36, fmt::BGR36})) return layout(IMK_Y16, 3 * width, 2);
    if (n == fmt::XBGR32) return layout(IMK_XBGR32, width, 4);
    if (n == fmt::BGRX32) return layout(IMK_BGRX32, width, 4);
    if (n == fmt::BGR15) return layout(IMK_RGB15, width, 2);
    if (n == fmt::BGR16) return layout(IMK_RGB16, width, 2);
    if (n == fmt::XRGB32) return layout(IMK_XRGB32, width, 4);
    if (n == fmt::RGBX32) return layout(IMK_RGBX32, width, 4);
    if (In(n, {fmt::RGB24, fmt::RGB8_PLANAR})) return layout(IMK_BGR24, width, 3);
    if (n == fmt::BGR24) return layout(IMK_RGB24, width, 3);
    // Packed 12-bit lines: three bytes hold two samples, one BGR24 pixel.
    if (n == fmt::MONO12X2) return layout(IMK_BGR24, (width + 1) / 2, 3);
    if (n == fmt::YUV422) return layout(IMK_YUV422, width, 2);
    return layout(IMK_Y8, width, 1);
}
