// The board's data path on the simulated board.
#include "stream_shaper.h"

#include <algorithm>

namespace qvl::sim {

std::vector<uint8_t> ShapeStream(const CameraFrame& frame, const StreamRegisters& regs)
{
    uint32_t x0 = regs.roiStart & 0xFFFF, y0 = regs.roiStart >> 16;
    uint32_t w = regs.roiSize & 0xFFFF, h = regs.roiSize >> 16;
    if (regs.roiSize == 0) {
        x0 = y0 = 0;
        w = frame.width;
        h = frame.height;
    }
    // Pixels outside the camera's frame are not sent.
    x0 = std::min(x0, frame.width);
    y0 = std::min(y0, frame.height);
    w = std::min(w, frame.width - x0);
    h = std::min(h, frame.height - y0);
    std::vector<uint8_t> stream;
    stream.reserve(size_t(w) * h * frame.bytesPerPixel);
    for (uint32_t y = y0; y < y0 + h; ++y) {
        const uint8_t* line = frame.Pixel(x0, y);
        stream.insert(stream.end(), line, line + size_t(w) * frame.bytesPerPixel);
    }
    return stream;
}

} // namespace qvl::sim
