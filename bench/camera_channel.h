// What the acquisition benchmarks share: board 1's channel A opened through
// the core library for acquisition only, settings written in turn, and the
// reference they are measured against, memcpy of a square frame.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "qvl.h"

namespace bench {

using Setting = std::pair<eParam, u32>;

// Writes each setting in turn; false at the first the board refuses.
inline bool SetAll(hQvl camera, std::initializer_list<Setting> settings)
{
    for (Setting s : settings)
        if (QVL_ParameterSet(camera, s.first, &s.second) != QVL_OK) return false;
    return true;
}

// Creates a camera on channel A of the first board of the type and opens it
// for acquisition only.
inline bool OpenAcquisitionChannel(hQvl* camera, u32 boardType)
{
    if (QVL_Create(camera, nullptr) != QVL_OK) return false;
    return SetAll(*camera, {{QVL_BOARD_TYPE, boardType},
                            {QVL_BOARD_NUMBER, QVL_BOARD_NUMBER_1},
                            {QVL_CHANNEL, QVL_CHANNEL_A},
                            {QVL_BOARD_MODE, QVL_MODE_ACQ_ONLY}}) &&
           QVL_Open(*camera) == QVL_OK;
}

// memcpy of a frame of range(0) x range(0) bytes.
inline void MemcpySquareFrame(benchmark::State& state)
{
    const size_t bytes = size_t(state.range(0)) * size_t(state.range(0));
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetItemsProcessed(state.iterations());
}

} // namespace bench
