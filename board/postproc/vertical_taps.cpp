// Putting the lines of a camera's two vertical taps into image order. The
// channel took both taps, and each clock's two pixels were laid out as the
// two taps' lines one after the other: line Y0 + 2 i of the region holds
// line i of tap 0 and line Y0 + 2 i + 1 line i of tap 1. The region's part
// of every line is copied to the scratch image and laid back in place.
#include "buffer_view.h"

#include <cstring>

#include "base/value_words.h"

using namespace qvk_postproc;

eStat QVK_2VLin_To_2VOff_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                void* pScratchImage, u32 dwVTapDir, ErrInfo* psErrInfo)
{
    constexpr const char* kName = "QVK_2VLin_To_2VOff_Buffer";
    const BufferView view = ViewOf(psBuff, pBuffer);
    if (view.bits == 0 || view.bits % 4 != 0) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, kBadBits, psErrInfo);
    }
    if (!RegionInside(view, dwX0, dwXL, dwY0, dwYL)) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, kOutside, psErrInfo);
    }
    if (pScratchImage == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "No scratch image", psErrInfo);
    }
    if (dwVTapDir != QVL_CAM_VTAP_TOP && dwVTapDir != QVD_VTAP_BOTH_ENDS) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unsupported QVL_CAM_VTAP_DIR", psErrInfo);
    }
    // The bytes the region's samples touch (packed 12-bit samples share
    // bytes: a region from an odd sample takes its neighbour's along).
    const size_t first = size_t{dwX0} * view.bits / 8;
    const size_t bytes = ((uint64_t{dwX0} + dwXL) * view.bits + 7) / 8 - first;
    auto* scratch = static_cast<uint8_t*>(pScratchImage);
    const u32 m = dwYL / 2;
    for (u32 s = 0; s < 2 * m; ++s) std::memcpy(scratch + s * bytes, view.Line(dwY0 + s) + first, bytes);
    for (u32 i = 0; i < m; ++i) {
        const u32 second = dwVTapDir == QVL_CAM_VTAP_TOP ? m + i : dwYL - 1 - i;
        std::memcpy(view.Line(dwY0 + i) + first, scratch + 2 * i * bytes, bytes);
        std::memcpy(view.Line(dwY0 + second) + first, scratch + (2 * i + 1) * bytes, bytes);
    }
    Mark(psBuff, QVK_STEP_VTAPS);
    return QVL_OK;
}
