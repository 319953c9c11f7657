// Demosaicing a Bayer mosaic into colour planes. A kernel per sample size
// interpolates every pixel of the mosaic into a scratch image of three-byte
// pixels (blue, green, red): a pixel keeps its own colour; inside the image
// a red or blue pixel takes green from the middle two of its four direct
// neighbours and its other colour from the middle two of its four
// diagonals, and a green pixel takes each missing colour from the mean of
// its two neighbours of that colour; at the border means of two neighbours,
// or single neighbours, stand in. Deeper samples are reduced to 8 bits by
// dropping their low bits after the interpolation. The region is then
// written back as planes.
#include "planes.h"

#include <algorithm>

#include "base/value_words.h"

using namespace qvk_postproc;

namespace {

constexpr u32 kRed = 0, kGreen = 1, kBlue = 2;

// Colours of the mosaic's first two pixels of its first and second line.
struct Pattern {
    u32 colour[2][2];
};

bool PatternOf(u32 value, Pattern* pattern)
{
    switch (value) {
    case QVD_COL_BAYER_RGGB:
        *pattern = {{{kRed, kGreen}, {kGreen, kBlue}}};
        return true;
    case QVD_COL_BAYER_GRBG:
        *pattern = {{{kGreen, kRed}, {kBlue, kGreen}}};
        return true;
    case QVD_COL_BAYER_GBRG:
        *pattern = {{{kGreen, kBlue}, {kRed, kGreen}}};
        return true;
    case QVD_COL_BAYER_BGGR:
        *pattern = {{{kBlue, kGreen}, {kGreen, kRed}}};
        return true;
    default:
        return false;
    }
}

// The interpolated image as three planes of width x height bytes: red,
// green and blue.
struct Planes {
    uint8_t* plane[3];
    u32 width;

    uint8_t* Row(u32 colour, u32 y) const { return plane[colour] + size_t(y) * width; }
};

// Samples reduced to 8 bits after the interpolation, r = depth - 8.
struct Reduce {
    u32 r;
    uint8_t One(u32 a) const { return static_cast<uint8_t>(a >> r); }
    uint8_t Two(u32 a, u32 b) const { return static_cast<uint8_t>((a + b) >> (r + 1)); }
    // The mean of the middle two of four, by comparisons alone.
    uint8_t Mid(u32 a, u32 b, u32 c, u32 d) const
    {
        const u32 low = std::max(std::min(a, b), std::min(c, d)), high = std::min(std::max(a, b), std::max(c, d));
        return static_cast<uint8_t>(((low + high) >> 1) >> r);
    }
};

// Pixels 1 .. 2 pairs of an inner line, a pair at a time: a green pixel and
// one of the line's other colour (first when GreenFirst is false). Every
// neighbour exists; the pair loop has no branches, so that it runs in
// vector registers where the processor has them.
template <typename T, bool GreenFirst>
QVK_VECTOR_CLONES void InnerPairs(const T* __restrict up, const T* __restrict at, const T* __restrict down, u32 pairs,
                                  Reduce k, uint8_t* __restrict own, uint8_t* __restrict green,
                                  uint8_t* __restrict other)
{
    for (size_t i = 0; i < pairs; ++i) {
        const size_t g = 1 + 2 * i + (GreenFirst ? 0 : 1), c = 1 + 2 * i + (GreenFirst ? 1 : 0);
        green[g] = k.One(at[g]);
        own[g] = k.Two(at[g - 1], at[g + 1]);
        other[g] = k.Two(up[g], down[g]);
        own[c] = k.One(at[c]);
        green[c] = k.Mid(up[c], at[c - 1], down[c], at[c + 1]);
        other[c] = k.Mid(up[c - 1], up[c + 1], down[c - 1], down[c + 1]);
    }
}

// The kernel for samples of type T.
template <typename T> class Kernel {
public:
    Kernel(const T* mosaic, u32 width, u32 height, const Pattern& pattern, u32 r, const Planes& out)
        : a_(mosaic), w_(width), h_(height), pattern_(pattern), k_{r}, out_(out)
    { }

    void Run()
    {
        for (u32 y = 0; y < h_; ++y) {
            if (y == 0 || y == h_ - 1) {
                for (u32 x = 0; x < w_; ++x) Pixel(y, x);
                continue;
            }
            Pixel(y, 0);
            InnerLine(y);
            Pixel(y, w_ - 1);
        }
    }

private:
    u32 A(u32 y, u32 x) const { return a_[size_t(y) * w_ + x]; }
    void Put(u32 y, u32 x, u32 colour, uint8_t value) const { out_.Row(colour, y)[x] = value; }

    // Pixels 1 .. width - 2 of an inner line.
    void InnerLine(u32 y)
    {
        const T* up = a_ + size_t(y - 1) * w_;
        const T* at = up + w_;
        const T* down = at + w_;
        const u32* colours = pattern_.colour[y & 1];
        const bool greenFirst = colours[1] == kGreen; // pixel 1 is green
        const u32 own = greenFirst ? colours[0] : colours[1];
        uint8_t* ownRow = out_.Row(own, y);
        uint8_t* greenRow = out_.Row(kGreen, y);
        uint8_t* otherRow = out_.Row(kRed + kBlue - own, y);
        const u32 inner = w_ - 2, pairs = inner / 2;
        if (greenFirst) {
            InnerPairs<T, true>(up, at, down, pairs, k_, ownRow, greenRow, otherRow);
        } else {
            InnerPairs<T, false>(up, at, down, pairs, k_, ownRow, greenRow, otherRow);
        }
        if ((inner & 1) != 0) {
            Pixel(y, w_ - 2);
        }
    }

    // Any pixel (the mosaic is at least 2 x 2): only neighbours inside the
    // mosaic are read.
    void Pixel(u32 y, u32 x)
    {
        const bool top = y == 0, bottom = y == h_ - 1, left = x == 0, right = x == w_ - 1;
        const u32 n = top ? 0 : y - 1, s = bottom ? y : y + 1, w = left ? 0 : x - 1, e = right ? x : x + 1;
        const u32 own = pattern_.colour[y & 1][x & 1];
        Put(y, x, own, k_.One(A(y, x)));
        if (own == kGreen) {
            const u32 row = pattern_.colour[y & 1][(x + 1) & 1];
            const uint8_t across = left ? k_.One(A(y, e)) : right ? k_.One(A(y, w)) : k_.Two(A(y, w), A(y, e));
            const uint8_t along = top ? k_.One(A(s, x)) : bottom ? k_.One(A(n, x)) : k_.Two(A(n, x), A(s, x));
            Put(y, x, row, across);
            Put(y, x, kRed + kBlue - row, along);
            return;
        }
        uint8_t green, other;
        if ((top || bottom) && (left || right)) {
            const u32 vy = top ? s : n, vx = left ? e : w;
            green = k_.Two(A(y, vx), A(vy, x));
            other = k_.One(A(vy, vx));
        } else if (top || bottom) {
            const u32 vy = top ? s : n;
            green = k_.Two(A(y, w), A(y, e));
            other = k_.Two(A(vy, w), A(vy, e));
        } else if (left || right) {
            const u32 vx = left ? e : w;
            green = k_.Two(A(n, x), A(s, x));
            other = k_.Two(A(n, vx), A(s, vx));
        } else {
            green = k_.Mid(A(n, x), A(y, w), A(s, x), A(y, e));
            other = k_.Mid(A(n, w), A(n, e), A(s, w), A(s, e));
        }
        Put(y, x, kGreen, green);
        Put(y, x, kRed + kBlue - own, other);
    }

    const T* a_;
    u32 w_, h_;
    Pattern pattern_;
    Reduce k_;
    Planes out_;
};

} // namespace

eStat QVK_Bay24_To_RRGGBB8_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                  void* pScratchImage, u32 dwPattern, u32 dwDepth, ErrInfo* psErrInfo)
{
    constexpr const char* kName = "QVK_Bay24_To_RRGGBB8_Buffer";
    if (QVD_OlderGenerationBuild()) {
        return QVD_Fail(kName, QVL_ERR_NOT_SUPPORTED, "Colour planes are not available on this board", psErrInfo);
    }
    const BufferView view = ViewOf(psBuff, pBuffer);
    if (view.bits != 24) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, kBadBits, psErrInfo);
    }
    Pattern pattern;
    if (!PatternOf(dwPattern, &pattern)) {
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Unrecognised First Bayer Pixel Colour", psErrInfo);
    }
    if (dwDepth < 8 || dwDepth > 16) {
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Bayer depths of 8 to 16 bits are supported", psErrInfo);
    }
    if (!RegionInside(view, dwX0, dwXL, dwY0, dwYL)) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, kOutside, psErrInfo);
    }
    const u32 width = view.stride / 3;
    if (width < 2 || view.lines < 2) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "A Bayer mosaic needs at least 2 x 2 pixels", psErrInfo);
    }
    if (pScratchImage == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "No scratch image", psErrInfo);
    }
    // The interpolated image as three planes in the scratch image (3 x width
    // x lines bytes, within its lines x stride); the region's planes are
    // copied from them.
    auto* scratch = static_cast<uint8_t*>(pScratchImage);
    const size_t plane = size_t(width) * view.lines;
    const Planes planes{{scratch, scratch + plane, scratch + 2 * plane}, width};
    if (dwDepth == 8) {
        Kernel<uint8_t>(view.base, width, view.lines, pattern, 0, planes).Run();
    } else {
        Kernel<uint16_t>(reinterpret_cast<const uint16_t*>(view.base), width, view.lines, pattern, dwDepth - 8, planes)
            .Run();
    }
    WritePlanesFrom(view, dwX0, dwXL, dwY0, dwYL, planes.plane, width);
    Mark(psBuff, QVK_STEP_BAYER_PLANES);
    return QVL_OK;
}
