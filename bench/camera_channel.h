// What the acquisition benchmarks share: board 1's channel A opened through
// the core library for acquisition only and closed again, settings written
// in turn, the count their callbacks keep, and the reference they are
// measured against, memcpy of a square frame.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "qvl.h"
#include "sim/machine.h"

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

// Stops and closes the channel and shuts the simulated machine down.
inline void CloseAcquisitionChannel(hQvl* camera)
{
    QVL_Acquire(*camera, QVL_ABORT, nullptr);
    QVL_Close(camera);
    QVL_Destroy(camera);
    qvl::sim::Shutdown();
}

// The calls a benchmark's event callback counts, and when the last came.
class CallCounter {
public:
    using Clock = std::chrono::steady_clock;

    // Takes the buffer of the event and gives it back when asked, then
    // counts the call as made at `at`.
    void Count(hQvl camera, bool takeBuffer, Clock::time_point at)
    {
        if (takeBuffer) {
            tQvlBufferEntry entry{};
            QVL_Acquire(camera, QVL_BUFFER_GET, &entry);
            benchmark::DoNotOptimize(entry.pAddress);
            QVL_Acquire(camera, QVL_BUFFER_RELEASE, nullptr);
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++calls_;
            lastCall_ = at;
        }
        changed_.notify_all();
    }
    // Waits until count calls were counted in all; false on a stall.
    bool Await(uint64_t count)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return calls_ >= count; });
    }
    uint64_t Calls()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    Clock::time_point LastCall()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return lastCall_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t calls_ = 0;
    Clock::time_point lastCall_;
};

// memcpy of a frame of range(0) x range(0) bytes, into one buffer or, as an
// acquisition writes its ring, into each of `ring` buffers in turn.
inline void MemcpySquareFrame(benchmark::State& state, size_t ring = 1)
{
    const size_t bytes = size_t(state.range(0)) * size_t(state.range(0));
    std::vector<uint8_t> from(bytes, 0x5A);
    std::vector<std::vector<uint8_t>> to(ring, std::vector<uint8_t>(bytes));
    size_t next = 0;
    for (auto _ : state) {
        std::memcpy(to[next].data(), from.data(), bytes);
        next = (next + 1) % ring;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetItemsProcessed(state.iterations());
}

} // namespace bench
