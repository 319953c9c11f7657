// Splitting 24-bit colour pixels into red, green and blue planes.
#include "planes.h"

#include <algorithm>
#include <cstring>

using namespace qvk_postproc;

namespace {

// Walks the region's bytes in order from a position of the stream, line
// after line.
class RegionCursor {
public:
    // position is a byte offset into the region's stream of xl x 3 bytes per line. For example,
    // with xl = 4 (12 bytes per line) and position 30, the cursor starts on line y0 + 2, 6 bytes
    // into the region's part of it, with 6 bytes left on that line.
    RegionCursor(const BufferView& view, u32 x0, u32 xl, u32 y0, uint64_t position)
        : view_(view), offset_(size_t(x0) * 3), width_(size_t(xl) * 3)
    {
        y_ = y0 + static_cast<u32>(position / width_);
        at_ = view_.Line(y_) + offset_ + position % width_;
        left_ = width_ - position % width_;
    }
    uint8_t* At() const { return at_; }
    size_t Left() const { return left_; }
    // count must not exceed Left(). When a region line is used up, the cursor moves to the start
    // of the region's part of the next line.
    void Advance(size_t count)
    {
        at_ += count;
        left_ -= count;
        if (left_ == 0) {
            at_ = view_.Line(++y_) + offset_; // the line after the region's last is never written
            left_ = width_;
        }
    }

private:
    const BufferView& view_;
    size_t offset_, width_;
    u32 y_;
    uint8_t* at_;
    size_t left_;
};

// count pixels of three bytes into three planes.
QVK_VECTOR_CLONES void Split(const uint8_t* from, uint8_t* red, uint8_t* green, uint8_t* blue, size_t count)
{
    // Each source pixel holds blue, green, red in that byte order.
    for (size_t i = 0; i < count; ++i) {
        blue[i] = from[3 * i];
        green[i] = from[3 * i + 1];
        red[i] = from[3 * i + 2];
    }
}

} // namespace

// The region's bytes are refilled as a red plane of xl x yl bytes, then green, then blue. source
// has the buffer's layout. Each take is bounded by all three cursors' Left(), so no Split runs
// across the end of a region line in any plane. For example, xl = 4 and yl = 3 give planes of 12
// bytes, so green starts on line y0 + 1 and blue on y0 + 2.
void qvk_postproc::WritePlanes(const BufferView& view, u32 x0, u32 xl, u32 y0, u32 yl, const uint8_t* source)
{
    if (xl == 0 || yl == 0) {
        return;
    }
    // One pass over the source; each plane has its own place in the stream.
    const uint64_t plane = uint64_t{xl} * yl;
    RegionCursor red(view, x0, xl, y0, 0), green(view, x0, xl, y0, plane), blue(view, x0, xl, y0, 2 * plane);
    for (u32 y = y0; y < y0 + yl; ++y) {
        const uint8_t* from = source + size_t(y) * view.stride + size_t(x0) * 3;
        size_t count = xl;
        while (count != 0) {
            const size_t take = std::min({count, red.Left(), green.Left(), blue.Left()});
            Split(from, red.At(), green.At(), blue.At(), take);
            from += 3 * take;
            count -= take;
            // Skipping the last Advance stops the cursors from stepping onto the line after the
            // region.
            if (count == 0 && y + 1 == y0 + yl) {
                break; // the planes end with the region
            }
            red.Advance(take), green.Advance(take), blue.Advance(take);
        }
    }
}

// The region's part of each plane row (rows are width bytes apart) is copied into the region's
// stream, red first, then green, then blue. The stream's total of xl x yl x 3 bytes is exactly the
// region's bytes.
void qvk_postproc::WritePlanesFrom(const BufferView& view, u32 x0, u32 xl, u32 y0, u32 yl, uint8_t* const planes[3],
                                   u32 width)
{
    if (xl == 0 || yl == 0) {
        return;
    }
    RegionCursor out(view, x0, xl, y0, 0);
    const uint64_t total = uint64_t{xl} * yl * 3;
    uint64_t written = 0;
    for (u32 c = 0; c < 3; ++c) {
        for (u32 y = y0; y < y0 + yl; ++y) {
            const uint8_t* from = planes[c] + size_t(y) * width + x0;
            size_t count = xl;
            while (count != 0) {
                const size_t take = std::min(count, out.Left());
                std::memcpy(out.At(), from, take);
                from += take, count -= take, written += take;
                // The function returns before the final Advance, so the cursor never moves past
                // the region's last line.
                if (written == total) {
                    return; // the stream ends with the region
                }
                out.Advance(take);
            }
        }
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
    // The copy uses the same offsets as the buffer, so the scratch image must reach as far as the
    // region does. The copy is needed because the green and blue planes land on later lines before
    // those lines' pixels have been read.
    for (u32 y = dwY0; y < dwY0 + dwYL; ++y) {
        const size_t at = size_t(y) * view.stride + size_t(dwX0) * 3;
        std::memcpy(copy + at, view.base + at, size_t(dwXL) * 3);
    }
    WritePlanes(view, dwX0, dwXL, dwY0, dwYL, copy);
    Mark(psBuff, QVK_STEP_PLANES);
    return QVL_OK;
}
