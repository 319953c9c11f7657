// QVI_TiffWrite: one buffer as an uncompressed big-endian TIFF file with one
// directory and one strip. Entries whose value is an offset are written as 0
// and filled in once the position of what they point at is known.
#include "barrier.h"
#include "qvi.h"

#include "buffer_desc.h"
#include "formats.h"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace qvi {
namespace {

enum : u16 { kShort = 3, kLong = 4, kRational = 5 };

// A file being written; remembers whether any write or seek failed.
class TiffFile {
public:
    explicit TiffFile(std::FILE* f) : f_(f) { }

    void u16(u16 v) { ok_ = QVI_PutU16BE(f_, v) != EOF && ok_; }
    void u32(u32 v) { ok_ = QVI_PutU32BE(f_, v) != EOF && ok_; }
    void bytes(const uint8_t* p, size_t n) { ok_ = std::fwrite(p, 1, n, f_) == n && ok_; }
    // The current position, or -1 when it cannot be had.
    off_t tell() const { return ftello(f_); }
    // Writes the current position into the value field at `field`; false
    // when the position cannot be had or lies beyond the 32-bit offsets of
    // the file.
    bool patch(off_t field)
    {
        off_t here = tell();
        if (here < 0 || static_cast<uint64_t>(here) > UINT32_MAX) return false;
        ok_ = fseeko(f_, field, SEEK_SET) == 0 && ok_;
        u32(static_cast<uint32_t>(here));
        ok_ = fseeko(f_, here, SEEK_SET) == 0 && ok_;
        return true;
    }
    bool ok() const { return ok_; }

private:
    std::FILE* f_;
    bool ok_ = true;
};

// One directory entry; `deferred` entries get an offset later.
struct Entry {
    u16 tag, type;
    u32 count, value;
    bool deferred;
};

// The formats written, with bytes per pixel.
uint32_t tiffBytesPerPixel(uint32_t format)
{
    switch (format) {
    case QVL_DST_FORMAT_MONO8:
        return 1;
    case QVL_DST_FORMAT_MONO16:
        return 2;
    case QVL_DST_FORMAT_RGB24:
    case QVL_DST_FORMAT_BGR24:
        return 3;
    default:
        return 0;
    }
}

struct Directory {
    std::array<Entry, 14> entries;
    size_t count = 0;
    void add(const Entry& e) { entries[count++] = e; }
};

Directory directory(const BufferDesc& b, uint32_t bpp)
{
    const bool rgb = bpp == 3;
    // Sizes beyond a SHORT are written as LONG, which every reader accepts.
    const u16 sizeType = (b.width > 0xFFFF || b.height > 0xFFFF) ? kLong : kShort;
    Directory d;
    for (const Entry& e : {
             Entry{254, kLong, 1, 0, false},
             {256, sizeType, 1, b.width, false},
             {257, sizeType, 1, b.height, false},
             {258, kShort, rgb ? 3u : 1u, rgb ? 0u : bpp * 8, rgb},
             {259, kShort, 1, 1, false},
             {262, kShort, 1, rgb ? 2u : 1u, false},
             {273, kLong, 1, 0, true},
             {277, kShort, 1, rgb ? 3u : 1u, false},
             {278, kLong, 1, b.height, false},
             {279, kLong, 1, b.width * bpp * b.height, false},
             {282, kRational, 1, 0, true},
             {283, kRational, 1, 0, true},
         })
        d.add(e);
    if (rgb) d.add({284, kShort, 1, 1, false});
    d.add({296, kShort, 1, 1, false});
    return d;
}

// Positions of the deferred value fields, in order (RGB BitsPerSample,
// StripOffsets, XResolution, YResolution).
struct Deferred {
    std::array<off_t, 4> field;
    size_t count = 0;
};

bool writeDirectory(TiffFile& out, const Directory& dir, Deferred* deferred)
{
    out.u16(static_cast<u16>(dir.count));
    for (size_t i = 0; i < dir.count; ++i) {
        const Entry& e = dir.entries[i];
        out.u16(e.tag);
        out.u16(e.type);
        out.u32(e.count);
        if (e.deferred) {
            off_t field = out.tell();
            if (field < 0) return false;
            deferred->field[deferred->count++] = field;
        }
        if (e.type == kShort && e.count == 1) {
            out.u16(static_cast<u16>(e.value));
            out.u16(0);
        } else {
            out.u32(e.value);
        }
    }
    out.u32(0); // no further directory
    return true;
}

// Pixels line by line without padding: 16-bit samples most significant byte
// first, colour in R, G, B order.
void writePixels(TiffFile& out, const BufferDesc& b, uint32_t bpp)
{
    uint8_t chunk[4096];
    const uint32_t perChunk = sizeof(chunk) / 6;
    for (uint32_t y = 0; y < b.height; ++y) {
        const uint8_t* line = b.line(y);
        for (uint32_t x0 = 0; x0 < b.width; x0 += perChunk) {
            const uint32_t n = std::min(perChunk, b.width - x0);
            const uint8_t* p = line + uint64_t(x0) * bpp;
            for (uint32_t i = 0; i < n * bpp; i += bpp) {
                if (bpp == 1) {
                    chunk[i] = p[i];
                } else if (bpp == 2) {
                    chunk[i] = p[i + 1], chunk[i + 1] = p[i];
                } else if (b.formatNumber() == kRgb24) { // stored B, G, R
                    chunk[i] = p[i + 2], chunk[i + 1] = p[i + 1], chunk[i + 2] = p[i];
                } else {
                    chunk[i] = p[i], chunk[i + 1] = p[i + 1], chunk[i + 2] = p[i + 2];
                }
            }
            out.bytes(chunk, size_t(n) * bpp);
        }
    }
}

// Checks made before the file is created: a readable, addressable buffer
// whose lines hold the pixels and whose strip fits a classic TIFF file.
eStat checkBuffer(hQvbBuf buffer, BufferDesc* b)
{
    if (!isReady(buffer)) return QVL_ERR_INTERNAL;
    if (!readWord(buffer, QVB_BUF_FORMAT, &b->format) || b->format == 0) return QVL_ERR_INTERNAL;
    if (!readDesc(buffer, kGeometry, b) || b->address == nullptr) return QVL_ERR_INTERNAL;
    const uint64_t bpp = tiffBytesPerPixel(b->format);
    if (bpp != 0) {
        if (b->stride < b->width * bpp) return QVL_ERR_INTERNAL;
        if (uint64_t(b->width) * bpp * b->height > 0xFFFF0000u) return QVL_ERR_INTERNAL;
    }
    return QVL_OK;
}

eStat finish(std::FILE* f, TiffFile& out, eStat status)
{
    const bool closed = std::fclose(f) == 0;
    if (!out.ok()) return QVL_ERR_SYSTEM_CALL_FAILED;
    if (!closed) return QVL_ERR_FILE_CLOSE_FAILED;
    return status;
}

eStat tiffWrite(hQvbBuf buffer, const char* path)
{
    BufferDesc b;
    if (eStat st = checkBuffer(buffer, &b); st != QVL_OK) return st;
    if (path == nullptr) return QVL_ERR_OPEN_FAILED;
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return QVL_ERR_OPEN_FAILED;
    TiffFile out(f);
    out.bytes(reinterpret_cast<const uint8_t*>("MM"), 2);
    out.u16(42);
    out.u32(8);
    const uint32_t bpp = tiffBytesPerPixel(b.format);
    if (bpp == 0) return finish(f, out, QVL_ERR_NOT_SUPPORTED);

    Deferred deferred;
    if (!writeDirectory(out, directory(b, bpp), &deferred)) return finish(f, out, QVL_ERR_INTERNAL);
    size_t next = 0;
    if (bpp == 3) {
        if (!out.patch(deferred.field[next++])) return finish(f, out, QVL_ERR_INTERNAL);
        out.u16(8), out.u16(8), out.u16(8);
    }
    const off_t stripOffsets = deferred.field[next++];
    for (int i = 0; i < 2; ++i) { // XResolution, YResolution: 300/1
        if (!out.patch(deferred.field[next++])) return finish(f, out, QVL_ERR_INTERNAL);
        out.u32(300), out.u32(1);
    }
    if (!out.patch(stripOffsets)) return finish(f, out, QVL_ERR_INTERNAL);
    writePixels(out, b, bpp);
    return finish(f, out, QVL_OK);
}

} // namespace
} // namespace qvi

QVL_EXPORT int QVI_PutU32BE(FILE* stream, u32 value)
{
    int last = 0;
    bool failed = false;
    for (int shift = 24; shift >= 0; shift -= 8) {
        last = std::fputc(static_cast<int>((value >> shift) & 0xFF), stream);
        failed = failed || last == EOF;
    }
    return failed ? EOF : last;
}

QVL_EXPORT int QVI_PutU16BE(FILE* stream, u16 value)
{
    bool failed = std::fputc(value >> 8, stream) == EOF;
    int last = std::fputc(value & 0xFF, stream);
    return failed ? EOF : last;
}

QVL_EXPORT eStat QVI_TiffWrite(hQvbBuf buffer, const char* path)
{
    return qvi::Guarded("QVI_TiffWrite", [&] { return qvi::tiffWrite(buffer, path); });
}
