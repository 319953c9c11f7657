// BMP files: an 8- and 24-bit reader, a writer to a file and a writer into
// the caller's memory. Numbers are little-endian; rows are stored bottom-up
// and padded to a multiple of 4 bytes.
#include "barrier.h"
#include "image_file.h"

#include <climits>
#include <cstring>

namespace {

using imk::CFile;
using imk::fail;

constexpr const char* kReadName = "IMK_read_BMP_file";
constexpr const char* kWriteName = "IMK_write_BMP_file";
constexpr const char* kBufferName = "IMK_image_write_BMP_buffer";

constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;
// 256 entries of four bytes each.
constexpr uint32_t kColourTable = 1024;

// The message of a row buffer that cannot be allocated.
constexpr const char* kNoRowBuffer = "Attempting to malloc:";

bool eightBit(uint16_t format) { return format == IMK_Y8 || format == IMK_PALETTED; }

// Bits are rounded up to whole 32-bit words. Width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12
// bytes: 9 bytes of pixels plus 3 bytes of padding.
uint64_t rowBytes(uint64_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

uint32_t bitsOf(const tIMK_Image& image) { return eightBit(image.format) ? 8 : 24; }

uint32_t rowsOffset(const tIMK_Image& image)
{
    // 54 bytes for 24-bit images, and 1078 for 8-bit images with their colour table.
    return kFileHeader + kInfoHeader + (eightBit(image.format) ? kColourTable : 0);
}

// Whether the file's size fields can hold the image.
bool fitsBmp(const tIMK_Image& image)
{
    // The 64-bit arithmetic means a size too big for the 32-bit file-size field is detected rather
    // than wrapped.
    uint64_t total = rowsOffset(image) + rowBytes(image.width, bitsOf(image)) * image.height;
    return image.width <= INT32_MAX && image.height <= INT32_MAX && total <= 0xFFFFFFFFu;
}

// The file header, the information header and, for 8-bit images, the colour
// table from `cmap` (256 entries of red, green, blue, spare).
void writeHeaders(const tIMK_Image& image, const uint8_t* cmap, uint8_t* out)
{
    // The header is zeroed first, so compression, resolution and colour counts are 0. The height
    // is written as positive, which declares the rows bottom-up.
    uint32_t rows = uint32_t(rowBytes(image.width, bitsOf(image)) * image.height);
    std::memset(out, 0, rowsOffset(image));
    out[0] = 'B';
    out[1] = 'M';
    IMK_mput_ui32i(out + 2, rows + rowsOffset(image));
    IMK_mput_ui32i(out + 10, rowsOffset(image));
    IMK_mput_ui32i(out + 14, kInfoHeader);
    IMK_mput_ui32i(out + 18, image.width);
    IMK_mput_ui32i(out + 22, image.height);
    IMK_mput_ui16i(out + 26, 1);
    IMK_mput_ui16i(out + 28, uint16_t(bitsOf(image)));
    IMK_mput_ui32i(out + 34, rows);
    if (!eightBit(image.format)) return;
    uint8_t* table = out + kFileHeader + kInfoHeader;
    for (uint32_t i = 0; i < 256; ++i) {
        // The image's map is stored red, green, blue; the file stores blue, green, red, so the
        // first and third bytes swap.
        table[4 * i] = cmap[4 * i + 2];
        table[4 * i + 1] = cmap[4 * i + 1];
        table[4 * i + 2] = cmap[4 * i];
    }
}

// One image line as a stored row (the padding is left as it is).
void encodeRow(const tIMK_Image& image, const uint8_t* in, uint8_t* row)
{
    uint32_t w = image.width;
    switch (image.format) {
    // RGB24 goes through reverseTriples and BGRX32 through copyTriples with a 4-byte stride. BGR24
    // and 8-bit lines are copied byte for byte.
    case IMK_RGB24:
        imk::reverseTriples(in, 3, row, w);
        return;
    case IMK_BGRX32:
        imk::copyTriples(in, 4, row, w);
        return;
    case IMK_BGR24:
        std::memcpy(row, in, size_t(w) * 3);
        return;
    default:
        std::memcpy(row, in, w);
        return;
    }
}

// Rows into `out`, the image's last line first.
void writeRows(const tIMK_Image& image, uint32_t lines, uint8_t* out)
{
    uint64_t row = rowBytes(image.width, bitsOf(image));
    for (uint32_t y = 0; y < lines; ++y) {
        encodeRow(image, image.data + uint64_t(image.bytes_per_line) * y, out + row * (image.height - 1 - y));
    }
}

uint32_t checkWritable(uint32_t image, const char* function, bool bufferWriter)
{
    uint32_t code = IMK_image_check(image);
    if (code) return fail(function, code, "Corrupt image");
    tIMK_Image& rec = *imk::record(image);
    // The buffer writer accepts only RGB24 and the two 8-bit formats. The file writer also takes
    // BGR24 and BGRX32.
    bool accepted = rec.format == IMK_RGB24 || eightBit(rec.format) ||
                    (!bufferWriter && (rec.format == IMK_BGR24 || rec.format == IMK_BGRX32));
    if (!accepted) return fail(function, IMK_ERR_NOT_SUPPORTED | rec.format, "Unsupported image format");
    if (!fitsBmp(rec)) return fail(function, IMK_ERR_NOT_SUPPORTED, "Image too large for BMP");
    return 0;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

struct BmpHeader {
    uint32_t rowsAt, infoSize, compression, coloursUsed;
    int32_t width, height;
    uint16_t bits;
};

struct ReadError {
    uint32_t code = 0;
    const char* message = "";
};

ReadError readHeader(CFile& file, BmpHeader& h, tIMK_Image& image)
{
    uint8_t b[54];
    // 54 bytes covers the file header and a 40-byte information header. Larger information headers
    // are allowed, and their extra fields are ignored.
    if (!file.read(b, sizeof b)) return {IMK_ERR_UNEXPECTED, "Unexpected end of file in the header"};
    h.rowsAt = IMK_mget_ui32i(b + 10);
    h.infoSize = IMK_mget_ui32i(b + 14);
    h.width = int32_t(IMK_mget_ui32i(b + 18));
    h.height = int32_t(IMK_mget_ui32i(b + 22));
    h.bits = uint16_t(IMK_mget_ui16i(b + 28));
    h.compression = IMK_mget_ui32i(b + 30);
    h.coloursUsed = IMK_mget_ui32i(b + 46);
    // The image fields are filled before validation, so a rejected file still leaves its raw sizes
    // and depth in the record.
    image.width = uint32_t(h.width);
    image.height = uint32_t(h.height);
    image.depth = h.bits;
    if (h.bits != 8 && h.bits != 24) return {IMK_ERR_NOT_SUPPORTED, "Unsupported image depth"};
    if (h.compression == 1 || h.compression == 2) return {IMK_ERR_NOT_SUPPORTED, "Compressed images not supported"};
    if (h.compression != 0) return {IMK_ERR_NOT_SUPPORTED, "Unrecognized compression type"};
    if (h.infoSize < kInfoHeader) return {IMK_ERR_NOT_SUPPORTED, "Unsupported BMP header size"};
    // INT32_MIN is refused because its negation below would overflow. A negative height marks rows
    // stored top-down.
    if (h.width <= 0 || h.height == INT32_MIN) return {IMK_ERR_NOT_SUPPORTED, "Unsupported image size"};
    image.height = uint32_t(h.height < 0 ? -h.height : h.height);
    return {};
}

// The colour table follows the information header; a table shorter than
// 256 entries leaves the remaining entries black.
ReadError readColourTable(CFile& file, const BmpHeader& h, uint64_t fileSize, tIMK_Image& image)
{
    // A count of 0, or one of 256 or more, means a full table of 256 entries.
    uint32_t entries = h.coloursUsed && h.coloursUsed < 256 ? h.coloursUsed : 256;
    uint64_t at = uint64_t(kFileHeader) + h.infoSize;
    if (at + 4 * entries > fileSize) return {IMK_ERR_UNEXPECTED, "Colour table beyond the end of the file"};
    uint8_t table[kColourTable] = {};
    if (!file.seek(at) || !file.read(table, 4 * entries)) return {IMK_ERR_INTERNAL, "fseek failed"};
    for (uint32_t i = 0; i < 256; ++i) {
        // File entries are blue, green, red; the map is stored red, green, blue.
        image.cmap[4 * i] = table[4 * i + 2];
        image.cmap[4 * i + 1] = table[4 * i + 1];
        image.cmap[4 * i + 2] = table[4 * i];
    }
    image.cmap_size = 256;
    image.format = IMK_PALETTED;
    return {};
}

ReadError readLayout(CFile& file, const BmpHeader& h, tIMK_Image& image)
{
    uint64_t fileSize = file.size();
    if (h.bits == 8) {
        ReadError e = readColourTable(file, h, fileSize, image);
        if (e.code) return e;
    } else {
        image.format = IMK_RGB24;
    }
    image.data_width = 8;
    if (!imk::geometryFits(image.width, image.height, image.depth, image.alignment)) {
        return {IMK_ERR_NOT_SUPPORTED, "Image too large"};
    }
    // For example, with a 40-byte information header, rows must start at byte 54 or later, and all
    // padded rows after that offset must fit in the file.
    if (h.rowsAt < kFileHeader + h.infoSize) return {IMK_ERR_UNEXPECTED, "Pixel rows inside the header"};
    if (h.rowsAt + rowBytes(image.width, h.bits) * image.height > fileSize) {
        return {IMK_ERR_UNEXPECTED, "File shorter than its image data"};
    }
    return {};
}

// Rows are stored bottom-up unless the height is negative; each lands in
// its image line, so that the image's first line is the picture's top.
uint32_t readRows(CFile& file, const BmpHeader& h, tIMK_Image& image)
{
    if (!file.seek(h.rowsAt)) return fail(kReadName, IMK_ERR_INTERNAL, "fseek failed");
    const size_t rowSize = size_t(rowBytes(image.width, h.bits));
    imk::Memory buffer = imk::allocateMemory(rowSize);
    if (!buffer) return fail(kReadName, IMK_ERR_NO_MEMORY | (image.bytes_per_line & 0xFFFF), "");
    const uint8_t* row = buffer.get();
    bool topDown = h.height < 0;
    for (uint32_t r = 0; r < image.height; ++r) {
        if (!file.read(buffer.get(), rowSize)) return fail(kReadName, IMK_ERR_UNEXPECTED, "Unexpected end of file");
        uint32_t y = topDown ? r : image.height - 1 - r;
        uint8_t* out = image.data + uint64_t(image.bytes_per_line) * y;
        if (h.bits == 8) {
            std::memcpy(out, row, image.width);
            continue;
        }
        imk::reverseTriples(row, 3, out, image.width);
    }
    return 0;
}

} // namespace

IMK_API uint32_t IMK_read_BMP_file(uint32_t image, int16_t mode)
{
    return imk::Guarded("IMK_read_BMP_file", [&]() -> uint32_t {
        CFile file;
        uint32_t failure = 0;
        tIMK_Image* rec = imk::openInput(image, "rb", file, kReadName, &failure);
        if (rec == nullptr) return failure;
        BmpHeader h{};
        ReadError e = readHeader(file, h, *rec);
        if (!e.code) e = readLayout(file, h, *rec);
        if (e.code) return fail(kReadName, e.code, e.message);
        // The whole image is one strip. Rows are read only in IMK_STRIP_PROCESS mode with a
        // nonzero height; otherwise just the header fields are filled.
        rec->lines_in_strip = rec->height;
        if (uint32_t code = IMK_image_check(image)) return fail(kReadName, code, "IMK_image_check failed");
        if (mode == IMK_STRIP_PROCESS && rec->height) {
            if (uint32_t code = imk::allocateWholeImage(image, *rec)) return fail(kReadName, code, "");
            if (uint32_t code = readRows(file, h, *rec)) return code;
        }
        if (!file.close()) return fail(kReadName, IMK_ERR_CLOSE_FAILED, "Failed to close file");
        return 0;
    });
}

IMK_API uint32_t IMK_write_BMP_file(uint32_t image, int16_t)
{
    return imk::Guarded("IMK_write_BMP_file", [&]() -> uint32_t {
        if (uint32_t code = checkWritable(image, kWriteName, false)) return code;
        if (uint32_t code = imk::checkWholeImage(image, kWriteName)) return code;
        tIMK_Image& rec = *imk::record(image);
        if (rec.format == IMK_Y8) IMK_cmap_set_type(image, 2);
        // One row at a time through a zeroed row buffer: the padding stays 0.
        const size_t rowSize = size_t(rowBytes(rec.width, bitsOf(rec)));
        imk::Memory row = imk::allocateMemory(rowSize);
        if (!row) return fail(kWriteName, IMK_ERR_NO_MEMORY | (rec.bytes_per_line & 0xFFFF), kNoRowBuffer);
        std::memset(row.get(), 0, rowSize);
        uint8_t headers[kFileHeader + kInfoHeader + kColourTable];
        writeHeaders(rec, rec.cmap, headers);
        CFile file(rec.out_filename, "wb", true);
        if (!file) return fail(kWriteName, IMK_ERR_OPEN_FAILED, "Failed to create file");
        bool written = file.write(headers, rowsOffset(rec));
        // Stored rows run from the last line to the first. The post-decrement test also handles a
        // height of 0, and the first failed write ends the loop.
        for (uint32_t y = rec.height; written && y-- > 0;) {
            encodeRow(rec, rec.data + uint64_t(rec.bytes_per_line) * y, row.get());
            written = file.write(row.get(), rowSize);
        }
        if (!written) return fail(kWriteName, IMK_ERR_SYSTEM_CALL, "Failed to write file");
        if (!file.close()) return fail(kWriteName, IMK_ERR_CLOSE_FAILED, "Failed to close file");
        return 0;
    });
}

IMK_API uint32_t IMK_image_write_BMP_buffer(uint32_t image, uint8_t* memory, uint32_t* length)
{
    return imk::Guarded("IMK_image_write_BMP_buffer", [&]() -> uint32_t {
        if (uint32_t code = checkWritable(image, kBufferName, true)) return code;
        tIMK_Image& rec = *imk::record(image);
        if (memory == nullptr || length == nullptr)
            return fail(kBufferName, IMK_ERR_BAD_PARAMETER, "No destination memory");
        uint8_t ramp[kColourTable];
        // Byte k of the ramp is k / 4, so colour-table entry i is grey level i in red, green and
        // blue.
        for (uint32_t i = 0; i < kColourTable; ++i) ramp[i] = uint8_t(i / 4);
        writeHeaders(rec, rec.format == IMK_Y8 ? ramp : rec.cmap, memory);
        uint64_t rows = rowBytes(rec.width, bitsOf(rec)) * rec.height;
        // All row bytes are zeroed first, so padding and any lines not supplied stay 0. The length
        // covers the full image either way.
        std::memset(memory + rowsOffset(rec), 0, size_t(rows));
        *length = uint32_t(rowsOffset(rec) + rows);
        // Only lines_in_strip lines are written, capped at the height. Each still goes to its
        // bottom-up position, so a partial strip fills the end of the row area.
        if (rec.lines_in_strip > rec.height) rec.lines_in_strip = rec.height;
        if (rec.data == nullptr && rec.lines_in_strip) return fail(kBufferName, IMK_ERR_CORRUPT_IMAGE, "No image data");
        writeRows(rec, rec.lines_in_strip, memory + rowsOffset(rec));
        return 0;
    });
}
