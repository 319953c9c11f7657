// File-format detection and the read and write dispatch by file-format code.
#include "barrier.h"
#include "image_file.h"

#include <cstring>

namespace {

using imk::CFile;
using imk::fail;

// Reads `n` bytes from the start of the file; false when it is shorter.
bool startsWith(FILE* file, uint8_t* bytes, size_t n)
{
    // Every probe rewinds, because the probe before it moved the position; a file shorter than n
    // bytes fails the probe.
    std::rewind(file);
    return std::fread(bytes, 1, n, file) == n;
}

// Byte-order mark, 42, then the first directory entry's type in 1..11.
bool isTiff(FILE* file)
{
    uint8_t b[2];
    // The first byte is handed to the TIFF readers as the byte order, and the next 16-bit word
    // must read 42 in that order.
    if (!startsWith(file, b, 2) || (b[0] != 'M' && b[0] != 'I')) return false;
    uint16_t order = b[0];
    if (TIFF_read_ui16(file, order) != 42) return false;
    uint32_t directory = TIFF_read_ui32(file, order);
    // The next four bytes give the first directory's offset. A failed seek, or reads past the end,
    // rule TIFF out through the end-of-file tests.
    if (std::feof(file) || fseeko(file, off_t(directory), SEEK_SET) != 0) return false;
    TIFF_read_ui16(file, order); // entry count
    TIFF_read_ui16(file, order); // first tag
    uint16_t type = TIFF_read_ui16(file, order);
    TIFF_read_ui32(file, order); // count
    // Only the first entry's type is tested, but its count is read first so a file cut inside that
    // entry also fails.
    return !std::feof(file) && type >= 1 && type <= 11;
}

bool isJpeg(FILE* file)
{
    uint8_t b[2];
    return startsWith(file, b, 2) && b[0] == 0xFF && b[1] == 0xD8;
}

bool isEps(FILE* file)
{
    uint8_t b[4];
    return startsWith(file, b, 4) && std::memcmp(b, "%!PS", 4) == 0;
}

// "BM", four bytes of any value, then the two reserved words zero.
bool isBmp(FILE* file)
{
    uint8_t b[10];
    return startsWith(file, b, 10) && b[0] == 'B' && b[1] == 'M' && IMK_mget_ui32i(b + 6) == 0;
}

uint32_t detect(FILE* file)
{
    // The first match wins in this order; a file matching none gives IMK_FILE_NONE.
    if (isTiff(file)) return IMK_FILE_TIFF;
    if (isJpeg(file)) return IMK_FILE_JPEG;
    if (isEps(file)) return IMK_FILE_EPS;
    if (isBmp(file)) return IMK_FILE_BMP;
    return IMK_FILE_NONE;
}

uint32_t unsupported(const char* function)
{
    return fail(function, IMK_ERR_NOT_SUPPORTED, "Unsupported/unrecognized image format");
}

} // namespace

IMK_API uint32_t IMK_image_find_file_format(const char* path)
{
    return imk::Guarded("IMK_image_find_file_format", [&]() -> uint32_t {
        static const char* const kName = "IMK_image_find_file_format";
        // A null path is reported as a failure to open.
        if (path == nullptr) return fail(kName, IMK_ERR_OPEN_FAILED, "Failed to open file");
        CFile file(path, "rb");
        if (!file) return fail(kName, IMK_ERR_OPEN_FAILED, "Failed to open file");
        uint32_t format = detect(file.get());
        // A detected format is still replaced by an error when the close fails.
        if (!file.close()) return fail(kName, IMK_ERR_CLOSE_FAILED, "Failed to close file");
        return format;
    });
}

// A non-zero format selects its reader directly; 0 detects the format of
// the image's input file first.
IMK_API uint32_t IMK_image_read(uint32_t image, uint16_t format, int16_t mode)
{
    return imk::Guarded("IMK_image_read", [&]() -> uint32_t {
        static const char* const kName = "IMK_image_read";
        if (format == IMK_FILE_NONE) {
            tIMK_Image* rec = imk::record(image);
            if (rec == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
            uint32_t found = IMK_image_find_file_format(rec->in_filename);
            if (imk::isError(found)) return fail(kName, found, "Failed to recognise file format");
            format = uint16_t(found);
        }
        switch (format) {
        case IMK_FILE_TIFF:
            return IMK_read_TIFF_file(image, mode);
        case IMK_FILE_JPEG:
            // The JPEG reader takes no mode.
            return IMK_JPEG_file_read(image);
        case IMK_FILE_EPS:
            return IMK_read_EPS_file(image, mode);
        case IMK_FILE_BMP:
            return IMK_read_BMP_file(image, mode);
        // Any other code, including IMK_FILE_NONE from detection, is refused as unsupported.
        default:
            return unsupported(kName);
        }
    });
}

// The second argument is not used; the format alone picks the writer, with mode passed through.
IMK_API uint32_t IMK_image_write(uint32_t image, uint32_t, uint16_t format, int16_t mode)
{
    return imk::Guarded("IMK_image_write", [&]() -> uint32_t {
        switch (format) {
        case IMK_FILE_TIFF:
            return IMK_write_TIFF_file(image, mode);
        case IMK_FILE_JPEG:
            return IMK_JPEG_file_write(image, uint32_t(mode));
        case IMK_FILE_EPS:
            return IMK_write_EPS_file(image, mode);
        case IMK_FILE_BMP:
            return IMK_write_BMP_file(image, mode);
        // Raw data can be written but has no detector or reader here.
        case IMK_FILE_RAW:
            return IMK_write_raw_data_file(image, mode);
        default:
            return unsupported("IMK_image_write");
        }
    });
}

IMK_API uint32_t IMK_ImageCheck2(uint32_t, uint32_t)
{
    return imk::Guarded("IMK_ImageCheck2", [&]() -> uint32_t { return 0; });
}
