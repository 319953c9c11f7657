// Baseline JPEG compression of a complete image into a JPEG image.
#include <algorithm>
#include <cstring>

#include "barrier.h"
#include "jpeg_encoder.h"
#include "jpeg_global_tables.h"
#include "jpeg_internal.h"

namespace imk::jpeg {
namespace {

// Formats the encoder takes as they are. IMK_JPEG_compress converts RGB24, RGBX32 and XBGR32 to
// YUV422 before they reach here.
bool layoutOf(uint16_t format, SourceLayout& layout)
{
    switch (format) {
    case IMK_Y8:
        layout = SourceLayout::Y8;
        return true;
    case IMK_BGR24:
        layout = SourceLayout::BGR24;
        return true;
    case IMK_BGRX32:
        layout = SourceLayout::BGRX32;
        return true;
    case IMK_YUV422:
        layout = SourceLayout::YUV422;
        return true;
    default:
        return false;
    }
}

// BGRX32 leaves the switch and gets 4 bytes.
uint32_t bytesPerPixelOf(SourceLayout layout)
{
    switch (layout) {
    case SourceLayout::Y8:
        return 1;
    case SourceLayout::YUV422:
        return 2;
    case SourceLayout::BGR24:
        return 3;
    case SourceLayout::BGRX32:
        break;
    }
    return 4;
}

// Temporary images of one compression, destroyed on every path.
struct WorkImages {
    // A handle of 0 means the image was never created. The destructor runs on every return from
    // the compress lambda, early failures included, so temporary images are always destroyed.
    uint32_t padded = 0;
    uint32_t converted = 0;
    ~WorkImages()
    {
        if (padded) IMK_image_destroy(padded);
        if (converted) IMK_image_destroy(converted);
    }
};

// 0 marks a format that cannot be padded. YUV422 is not listed, so a YUV422 source that needs
// padding is rejected as unsupported.
uint32_t pixelBytesForPadding(uint16_t format)
{
    switch (format) {
    case IMK_Y8:
        return 1;
    case IMK_RGB24:
    case IMK_BGR24:
        return 3;
    case IMK_RGBX32:
    case IMK_BGRX32:
    case IMK_XBGR32:
        return 4;
    default:
        return 0;
    }
}

// Rounds up to a multiple of m, for example roundUp(100, 16) = 112 and roundUp(0, 8) = 0.
uint32_t roundUp(uint32_t v, uint32_t m) { return (v + m - 1) / m * m; }

} // namespace
} // namespace imk::jpeg

using namespace imk::jpeg;

IMK_API uint32_t IMK_pad_to_MCU_1_strip(uint32_t source, uint32_t padded)
{
    return imk::Guarded("IMK_pad_to_MCU_1_strip", [&]() -> uint32_t {
        const char* fn = "IMK_pad_to_MCU_1_strip";
        tIMK_Image* s = imk::record(source);
        tIMK_Image* p = imk::record(padded);
        if (!s) return imk::fail(fn, IMK_ERR_INVALID_HANDLE, "Input image does not exist");
        if (!p) return imk::fail(fn, IMK_ERR_INVALID_HANDLE, "Output image does not exist");
        const uint32_t px = pixelBytesForPadding(s->format);
        if (px == 0) return imk::fail(fn, IMK_ERR_NOT_SUPPORTED, "Unsupported image type");
        if (!s->data) return imk::fail(fn, IMK_ERR_CORRUPT_IMAGE, "Corrupt image");
        // MCUs are 8 pixels wide for Y8 and 16 otherwise, and 8 lines high; a 100x50 BGR24 source
        // becomes 112x56.
        const uint32_t width = roundUp(s->width, s->format == IMK_Y8 ? 8 : 16);
        const uint32_t height = roundUp(s->height, 8);
        p->width = width;
        // This must run before p->height is overwritten, because it adds the old-to-new height
        // difference. A strip of 50 lines with a height of 50 grows to 56.
        if (p->lines_in_strip % 8) p->lines_in_strip += height - p->height;
        p->height = height;
        // The new size is checked before the old data is freed and the strip is allocated, so the
        // allocation uses the padded dimensions.
        const uint32_t check = IMK_image_check(padded);
        if (imk::isError(check)) return imk::fail(fn, check, "Corrupt image");
        IMK_image_free_data(padded);
        const uint32_t alloc = IMK_image_malloc_a_strip(padded);
        if (imk::isError(alloc)) return alloc;
        // Copy the source's lines, repeating each line's last pixel over the new
        // columns, then repeat the last line over the new lines.
        const uint32_t lines = std::min({s->height, s->lines_in_strip, p->lines_in_strip});
        // `lines` is capped by the source height and both strips, so neither buffer is passed.
        // Padding lines stop at the padded strip's end.
        const uint32_t outLines = std::min(height, p->lines_in_strip);
        // An empty source leaves the newly allocated strip unwritten.
        if (lines == 0 || s->width == 0) return 0;
        for (uint32_t y = 0; y < lines; ++y) {
            const uint8_t* in = s->data + size_t{y} * s->bytes_per_line;
            uint8_t* out = p->data + size_t{y} * p->bytes_per_line;
            std::memcpy(out, in, size_t{s->width} * px);
            for (uint32_t x = s->width; x < width; ++x)
                std::memcpy(out + size_t{x} * px, in + size_t{s->width - 1} * px, px);
        }
        for (uint32_t y = lines; y < outLines; ++y)
            std::memcpy(p->data + size_t{y} * p->bytes_per_line, p->data + size_t{lines - 1} * p->bytes_per_line,
                        size_t{width} * px);
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_compress_1_strip(uint32_t source, uint32_t jpegHandle)
{
    return imk::Guarded("IMK_JPEG_compress_1_strip", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_compress_1_strip";
        tIMK_Image* x = imk::record(source);
        if (!x) return imk::fail(fn, IMK_ERR_INVALID_HANDLE, "Input image does not exist");
        JpegImage j = findJpeg(fn, jpegHandle);
        if (j.code) return j.code;
        // Old compressed data is freed and the stream is reset to empty, so the length stays 0 if
        // any later check fails.
        IMK_JPEG_free_data(jpegHandle);
        const uint32_t alloc = IMK_JPEG_malloc_data(jpegHandle);
        if (imk::isError(alloc)) return alloc;
        Tjpeg& tj = *j.tj;
        tj.position = tj.data;
        tj.length = 0;

        SourceLayout layout;
        if (!layoutOf(x->format, layout))
            return imk::fail(fn, IMK_ERR_NOT_SUPPORTED, "Unsupported image type/pixel format");
        const uint32_t mcuWidth = layout == SourceLayout::Y8 ? 8 : 16;
        if (!x->data) return imk::fail(fn, IMK_ERR_CORRUPT_IMAGE, "Image holds no data");
        // The encoder needs whole MCUs: width a multiple of 8 for Y8 or 16 otherwise, height a
        // multiple of 8, the whole image in one strip, and lines at least width times pixel size.
        // IMK_JPEG_compress pads images to meet this.
        if (x->width % mcuWidth || x->height % 8 || x->lines_in_strip < x->height ||
            x->bytes_per_line < size_t{x->width} * bytesPerPixelOf(layout))
            return imk::fail(fn, IMK_ERR_BAD_PARAMETER, "Image is not whole MCUs held in one strip");

        // globalTables is read only after ensureTables succeeds.
        if (const uint32_t rc = ensureTables(fn)) return rc;
        GlobalTables& g = globalTables();
        const ComponentTables tables[2] = {{&g.codes[2], g.dcDiff[0], tj.reciprocals[0]},
                                           {&g.codes[3], g.dcDiff[1], tj.reciprocals[1]}};
        const EncodeInput in{x->data, x->bytes_per_line, x->width, x->height, layout};
        size_t length = 0;
        if (!encodeImage(in, tables, tj.data, dataCapacity(tj), length)) {
            // The default buffer is too small for this image: a toolkit buffer is
            // replaced by one of the largest size the data can take; a buffer a
            // caller gave a locked image is never written beyond.
            if (!mayReplaceData(*j.image))
                return imk::fail(fn, IMK_ERR_NO_MEMORY, "Compressed data does not fit the locked data buffer");
            const size_t size = worstCaseCodedSize(x->width, x->height, layout);
            imk::LockGuard lock;
            if (!replaceData(*j.image, size, 0))
                return imk::fail(fn, IMK_ERR_NO_MEMORY | static_cast<uint32_t>(size & 0xFFFF));
            encodeImage(in, tables, tj.data, size, length);
        }
        tj.length = static_cast<uint32_t>(length);
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_compress(uint32_t source, uint32_t jpegHandle, uint32_t mode)
{
    return imk::Guarded("IMK_JPEG_compress", [&]() -> uint32_t {
        (void)mode;
        const char* fn = "IMK_JPEG_compress";
        const uint32_t check = IMK_image_check(source);
        if (imk::isError(check)) return imk::fail(fn, check, "Corrupt image");
        JpegImage j = findJpeg(fn, jpegHandle);
        if (j.code) return j.code;
        const tIMK_Image& s = *imk::record(source);
        // Only an image held completely in one strip is accepted; the error code carries the
        // strip's line count.
        if (s.lines_in_strip != s.height)
            return imk::fail(fn, IMK_ERR_NOT_SUPPORTED | (s.lines_in_strip & 0xFFFF),
                             "This function only supports a complete image");
        const uint16_t format = s.format;
        const bool direct = format == IMK_Y8 || format == IMK_BGR24 || format == IMK_BGRX32 || format == IMK_YUV422;
        const bool viaYuv = format == IMK_RGB24 || format == IMK_RGBX32 || format == IMK_XBGR32;
        if (!direct && !viaYuv) return imk::fail(fn, IMK_ERR_NOT_SUPPORTED | format, "Unsupported image format");
        const uint32_t width = s.width, height = s.height;

        // The quantisation and Huffman tables are set on the JPEG image before any padding or
        // conversion, and compress_1_strip relies on them.
        IMK_copy_outfilename(jpegHandle, source);
        uint32_t rc = IMK_JPEG_set_image(source, jpegHandle);
        if (imk::isError(rc)) return rc;
        IMK_JPEG_make_Q_tables(jpegHandle);
        IMK_JPEG_set_default_H_tables(jpegHandle);

        WorkImages work;
        uint32_t coded = source;
        // Y8 needs only multiples of 8; colour formats also need the width to be a multiple of 16.
        // For example, 100x64 BGR24 is padded to 112x64.
        if (height % 8 || width % 8 || (width % 16 && format != IMK_Y8)) {
            work.padded = IMK_image_create();
            // On failure the handle field holds an error code. Zeroing it stops the destructor
            // from destroying it as an image.
            if (imk::isError(work.padded)) {
                rc = work.padded;
                work.padded = 0;
                return rc;
            }
            rc = IMK_image_copy_parameters(source, work.padded);
            if (imk::isError(rc)) return rc;
            rc = IMK_image_check(work.padded);
            if (imk::isError(rc)) return imk::fail(fn, rc, "hPaddedImage is corrupt");
            rc = IMK_pad_to_MCU_1_strip(source, work.padded);
            if (imk::isError(rc)) return rc;
            coded = work.padded;
        }
        // Conversion reads `coded`, so an image that was padded is converted after padding.
        if (viaYuv) {
            work.converted = IMK_image_create();
            if (imk::isError(work.converted)) {
                rc = work.converted;
                work.converted = 0;
                return rc;
            }
            rc = IMK_convert_to_YUV422(coded, work.converted, IMK_STRIP_PROCESS);
            if (imk::isError(rc)) return rc;
            coded = work.converted;
        }
        rc = coded == source ? IMK_image_copy_parameters_raw(source, jpegHandle)
                             : IMK_image_copy_parameters(coded, jpegHandle);
        if (imk::isError(rc)) return rc;
        // The JPEG image records the format of the coded data, Y8 or YUV422, not the source's
        // format.
        imk::setFormat(jpegHandle, format == IMK_Y8 ? IMK_Y8 : IMK_YUV422);
        rc = IMK_image_check(jpegHandle);
        if (imk::isError(rc)) return imk::fail(fn, rc, "Corrupt image");
        rc = IMK_JPEG_compress_1_strip(coded, jpegHandle);
        tIMK_Image& out = *j.image;
        // The unpadded source size and the JPEG flag are set after compression, whatever `rc`
        // holds.
        out.width = width;
        out.height = height;
        out.flags |= IMK_FLAG_JPEG;
        return rc;
    });
}
