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

#include "params/value_words.h"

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

// The kernel for samples of type T at depth 8 + r.
template <typename T> class Kernel {
public:
    Kernel(const T* mosaic, u32 width, u32 height, const Pattern& pattern, u32 r, uint8_t* out, u32 outPitch)
        : a_(mosaic), w_(width), h_(height), pattern_(pattern), r_(r), out_(out), outPitch_(outPitch)
    { }

    void Run()
    {
        for (u32 y = 0; y < h_; ++y) {
            if (y == 0 || y == h_ - 1) {
                for (u32 x = 0; x < w_; ++x) Border(y, x);
                continue;
            }
            Border(y, 0);
            InnerLine(y);
            Border(y, w_ - 1);
        }
    }

private:
    u32 A(u32 y, u32 x) const { return a_[size_t(y) * w_ + x]; }
    uint8_t One(u32 a) const { return static_cast<uint8_t>(a >> r_); }
    uint8_t Two(u32 a, u32 b) const { return static_cast<uint8_t>((a + b) >> (r_ + 1)); }
    uint8_t Mid(u32 a, u32 b, u32 c, u32 d) const
    {
        const u32 low = std::max(std::min(a, b), std::min(c, d)), high = std::min(std::max(a, b), std::max(c, d));
        return static_cast<uint8_t>(((low + high) >> 1) >> r_);
    }
    uint8_t* Out(u32 y, u32 x) const { return out_ + size_t(y) * outPitch_ + size_t(x) * 3; }
    static void Put(uint8_t* pixel, u32 colour, uint8_t value) { pixel[2 - colour] = value; }

    // Pixels 1 .. width - 2 of an inner line: every neighbour exists. The
    // green pixels and the others alternate; each kind is one loop without
    // branches.
    [[gnu::target_clones("avx2", "default")]] void InnerLine(u32 y)
    {
        const T* up = a_ + size_t(y - 1) * w_;
        const T* at = up + w_;
        const T* down = at + w_;
        uint8_t* o = Out(y, 0);
        const u32* colours = pattern_.colour[y & 1];
        const u32 greenFirst = colours[0] == kGreen ? 0 : 1; // the first green column
        const u32 row = colours[greenFirst ^ 1];             // the line's other colour
        const u32 rowByte = 2 - row, columnByte = row, ownByte = 2 - row, otherByte = row;
        for (u32 x = greenFirst == 0 ? 2 : 1; x + 1 < w_; x += 2) {
            uint8_t* p = o + size_t(x) * 3;
            p[1] = One(at[x]);
            p[rowByte] = Two(at[x - 1], at[x + 1]);
            p[columnByte] = Two(up[x], down[x]);
        }
        for (u32 x = greenFirst == 0 ? 1 : 2; x + 1 < w_; x += 2) {
            uint8_t* p = o + size_t(x) * 3;
            p[ownByte] = One(at[x]);
            p[1] = Mid(up[x], at[x - 1], down[x], at[x + 1]);
            p[otherByte] = Mid(up[x - 1], up[x + 1], down[x - 1], down[x + 1]);
        }
    }

    // A pixel of the first or last line or column (the mosaic is at least
    // 2 x 2): only neighbours inside the mosaic are read.
    void Border(u32 y, u32 x)
    {
        const bool top = y == 0, bottom = y == h_ - 1, left = x == 0, right = x == w_ - 1;
        const u32 n = top ? 0 : y - 1, s = bottom ? y : y + 1, w = left ? 0 : x - 1, e = right ? x : x + 1;
        uint8_t* o = Out(y, x);
        const u32 own = pattern_.colour[y & 1][x & 1];
        Put(o, own, One(A(y, x)));
        if (own == kGreen) {
            const u32 row = pattern_.colour[y & 1][(x + 1) & 1];
            const uint8_t across = left ? One(A(y, e)) : right ? One(A(y, w)) : Two(A(y, w), A(y, e));
            const uint8_t along = top ? One(A(s, x)) : bottom ? One(A(n, x)) : Two(A(n, x), A(s, x));
            Put(o, row, across);
            Put(o, kRed + kBlue - row, along);
            return;
        }
        uint8_t green, other;
        if ((top || bottom) && (left || right)) {
            const u32 vy = top ? s : n, vx = left ? e : w;
            green = Two(A(y, vx), A(vy, x));
            other = One(A(vy, vx));
        } else if (top || bottom) {
            const u32 vy = top ? s : n;
            green = Two(A(y, w), A(y, e));
            other = Two(A(vy, w), A(vy, e));
        } else if (left || right) {
            const u32 vx = left ? e : w;
            green = Two(A(n, x), A(s, x));
            other = Two(A(n, vx), A(s, vx));
        } else {
            green = Mid(A(n, x), A(y, w), A(s, x), A(y, e));
            other = Mid(A(n, w), A(n, e), A(s, w), A(s, e));
        }
        Put(o, kGreen, green);
        Put(o, kRed + kBlue - own, other);
    }

    const T* a_;
    u32 w_, h_;
    Pattern pattern_;
    u32 r_;
    uint8_t* out_;
    u32 outPitch_;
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
    auto* scratch = static_cast<uint8_t*>(pScratchImage);
    if (dwDepth == 8) {
        Kernel<uint8_t>(view.base, width, view.lines, pattern, 0, scratch, view.stride).Run();
    } else {
        Kernel<uint16_t>(reinterpret_cast<const uint16_t*>(view.base), width, view.lines, pattern, dwDepth - 8, scratch,
                         view.stride)
            .Run();
    }
    WritePlanes(view, dwX0, dwXL, dwY0, dwYL, scratch);
    Mark(psBuff, QVK_STEP_BAYER_PLANES);
    return QVL_OK;
}
