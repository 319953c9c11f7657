// TIFF files: an uncompressed big-endian writer with one strip, and a reader
// of uncompressed files of either byte order.
#include "barrier.h"
#include "image_file.h"
#include "convert/pixel_math.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using imk::CFile;
using imk::fail;

// Names under which the writer's and the reader's failures are reported.
constexpr const char* kWriteName = "IMK_write_TIFF_file";
constexpr const char* kReadName = "IMK_read_TIFF_file";

// TIFF field types: SHORT is two bytes, LONG four, and RATIONAL two LONGs, numerator then
// denominator.
enum TiffType : uint16_t { kShort = 3, kLong = 4, kRational = 5 };

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

enum class Group { Grey, Rgb, Cmyk, Palette };

// Every format not listed, including Y8, Y16 and BILEVEL, is grey. BGR24, BGRX32 and YUV422 all
// leave as RGB triples.
Group groupOf(uint16_t format)
{
    switch (format) {
    case IMK_RGB24:
    case IMK_BGR24:
    case IMK_BGRX32:
    case IMK_YUV422:
        return Group::Rgb;
    case IMK_CMYK32:
        return Group::Cmyk;
    case IMK_PALETTED:
        return Group::Palette;
    default:
        return Group::Grey;
    }
}

// Any other format is refused with IMK_ERR_NOT_SUPPORTED, with the format's value OR'd into the
// code.
bool writable(uint16_t format)
{
    switch (format) {
    case IMK_CMYK32:
    case IMK_RGB24:
    case IMK_BGR24:
    case IMK_BGRX32:
    case IMK_YUV422:
    case IMK_Y8:
    case IMK_Y16:
    case IMK_PALETTED:
    case IMK_BILEVEL:
        return true;
    default:
        return false;
    }
}

// Bytes of one line in the file.
uint64_t fileLineBytes(const tIMK_Image& image)
{
    // RGB-group lines have three bytes per pixel whatever the memory layout, so a BGRX32 line of
    // width 100 takes 300 bytes in the file.
    uint64_t w = image.width;
    switch (groupOf(image.format)) {
    case Group::Rgb:
        return 3 * w;
    case Group::Cmyk:
        return 4 * w;
    default:
        break;
    }
    if (image.format == IMK_Y16) return 2 * w;
    if (image.format == IMK_BILEVEL) return imk::packedLineBytes(image.width);
    return w;
}

// One 12-byte directory entry. When patch is set, the value is read from a TiffHeader offset
// member at build time, once the layout is known.
struct DirEntry {
    uint16_t tag, type;
    uint32_t count, value;
    uint32_t* patch = nullptr; // set when the value is an offset filled in later
};

// The header, directory and extra values of the file, big-endian.
class TiffHeader {
public:
    explicit TiffHeader(const tIMK_Image& image) : image_(image) { }

    // The layout is an 8-byte header, a 2-byte entry count, 12 bytes per entry, a 4-byte
    // next-directory offset, then any colour map, bits array, the two resolutions and the data. A
    // Y8 image has 13 entries: 14 + 156 gives 170, so X resolution sits at 170, Y at 178 and data
    // at 186.
    std::vector<uint8_t> build()
    {
        // The entries must be collected first, because their count fixes where the extra values
        // begin.
        collectEntries();
        uint32_t extra = 14 + 12 * uint32_t(entries_.size());
        uint32_t pos = extra;
        if (group() == Group::Palette) {
            colourMapAt_ = pos;
            // The colour map takes 1536 bytes: 3 channels × 256 entries × 2 bytes.
            pos += 1536;
        }
        if (samples() > 1) {
            bitsAt_ = pos;
            pos += 2 * samples();
        }
        xResAt_ = pos;
        yResAt_ = pos + 8;
        dataAt_ = pos + 16;
        // The buffer is zero-filled, so the next-directory offset stays 0 and marks this directory
        // as the only one.
        std::vector<uint8_t> out(dataAt_, 0);
        uint8_t* p = out.data();
        // "MM" marks big-endian. 42 is the TIFF magic number, and the first directory follows the
        // 8-byte header.
        p[0] = p[1] = 'M';
        IMK_mput_ui16m(p + 2, 42);
        IMK_mput_ui32m(p + 4, 8);
        IMK_mput_ui16m(p + 8, uint16_t(entries_.size()));
        uint8_t* e = p + 10;
        for (const DirEntry& entry : entries_) {
            // Patched values are read here, after build has filled in the offsets.
            uint32_t value = entry.patch ? *entry.patch : entry.value;
            IMK_mput_ui16m(e, entry.tag);
            IMK_mput_ui16m(e + 2, entry.type);
            IMK_mput_ui32m(e + 4, entry.count);
            // A single SHORT sits in the first two bytes of the value field, and the other two
            // stay zero.
            if (entry.type == kShort && entry.count == 1)
                IMK_mput_ui16m(e + 8, uint16_t(value));
            else
                IMK_mput_ui32m(e + 8, value);
            e += 12;
        }
        writeExtras(p);
        return out;
    }

private:
    Group group() const { return groupOf(image_.format); }
    // Three samples for RGB, four for CMYK, otherwise one.
    uint32_t samples() const { return group() == Group::Rgb ? 3 : group() == Group::Cmyk ? 4 : 1; }

    // Y16 files say 16 bits per sample (each sample is two bytes); a data
    // width below 16 travels as the largest sample value.
    bool withMaxSample() const { return image_.format == IMK_Y16 && image_.data_width < 16; }

    // Bits per sample: 1 for bilevel, 16 for Y16, and 8 for everything else, including each RGB
    // and CMYK channel.
    uint32_t bitsPerSample() const
    {
        if (image_.format == IMK_BILEVEL) return 1;
        return image_.format == IMK_Y16 ? 16 : 8;
    }

    // TIFF PhotometricInterpretation values: 1 is BlackIsZero, 2 RGB, 3 palette and 5 separated
    // (CMYK).
    uint32_t photometric() const
    {
        switch (group()) {
        case Group::Cmyk:
            return 5;
        case Group::Rgb:
            return 2;
        case Group::Palette:
            return 3;
        default:
            return 1;
        }
    }

    // Entries are kept in ascending tag order, as TIFF requires, so the optional ones are pushed
    // in tag order.
    void collectEntries()
    {
        uint32_t h = image_.height;
        // Strip byte count is file line bytes times height; an RGB image of 100 × 50 gives 15000.
        uint32_t byteCount = uint32_t(fileLineBytes(image_) * h);
        entries_ = {
            {254, kLong, 1, 0},           {256, kShort, 1, image_.width},
            {257, kShort, 1, h},          {258, kShort, samples(), bitsPerSample()},
            {259, kShort, 1, 1},          {262, kShort, 1, photometric()},
            {273, kLong, 1, 0, &dataAt_}, {277, kShort, 1, samples()},
            {278, kLong, 1, h},           {279, kLong, 1, byteCount},
        };
        // With several samples, BitsPerSample (entries_[3], tag 258) holds an offset to its array
        // instead of a value.
        if (samples() > 1) entries_[3].patch = &bitsAt_;
        // MaxSampleValue is 2^data_width − 1; a data width of 12 gives 4095.
        if (withMaxSample()) entries_.push_back({281, kShort, 1, (1u << image_.data_width) - 1});
        entries_.push_back({282, kRational, 1, 0, &xResAt_});
        entries_.push_back({283, kRational, 1, 0, &yResAt_});
        // PlanarConfiguration 1 (chunky) is given only for multi-sample images.
        if (group() == Group::Rgb || group() == Group::Cmyk) entries_.push_back({284, kShort, 1, 1});
        // ResolutionUnit 1 means no absolute unit.
        entries_.push_back({296, kShort, 1, 1});
        // ColorMap holds 768 SHORTs, 256 for each channel, stored at a patched offset.
        if (group() == Group::Palette) entries_.push_back({320, kShort, 768, 0, &colourMapAt_});
    }

    void writeExtras(uint8_t* p) const
    {
        if (group() == Group::Palette) {
            for (uint32_t c = 0; c < 3; ++c) {
                for (uint32_t i = 0; i < 256; ++i) {
                    // All reds come first, then all greens, then all blues. cmap holds four bytes
                    // per entry, and multiplying by 257 widens 8 bits to 16, so 255 becomes 65535.
                    IMK_mput_ui16m(p + colourMapAt_ + 2 * (256 * c + i), uint16_t(image_.cmap[4 * i + c] * 257));
                }
            }
        }
        // The samples() > 1 guard skips the bits array for single-sample images, which have none.
        for (uint32_t s = 0; s < samples() && samples() > 1; ++s) IMK_mput_ui16m(p + bitsAt_ + 2 * s, 8);
        for (uint32_t at : {xResAt_, yResAt_}) {
            // Both resolutions are written as 300/1.
            IMK_mput_ui32m(p + at, 300);
            IMK_mput_ui32m(p + at + 4, 1);
        }
    }

    // Only a reference is held, so the header object must not outlive the record; it is used as a
    // temporary.
    const tIMK_Image& image_;
    std::vector<DirEntry> entries_;
    uint32_t colourMapAt_ = 0, bitsAt_ = 0, xResAt_ = 0, yResAt_ = 0, dataAt_ = 0;
};

// One memory line as the file stores it.
void encodeLine(const tIMK_Image& image, const uint8_t* in, uint8_t* out)
{
    // out must hold fileLineBytes(image) bytes.
    uint32_t w = image.width;
    switch (image.format) {
    case IMK_BGR24:
        // The pixel size in memory is passed as 3 or 4, while the file always receives three bytes
        // per pixel.
        imk::reverseTriples(in, 3, out, w);
        return;
    case IMK_BGRX32:
        imk::reverseTriples(in, 4, out, w);
        return;
    case IMK_Y16:
        // Host-order samples are written big-endian to match the "MM" header.
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t v;
            std::memcpy(&v, in + 2 * x, 2);
            IMK_mput_ui16m(out + 2 * x, v);
        }
        return;
    case IMK_YUV422: {
        // Pairs Y0 U Y1 V; an odd last pixel takes its own Y and U and the
        // V of the pair before it (neutral when there is none).
        for (uint32_t x = 0; x + 1 < w; x += 2, in += 4) {
            // Both pixels of a pair share one chroma.
            imk::Chroma c = imk::chromaOf(in[1], in[3]);
            for (uint32_t k = 0; k < 2; ++k, out += 3) {
                imk::Rgb rgb = imk::withLuma(in[2 * k], c);
                out[0] = rgb.r;
                out[1] = rgb.g;
                out[2] = rgb.b;
            }
        }
        if (w % 2) {
            // in[-1] is the V of the preceding pair. A one-pixel line has none, so it uses 128.
            imk::Rgb rgb = imk::yuvToRgb(in[0], in[1], w > 1 ? in[-1] : 128);
            out[0] = rgb.r;
            out[1] = rgb.g;
            out[2] = rgb.b;
        }
        return;
    }
    default:
        // Y8, PALETTED, RGB24, CMYK32 and BILEVEL are already in file layout.
        std::memcpy(out, in, size_t(fileLineBytes(image)));
        return;
    }
}

// The pixel data after the header: lines stored as the file stores them go
// out straight from memory, others through a buffer of encoded lines.
bool writePixels(imk::CFile& file, const tIMK_Image& image)
{
    size_t lineBytes = size_t(fileLineBytes(image));
    uint64_t stride = imk::memoryLineBytes(image);
    // Lines go out in one write only when memory lines carry no padding and the format needs no
    // encoding.
    bool direct =
        stride == lineBytes && (image.format == IMK_Y8 || image.format == IMK_PALETTED || image.format == IMK_RGB24 ||
                                image.format == IMK_CMYK32 || image.format == IMK_BILEVEL);
    if (direct) return file.write(image.data, lineBytes * image.height);
    constexpr uint32_t kChunkLines = 64;
    std::vector<uint8_t> chunk(lineBytes * kChunkLines + 4);
    for (uint32_t y = 0; y < image.height;) {
        // The last chunk can be short: a height of 150 gives chunks of 64, 64 and 22 lines.
        uint32_t lines = std::min(kChunkLines, image.height - y);
        // y advances in the inner loop, once per encoded line.
        for (uint32_t k = 0; k < lines; ++k, ++y) encodeLine(image, image.data + stride * y, &chunk[k * lineBytes]);
        if (!file.write(chunk.data(), lineBytes * lines)) return false;
    }
    return true;
}

// Sizes the directory cannot hold are refused rather than cut.
uint32_t checkFits(const tIMK_Image& image)
{
    // Width and height go out as SHORT entries, which cannot hold values above 65535.
    if (image.width > 0xFFFF || image.height > 0xFFFF) {
        return fail(kWriteName, IMK_ERR_NOT_SUPPORTED, "Image too large for TIFF (width or height above 65535)");
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

constexpr uint32_t kMaxStrips = 2048;

// A byte-order reader that remembers running off the end of the file.
struct FieldReader {
    // An order of 'M' reads big-endian; anything else reads little-endian.
    FILE* file;
    uint16_t order;
    bool ended = false;

    uint32_t u16() { return note(order == 'M' ? IMK_fget_ui16m(file) : IMK_fget_ui16i(file)) & 0xFFFF; }
    uint32_t u32() { return note(order == 'M' ? IMK_fget_ui32m(file) : IMK_fget_ui32i(file)); }
    uint32_t value(uint32_t type) { return type == kShort ? u16() : u32(); }
    // The 4-byte value field of an entry.
    uint32_t field(uint32_t type)
    {
        if (type != kShort) return u32();
        uint32_t v = u16();
        u16();
        return v;
    }
    uint64_t tell() const { return uint64_t(ftello(file)); }
    // ftello and fseeko take 64-bit offsets, so large files can be addressed.
    void seek(uint64_t at) { fseeko(file, off_t(at), SEEK_SET); }

private:
    uint32_t note(uint32_t v)
    {
        // An all-ones value counts as the end only when the stream's end-of-file flag is set,
        // since a real field can hold that value.
        if (v == 0xFFFFFFFFu && std::feof(file)) ended = true;
        return v;
    }
};

// Fields gathered from the directory. bitsPerSample defaults to 1, the TIFF default when the tag
// is absent.
struct TiffFields {
    bool grey = false, rgb = false, palette = false, whiteIsZero = false;
    bool colourMapSeen = false;
    uint32_t width = 0, height = 0;
    uint32_t samplesPerPixel = 0, bitsPerSample = 1, rowsPerStrip = 0;
    uint32_t planar = 1, maxSample = 0;
    uint32_t colourMapOffset = 0, colourMapEntries = 0;
    uint32_t stripCount = 0;
    // At most 2048 strip offsets, about 8 KB, which is why the reader allocates this struct on the
    // heap.
    uint32_t stripOffsets[kMaxStrips] = {};
    // Sum of all StripByteCounts, used only to recognise packed samples of fewer than 16 bits.
    uint64_t stripByteTotal = 0;
    bool stripBytesSeen = false;
};

// Reads the failure of one step: 0 = go on.
struct ReadError {
    uint32_t code = 0;
    const char* message = "";
};

ReadError expect(bool ok, uint32_t code, const char* message) { return ok ? ReadError{} : ReadError{code, message}; }

// Reads `count` values of `type` at `offset` (inside the file) and hands
// each to `take`; the position is kept.
template <class Take>
ReadError readArray(FieldReader& in, uint64_t fileSize, uint32_t type, uint32_t count, uint32_t offset, Take take)
{
    uint64_t width = type == kShort ? 2 : 4;
    // Bounds are checked before seeking: 3 SHORTs at offset 1000 need the file to reach byte 1006.
    if (offset + width * count > fileSize) return {IMK_ERR_UNEXPECTED, "Field values beyond the end of the file"};
    // The position is saved and restored so the directory walk carries on at the next entry.
    uint64_t back = in.tell();
    in.seek(offset);
    for (uint32_t i = 0; i < count; ++i) take(i, in.value(type));
    in.seek(back);
    return {};
}

ReadError readBitsPerSample(FieldReader& in, uint64_t fileSize, TiffFields& f, uint32_t type, uint32_t count,
                            uint32_t value, tIMK_Image& image)
{
    // With one or two samples, the value field is taken as the bit count.
    if (count < 3) {
        f.bitsPerSample = value;
        return {};
    }
    if (count > 4) return {IMK_ERR_NOT_SUPPORTED, "unsupported image"};
    uint32_t sum = 0;
    bool allEight = true;
    ReadError e = readArray(in, fileSize, type, count, value, [&](uint32_t, uint32_t v) {
        sum += v;
        allEight = allEight && v == 8;
    });
    if (e.code) return e;
    image.depth = uint16_t(sum);
    // Only 8,8,8 or 8,8,8,8 is accepted. The sum is kept as bitsPerSample, so decideFormat tests
    // RGB against 24 or 32.
    if (!allEight || (sum != 24 && sum != 32)) return {IMK_ERR_NOT_SUPPORTED, "unsupported image"};
    image.format = sum == 24 ? IMK_RGB24 : IMK_RGBX32;
    f.bitsPerSample = sum;
    return {};
}

ReadError readStripOffsets(FieldReader& in, uint64_t fileSize, TiffFields& f, uint32_t type, uint32_t count,
                           uint32_t value)
{
    if (count == 0) return {IMK_ERR_UNEXPECTED, "Expecting at least 1 entry in StripOffsets"};
    if (count > kMaxStrips) return {IMK_ERR_NOT_SUPPORTED, "Too many strips (more than 2048)"};
    f.stripCount = count;
    // With a single strip, the value field is the strip's offset itself.
    if (count == 1) {
        f.stripOffsets[0] = value;
        return {};
    }
    return readArray(in, fileSize, type, count, value, [&](uint32_t i, uint32_t v) { f.stripOffsets[i] = v; });
}

ReadError readStripByteCounts(FieldReader& in, uint64_t fileSize, TiffFields& f, uint32_t type, uint32_t count,
                              uint32_t value)
{
    f.stripBytesSeen = true;
    if (count == 1) {
        f.stripByteTotal = value;
        return {};
    }
    if (count > kMaxStrips) return {IMK_ERR_NOT_SUPPORTED, "Too many strips (more than 2048)"};
    // The individual strip sizes are not kept; only their sum is.
    return readArray(in, fileSize, type, count, value, [&](uint32_t, uint32_t v) { f.stripByteTotal += v; });
}

// One directory entry (the tag is read); `value` is its value field.
ReadError readEntry(FieldReader& in, uint64_t fileSize, TiffFields& f, tIMK_Image& image, uint32_t tag)
{
    // The tag, type, count and value field together consume exactly the entry's 12 bytes.
    uint32_t type = in.u16();
    uint32_t count = in.u32();
    // A value field holds one SHORT, or values that fit its four bytes, or
    // the offset of the values; arrays are read from where they lie.
    uint64_t valueAt = in.tell();
    uint32_t value = count == 1 ? in.field(type) : in.u32();
    uint64_t arrayBytes = uint64_t(type == kShort ? 2 : 4) * count;
    // Values that fit in four bytes (such as two SHORTs) lie in the value field itself at valueAt;
    // otherwise value is an offset. Three SHORTs need 6 bytes, so they are reached by offset.
    uint32_t arrayAt = arrayBytes <= 4 ? uint32_t(valueAt) : value;
    switch (tag) {
    case 254:
        if (count != 1) return {IMK_ERR_UNEXPECTED, "Expecting 1 entry in NewSubFileType"};
        // Only NewSubfileType 0 or 2 is accepted, which excludes reduced-resolution images and
        // masks.
        return expect(value == 0 || value == 2, IMK_ERR_UNEXPECTED, "Expecting single full resolution image");
    case 256:
        if (count != 1) return {IMK_ERR_UNEXPECTED, "Expecting 1 entry in ImageWidth"};
        f.width = image.width = value;
        return {};
    case 257:
        if (count != 1) return {IMK_ERR_UNEXPECTED, "expecting 1 entry in ImageLength"};
        f.height = image.height = value;
        return {};
    case 258:
        return readBitsPerSample(in, fileSize, f, type, count, count < 3 ? value : arrayAt, image);
    case 259:
        if (count != 1) return {IMK_ERR_UNEXPECTED, "expecting 1 entry in Compression"};
        // Compression 1 means uncompressed.
        return expect(value == 1, IMK_ERR_NOT_SUPPORTED, "compressed TIFF images not supported");
    case 262:
        if (count != 1) return {IMK_ERR_NOT_SUPPORTED, "expecting 1 entry in PhotometricInterp"};
        // 0 is WhiteIsZero, 1 BlackIsZero, 2 RGB and 3 palette; higher values are refused.
        if (value > 3) return {IMK_ERR_NOT_SUPPORTED, "unsupported image type"};
        f.grey = value <= 1;
        f.whiteIsZero = value == 0;
        f.rgb = value == 2;
        f.palette = value == 3;
        return {};
    case 273:
        return readStripOffsets(in, fileSize, f, type, count, count == 1 ? value : arrayAt);
    case 277:
        if (count != 1) return {IMK_ERR_NOT_SUPPORTED, "expecting 1 entry in SamplesPerPixeltr"};
        f.samplesPerPixel = value;
        return {};
    case 278:
        if (count != 1) return {IMK_ERR_NOT_SUPPORTED, "expecting 1 entry in RowsPerStrip"};
        f.rowsPerStrip = value;
        return {};
    case 279:
        return readStripByteCounts(in, fileSize, f, type, count, count == 1 ? value : arrayAt);
    case 281:
        // MaxSampleValue is used only when it is a single value.
        if (count == 1) f.maxSample = value;
        return {};
    case 284:
        f.planar = value;
        return {};
    case 320:
        f.colourMapSeen = true;
        f.colourMapOffset = value;
        // Entries per channel: a count of 768 gives 256, and a 4-bit map of 48 gives 16.
        f.colourMapEntries = count / 3;
        return {};
    // Tags not listed are ignored.
    default:
        return {};
    }
}

ReadError readDirectory(FieldReader& in, uint64_t fileSize, TiffFields& f, tIMK_Image& image)
{
    // The 4-byte offset of the first directory follows the byte-order mark and the 42.
    uint32_t first = in.u32();
    if (in.ended || uint64_t(first) + 2 > fileSize)
        return {IMK_ERR_UNEXPECTED, "Directory offset beyond the end of the file"};
    in.seek(first);
    uint32_t entries = in.u16();
    if (entries == 0) return {IMK_ERR_NOT_SUPPORTED, "unsupported TIFF format"};
    // The whole entry table is bounds-checked before any entry is read.
    if (first + 2 + 12ull * entries > fileSize) return {IMK_ERR_UNEXPECTED, "Directory runs past the end of the file"};
    for (uint32_t i = 0; i < entries; ++i) {
        // Only the first directory is read; its next-directory offset is never followed.
        ReadError e = readEntry(in, fileSize, f, image, in.u16());
        if (e.code) return e;
    }
    return expect(!in.ended, IMK_ERR_UNEXPECTED, "Unexpected end of file in the directory");
}

ReadError readColourMap(FieldReader& in, uint64_t fileSize, const TiffFields& f, tIMK_Image& image)
{
    // More than 256 entries are cut to 256, but channels are still located by the file's full
    // count. Sixteen entries place channel c at offset + 32c.
    uint32_t entries = f.colourMapEntries < 256 ? f.colourMapEntries : 256;
    if (f.colourMapOffset + 6ull * f.colourMapEntries > fileSize) {
        return {IMK_ERR_UNEXPECTED, "Colour map beyond the end of the file"};
    }
    for (uint32_t c = 0; c < 3; ++c) {
        in.seek(f.colourMapOffset + 2ull * f.colourMapEntries * c);
        // The high byte of each 16-bit value is kept, so 65535 becomes 255.
        for (uint32_t i = 0; i < entries; ++i) image.cmap[4 * i + c] = uint8_t(in.u16() >> 8);
    }
    // The size is set to 256 even for shorter maps; entries past the file's count keep their
    // earlier contents.
    image.cmap_size = 256;
    return {};
}

// The file's layout decided: the record's format, depth and data width, and
// the bytes of one file line.
struct Layout {
    uint64_t fileLineBytes = 0;
    bool nibbles = false;
    bool packed12 = false;
};

ReadError decideFormat(FieldReader& in, uint64_t fileSize, TiffFields& f, tIMK_Image& image, Layout& layout)
{
    uint64_t w = f.width;
    // Planar layouts other than chunky are refused.
    if (f.planar != 1) return {IMK_ERR_NOT_SUPPORTED, "unsupported TIFF format"};
    if (f.palette && f.colourMapSeen && f.samplesPerPixel == 1 && (f.bitsPerSample == 8 || f.bitsPerSample == 4)) {
        ReadError e = readColourMap(in, fileSize, f, image);
        if (e.code) return e;
        image.format = IMK_PALETTED;
        image.depth = 8;
        image.data_width = 8;
        layout.nibbles = f.bitsPerSample == 4;
        // Two pixels per byte, so width 5 needs 3 bytes.
        layout.fileLineBytes = layout.nibbles ? (w + 1) / 2 : w;
        return {};
    }
    if (f.rgb && f.samplesPerPixel == 3 && f.bitsPerSample == 24) {
        image.format = IMK_RGB24;
        image.depth = 24;
        layout.fileLineBytes = 3 * w;
        return {};
    }
    if (f.rgb && f.samplesPerPixel == 4 && f.bitsPerSample == 32) {
        image.format = IMK_RGBX32;
        image.depth = 32;
        layout.fileLineBytes = 4 * w;
        return {};
    }
    // Anything left must be a single grey sample.
    if (!f.grey || f.samplesPerPixel != 1) return {IMK_ERR_NOT_SUPPORTED, "unsupported TIFF format"};
    uint32_t bits = f.bitsPerSample;
    if (bits == 8) {
        image.format = IMK_Y8;
        image.depth = 8;
        layout.fileLineBytes = w;
    } else if (bits >= 9 && bits <= 16) {
        image.format = IMK_Y16;
        image.depth = 16;
        image.data_width = uint16_t(bits);
        // A 16-bit file may give the data width as its largest sample value.
        for (uint32_t k = 1; bits == 16 && k < 16; ++k) {
            if (f.maxSample == (1u << k) - 1) image.data_width = uint16_t(k);
        }
        layout.fileLineBytes = 2 * w;
        // Files of the standard packed layout (1.5 bytes per 12-bit sample)
        // are not the two-byte samples the toolkit reads.
        uint64_t packedBytes = (w * bits + 7) / 8 * f.height;
        layout.packed12 =
            bits < 16 && f.stripBytesSeen && f.stripByteTotal == packedBytes && packedBytes != 2 * w * f.height;
        if (layout.packed12) return {IMK_ERR_NOT_SUPPORTED, "packed samples of fewer than 16 bits not supported"};
    } else if (bits == 1) {
        image.format = IMK_BILEVEL;
        image.depth = 1;
        // One bit per pixel rounded up to whole bytes, so width 10 needs 2.
        layout.fileLineBytes = (w + 7) / 8;
    } else {
        return {IMK_ERR_NOT_SUPPORTED, "unsupported TIFF format"};
    }
    return {};
}

// Every strip the lines need lies inside the file.
ReadError checkStrips(const TiffFields& f, const Layout& layout, uint32_t rowsPerStrip, uint64_t fileSize)
{
    // Strip count is rounded up: height 100 with 30 rows per strip gives 4 strips, the last one
    // holding 10 rows.
    uint64_t strips = (uint64_t(f.height) + rowsPerStrip - 1) / rowsPerStrip;
    if (strips > f.stripCount) return {IMK_ERR_UNEXPECTED, "Fewer strip offsets than strips"};
    for (uint64_t s = 0; s < strips; ++s) {
        uint64_t rows = s + 1 < strips ? rowsPerStrip : f.height - s * rowsPerStrip;
        if (f.stripOffsets[s] + rows * layout.fileLineBytes > fileSize) {
            return {IMK_ERR_UNEXPECTED, "Strip data beyond the end of the file"};
        }
    }
    return {};
}

// One file line (16-bit samples already little-endian) into memory: nibbles
// unpacked, samples in host order,
// WhiteIsZero turned the right way round.
void decodeLine(const tIMK_Image& image, const TiffFields& f, const Layout& layout, const uint8_t* in, uint8_t* out)
{
    uint32_t w = image.width;
    if (layout.nibbles) {
        // The even pixel takes the high nibble of its byte and the odd pixel the low nibble.
        for (uint32_t x = 0; x < w; ++x) out[x] = x % 2 ? in[x / 2] & 0x0F : in[x / 2] >> 4;
        return;
    }
    if (image.format == IMK_Y16) {
        // WhiteIsZero is inverted within the data width: at width 12 the top value is 4095, so 0
        // becomes 4095.
        uint32_t top = (1u << image.data_width) - 1;
        for (uint32_t x = 0; x < w; ++x) {
            // Samples are read little-endian; readPixels has already swapped those from big-endian
            // files.
            auto v = uint16_t(IMK_mget_ui16i(in + 2 * x));
            if (f.whiteIsZero) v = uint16_t(top - (v & top));
            std::memcpy(out + 2 * x, &v, 2);
        }
        return;
    }
    std::memcpy(out, in, size_t(layout.fileLineBytes));
    if (f.whiteIsZero) {
        // 8-bit and bilevel bytes are inverted bit by bit.
        for (uint64_t i = 0; i < layout.fileLineBytes; ++i) out[i] = uint8_t(~out[i]);
    }
}

// Whether file lines land in memory unchanged and back to back, so that a
// whole strip can be read straight into the image.
bool directLines(const tIMK_Image& image, const TiffFields& f, const Layout& layout)
{
    // Nibbles, WhiteIsZero, Y16 and padded memory lines all need per-line decoding.
    return !layout.nibbles && !f.whiteIsZero && image.format != IMK_Y16 &&
           imk::memoryLineBytes(image) == layout.fileLineBytes;
}

uint32_t readPixels(FILE* file, uint16_t order, const TiffFields& f, const Layout& layout, uint32_t rowsPerStrip,
                    tIMK_Image& image)
{
    std::vector<uint8_t> line(size_t(layout.fileLineBytes) + 1);
    uint64_t stride = imk::memoryLineBytes(image);
    bool direct = directLines(image, f, layout);
    for (uint32_t y = 0; y < image.height;) {
        // Each strip is read from its own offset.
        fseeko(file, off_t(f.stripOffsets[y / rowsPerStrip]), SEEK_SET);
        uint32_t lines = std::min(rowsPerStrip, image.height - y);
        // In direct mode a single read fills all of the strip's lines in the image; otherwise each
        // line is read into the buffer and decoded.
        for (uint32_t k = 0; k < (direct ? 1 : lines); ++k, ++y) {
            size_t bytes = size_t(layout.fileLineBytes) * (direct ? lines : 1);
            uint8_t* to = direct ? image.data + stride * y : line.data();
            if (std::fread(to, 1, bytes, file) != bytes) {
                return fail(kReadName, IMK_ERR_UNEXPECTED, "Unexpected end of file in the image data");
            }
            if (direct) continue;
            // Big-endian 16-bit samples are swapped here so that decodeLine handles both byte
            // orders the same way.
            if (image.format == IMK_Y16 && order == 'M') {
                for (uint64_t i = 0; i + 1 < layout.fileLineBytes; i += 2) std::swap(line[i], line[i + 1]);
            }
            decodeLine(image, f, layout, line.data(), image.data + stride * y);
        }
        if (direct) y += lines;
    }
    return 0;
}

// Reads the header and directory into the record. Returns the failure.
ReadError readHeader(CFile& file, uint16_t* order, TiffFields& f, tIMK_Image& image, Layout& layout)
{
    uint64_t fileSize = file.size();
    // The byte order comes from the first byte; the second byte is read but not checked.
    int first = std::fgetc(file.get());
    if (first != 'M' && first != 'I') return {IMK_ERR_UNEXPECTED, "Expecting 'MM' or 'II'"};
    *order = uint16_t(first);
    std::fgetc(file.get());
    FieldReader in{file.get(), *order};
    // 42 is the TIFF magic number.
    if (in.u16() != 42) return {IMK_ERR_UNEXPECTED, "Expecting 42"};
    image.width = image.height = 0;
    ReadError e = readDirectory(in, fileSize, f, image);
    if (e.code) return e;
    // Both ImageWidth and ImageLength must have appeared with a non-zero value.
    if (!f.width || !f.height) return {IMK_ERR_UNEXPECTED, "Expecting ImageWidth and ImageLength"};
    return decideFormat(in, fileSize, f, image, layout);
}

} // namespace

IMK_API uint16_t TIFF_read_ui16(FILE* file, uint16_t order)
{
    return imk::Guarded("TIFF_read_ui16", [&]() -> uint16_t {
        // Same byte-order choice as FieldReader, but without end-of-file tracking.
        return uint16_t(order == 'M' ? IMK_fget_ui16m(file) : IMK_fget_ui16i(file));
    });
}

IMK_API uint32_t TIFF_read_ui32(FILE* file, uint16_t order)
{
    return imk::Guarded("TIFF_read_ui32",
                        [&]() -> uint32_t { return order == 'M' ? IMK_fget_ui32m(file) : IMK_fget_ui32i(file); });
}

// Reads an entry's 4-byte value field; a SHORT uses the first half and the second half is skipped.
IMK_API uint32_t TIFF_read_data(FILE* file, uint16_t order, uint16_t type)
{
    return imk::Guarded("TIFF_read_data", [&]() -> uint32_t {
        if (type != kShort) return TIFF_read_ui32(file, order);
        uint16_t v = TIFF_read_ui16(file, order);
        TIFF_read_ui16(file, order);
        return v;
    });
}

// Only IMK_STRIP_PROCESS writes pixels; any other mode writes just the header and directory.
IMK_API uint32_t IMK_write_TIFF_file(uint32_t image, int16_t mode)
{
    return imk::Guarded("IMK_write_TIFF_file", [&]() -> uint32_t {
        uint32_t code = IMK_image_check(image);
        if (code) return fail(kWriteName, code, "Corrupt image");
        tIMK_Image& rec = *imk::record(image);
        if (!writable(rec.format))
            return fail(kWriteName, IMK_ERR_NOT_SUPPORTED | rec.format, "Unsupported image format");
        if (rec.format == IMK_PALETTED && rec.cmap_size != 256) {
            return fail(kWriteName, IMK_ERR_NOT_SUPPORTED | rec.cmap_size, "Unsupported palette/colourmap size");
        }
        if ((code = checkFits(rec))) return code;
        bool pixels = mode == IMK_STRIP_PROCESS;
        if ((code = imk::checkWholeImage(image, kWriteName, pixels))) return code;
        // The header is built in memory, since its size and offsets are known only after the
        // entries are collected.
        std::vector<uint8_t> header = TiffHeader(rec).build();
        CFile file(rec.out_filename, "wb", true);
        if (!file) return fail(kWriteName, IMK_ERR_OPEN_FAILED, "Failed to create file");
        if (!file.write(header.data(), header.size()) || (pixels && !writePixels(file, rec))) {
            return fail(kWriteName, IMK_ERR_SYSTEM_CALL, "Failed to write file");
        }
        if (!file.close()) return fail(kWriteName, IMK_ERR_CLOSE_FAILED, "Failed to close file");
        return 0;
    });
}

IMK_API uint32_t IMK_read_TIFF_file(uint32_t image, int16_t mode)
{
    return imk::Guarded("IMK_read_TIFF_file", [&]() -> uint32_t {
        CFile file;
        uint32_t failure = 0;
        tIMK_Image* rec = imk::openInput(image, "rb", file, kReadName, &failure);
        if (rec == nullptr) return failure;
        uint16_t order = 0;
        // TiffFields holds 2048 strip offsets, so it is placed on the heap.
        auto fields = std::make_unique<TiffFields>();
        Layout layout;
        ReadError e = readHeader(file, &order, *fields, *rec, layout);
        if (e.code) return fail(kReadName, e.code, e.message);
        if (!imk::geometryFits(rec->width, rec->height, rec->depth, rec->alignment)) {
            return fail(kReadName, IMK_ERR_NOT_SUPPORTED, "Image too large");
        }
        uint32_t rowsPerStrip = fields->rowsPerStrip;
        // A zero, all-ones (the TIFF default) or oversized RowsPerStrip is treated as one strip
        // holding the whole image.
        if (rowsPerStrip == 0 || rowsPerStrip == 0xFFFFFFFFu || rowsPerStrip > rec->height) rowsPerStrip = rec->height;
        // Every strip is checked against the file size before any memory is allocated.
        if (rec->height && (e = checkStrips(*fields, layout, rowsPerStrip, file.size())).code) {
            return fail(kReadName, e.code, e.message);
        }
        // The whole image is presented as one strip.
        rec->lines_in_strip = rec->height;
        if (uint32_t code = IMK_image_check(image)) return fail(kReadName, code, "IMK_image_check failed");
        // Other modes read only the header and directory into the record.
        if (mode == IMK_STRIP_PROCESS && rec->height) {
            if (uint32_t code = imk::allocateWholeImage(image, *rec)) return code;
            if (uint32_t code = readPixels(file.get(), order, *fields, layout, rowsPerStrip, *rec)) return code;
        }
        if (!file.close()) return fail(kReadName, IMK_ERR_CLOSE_FAILED, "Failed to close file");
        return 0;
    });
}
