// CDA_IOCTL_QVL_COMM_PORTS: the COM names of the board's serial children,
// looked up in the serial device map by the kernel names the bus knows for
// the board, last registered first.
#include "kvrdma.h"

namespace {

// The largest byte count the USHORT fields of a UNICODE_STRING can carry.
constexpr ULONG kMaxMultiSz = 0xFFFF;

// Appends the COM name SERIALCOMM holds for the device name, if any.
NTSTATUS AppendComName(PVBCDMA_DEVICE_EXTENSION devExt, HANDLE key, UNICODE_STRING& name, PUNICODE_STRING answer,
                       bool& found)
{
    // Room for 256 bytes of value data; a longer value makes the query fail, and the name is then
    // treated as not registered.
    UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 256];
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    ULONG used = 0;
    NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, sizeof buffer, &used);
    // A missing or non-string value is no error: the walk goes on with the next name and the
    // status stays success.
    if (!NT_SUCCESS(status) || info->Type != REG_SZ) {
        VBC_LOG(devExt, VBC_DBG_INFO, DBG_IOCTL, "%s: %s is not registered as a COM port\n", __func__,
                VbcDmaNarrow(&name).text);
        return STATUS_SUCCESS;
    }
    UNICODE_STRING com;
    com.Buffer = reinterpret_cast<PWSTR>(info->Data);
    // The data length may include the value's NUL, so the length is recomputed up to the first NUL
    // within it.
    com.MaximumLength = static_cast<USHORT>(info->DataLength);
    com.Length = VbcCommonStrLength(&com);
    VBC_LOG(devExt, VBC_DBG_INFO, DBG_IOCTL, "%s: %s maps to %s\n", __func__, VbcDmaNarrow(&name).text,
            VbcDmaNarrow(&com).text);
    found = true;
    // found is set before appending, so a name that maps but does not fit still counts, while the
    // buffer-too-small status stops the walk.
    return VbcCommonStrAppendStringMultiSz(answer, &com);
}

NTSTATUS VbcDmaDeviceNameToComPort(PVBCDMA_DEVICE_EXTENSION devExt, PCUNICODE_STRING names, PUNICODE_STRING answer)
{
    ULONG count = 0;
    UNICODE_STRING name;
    while (VbcCommonMultiSzGetString(names, &name, count) && name.Length != 0) ++count;
    if (count == 0) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: No device names specified\n", __func__);
        return STATUS_NOT_FOUND;
    }
    UNICODE_STRING keyName;
    RtlInitUnicodeString(&keyName, u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    bool found = false;
    NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
    if (NT_SUCCESS(status)) {
        // Walks from the last name back to the first, stopping at the first failed append.
        for (ULONG i = count; i-- > 0 && NT_SUCCESS(status);) {
            VbcCommonMultiSzGetString(names, &name, i);
            status = AppendComName(devExt, key, name, answer, found);
        }
        ZwClose(key);
    }
    // A key that cannot be opened, like any failure other than a full answer, is reported as
    // STATUS_NOT_FOUND.
    if (!NT_SUCCESS(status)) return status == STATUS_BUFFER_TOO_SMALL ? status : STATUS_NOT_FOUND;
    if (!found) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: No COM ports found\n", __func__);
        return STATUS_NOT_FOUND;
    }
    return STATUS_SUCCESS;
}

// Bus-child mode: the names the bus holds for the board, into an answer
// seen as a multi-string of at most 0xFFFF bytes.
NTSTATUS BusComPorts(PVBCDMA_DEVICE_EXTENSION devExt, PREQUEST_CONTEXT request, ULONG outSize)
{
    PVBC_GET_VIRTUAL_DEVICE_NAMES getNames = devExt->sVbcBusHelperInterface.pFnGetVirtualDeviceNames;
    if (getNames == nullptr) return STATUS_NOT_FOUND;
    // Capped at 0xFFFF so it fits the answer's USHORT MaximumLength.
    ULONG maximum = outSize < kMaxMultiSz ? outSize : kMaxMultiSz;
    if (maximum < 6) return STATUS_BUFFER_TOO_SMALL; // no room for one name and the closing pair
    // The names buffer is eight times the caller's buffer, capped; 8ull keeps the product from
    // wrapping. An output of 100 bytes gives 800 bytes for names, one of 10000 gives 0xFFFF.
    ULONG namesBytes = 8ull * outSize < kMaxMultiSz ? 8 * outSize : kMaxMultiSz;
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, namesBytes, KVRDMA_NAMES_TAG));
    if (buffer == nullptr) return STATUS_NO_MEMORY;
    RtlZeroMemory(buffer, namesBytes);
    // Length 0 and an even maximum hand the bus an empty counted buffer to fill; the zeroing above
    // makes its unused tail read as the end of the list.
    UNICODE_STRING names{0, static_cast<USHORT>(namesBytes & ~1u), buffer};
    NTSTATUS status = getNames(devExt->sVbcBusHelperInterface.Header.Context, &names);
    if (NT_SUCCESS(status)) {
        UNICODE_STRING answer{0, static_cast<USHORT>(maximum & ~1u), static_cast<PWSTR>(request->pvBuffer)};
        status = VbcDmaDeviceNameToComPort(devExt, &names, &answer);
    }
    ExFreePoolWithTag(buffer, KVRDMA_NAMES_TAG);
    // The whole capped buffer is reported, its unused tail zero from the clearing done by the
    // caller.
    if (NT_SUCCESS(status)) request->Information = maximum;
    return status;
}

} // namespace

void VbcDmaIoctlProcessQvlCommPorts(PREQUEST_CONTEXT request)
{
    PVBCDMA_DEVICE_EXTENSION devExt = request->pDevExt;
    // sizeBuffer is capped to fit a ULONG; the full size is still cleared below, so every answer
    // ends in NULs.
    ULONG outSize = request->sizeBuffer > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(request->sizeBuffer);
    RtlZeroMemory(request->pvBuffer, static_cast<size_t>(request->sizeBuffer));
    // A board on PCI directly is answered with two zero bytes from that clearing, an empty list.
    if (devExt->bDirectPci) {
        if (outSize < 2) {
            VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: Buffer too small - %d required\n", __func__, 2);
            request->Status = STATUS_BUFFER_TOO_SMALL;
        } else {
            request->Information = 2;
            request->Status = STATUS_SUCCESS;
        }
    } else {
        request->Status = BusComPorts(devExt, request, outSize);
    }
    VbcDmaCompleteRequest(request);
}
