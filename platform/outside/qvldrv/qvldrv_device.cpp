// Control codes of the older first-family driver.
#include "qvldrv_device.h"

#include "sim/faults.h"

#include <algorithm>
#include <cstring>

namespace qvl::qvldrv {

namespace {

// memcpy reads a T at any byte offset without alignment or aliasing trouble. The caller must make
// sure at + sizeof(T) fits in the buffer, because nothing here checks it.
template <typename T> T Get(const std::vector<uint8_t>& b, size_t at)
{
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// Counterpart of Get. It writes T's bytes at the offset, and the caller ensures they fit.
template <typename T> void Set(std::vector<uint8_t>& b, size_t at, T v) { std::memcpy(b.data() + at, &v, sizeof v); }

// These three codes work without a claim, so any opener can query the board, read its port names
// and make the claim itself.
bool NeedsClaim(DWORD code)
{
    return code != CDA_IOCTL_DEVICEINFO && code != CDA_IOCTL_QVL_COMM_PORTS && code != CDA_IOCTL_CLAIM;
}

bool HasAll(uint32_t op, uint32_t bits) { return (op & bits) == bits; }

// Counts the pages from the first byte's page to the last byte's page, inclusive. Two bytes
// straddling a page boundary touch 2 pages, and an empty range touches none.
uint64_t PagesTouched(uint64_t address, uint64_t length)
{
    if (length == 0) return 0;
    return (address + length - 1) / sim::kPageSize - address / sim::kPageSize + 1;
}

} // namespace

// The config header is copied once, here, and CONFIG_RESTORE writes that copy back. The interrupt
// handler captures this, so it must be disconnected before the object goes away.
QvlDevice::QvlDevice(std::shared_ptr<sim::Board> board, std::shared_ptr<sim::PhysicalMemory> memory)
    : board_(std::move(board)), memory_(std::move(memory)), savedConfig_(board_->pci->ConfigHeader())
{
    board_->pci->Interrupt().Connect([this] { return ServiceInterrupt(); });
}

QvlDevice::~QvlDevice() { Disconnect(); }

void QvlDevice::Disconnect() { board_->pci->Interrupt().Disconnect(); }

DWORD QvlDevice::Create(dev::FileObject*) { return ERROR_SUCCESS; }

// Ends the file's claim and collects its locks newest first. They are removed from locks_ under
// lock_, but the memory is unpinned only after lock_ is released.
void QvlDevice::Cleanup(dev::FileObject* file)
{
    std::vector<LockRecord> mine;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (owner_ == file) owner_ = nullptr;
        for (auto it = locks_.rbegin(); it != locks_.rend(); ++it)
            if (it->file == file) mine.push_back(*it);
        locks_.erase(std::remove_if(locks_.begin(), locks_.end(), [&](auto& r) { return r.file == file; }),
                     locks_.end());
    }
    for (const LockRecord& r : mine) UnlockRecord(r);
}

void QvlDevice::Close(dev::FileObject*) { }

// queueLock_ makes control requests run one after another per device. Any request that is not a
// control request is answered ERROR_INVALID_FUNCTION.
void QvlDevice::Dispatch(const dev::RequestPtr& request)
{
    Answer answer{ERROR_INVALID_FUNCTION, 0};
    if (request->Kind() == dev::RequestKind::Control) {
        std::lock_guard<std::mutex> queue(queueLock_);
        if (request->Code() == CDA_IOCTL_EVENT) {
            if (ParkEvent(request, answer)) return; // kept; completes with the next event or at cancel
        } else
            answer = Control(request);
    }
    request->Complete(answer.error, answer.information);
}

// Apart from the three codes of NeedsClaim, a request from any file other than the current owner
// gets ERROR_BUSY. This includes requests made while nobody holds the claim.
QvlDevice::Answer QvlDevice::Control(const dev::RequestPtr& request)
{
    dev::Request& r = *request;
    if (NeedsClaim(r.Code())) {
        std::lock_guard<std::mutex> l(lock_);
        if (owner_ != r.File()) return {ERROR_BUSY, 0};
    }
    switch (r.Code()) {
    case CDA_IOCTL_DEVICEINFO:
        return DeviceInfo(r);
    case CDA_IOCTL_CLAIM:
        return Claim(r);
    case CDA_IOCTL_REGLIST:
        return RegList(r);
    case CDA_IOCTL_MEMORY_LOCK:
    case CDA_IOCTL_MEMORY_LOCK_RISC:
    case CDA_IOCTL_MEMORY_LOCK_DMA:
        return Lock(r);
    case CDA_IOCTL_MEMORY_UNLOCK:
        return Unlock(r);
    case CDA_IOCTL_MEMORY_FLUSH_RISC:
    case CDA_IOCTL_MEMORY_FLUSH_DMA:
        return {ERROR_SUCCESS, 0};
    case CDA_IOCTL_CONFIG_RESTORE:
        board_->pci->RestoreConfigHeader(savedConfig_);
        return {ERROR_SUCCESS, 0};
    case CDA_IOCTL_EVENT_PUT:
        return EventPut(r);
    case CDA_IOCTL_EVENT_DISABLE:
    case CDA_IOCTL_EVENT_ENABLE:
        // Synchronize runs the change under the line's interrupt lock, so ServiceInterrupt never
        // reads the flag halfway through a change.
        board_->pci->Interrupt().Synchronize([&] { eventsEnabled_ = r.Code() == CDA_IOCTL_EVENT_ENABLE; });
        return {ERROR_SUCCESS, 0};
    case CDA_IOCTL_QVL_COMM_PORTS:
        return CommPorts(r);
    default:
        return {ERROR_GEN_FAILURE, 0}; // unsuccessful, as the acquisition driver answers
    }
}

QvlDevice::Answer QvlDevice::DeviceInfo(dev::Request& r)
{
    // The whole structure must fit. The answer's information is its size.
    if (r.OutLength() < sizeof(CdaDeviceInfo)) return {ERROR_INSUFFICIENT_BUFFER, 0};
    const sim::PciIdentity& id = board_->pci->Identity();
    CdaDeviceInfo info{};
    info.dwDriverVersion = kDriverVersion;
    info.dwKind = CDA_DEVICE_KIND_PCI;
    info.wDeviceId = id.deviceId;
    info.wVendorId = id.vendorId;
    info.wSubsystemVendorId = id.subsystemVendorId;
    info.wSubsystemId = id.subsystemId;
    std::memcpy(r.Out().data(), &info, sizeof info);
    return {ERROR_SUCCESS, sizeof info};
}

QvlDevice::Answer QvlDevice::Claim(dev::Request& r)
{
    // An injected claim fault answers as if another file held the claim.
    if (sim::FaultStrikes(sim::Fault::Claim)) return {ERROR_BUSY, 0};
    std::lock_guard<std::mutex> l(lock_);
    if (owner_ != nullptr) return {ERROR_BUSY, 0}; // also for a second claim by the owner
    owner_ = r.File();
    return {ERROR_SUCCESS, 0};
}

// Runs one entry in place. When several kind bits are set, write wins over read, and read wins
// over config read. Width 0 is accepted only for a no-op. A failing config read gives
// ERROR_GEN_FAILURE and any other failure gives ERROR_INVALID_PARAMETER, returned through error.
bool QvlDevice::RunEntry(CdaRegListEntry& e, DWORD& error)
{
    uint32_t op = e.dwOperation;
    unsigned width = CdaRegListWidth(op);
    sim::PciFunction& pci = *board_->pci;
    bool kind = (op & (CDA_OP_WRITE | CDA_OP_READ | CDA_OP_CONF_READ)) != 0;
    if (!kind) return true; // no operation
    if (width == 0) {
        if (HasAll(op, CDA_NO_OP)) return true;
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    bool ok;
    if (op & CDA_OP_WRITE)
        ok = pci.RegisterWrite(e.dwOffset, width, e.dwData);
    else if (op & CDA_OP_READ)
        ok = pci.RegisterRead(e.dwOffset, width, e.dwData);
    else
        ok = pci.ConfigRead(e.dwOffset, width, e.dwData);
    if (!ok)
        error = (op & CDA_OP_CONF_READ) && !(op & (CDA_OP_WRITE | CDA_OP_READ)) ? ERROR_GEN_FAILURE
                                                                                : ERROR_INVALID_PARAMETER;
    return ok;
}

QvlDevice::Answer QvlDevice::RegList(dev::Request& r)
{
    std::vector<uint8_t>& b = r.Out();
    // The buffer must hold at least one entry and only whole entries.
    if (b.empty() || b.size() % sizeof(CdaRegListEntry) != 0) return {ERROR_INVALID_PARAMETER, 0};
    DWORD error = ERROR_SUCCESS;
    // Each entry is copied back so read data reaches the caller. The loop stops at the first
    // failing entry, whose error is returned, yet the information is always the whole buffer size.
    for (size_t at = 0; at < b.size(); at += sizeof(CdaRegListEntry)) {
        auto entry = Get<CdaRegListEntry>(b, at);
        bool ok = RunEntry(entry, error);
        Set(b, at, entry);
        if (!ok) break;
    }
    return {error, b.size()};
}

QvlDevice::Answer QvlDevice::Lock(dev::Request& r)
{
    std::vector<uint8_t>& b = r.Out();
    if (b.size() < CDA_SG_HEADER_BYTES) return {ERROR_INVALID_PARAMETER, 0};
    // Header layout as used here: base at byte 8 plus offset at 32 gives the address, the length
    // is at 40, the piece count is written at 16, and pieces follow the header as 16-byte
    // address/length pairs.
    uint64_t address = Get<uint64_t>(b, 8) + Get<uint64_t>(b, 32);
    uint64_t length = Get<uint64_t>(b, 40);
    // A range outside the caller's address space (above 4 GiB for a 32-bit
    // caller) is not the caller's memory.
    if (!sim::InAddressSpace(address, length) || (address == 0 && length != 0)) return {ERROR_NOACCESS, 0};
    uint64_t pages = PagesTouched(address, length);
    // Checks follow a fixed order: header size, address range, list capacity, fault injection,
    // then the actual pin.
    if (pages > CDA_SG_LIST_CAPACITY(b.size())) return {ERROR_INSUFFICIENT_BUFFER, 0};
    if (sim::FaultStrikes(sim::Fault::Lock)) return {ERROR_NOT_ENOUGH_MEMORY, 0};
    std::vector<sim::PhysPiece> pieces;
    // More than the machine's memory can pin fails as the system's lock does.
    if (!memory_->Lock(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), length,
                       !board_->pci->IsExpress(), pieces))
        return {ERROR_NO_SYSTEM_RESOURCES, 0};
    for (size_t i = 0; i < pieces.size(); ++i) {
        Set<uint64_t>(b, CDA_SG_HEADER_BYTES + 16 * i, pieces[i].address);
        Set<uint64_t>(b, CDA_SG_HEADER_BYTES + 16 * i + 8, pieces[i].length);
    }
    Set<uint64_t>(b, 16, pieces.size());
    std::lock_guard<std::mutex> l(lock_);
    // The record is keyed by the start address, which is what Unlock searches for.
    locks_.push_back({r.File(), address, length});
    return {ERROR_SUCCESS, b.size()};
}

QvlDevice::Answer QvlDevice::Unlock(dev::Request& r)
{
    std::vector<uint8_t>& b = r.Out();
    if (b.size() < CDA_SG_HEADER_BYTES) return {ERROR_INVALID_PARAMETER, 0};
    // Unlock matches on the start address alone. The first record with that address is released
    // whichever file made it, and its recorded length is used.
    uint64_t address = Get<uint64_t>(b, 8) + Get<uint64_t>(b, 32);
    LockRecord found{};
    {
        std::lock_guard<std::mutex> l(lock_);
        auto it = std::find_if(locks_.begin(), locks_.end(), [&](auto& rec) { return rec.address == address; });
        if (it == locks_.end()) return {ERROR_NOT_FOUND, 0};
        found = *it;
        locks_.erase(it);
    }
    UnlockRecord(found);
    return {ERROR_SUCCESS, 0};
}

void QvlDevice::UnlockRecord(const LockRecord& record)
{
    memory_->Unlock(reinterpret_cast<const void*>(static_cast<uintptr_t>(record.address)), record.length);
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------
bool QvlDevice::ServiceInterrupt()
{
    // Runs on the interrupt thread under the line's interrupt lock.
    if (!eventsEnabled_) return false;
    // Returning false tells the line the interrupt was not this board's. That happens when events
    // are disabled, the status cannot be read, or no status bit is set.
    sim::PciFunction& pci = *board_->pci;
    uint32_t status = 0;
    if (!pci.RegisterRead(sim::Family1Board::kIntStatus, 4, status) || status == 0) return false;
    // Events not acknowledged stay pending and keep the line asserted: they
    // are taken at the next service, once, instead of twice.
    if (!pci.RegisterWrite(sim::Family1Board::kIntAcknowledge, 4, status)) return true;
    // The event is the status word with a zero second word. A full ring turns into the lost-event
    // report instead.
    if (!PutEvent({status, 0})) MarkLostEvents();
    return true;
}

void QvlDevice::MarkLostEvents()
{
    // The ring is full: its newest word becomes the lost-event report
    // (every bit set), so the events dropped here are not lost unseen.
    std::lock_guard<std::mutex> l(lock_);
    if (!ring_.empty()) ring_.back() = {kLostEvents, 0};
}

// Returns false only when the ring already holds kEventRingSize entries. A parked request receives
// the oldest entry, not necessarily this one, and is completed after lock_ is released. If its
// cancel is already running, UnmarkCancelable fails and the event stays queued.
bool QvlDevice::PutEvent(const CdaEventWords& event)
{
    dev::RequestPtr taker;
    CdaEventWords taken{};
    {
        std::lock_guard<std::mutex> l(lock_);
        if (ring_.size() >= kEventRingSize) return false;
        ring_.push_back(event);
        if (parked_ && parked_->UnmarkCancelable()) {
            taker = std::move(parked_);
            parked_.reset();
            taken = ring_.front();
            ring_.pop_front();
        }
    }
    if (taker) {
        std::memcpy(taker->Out().data(), &taken, sizeof taken);
        taker->Complete(ERROR_SUCCESS, sizeof taken);
    }
    return true;
}

// Returns true only when the request is kept. Otherwise answer holds its immediate result. Queued
// events are served oldest first without parking, and a request that cannot be made cancelable is
// aborted.
bool QvlDevice::ParkEvent(const dev::RequestPtr& request, Answer& answer)
{
    {
        std::lock_guard<std::mutex> l(lock_);
        if (owner_ != request->File()) {
            answer = {ERROR_BUSY, 0};
            return false;
        }
    }
    if (request->OutLength() < sizeof(CdaEventWords)) {
        answer = {ERROR_INSUFFICIENT_BUFFER, 0};
        return false;
    }
    sim::BeforeKeepingRequest(*request);
    std::lock_guard<std::mutex> l(lock_);
    if (parked_) {
        answer = {ERROR_INVALID_FUNCTION, 0}; // one parked request at a time
        return false;
    }
    if (!ring_.empty()) {
        std::memcpy(request->Out().data(), &ring_.front(), sizeof(CdaEventWords));
        ring_.pop_front();
        answer = {ERROR_SUCCESS, sizeof(CdaEventWords)};
        return false;
    }
    if (!request->MarkCancelable([this](const dev::RequestPtr& r) { CancelParked(r); })) {
        answer = {ERROR_OPERATION_ABORTED, 0};
        return false;
    }
    parked_ = request;
    return true;
}

// The request is cleared from parked_ only if it is still the parked one. It is completed as
// aborted in every case.
void QvlDevice::CancelParked(const dev::RequestPtr& request)
{
    {
        std::lock_guard<std::mutex> l(lock_);
        if (parked_ == request) parked_.reset();
    }
    request->Complete(ERROR_OPERATION_ABORTED, 0);
}

QvlDevice::Answer QvlDevice::EventPut(dev::Request& r)
{
    // A software event that finds the ring full gets ERROR_MORE_DATA and is not turned into a
    // lost-event report.
    if (r.InLength() < sizeof(CdaEventWords)) return {ERROR_INSUFFICIENT_BUFFER, 0};
    auto event = Get<CdaEventWords>(r.In(), 0);
    if (!PutEvent(event)) return {ERROR_MORE_DATA, 0};
    return {ERROR_SUCCESS, 0};
}

// ---------------------------------------------------------------------------
// COM-port names: a wide multi-string, the board's last port first.
// ---------------------------------------------------------------------------
QvlDevice::Answer QvlDevice::CommPorts(dev::Request& r)
{
    std::vector<uint8_t>& b = r.Out();
    size_t limit = b.size();
    // A nonzero first input word lowers the byte limit below the output size. Zero or missing
    // input means the whole output buffer.
    if (r.InLength() >= 2 && Get<uint16_t>(r.In(), 0) != 0) limit = std::min<size_t>(limit, Get<uint16_t>(r.In(), 0));
    if (limit < 2) return {ERROR_INSUFFICIENT_BUFFER, 0};
    // The buffer is zeroed first, so skipping two bytes leaves a terminator.
    std::fill(b.begin(), b.end(), 0);
    size_t at = 0;
    const auto& ports = board_->config.comPorts;
    for (auto it = ports.rbegin(); it != ports.rend(); ++it) {
        // Each name needs 2 bytes per character plus 2 for its terminator, and 2 more are held
        // back for the final terminator. For example, "COM4" then "COM3" fill 10 + 10 bytes and
        // the answer is 22. With no ports the answer is 2.
        if (at + 2 * (it->size() + 1) + 2 > limit) return {ERROR_INSUFFICIENT_BUFFER, 0};
        for (char c : *it) {
            // Characters are zero-extended from 8 to 16 bits.
            Set<uint16_t>(b, at, static_cast<uint8_t>(c));
            at += 2;
        }
        at += 2; // the name's terminator
    }
    return {ERROR_SUCCESS, at + 2};
}

} // namespace qvl::qvldrv
