// Splitting 24-bit colour pixels into red, green and blue planes.
#include "planes.h"

#include <algorithm>
#include <cstring>

using namespace qvk_postproc;

namespace {

// Walks the region's bytes in order, line after line.
class RegionWriter {
public:
    RegionWriter(const BufferView& view, u32 x0, u32 xl, u32 y0)
        : view_(view), offset_(size_t(x0) * 3), width_(size_t(xl) * 3), y_(y0)
    {
        at_ = view_.Line(y_) + offset_;
        left_ = width_;
    }
    // Takes count bytes of a source, one every 3 bytes.
    void Put(const uint8_t* from, size_t count)
    {
        while (count != 0) {
            const size_t take = std::min(count, left_);
            for (size_t i = 0; i < take; ++i) at_[i] = from[3 * i];
            at_ += take, from += 3 * take, count -= take, left_ -= take;
            if (left_ == 0 && count != 0) {
                at_ = view_.Line(++y_) + offset_;
                left_ = width_;
            }
        }
    }

private:
    const BufferView& view_;
    size_t offset_, width_;
    u32 y_;
    uint8_t* at_;
    size_t left_;
};

} // namespace

void qvk_postproc::WritePlanes(const BufferView& view, u32 x0, u32 xl, u32 y0, u32 yl, const uint8_t* source)
{
    if (xl == 0 || yl == 0) {
        return;
    }
    RegionWriter out(view, x0, xl, y0);
    for (u32 colour : {2u, 1u, 0u}) {
        for (u32 y = y0; y < y0 + yl; ++y) out.Put(source + size_t(y) * view.stride + size_t(x0) * 3 + colour, xl);
    }
}

eStat QVK_RGB24_To_RRGGBB8_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                  void* pScratchImage, ErrInfo* psErrInfo)
{
    constexpr const char* kName = "QVK_RGB24_To_RRGGBB8_Buffer";
    if (QVD_OlderGenerationBuild()) {
        return QVD_Fail(kName, QVL_ERR_NOT_SUPPORTED, "Colour planes are not available on this board", psErrInfo);
    }
    const BufferView view = ViewOf(psBuff, pBuffer);
    if (view.bits != 24) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, kBadBits, psErrInfo);
    }
    if (!RegionInside(view, dwX0, dwXL, dwY0, dwYL)) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, kOutside, psErrInfo);
    }
    if (pScratchImage == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "No scratch image", psErrInfo);
    }
    // The region's pixels are copied out first: the stream overwrites them.
    auto* copy = static_cast<uint8_t*>(pScratchImage);
    for (u32 y = dwY0; y < dwY0 + dwYL; ++y) {
        const size_t at = size_t(y) * view.stride + size_t(dwX0) * 3;
        std::memcpy(copy + at, view.base + at, size_t(dwXL) * 3);
    }
    WritePlanes(view, dwX0, dwXL, dwY0, dwYL, copy);
    Mark(psBuff, QVK_STEP_PLANES);
    return QVL_OK;
}
