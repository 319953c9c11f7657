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
        if (Family1Board* model = board->Family1())
            g_registry[board.get()] = BoardDma::Attach(*model, machine.SharedMemory(), board->pci->IsExpress());
}

void Unload(Machine& machine)
{
    std::lock_guard<std::mutex> l(g_registryLock);
    for (const auto& board : machine.Boards())
        g_registry.erase(board.get());
}

const bool g_registered = (RegisterDriver({"board_dma", &Load, &Unload}), true);

} // namespace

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

std::shared_ptr<BoardDma> BoardDma::Attach(Family1Board& board, std::shared_ptr<PhysicalMemory> memory, bool wide)
{
    auto dma = std::make_shared<BoardDma>(board, std::move(memory), wide);
    // The board's hooks own the object: it lives as long as the board.
    for (uint32_t c = 0; c < kChannels; ++c)
        dma->InstallHooks(dma, c);
    return dma;
}

void BoardDma::InstallHooks(const std::shared_ptr<BoardDma>& self, uint32_t channel)
{
    // Both registers pass their accesses on to what lies under them (other
    // parts of the model keep their logs and images); the engine owns the
    // running bit of the control register's read side.
    const uint32_t control = channel * kChannelStride + kControl;
    Family1Board::Hook hook;
    hook.read = [self, control, channel](uint32_t offset) {
        uint32_t under = self->board_.ReadUnder(control, control, offset);
        return (under & ~1u) | (self->Running(channel) ? 1u : 0u);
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
    const uint32_t abort = channel * kChannelStride + kAbort;
    Family1Board::Hook stop;
    stop.read = [self, abort](uint32_t offset) { return self->board_.ReadUnder(abort, abort, offset); };
    stop.write = [self, abort, channel](uint32_t offset, uint32_t value, uint32_t mask) {
        self->board_.WriteUnder(abort, abort, offset, value, mask);
        if ((value & mask) & 0x10003u) {
            std::lock_guard<std::recursive_mutex> l(self->lock_);
            self->channels_[channel].running = false;
        }
    };
    board_.AddHook(abort, abort, stop);
}

void BoardDma::WriteControl(uint32_t channel, uint32_t value)
{
    const uint32_t base = channel * kChannelStride;
    // Called under the board's register lock: the program address
    // registers are read before this object's lock is taken.
    uint64_t pc = board_.Peek(base + kProgramLow);
    if (wide_)
        pc |= uint64_t(board_.Peek(base + kProgramHigh)) << 32;
    std::lock_guard<std::recursive_mutex> l(lock_);
    Channel& c = channels_[channel];
    bool start = (value & 1u) && !(c.control & 1u) && !c.running;
    c.control = value;
    if (value & 4u || !(value & 1u))
        c.running = false;
    else if (start) {
        c.running = true;
        c.pc = pc;
    }
}

bool BoardDma::Running(uint32_t channel)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    return channel < kChannels && channels_[channel].running;
}

std::vector<uint8_t> BoardDma::RegionStream(uint32_t channel, const CameraFrame& frame)
{
    const uint32_t base = channel * kChannelStride;
    StreamRegisters regs;
    regs.channel = channel;
    regs.roiStart = board_.Peek(base + kRoiStart);
    regs.roiSize = board_.Peek(base + kRoiSize);
    regs.control = board_.Peek(base + 0x08);
    regs.dataPath = board_.Peek(base + 0x20);
    regs.tapConfig = (board_.Peek(0x13C) >> (16 * channel)) & 0xFFFF;
    return ShapeStream(frame, regs);
}

BoardDma::FrameOutcome BoardDma::PushFrame(uint32_t channel)
{
    if (channel >= kChannels)
        return FrameOutcome::Lost;
    CameraFrame frame;
    {
        std::lock_guard<std::recursive_mutex> l(lock_);
        frame = channels_[channel].camera.NextFrame();
    }
    std::vector<uint8_t> stream = RegionStream(channel, frame);
    FrameOutcome outcome;
    {
        std::lock_guard<std::recursive_mutex> l(lock_);
        Channel& c = channels_[channel];
        if (!c.running)
            return FrameOutcome::Lost;
        size_t at = 0;
        auto source = [&](uint8_t* data, uint32_t length) {
            size_t take = std::min<size_t>(length, stream.size() - at);
            std::memcpy(data, stream.data() + at, take);
            at += take;
        };
        DmaEngine::Result r = c.engine.RunBuffer(c.pc, wide_, source);
        if (r.stop == DmaEngine::Stop::Fault) {
            c.running = false;
            faults_.push_back("channel " + std::to_string(channel) + ": " + r.fault);
            return FrameOutcome::Fault;
        }
        if (r.stop == DmaEngine::Stop::End)
            c.running = false;
        else
            c.pc = r.next;
        outcome = r.stop == DmaEngine::Stop::End ? FrameOutcome::Ended : FrameOutcome::Completed;
    }
    board_.RaiseEvents(kBufferComplete << (16 * channel));
    return outcome;
}

std::vector<std::string> BoardDma::Faults()
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    return faults_;
}

} // namespace qvl::sim
