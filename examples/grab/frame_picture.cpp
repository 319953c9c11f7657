/*
 * Turns a captured frame into a picture for an image file. Byte colour formats are reordered into
 * red, green and blue bytes. Grey and Bayer formats are cut to their line width, keeping 8- or
 * 16-bit samples. A Bayer mosaic is turned into RGB24 through the buffer and conversion libraries
 * unless Raw is asked for. EightBit then reduces 16-bit grey to its top bits.
 */
#include "frame_picture.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "qvb.h"
#include "qvi.h"

namespace {

// The code treats the four patterns as the run kBayerRggb..kBayerBggr, so a pattern's index is
// colour - kBayerRggb, 0 to 3.
constexpr u32 kBayerRggb = 0xC0021201u; // QVL_CAM_SRC_COL values: RGGB, GRBG, GBRG, BGGR
constexpr u32 kBayerBggr = 0xC0021204u;

// Where red, green and blue lie in a pixel of a byte colour format.
struct ByteColour {
    u32 format;
    u32 bytes;
    u32 r, g, b;
};
// r, g and b are byte offsets inside a pixel of `bytes` bytes; BGRX32, for example, keeps red at
// byte 2.
constexpr ByteColour kByteColours[] = {
    {QVL_DST_FORMAT_RGB24, 3, 2, 1, 0},  {QVL_DST_FORMAT_BGR24, 3, 0, 1, 2},  {QVL_DST_FORMAT_BGRX32, 4, 2, 1, 0},
    {QVL_DST_FORMAT_RGBX32, 4, 0, 1, 2}, {QVL_DST_FORMAT_XBGR32, 4, 3, 2, 1}, {QVL_DST_FORMAT_XRGB32, 4, 1, 2, 3},
};

// Returns nullptr for every format not in the table, such as grey and 16-bit colour formats.
const ByteColour* ByteColourOf(u32 format)
{
    for (const ByteColour& c : kByteColours)
        if (c.format == format) return &c;
    return nullptr;
}

// Bits of a grey sample of the format; 0 for a format that is not grey.
u32 GreyBits(u32 format)
{
    switch (format) {
    case QVL_DST_FORMAT_MONO8:
    case QVL_DST_FORMAT_BAYER8:
        return 8;
    case QVL_DST_FORMAT_MONO10:
    case QVL_DST_FORMAT_BAYER10:
        return 10;
    case QVL_DST_FORMAT_MONO12:
    case QVL_DST_FORMAT_BAYER12:
        return 12;
    case QVL_DST_FORMAT_MONO14:
    case QVL_DST_FORMAT_BAYER14:
        return 14;
    case QVL_DST_FORMAT_MONO16:
    case QVL_DST_FORMAT_BAYER16:
        return 16;
    default:
        return 0;
    }
}

// A range check: it counts every value from QVL_DST_FORMAT_BAYER8 to QVL_DST_FORMAT_BAYER16 as
// Bayer.
bool IsBayerFormat(u32 format) { return format >= QVL_DST_FORMAT_BAYER8 && format <= QVL_DST_FORMAT_BAYER16; }

// The frame's lines, each cut to `lineBytes`.
std::vector<uint8_t> Unpadded(const CapturedFrame& f, u32 lineBytes)
{
    // Needs lineBytes no larger than the stride and height × stride bytes in the frame; only the
    // stride padding at each line's end is dropped.
    std::vector<uint8_t> out(size_t(lineBytes) * f.height);
    for (u32 y = 0; y < f.height; ++y)
        std::memcpy(out.data() + size_t(y) * lineBytes, f.bytes.data() + size_t(y) * f.stride, lineBytes);
    return out;
}

// Leaves bytes empty for the caller to fill.
Picture Sized(const CapturedFrame& f, PictureFormat format, u32 bits)
{
    Picture p;
    p.format = format;
    p.width = f.width;
    p.height = f.height;
    p.bits = bits;
    return p;
}

// Red, green and blue bytes of a frame whose pixels keep them at fixed places.
void FromByteColour(const CapturedFrame& f, const ByteColour& c, Picture* p)
{
    *p = Sized(f, PictureFormat::Rgb24, 8);
    // Input steps by the stride and by c.bytes per pixel; output is packed, three bytes per pixel.
    p->bytes.resize(size_t(f.width) * f.height * 3);
    uint8_t* out = p->bytes.data();
    for (u32 y = 0; y < f.height; ++y) {
        const uint8_t* in = f.bytes.data() + size_t(y) * f.stride;
        for (u32 x = 0; x < f.width; ++x, in += c.bytes) {
            *out++ = in[c.r];
            *out++ = in[c.g];
            *out++ = in[c.b];
        }
    }
}

// The mosaic pattern at the frame's first pixel: the camera's pattern moved
// by the region's offset.
u32 PatternAtFirstPixel(const CapturedFrame& f)
{
    // Camera patterns as (x, y) of red: RGGB (0,0), GRBG (1,0), GBRG (0,1), BGGR (1,1).
    const u32 camera = f.colour - kBayerRggb;
    // Index bit 0 is red's x and bit 1 its y, and an odd offset flips each. Example: GRBG (index
    // 1) with firstX 3 and firstY 0 gives redX 0 and redY 0, so the first pixel is RGGB.
    const u32 redX = (camera & 1) ^ (f.firstX & 1), redY = (camera >> 1 & 1) ^ (f.firstY & 1);
    // Takes the buffer library's patterns as QVB_BAYER_RGGB plus 0x100 per step, in the same RGGB,
    // GRBG, GBRG, BGGR order.
    return QVB_BAYER_RGGB + 0x100 * (redX | redY << 1);
}

// A buffer of the buffer library; destroyed with its holder.
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer()
    {
        if (handle_ != nullptr) QVB_BufferDestroy(&handle_);
    }
    // Creates it with the settings given, then gives it memory.
    eStat Make(std::initializer_list<std::pair<etQvbParam, void*>> settings)
    {
        // Parameters are set in the order given and stop at the first failure; QVB_BufferInit runs
        // only if every one succeeded.
        eStat status = QVB_BufferCreate(&handle_, QVB_TYPE_SYSTEM_SOFTWARE, nullptr, 0, nullptr);
        for (auto it = settings.begin(); status == QVL_OK && it != settings.end(); ++it)
            status = QVB_BufferParameterSet(handle_, it->first, it->second);
        return status == QVL_OK ? QVB_BufferInit(handle_) : status;
    }
    hQvbBuf Handle() const { return handle_; }

private:
    hQvbBuf handle_ = nullptr;
};

eStat Demosaic(const CapturedFrame& f, BayerMethod method, Picture* p, std::string* why)
{
    // Indexed by BayerMethod. Raw's 0 goes unused, because MakePicture calls Demosaic only for
    // other methods.
    static constexpr u32 kMethods[] = {0, QVB_BAYER_DUPLICATE, QVB_BAYER_AVERAGE, QVB_BAYER_MEDIAN};
    // Copies into locals, because each setting is passed by address.
    u32 width = f.width, height = f.height, stride = f.stride, format = f.format;
    u32 bayerMethod = kMethods[int(method)], pattern = PatternAtFirstPixel(f);
    Buffer mosaic, colour;
    // The mosaic buffer is pointed at the frame's own bytes and stride.
    eStat status = mosaic.Make({{QVB_BUF_WIDTH, &width},
                                {QVB_BUF_HEIGHT, &height},
                                {QVB_BUF_STRIDE, &stride},
                                {QVB_BUF_FORMAT, &format},
                                {QVB_BUF_BAYER_METHOD, &bayerMethod},
                                {QVB_BUF_BAYER_COLOUR, &pattern},
                                {QVB_BUF_ADDRESS, const_cast<uint8_t*>(f.bytes.data())}});
    u32 rgb = QVL_DST_FORMAT_RGB24;
    if (status == QVL_OK)
        status = colour.Make({{QVB_BUF_WIDTH, &width}, {QVB_BUF_HEIGHT, &height}, {QVB_BUF_FORMAT, &rgb}});
    if (status == QVL_OK) status = QVI_Convert(mosaic.Handle(), colour.Handle());
    void* address = nullptr;
    u32 colourStride = 0;
    // A failed read clears address, so the error path below reports it. Both reads succeeding with
    // a null address becomes QVL_ERR_INTERNAL.
    if (status == QVL_OK &&
        ((status = QVB_BufferParameterGet(colour.Handle(), QVB_BUF_ADDRESS, &address)) != QVL_OK ||
         (status = QVB_BufferParameterGet(colour.Handle(), QVB_BUF_STRIDE, &colourStride)) != QVL_OK))
        address = nullptr;
    if (status != QVL_OK || address == nullptr) {
        char text[256] = "";
        QVL_ErrCodeDecode(text, status);
        *why = std::string("the Bayer conversion failed: ") + text;
        return status != QVL_OK ? status : eStat(QVL_ERR_INTERNAL);
    }
    // The colour bytes are copied out here, because the colour Buffer releases its memory when the
    // function returns.
    CapturedFrame converted = f;
    converted.format = QVL_DST_FORMAT_RGB24;
    converted.stride = colourStride;
    const auto* first = static_cast<const uint8_t*>(address);
    converted.bytes.assign(first, first + size_t(colourStride) * height);
    // Reuses the byte-colour path to drop the stride padding. RGB24 is in kByteColours, so the
    // lookup is never null.
    FromByteColour(converted, *ByteColourOf(QVL_DST_FORMAT_RGB24), p);
    return QVL_OK;
}

} // namespace

bool IsBayerColour(u32 colour) { return colour >= kBayerRggb && colour <= kBayerBggr; }

// Mirrors MakePicture's choices: any grey or Bayer format, or a byte colour format from a camera
// without a Bayer pattern.
bool PictureFormatKnown(u32 format, u32 colour)
{
    return GreyBits(format) != 0 || (ByteColourOf(format) != nullptr && !IsBayerColour(colour));
}

eStat MakePicture(const CapturedFrame& f, BayerMethod bayer, Picture* p, std::string* why)
{
    // The line copies below read from rows spaced by the stride, so the frame must hold height ×
    // stride bytes; an empty geometry is refused.
    if (f.bytes.size() < size_t(f.height) * f.stride || f.width == 0 || f.height == 0) {
        *why = "the frame is smaller than its geometry";
        return QVL_ERR_INTERNAL;
    }
    // A byte colour format from a Bayer camera falls through. GreyBits gives 0 for it, so it is
    // refused as raw only.
    if (const ByteColour* c = ByteColourOf(f.format); c != nullptr && !IsBayerColour(f.colour)) {
        FromByteColour(f, *c, p);
        return QVL_OK;
    }
    const u32 bits = GreyBits(f.format);
    if (bits == 0) {
        char text[80];
        std::snprintf(text, sizeof text, "frames of format 0x%X are written as .raw only", f.format);
        *why = text;
        return QVL_ERR_NOT_SUPPORTED;
    }
    // With BayerMethod::Raw, a Bayer format is kept as a grey mosaic.
    if (IsBayerFormat(f.format) && bayer != BayerMethod::Raw) {
        if (!IsBayerColour(f.colour)) {
            *why = "the camera's colour (QVL_CAM_SRC_COL) names no Bayer pattern";
            return QVL_ERR_BAD_PARAMETER_VALUE;
        }
        return Demosaic(f, bayer, p, why);
    }
    *p = Sized(f, bits == 8 ? PictureFormat::Grey8 : PictureFormat::Grey16, bits);
    p->bytes = Unpadded(f, f.width * (bits == 8 ? 1 : 2));
    return QVL_OK;
}

Picture EightBit(const Picture& picture)
{
    // Grey8 and Rgb24 pictures come back unchanged.
    if (picture.format != PictureFormat::Grey16) return picture;
    Picture p = picture;
    p.format = PictureFormat::Grey8;
    p.bits = 8;
    p.bytes.resize(size_t(p.width) * p.height);
    // Keeps the top 8 significant bits. For example, a 12-bit sample 0x0ABC shifted by 4 gives
    // 0xAB.
    const u32 shift = picture.bits > 8 ? picture.bits - 8 : 0;
    for (size_t i = 0; i < p.bytes.size(); ++i) {
        // Samples are stored little-endian, low byte first.
        const u32 v = picture.bytes[2 * i] | u32(picture.bytes[2 * i + 1]) << 8;
        p.bytes[i] = uint8_t(v >> shift);
    }
    return p;
}
