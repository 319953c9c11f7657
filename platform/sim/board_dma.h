// The acquisition side of a first-family board: per channel a camera and a
// DMA engine, driven by the channel's registers (channel base 0 or 0x100):
//
//   base + 0x08      bit 0: acquisition enable; frames are captured only
//                    while it is set. Read: bit 0 while frames are captured
//                    (enabled and the engine running), with bits 2 and 3
//                    while the camera waits for a trigger
//   base + 0x0C      bit 8: software exposure strobe (a triggered camera
//                    sends one frame)
//   base + 0x14      region start: first line << 16 | first pixel
//   base + 0x18      region size: lines << 16 | pixels (0: the whole frame)
//   base + 0x280000  abort: bits 0 and 16 (pulses) stop the engine and empty
//                    the FIFO. Bit 1, written with them, stays set in the
//                    library's image and so comes with every later write of
//                    the register, also while the engine runs (a cycle that
//                    writes every register): alone it stops nothing
//   base + 0x280004  DMA control: writing bit 0 starts the engine at the
//                    program address (bit 2 stops it); bit 3 blocking mode;
//                    reading, bit 0 is 1 while the engine runs
//   base + 0x280008  bit 3: buffer release strobe, one per buffer the host
//                    has released
//   base + 0x28000C  program start address, bits 31..0
//   base + 0x28002C  program start address, bits 63..32 (PCI Express)
//   base + 0x280018  number of images in the ring
//   0x30, 0x130      read: bytes held in the FIFO of channel 0, 1
//   0x18000C + base  read: the channel's event counter, which counts down
//                    from zero: while the counter is enabled (bit 3 of the
//                    channel's half of 0x30 as written) every start of
//                    frame takes one off. The model counts starts of frame
//                    whatever source the counter is set to, and leaves the
//                    count at the gate (0x18001C + base) to tests.
//
// A captured frame is the stream of one buffer: the engine runs the current
// program to its chain jump (and goes on at the next program with the next
// frame) or to its end (and stops); either way the buffer is complete and
// the channel's buffer-complete status bit is set. The board's LUT, while
// register 0x1C puts it in the data path, turns the camera's samples first
// (board_family1_lut.h); the region then shapes the stream (stream_shaper.h).
//
// Status bits a frame sets in its channel's half of the event status:
//   0x20, 0x40  start and end of frame, for every frame captured;
//   0x2         buffer complete;
//   0x8         frame lost: captured while the engine is not running (after
//               an end, a stop or an abort), so it has nowhere to go;
//   0x4         FIFO overflow: in blocking mode, a frame that finds no
//               released buffer and a full FIFO; it is dropped;
//   0x200/0x400 start and end of an external trigger pulse.
//
// A channel without a camera (the machine file gives it no camera keys)
// sends nothing; the first start of its engine says so once on the standard
// error stream, as the plain sign of why no frame arrives.
//
// A free-running camera sends a frame every period of the platform clock
// whether or not the board can take it. When its clock's tick comes late
// (the machine fell behind), the frames of the periods it missed came while
// the board could not take them and went to its FIFO: the oldest of them,
// those of the first kLateWindowMs of missed periods (at least kFifoFrames
// frames), are captured now in order as any frame is (so in blocking mode
// they may still wait or overflow), the rest overflow and are lost (FIFO
// overflow status while acquisition is enabled and the engine runs; frame
// lost while it does not). The camera's counter counts them all, so lost
// frames show as gaps in the frame counters. Then the frame of the tick's
// own period is captured. The window lets a loaded host's scheduling delays
// pass without loss, while a camera whose frames cost the machine more
// than their period loses frames, as a board whose bus cannot keep up does.
//
// Blocking mode, as this model reads it: at the engine's start every image
// of the ring is free; each buffer written uses one, each release strobe
// frees one (at most the ring's image count). A frame that finds no free
// buffer waits in the channel's FIFO (kFifoFrames frames deep) and is
// written at the next release, oldest first. Without blocking the engine
// writes every frame at once and so overwrites buffers the host has not
// released. An image count of 0 leaves the board nothing to count with:
// blocking then has no effect.
#pragma once

#include "board_family1.h"
#include "board_family1_lut.h"
#include "camera.h"
#include "dma_engine.h"
#include "held_frames.h"
#include "stream_shaper.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvl::sim {

struct Board;

class QVL_PLAT_CXX BoardDma {
public:
    static constexpr uint32_t kChannels = 2;
    static constexpr uint32_t kChannelStride = 0x100;
    static constexpr uint32_t kAcqControl = 0x08;
    static constexpr uint32_t kExpose = 0x0C;
    static constexpr uint32_t kRoiStart = 0x14;
    static constexpr uint32_t kRoiSize = 0x18;
    static constexpr uint32_t kAbort = 0x280000;
    static constexpr uint32_t kControl = 0x280004;
    static constexpr uint32_t kRelease = 0x280008;
    static constexpr uint32_t kProgramLow = 0x28000C;
    static constexpr uint32_t kImageCount = 0x280018;
    static constexpr uint32_t kProgramHigh = 0x28002C;
    static constexpr uint32_t kFifoFill = 0x30;         // board register, + 0x100 for channel 1
    static constexpr uint32_t kTimerControl = 0x30;     // as written: a half per channel
    static constexpr uint32_t kCounterEnable = 0x8;     // in a channel's half of kTimerControl
    static constexpr uint32_t kEventCounter = 0x18000C; // + kChannelStride for channel 1

    static constexpr uint32_t kAcqEnableBit = 0x1;
    static constexpr uint32_t kExposeBit = 0x100;
    static constexpr uint32_t kRunBit = 0x1;
    static constexpr uint32_t kStopBit = 0x4;
    static constexpr uint32_t kBlockingBit = 0x8;
    static constexpr uint32_t kReleaseBit = 0x8;
    static constexpr uint32_t kAbortBits = 0x10003;   // as the library writes them
    static constexpr uint32_t kAbortPulses = 0x10001; // the ones that stop the engine
    // Read side of base + 0x08.
    static constexpr uint32_t kAcquiring = 0x1;
    static constexpr uint32_t kWaitingForTrigger = 0xD;

    // Status bits of channel 0; << 16 for channel 1.
    static constexpr uint32_t kBufferComplete = 0x2;
    static constexpr uint32_t kFifoOverflow = 0x4;
    static constexpr uint32_t kFrameLost = 0x8;
    static constexpr uint32_t kStartOfFrame = 0x20;
    static constexpr uint32_t kEndOfFrame = 0x40;
    static constexpr uint32_t kTriggerStart = 0x200;
    static constexpr uint32_t kTriggerEnd = 0x400;

    static constexpr size_t kFifoFrames = 4;
    // How late a frame clock's tick may come before the frames of the
    // periods it missed overflow (see above).
    static constexpr uint32_t kLateWindowMs = 250;

    // The acquisition side of a board, hooked into the board's registers;
    // a part of the board (board_family1.h).
    BoardDma(Family1Board& board, std::shared_ptr<PhysicalMemory> memory, bool wide);
    ~BoardDma();
    BoardDma(const BoardDma&) = delete;
    BoardDma& operator=(const BoardDma&) = delete;

    // The camera of a channel. Its geometry may be changed here while its
    // frames are pushed by hand (which also puts a camera on a channel
    // without one); Configure changes the timing too.
    Camera& CameraOf(uint32_t channel) { return channels_[channel].camera; }
    // Sets a channel's camera, its timing included (a free-running camera
    // starts its frame clock); false for a bad channel or timer.
    bool Configure(uint32_t channel, const CameraConfig& config);
    // A stopped camera sends nothing: no timed, triggered or pushed frame.
    void SetCameraStopped(uint32_t channel, bool stopped);
    bool Running(uint32_t channel);
    // Frames and bytes waiting in the channel's FIFO.
    size_t FifoFrames(uint32_t channel);
    uint32_t FifoBytes(uint32_t channel);

    enum class FrameOutcome {
        Completed, // written; the engine goes on at the next program
        Ended,     // written; the program ended and the engine stopped
        Queued,    // held in the FIFO until the host releases a buffer
        Overflow,  // dropped: no released buffer and the FIFO full
        Lost,      // not written: acquisition disabled or engine not running
        Fault,     // the engine stopped on a machine fault
        NoFrame,   // the camera is stopped
    };
    // The camera of the channel sends one frame now.
    FrameOutcome PushFrame(uint32_t channel);
    // An external trigger pulse: a triggered camera sends one frame.
    FrameOutcome Trigger(uint32_t channel);

    // Machine faults of the engines, oldest first.
    std::vector<std::string> Faults();

    // Stops the frame clocks (the board does this first at shutdown).
    void Shutdown();

    // The acquisition side of a first-family board, or null; the board
    // stays as long as the pointer is held.
    static std::shared_ptr<BoardDma> Of(const Board& board);

private:
    struct Channel {
        Camera camera;
        bool cameraStopped = false;
        DmaEngine engine;
        bool running = false;
        uint64_t pc = 0;
        uint32_t control = 0;
        uint32_t imageCount = 0; // of the ring, as the engine started
        uint32_t freeBuffers = 0;
        HeldFrames fifo;
        ShapedStream shaped; // the frame being delivered; its storage serves the next one
        LutStage lut;        // the frame through the board's LUT, while it is in the data path
        bool noCameraNoted = false;
        std::atomic<uint32_t> eventsCounted{0}; // starts of frame while the counter is enabled
        // Runs started: a frame whose registers were read before a start
        // reads them again, so that it never lands in the new run shaped by
        // the old settings.
        uint64_t starts = 0;
        // Guards the channel: its frames move under it, beside the other channel's.
        std::recursive_mutex lock;
        explicit Channel(PhysicalMemory& memory) : engine(memory) { }
        bool Blocking() const { return (control & kBlockingBit) && imageCount != 0; }
    };

    void InstallHooks(uint32_t channel);
    // A hook that passes every access on to what lies under the register
    // and then calls onWrite with the bits written.
    void HookWrites(uint32_t offset, void (BoardDma::*onWrite)(uint32_t channel, uint32_t bits), uint32_t channel);
    // A hook whose reads give over(what lies under the register) and whose
    // writes pass on.
    void HookReads(uint32_t offset, std::function<uint32_t(uint32_t under)> over);
    void WriteControl(uint32_t channel, uint32_t value);
    void WriteAbort(uint32_t channel, uint32_t bits);
    void WriteExpose(uint32_t channel, uint32_t bits);
    void WriteRelease(uint32_t channel, uint32_t bits);
    void FrameClockTick(uint32_t channel, uint64_t periods);
    // Frames the camera sent that the board's FIFO had no room for.
    void DropFrames(uint32_t channel, uint64_t count);
    // Under the channel's lock: says once that a channel started without a camera.
    void NoteNoCamera(uint32_t channel);
    bool TimedAs(uint32_t channel, CameraTiming timing);
    uint32_t AcquisitionState(uint32_t channel);
    struct FrameRegisters;
    // The registers a frame depends on, as they are when it arrives.
    FrameRegisters ReadRegisters(uint32_t channel);
    // Shapes and delivers a frame by regs, read while `starts` runs had
    // started; false (nothing done) when a run has started since.
    bool Capture(uint32_t channel, const FrameRegisters& regs, uint64_t starts, FrameOutcome* outcome);
    // Under the channel's lock: the engine writes one buffer from the stream.
    FrameOutcome RunFrame(uint32_t channel, const DmaSource& stream, uint32_t& events);
    // Under the channel's lock: where a captured frame's stream goes.
    FrameOutcome Deliver(uint32_t channel, const ShapedStream& stream, uint32_t& events);
    void Raise(uint32_t channel, uint32_t events);

    Family1Board& board_;
    std::shared_ptr<PhysicalMemory> memory_;
    bool wide_;
    std::deque<Channel> channels_;
    std::mutex faultsLock_;
    std::vector<std::string> faults_;
    FrameClock clocks_[kChannels];
};

} // namespace qvl::sim
