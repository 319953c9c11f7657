// PCI functions of the simulated machine: identity and configuration space,
// a register window whose accesses call the board model, and an interrupt
// line whose service routine runs on the machine's interrupt thread.
#pragma once

#include "device_io.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace qvl::sim {

// The machine's interrupt thread: runs the service routines of raised
// lines one at a time, in the order raised.
class QVL_PLAT_CXX InterruptThread {
public:
    InterruptThread();
    ~InterruptThread();
    void Post(std::shared_ptr<class InterruptLine> line);
    // Ends the thread after the lines already raised; later raises are lost.
    void Stop();
    // Waits until every line raised so far has been serviced (for tests).
    void Drain();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A board raises its line; the connected service routine then runs on the
// machine's interrupt thread under the line's interrupt lock. A raise while
// nothing is connected, or one dropped by fault injection, is lost.
//
// A board whose line is level-triggered, as a PCI board's is, sets its level
// instead: the line is asserted while the board has an enabled event
// pending, and an asserted line is serviced, one service at a time, until the
// board lowers it: a service that leaves it asserted, claimed or not, is
// followed by another. A service dropped by fault injection runs no routine
// and counts as one nobody claimed. A line nobody claims through
// kUnclaimedServices services in a row waits for the board's next setting of
// its level (as a system stops servicing a line that stays asserted
// unclaimed); a service during which the level was set starts that count
// again. A line with no routine connected waits likewise.
class QVL_PLAT_CXX InterruptLine : public std::enable_shared_from_this<InterruptLine> {
public:
    static constexpr unsigned kUnclaimedServices = 8;
    using ServiceRoutine = std::function<bool()>;
    explicit InterruptLine(std::shared_ptr<InterruptThread> thread) : thread_(std::move(thread)) { }
    void Connect(ServiceRoutine isr);
    void Disconnect();
    void Raise();
    void SetLevel(bool asserted);
    bool Asserted();
    // Runs fn under the interrupt lock (a driver's synchronize routine).
    void Synchronize(const std::function<void()>& fn);
    // Called by the interrupt thread.
    void Service();
    uint64_t ServicedCount() const { return serviced_; }

private:
    // Under levelLock_: posts a service of the asserted line unless one
    // waits or runs.
    void PostLevelLocked();
    // Under levelLock_: after a service of the level, whether the line is
    // serviced again.
    bool ServiceAgainLocked(bool ran, bool claimed);

    std::shared_ptr<InterruptThread> thread_;
    std::recursive_mutex lock_;
    ServiceRoutine isr_;
    std::atomic<uint64_t> serviced_{0};
    std::mutex levelLock_;
    bool asserted_ = false;
    bool posted_ = false;       // a service of the asserted line waits or runs
    bool servicing_ = false;    // the routine runs that service now
    bool setInService_ = false; // the level was set while it ran
    unsigned unclaimed_ = 0;    // services in a row nobody claimed
};

// What a board does with the accesses to its register window. Width is 1,
// 2 or 4 bytes; the window has already checked the bounds.
class QVL_PLAT_CXX BoardModel {
public:
    virtual ~BoardModel() = default;
    virtual uint32_t WindowSize() const = 0;
    virtual uint32_t Read(uint32_t offset, unsigned width) = 0;
    virtual void Write(uint32_t offset, unsigned width, uint32_t value) = 0;
    // Stops the board's clocks and timers: nothing happens on the board by
    // itself after it returns (the machine's shutdown calls it first).
    virtual void Stop() { }
};

struct PciIdentity {
    uint16_t vendorId;
    uint16_t deviceId;
    uint16_t subsystemVendorId;
    uint16_t subsystemId;
};

class QVL_PLAT_CXX PciFunction {
public:
    PciFunction(const PciIdentity& identity, uint32_t busNumber, bool express,
                std::shared_ptr<InterruptThread> interrupts);

    const PciIdentity& Identity() const { return identity_; }
    bool IsExpress() const { return express_; }
    uint64_t WindowBusAddress() const { return windowBase_; }
    uint32_t WindowSize() const;

    void AttachModel(std::shared_ptr<BoardModel> model) { model_ = std::move(model); }
    BoardModel* Model() const { return model_.get(); }

    // Register window: false for an access outside the window (whole
    // width), a width other than 1, 2 or 4, or one failed by injection.
    bool RegisterRead(uint32_t offset, unsigned width, uint32_t& value);
    bool RegisterWrite(uint32_t offset, unsigned width, uint32_t value);

    // Configuration space (256 bytes); false outside it.
    bool ConfigRead(uint32_t offset, unsigned width, uint32_t& value);
    bool ConfigWrite(uint32_t offset, unsigned width, uint32_t value);
    std::array<uint8_t, 64> ConfigHeader();
    void RestoreConfigHeader(const std::array<uint8_t, 64>& header);

    InterruptLine& Interrupt() { return *irq_; }

private:
    bool Admit(uint32_t offset, unsigned width);
    // Whether the access lies wholly inside configuration space.
    bool InConfig(uint32_t offset, unsigned width) const;

    PciIdentity identity_;
    bool express_;
    uint64_t windowBase_;
    std::mutex configLock_;
    std::array<uint8_t, 256> config_{};
    std::shared_ptr<BoardModel> model_;
    std::shared_ptr<InterruptLine> irq_;
};

} // namespace qvl::sim
