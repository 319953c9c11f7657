// Baseline JPEG decompression: the block decoders of one JPEG image and the
// decompression into the destination's pixel format.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "barrier.h"
#include "convert/convert_frame.h"
#include "jpeg_decoder.h"
#include "jpeg_internal.h"

namespace imk::jpeg {
namespace {

// Runs the block decoder of `layout` on J's data into O, whose parameters the
// caller prepared (format, geometry, one strip of all lines).
uint32_t decodeInto(const char* fn, uint32_t jpegHandle, uint32_t output, McuLayout layout, uint16_t needed)
{
    JpegImage j = findJpeg(fn, jpegHandle);
    if (j.code) return j.code;
    tIMK_Image* o = record(output);
    if (!o) return fail(fn, IMK_ERR_INVALID_HANDLE, "Output image does not exist");
    if (j.image->format != needed) return fail(fn, IMK_ERR_NOT_SUPPORTED, "Unsupported image type");
    const uint32_t alloc = renewStrip(output);
    if (isError(alloc)) return alloc;
    const unsigned pixelBytes = layout == McuLayout::Gray ? 1 : 2;
    if (!o->data || o->bytes_per_line < size_t{o->width} * pixelBytes)
        return fail(fn, IMK_ERR_CORRUPT_IMAGE, "Corrupt image");

    // Whole MCUs of the output's strip only: a caller's smaller output is
    // never written beyond.
    const uint32_t width = std::min(j.image->width, o->width) / mcuWidth(layout) * mcuWidth(layout);
    const uint32_t height =
        std::min({j.image->height, o->height, o->lines_in_strip}) / mcuHeight(layout) * mcuHeight(layout);
    return runDecoder(fn, *j.tj, layout, o->data, nullptr, o->bytes_per_line, width, height);
}

// Width of the decoded picture: even for grey, W + W mod 4 for colour; never
// more than the padded width.
uint32_t outputWidth(uint32_t width, bool colour, uint32_t padded)
{
    const uint32_t w = colour ? width + width % 4 : width + (width & 1);
    return std::min(w, padded);
}

// Parameter copy after which the destination keeps its own lock: a work
// image never takes over a caller's buffer, and a caller's locked buffer is
// never freed.
uint32_t copyParametersKeepingLock(uint32_t source, uint32_t destination, bool raw)
{
    const uint32_t locked = record(destination)->flags & IMK_FLAG_LOCKED;
    const uint32_t rc =
        raw ? IMK_image_copy_parameters_raw(source, destination) : IMK_image_copy_parameters(source, destination);
    tIMK_Image& d = *record(destination);
    d.flags = (d.flags & ~IMK_FLAG_LOCKED) | locked;
    return rc;
}

// Copies the top-left width x height pixels of P into T (one strip).
uint32_t crop(const char* fn, uint32_t padded, uint32_t target, uint32_t width, uint32_t height)
{
    uint32_t rc = copyParametersKeepingLock(padded, target, true);
    if (isError(rc)) return rc;
    tIMK_Image& t = *record(target);
    const tIMK_Image& p = *record(padded);
    t.width = width;
    t.height = height;
    t.lines_in_strip = height;
    rc = IMK_image_check(target);
    if (isError(rc)) return fail(fn, rc, "Corrupt image");
    rc = renewStrip(target);
    if (isError(rc)) return rc;
    const size_t rowBytes = size_t{width} * (p.depth / 8);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(t.data + size_t{y} * t.bytes_per_line, p.data + size_t{y} * p.bytes_per_line, rowBytes);
    return 0;
}

// The buffers of the two work images, kept on the thread between
// decompressions: a work image's strip is as large as the picture, and a
// new one on every call would cost a page fault per page.
struct SpareBuffers {
    uint8_t* buffer[2] = {nullptr, nullptr};
    ~SpareBuffers()
    {
        std::free(buffer[0]);
        std::free(buffer[1]);
    }
};
thread_local SpareBuffers t_spares;

// A new work image takes the kept buffer (its strip allocation keeps or
// replaces it).
void adoptSpare(uint32_t handle, int which) { record(handle)->data = std::exchange(t_spares.buffer[which], nullptr); }

// A work image about to be destroyed leaves its buffer, always one the
// toolkit allocated, to the next call.
void keepSpare(uint32_t handle, int which)
{
    tIMK_Image* image = record(handle);
    if (image == nullptr || image->data == nullptr) return;
    std::free(t_spares.buffer[which]);
    t_spares.buffer[which] = std::exchange(image->data, nullptr);
}

// Work images of one decompression and the state to restore on every path.
struct Decompression {
    uint32_t jpeg;
    uint32_t destination;
    uint32_t padded = 0;
    uint32_t converted = 0;
    uint32_t width = 0, height = 0;
    uint32_t jpegLocked = 0, destinationLocked = 0;

    ~Decompression()
    {
        if (padded) {
            keepSpare(padded, 0);
            IMK_image_destroy(padded);
        }
        if (converted) {
            keepSpare(converted, 1);
            IMK_image_destroy(converted);
        }
        tIMK_Image& j = *record(jpeg);
        j.width = width;
        j.height = height;
        j.flags = (j.flags & ~IMK_FLAG_LOCKED) | jpegLocked;
        if (tIMK_Image* d = record(destination)) d->flags = (d->flags & ~IMK_FLAG_LOCKED) | destinationLocked;
    }
};

uint32_t create(uint32_t& handle)
{
    const uint32_t h = IMK_image_create();
    if (isError(h)) return h;
    handle = h;
    return 0;
}

// The converter out of YUV 4:2:2 a colour destination of `format` takes.
uint32_t convertYuv(uint16_t format, uint32_t source, uint32_t destination)
{
    return format == IMK_RGB24   ? IMK_YUV422_to_RGB24(source, destination, IMK_STRIP_PROCESS)
           : format == IMK_BGR24 ? IMK_YUV422_to_BGR24(source, destination, IMK_STRIP_PROCESS)
                                 : IMK_YUV422_to_BGRX32(source, destination, IMK_STRIP_PROCESS);
}

// Converts each decoded row of MCUs straight into the destination's lines.
struct ConvertingSink {
    StripKernel kernel;
    StripJob job;
    uint8_t* destination;

    static void run(void* context, const uint8_t* band, uint32_t firstLine, uint32_t lines)
    {
        auto& self = *static_cast<ConvertingSink*>(context);
        self.job.src = band;
        self.job.dst = self.destination + size_t{firstLine} * self.job.dstStride;
        self.job.lines = lines;
        self.kernel(self.job);
    }
};

// Decodes a colour picture of whole MCUs a row of MCUs at a time, each row
// converted into the destination at once: the destination ends as the
// YUV 4:2:2 decompression and its conversion would leave it, without the
// picture-sized work image between them.
uint32_t decompressConverting(const char* fn, Decompression& run, const JpegImage& j, uint16_t wanted)
{
    const bool twoByTwo = j.image->format == IMK_YUV411;
    const McuLayout layout = twoByTwo ? McuLayout::YUV420 : McuLayout::YUV422;
    const char* decoder = twoByTwo ? "IMK_Huffman_decode_1_strip" : "IMK_JPEG_Decode_1_strip_YUV422";
    uint32_t rc = create(run.converted);
    if (rc) return rc;
    // The work image is described but never filled: the converter's
    // describe call gives the destination its parameters.
    rc = copyParametersKeepingLock(run.jpeg, run.converted, false);
    if (isError(rc)) return rc;
    setFormat(run.converted, IMK_YUV422);
    tIMK_Image& c = *record(run.converted);
    c.flags = (c.flags & ~(IMK_FLAG_LOCKED | IMK_FLAG_JPEG)) | run.destinationLocked;
    rc = IMK_image_check(run.converted);
    if (isError(rc)) return fail("IMK_JPEG_decompress_1_strip", rc, "Corrupt image");
    const uint32_t lines = c.lines_in_strip;
    c.lines_in_strip = 0;
    setFormat(run.destination, wanted);
    rc = convertYuv(wanted, run.converted, run.destination);
    c.lines_in_strip = lines;
    if (isError(rc)) return rc;

    tIMK_Image& d = *record(run.destination);
    d.lines_in_strip = lines;
    if (uint64_t(d.bytes_per_line) < uint64_t(c.width) * bytesPerPixel(d.depth))
        return fail(fn, IMK_ERR_CORRUPT_IMAGE, "Output image too small for the strip");
    if ((rc = renewStrip(run.destination))) return rc;
    const size_t bandBytes = size_t{c.width} * 2 * mcuHeight(layout);
    std::unique_ptr<uint8_t, decltype(&std::free)> band(static_cast<uint8_t*>(allocate(bandBytes)), &std::free);
    if (!band) return fail(fn, IMK_ERR_NO_MEMORY | uint32_t(bandBytes & 0xFFFF));

    ConvertingSink sink{yuv422DirectKernel(wanted), StripJob{}, d.data};
    sink.job.srcStride = c.width * 2;
    sink.job.dstStride = d.bytes_per_line;
    sink.job.width = c.width;
    const BandSink bands{&ConvertingSink::run, &sink};
    return runDecoder(decoder, *j.tj, layout, band.get(), nullptr, sink.job.srcStride, c.width, lines, &bands);
}

} // namespace

uint32_t runDecoder(const char* fn, Tjpeg& tj, McuLayout layout, uint8_t* raster, int32_t* blocks, size_t bytesPerLine,
                    uint32_t width, uint32_t height, const BandSink* sink)
{
    CallTables tables;
    if (const uint32_t rc = tables.prepare(fn, tj, layout == McuLayout::Gray ? 1 : 3)) return rc;
    DecodeJob job{};
    job.data = tj.data;
    job.length = tj.data ? tj.length : 0;
    job.layout = layout;
    for (unsigned c = 0; c < 3; ++c) job.components[c] = tables.component(c);
    job.out = raster;
    job.blocks = blocks;
    job.bytesPerLine = bytesPerLine;
    job.width = width;
    job.height = height;
    job.sink = sink;
    tj.position = tj.data;
    const DecodeResult result = decodeImage(job);
    if (!result.code) return 0;
    char text[kDecodeReportLength];
    return fail(fn, result.code, result.text(text));
}

} // namespace imk::jpeg

using namespace imk::jpeg;

IMK_API uint32_t IMK_JPEG_Decode_1_strip_Y8(uint32_t jpegHandle, uint32_t output)
{
    return imk::Guarded("IMK_JPEG_Decode_1_strip_Y8", [&]() -> uint32_t {
        return decodeInto("IMK_JPEG_Decode_1_strip_Y8", jpegHandle, output, McuLayout::Gray, IMK_Y8);
    });
}

IMK_API uint32_t IMK_JPEG_Decode_1_strip_YUV422(uint32_t jpegHandle, uint32_t output)
{
    return imk::Guarded("IMK_JPEG_Decode_1_strip_YUV422", [&]() -> uint32_t {
        return decodeInto("IMK_JPEG_Decode_1_strip_YUV422", jpegHandle, output, McuLayout::YUV422, IMK_YUV422);
    });
}

IMK_API uint32_t IMK_JPEG_decompress_1_strip(uint32_t jpegHandle, uint32_t workA, uint32_t workB, uint32_t workE,
                                             uint32_t output)
{
    return imk::Guarded("IMK_JPEG_decompress_1_strip", [&]() -> uint32_t {
        (void)workA, (void)workB, (void)workE;
        const char* fn = "IMK_JPEG_decompress_1_strip";
        JpegImage j = findJpeg(fn, jpegHandle);
        if (j.code) return j.code;
        const uint16_t format = j.image->format;
        if (format != IMK_Y8 && format != IMK_YUV422 && format != IMK_YUV411)
            return imk::fail(fn, IMK_ERR_NOT_SUPPORTED, "Unrecognized source format");
        uint32_t rc = copyParametersKeepingLock(jpegHandle, output, false);
        if (imk::isError(rc)) return rc;
        imk::setFormat(output, format == IMK_Y8 ? IMK_Y8 : IMK_YUV422);
        rc = IMK_image_check(output);
        if (imk::isError(rc)) return imk::fail(fn, rc, "Corrupt image");
        rc = format == IMK_Y8 ? IMK_JPEG_Decode_1_strip_Y8(jpegHandle, output)
             : format == IMK_YUV422
                 ? IMK_JPEG_Decode_1_strip_YUV422(jpegHandle, output)
                 : decodeInto("IMK_Huffman_decode_1_strip", jpegHandle, output, McuLayout::YUV420, IMK_YUV411);
        imk::record(output)->flags &= ~IMK_FLAG_JPEG;
        return rc;
    });
}

IMK_API uint32_t IMK_JPEG_decompress(uint32_t jpegHandle, uint32_t destination, uint32_t mode)
{
    return imk::Guarded("IMK_JPEG_decompress", [&]() -> uint32_t {
        (void)mode;
        const char* fn = "IMK_JPEG_decompress";
        uint32_t rc = IMK_image_check(jpegHandle);
        if (imk::isError(rc)) return imk::fail(fn, rc, "Corrupt image");
        JpegImage j = findJpeg(fn, jpegHandle);
        if (j.code) return j.code;
        tIMK_Image* d = imk::record(destination);
        if (!d) return imk::fail(fn, IMK_ERR_INVALID_HANDLE);
        tIMK_Image& jr = *j.image;
        const uint16_t format = jr.format;
        if (format != IMK_Y8 && format != IMK_YUV422 && format != IMK_YUV411)
            return imk::fail(fn, IMK_ERR_NOT_SUPPORTED | format, "Unsupported image format");
        const bool colour = format != IMK_Y8;

        Decompression run{jpegHandle, destination};
        run.width = jr.width;
        run.height = jr.height;
        run.jpegLocked = jr.flags & IMK_FLAG_LOCKED;
        run.destinationLocked = d->flags & IMK_FLAG_LOCKED;
        const uint16_t wanted = d->format;
        jr.lines_in_strip = jr.height;
        jr.flags |= IMK_FLAG_LOCKED;

        // Pad to whole MCUs: 8 or 16 pixels across, 8 lines (16 for 2x2
        // subsampled chrominance, whose MCUs are 16 lines high).
        const uint32_t paddedWidth = (jr.width + (colour ? 15 : 7)) / (colour ? 16 : 8) * (colour ? 16 : 8);
        const uint32_t mcuLines = format == IMK_YUV411 ? 16 : 8;
        const uint32_t paddedHeight = (jr.height + mcuLines - 1) / mcuLines * mcuLines;
        const uint32_t cropWidth = outputWidth(run.width, colour, paddedWidth);
        const bool padding = paddedWidth != jr.width || paddedHeight != jr.height || cropWidth != paddedWidth;
        jr.width = paddedWidth;
        jr.height = paddedHeight;
        jr.lines_in_strip = paddedHeight;
        if (colour && !padding && imk::yuv422DirectKernel(wanted)) {
            rc = decompressConverting(fn, run, j, wanted);
            if (imk::isError(rc)) return rc;
            d->flags &= ~IMK_FLAG_JPEG;
            return 0;
        }
        if (padding) {
            if ((rc = create(run.padded))) return rc;
            adoptSpare(run.padded, 0);
        }
        if (colour && wanted != IMK_YUV422) {
            if ((rc = create(run.converted))) return rc;
            adoptSpare(run.converted, 1);
        }

        // The decoded picture goes to the first of P, C and D that exists; the
        // destination keeps its own lock (not J's), so an unlocked destination's
        // buffer is always replaced by one of the right size.
        const uint32_t first = run.padded ? run.padded : run.converted ? run.converted : destination;
        const uint32_t afterCrop = run.converted ? run.converted : destination;
        rc = IMK_JPEG_decompress_1_strip(jpegHandle, 0, 0, 0, first);
        if (imk::isError(rc)) return rc;
        if (run.padded) {
            rc = crop(fn, run.padded, afterCrop, cropWidth, run.height);
            if (imk::isError(rc)) return rc;
        }
        if (run.converted) {
            // The conversion gives the destination the work image's flags: the
            // work image carries the destination's lock for it.
            tIMK_Image& c = *imk::record(run.converted);
            c.flags = (c.flags & ~IMK_FLAG_LOCKED) | run.destinationLocked;
            imk::setFormat(destination, wanted);
            rc = convertYuv(wanted, run.converted, destination);
            if (imk::isError(rc)) return rc;
        }
        d->flags &= ~IMK_FLAG_JPEG;
        return 0;
    });
}
