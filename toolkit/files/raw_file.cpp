// Raw data files: the lines of the image's current strip with nothing
// before, between or after them.
#include "barrier.h"
#include "image_file.h"

#include <cstring>
#include <vector>

namespace {

using imk::CFile;
using imk::fail;

// Name under which every failure of the raw writer is reported.
constexpr const char* kName = "IMK_write_raw_data_file";

// Formats the raw writer takes; any other format is refused with IMK_ERR_NOT_SUPPORTED before the
// file is created.
bool accepted(uint16_t format)
{
    switch (format) {
    case IMK_Y8:
    case IMK_Y16:
    case IMK_PALETTED:
    case IMK_RGB8:
    case IMK_RGB15:
    case IMK_RGB16:
    case IMK_RGB24:
    case IMK_BGR24:
    case IMK_RGBX32:
    case IMK_BGRX32:
    case IMK_XBGR32:
    case IMK_XRGB32:
    case IMK_YUV422:
    case IMK_HSI:
    case 100:
        return true;
    default:
        return false;
    }
}

// Formats whose pixels are single two-byte values, so each value is rewritten little-endian rather
// than copied from memory.
bool sixteenBit(uint16_t format) { return format == IMK_RGB15 || format == IMK_RGB16 || format == IMK_Y16; }

// 16-bit samples go out little-endian, width of them per line, the line's
// padding stepped over; every other format is its memory lines as stored.
uint32_t writeLines(CFile& file, const tIMK_Image& image, uint32_t lines)
{
    if (!sixteenBit(image.format)) {
        // One write covers the whole strip with each line's padding included. For example, 1024
        // bytes per line and 8 lines give 8192 bytes.
        if (!file.write(image.data, size_t(image.bytes_per_line) * lines)) {
            return fail(kName, IMK_ERR_SYSTEM_CALL, "Failed to write file");
        }
        return 0;
    }
    // The buffer holds width two-byte samples, so the padding at the end of each memory line is
    // left out of the file.
    std::vector<uint8_t> line(size_t(image.width) * 2);
    for (uint32_t y = 0; y < lines; ++y) {
        const uint8_t* in = image.data + uint64_t(image.bytes_per_line) * y;
        for (uint32_t x = 0; x < image.width; ++x) {
            uint16_t v;
            // memcpy reads the host-order sample without needing it to be aligned.
            std::memcpy(&v, in + 2 * x, 2);
            IMK_mput_ui16i(line.data() + 2 * x, v);
        }
        if (!file.write(line.data(), line.size())) return fail(kName, IMK_ERR_SYSTEM_CALL, "Failed to write file");
    }
    return 0;
}

} // namespace

// Only IMK_STRIP_PROCESS writes lines; any other mode leaves an empty file behind.
IMK_API uint32_t IMK_write_raw_data_file(uint32_t image, int16_t mode)
{
    return imk::Guarded("IMK_write_raw_data_file", [&]() -> uint32_t {
        uint32_t code = IMK_image_check(image);
        if (code) return fail(kName, code, "Corrupt image");
        tIMK_Image& rec = *imk::record(image);
        // An empty strip counts as success and no file is created.
        if (rec.lines_in_strip == 0) return 0;
        if (!accepted(rec.format)) return fail(kName, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        // Data is needed only when lines are written.
        if (mode == IMK_STRIP_PROCESS && rec.data == nullptr)
            return fail(kName, IMK_ERR_CORRUPT_IMAGE, "No image data");
        CFile file(rec.out_filename, "wb");
        if (!file) return fail(kName, IMK_ERR_OPEN_FAILED, "Failed to create file");
        if (mode == IMK_STRIP_PROCESS) {
            // Caps the line count at the image height and stores the capped value back in the
            // record.
            if (rec.lines_in_strip >= rec.height) rec.lines_in_strip = rec.height;
            if ((code = writeLines(file, rec, rec.lines_in_strip))) return code;
        }
        // A failed close gets its own error code, apart from a failed write.
        if (!file.close()) return fail(kName, IMK_ERR_CLOSE_FAILED, "Failed to close file");
        return 0;
    });
}
