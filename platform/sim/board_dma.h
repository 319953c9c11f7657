// The acquisition side of a first-family board: per channel a camera and a
// DMA engine, driven by the channel's registers (channel base 0 or 0x100):
//
//   base + 0x14      region start: first line << 16 | first pixel
//   base + 0x18      region size: lines << 16 | pixels (0: the whole frame)
//   base + 0x280000  abort: bits 0, 1 or 16 stop the engine
//   base + 0x280004  DMA control: writing bit 0 starts the engine at the
//                    program address (bit 2 stops it); reading, bit 0 is 1
//                    while the engine runs
//   base + 0x28000C  program start address, bits 31..0
//   base + 0x28002C  program start address, bits 63..32 (PCI Express)
//
// Frames arrive when a test pushes them. A frame that arrives while the
// engine runs is the stream of one buffer: the engine runs the current
// program to its chain jump (and goes on at the next program with the next
// frame) or to its end (and stops); either way the buffer is complete: the
// channel's buffer-complete bit (bit 1 of its half of the status) is set
// and the interrupt raised. A frame that arrives while the engine is
// stopped is lost. The region shapes the stream: the camera's pixels of
// the region, line by line, as the camera sends them; bytes a program asks
// for beyond the region are zeros.
#pragma once

#include "camera.h"
#include "dma_engine.h"
#include "machine.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvl::sim {

class QVL_PLAT_CXX BoardDma {
public:
    static constexpr uint32_t kChannels = 2;
    static constexpr uint32_t kChannelStride = 0x100;
    static constexpr uint32_t kRoiStart = 0x14;
    static constexpr uint32_t kRoiSize = 0x18;
    static constexpr uint32_t kAbort = 0x280000;
    static constexpr uint32_t kControl = 0x280004;
    static constexpr uint32_t kProgramLow = 0x28000C;
    static constexpr uint32_t kProgramHigh = 0x28002C;
    static constexpr uint32_t kBufferComplete = 0x2; // status bit of channel 0; << 16 for channel 1

    BoardDma(Family1Board& board, std::shared_ptr<PhysicalMemory> memory, bool wide);
    // Creates the acquisition side of a board and hooks it into the
    // board's registers (the machine does this at boot).
    static std::shared_ptr<BoardDma> Attach(Family1Board& board, std::shared_ptr<PhysicalMemory> memory, bool wide);

    Camera& CameraOf(uint32_t channel) { return channels_[channel].camera; }
    bool Running(uint32_t channel);

    enum class FrameOutcome { Completed, Ended, Lost, Fault };
    // The camera of the channel sends one frame.
    FrameOutcome PushFrame(uint32_t channel);

    // Machine faults of the engines, oldest first.
    std::vector<std::string> Faults();

    // The acquisition side of a board of the running machine, or null.
    static std::shared_ptr<BoardDma> Of(const Board& board);

private:
    struct Channel {
        Camera camera;
        DmaEngine engine;
        bool running = false;
        uint64_t pc = 0;
        uint32_t control = 0;
        explicit Channel(PhysicalMemory& memory) : engine(memory) {}
    };

    void InstallHooks(const std::shared_ptr<BoardDma>& self, uint32_t channel);
    void WriteControl(uint32_t channel, uint32_t value);
    std::vector<uint8_t> RegionStream(uint32_t channel, const CameraFrame& frame);

    Family1Board& board_;
    std::shared_ptr<PhysicalMemory> memory_;
    bool wide_;
    std::recursive_mutex lock_;
    std::vector<Channel> channels_;
    std::vector<std::string> faults_;
};

} // namespace qvl::sim
