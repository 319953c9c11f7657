// Shared by the toolkit's file readers and writers: an owned C stream with
// its size, size arithmetic that cannot wrap, the storage of bilevel lines,
// and the whole-image strip the readers fill.
#pragma once

#include "imk_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace imk {

// The largest strip a reader allocates: the record's sizes are u32 and
// values from 0x10000000 up read like error codes, so stay well below.
constexpr uint64_t kMaxStripBytes = 0x0FFFFFFFu;

// An open C stream that closes itself unless closed explicitly.
class CFile {
public:
    CFile() = default;
    CFile(const char* path, const char* mode, bool bigBuffer = false)
    {
        file_ = std::fopen(path, mode);
        if (file_ && bigBuffer) std::setvbuf(file_, nullptr, _IOFBF, 16384);
    }
    ~CFile()
    {
        if (file_) std::fclose(file_);
    }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    CFile(CFile&& other) noexcept : file_(other.release()) { }
    CFile& operator=(CFile&& other) noexcept
    {
        if (this != &other) {
            if (file_) std::fclose(file_);
            file_ = other.release();
        }
        return *this;
    }

    explicit operator bool() const { return file_ != nullptr; }
    FILE* get() const { return file_; }
    // Closes the stream; false when the close (or a pending write) failed.
    bool close()
    {
        FILE* f = file_;
        file_ = nullptr;
        return f == nullptr || std::fclose(f) == 0;
    }
    // Hands the stream over; the object no longer closes it.
    FILE* release()
    {
        FILE* f = file_;
        file_ = nullptr;
        return f;
    }
    // Size of the file in bytes (the position is kept).
    uint64_t size() const
    {
        off_t here = ftello(file_);
        fseeko(file_, 0, SEEK_END);
        off_t end = ftello(file_);
        fseeko(file_, here, SEEK_SET);
        return end < 0 ? 0 : uint64_t(end);
    }
    bool seek(uint64_t offset) { return fseeko(file_, off_t(offset), SEEK_SET) == 0; }
    bool read(void* buffer, size_t bytes) { return std::fread(buffer, 1, bytes, file_) == bytes; }
    bool write(const void* buffer, size_t bytes) { return bytes == 0 || std::fwrite(buffer, 1, bytes, file_) == bytes; }

private:
    FILE* file_ = nullptr;
};

// Bilevel pixels lie packed eight to a byte, first pixel in the high bit,
// each line padded to the image's alignment (as the check counts them).
inline uint32_t packedLineBytes(uint32_t width) { return uint32_t(lineDataBytes(width, 1)); }
inline uint64_t bilevelLineBytes(const tIMK_Image& image)
{
    uint64_t packed = packedLineBytes(image.width);
    uint32_t a = image.alignment;
    return a > 1 && packed % a ? packed + (a - packed % a) : packed;
}

// Bytes from one memory line to the next as the file code sees them.
inline uint64_t memoryLineBytes(const tIMK_Image& image)
{
    return image.format == IMK_BILEVEL ? bilevelLineBytes(image) : image.bytes_per_line;
}

// Bytes per memory line of an image of this width and depth before the
// check computes them, in 64 bits (the check's u32 arithmetic can wrap).
inline uint64_t lineBytesFor(uint64_t width, uint32_t depth, uint32_t alignment)
{
    uint64_t bytes = lineDataBytes(width, depth);
    return alignment > 1 && bytes % alignment ? bytes + (alignment - bytes % alignment) : bytes;
}

// A geometry a reader may allocate: every line addressable in u32 and the
// whole image within kMaxStripBytes.
inline bool geometryFits(uint64_t width, uint64_t height, uint32_t depth, uint32_t alignment)
{
    if (width > 0x3FFFFFFFu || height > 0xFFFFFFFFu) return false;
    return lineBytesFor(width, depth, alignment) * height <= kMaxStripBytes;
}

// Frees the image's data and allocates one strip for the whole image (lines
// in strip = height); the padding bits of bilevel lines start as 0. Returns
// 0 or the allocation's code (reported by the allocator).
inline uint32_t allocateWholeImage(uint32_t handle, tIMK_Image& image)
{
    IMK_image_free_data(handle);
    image.lines_in_strip = image.height;
    const bool keeps = (image.flags & IMK_FLAG_LOCKED) && image.data;
    if (uint32_t code = IMK_image_malloc_a_strip(handle)) return code;
    if (image.format == IMK_BILEVEL && !keeps) std::memset(image.data, 0, size_t(image.bytes_per_line) * image.height);
    return 0;
}

// Pixels of three bytes taken from pixels `step` bytes apart, in reverse
// order (red, green, blue <-> blue, green, red) or as they are.
inline void reverseTriples(const uint8_t* in, uint32_t step, uint8_t* out, uint32_t pixels)
{
    for (uint32_t x = 0; x < pixels; ++x, in += step, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}
inline void copyTriples(const uint8_t* in, uint32_t step, uint8_t* out, uint32_t pixels)
{
    for (uint32_t x = 0; x < pixels; ++x, in += step, out += 3) std::memcpy(out, in, 3);
}

// Creates the file and writes the bytes: 0 or the reported code.
inline uint32_t writeWholeFile(const char* path, const char* mode, const void* bytes, size_t size, const char* function)
{
    CFile file(path, mode, true);
    if (!file) return fail(function, IMK_ERR_OPEN_FAILED, "Failed to create file");
    if (!file.write(bytes, size)) return fail(function, IMK_ERR_SYSTEM_CALL, "Failed to write file");
    if (!file.close()) return fail(function, IMK_ERR_CLOSE_FAILED, "Failed to close file");
    return 0;
}

// Opens the image's input file: its record, or null with `code` set.
inline tIMK_Image* openInput(uint32_t handle, const char* mode, CFile& file, const char* function, uint32_t* code)
{
    tIMK_Image* image = record(handle);
    if (image == nullptr) {
        *code = fail(function, IMK_ERR_INVALID_HANDLE);
        return nullptr;
    }
    file = CFile(image->in_filename, mode);
    if (!file) {
        *code = fail(function, IMK_ERR_OPEN_FAILED, "Failed to open file");
        return nullptr;
    }
    return image;
}

// The message of writers handed a band of a larger image.
constexpr const char* kWholeImageOnly = "Can only process full image - not strips";

// Checks an image a writer is about to write whole: a valid record, the
// whole image in memory, and data present. Returns 0 or the reported code.
// Lines in strip above the height are cut to it first.
inline uint32_t checkWholeImage(uint32_t handle, const char* function, bool needData = true)
{
    tIMK_Image* image = record(handle);
    if (image && image->lines_in_strip > image->height) image->lines_in_strip = image->height;
    uint32_t code = IMK_image_check(handle);
    if (code) return fail(function, code, "Corrupt image");
    if (image->lines_in_strip < image->height) return fail(function, IMK_ERR_NOT_SUPPORTED, kWholeImageOnly);
    if (needData && image->data == nullptr && image->height != 0) {
        return fail(function, IMK_ERR_CORRUPT_IMAGE, "No image data");
    }
    return 0;
}

} // namespace imk
