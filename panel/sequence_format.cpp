// The capture formats of the Sequence page.
#include "sequence_format.h"

#include "imk.h"
#include "qvb.h"
#include "value_words.h"

#include <cmath>
#include <initializer_list>

const tQvwFormatRow kQvwFormatRows[] = {
    {0x01, "8 bit mono"},       {0x13, "10 bit mono"},  {0x14, "12 bit mono"},  {0x1F, "12 bit monoB"},
    {0x1B, "12 bit mono x2"},   {0x15, "14 bit mono"},  {0x02, "16 bit mono"},  {0x03, "32 bit mono"},
    {0x16, "8 bit Bayer"},      {0x17, "10 bit Bayer"}, {0x18, "12 bit Bayer"}, {0x19, "14 bit Bayer"},
    {0x1A, "16 bit Bayer"},     {0x1E, "YUV 4:2:2"},    {0x05, "15 bit RGB"},   {0x0A, "15 bit BGR"},
    {0x06, "16 bit RGB"},       {0x0B, "16 bit BGR"},   {0x11, "24 bit RGB"},   {0x12, "24 bit BGR"},
    {0x20, "8 bit RGB planar"}, {0x07, "32 bit XBGR"},  {0x08, "32 bit BGRX"},  {0x0C, "32 bit XRGB"},
    {0x0D, "32 bit RGBX"},      {0x0F, "32 bit RGB"},   {0x10, "32 bit BGR"},   {0x1C, "36 bit RGB"},
    {0x1D, "36 bit BGR"},       {0x09, "48 bit RGB"},   {0x0E, "48 bit BGR"},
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
    u32 otherwise;
};

const Forcing kMono[] = {
    {8, {0x01, 0x16}, 0x01},
    {10, {0x13, 0x17, 0x01, 0x16}, 0x13},
    {12, {0x14, 0x1F, 0x1B, 0x18, 0x13, 0x17, 0x01, 0x16}, 0x14},
    {14, {0x15, 0x19, 0x14, 0x1F, 0x1B, 0x18, 0x13, 0x17, 0x01, 0x16}, 0x15},
    {16, {0x02, 0x1A, 0x15, 0x19, 0x14, 0x1F, 0x1B, 0x18, 0x13, 0x17, 0x01, 0x16}, 0x02},
    {32, {0x02, 0x1A, 0x15, 0x19, 0x14, 0x1F, 0x1B, 0x18, 0x13, 0x17, 0x01, 0x16}, 0x03},
};
const Forcing kBayer[] = {
    {8, {0x01, 0x20, 0x16}, 0x16},
    {10, {0x13, 0x17, 0x01, 0x20, 0x16}, 0x17},
    {12, {0x14, 0x1F, 0x1B, 0x18, 0x13, 0x17, 0x01, 0x20, 0x16}, 0x18},
    {14, {0x15, 0x19, 0x14, 0x1F, 0x1B, 0x18, 0x13, 0x17, 0x01, 0x20, 0x16}, 0x19},
    {16, {0x02, 0x1A, 0x15, 0x19, 0x14, 0x1F, 0x1B, 0x18, 0x13, 0x17, 0x01, 0x20, 0x16}, 0x1A},
    {32, {0x02, 0x1A, 0x15, 0x19, 0x14, 0x1F, 0x1B, 0x18, 0x13, 0x17, 0x01, 0x20, 0x16}, 0x03},
};
const Forcing kRgb[] = {
    {8, {0x20}, 0x11},
    {10, {0x11, 0x20}, 0x0F},
    {12, {0x11, 0x20, 0x0F}, 0x1C},
    {14, {0x11, 0x0F, 0x20, 0x1C}, 0x09},
    {16, {0x11, 0x0F, 0x20, 0x1C}, 0x09},
};

// false when the depth has no row (the caller decides what that means).
template <size_t N> bool Force(const Forcing (&table)[N], u32 depth, u32* format)
{
    for (const Forcing& row : table) {
        if (row.depth != depth) continue;
        if (!In(*format & 0xFF, row.keep)) *format = row.otherwise;
        return true;
    }
    return false;
}

u32 RoundUp(u32 value, u32 unit) { return unit == 0 ? value : (value + unit - 1) / unit * unit; }

} // namespace

u32 QvwFormatBits(u32 format)
{
    u32 const n = format & 0xFF;
    if (In(n, {0x01, 0x16})) return 8;
    if (n == 0x1B) return 12; // two samples in three bytes
    // 0x1F lines are packed by the board too, but the board library takes
    // their length as 16 bits a pixel (it writes three quarters of it) and
    // the conversion library reads them so: the buffer's line has 16.
    if (In(n, {0x02, 0x05, 0x06, 0x0A, 0x0B, 0x13, 0x14, 0x15, 0x17, 0x18, 0x19, 0x1A, 0x1E, 0x1F})) return 16;
    if (In(n, {0x11, 0x12, 0x20})) return 24;
    if (In(n, {0x03, 0x07, 0x08, 0x0C, 0x0D, 0x0F, 0x10})) return 32;
    if (In(n, {0x09, 0x0E, 0x1C, 0x1D})) return 48;
    return 0;
}

bool QvwIsBayerFormat(u32 format) { return (format & 0xFF) >= 0x16 && (format & 0xFF) <= 0x1A; }

u32 QvwLineBytes(u32 format, u32 width)
{
    u32 const bits = QvwFormatBits(format);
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
    if (colour == QVW_COL_YUV) {
        if (depth != 8 || !In(*format & 0xFF, {0x01, 0x11, 0x12, 0x20, 0x1E})) *format = 0x1E;
        return true;
    }
    if (colour == QVW_COL_RGB) return Force(kRgb, depth, format);
    return false;
}

u32 QvwAlignLine(u32 lineBytes, u32 bits, u32 unit, u32 taps)
{
    if (taps == 0) taps = 1;
    if (bits == 12) return RoundUp(lineBytes, unit * taps * 12 / 8);
    if (bits == 24 || bits == 48) return RoundUp(lineBytes, unit * bits * taps / 8);
    if (bits != 8 && bits != 16 && bits != 32) return lineBytes;
    u32 const perUnit = unit * 8 / bits;
    u32 const pixels = lineBytes * 8 / bits;
    if (pixels % (perUnit * taps) == 0) return lineBytes;
    return RoundUp(pixels, perUnit * taps) * bits / 8;
}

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
    float const delay = std::floor(1000.0f / rate);
    return delay < 1.0f ? 1 : delay > 1000.0f ? 1000 : (u32)delay;
}

const char* QvwDisplayFormatText(u32 format)
{
    static const struct {
        u32 format;
        const char* text;
    } kTexts[] = {
        {0x01, " 8 bit mono"}, {0x02, " 16 bit mono"}, {0x03, " 32 bit mono"}, {0x05, " 15 bit RGB"},
        {0x06, " 16 bit RGB"}, {0x07, " 32 bit XBGR"}, {0x08, " 32 bit BGRX"}, {0x09, " 48 bit RGB"},
        {0x0A, " 15 bit BGR"}, {0x0B, " 16 bit BGR"},  {0x0C, " 32 bit XRGB"}, {0x0D, " 32 bit RGBX"},
        {0x0E, " 48 bit BGR"}, {0x0F, " 32 bit RGB"},  {0x10, " 32 bit BGR"},  {0x11, " 24 bit RGB"},
        {0x12, " 24 bit BGR"}, {0x1C, " 36 bit RGB"},  {0x1D, " 36 bit BGR"},  {0x20, " 8 bit RGB planar"},
    };
    for (const auto& t : kTexts)
        if (t.format == (format & 0xFF)) return t.text;
    return " ?";
}

tQvwFileLayout QvwFileLayout(u32 format, u32 width)
{
    u32 const n = format & 0xFF;
    auto layout = [](uint16_t f, u32 w, u32 bytesPerPixel) { return tQvwFileLayout{f, w, w * bytesPerPixel}; };
    if (In(n, {0x02, 0x05, 0x06, 0x13, 0x14, 0x15, 0x17, 0x18, 0x19, 0x1A, 0x1F})) return layout(IMK_Y16, width, 2);
    if (In(n, {0x03, 0x0F, 0x10})) return layout(IMK_Y16, 2 * width, 2);
    if (In(n, {0x09, 0x0E, 0x1C, 0x1D})) return layout(IMK_Y16, 3 * width, 2);
    if (n == 0x07) return layout(IMK_XBGR32, width, 4);
    if (n == 0x08) return layout(IMK_BGRX32, width, 4);
    if (n == 0x0A) return layout(IMK_RGB15, width, 2);
    if (n == 0x0B) return layout(IMK_RGB16, width, 2);
    if (n == 0x0C) return layout(IMK_XRGB32, width, 4);
    if (n == 0x0D) return layout(IMK_RGBX32, width, 4);
    if (In(n, {0x11, 0x20})) return layout(IMK_BGR24, width, 3);
    if (n == 0x12) return layout(IMK_RGB24, width, 3);
    // Packed 12-bit lines: three bytes hold two samples, one BGR24 pixel.
    if (n == 0x1B) return layout(IMK_BGR24, (width + 1) / 2, 3);
    if (n == 0x1E) return layout(IMK_YUV422, width, 2);
    return layout(IMK_Y8, width, 1);
}
