// Device object of the older first-family driver.
#pragma once

#include "qvldrv.h"
#include "sim/machine.h"

#include <cda_ioctl.h>

#include <deque>
#include <mutex>

namespace qvl::qvldrv {

// One device per first-family board. Dispatch runs control codes one at a time, gated by a claim
// that belongs to one file object. Memory locks and the claim are tied to that file and ended by
// Cleanup. Board interrupts and EVENT_PUT feed a bounded ring that a single parked event request
// drains.
class QvlDevice : public dev::Device {
public:
    QvlDevice(std::shared_ptr<sim::Board> board, std::shared_ptr<sim::PhysicalMemory> memory);
    ~QvlDevice() override;

    DWORD Create(dev::FileObject* file) override;
    void Cleanup(dev::FileObject* file) override;
    void Close(dev::FileObject* file) override;
    void Dispatch(const dev::RequestPtr& request) override;

    void Disconnect();

private:
    // One pinned range: the file that locked it, so Cleanup can release it, and the start address
    // that Unlock searches by.
    struct LockRecord {
        dev::FileObject* file;
        uint64_t address;
        uint64_t length;
    };

    // Result of a control code: a Win32 error and the byte count given to Complete.
    struct Answer {
        DWORD error;
        size_t information;
    };

    Answer Control(const dev::RequestPtr& request);
    Answer DeviceInfo(dev::Request& request);
    Answer Claim(dev::Request& request);
    Answer RegList(dev::Request& request);
    Answer Lock(dev::Request& request);
    Answer Unlock(dev::Request& request);
    Answer EventPut(dev::Request& request);
    Answer CommPorts(dev::Request& request);
    bool ParkEvent(const dev::RequestPtr& request, Answer& answer);
    bool RunEntry(CdaRegListEntry& entry, DWORD& error);

    bool ServiceInterrupt();
    bool PutEvent(const CdaEventWords& event);
    void MarkLostEvents();
    void CancelParked(const dev::RequestPtr& request);
    void UnlockRecord(const LockRecord& record);

    std::shared_ptr<sim::Board> board_;
    std::shared_ptr<sim::PhysicalMemory> memory_;
    // Copy of the first 64 config-header bytes, taken at construction.
    std::array<uint8_t, 64> savedConfig_;
    std::mutex queueLock_; // the sequential control queue
    std::mutex lock_;      // claim, locks, event ring, parked request
    // File holding the claim, or nullptr when unclaimed.
    dev::FileObject* owner_ = nullptr;
    std::vector<LockRecord> locks_;
    // Oldest event at the front, never more than kEventRingSize entries.
    std::deque<CdaEventWords> ring_;
    // At most one waiting event request. It is empty whenever the ring has entries to hand out.
    dev::RequestPtr parked_;
    // Read on the interrupt thread and changed only inside Interrupt().Synchronize.
    bool eventsEnabled_ = true;
};

} // namespace qvl::qvldrv
