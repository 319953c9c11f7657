// Acquisition side of a first-family board: cameras and DMA engines.
#include "board_dma.h"

#include "stream_shaper.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace qvl::sim {

namespace {

std::mutex g_registryLock;
std::map<const Board*, std::shared_ptr<BoardDma>> g_registry;

void Load(Machine& machine)
{
    std::lock_guard<std::mutex> l(g_registryLock);
    for (const auto& board : machine.Boards())
        if (Family1Board* model = board->Family1()) {
            auto dma = BoardDma::Attach(*model, machine.SharedMemory(), board->pci->IsExpress());
            for (uint32_t c = 0; c < BoardDma::kChannels; ++c)
                dma->Configure(c, board->config.cameras[c]);
            g_registry[board.get()] = dma;
        }
}

void Unload(Machine& machine)
{
    std::lock_guard<std::mutex> l(g_registryLock);
    for (const auto& board : machine.Boards()) {
        auto it = g_registry.find(board.get());
        if (it == g_registry.end())
            continue;
        it->second->Shutdown();
        g_registry.erase(it);
    }
}

const bool g_registered = (RegisterDriver({"board_dma", &Load, &Unload}), true);

} // namespace

struct BoardDma::FrameRegisters {
    StreamRegisters stream;
    bool acquiring = false;
};

std::shared_ptr<BoardDma> BoardDma::Of(const Board& board)
{
    (void)g_registered;
    std::lock_guard<std::mutex> l(g_registryLock);
    auto it = g_registry.find(&board);
    return it == g_registry.end() ? nullptr : it->second;
}

BoardDma::BoardDma(Family1Board& board, std::shared_ptr<PhysicalMemory> memory, bool wide)
    : board_(board), memory_(std::move(memory)), wide_(wide)
{
    for (uint32_t c = 0; c < kChannels; ++c)
        channels_.emplace_back(*memory_);
}

BoardDma::~BoardDma() { Shutdown(); }

std::shared_ptr<BoardDma> BoardDma::Attach(Family1Board& board, std::shared_ptr<PhysicalMemory> memory, bool wide)
{
    auto dma = std::make_shared<BoardDma>(board, std::move(memory), wide);
    // The board's hooks own the object: it lives as long as the board.
    for (uint32_t c = 0; c < kChannels; ++c)
        dma->InstallHooks(dma, c);
    return dma;
}

void BoardDma::HookWrites(const std::shared_ptr<BoardDma>& self, uint32_t offset,
                          void (BoardDma::*onWrite)(uint32_t channel, uint32_t bits), uint32_t channel)
{
    // Accesses pass on to what lies under the register (other parts of the
    // model keep their logs and images there).
    Family1Board::Hook hook;
    hook.read = [self, offset](uint32_t at) { return self->board_.ReadUnder(offset, offset, at); };
    hook.write = [self, offset, onWrite, channel](uint32_t at, uint32_t value, uint32_t mask) {
        self->board_.WriteUnder(offset, offset, at, value, mask);
        ((*self).*onWrite)(channel, value & mask);
    };
    board_.AddHook(offset, offset, hook);
}

void BoardDma::HookReads(const std::shared_ptr<BoardDma>& self, uint32_t offset,
                         std::function<uint32_t(uint32_t under)> over)
{
    Family1Board::Hook hook;
    hook.read = [self, offset, over](uint32_t at) { return over(self->board_.ReadUnder(offset, offset, at)); };
    hook.write = [self, offset](uint32_t at, uint32_t value, uint32_t mask) {
        self->board_.WriteUnder(offset, offset, at, value, mask);
    };
    board_.AddHook(offset, offset, hook);
}

void BoardDma::InstallHooks(const std::shared_ptr<BoardDma>& self, uint32_t channel)
{
    const uint32_t base = channel * kChannelStride;
    // The engine owns the running bit of the control register's read side.
    const uint32_t control = base + kControl;
    Family1Board::Hook hook;
    hook.read = [self, control, channel](uint32_t offset) {
        uint32_t under = self->board_.ReadUnder(control, control, offset);
        return (under & ~kRunBit) | (self->Running(channel) ? kRunBit : 0u);
    };
    hook.write = [self, control, channel](uint32_t offset, uint32_t value, uint32_t mask) {
        self->board_.WriteUnder(control, control, offset, value, mask);
        uint32_t old;
        {
            std::lock_guard<std::recursive_mutex> l(self->lock_);
            old = self->channels_[channel].control;
        }
        self->WriteControl(channel, (old & ~mask) | (value & mask));
    };
    board_.AddHook(control, control, hook);
    // The acquisition state lies over the read side of the acquisition
    // control register, the FIFO's fill over that of 0x30 (channel 0) and
    // 0x130 (channel 1).
    HookReads(self, base + kAcqControl, [self, channel](uint32_t under) {
        return under | self->AcquisitionState(channel);
    });
    HookReads(self, base + kFifoFill, [self, channel](uint32_t under) { return under + self->FifoBytes(channel); });
    HookWrites(self, base + kAbort, &BoardDma::WriteAbort, channel);
    HookWrites(self, base + kExpose, &BoardDma::WriteExpose, channel);
    HookWrites(self, base + kRelease, &BoardDma::WriteRelease, channel);
}

void BoardDma::WriteControl(uint32_t channel, uint32_t value)
{
    const uint32_t base = channel * kChannelStride;
    // Called under the board's register lock: the registers are read
    // before this object's lock is taken.
    uint64_t pc = board_.Peek(base + kProgramLow);
    if (wide_)
        pc |= uint64_t(board_.Peek(base + kProgramHigh)) << 32;
    const uint32_t images = board_.Peek(base + kImageCount);
    std::lock_guard<std::recursive_mutex> l(lock_);
    Channel& c = channels_[channel];
    bool start = (value & kRunBit) && !(c.control & kRunBit) && !c.running;
    c.control = value;
    if ((value & kStopBit) || !(value & kRunBit)) {
        c.running = false;
    } else if (start) {
        // A new run: every image of the ring is free, nothing is held.
        c.running = true;
        c.pc = pc;
        c.imageCount = images;
        c.freeBuffers = images;
        c.fifo.clear();
        board_.DropCompletions(channel);
    }
}

void BoardDma::WriteAbort(uint32_t channel, uint32_t bits)
{
    if (!(bits & kAbortPulses))
        return;
    std::lock_guard<std::recursive_mutex> l(lock_);
    channels_[channel].running = false;
    channels_[channel].fifo.clear();
    board_.DropCompletions(channel);
}

bool BoardDma::TimedAs(uint32_t channel, CameraTiming timing)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    return channels_[channel].camera.Config().timing == timing;
}

void BoardDma::WriteExpose(uint32_t channel, uint32_t bits)
{
    if ((bits & kExposeBit) && TimedAs(channel, CameraTiming::Triggered))
        PushFrame(channel);
}

void BoardDma::WriteRelease(uint32_t channel, uint32_t bits)
{
    if (!(bits & kReleaseBit))
        return;
    uint32_t events = 0;
    {
        std::lock_guard<std::recursive_mutex> l(lock_);
        Channel& c = channels_[channel];
        c.freeBuffers = std::min(c.freeBuffers + 1, c.imageCount);
        // Held frames go out oldest first, as far as buffers are free.
        while (c.running && c.freeBuffers != 0 && !c.fifo.empty()) {
            std::vector<uint8_t> stream = std::move(c.fifo.front());
            c.fifo.pop_front();
            RunFrame(channel, stream, events);
        }
    }
    Raise(channel, events);
}

bool BoardDma::Configure(uint32_t channel, const CameraConfig& config)
{
    if (channel >= kChannels)
        return false;
    // The clock stops first: its tick takes this object's lock.
    clocks_[channel].Stop();
    {
        std::lock_guard<std::recursive_mutex> l(lock_);
        channels_[channel].camera.Configure(config);
    }
    if (config.timing != CameraTiming::FreeRun)
        return true;
    return clocks_[channel].Start(config.PeriodMs(), [this, channel] { FrameClockTick(channel); });
}

void BoardDma::FrameClockTick(uint32_t channel)
{
    if (TimedAs(channel, CameraTiming::FreeRun))
        PushFrame(channel);
}

void BoardDma::SetCameraStopped(uint32_t channel, bool stopped)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    if (channel < kChannels)
        channels_[channel].cameraStopped = stopped;
}

void BoardDma::Shutdown()
{
    for (FrameClock& clock : clocks_)
        clock.Stop();
}

uint32_t BoardDma::AcquisitionState(uint32_t channel)
{
    const bool enabled = board_.Peek(channel * kChannelStride + kAcqControl) & kAcqEnableBit;
    std::lock_guard<std::recursive_mutex> l(lock_);
    const Channel& c = channels_[channel];
    if (!enabled || !c.running)
        return 0;
    return c.camera.Config().timing == CameraTiming::Triggered ? kWaitingForTrigger : kAcquiring;
}

bool BoardDma::Running(uint32_t channel)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    return channel < kChannels && channels_[channel].running;
}

uint32_t BoardDma::FifoBytes(uint32_t channel)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    uint64_t bytes = 0;
    for (const std::vector<uint8_t>& frame : channels_[channel].fifo)
        bytes += frame.size();
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

size_t BoardDma::FifoFrames(uint32_t channel)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    return channel < kChannels ? channels_[channel].fifo.size() : 0;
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
    regs.stream.tapConfig = (board_.Peek(0x13C) >> (16 * channel)) & 0xFFFF;
    // As the library wrote it (its read side belongs to another part of the model).
    regs.stream.inputConfig = board_.Peek(0x38);
    regs.stream.transferBytes = Family1TransferBytes(board_.ModelName());
    regs.acquiring = (regs.stream.control & kAcqEnableBit) != 0;
    return regs;
}

BoardDma::FrameOutcome BoardDma::RunFrame(uint32_t channel, const std::vector<uint8_t>& stream, uint32_t& events)
{
    Channel& c = channels_[channel];
    size_t at = 0;
    auto source = [&](uint8_t* data, uint32_t length) {
        size_t take = std::min<size_t>(length, stream.size() - at);
        std::memcpy(data, stream.data() + at, take);
        at += take;
    };
    DmaEngine::Result r = c.engine.RunBuffer(c.pc, wide_, source);
    if (r.stop == DmaEngine::Stop::Fault) {
        c.running = false;
        c.fifo.clear();
        faults_.push_back("channel " + std::to_string(channel) + ": " + r.fault);
        return FrameOutcome::Fault;
    }
    if (c.Blocking())
        --c.freeBuffers;
    events |= kBufferComplete;
    if (r.stop == DmaEngine::Stop::End) {
        c.running = false;
        return FrameOutcome::Ended;
    }
    c.pc = r.next;
    return FrameOutcome::Completed;
}

BoardDma::FrameOutcome BoardDma::Deliver(uint32_t channel, std::vector<uint8_t> stream, uint32_t& events)
{
    Channel& c = channels_[channel];
    if (!c.running) {
        events |= kFrameLost;
        return FrameOutcome::Lost;
    }
    if (c.Blocking() && (c.freeBuffers == 0 || !c.fifo.empty())) {
        if (c.fifo.size() >= kFifoFrames) {
            events |= kFifoOverflow;
            return FrameOutcome::Overflow;
        }
        c.fifo.push_back(std::move(stream));
        return FrameOutcome::Queued;
    }
    return RunFrame(channel, stream, events);
}

BoardDma::FrameOutcome BoardDma::Capture(uint32_t channel, const FrameRegisters& regs)
{
    uint32_t events = 0;
    FrameOutcome outcome;
    {
        std::lock_guard<std::recursive_mutex> l(lock_);
        Channel& c = channels_[channel];
        if (c.cameraStopped)
            return FrameOutcome::NoFrame;
        if (!regs.acquiring) {
            c.camera.SkipFrame();
            return FrameOutcome::Lost;
        }
        events = kStartOfFrame | kEndOfFrame;
        outcome = Deliver(channel, ShapeStream(c.camera.NextFrame(), regs.stream), events);
    }
    Raise(channel, events);
    return outcome;
}

BoardDma::FrameOutcome BoardDma::PushFrame(uint32_t channel)
{
    if (channel >= kChannels)
        return FrameOutcome::Lost;
    return Capture(channel, ReadRegisters(channel));
}

BoardDma::FrameOutcome BoardDma::Trigger(uint32_t channel)
{
    if (channel >= kChannels)
        return FrameOutcome::Lost;
    Raise(channel, kTriggerStart);
    FrameOutcome outcome = TimedAs(channel, CameraTiming::Triggered) ? PushFrame(channel) : FrameOutcome::NoFrame;
    Raise(channel, kTriggerEnd);
    return outcome;
}

void BoardDma::Raise(uint32_t channel, uint32_t events)
{
    if (events != 0)
        board_.RaiseEvents(events << (16 * channel));
}

std::vector<std::string> BoardDma::Faults()
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    return faults_;
}

} // namespace qvl::sim
