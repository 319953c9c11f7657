// The acquisition side of a second-family board: per channel a camera and a
// DMA engine driven by the channel's registers (channel base 0 or 0x100,
// offsets of the acquisition window), and on CoaXPress boards the links
// (cxp_link.h) and the control channel (cxp_control.h).
//
//   base + 0x20000  region size: lines << 16 | pixels (0: the whole frame)
//   base + 0x20004  region start: first line << 16 | first pixel
//   base + 0x20008, 0x2000C, 0x20010  timer words (stored)
//   base + 0x21000  data source (stored)
//   base + 0x2000   camera control lines (stored)
//   base + 0x40000  engine word: writing bit 0 starts the engine at the
//                   program address (a write that keeps bit 0 set while
//                   the engine runs starts nothing), a write with bit 2
//                   or without bit 0 stops it; bits 3 (blocking) and 4
//                   (data-rate test) are stored and read back but change
//                   nothing: this board's engine has no release strobe
//                   and free-runs. Read: bit 0 while the engine runs
//   base + 0x40008  program start address, bits 31..0
//   base + 0x4000C  program start address, bits 63..32
//   0x4             firmware version (stored; the board's firmware part sets it)
//
// Registers without a meaning here keep what is written (the board's
// storage); the event FIFO's are the board's (board_family2_events.h). The stream of a frame is shaped by the region alone (the data
// path passes the camera's bytes as they are) and lines are padded to the
// PCI Express transfer size of 8 bytes.
//
// A frame is captured while the engine runs: the engine runs the current
// program to its chain jump (and goes on at the next program with the next
// frame) or its end (and stops), and the buffer is complete. Each frame
// gives the channel's events to the event sink (SetEventSink), one call per
// frame: 0x2 buffer complete, or 0x8 frame lost when the engine was not
// running. The board's sink puts them into its event FIFO. A CoaXPress camera sends frames only while it is streaming
// (all the links it uses are up); frames it makes meanwhile are lost on the
// cable and counted by its frame counter, so they show as gaps.
#pragma once

#include "board_config.h"
#include "camera.h"
#include "cxp_control.h"
#include "cxp_link.h"
#include "dma_engine.h"
#include "stream_shaper.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvl::sim {

// The PCI subsystem id of the second family's CoaXPress boards.
constexpr uint16_t kFamily2CxpSubsystemId = 0xD302;

// The board links a second-family model has (bit n: link n), or ~0u for a
// text that is no second-family model; "" gives the links of the
// subsystem's default (four on a CoaXPress board, none on Camera Link).
QVL_PLAT_CXX uint32_t Family2ModelLinks(const std::string& model, uint16_t subsystemId);

class QVL_PLAT_CXX Family2Acquisition {
public:
    static constexpr uint32_t kChannels = 2;
    static constexpr uint32_t kChannelStride = 0x100;
    static constexpr uint32_t kRoiSize = 0x20000;
    static constexpr uint32_t kRoiStart = 0x20004;
    static constexpr uint32_t kTimer1 = 0x20008;
    static constexpr uint32_t kLineTimer = 0x2000C;
    static constexpr uint32_t kTimer2 = 0x20010;
    static constexpr uint32_t kDataSource = 0x21000;
    static constexpr uint32_t kLineControl = 0x2000;
    static constexpr uint32_t kEngine = 0x40000;
    static constexpr uint32_t kProgramLow = 0x40008;
    static constexpr uint32_t kProgramHigh = 0x4000C;
    static constexpr uint32_t kFirmwareVersion = 0x4;
    static constexpr uint32_t kDefaultFirmware = 0xB0107;

    static constexpr uint32_t kRunBit = 0x1;
    static constexpr uint32_t kStopBit = 0x4;
    static constexpr uint32_t kBufferComplete = 0x2;
    static constexpr uint32_t kFrameLost = 0x8;
    static constexpr uint32_t kTransferBytes = 8;

    // The board's plain register storage, which this part lies over.
    struct Storage {
        std::function<uint32_t(uint32_t offset)> peek;
        std::function<void(uint32_t offset, uint32_t value)> poke;
    };
    using EventSink = std::function<void(uint32_t channel, uint32_t events)>;

    // boardLinks: the CoaXPress links the board has (Family2ModelLinks).
    Family2Acquisition(const BoardConfig& config, uint32_t boardLinks, std::shared_ptr<PhysicalMemory> memory,
                       Storage storage);
    ~Family2Acquisition();
    Family2Acquisition(const Family2Acquisition&) = delete;
    Family2Acquisition& operator=(const Family2Acquisition&) = delete;

    // 32-bit accesses of the acquisition window: true when this part
    // answers the offset (value set for a read).
    bool Read(uint32_t offset, uint32_t& value);
    bool Write(uint32_t offset, uint32_t value);

    // Where each frame's events go; null: nowhere.
    void SetEventSink(EventSink sink);

    // The camera of a channel (as in board_dma.h).
    Camera& CameraOf(uint32_t channel) { return channels_[channel].camera; }
    bool Configure(uint32_t channel, const CameraConfig& config);
    bool Running(uint32_t channel);
    enum class FrameOutcome { Completed, Ended, Lost, Fault, NoFrame };
    // The camera of the channel sends one frame now.
    FrameOutcome PushFrame(uint32_t channel);
    std::vector<std::string> Faults();

    // The CoaXPress side; its calls must hold CxpLock().
    CxpLinks& Links() { return links_; }
    CxpControlChannel& Control() { return control_; }
    std::mutex& CxpLock() { return cxpLock_; }

    // Stops the frame clocks.
    void Stop();

private:
    struct Channel {
        Camera camera;
        DmaEngine engine;
        bool running = false;
        bool noCameraNoted = false;
        uint32_t engineWord = 0;
        uint64_t pc = 0;
        ShapedStream shaped;
        std::mutex lock;
        explicit Channel(PhysicalMemory& memory) : engine(memory) { }
    };
    void WriteEngine(uint32_t channel, uint32_t value);
    bool HasCxpCamera(uint32_t channel) { return channel == 0 && links_.Camera() != nullptr; }
    bool Streaming(uint32_t channel);
    FrameOutcome Capture(uint32_t channel, const StreamRegisters& regs, uint32_t& events);
    void Raise(uint32_t channel, uint32_t events);

    std::string section_; // the machine file's section of the board
    Storage storage_;
    std::shared_ptr<PhysicalMemory> memory_;
    std::deque<Channel> channels_;
    std::mutex cxpLock_;
    CxpLinks links_;
    CxpControlChannel control_;
    std::mutex sinkLock_;
    EventSink sink_;
    std::mutex faultsLock_;
    std::vector<std::string> faults_;
    FrameClock clocks_[kChannels];
};

} // namespace qvl::sim
