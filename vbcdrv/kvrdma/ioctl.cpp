// The handlers of the information, configuration, register-list, COM-port
// and power codes.
#include "kvrdma.h"

namespace {

// Copies a record into the request's buffer when it is large enough.
void AnswerRecord(PREQUEST_CONTEXT request, const void* record, size_t size, PCSTR routine)
{
    // Completes the request on every path, so callers must not touch it afterwards. Information is
    // set only when the record was copied.
    if (request->pvBuffer == nullptr) {
        VBC_LOG(request->pDevExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: pvUserBuffer is NULL\n", routine);
        request->Status = STATUS_INVALID_PARAMETER;
    } else if (request->sizeBuffer < size) {
        VBC_LOG(request->pDevExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: %d byte buffer too small\n", routine,
                static_cast<int>(request->sizeBuffer));
        request->Status = STATUS_BUFFER_TOO_SMALL;
    } else {
        RtlCopyMemory(request->pvBuffer, record, size);
        request->Information = size;
        request->Status = STATUS_SUCCESS;
    }
    VbcDmaCompleteRequest(request);
}

// True only when every bit of the mask is set, so a multi-bit mask such as CDA_NO_OP is not
// matched by just one of its bits.
bool HasAll(ULONG op, ULONG bits) { return (op & bits) == bits; }

// The bound test is split so the subtraction cannot wrap. With sizeMapped 0x1000, offset 0xFFC and
// width 4 it passes, since 4 > 4 is false. Offset 0xFFE with width 4 is refused, since 4 > 2.
NTSTATUS MemoryAccess(PVBCDMA_DEVICE_EXTENSION devExt, CdaRegListEntry& e, ULONG width, bool write, PCSTR kind)
{
    // The whole access must lie inside the window.
    if (devExt->pbMappedBaseAddress == nullptr || e.dwOffset > devExt->sizeMapped ||
        width > devExt->sizeMapped - e.dwOffset) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: %s dwRegAddr (0x%08X) is outside limit\n", __func__, kind,
                e.dwOffset);
        return STATUS_INVALID_PARAMETER;
    }
    PUCHAR at = devExt->pbMappedBaseAddress + e.dwOffset;
    if (write) {
        if (width == 1) WRITE_REGISTER_UCHAR(at, static_cast<UCHAR>(e.dwData));
        if (width == 2) WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(at), static_cast<USHORT>(e.dwData));
        if (width == 4) WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(at), e.dwData);
    } else {
        if (width == 1) e.dwData = READ_REGISTER_UCHAR(at);
        if (width == 2) e.dwData = READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(at));
        if (width == 4) e.dwData = READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(at));
    }
    return STATUS_SUCCESS;
}

// Reads into a zeroed value and keeps only the low width bytes: width 2 masks with 0xFFFF. Width 4
// takes the full mask directly, because shifting 1u by 32 is undefined. A short read is an error.
NTSTATUS ConfigRead(PVBCDMA_DEVICE_EXTENSION devExt, CdaRegListEntry& e, ULONG width, PCSTR kind)
{
    BUS_INTERFACE_STANDARD& bus = devExt->sBusInterface;
    ULONG value = 0;
    if (bus.GetBusData == nullptr ||
        bus.GetBusData(bus.Header.Context, PCI_WHICHSPACE_CONFIG, &value, e.dwOffset, width) != width) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: %s operation failed\n", __func__, kind);
        return STATUS_INTERNAL_ERROR;
    }
    e.dwData = value & (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
    return STATUS_SUCCESS;
}

// When several operation bits are set, write beats read and read beats config read. An entry with
// none of them succeeds as a no-op, and a warning is logged only if it carries the CDA_NO_OP bits.
// A width of zero is accepted only for a no-op.
NTSTATUS RunEntry(PVBCDMA_DEVICE_EXTENSION devExt, CdaRegListEntry& e)
{
    ULONG op = e.dwOperation;
    PCSTR kind = (op & CDA_OP_WRITE)       ? "memory write"
                 : (op & CDA_OP_READ)      ? "memory read"
                 : (op & CDA_OP_CONF_READ) ? "config space read"
                                           : nullptr;
    if (kind == nullptr) {
        if (HasAll(op, CDA_NO_OP)) VBC_LOG(devExt, VBC_DBG_WARNING, DBG_IOCTL, "%s: CDA_NO_OP 0x%08X\n", __func__, op);
        return STATUS_SUCCESS;
    }
    ULONG width = CdaRegListWidth(op);
    if (width == 0) {
        if (HasAll(op, CDA_NO_OP)) {
            VBC_LOG(devExt, VBC_DBG_WARNING, DBG_IOCTL, "%s: %s CDA_NO_OP 0x%08X\n", __func__, kind, op);
            return STATUS_SUCCESS;
        }
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: Unrecognised %s operation 0x%08X\n", __func__, kind, op);
        return STATUS_INVALID_PARAMETER;
    }
    // Configuration space is only read here; any entry that is not a memory access goes to
    // ConfigRead.
    if (op & (CDA_OP_WRITE | CDA_OP_READ)) return MemoryAccess(devExt, e, width, (op & CDA_OP_WRITE) != 0, kind);
    return ConfigRead(devExt, e, width, kind);
}

} // namespace

void VbcDmaIoctlProcessDeviceInfo(PREQUEST_CONTEXT request)
{
    AnswerRecord(request, &request->pDevExt->sDeviceInfo, sizeof(CdaDeviceInfo), __func__);
}

void VbcDmaIoctlProcessDmaInfo(PREQUEST_CONTEXT request)
{
    PVBCDMA_DEVICE_EXTENSION devExt = request->pDevExt;
    VbcDmaInfo info{VBC_DMA_INFO_ADDRESS_LIMIT,  devExt->sParameters.PhysicalMemory,
                    devExt->sizeMaxReadFragment, devExt->sizeMaxWriteFragment,
                    devExt->sizeMaxTransfer,     devExt->sizeMaxSGElements};
    AnswerRecord(request, &info, sizeof info, __func__);
}

// Writes back the header saved at prepare, including the command bits changed there under direct
// PCI; a short write fails the request.
void VbcDmaIoctlProcessConfigRestore(PREQUEST_CONTEXT request)
{
    PVBCDMA_DEVICE_EXTENSION devExt = request->pDevExt;
    BUS_INTERFACE_STANDARD& bus = devExt->sBusInterface;
    VBC_LOG(devExt, VBC_DBG_INFO, DBG_IOCTL, "%s: - writing config space\n", __func__);
    if (bus.SetBusData == nullptr) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: SetBusData is NULL\n", __func__);
        request->Status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (bus.SetBusData(bus.Header.Context, PCI_WHICHSPACE_CONFIG, devExt->abConfigHeader, 0,
                              sizeof devExt->abConfigHeader) < sizeof devExt->abConfigHeader) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: SetBusData failed\n", __func__);
        request->Status = STATUS_INTERNAL_ERROR;
    } else {
        request->Status = STATUS_SUCCESS;
    }
    VbcDmaCompleteRequest(request);
}

// Entries are copied into a local, run, and copied back, so results (and the failing entry's
// state) return in the caller's buffer. The loop stops at the first failing entry, whose status
// becomes the request's. A non-null empty buffer completes with success and does nothing.
void VbcDmaIoctlProcessRegList(PREQUEST_CONTEXT request)
{
    PVBCDMA_DEVICE_EXTENSION devExt = request->pDevExt;
    if (request->sizeBuffer % sizeof(CdaRegListEntry) != 0) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: user buffer size %d is invalid\n", __func__,
                static_cast<int>(request->sizeBuffer));
        request->Status = STATUS_INVALID_PARAMETER;
        return VbcDmaCompleteRequest(request);
    }
    if (request->pvBuffer == nullptr) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: user buffer is NULL\n", __func__);
        request->Status = STATUS_INVALID_PARAMETER;
        return VbcDmaCompleteRequest(request);
    }
    // Set before the loop, so the whole buffer is reported back even when an entry fails part way.
    request->Information = request->sizeBuffer;
    request->Status = STATUS_SUCCESS;
    auto* entries = static_cast<PUCHAR>(request->pvBuffer);
    for (ULONGLONG at = 0; at < request->sizeBuffer && NT_SUCCESS(request->Status); at += sizeof(CdaRegListEntry)) {
        CdaRegListEntry entry;
        RtlCopyMemory(&entry, entries + at, sizeof entry);
        request->Status = RunEntry(devExt, entry);
        RtlCopyMemory(entries + at, &entry, sizeof entry);
    }
    VbcDmaCompleteRequest(request);
}

void VbcDmaIoctlProcessPowerEvent(PREQUEST_CONTEXT request)
{
    // No power event source exists: the request is answered at once, so it
    // never holds up the control queue.
    VBC_LOG(request->pDevExt, VBC_DBG_INFO, DBG_IOCTL, "%s: Entered\n", __func__);
    request->Status = STATUS_NOT_SUPPORTED;
    VbcDmaCompleteRequest(request);
}

void VbcDmaIoctlProcessPowerAcknowledge(PREQUEST_CONTEXT request)
{
    PVBCDMA_DEVICE_EXTENSION devExt = request->pDevExt;
    // Clears the flag only if it was 1, atomically, so of two racing acknowledgements just one
    // succeeds.
    if (InterlockedCompareExchange(&devExt->lPowerAckOutstanding, 0, 1) == 1) {
        VBC_LOG(devExt, VBC_DBG_INFO, DBG_IOCTL, "%s: power acknowledge outstanding reset\n", __func__);
        request->Status = STATUS_SUCCESS;
    } else {
        VBC_LOG(devExt, VBC_DBG_WARNING, DBG_IOCTL, "%s: called with no power acknowledge outstanding\n", __func__);
        request->Status = STATUS_INVALID_DEVICE_REQUEST;
    }
    VbcDmaCompleteRequest(request);
}

void VbcDmaIoctlProcessNop(PREQUEST_CONTEXT request)
{
    VBC_LOG(request->pDevExt, VBC_DBG_INFO, DBG_IOCTL, "%s - NOP\n", VbcDmaIoctlName(request->IoControlCode));
    request->Status = STATUS_SUCCESS;
    VbcDmaCompleteRequest(request);
}

void VbcDmaIoctlProcessNotSupported(PREQUEST_CONTEXT request)
{
    request->Status = STATUS_NOT_SUPPORTED;
    VbcDmaCompleteRequest(request);
}

void VbcDmaIoctlProcessNotImplemented(PREQUEST_CONTEXT request)
{
    request->Status = STATUS_NOT_IMPLEMENTED;
    VbcDmaCompleteRequest(request);
}
