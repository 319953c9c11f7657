// The acquisition side of a second-family board (see board_family2_acq.h).
#include "board_family2_acq.h"

#include <algorithm>

namespace qvl::sim {

namespace {

// How late a frame clock's tick may come before the frames of the periods
// it missed are lost (as on the first family's board).
constexpr uint32_t kLateWindowMs = 250;
// A late tick replays as frames either this many missed periods or as many as fit in
// kLateWindowMs, whichever is more; the rest are skipped. For example, a 20 ms period keeps max(4,
// 250 / 20 = 12) = 12, and a 100 ms period keeps max(4, 2) = 4.
constexpr uint64_t kLateFrames = 4;

} // namespace

// An unknown model gives ~0u, which callers can tell apart from a known model with no links (0).
uint32_t Family2ModelLinks(const std::string& model, uint16_t subsystemId)
{
    static const struct {
        const char* model;
        uint32_t links;
    } kModels[] = {{"TW-KST-TEAK-2PE8", 0xF},
                   {"TW-KST-SPRUCE-2PE8", 0x5},
                   {"TW-KST-ROWAN-2PE8", 0x1},
                   {"TW-KST-OAK-2PE8", 0x0},
                   {"TW-KST-PINE-2PE8", 0x0}};
    // With no model, only the CoaXPress subsystem id gives all four links; any other id gives
    // none.
    if (model.empty()) return subsystemId == kFamily2CxpSubsystemId ? 0xFu : 0u;
    for (const auto& m : kModels)
        if (model == m.model) return m.links;
    return ~0u;
}

// links_ reads the firmware version through storage on each call, so later writes to register 0x4
// are seen. control_ is built from links_, so links_ must be declared before it.
Family2Acquisition::Family2Acquisition(const BoardConfig& config, uint32_t boardLinks,
                                       std::shared_ptr<PhysicalMemory> memory, Storage storage)
    : section_(config.section), storage_(std::move(storage)), memory_(std::move(memory)),
      links_(boardLinks, [this] { return storage_.peek(kFirmwareVersion); }), control_(links_)
{
    // The channels live in a deque: Channel holds a mutex and cannot move, and emplace_back on a
    // deque leaves existing elements in place.
    for (uint32_t c = 0; c < kChannels; ++c) channels_.emplace_back(*memory_);
    // Only a board with links gets the default firmware, and only while storage still reads 0
    // there, so a nonzero value already stored is kept.
    if (boardLinks != 0 && storage_.peek(kFirmwareVersion) == 0) storage_.poke(kFirmwareVersion, kDefaultFirmware);
    // A link camera is attached only when both its CoaXPress settings and channel 0's camera
    // exist. It takes channel 0's size and depth, matching HasCxpCamera, which ties it to channel
    // 0.
    if (config.cxpCamera && config.cameras[0]) {
        const CameraConfig& image = *config.cameras[0];
        links_.Attach(std::make_unique<qvl::sim::CxpCamera>(*config.cxpCamera, image.width, image.height, image.bits));
    }
    // This runs after the attach because a free-run clock started here calls PushFrame, which asks
    // the links whether channel 0 is streaming.
    for (uint32_t c = 0; c < kChannels; ++c)
        if (config.cameras[c]) Configure(c, *config.cameras[c]);
}

Family2Acquisition::~Family2Acquisition() { Stop(); }

// Each clock's Stop deletes its timer and joins its thread, so no tick is running once this
// returns.
void Family2Acquisition::Stop()
{
    for (FrameClock& clock : clocks_) clock.Stop();
}

// The links and control channel get the offset first, under cxpLock_. After that, only the engine
// word of either channel answers: 0x40000 and 0x40100 pass the mask, and 0x40100 / 0x100 & 1 gives
// channel 1. Bit 0 of the stored word is replaced by the live running state, so an engine stopped
// by its program's end or a fault reads bit 0 clear.
bool Family2Acquisition::Read(uint32_t offset, uint32_t& value)
{
    {
        std::lock_guard<std::mutex> hold(cxpLock_);
        if (links_.Read(offset, value) || control_.Read(offset, value)) return true;
    }
    if ((offset & ~kChannelStride) != kEngine) return false;
    const uint32_t channel = offset / kChannelStride & 1;
    value = (storage_.peek(offset) & ~kRunBit) | (Running(channel) ? kRunBit : 0u);
    return true;
}

bool Family2Acquisition::Write(uint32_t offset, uint32_t value)
{
    {
        std::lock_guard<std::mutex> hold(cxpLock_);
        if (links_.Write(offset, value) || control_.Write(offset, value)) return true;
    }
    if ((offset & ~kChannelStride) != kEngine) return false;
    // The word is stored first, so bits 3 and 4 read back as written.
    storage_.poke(offset, value);
    WriteEngine(offset / kChannelStride & 1, value);
    return true;
}

// The program address is taken from storage when the word is written, so both halves must be
// written before the start.
void Family2Acquisition::WriteEngine(uint32_t channel, uint32_t value)
{
    const uint32_t base = channel * kChannelStride;
    const uint64_t pc = storage_.peek(base + kProgramLow) | uint64_t(storage_.peek(base + kProgramHigh)) << 32;
    Channel& c = channels_[channel];
    std::lock_guard<std::mutex> hold(c.lock);
    // A start needs bit 0 clear in the previously written word; c.running is not consulted.
    // Writing 0x1 twice starts the engine only once.
    const bool start = (value & kRunBit) && !(c.engineWord & kRunBit);
    c.engineWord = value;
    // The stop bit wins: 0x5 stops the engine.
    if ((value & kStopBit) || !(value & kRunBit)) {
        c.running = false;
    } else if (start) {
        c.running = true;
        c.pc = pc;
        // The missing camera is reported once per channel; nothing clears noCameraNoted
        // afterwards.
        if (!c.camera.Present() && !c.noCameraNoted) {
            c.noCameraNoted = true;
            SayNoCamera(section_, channel);
        }
    }
}

void Family2Acquisition::SetEventSink(EventSink sink)
{
    std::lock_guard<std::mutex> hold(sinkLock_);
    sink_ = std::move(sink);
}

bool Family2Acquisition::Configure(uint32_t channel, const CameraConfig& config)
{
    if (channel >= kChannels) return false;
    clocks_[channel].Stop(); // its tick takes the channel's lock
    {
        std::lock_guard<std::mutex> hold(channels_[channel].lock);
        channels_[channel].camera.Configure(config);
    }
    // Only free-run timing starts a clock. Other timings leave the clock stopped and return true,
    // and frames then come only from PushFrame calls.
    if (config.timing != CameraTiming::FreeRun) return true;
    const uint32_t periodMs = config.PeriodMs();
    // periods is at least 1. With a 20 ms period and 20 periods: missed is 19, 12 frames are
    // pushed, 7 are skipped on the camera's counter with one frame-lost event, then the current
    // frame is pushed, so the counter advances by 20.
    return clocks_[channel].Start(periodMs, [this, channel, periodMs](uint64_t periods) {
        const uint64_t missed = periods - 1;
        const uint64_t kept = std::min<uint64_t>(missed, std::max<uint64_t>(kLateFrames, kLateWindowMs / periodMs));
        for (uint64_t i = 0; i < kept; ++i) PushFrame(channel);
        if (missed > kept) {
            {
                std::lock_guard<std::mutex> hold(channels_[channel].lock);
                channels_[channel].camera.SkipFrames(missed - kept);
            }
            Raise(channel, kFrameLost);
        }
        PushFrame(channel);
    });
}

bool Family2Acquisition::Running(uint32_t channel)
{
    if (channel >= kChannels) return false;
    std::lock_guard<std::mutex> hold(channels_[channel].lock);
    return channels_[channel].running;
}

// Only channel 0 with a link camera depends on the links; any other channel counts as always
// streaming.
bool Family2Acquisition::Streaming(uint32_t channel)
{
    if (!HasCxpCamera(channel)) return true;
    std::lock_guard<std::mutex> hold(cxpLock_);
    return links_.Streaming();
}

// The registers and the streaming state are read before the channel lock is taken, so cxpLock_ and
// the channel lock are never held together here. Events are raised after the lock is released.
Family2Acquisition::FrameOutcome Family2Acquisition::PushFrame(uint32_t channel)
{
    if (channel >= kChannels) return FrameOutcome::NoFrame;
    const uint32_t base = channel * kChannelStride;
    StreamRegisters regs;
    regs.channel = channel;
    regs.roiStart = storage_.peek(base + kRoiStart);
    regs.roiSize = storage_.peek(base + kRoiSize);
    regs.transferBytes = kTransferBytes;
    const bool streaming = Streaming(channel);
    uint32_t events = 0;
    FrameOutcome outcome;
    {
        Channel& c = channels_[channel];
        std::lock_guard<std::mutex> hold(c.lock);
        if (!c.camera.Present()) return FrameOutcome::NoFrame;
        if (!streaming) {
            c.camera.SkipFrame(); // lost on the cable: the board never sees it
            return FrameOutcome::Lost;
        }
        outcome = Capture(channel, regs, events);
    }
    Raise(channel, events);
    return outcome;
}

// This runs under the channel's lock. A frame reaching a stopped engine still advances the camera
// counter and gives a frame-lost event. The shaped stream feeds the engine as many bytes as each
// descriptor asks for.
Family2Acquisition::FrameOutcome Family2Acquisition::Capture(uint32_t channel, const StreamRegisters& regs,
                                                             uint32_t& events)
{
    Channel& c = channels_[channel];
    if (!c.running) {
        c.camera.SkipFrame();
        events = kFrameLost;
        return FrameOutcome::Lost;
    }
    ShapeStream(c.camera.NextLines(), regs, c.shaped);
    ShapedStream::Reader reader(c.shaped);
    DmaEngine::Result r =
        c.engine.RunBuffer(c.pc, true, [&reader](uint8_t* data, uint32_t length) { reader.Read(data, length); });
    // A fault stops the engine and records the message with its channel, but raises no event.
    if (r.stop == DmaEngine::Stop::Fault) {
        c.running = false;
        std::lock_guard<std::mutex> hold(faultsLock_);
        faults_.push_back("channel " + std::to_string(channel) + ": " + r.fault);
        return FrameOutcome::Fault;
    }
    events = kBufferComplete;
    // The program's end completes the buffer and stops the engine. A chain jump instead moves pc
    // so the next frame runs the next program.
    if (r.stop == DmaEngine::Stop::End) {
        c.running = false;
        return FrameOutcome::Ended;
    }
    c.pc = r.next;
    return FrameOutcome::Completed;
}

// The sink is copied out under sinkLock_ and called without it.
void Family2Acquisition::Raise(uint32_t channel, uint32_t events)
{
    if (events == 0) return;
    EventSink sink;
    {
        std::lock_guard<std::mutex> hold(sinkLock_);
        sink = sink_;
    }
    if (sink) sink(channel, events);
}

// Returns a copy, taken under faultsLock_.
std::vector<std::string> Family2Acquisition::Faults()
{
    std::lock_guard<std::mutex> hold(faultsLock_);
    return faults_;
}

} // namespace qvl::sim
