// Acquisition side of a first-family board: cameras and DMA engines.
#include "board_dma.h"

#include "family1_parts.h"
#include "machine.h"
#include "stream_shaper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qvl::sim {

// Snapshot of one channel's stream registers, taken by ReadRegisters outside the channel lock;
// acquiring mirrors the enable bit of the acquisition control value.
struct BoardDma::FrameRegisters {
    StreamRegisters stream;
    bool acquiring = false;
};

// Null for a board without a first-family model; otherwise the aliasing constructor hands out the
// board's own DMA object, keeping the whole board alive as long as the pointer lives.
std::shared_ptr<BoardDma> BoardDma::Of(const Board& board)
{
    Family1Board* model = board.Family1();
    if (model == nullptr) return nullptr;
    // Shares the ownership of the board, which owns the object.
    return std::shared_ptr<BoardDma>(std::const_pointer_cast<Board>(board.shared_from_this()), &model->Dma());
}

BoardDma::BoardDma(Family1Board& board, std::shared_ptr<PhysicalMemory> memory, bool wide)
    : board_(board), memory_(std::move(memory)), wide_(wide)
{
    // One Channel per engine, each built over the same physical memory; hooks go in only after all
    // channels exist, since the hook lambdas index channels_.
    for (uint32_t c = 0; c < kChannels; ++c) channels_.emplace_back(*memory_);
    // The board drops its hooks before this object goes.
    for (uint32_t c = 0; c < kChannels; ++c) InstallHooks(c);
}

BoardDma::~BoardDma() { Shutdown(); }

// The underlying storage is written first, and the handler gets only value & mask, the bits this
// access actually wrote.
void BoardDma::HookWrites(uint32_t offset, void (BoardDma::*onWrite)(uint32_t channel, uint32_t bits), uint32_t channel)
{
    // Accesses pass on to what lies under the register (other parts of the
    // model keep their logs and images there).
    Family1Board::Hook hook;
    hook.read = [this, offset](uint32_t at) { return board_.ReadUnder(offset, offset, at); };
    hook.write = [this, offset, onWrite, channel](uint32_t at, uint32_t value, uint32_t mask) {
        board_.WriteUnder(offset, offset, at, value, mask);
        (this->*onWrite)(channel, value & mask);
    };
    board_.AddHook(offset, offset, hook);
}

// Reads are passed through the given function, while writes land in the underlying storage
// unchanged.
void BoardDma::HookReads(uint32_t offset, std::function<uint32_t(uint32_t under)> over)
{
    Family1Board::Hook hook;
    hook.read = [this, offset, over](uint32_t at) { return over(board_.ReadUnder(offset, offset, at)); };
    hook.write = [this, offset](uint32_t at, uint32_t value, uint32_t mask) {
        board_.WriteUnder(offset, offset, at, value, mask);
    };
    board_.AddHook(offset, offset, hook);
}

void BoardDma::InstallHooks(uint32_t channel)
{
    BoardDma* self = this;
    const uint32_t base = channel * kChannelStride;
    // The engine owns the running bit of the control register's read side.
    const uint32_t control = base + kControl;
    Family1Board::Hook hook;
    hook.read = [self, control, channel](uint32_t offset) {
        uint32_t under = self->board_.ReadUnder(control, control, offset);
        return (under & ~kRunBit) | (self->Running(channel) ? kRunBit : 0u);
    };
    // The full new control value is the channel's last control merged with the written bits, so a
    // byte-wide write keeps the other bytes of the previous value.
    hook.write = [self, control, channel](uint32_t offset, uint32_t value, uint32_t mask) {
        self->board_.WriteUnder(control, control, offset, value, mask);
        uint32_t old;
        {
            std::lock_guard<std::recursive_mutex> l(self->channels_[channel].lock);
            old = self->channels_[channel].control;
        }
        self->WriteControl(channel, (old & ~mask) | (value & mask));
    };
    board_.AddHook(control, control, hook);
    // The acquisition state lies over the read side of the acquisition
    // control register, the FIFO's fill over that of 0x30 (channel 0) and
    // 0x130 (channel 1).
    HookReads(base + kAcqControl, [self, channel](uint32_t under) { return under | self->AcquisitionState(channel); });
    // Bytes held in the frame FIFO are added to whatever the underlying register holds.
    HookReads(base + kFifoFill, [self, channel](uint32_t under) { return under + self->FifoBytes(channel); });
    // Each start-of-frame counted by Raise lowers the value read back by one.
    HookReads(base + kEventCounter,
              [self, channel](uint32_t under) { return under - self->channels_[channel].eventsCounted.load(); });
    HookWrites(base + kAbort, &BoardDma::WriteAbort, channel);
    HookWrites(base + kExpose, &BoardDma::WriteExpose, channel);
    HookWrites(base + kRelease, &BoardDma::WriteRelease, channel);
}

// A run starts only when the run bit rises while the channel is not running. After an abort,
// c.control still holds the run bit, so writing the run bit again starts nothing and the channel
// stays stopped; the bit has to be cleared first and then set.
void BoardDma::WriteControl(uint32_t channel, uint32_t value)
{
    const uint32_t base = channel * kChannelStride;
    // Called under the board's register lock: the registers are read
    // before this object's lock is taken.
    uint64_t pc = board_.Peek(base + kProgramLow);
    // Only wide engines take the upper 32 bits of the program address.
    if (wide_) pc |= uint64_t(board_.Peek(base + kProgramHigh)) << 32;
    const uint32_t images = board_.Peek(base + kImageCount);
    std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
    Channel& c = channels_[channel];
    bool start = (value & kRunBit) && !(c.control & kRunBit) && !c.running;
    c.control = value;
    if ((value & kStopBit) || !(value & kRunBit)) {
        c.running = false;
    } else if (start) {
        // A new run: every image of the ring is free, nothing is held.
        c.running = true;
        ++c.starts;
        c.pc = pc;
        c.imageCount = images;
        c.freeBuffers = images;
        c.fifo.Clear();
        // Completions left from the previous run are dropped so they cannot be reported against
        // the new ring.
        board_.DropCompletions(channel);
        NoteNoCamera(channel);
    }
}

// Only writes carrying a pulse bit act: the channel stops, held frames and pending completions go,
// and the stored control value is left as it was.
void BoardDma::WriteAbort(uint32_t channel, uint32_t bits)
{
    if (!(bits & kAbortPulses)) return;
    std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
    channels_[channel].running = false;
    channels_[channel].fifo.Clear();
    board_.DropCompletions(channel);
}

bool BoardDma::TimedAs(uint32_t channel, CameraTiming timing)
{
    std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
    return channels_[channel].camera.Config().timing == timing;
}

void BoardDma::WriteExpose(uint32_t channel, uint32_t bits)
{
    if ((bits & kExposeBit) && TimedAs(channel, CameraTiming::Triggered)) PushFrame(channel);
}

void BoardDma::WriteRelease(uint32_t channel, uint32_t bits)
{
    if (!(bits & kReleaseBit)) return;
    uint32_t events = 0;
    {
        std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
        Channel& c = channels_[channel];
        // Capped at the ring size: with imageCount 4 and four buffers free, a release leaves it at
        // 4.
        c.freeBuffers = std::min(c.freeBuffers + 1, c.imageCount);
        // Held frames go out oldest first, as far as buffers are free.
        while (c.running && c.freeBuffers != 0 && !c.fifo.Empty()) {
            HeldFrames::Frame stream = c.fifo.TakeOldest();
            size_t at = 0;
            RunFrame(
                channel,
                [&](uint8_t* data, uint32_t length) {
                    // Each buffer takes the next bytes of the held stream; a stream shorter than
                    // the buffer is padded with zeros, and bytes beyond the last buffer are never
                    // copied.
                    const size_t take = std::min<size_t>(length, stream.size() - at);
                    std::memcpy(data, stream.data() + at, take);
                    std::memset(data + take, 0, length - take);
                    at += take;
                },
                events);
            // Hands the stream's storage back to the FIFO.
            c.fifo.Done(std::move(stream));
        }
    }
    // Events are raised only after the channel lock is released.
    Raise(channel, events);
}

// Returns false for a bad channel or when the clock fails to start; a camera that is not
// free-running gets no clock at all and returns true.
bool BoardDma::Configure(uint32_t channel, const CameraConfig& config)
{
    if (channel >= kChannels) return false;
    // The clock stops first: its tick takes the channel's lock.
    clocks_[channel].Stop();
    {
        std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
        channels_[channel].camera.Configure(config);
    }
    if (config.timing != CameraTiming::FreeRun) return true;
    return clocks_[channel].Start(config.PeriodMs(),
                                  [this, channel](uint64_t periods) { FrameClockTick(channel, periods); });
}

// The periods argument counts the periods elapsed since the last tick. With periods 5 and a cap
// that came to 2, two late frames are pushed, the other two are dropped, and then the current
// frame is pushed.
void BoardDma::FrameClockTick(uint32_t channel, uint64_t periods)
{
    uint32_t periodMs = 0;
    {
        std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
        const CameraConfig& config = channels_[channel].camera.Config();
        // The timing may have changed since the clock was started, so it is checked again under
        // the lock.
        if (config.timing != CameraTiming::FreeRun) return;
        periodMs = config.PeriodMs();
    }
    const uint64_t missed = periods - 1;
    const uint64_t held = std::min<uint64_t>(missed, std::max<uint64_t>(kFifoFrames, kLateWindowMs / periodMs));
    for (uint64_t i = 0; i < held; ++i) PushFrame(channel);
    if (missed > held) DropFrames(channel, missed - held);
    PushFrame(channel);
}

// Advances the camera by count frames without delivering any of them; events follow only while
// acquisition is enabled, reporting FIFO overflow if the engine runs and a lost frame otherwise.
void BoardDma::DropFrames(uint32_t channel, uint64_t count)
{
    const FrameRegisters regs = ReadRegisters(channel);
    uint32_t events = 0;
    {
        std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
        Channel& c = channels_[channel];
        if (c.cameraStopped || !c.camera.Present()) return;
        c.camera.SkipFrames(count);
        if (regs.acquiring) events = kStartOfFrame | kEndOfFrame | (c.running ? kFifoOverflow : kFrameLost);
    }
    Raise(channel, events);
}

// Called under the channel lock; it reports the missing camera once, for as long as noCameraNoted
// stays set.
void BoardDma::NoteNoCamera(uint32_t channel)
{
    Channel& c = channels_[channel];
    if (c.camera.Present() || c.noCameraNoted) return;
    c.noCameraNoted = true;
    SayNoCamera(board_.SectionName(), channel);
}

void BoardDma::SetCameraStopped(uint32_t channel, bool stopped)
{
    if (channel >= kChannels) return;
    std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
    channels_[channel].cameraStopped = stopped;
}

void BoardDma::Shutdown()
{
    for (FrameClock& clock : clocks_) clock.Stop();
}

// The register is peeked before the channel lock is taken, which keeps the board-lock-first order;
// the result is 0 unless acquisition is enabled and the engine runs.
uint32_t BoardDma::AcquisitionState(uint32_t channel)
{
    const bool enabled = board_.Peek(channel * kChannelStride + kAcqControl) & kAcqEnableBit;
    std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
    const Channel& c = channels_[channel];
    if (!enabled || !c.running) return 0;
    return c.camera.Config().timing == CameraTiming::Triggered ? kWaitingForTrigger : kAcquiring;
}

bool BoardDma::Running(uint32_t channel)
{
    if (channel >= kChannels) return false;
    std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
    return channels_[channel].running;
}

uint32_t BoardDma::FifoBytes(uint32_t channel)
{
    std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
    // Clamped so a FIFO holding more than 4 GiB reads as UINT32_MAX.
    return static_cast<uint32_t>(std::min<uint64_t>(channels_[channel].fifo.Bytes(), UINT32_MAX));
}

size_t BoardDma::FifoFrames(uint32_t channel)
{
    if (channel >= kChannels) return 0;
    std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
    return channels_[channel].fifo.Size();
}

BoardDma::FrameRegisters BoardDma::ReadRegisters(uint32_t channel)
{
    const uint32_t base = channel * kChannelStride;
    FrameRegisters regs;
    regs.stream.channel = channel;
    regs.stream.roiStart = board_.Peek(base + kRoiStart);
    regs.stream.roiSize = board_.Peek(base + kRoiSize);
    regs.stream.control = board_.Peek(base + kAcqControl);
    regs.stream.dataPath = board_.Peek(base + 0x20);
    // Each channel takes its own 16-bit half of 0x13C, channel 0 the low half and channel 1 the
    // high half.
    regs.stream.tapConfig = (board_.Peek(0x13C) >> (16 * channel)) & 0xFFFF;
    // As the library wrote it (its read side belongs to another part of the model).
    regs.stream.inputConfig = board_.Peek(0x38);
    regs.stream.transferBytes = Family1TransferBytes(board_.ModelName());
    regs.stream.design = board_.Parts().RunningDesign();
    regs.acquiring = (regs.stream.control & kAcqEnableBit) != 0;
    return regs;
}

// Runs under the channel lock. A fault stops the channel, empties the FIFO and records the fault
// text under faultsLock_, which guards faults_ across channels.
BoardDma::FrameOutcome BoardDma::RunFrame(uint32_t channel, const DmaSource& stream, uint32_t& events)
{
    Channel& c = channels_[channel];
    DmaEngine::Result r = c.engine.RunBuffer(c.pc, wide_, stream);
    if (r.stop == DmaEngine::Stop::Fault) {
        c.running = false;
        c.fifo.Clear();
        std::lock_guard<std::mutex> hold(faultsLock_);
        faults_.push_back("channel " + std::to_string(channel) + ": " + r.fault);
        return FrameOutcome::Fault;
    }
    // Only a blocking channel uses up a ring buffer per frame; End stops the channel after its
    // buffer completes, and any other stop moves the program to the next buffer.
    if (c.Blocking()) --c.freeBuffers;
    events |= kBufferComplete;
    if (r.stop == DmaEngine::Stop::End) {
        c.running = false;
        return FrameOutcome::Ended;
    }
    c.pc = r.next;
    return FrameOutcome::Completed;
}

BoardDma::FrameOutcome BoardDma::Deliver(uint32_t channel, const ShapedStream& stream, uint32_t& events)
{
    Channel& c = channels_[channel];
    if (!c.running) {
        events |= kFrameLost;
        return FrameOutcome::Lost;
    }
    // A blocking channel with no free buffer queues the frame, and it also queues whenever frames
    // are already held, so frames keep their order; once kFifoFrames are held, new frames are
    // dropped as overflow.
    if (c.Blocking() && (c.freeBuffers == 0 || !c.fifo.Empty())) {
        if (c.fifo.Size() >= kFifoFrames) {
            events |= kFifoOverflow;
            return FrameOutcome::Overflow;
        }
        // A held frame keeps its bytes: the camera's lines move on.
        stream.AppendTo(c.fifo.Hold());
        return FrameOutcome::Queued;
    }
    ShapedStream::Reader reader(stream);
    return RunFrame(
        channel, [&reader](uint8_t* data, uint32_t length) { reader.Read(data, length); }, events);
}

// Returns false when a run started after starts was read, since the registers may be stale; the
// caller then reads them again.
bool BoardDma::Capture(uint32_t channel, const FrameRegisters& regs, uint64_t starts, FrameOutcome* outcome)
{
    uint32_t events = 0;
    {
        std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
        Channel& c = channels_[channel];
        if (c.starts != starts) return false;
        // A stopped or missing camera yields NoFrame and no events.
        if (c.cameraStopped || !c.camera.Present()) {
            *outcome = FrameOutcome::NoFrame;
            return true;
        }
        if (!regs.acquiring) {
            // With acquisition disabled the camera still moves past one frame, and no events are
            // raised.
            c.camera.SkipFrame();
            *outcome = FrameOutcome::Lost;
            return true;
        }
        events = kStartOfFrame | kEndOfFrame;
        StreamRegisters stream = regs.stream;
        // The lookup table is applied, and the shaped stream goes into the channel's reused
        // buffer.
        const FrameLines& lines = c.lut.Apply(board_.Parts().Lut(), c.camera.NextLines(), stream);
        ShapeStream(lines, stream, c.shaped);
        *outcome = Deliver(channel, c.shaped, events);
    }
    Raise(channel, events);
    return true;
}

BoardDma::FrameOutcome BoardDma::PushFrame(uint32_t channel)
{
    if (channel >= kChannels) return FrameOutcome::Lost;
    // The registers are read outside the channel's lock (the board's
    // register lock comes first), so a run may start in between: read
    // them again then.
    for (;;) {
        uint64_t starts;
        {
            std::lock_guard<std::recursive_mutex> l(channels_[channel].lock);
            starts = channels_[channel].starts;
        }
        FrameOutcome outcome = FrameOutcome::Lost;
        if (Capture(channel, ReadRegisters(channel), starts, &outcome)) return outcome;
    }
}

BoardDma::FrameOutcome BoardDma::Trigger(uint32_t channel)
{
    if (channel >= kChannels) return FrameOutcome::Lost;
    // The trigger events are raised even when the camera is not triggered; then the outcome is
    // NoFrame.
    Raise(channel, kTriggerStart);
    FrameOutcome outcome = TimedAs(channel, CameraTiming::Triggered) ? PushFrame(channel) : FrameOutcome::NoFrame;
    Raise(channel, kTriggerEnd);
    return outcome;
}

void BoardDma::Raise(uint32_t channel, uint32_t events)
{
    // Each channel owns a 16-bit half of the timer control and event bits: channel 1's events are
    // shifted into the upper half.
    const bool counting = (board_.Peek(kTimerControl) >> (16 * channel)) & kCounterEnable;
    // Only start-of-frame events count, and only while the channel's counter is enabled.
    if ((events & kStartOfFrame) && counting) ++channels_[channel].eventsCounted;
    if (events != 0) board_.RaiseEvents(events << (16 * channel));
}

std::vector<std::string> BoardDma::Faults()
{
    // Returns a copy taken under the lock, so callers may read it while channels keep adding
    // faults.
    std::lock_guard<std::mutex> hold(faultsLock_);
    return faults_;
}

} // namespace qvl::sim
