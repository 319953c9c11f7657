// Putting the taps of a multi-tap camera into image order. The board
// captured the region's line with the taps interleaved (with T taps, sample
// T i + t of the line is the i-th sample of tap t); each line is copied to
// the scratch line and every tap's samples are laid back along a lane of
// the region: a first position and a step.
#include "buffer_view.h"

#include <cstring>
#include <initializer_list>

#include "base/value_words.h"

using namespace qvk_postproc;

namespace {

struct Lane {
    int64_t start;
    int64_t step;
};

// Where each tap's samples go, and how many each tap has.
struct Layout {
    u32 taps = 0;
    u32 count = 0;
    Lane lane[8] = {};
};

// One tap's count samples, every Taps-th of the scratch from the first,
// laid along a lane of the line, forwards or backwards.
template <typename T, size_t Taps, bool Backwards>
QVK_VECTOR_CLONES void LayTap(T* __restrict to, const T* __restrict from, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        to[Backwards ? -static_cast<int64_t>(i) : static_cast<int64_t>(i)] = from[i * Taps];
}

template <typename T, size_t Taps> void LayTapOf(T* to, const T* from, size_t count, int64_t step)
{
    if (step == 1) {
        LayTap<T, Taps, false>(to, from, count);
    } else {
        LayTap<T, Taps, true>(to, from, count);
    }
}

// Samples of 1 or 2 bytes (three-byte pixels count one tap per byte).
template <typename T> struct Whole {
    static void Load(void* scratch, const uint8_t* line, u32 x0, u32 xl)
    {
        std::memcpy(scratch, line + size_t(x0) * sizeof(T), size_t(xl) * sizeof(T));
    }
    static void Lay(uint8_t* line, u32 x0, const void* scratch, const Layout& layout)
    {
        T* to = reinterpret_cast<T*>(line) + x0;
        const T* from = static_cast<const T*>(scratch);
        for (u32 t = 0; t < layout.taps; ++t) {
            const Lane& lane = layout.lane[t];
            if (lane.step == 1 || lane.step == -1) {
                T* first = to + lane.start;
                switch (layout.taps) {
                case 2:
                    LayTapOf<T, 2>(first, from + t, layout.count, lane.step);
                    continue;
                case 3:
                    LayTapOf<T, 3>(first, from + t, layout.count, lane.step);
                    continue;
                case 4:
                    LayTapOf<T, 4>(first, from + t, layout.count, lane.step);
                    continue;
                default:
                    LayTapOf<T, 8>(first, from + t, layout.count, lane.step);
                    continue;
                }
            }
            for (u32 i = 0; i < layout.count; ++i) to[lane.start + lane.step * i] = from[size_t(i) * layout.taps + t];
        }
    }
};

// Packed 12-bit samples: the bytes the region touches are copied; the
// samples are read and written one by one, so that offsets and lengths of
// any size work and the neighbours' bits stay.
struct Packed {
    static void Load(void* scratch, const uint8_t* line, u32 x0, u32 xl)
    {
        std::memcpy(scratch, line + size_t(x0) / 2 * 3, PackedSpan(x0, xl));
    }
    static void Lay(uint8_t* line, u32 x0, const void* scratch, const Layout& layout)
    {
        const auto* from = static_cast<const uint8_t*>(scratch);
        const u32 first = x0 & 1; // the region's first sample in the scratch
        for (u32 t = 0; t < layout.taps; ++t) {
            int64_t at = layout.lane[t].start;
            for (u32 i = 0; i < layout.count; ++i, at += layout.lane[t].step)
                Put12(line, x0 + static_cast<u32>(at), Get12(from, first + i * layout.taps + t));
        }
    }
};

template <typename Samples>
void Reorder(const BufferView& view, u32 x0, u32 xl, u32 y0, u32 yl, void* scratch, const Layout& layout)
{
    for (u32 y = y0; y < y0 + yl; ++y) {
        uint8_t* line = view.Line(y);
        Samples::Load(scratch, line, x0, xl);
        Samples::Lay(line, x0, scratch, layout);
    }
}

// Runs the reordering for the buffer's sample size: 8, 16 or 24 bits (each
// byte of a 24-bit pixel one tap sample: the region is then 3 XL bytes).
void ReorderWhole(const BufferView& view, u32 x0, u32 xl, u32 y0, u32 yl, void* scratch, const Layout& layout)
{
    switch (view.bits) {
    case 8:
        Reorder<Whole<uint8_t>>(view, x0, xl, y0, yl, scratch, layout);
        break;
    case 16:
        Reorder<Whole<uint16_t>>(view, x0, xl, y0, yl, scratch, layout);
        break;
    default:
        Reorder<Whole<uint8_t>>(view, x0 * 3, xl * 3, y0, yl, scratch, layout);
        break;
    }
}

// Common checks: bits per pixel among those given, the region inside the
// buffer, a scratch line, a tap type the routine takes.
eStat Check(const char* name, const BufferView& view, std::initializer_list<u32> bits, u32 x0, u32 xl, u32 y0, u32 yl,
            const void* scratch, bool typeTaken, ErrInfo* info)
{
    bool known = false;
    for (u32 b : bits) known = known || b == view.bits;
    if (!known) {
        return QVD_Fail(name, QVL_ERR_INTERNAL, kBadBits, info);
    }
    if (!RegionInside(view, x0, xl, y0, yl)) {
        return QVD_Fail(name, QVL_ERR_INTERNAL, kOutside, info);
    }
    if (scratch == nullptr) {
        return QVD_Fail(name, QVL_ERR_INTERNAL, "No scratch line", info);
    }
    if (!typeTaken) {
        return QVD_Fail(name, QVL_ERR_INTERNAL, kBadType, info);
    }
    return QVL_OK;
}

// The two-tap lanes of a direction; false for a direction not known.
bool TwoTapLayout(u32 direction, u32 xl, Layout* layout)
{
    const int64_t n = xl / 2, last = int64_t{xl} - 1;
    layout->taps = 2;
    layout->count = static_cast<u32>(n);
    switch (direction) {
    case QVD_HTAP_LEFT_RIGHT:
        layout->lane[0] = {0, 1}, layout->lane[1] = {n, 1};
        return true;
    case QVD_HTAP_RIGHT_LEFT:
        layout->lane[0] = {last, -1}, layout->lane[1] = {last - n, -1};
        return true;
    case QVL_CAM_HTAP_CONVERGE:
        layout->lane[0] = {0, 1}, layout->lane[1] = {last, -1};
        return true;
    case QVL_CAM_HTAP_DIVERGE:
        layout->lane[0] = {n - 1, -1}, layout->lane[1] = {n, 1};
        return true;
    default:
        return false;
    }
}

// Packed 12-bit capture unpacked into 16-bit words from the line's start:
// tap 0's samples, then tap 1's.
void UnpackTwoTaps(const BufferView& view, u32 xl, u32 y0, u32 yl, void* scratch)
{
    const u32 n = xl / 2;
    const auto* from = static_cast<const uint8_t*>(scratch);
    for (u32 y = y0; y < y0 + yl; ++y) {
        uint8_t* line = view.Line(y);
        Packed::Load(scratch, line, 0, xl);
        auto* words = reinterpret_cast<uint16_t*>(line);
        for (u32 i = 0; i < n; ++i) {
            words[i] = static_cast<uint16_t>(Get12(from, 2 * i));
            words[n + i] = static_cast<uint16_t>(Get12(from, 2 * i + 1));
        }
        if ((xl & 1) != 0) words[xl - 1] = static_cast<uint16_t>(Get12(from, xl - 1));
    }
}

eStat TwoTaps12(QvkBuffInfo* record, const BufferView& view, u32 x0, u32 xl, u32 y0, u32 yl, void* scratch,
                u32 direction, ErrInfo* info)
{
    constexpr const char* kName = "QVK_2HLin_To_2HOff_Buffer";
    constexpr const char* kBadDir = "Unsupported QVL_CAM_HTAP_DIR";
    if (QVD_OlderGenerationBuild()) {
        // Older generation: converging taps only, always kept packed.
        Layout layout;
        if (direction != QVL_CAM_HTAP_CONVERGE || !TwoTapLayout(direction, xl, &layout)) {
            return QVD_Fail(kName, QVL_ERR_INTERNAL, kBadDir, info);
        }
        Reorder<Packed>(view, x0, xl, y0, yl, scratch, layout);
        return QVL_OK;
    }
    if (record->fPacked12 != 0) {
        if (direction != QVD_HTAP_LEFT_RIGHT) {
            return QVD_Fail(kName, QVL_ERR_INTERNAL, kBadDir, info);
        }
        if (x0 != 0 || uint64_t{xl} * 2 > view.stride) {
            return QVD_Fail(kName, QVL_ERR_INTERNAL,
                            "Unpacked 12-bit taps need a region from the line start that fits the line as 16-bit words",
                            info);
        }
        UnpackTwoTaps(view, xl, y0, yl, scratch);
        return QVL_OK;
    }
    Layout layout;
    if ((direction != QVD_HTAP_LEFT_RIGHT && direction != QVL_CAM_HTAP_CONVERGE) ||
        !TwoTapLayout(direction, xl, &layout)) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, kBadDir, info);
    }
    Reorder<Packed>(view, x0, xl, y0, yl, scratch, layout);
    return QVL_OK;
}

} // namespace

eStat QVK_2HLin_To_2HOff_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                void* pScratch, u32 dwTapType, u32 dwTapDir, u32, ErrInfo* psErrInfo)
{
    constexpr const char* kName = "QVK_2HLin_To_2HOff_Buffer";
    const BufferView view = ViewOf(psBuff, pBuffer);
    eStat status =
        Check(kName, view, {8, 12, 16}, dwX0, dwXL, dwY0, dwYL, pScratch, dwTapType == QVD_HTAP_REORDER, psErrInfo);
    if (status != QVL_OK) {
        return status;
    }
    if (view.bits == 12) {
        status = TwoTaps12(psBuff, view, dwX0, dwXL, dwY0, dwYL, pScratch, dwTapDir, psErrInfo);
    } else {
        Layout layout;
        if (!TwoTapLayout(dwTapDir, dwXL, &layout)) {
            return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unrecognised QVL_CAM_HTAP_DIR", psErrInfo);
        }
        ReorderWhole(view, dwX0, dwXL, dwY0, dwYL, pScratch, layout);
    }
    if (status == QVL_OK) {
        Mark(psBuff, QVK_STEP_TAPS2);
    }
    return status;
}

namespace {

// A routine of whole samples: the checks, the lanes of its layout for the
// buffer, the reordering and the mark.
template <typename MakeLayout>
eStat Reordering(const char* name, QvkStepMark mark, std::initializer_list<u32> bits, bool typeTaken,
                 QvkBuffInfo* record, void* address, const u32 region[4], void* scratch, ErrInfo* info, MakeLayout make)
{
    const BufferView view = ViewOf(record, address);
    eStat status = Check(name, view, bits, region[0], region[1], region[2], region[3], scratch, typeTaken, info);
    if (status != QVL_OK) {
        return status;
    }
    ReorderWhole(view, region[0], region[1], region[2], region[3], scratch, make(view));
    Mark(record, mark);
    return QVL_OK;
}

} // namespace

eStat QVK_3HLin_To_3HOff_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                void* pScratch, u32 dwTapType, u32 dwTapOrder, u32, ErrInfo* psErrInfo)
{
    const u32 region[4] = {dwX0, dwXL, dwY0, dwYL};
    return Reordering("QVK_3HLin_To_3HOff_Buffer", QVK_STEP_TAPS3, {8, 16, 24}, dwTapType == QVD_HTAP_REORDER, psBuff,
                      pBuffer, region, pScratch, psErrInfo, [&](const BufferView& view) {
                          // 24-bit pixels: each byte one tap sample, XL of each tap.
                          const int64_t m = view.bits == 24 ? dwXL : dwXL / 3;
                          const bool ascending = dwTapOrder == QVL_CAM_HTAP_ORDER + 1;
                          Layout layout;
                          layout.taps = 3;
                          layout.count = static_cast<u32>(m);
                          layout.lane[0] = {ascending ? 0 : 2 * m, 1};
                          layout.lane[1] = {m, 1};
                          layout.lane[2] = {ascending ? 2 * m : 0, 1};
                          return layout;
                      });
}

eStat QVK_4HLin_To_4HOff_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                void* pScratch, u32 dwTapType, u32, ErrInfo* psErrInfo)
{
    const u32 region[4] = {dwX0, dwXL, dwY0, dwYL};
    // 8-bit taps are laid out by their type (offset 1, or offset 2 in
    // pairs); 16-bit ones always as offset-1 taps.
    const bool wide = psBuff->dwBitsPerPixel == 16;
    const bool pairs = dwTapType == QVD_HTAP_QUAD && !wide;
    return Reordering("QVK_4HLin_To_4HOff_Buffer", QVK_STEP_TAPS4, {8, 16},
                      wide || dwTapType == QVD_HTAP_REORDER || pairs, psBuff, pBuffer, region, pScratch, psErrInfo,
                      [&](const BufferView&) {
                          const int64_t q = dwXL / 4, h = dwXL / 2;
                          Layout layout;
                          layout.taps = 4;
                          layout.count = static_cast<u32>(q);
                          if (pairs) {
                              // Two parts of two interleaved taps; in the right part the pair is swapped.
                              layout.lane[0] = {0, 2}, layout.lane[1] = {1, 2};
                              layout.lane[2] = {h + 1, 2}, layout.lane[3] = {h, 2};
                          } else {
                              layout.lane[0] = {0, 1}, layout.lane[1] = {q, 1};
                              layout.lane[2] = {h, 1}, layout.lane[3] = {int64_t{dwXL} * 3 / 4, 1};
                          }
                          return layout;
                      });
}

eStat QVK_8HLin_To_8HOff_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                void* pScratch, u32 dwTapType, u32, ErrInfo* psErrInfo)
{
    const u32 region[4] = {dwX0, dwXL, dwY0, dwYL};
    return Reordering("QVK_8HLin_To_8HOff_Buffer", QVK_STEP_TAPS8, {8}, dwTapType == QVD_HTAP_REORDER, psBuff, pBuffer,
                      region, pScratch, psErrInfo, [&](const BufferView&) {
                          Layout layout;
                          layout.taps = 8;
                          layout.count = dwXL / 8;
                          for (u32 k = 0; k < 8; ++k) layout.lane[k] = {int64_t{k} * dwXL / 8, 1};
                          return layout;
                      });
}
