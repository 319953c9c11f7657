// PCI functions, register windows and interrupt lines.
#include "pci.h"

#include "faults.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

namespace qvl::sim {

// ---------------------------------------------------------------------------
// Interrupt thread
// ---------------------------------------------------------------------------
struct InterruptThread::State {
    // Guards the queue, busy and stopping; the thread drops it while a routine runs, so Post from
    // that routine or from other threads does not block.
    std::mutex lock;
    std::condition_variable wake;
    // Signalled when the queue empties after a service; Drain waits on it.
    std::condition_variable idle;
    std::deque<std::shared_ptr<InterruptLine>> raised;
    // True while a popped line is serviced outside the lock, so Drain does not return while the
    // last line's routine is still running.
    bool busy = false;
    bool stopping = false;
    std::thread thread;

    void Run()
    {
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            // After Stop the loop keeps servicing what is already queued and returns only once the
            // queue is empty, so lines raised before Stop are still serviced.
            wake.wait(l, [&] { return stopping || !raised.empty(); });
            if (raised.empty()) return;
            auto line = std::move(raised.front());
            raised.pop_front();
            busy = true;
            // Service may post the same line again through PostLevelLocked, which takes this lock
            // in Post, so it must run unlocked.
            l.unlock();
            line->Service();
            // The reference is dropped before relocking, so a line whose last owner was this queue
            // entry is destroyed outside the lock.
            line.reset();
            l.lock();
            busy = false;
            if (raised.empty()) idle.notify_all();
        }
    }
};

InterruptThread::InterruptThread() : state_(std::make_unique<State>())
{
    // The thread holds a raw State pointer; the destructor calls Stop, which joins the thread
    // before state_ is freed.
    state_->thread = std::thread([s = state_.get()] { s->Run(); });
}

InterruptThread::~InterruptThread() { Stop(); }

void InterruptThread::Post(std::shared_ptr<InterruptLine> line)
{
    std::lock_guard<std::mutex> l(state_->lock);
    if (state_->stopping) return;
    state_->raised.push_back(std::move(line));
    state_->wake.notify_one();
}

void InterruptThread::Stop()
{
    {
        std::lock_guard<std::mutex> l(state_->lock);
        state_->stopping = true;
        state_->wake.notify_one();
    }
    // A Stop called from a routine on the interrupt thread cannot join its own thread, because
    // joining oneself throws.
    if (state_->thread.joinable() && state_->thread.get_id() != std::this_thread::get_id()) state_->thread.join();
}

void InterruptThread::Drain()
{
    std::unique_lock<std::mutex> l(state_->lock);
    // Returns at once when nothing is queued or running; otherwise it waits for the notify in Run.
    state_->idle.wait(l, [&] { return state_->raised.empty() && !state_->busy; });
}

// ---------------------------------------------------------------------------
// Interrupt line
// ---------------------------------------------------------------------------
void InterruptLine::Connect(ServiceRoutine isr)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    isr_ = std::move(isr);
}

void InterruptLine::Disconnect()
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    isr_ = nullptr;
}

void InterruptLine::Raise()
{
    // A dropped raise never reaches the queue, so no routine runs for it.
    if (FaultStrikes(Fault::Interrupt)) return;
    thread_->Post(shared_from_this());
}

void InterruptLine::SetLevel(bool asserted)
{
    std::lock_guard<std::mutex> l(levelLock_);
    asserted_ = asserted;
    if (!asserted_) return;
    // A new assertion clears the unclaimed count, so a line that gave up after kUnclaimedServices
    // services is posted again.
    unclaimed_ = 0;
    if (servicing_) setInService_ = true;
    PostLevelLocked();
}

bool InterruptLine::Asserted()
{
    std::lock_guard<std::mutex> l(levelLock_);
    return asserted_;
}

void InterruptLine::PostLevelLocked()
{
    // At most one service of the level is queued or running at a time.
    if (posted_) return;
    posted_ = true;
    thread_->Post(shared_from_this());
}

void InterruptLine::Synchronize(const std::function<void()>& fn)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    fn();
}

void InterruptLine::Service()
{
    WaitWhileInterruptsHeld();
    bool level = false;
    {
        std::lock_guard<std::mutex> l(levelLock_);
        // A queue entry counts as the level's service only if one is posted and none is running;
        // an entry from Raise that arrives while a level service runs gets level false and runs as
        // a plain raise.
        level = posted_ && !servicing_;
        servicing_ = level;
        setInService_ = false;
    }
    // A dropped service of the level runs no routine; a dropped raise is
    // lost at the raise.
    const bool dropped = level && FaultStrikes(Fault::Interrupt);
    bool ran = false, claimed = false;
    if (!dropped) {
        std::lock_guard<std::recursive_mutex> l(lock_);
        if (isr_) {
            claimed = isr_();
            ran = true;
            ++serviced_;
        }
    }
    // Raise entries leave posted_ and the unclaimed count untouched.
    if (!level) return; // a raise, not a service of the level
    std::lock_guard<std::mutex> l(levelLock_);
    servicing_ = false;
    posted_ = false;
    // A dropped service counts as run and unclaimed, so it still advances the count.
    if (ServiceAgainLocked(ran || dropped, claimed)) PostLevelLocked();
}

bool InterruptLine::ServiceAgainLocked(bool ran, bool claimed)
{
    // A lowered line, or one with no routine connected, is not serviced again until the next
    // SetLevel(true).
    if (!asserted_ || !ran) return false;
    // A setting of the level while the routine ran is an event it may not
    // have seen (one that came after a status read that failed, say).
    if (claimed || setInService_)
        unclaimed_ = 0;
    else
        ++unclaimed_;
    // With kUnclaimedServices 8, the eighth unclaimed service in a row makes the count 8 and the
    // line stops being serviced.
    return unclaimed_ < kUnclaimedServices;
}

// ---------------------------------------------------------------------------
// PCI function
// ---------------------------------------------------------------------------
namespace {
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
} // namespace

PciFunction::PciFunction(const PciIdentity& identity, uint32_t busNumber, bool express,
                         std::shared_ptr<InterruptThread> interrupts)
    : identity_(identity), express_(express), windowBase_(0xF0000000ull - (uint64_t)busNumber * 0x2000000ull),
      irq_(std::make_shared<InterruptLine>(std::move(interrupts)))
{
    uint8_t* c = config_.data();
    Put16(c + 0x00, identity.vendorId);
    Put16(c + 0x02, identity.deviceId);
    Put16(c + 0x04, 0x0006);     // memory space, bus master
    Put32(c + 0x08, 0x04800001); // multimedia controller, revision 1
    Put32(c + 0x10, static_cast<uint32_t>(windowBase_));
    Put16(c + 0x2C, identity.subsystemVendorId);
    Put16(c + 0x2E, identity.subsystemId);
    c[0x3C] = static_cast<uint8_t>(16 + busNumber); // interrupt line
    c[0x3D] = 1;                                    // INTA
}

uint32_t PciFunction::WindowSize() const { return model_ ? model_->WindowSize() : 0; }

bool PciFunction::Admit(uint32_t offset, unsigned width)
{
    // Until a model is attached, every register access fails.
    if (!model_ || (width != 1 && width != 2 && width != 4)) return false;
    // Summed in 64 bits so an offset near 0xFFFFFFFF cannot wrap. With a 0x1000-byte window,
    // offset 0xFFE and width 4 ends at 0x1002 and is refused.
    uint64_t end = static_cast<uint64_t>(offset) + width;
    if (end > model_->WindowSize()) return false;
    return !FaultStrikes(Fault::RegisterAccess);
}

bool PciFunction::RegisterRead(uint32_t offset, unsigned width, uint32_t& value)
{
    if (!Admit(offset, width)) return false;
    value = model_->Read(offset, width);
    return true;
}

bool PciFunction::RegisterWrite(uint32_t offset, unsigned width, uint32_t value)
{
    if (!Admit(offset, width)) return false;
    model_->Write(offset, width, value);
    return true;
}

bool PciFunction::InConfig(uint32_t offset, unsigned width) const
{
    return (width == 1 || width == 2 || width == 4) && uint64_t(offset) + width <= config_.size();
}

bool PciFunction::ConfigRead(uint32_t offset, unsigned width, uint32_t& value)
{
    if (!InConfig(offset, width)) return false;
    std::lock_guard<std::mutex> l(configLock_);
    // Zeroed first, so a 1- or 2-byte read leaves no stale bytes in the rest of value.
    value = 0;
    std::memcpy(&value, config_.data() + offset, width);
    return true;
}

bool PciFunction::ConfigWrite(uint32_t offset, unsigned width, uint32_t value)
{
    if (!InConfig(offset, width)) return false;
    // Any write starting in the first four bytes reports success and stores nothing, even the part
    // of it that reaches past byte 3.
    if (offset < 4) return true; // identity is read-only
    std::lock_guard<std::mutex> l(configLock_);
    std::memcpy(config_.data() + offset, &value, width);
    return true;
}

std::array<uint8_t, 64> PciFunction::ConfigHeader()
{
    std::lock_guard<std::mutex> l(configLock_);
    std::array<uint8_t, 64> h;
    std::memcpy(h.data(), config_.data(), h.size());
    return h;
}

void PciFunction::RestoreConfigHeader(const std::array<uint8_t, 64>& header)
{
    std::lock_guard<std::mutex> l(configLock_);
    // Bytes 0 to 3 are skipped for the same reason, so a restore never changes the vendor and
    // device ids.
    std::memcpy(config_.data() + 4, header.data() + 4, header.size() - 4);
}

} // namespace qvl::sim
