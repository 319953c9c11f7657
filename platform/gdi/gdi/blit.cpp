// Blits between DCs and the pixel copy under every blit.
#include "blit.h"

#include "bitmap.h"
#include "palette.h"
#include "pixel_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qvl::gdi {

bool SameColours(PixelFormat a, const ColourTable& ta, PixelFormat b, const ColourTable& tb)
{
    // Direct formats match whenever the formats do. Indexed ones also need the same entries in the
    // same order.
    if (a != b) return false;
    if (!IsIndexed(a)) return true;
    return ta.count == tb.count && std::equal(ta.entries, ta.entries + ta.count, tb.entries);
}

namespace {

// Picks pixels of a row by column index, for raw pixels of 1 to 4 bytes.
template <int kBytes> void Gather(const uint8_t* in, const int* columns, int count, uint8_t* out)
{
    // columns[i] is a source pixel index, so repeated indices duplicate pixels when stretching.
    for (int i = 0; i < count; ++i, out += kBytes)
        std::memcpy(out, in + static_cast<size_t>(columns[i]) * kBytes, kBytes);
}

void GatherPixels(const uint8_t* in, const int* columns, int count, int bytes, uint8_t* out)
{
    // bytes is bpp/8 of an 8-bit-or-deeper format. Anything other than 1, 2 or 3 takes the 4-byte
    // path.
    switch (bytes) {
    case 1:
        Gather<1>(in, columns, count, out);
        break;
    case 2:
        Gather<2>(in, columns, count, out);
        break;
    case 3:
        Gather<3>(in, columns, count, out);
        break;
    default:
        Gather<4>(in, columns, count, out);
        break;
    }
}

// Raw pixels of 1 to 4 bytes copied unless inside the key (same formats).
template <int kBytes>
void CopyKeyedRaw(const uint8_t* in, const int* columns, int count, uint8_t* out, std::pair<uint32_t, uint32_t> key)
{
    // The key range is inclusive. A pixel inside it is skipped, leaving the destination pixel
    // untouched; with key {5,5} a raw 5 is skipped.
    for (int i = 0; i < count; ++i, out += kBytes) {
        uint32_t raw = 0;
        std::memcpy(&raw, in + static_cast<size_t>(columns[i]) * kBytes, kBytes);
        if (raw < key.first || raw > key.second) std::memcpy(out, &raw, kBytes);
    }
}

bool CopyKeyedRawRow(int bytes, const uint8_t* in, const int* columns, int count, uint8_t* out,
                     std::pair<uint32_t, uint32_t> key)
{
    // Three-byte pixels return false so the caller falls back to decoding each pixel.
    switch (bytes) {
    case 1:
        CopyKeyedRaw<1>(in, columns, count, out, key);
        return true;
    case 2:
        CopyKeyedRaw<2>(in, columns, count, out, key);
        return true;
    case 4:
        CopyKeyedRaw<4>(in, columns, count, out, key);
        return true;
    default:
        return false;
    }
}

// 16-bit pixels to B, G, R, X through a table of every value.
const uint32_t* SixteenToThirtyTwo(PixelFormat format)
{
    // Each table holds all 65536 entries and is built once, on the first call, from DecodePixel.
    // Blue sits in the low byte and X is left 0.
    static const auto make = [](PixelFormat f) {
        std::vector<uint32_t> table(65536);
        for (uint32_t v = 0; v < 65536; ++v) {
            const uint8_t raw[2] = {uint8_t(v), uint8_t(v >> 8)};
            const Rgb c = DecodePixel(f, raw, 0, {});
            table[v] = c.b | (c.g << 8) | (uint32_t(c.r) << 16);
        }
        return table;
    };
    static const std::vector<uint32_t> t555 = make(PixelFormat::Rgb555), t565 = make(PixelFormat::Rgb565);
    // Formats other than Rgb555 and Rgb565 get null, which sends the caller down another path.
    return format == PixelFormat::Rgb555 ? t555.data() : format == PixelFormat::Rgb565 ? t565.data() : nullptr;
}

// A row where source pixels inside the key are left out.
void CopyKeyedRow(const PixelSource& src, const uint8_t* in, const int* columns, int count, const PixelDest& dst,
                  uint8_t* row, int x0, std::pair<uint32_t, uint32_t> key, NearestIndex& nearest)
{
    // The key is tested on the source's raw value, before any conversion. Kept pixels are decoded
    // and re-encoded one by one.
    for (int i = 0; i < count; ++i) {
        const uint32_t raw = RawPixel(src.format, in, columns[i]);
        if (raw >= key.first && raw <= key.second) continue;
        EncodePixel(dst.format, DecodePixel(src.format, in, columns[i], src.table), row, x0 + i, &nearest);
    }
}

} // namespace

int CopyPixels(const PixelSource& src, const PixelDest& dst, const CopyRequest& q)
{
    // The sizes are computed in 64 bits so right minus left cannot overflow int.
    const int64_t srcW = int64_t(q.src.right) - q.src.left, srcH = int64_t(q.src.bottom) - q.src.top;
    const int64_t dstW = int64_t(q.dst.right) - q.dst.left, dstH = int64_t(q.dst.bottom) - q.dst.top;
    // Empty or inverted rectangles draw nothing and count 0 rows.
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return 0;
    // Only the part of the destination inside q.visible is written.
    const RECT v = RectIntersection(q.visible, q.dst);
    if (RectIsEmpty(v)) return 0;
    const int width = v.right - v.left;

    // Source columns of the visible span, and the part of it inside the source.
    std::vector<int> columns(width);
    int first = width, last = -1;
    // StretchIndex maps each visible destination column to a source column. src.left and src.width
    // are the source's left and right edges, so first..last trims columns falling outside at
    // either end.
    for (int i = 0; i < width; ++i) {
        const int64_t sx = q.src.left + StretchIndex(v.left - q.dst.left + i, srcW, dstW);
        columns[i] = static_cast<int>(sx);
        if (sx >= src.left && sx < src.width) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (last < first) return 0;
    const int count = last - first + 1;
    const bool identity = srcW == dstW;
    const int bpp = BitsPerPixel(dst.format);
    const bool keyed = q.sourceKey.has_value();
    // An unstretched copy between identical byte-sized formats is a plain memcpy of the span.
    const bool rawCopy = q.sameColours && identity && bpp >= 8 && !q.monoKey && !keyed;
    const int colMin = columns[first], colMax = columns[last];

    // The stretched form of the same case gathers whole raw pixels without conversion.
    const bool rawGather = q.sameColours && !identity && bpp >= 8 && !q.monoKey && !keyed;
    // The common DIB case, unstretched 24-bit rows onto a 32-bit surface,
    // converts each row in one pass instead of decoding and encoding it.
    const bool direct24To32 =
        identity && !q.monoKey && !keyed && src.format == PixelFormat::Bgr24 && dst.format == PixelFormat::Bgrx32;
    // decoded covers source columns colMin..colMax, so each source pixel is decoded once per row
    // even when stretching repeats it.
    std::vector<Rgb> decoded(colMax - colMin + 1), out(count);
    NearestIndex nearest(dst.table);
    const Rgb white{255, 255, 255}, black{0, 0, 0};
    const int x0 = v.left + first;
    // For example, 100 pixels at 24 bpp give a 300-byte span.
    const size_t spanBytes = static_cast<size_t>(count) * bpp / 8;
    int rows = 0;
    int64_t previousRow = -1;
    uint8_t* previousOut = nullptr;
    for (int y = v.top; y < v.bottom; ++y) {
        const int64_t sy = q.src.top + StretchIndex(y - q.dst.top, srcH, dstH);
        // Source rows outside the source's bounds are skipped and not counted.
        if (sy < src.top || sy >= src.height) continue;
        const uint8_t* in = src.Row(static_cast<int>(sy));
        uint8_t* row = dst.Row(y);
        ++rows;
        // Under vertical stretch, consecutive destination rows map to the same sy, and the second
        // copies the first's finished output. Keyed copies are excluded because they leave holes
        // holding the older destination pixels.
        if (sy == previousRow && bpp >= 8 && !keyed) {
            // A source row shown again: its converted span is copied.
            std::memcpy(row + static_cast<size_t>(x0) * bpp / 8, previousOut, spanBytes);
            continue;
        }
        previousRow = sy;
        // previousOut marks this row's span for any repeat that follows.
        previousOut = row + static_cast<size_t>(x0) * bpp / 8;
        if (rawGather) {
            GatherPixels(in, columns.data() + first, count, bpp / 8, previousOut);
        } else if (rawCopy) {
            // Unstretched columns are contiguous, so the span starts at colMin.
            std::memcpy(row + static_cast<size_t>(x0) * bpp / 8, in + static_cast<size_t>(colMin) * bpp / 8,
                        static_cast<size_t>(count) * bpp / 8);
        } else {
            if (keyed) {
                // The raw keyed copy is used only when colours match and pixels are 1, 2 or 4
                // bytes. Otherwise each pixel is converted.
                if (!q.sameColours || bpp < 8 ||
                    !CopyKeyedRawRow(bpp / 8, in, columns.data() + first, count, previousOut, *q.sourceKey))
                    CopyKeyedRow(src, in, columns.data() + first, count, dst, row, x0, *q.sourceKey, nearest);
                continue;
            }
            // A 16-bit source onto Bgrx32 is looked up per pixel. The table is non-null only for
            // Rgb555 or Rgb565 sources.
            if (const uint32_t* table =
                    dst.format == PixelFormat::Bgrx32 && !q.monoKey ? SixteenToThirtyTwo(src.format) : nullptr) {
                uint8_t* o = previousOut;
                for (int i = 0; i < count; ++i, o += 4) {
                    const uint8_t* p = in + static_cast<size_t>(columns[first + i]) * 2;
                    std::memcpy(o, &table[p[0] | (p[1] << 8)], 4);
                }
                continue;
            }
            if (direct24To32) {
                Bgr24ToBgrx32Row(in + static_cast<size_t>(colMin) * 3, count, previousOut);
                continue;
            }
            // The general path decodes the source range, picks pixels per column, and encodes
            // them, with nearest finding palette entries.
            DecodeRow(src.format, in, colMin, colMax - colMin + 1, src.table, decoded.data());
            for (int i = 0; i < count; ++i) {
                Rgb c = decoded[columns[first + i] - colMin];
                // Under monoKey, pixels equal to the key become white and all others black, the
                // colour-to-monochrome rule.
                if (q.monoKey) c = c == *q.monoKey ? white : black;
                out[i] = c;
            }
            EncodeRow(dst.format, out.data(), count, row, x0, &nearest);
        }
    }
    // The count includes rows filled by copying a repeated row.
    return rows;
}

bool BlitToDc(DcObj& dc, const RECT& dstLogical, const PixelSource& src, const RECT& srcRect, const Surface* lockSource,
              const std::optional<Rgb>& monoKey, int* rowsWritten,
              const std::optional<std::pair<uint32_t, uint32_t>>& sourceKey)
{
    if (dc.surface == nullptr) return false;
    // The destination is mapped to device space at its top-left corner while keeping its logical
    // extent. The DC origin then moves it into surface coordinates.
    const POINT a = ToDevice(dc, dstLogical.left, dstLogical.top);
    const RECT device = RectOfExtent(a.x, a.y, int64_t(dstLogical.right) - dstLogical.left,
                                     int64_t(dstLogical.bottom) - dstLogical.top);
    // The snapshot keeps dst.table valid for the whole blit.
    const TableSnapshot dstColours = ColoursOf(*dc.surface);
    PixelDest dst{dc.surface->format, dc.surface->bits, dc.surface->stride, dstColours.Table()};
    CopyRequest q;
    q.src = srcRect;
    q.dst = RectOffset(device, dc.origin.x, dc.origin.y);
    q.monoKey = monoKey;
    q.sourceKey = sourceKey;
    // A monoKey always forces the converting path, since sameColours stays false.
    q.sameColours = !monoKey && SameColours(src.format, src.table, dst.format, dst.table);
    int rows = 0;
    // Each span Draw hands over limits the copy to that span's visible part, and the rows written
    // are summed.
    const bool drawn = Draw(dc, device, lockSource, [&](const DrawSpan& span) {
        q.visible = span.surfaceRect;
        rows += CopyPixels(src, dst, q);
    });
    if (rowsWritten != nullptr) *rowsWritten = rows;
    return drawn;
}

namespace {

// A DC's pixels as a source, with the rules of monochrome conversion: a
// monochrome source draws its 0 bits in the destination's text colour and
// its 1 bits in the background colour; a colour source drawn into a
// monochrome destination gives 1 where it has the source's background colour.
struct DcSource {
    // The source's pixels, whose table points into colours below.
    PixelSource pixels;
    // A snapshot of the source's colours; it may be replaced by the destination's text and
    // background colours.
    TableSnapshot colours;
    // The stored form of the source's background colour, set only when a colour source meets a
    // monochrome destination.
    std::optional<Rgb> monoKey;
};

DcSource SourceOf(const DcObj& src, const DcObj& dst)
{
    DcSource s;
    const Surface& surface = *src.surface;
    s.colours = ColoursOf(surface);
    if (surface.format == PixelFormat::Mono1 && dst.surface->format != PixelFormat::Mono1)
        s.colours.colours = {ColourOf(dst, dst.attr.text), ColourOf(dst, dst.attr.bk)};
    if (surface.format != PixelFormat::Mono1 && dst.surface->format == PixelFormat::Mono1) {
        // The background colour as the source stores it.
        uint8_t probe[4] = {};
        NearestIndex nearest(s.colours.Table());
        // Encoding and decoding yield the background as the source can store it, for example with
        // Rgb565's dropped low bits. CopyPixels' exact comparison then matches pixels drawn in
        // that colour.
        EncodePixel(surface.format, ColourOf(src, src.attr.bk), probe, 0, &nearest);
        s.monoKey = DecodePixel(surface.format, probe, 0, s.colours.Table());
    }
    // The source's drawable part, in surface coordinates.
    const RECT extent = RectOffset(ExtentRect(src), src.origin.x, src.origin.y);
    s.pixels.format = surface.format;
    s.pixels.bits = surface.bits;
    s.pixels.stride = surface.stride;
    s.pixels.left = extent.left;
    s.pixels.top = extent.top;
    // width and height hold the extent's right and bottom edges, which CopyPixels uses as
    // exclusive bounds.
    s.pixels.width = extent.right;
    s.pixels.height = extent.bottom;
    s.pixels.table = s.colours.Table();
    return s;
}

bool StretchFromDc(HDC dstHandle, int x, int y, int w, int h, HDC srcHandle, int sx, int sy, int sw, int sh, DWORD rop)
{
    auto dst = Find<DcObj>(dstHandle);
    auto src = Find<DcObj>(srcHandle);
    if (dst == nullptr || src == nullptr || src->surface == nullptr || dst->surface == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Only SRCCOPY is supported, and negative sizes, which would mirror, are refused.
    if (rop != SRCCOPY || w < 0 || h < 0 || sw < 0 || sh < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // A zero-sized blit succeeds without touching either DC.
    if (w == 0 || h == 0 || sw == 0 || sh == 0) return true;
    const POINT s = ToDevice(*src, sx, sy);
    const RECT srcRect = RectOffset(RectOfExtent(s.x, s.y, sw, sh), src->origin.x, src->origin.y);
    // The hook sees the source rectangle before any pixel is read.
    if (src->hooks.beforeRead) src->hooks.beforeRead(srcRect);
    DcSource source = SourceOf(*src, *dst);
    if (src->surface == dst->surface) {
        // A blit within one surface reads a copy, so overlapping rows are
        // read before they are written.
        std::vector<uint8_t> copy;
        {
            std::lock_guard<std::mutex> lock(src->surface->pixels);
            // The whole surface, stride × height bytes, is copied under the pixel lock. No lock
            // source is then passed, because the copy is read instead.
            copy.assign(src->surface->bits, src->surface->bits + src->surface->stride * src->surface->height);
        }
        source.pixels.bits = copy.data();
        BlitToDc(*dst, RectOfExtent(x, y, w, h), source.pixels, srcRect, nullptr, source.monoKey);
        return true;
    }
    // Blits between different surfaces pass the source surface to BlitToDc as lockSource.
    BlitToDc(*dst, RectOfExtent(x, y, w, h), source.pixels, srcRect, src->surface.get(), source.monoKey);
    return true;
}

} // namespace

} // namespace qvl::gdi

using namespace qvl::gdi;

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop)
{
    QVL_GDI_FAULT_POINT(BOOL);
    // PATCOPY goes to PatBlt. Every other rop goes through the unstretched path with equal source
    // and destination sizes.
    if (rop == PATCOPY) return PatBlt(dst, x, y, width, height, rop);
    return StretchFromDc(dst, x, y, width, height, src, srcX, srcY, width, height, rop) ? TRUE : FALSE;
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth, int srcHeight,
                DWORD rop)
{
    QVL_GDI_FAULT_POINT(BOOL);
    return StretchFromDc(dst, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight, rop) ? TRUE : FALSE;
}

COLORREF GetPixel(HDC handle, int x, int y)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || dc->surface == nullptr) return CLR_INVALID;
    const POINT p = ToDevice(*dc, x, y);
    // A point outside the DC's effective clip returns CLR_INVALID.
    if (!EffectiveClip(*dc).Contains(p.x, p.y)) return CLR_INVALID;
    // Adding the origin is done in 64 bits and clamped.
    const int sx = Clamp(int64_t(p.x) + dc->origin.x), sy = Clamp(int64_t(p.y) + dc->origin.y);
    // The hook is given the single pixel about to be read.
    if (dc->hooks.beforeRead) dc->hooks.beforeRead({sx, sy, sx + 1, sy + 1});
    const TableSnapshot colours = ColoursOf(*dc->surface);
    std::lock_guard<std::mutex> lock(dc->surface->pixels);
    return ToColorRef(DecodePixel(dc->surface->format, dc->surface->Row(sy), sx, colours.Table()));
}

COLORREF SetPixel(HDC handle, int x, int y, COLORREF colour)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || dc->surface == nullptr) return CLR_INVALID;
    const POINT p = ToDevice(*dc, x, y);
    const TableSnapshot colours = ColoursOf(*dc->surface);
    NearestIndex nearest(colours.Table());
    Rgb written{};
    // The callback writes the single pixel of any span Draw hands over.
    const bool drawn = Draw(*dc, {p.x, p.y, p.x + 1, p.y + 1}, nullptr, [&](const DrawSpan& span) {
        uint8_t* row = dc->surface->Row(span.surfaceRect.top);
        EncodePixel(dc->surface->format, ColourOf(*dc, colour), row, span.surfaceRect.left, &nearest);
        // Reading the pixel back returns the colour actually stored, such as the nearest palette
        // entry, rather than the one requested.
        written = DecodePixel(dc->surface->format, row, span.surfaceRect.left, colours.Table());
    });
    // When Draw reports nothing drawn, CLR_INVALID is returned.
    return drawn ? ToColorRef(written) : CLR_INVALID;
}
