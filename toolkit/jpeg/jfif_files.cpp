// JFIF streams of JPEG images in files and in callers' buffers.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "barrier.h"
#include "jfif_stream.h"
#include "jpeg_internal.h"

namespace imk::jpeg {
namespace {

// Stream buffer size given to setvbuf for files written by IMK_JPEG_file_write.
constexpr size_t kFileBuffer = 16384;
// Room a caller gives the buffer writer for the headers (the standard
// tables of three components and the DHT segment need 650 bytes).
constexpr size_t kBufferHeaderRoom = 650;
// JPEG frame headers hold width and height in 16 bits, so larger records cannot be written.
constexpr uint32_t kMaxDimension = 65535;

// Fills `out` with the whole stream of a JPEG image.
uint32_t buildStream(const char* fn, const JpegImage& j, StreamKind kind, std::vector<uint8_t>& out)
{
    // Builds the stream in three steps: headers, the record's compressed data, then the two-byte
    // EOI marker (FF D9). Any failure returns before `out` is complete.
    const tIMK_Image& image = *j.image;
    const Tjpeg& tj = *j.tj;
    if (image.width > kMaxDimension || image.height > kMaxDimension)
        return fail(fn, IMK_ERR_NOT_SUPPORTED, "Image too large for a JPEG stream");
    if (tj.length && !tj.data) return fail(fn, IMK_ERR_CORRUPT_IMAGE, "No compressed data");
    // The DHT segment is left out only for buffer streams whose image carries IMK_FLAG_OMIT_DHT.
    // File streams always carry their tables.
    const bool omitDht = kind == StreamKind::Buffer && (image.flags & IMK_FLAG_OMIT_DHT);
    const uint32_t rc = Guarded(
        fn,
        [&] {
            writeHeaders(tj, image.width, image.height, kind, omitDht, out);
            // Reserves room for the compressed data and the two marker bytes, so the inserts below
            // do not reallocate.
            out.reserve(out.size() + tj.length + 2);
            return 0u;
        },
        "");
    if (rc != 0) return rc;
    // Tables read from another encoder's stream can make longer headers than
    // a caller's buffer is sized for.
    if (kind == StreamKind::Buffer && out.size() > kBufferHeaderRoom)
        return fail(fn, IMK_ERR_NOT_SUPPORTED, "Stream headers longer than 650 bytes");
    out.insert(out.end(), tj.data, tj.data + tj.length);
    out.push_back(0xFF);
    out.push_back(0xD9);
    return 0;
}

// The record side of a parse: allocation of the data buffer by the reader's
// rule and the frame header's fields.
class RecordTarget : public ParseTarget {
public:
    // `fileSized` selects the file readers' sizing rule in allocateData. Buffer reads pass false
    // and get exactly the size asked for.
    RecordTarget(const JpegImage& j, bool fileSized) : j_(j), fileSized_(fileSized) { }
    Tjpeg& jpeg() override { return *j_.tj; }
    uint32_t allocateData(size_t needed) override
    {
        LockGuard lock;
        // The old data is released before any new buffer is chosen. A locked image may still hold
        // its buffer afterwards, which the test below examines.
        imk::jpeg::freeData(*j_.image);
        if (isLocked(*j_.image) && j_.tj->data) {
            // A locked image keeps its buffer when it is large enough; the
            // toolkit's own is replaced otherwise, a caller's never written
            // beyond.
            if (dataCapacity(*j_.tj) >= needed) return 0;
            if (!mayReplaceData(*j_.image)) return IMK_ERR_NO_MEMORY;
            return replaceData(*j_.image, needed, 0) ? 0 : IMK_ERR_NO_MEMORY;
        }
        // File readers get at least the image's default data size, buffer reads only `needed`. For
        // example, with needed 1000 and a default of 4096, a file read allocates 4096 and a buffer
        // read 1000.
        const size_t size = fileSized_ ? std::max(defaultDataSize(*j_.image), needed) : needed;
        return imk::jpeg::allocateData(*j_.tj, size) ? 0 : IMK_ERR_NO_MEMORY;
    }
    // Takes the lock, as allocateData does, before touching the data buffer.
    void freeData() override
    {
        LockGuard lock;
        imk::jpeg::freeData(*j_.image);
    }

private:
    JpegImage j_;
    bool fileSized_;
};

// Applies a parse to the record and reports its failure.
uint32_t finish(const char* fn, uint32_t handle, const JpegImage& j, const ParseResult& r, const FrameInfo& frame)
{
    tIMK_Image& image = *j.image;
    // The frame header's fields are applied even when the parse then failed, so a record keeps the
    // geometry of a partly read stream. The whole height becomes one strip.
    if (frame.haveFrame) {
        image.height = frame.height;
        image.lines_in_strip = frame.height;
        image.width = frame.width;
        image.frame_count = frame.frameCount;
        setFormat(handle, frame.format);
    }
    if (r.code) return fail(fn, r.code, r.message);
    // The JPEG flag is set only on success.
    if (r.setJpegFlag) image.flags |= IMK_FLAG_JPEG;
    return 0;
}

// Clearing the pointer makes a second call harmless, so every reader can call this before
// starting.
void closeOpenFile(Tjpeg& tj)
{
    if (tj.file) std::fclose(tj.file);
    tj.file = nullptr;
}

// Reads a whole file; 0, or the code of the failure, reported under `fn`.
uint32_t readWholeFile(const char* fn, FILE* file, std::vector<uint8_t>& out)
{
    static const char* const kShort = "Unexpected end of file";
    if (std::fseek(file, 0, SEEK_END) != 0) return fail(fn, IMK_ERR_CORRUPT_IMAGE, kShort);
    // The size comes from seeking to the end. A negative ftell or a failed rewind counts as a
    // short file.
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return fail(fn, IMK_ERR_CORRUPT_IMAGE, kShort);
    const uint32_t rc = Guarded(
        fn,
        [&] {
            out.resize(static_cast<size_t>(size));
            return 0u;
        },
        "");
    if (rc != 0) return rc;
    // A read that returns fewer bytes than the measured size is reported as an unexpected end of
    // file.
    if (std::fread(out.data(), 1, out.size(), file) != out.size()) return fail(fn, IMK_ERR_CORRUPT_IMAGE, kShort);
    return 0;
}

} // namespace
} // namespace imk::jpeg

using namespace imk::jpeg;

// `mode` is not used. The stream is built in memory before the file is opened, so a failure in
// building it creates or truncates no file.
IMK_API uint32_t IMK_JPEG_file_write(uint32_t handle, uint32_t mode)
{
    return imk::Guarded("IMK_JPEG_file_write", [&]() -> uint32_t {
        (void)mode;
        const char* fn = "IMK_JPEG_file_write";
        JpegImage j = findJpeg(fn, handle);
        if (j.code) return j.code;
        std::vector<uint8_t> stream;
        const uint32_t rc = buildStream(fn, j, StreamKind::File, stream);
        if (rc) return rc;
        FILE* file = std::fopen(j.image->out_filename, "wb");
        if (!file) return imk::fail(fn, IMK_ERR_OPEN_FAILED, "Failed to create file");
        std::setvbuf(file, nullptr, _IOFBF, kFileBuffer);
        const bool written = std::fwrite(stream.data(), 1, stream.size(), file) == stream.size();
        // fclose always runs. A short write and a failed close are both reported as
        // IMK_ERR_CLOSE_FAILED.
        if (std::fclose(file) != 0 || !written) return imk::fail(fn, IMK_ERR_CLOSE_FAILED, "Failed to close file");
        return 0;
    });
}

// On success, `*count` receives the stream length.
IMK_API uint32_t IMK_JPEG_buffer_write(uint32_t handle, uint8_t* buffer, uint32_t* count)
{
    return imk::Guarded("IMK_JPEG_buffer_write", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_buffer_write";
        JpegImage j = findJpeg(fn, handle);
        if (j.code) return j.code;
        if (!buffer || !count) return imk::fail(fn, IMK_ERR_BAD_PARAMETER, "No buffer");
        std::vector<uint8_t> stream;
        const uint32_t rc = buildStream(fn, j, StreamKind::Buffer, stream);
        if (rc) return rc;
        // The caller's buffer must hold the whole stream: at most 650 header bytes, the compressed
        // length, and two more bytes.
        std::memcpy(buffer, stream.data(), stream.size());
        *count = static_cast<uint32_t>(stream.size());
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_buffer_read(uint32_t handle, const uint8_t* buffer, uint32_t length)
{
    return imk::Guarded("IMK_JPEG_buffer_read", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_buffer_read";
        JpegImage j = findJpeg(fn, handle);
        if (j.code) return j.code;
        // A file left open by IMK_JPEG_file_open is closed, not lost.
        closeOpenFile(*j.tj);
        // A null buffer is parsed as an empty stream, so the parse itself reports the failure.
        if (!buffer) length = 0;
        MemorySource in(buffer, length);
        RecordTarget target(j, false);
        FrameInfo frame;
        const ParseResult r = parseStream(in, ReaderKind::Buffer, target, frame);
        return finish(fn, handle, j, r, frame);
    });
}

IMK_API uint32_t IMK_JPEG_file_read(uint32_t handle)
{
    return imk::Guarded("IMK_JPEG_file_read", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_file_read";
        JpegImage j = findJpeg(fn, handle);
        if (j.code) return j.code;
        closeOpenFile(*j.tj);
        // The file is read whole into memory and parsed from there. It is closed again after the
        // parse, whatever the result.
        FILE* file = std::fopen(j.image->in_filename, "rb");
        if (!file) return imk::fail(fn, IMK_ERR_OPEN_FAILED, "Failed to open file");
        std::vector<uint8_t> bytes;
        if (const uint32_t rc = readWholeFile(fn, file, bytes)) {
            // The file is not yet stored in the structure here, so it is closed directly.
            std::fclose(file);
            return rc;
        }
        // The file stays in the structure while it is parsed: the data buffer
        // takes its size.
        j.tj->file = file;
        MemorySource in(bytes.data(), bytes.size());
        RecordTarget target(j, true);
        FrameInfo frame;
        const ParseResult r = parseStream(in, ReaderKind::FileRead, target, frame);
        closeOpenFile(*j.tj);
        return finish(fn, handle, j, r, frame);
    });
}

IMK_API uint32_t IMK_JPEG_file_open(uint32_t handle)
{
    return imk::Guarded("IMK_JPEG_file_open", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_file_open";
        // Looks the record up directly rather than through findJpeg, giving its own message for a
        // record without a JPEG structure.
        tIMK_Image* image = imk::record(handle);
        if (!image) return imk::fail(fn, IMK_ERR_INVALID_HANDLE);
        if (!image->jpeg) return imk::fail(fn, IMK_ERR_OPEN_FAILED, "The IMK image handle refers to a non-JPEG image");
        JpegImage j{image, image->jpeg, 0};
        closeOpenFile(*j.tj);
        FILE* file = std::fopen(image->in_filename, "rb");
        if (!file) return imk::fail(fn, IMK_ERR_OPEN_FAILED, "Failed to open file");
        // Unlike IMK_JPEG_file_read, this parses straight from the open file.
        FileSource in(file);
        RecordTarget target(j, true);
        FrameInfo frame;
        const ParseResult r = parseStream(in, ReaderKind::FileOpen, target, frame);
        // The file is closed on failure or when the EOI marker was reached. Otherwise it stays in
        // the structure for further reading, until IMK_JPEG_file_close or the next read or open
        // closes it.
        if (r.code || r.metEoi)
            std::fclose(file);
        else
            j.tj->file = file;
        return finish(fn, handle, j, r, frame);
    });
}

IMK_API uint32_t IMK_JPEG_file_close(uint32_t handle)
{
    return imk::Guarded("IMK_JPEG_file_close", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_file_close";
        JpegImage j = findJpeg(fn, handle);
        if (j.code) return j.code;
        // Closing when no file is open succeeds and does nothing.
        if (!j.tj->file) return 0;
        if (std::fclose(j.tj->file) != 0) return imk::fail(fn, IMK_ERR_CLOSE_FAILED, "Failed to close file");
        j.tj->file = nullptr;
        return 0;
    });
}
