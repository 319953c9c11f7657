// The board's data path on the simulated board.
#include "stream_shaper.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qvl::sim {

namespace {

constexpr uint32_t Bit(uint32_t n) { return 1u << n; }

// How the board lays one pixel (or pixel pair) out in memory.
enum class Kind {
    Raw,      // data path not set up: the camera's bytes
    Grey8,    // one byte
    Grey16,   // one little-endian 16-bit word
    Packed12, // two 12-bit samples in three bytes, most significant bits first
    Yuv422,   // pixel pairs Y0, U, Y1, V
    Rgb15,    // 16-bit word, 5 bits per component
    Rgb16,    // 16-bit word, 5-6-5
    Rgb24,    // three bytes
    Xrgb32,   // X byte, then three bytes
    Rgbx32,   // three bytes, then X byte
    Rgb30,    // 32-bit word, 10 bits per component at bits 31..22, 21..12, 9..0
    Rgb48,    // three 16-bit words
};

uint32_t BitsOf(Kind kind)
{
    switch (kind) {
    case Kind::Grey8:
        return 8;
    case Kind::Packed12:
        return 12;
    case Kind::Grey16:
    case Kind::Yuv422:
    case Kind::Rgb15:
    case Kind::Rgb16:
        return 16;
    case Kind::Rgb24:
        return 24;
    case Kind::Rgb48:
        return 48;
    default:
        return 32;
    }
}

// The data-path register and the channel's input, decoded.
struct Path {
    Kind kind = Kind::Raw;
    uint32_t depth = 8;
    bool rgbSource = false;
    bool yuvSource = false;
    bool swapRb = false; // components in B/R-swapped positions
    uint32_t lanes = 1;  // taps received per clock, laid side by side
    bool reverseLanes = false;
    uint32_t swapUnit = 0; // byte-order swap over 2- or 4-byte words
};

uint32_t DepthOf(uint32_t code)
{
    static constexpr uint32_t kDepth[8] = {8, 10, 8, 12, 12, 14, 14, 16};
    return kDepth[code & 7];
}

Kind ColourKind(uint32_t kind, uint32_t busBits)
{
    switch (kind) {
    case 0:
        return Kind::Rgb15;
    case 1:
        return Kind::Rgb16;
    case 3:
        return Kind::Rgb30;
    case 4:
        return busBits == 24 || busBits == 48 ? Kind::Rgb24 : Kind::Xrgb32;
    case 5:
        return Kind::Rgbx32;
    case 6:
        return Kind::Rgb48;
    default:
        return Kind::Raw;
    }
}

Kind GreyKind(uint32_t kind, const Path& p, uint32_t busBits)
{
    if (kind == 4) return Kind::Packed12;
    if (kind == 6) return Kind::Grey8;
    if (p.yuvSource) return busBits >= 16 ? Kind::Yuv422 : Kind::Grey8;
    return p.depth == 8 || busBits == 8 ? Kind::Grey8 : Kind::Grey16;
}

Path DecodePath(const StreamRegisters& regs)
{
    Path p;
    const uint32_t v = regs.dataPath;
    if (v == 0) return p;
    static constexpr uint32_t kBusBits[8] = {8, 16, 24, 32, 48, 64, 64, 64};
    const uint32_t busBits = kBusBits[(v >> 16) & 7];
    const uint32_t kind = (v >> 12) & 7;
    p.depth = DepthOf(v >> 3);
    p.rgbSource = (v & Bit(0)) && (v & Bit(8)) && !(v & Bit(7));
    p.yuvSource = (v & Bit(7)) || ((v & Bit(0)) && !(v & Bit(8)));
    p.swapRb = v & Bit(11);
    p.kind = (v & Bit(9)) ? ColourKind(kind, busBits) : GreyKind(kind, p, busBits);
    if (p.kind == Kind::Raw) return p;
    // The bus word holds one pixel of every tap of a clock, times the
    // combined tap factor of the vertical and reordered taps.
    const uint32_t pixelBits = p.kind == Kind::Packed12 ? 24 : BitsOf(p.kind);
    const uint32_t combined = 1u << ((v >> 20) & 3);
    p.lanes = std::max(1u, busBits / pixelBits);
    if (p.lanes % combined == 0) p.lanes /= combined;
    const bool packer = p.depth == 8 && kind == 6 && !(v & Bit(9)) && !p.rgbSource && !p.yuvSource;
    p.reverseLanes = p.depth == 8 ? (((v & Bit(1)) != 0) != packer) : (v & Bit(2)) != 0;
    p.swapUnit = (v & Bit(25)) ? 4 : (v & Bit(24)) ? 2 : 0;
    return p;
}

// One pixel as the board receives it, each component at the path's depth;
// y is the grey value (a mono camera's sample, an RGB camera's luma).
struct Pixel {
    uint32_t r = 0, g = 0, b = 0, y = 0;
};

// Reading the camera frame.
class FrameReader {
public:
    FrameReader(const FrameLines& frame, const Path& path) : frame_(frame), path_(path)
    {
        samples_ = frame.bytesPerPixel % 3 == 0 ? 3 : 1;
        sampleBytes_ = frame.bytesPerPixel / samples_;
        // A mono camera on an RGB data path sends three taps as R, G and B.
        span_ = path.rgbSource && samples_ == 1 ? 3 : 1;
        mask_ = path.depth >= 32 ? 0xFFFFFFFFu : (1u << path.depth) - 1;
    }

    uint32_t Span() const { return path_.kind == Kind::Raw ? 1 : span_; }
    uint32_t SampleBytes() const { return sampleBytes_; }
    uint32_t Mask() const { return mask_; }
    // One sample per pixel, one pixel per board pixel.
    bool PlainGrey() const { return samples_ == 1 && span_ == 1; }
    uint32_t Grey(uint32_t x, uint32_t y) const { return Sample(x, y, 0); }
    const uint8_t* Line(uint32_t x, uint32_t y) const { return frame_.Pixel(x, y); }

    Pixel Read(uint32_t x, uint32_t y) const
    {
        Pixel p;
        if (span_ == 3) {
            p.r = Sample(x, y, 0);
            p.g = Sample(x + 1, y, 0);
            p.b = Sample(x + 2, y, 0);
            p.y = p.g;
        } else if (samples_ == 3) {
            p.r = Sample(x, y, 0);
            p.g = Sample(x, y, 1);
            p.b = Sample(x, y, 2);
            p.y = (77 * p.r + 150 * p.g + 29 * p.b + 128) >> 8;
        } else {
            p.r = p.g = p.b = p.y = Sample(x, y, 0);
        }
        return p;
    }

private:
    uint32_t Sample(uint32_t x, uint32_t y, uint32_t c) const
    {
        const uint8_t* s = frame_.Pixel(x, y) + c * sampleBytes_;
        uint32_t v = s[0];
        if (sampleBytes_ == 2) v |= uint32_t(s[1]) << 8;
        return v & mask_;
    }

    const FrameLines& frame_;
    const Path& path_;
    uint32_t samples_ = 1;
    uint32_t sampleBytes_ = 1;
    uint32_t span_ = 1;
    uint32_t mask_ = 0xFF;
};

// A sample of `from` bits in a field of `to` bits: its top bits when the
// field is narrower, its value when it is wider.
uint32_t Fit(uint32_t value, uint32_t from, uint32_t to) { return from > to ? value >> (from - to) : value; }

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v);
    Put16(out, v >> 16);
}

// Components in memory order: blue first, or red first when swapped.
std::pair<uint32_t, uint32_t> Outer(const Pixel& p, const Path& path, uint32_t bits)
{
    uint32_t r = Fit(p.r, path.depth, bits), b = Fit(p.b, path.depth, bits);
    return path.swapRb ? std::pair{r, b} : std::pair{b, r};
}

void PutBytes3(std::vector<uint8_t>& out, const Pixel& p, const Path& path)
{
    auto [first, last] = Outer(p, path, 8);
    out.push_back(uint8_t(first));
    out.push_back(uint8_t(Fit(p.g, path.depth, 8)));
    out.push_back(uint8_t(last));
}

// A 16- or 32-bit colour word: the outer components at `high` and 0, green at `mid`.
uint32_t ColourWord(const Pixel& p, const Path& path, uint32_t outerBits, uint32_t greenBits, uint32_t mid,
                    uint32_t high)
{
    auto [low, top] = Outer(p, path, outerBits);
    return top << high | Fit(p.g, path.depth, greenBits) << mid | low;
}

void EncodePixel(const Pixel& p, const Path& path, std::vector<uint8_t>& out)
{
    switch (path.kind) {
    case Kind::Grey8:
        out.push_back(uint8_t(Fit(p.y, path.depth, 8)));
        break;
    case Kind::Grey16:
        Put16(out, Fit(p.y, path.depth, 16));
        break;
    case Kind::Rgb15:
        Put16(out, ColourWord(p, path, 5, 5, 5, 10));
        break;
    case Kind::Rgb16:
        Put16(out, ColourWord(p, path, 5, 6, 5, 11));
        break;
    case Kind::Rgb30:
        Put32(out, ColourWord(p, path, 10, 10, 12, 22));
        break;
    case Kind::Rgb24:
        PutBytes3(out, p, path);
        break;
    case Kind::Xrgb32:
        out.push_back(0);
        PutBytes3(out, p, path);
        break;
    case Kind::Rgbx32:
        PutBytes3(out, p, path);
        out.push_back(0);
        break;
    case Kind::Rgb48: {
        auto [first, last] = Outer(p, path, 16);
        Put16(out, first);
        Put16(out, Fit(p.g, path.depth, 16));
        Put16(out, last);
        break;
    }
    default:
        break;
    }
}

// Y, U and V of a pixel at 8 bits (a grey pixel has U and V of 0x80).
void Yuv(const Pixel& p, const Path& path, uint32_t& y, uint32_t& u, uint32_t& v)
{
    y = Fit(p.y, path.depth, 8);
    int r = int(Fit(p.r, path.depth, 8)), g = int(Fit(p.g, path.depth, 8)), b = int(Fit(p.b, path.depth, 8));
    u = uint32_t(std::clamp(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128, 0, 255));
    v = uint32_t(std::clamp(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128, 0, 255));
}

void EncodePairs(const std::vector<Pixel>& line, const Path& path, std::vector<uint8_t>& out)
{
    const size_t start = out.size();
    for (size_t i = 0; i < line.size(); i += 2) {
        const Pixel none;
        const Pixel& a = line[i];
        const Pixel& b = i + 1 < line.size() ? line[i + 1] : none;
        if (path.kind == Kind::Packed12) {
            uint32_t s0 = Fit(a.y, path.depth, 12), s1 = Fit(b.y, path.depth, 12);
            out.insert(out.end(), {uint8_t(s0 >> 4), uint8_t((s0 & 0xF) << 4 | s1 >> 8), uint8_t(s1)});
        } else {
            // Both pixels of a pair share the first one's colour difference.
            uint32_t y0, u, v, y1, u1, v1;
            Yuv(a, path, y0, u, v);
            Yuv(b, path, y1, u1, v1);
            out.insert(out.end(), {uint8_t(y0), uint8_t(u), uint8_t(y1), uint8_t(v)});
        }
    }
    // A packed line ends where its last sample does.
    out.resize(start + line.size() * BitsOf(path.kind) / 8);
}

// Pixels the board sends for a line of n pixels: the line ends on its
// packing unit for the transfer size t.
uint32_t PaddedPixels(uint32_t n, uint32_t bits, uint32_t t)
{
    if (t == 0 || n == 0) return n;
    if (bits == 12) {
        const uint32_t r = 3 * n % (2 * t);
        static constexpr uint8_t kWide[8] = {0, 1, 3, 1, 2, 1, 2, 1};   // by r, transfer size 8
        static constexpr uint8_t kNarrow[8] = {0, 3, 2, 3, 2, 1, 2, 3}; // by r, other sizes
        return r >= 8 ? n + (t == 8 ? 1 : 0) : n + (t == 8 ? kWide[r] : kNarrow[r]);
    }
    if (bits == 24) {
        static constexpr uint8_t kWide[8] = {0, 2, 1, 3, 2, 1, 2, 1};
        const uint32_t r = n % t;
        return r == 0 ? n : n + (t == 8 ? kWide[r] : 1);
    }
    if (bits == 48) return t != 8 || n % 4 == 0 ? n : n + 1;
    const uint32_t perTransfer = 8 * t / bits;
    return perTransfer == 0 ? n : (n + perTransfer - 1) / perTransfer * perTransfer;
}

void SwapBytes(std::vector<uint8_t>& out, size_t from, uint32_t unit)
{
    for (size_t i = from; unit != 0 && i + unit <= out.size(); i += unit)
        std::reverse(out.begin() + i, out.begin() + i + unit);
}

// Positions kept by sub-sampling code c (step 1, 2, 4 or 8) of n: every
// step-th one, or the first pair of every 2 x step.
std::vector<uint32_t> Kept(uint32_t n, uint32_t code, bool pairs)
{
    const uint32_t step = 1u << code;
    std::vector<uint32_t> kept;
    const uint32_t count = (n + step - 1) / step;
    for (uint32_t k = 0; k < count; ++k) kept.push_back(pairs && step > 1 ? (k / 2) * 2 * step + k % 2 : k * step);
    return kept;
}

// The columns of the frame the registers select, in board pixels.
struct Region {
    uint32_t x0 = 0;
    uint32_t pixels = 0;
};

Region RegionOf(const FrameLines& frame, const StreamRegisters& regs, const Path& path, uint32_t span)
{
    Region g;
    if (regs.roiSize == 0) {
        g.pixels = frame.width / span;
        return g;
    }
    g.x0 = std::min(regs.roiStart & 0xFFFF, frame.width);
    g.pixels = std::min((regs.roiSize & 0xFFFF) * path.lanes, (frame.width - g.x0) / span);
    return g;
}

// The frame lines the board sends, in order: the region's lines, or the
// channel's vertical tap of them, or the fields of an interlaced camera
// (bits 1..3 of base + 0x08: both fields, first the one that starts at the
// region's first line; with bit 1 one field only, that one when bit 3 is
// set, else the other), each sub-sampled.
// Whether the tap-order bit of the path's depth turns the taps of a clock
// round (bit 1 at 8 bits, bit 2 deeper).
bool TapsReversed(const StreamRegisters& regs, const Path& path)
{
    return (regs.dataPath & (path.depth == 8 ? Bit(1) : Bit(2))) != 0;
}

// Lines of a camera whose two vertical taps the channel takes both: for
// each tap line kept, the pair of lines a clock carried, in clock order or
// reversed.
std::vector<uint32_t> BothTapLines(const FrameLines& frame, const StreamRegisters& regs, const Path& path, uint32_t y0,
                                   uint32_t count)
{
    std::vector<uint32_t> lines;
    const uint32_t first = TapsReversed(regs, path) ? 1 : 0;
    for (uint32_t j : Kept(count, (regs.control >> 24) & 3, regs.control & Bit(26)))
        for (uint32_t u : {first, 1 - first})
            if (2 * (uint64_t(y0) + j) + u < frame.height) lines.push_back(uint32_t(2 * (y0 + j) + u));
    return lines;
}

std::vector<uint32_t> SentLines(const FrameLines& frame, const StreamRegisters& regs, const Path& path)
{
    const uint32_t y0 = regs.roiSize != 0 ? regs.roiStart >> 16 : 0;
    const bool verticalTap = (regs.inputConfig & Bit(7)) != 0;
    const uint32_t fields = regs.control & (Bit(1) | Bit(2) | Bit(3));
    uint32_t count = regs.roiSize >> 16;
    if (regs.roiSize == 0) count = verticalTap || fields != 0 ? (frame.height + 1) / 2 : frame.height;
    if (BothVerticalTaps(regs)) return BothTapLines(frame, regs, path, y0, count);
    std::vector<std::pair<uint64_t, uint32_t>> runs; // first frame line, step
    if (verticalTap)
        runs = {{2 * uint64_t(y0) + (regs.channel & 1), 2}};
    else if (fields & Bit(1))
        runs = {{uint64_t(y0) + ((fields & Bit(3)) ? 0 : 1), 2}};
    else if (fields != 0)
        runs = {{y0, 2}, {uint64_t(y0) + 1, 2}};
    else
        runs = {{y0, 1}};
    std::vector<uint32_t> lines;
    for (auto [first, step] : runs)
        for (uint32_t j : Kept(count, (regs.control >> 24) & 3, regs.control & Bit(26)))
            if (first + uint64_t(j) * step < frame.height) lines.push_back(uint32_t(first + uint64_t(j) * step));
    return lines;
}

// One line of board pixels, taps of each clock in the order the tap bits give.
std::vector<Pixel> BoardLine(const FrameReader& reader, const Region& g, const Path& path, uint32_t frameLine)
{
    std::vector<Pixel> line;
    line.reserve(g.pixels);
    for (uint32_t i = 0; i < g.pixels; ++i) line.push_back(reader.Read(g.x0 + i * reader.Span(), frameLine));
    if (path.reverseLanes && path.lanes > 1)
        for (size_t i = 0; i + path.lanes <= line.size(); i += path.lanes)
            std::reverse(line.begin() + i, line.begin() + i + path.lanes);
    return line;
}

// Grey samples of a mono camera straight into 8- or 16-bit words: the
// common case, without the pixel records of the general path.
bool GreyLine(const FrameReader& reader, const Region& g, const Path& path, const std::vector<uint32_t>& columns,
              uint32_t padded, uint32_t frameLine, std::vector<uint8_t>& out)
{
    if ((path.kind != Kind::Grey8 && path.kind != Kind::Grey16) || !reader.PlainGrey() ||
        (path.reverseLanes && path.lanes > 1))
        return false;
    const uint32_t width = path.kind == Kind::Grey8 ? 1 : 2;
    const uint32_t shift = path.depth > 8 * width ? path.depth - 8 * width : 0;
    const size_t start = out.size();
    out.resize(start + size_t(padded) * width, 0);
    uint8_t* o = out.data() + start;
    for (uint32_t x : columns) {
        const uint32_t v = reader.Grey(g.x0 + x, frameLine) >> shift;
        o[0] = uint8_t(v);
        if (width == 2) o[1] = uint8_t(v >> 8);
        o += width;
    }
    return true;
}

// Kept columns that are one run from the region's first pixel.
bool Contiguous(const std::vector<uint32_t>& columns)
{
    return columns.empty() || columns.back() + 1 == columns.size();
}

// Camera samples that already are the destination words: an 8-bit camera
// into 8-bit words at depth 8, or a 16-bit-sample camera into 16-bit words,
// one tap after the other, every kept column. The line is copied whole.
bool CopiedLine(const FrameReader& reader, const Region& g, const Path& path, const std::vector<uint32_t>& columns,
                uint32_t padded, uint32_t frameLine, std::vector<uint8_t>& out)
{
    const bool grey8 = path.kind == Kind::Grey8 && reader.SampleBytes() == 1 && path.depth == 8;
    const bool grey16 = path.kind == Kind::Grey16 && reader.SampleBytes() == 2;
    if (!(grey8 || grey16) || !reader.PlainGrey() || (path.reverseLanes && path.lanes > 1) || !Contiguous(columns) ||
        columns.empty())
        return false;
    const uint32_t width = grey8 ? 1 : 2;
    const size_t start = out.size();
    const uint8_t* from = reader.Line(g.x0, frameLine);
    out.insert(out.end(), from, from + columns.size() * width);
    if (grey16 && reader.Mask() != 0xFFFF) {
        uint8_t* o = out.data() + start;
        for (size_t i = 0; i < columns.size(); ++i) o[2 * i + 1] &= uint8_t(reader.Mask() >> 8);
    }
    out.resize(start + size_t(padded) * width); // the padding, zeros
    return true;
}

void ShapeLine(const FrameReader& reader, const Region& g, const Path& path, const StreamRegisters& regs,
               const std::vector<uint32_t>& columns, uint32_t frameLine, std::vector<uint8_t>& out)
{
    const size_t start = out.size();
    const uint32_t padded = PaddedPixels(uint32_t(columns.size()), BitsOf(path.kind), regs.transferBytes);
    if (!CopiedLine(reader, g, path, columns, padded, frameLine, out) &&
        !GreyLine(reader, g, path, columns, padded, frameLine, out)) {
        std::vector<Pixel> line = BoardLine(reader, g, path, frameLine);
        std::vector<Pixel> kept;
        kept.reserve(padded);
        for (uint32_t x : columns) kept.push_back(line[x]);
        kept.resize(padded);
        if (path.kind == Kind::Packed12 || path.kind == Kind::Yuv422)
            EncodePairs(kept, path, out);
        else
            for (const Pixel& p : kept) EncodePixel(p, path, out);
    }
    SwapBytes(out, start, path.swapUnit);
}

// A line the board passes on as the camera sent it (a copied line with
// nothing to mask or swap): the stream borrows the camera's bytes.
bool PassedLine(const FrameReader& reader, const Region& g, const Path& path, const StreamRegisters& regs,
                const std::vector<uint32_t>& columns, uint32_t frameLine, ShapedStream& stream)
{
    const bool grey8 = path.kind == Kind::Grey8 && reader.SampleBytes() == 1 && path.depth == 8;
    const bool grey16 = path.kind == Kind::Grey16 && reader.SampleBytes() == 2 && reader.Mask() == 0xFFFF;
    if (!(grey8 || grey16) || !reader.PlainGrey() || (path.reverseLanes && path.lanes > 1) || !Contiguous(columns) ||
        columns.empty() || path.swapUnit != 0)
        return false;
    const uint32_t width = grey8 ? 1 : 2;
    const uint32_t padded = PaddedPixels(uint32_t(columns.size()), BitsOf(path.kind), regs.transferBytes);
    stream.Borrow(reader.Line(g.x0, frameLine), columns.size() * width);
    stream.Zeros(uint64_t(padded - columns.size()) * width);
    return true;
}

void RawLine(const FrameLines& frame, const Region& g, const std::vector<uint32_t>& columns, uint32_t frameLine,
             ShapedStream& stream)
{
    // Without sub-sampling the kept columns are one run.
    if (!columns.empty() && Contiguous(columns)) {
        stream.Borrow(frame.Pixel(g.x0, frameLine), columns.size() * frame.bytesPerPixel);
        return;
    }
    std::vector<uint8_t>& out = stream.Storage();
    const size_t start = out.size();
    for (uint32_t x : columns) {
        const uint8_t* p = frame.Pixel(g.x0 + x, frameLine);
        out.insert(out.end(), p, p + frame.bytesPerPixel);
    }
    stream.Take(start);
}

} // namespace

uint32_t LaidOutTaps(const StreamRegisters& regs)
{
    if (regs.design < kFirstTapLayoutDesign) return 1;
    switch ((regs.tapConfig >> 8) & 7) {
    case 1:
        return 2;
    case 3:
        return 4;
    case 7:
        return 8;
    default:
        return 1;
    }
}

bool BothVerticalTaps(const StreamRegisters& regs)
{
    return regs.design >= kFirstTapLayoutDesign && (regs.inputConfig & Bit(7)) != 0 && LaidOutTaps(regs) == 2;
}

namespace {

// The frame with every line's taps laid out as the board's design lays
// them out, in lines kept in storage; false when the design lays out none.
bool LayOutTaps(const FrameLines& frame, const StreamRegisters& regs, const Path& path, std::vector<uint8_t>& storage,
                FrameLines& out)
{
    const uint32_t taps = LaidOutTaps(regs);
    if (taps == 1 || path.kind == Kind::Raw || BothVerticalTaps(regs)) return false;
    const bool reversed = TapsReversed(regs, path);
    const uint32_t n = frame.width / taps, bytes = frame.bytesPerPixel;
    const size_t lineBytes = size_t(frame.width) * bytes;
    storage.resize(lineBytes * frame.height);
    out = frame;
    for (uint32_t y = 0; y < frame.height; ++y) {
        const uint8_t* from = frame.lines[y];
        uint8_t* to = storage.data() + y * lineBytes;
        std::memcpy(to, from, lineBytes);
        for (uint32_t s = 0; s < taps * n; ++s) {
            const uint32_t lane = s % taps, tap = reversed ? taps - 1 - lane : lane;
            std::memcpy(to + (size_t(tap) * n + s / taps) * bytes, from + size_t(s) * bytes, bytes);
        }
        out.lines[y] = to;
    }
    return true;
}

} // namespace

void ShapedStream::Clear()
{
    runs_.clear();
    storage_.clear();
    size_ = 0;
}

void ShapedStream::Add(const Run& run)
{
    if (run.length == 0) return;
    size_ += run.length;
    if (!runs_.empty()) {
        // Runs that continue the last one join it.
        Run& last = runs_.back();
        const bool joins = run.zeros ? last.zeros
                           : run.borrowed != nullptr
                               ? last.borrowed != nullptr && last.borrowed + last.length == run.borrowed
                               : !last.zeros && last.borrowed == nullptr && last.at + last.length == run.at;
        if (joins) {
            last.length += run.length;
            return;
        }
    }
    runs_.push_back(run);
}

void ShapedStream::Borrow(const uint8_t* bytes, uint64_t length) { Add({bytes, 0, length, false}); }

void ShapedStream::Zeros(uint64_t length) { Add({nullptr, 0, length, true}); }

void ShapedStream::Take(size_t from) { Add({nullptr, from, storage_.size() - from, false}); }

void ShapedStream::AppendTo(std::vector<uint8_t>& out) const
{
    const size_t start = out.size();
    out.resize(start + size_);
    Reader(*this).Read(out.data() + start, size_);
}

void ShapedStream::Reader::Read(uint8_t* data, size_t length)
{
    const std::vector<Run>& runs = stream_.runs_;
    while (length != 0) {
        if (run_ == runs.size()) {
            std::memset(data, 0, length);
            return;
        }
        const Run& run = runs[run_];
        const size_t take = size_t(std::min<uint64_t>(length, run.length - offset_));
        if (run.zeros)
            std::memset(data, 0, take);
        else
            std::memcpy(data, (run.borrowed ? run.borrowed : stream_.storage_.data() + run.at) + offset_, take);
        data += take;
        length -= take;
        offset_ += take;
        if (offset_ == run.length) ++run_, offset_ = 0;
    }
}

std::vector<uint8_t> ShapeStream(const CameraFrame& frame, const StreamRegisters& regs)
{
    std::vector<uint8_t> stream;
    ShapeStream(frame, regs, stream);
    return stream;
}

void ShapeStream(const CameraFrame& frame, const StreamRegisters& regs, std::vector<uint8_t>& stream)
{
    stream.clear();
    if (frame.bytesPerPixel == 0 || frame.data.size() < size_t(frame.width) * frame.height * frame.bytesPerPixel)
        return;
    ShapedStream shaped;
    ShapeStream(FrameLines::Of(frame), regs, shaped);
    shaped.AppendTo(stream);
}

void ShapeStream(const FrameLines& sent, const StreamRegisters& regs, ShapedStream& stream)
{
    stream.Clear();
    if (sent.bytesPerPixel == 0 || sent.lines.size() < sent.height) return;
    const Path path = DecodePath(regs);
    FrameLines laidOut;
    const FrameLines& frame = LayOutTaps(sent, regs, path, stream.TapLines(), laidOut) ? laidOut : sent;
    const FrameReader reader(frame, path);
    const Region g = RegionOf(frame, regs, path, reader.Span());
    const std::vector<uint32_t> columns = Kept(g.pixels, (regs.control >> 16) & 3, regs.control & Bit(18));
    const std::vector<uint32_t> lines = SentLines(frame, regs, path);
    for (uint32_t line : lines) {
        if (path.kind == Kind::Raw) {
            RawLine(frame, g, columns, line, stream);
        } else if (!PassedLine(reader, g, path, regs, columns, line, stream)) {
            std::vector<uint8_t>& out = stream.Storage();
            if (out.capacity() == 0)
                out.reserve(lines.size() * (columns.size() + 64) *
                            std::max(frame.bytesPerPixel, BitsOf(path.kind) / 8 + 1));
            const size_t start = out.size();
            ShapeLine(reader, g, path, regs, columns, line, out);
            stream.Take(start);
        }
    }
}

} // namespace qvl::sim
