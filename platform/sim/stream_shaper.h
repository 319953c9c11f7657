// The board's data path as the simulated board applies it: turns one
// camera frame into the byte stream a channel's DMA engine receives, from
// the channel's region, sub-sampling, data-path and tap registers.
#pragma once

#include "camera.h"

#include <cstdint>
#include <vector>

namespace qvl::sim {

// Register values of one channel at the moment a frame arrives.
struct StreamRegisters {
    uint32_t channel = 0;
    uint32_t roiStart = 0;  // base + 0x14: first line << 16 | first pixel
    uint32_t roiSize = 0;   // base + 0x18: lines << 16 | pixels (0: the whole frame)
    uint32_t control = 0;   // base + 0x08: sub-sampling bits
    uint32_t dataPath = 0;  // base + 0x20: depth, colour, packing and tap-order bits
    uint32_t tapConfig = 0; // board 0x13C, the channel's half
};

QVL_PLAT_CXX std::vector<uint8_t> ShapeStream(const CameraFrame& frame, const StreamRegisters& regs);

} // namespace qvl::sim
