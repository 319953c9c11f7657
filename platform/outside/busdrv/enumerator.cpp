// The enumerator device of a board: register lists on the board-level
// window, under the board's enumerator lock, completed at once. The rules
// are the acquisition driver's: a null or empty buffer, or one that is not
// a whole number of 12-byte records, is refused; no-operation records are
// skipped; configuration reads are refused; every access must lie inside
// the window; the list stops at the first failure.
#include "bus_internal.h"

#include "cda_ioctl.h"

#include <cstring>

namespace qvl::busdrv {

namespace {

bool HasAll(uint32_t op, uint32_t bits) { return (op & bits) == bits; }

class Enumerator : public dev::Device {
public:
    explicit Enumerator(BoardBus& bus) : board_(bus.board) { }
    DWORD Create(dev::FileObject*) override { return ERROR_SUCCESS; }
    void Cleanup(dev::FileObject*) override { }
    void Close(dev::FileObject*) override { }
    void Dispatch(const dev::RequestPtr& request) override;

private:
    NTSTATUS Run(CdaRegListEntry& entry);
    std::shared_ptr<sim::Board> board_;
    std::mutex lock_;
};

NTSTATUS Enumerator::Run(CdaRegListEntry& e)
{
    uint32_t op = e.dwOperation;
    bool kind = (op & (CDA_OP_WRITE | CDA_OP_READ | CDA_OP_CONF_READ)) != 0;
    unsigned width = CdaRegListWidth(op);
    if (!kind || (width == 0 && HasAll(op, CDA_NO_OP))) return STATUS_SUCCESS;
    if (width == 0 || (op & (CDA_OP_WRITE | CDA_OP_READ)) == 0) return STATUS_INVALID_PARAMETER;
    const sim::Family2Board::Range window = sim::Family2Board::kBoardLevel;
    if (e.dwOffset > window.size || width > window.size - e.dwOffset) return STATUS_INVALID_PARAMETER;
    sim::PciFunction& pci = *board_->pci;
    bool ok = (op & CDA_OP_WRITE) ? pci.RegisterWrite(window.offset + e.dwOffset, width, e.dwData)
                                  : pci.RegisterRead(window.offset + e.dwOffset, width, e.dwData);
    return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void Enumerator::Dispatch(const dev::RequestPtr& request)
{
    if (request->Kind() != dev::RequestKind::Control || request->Code() != ENUM_IOCTL_REGLIST) {
        request->CompleteStatus(static_cast<uint32_t>(STATUS_INVALID_DEVICE_REQUEST), 0);
        return;
    }
    std::vector<uint8_t>& list = request->Out();
    if (list.empty() || list.size() % sizeof(CdaRegListEntry) != 0) {
        request->CompleteStatus(static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0);
        return;
    }
    NTSTATUS status = STATUS_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (size_t at = 0; at < list.size() && NT_SUCCESS(status); at += sizeof(CdaRegListEntry)) {
            CdaRegListEntry entry;
            std::memcpy(&entry, list.data() + at, sizeof entry);
            status = Run(entry);
            std::memcpy(list.data() + at, &entry, sizeof entry);
        }
    }
    // The records are the caller's own buffer (in-direct): what ran is there
    // even when a later record failed.
    request->Complete(dev::ErrorFromNtStatus(static_cast<uint32_t>(status)), list.size());
}

} // namespace

std::shared_ptr<dev::Device> MakeEnumerator(BoardBus& bus) { return std::make_shared<Enumerator>(bus); }

} // namespace qvl::busdrv
