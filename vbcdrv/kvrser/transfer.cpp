// What reads and writes share before they start.
#include "kvrser.h"

// Zeroes the whole context, so Buffer and BufferLength stay empty until KvrSerBeginTransfer fills
// them. Reads and writes pass code 0.
PREQUEST_CONTEXT KvrSerInitRequestContext(WDFREQUEST request, PSERIAL_DEVICE_EXTENSION ext, ULONG kind, ULONG length,
                                          ULONG code)
{
    PREQUEST_CONTEXT rc = KvrSerRequestContext(request);
    RtlZeroMemory(rc, sizeof *rc);
    rc->Length = length;
    rc->Kind = kind;
    rc->IoControlCode = code;
    rc->Extension = ext;
    return rc;
}

// Returns the request's buffer with the request already cancelable, or nullptr after completing
// the request itself. On nullptr the caller must not touch the request again.
PVOID KvrSerBeginTransfer(PSERIAL_DEVICE_EXTENSION ext, WDFREQUEST request, size_t length, WDF_REQUEST_TYPE kind,
                          PFN_WDF_REQUEST_CANCEL cancel)
{
    const bool read = kind == WdfRequestTypeRead;
    const char* self = read ? "VbcSerialEvtIoRead" : "VbcSerialEvtIoWrite";
    const char* what = read ? "read" : "write";
    const ULONG category = read ? SER_DBG_READ : SER_DBG_WRITE;
    // A closed port fails before the context is set up.
    if (!ext->PortOpen) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return nullptr;
    }
    PREQUEST_CONTEXT rc = KvrSerInitRequestContext(request, ext, kind, static_cast<ULONG>(length), 0);
    // A zero-length request succeeds with no data and needs no buffer.
    if (length == 0) {
        KvrSerPrint(ext, VBC_DBG_INFO, category, "%s: zero length %s request!\n", self, what);
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 0);
        return nullptr;
    }
    PVOID buffer = nullptr;
    size_t got = 0;
    NTSTATUS status = read ? WdfRequestRetrieveOutputBuffer(request, length, &buffer, &got)
                           : WdfRequestRetrieveInputBuffer(request, length, &buffer, &got);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, category, "%s: %s failed with 0x%08X\n", self,
                    read ? "WdfRequestRetrieveOutputBuffer" : "WdfRequestRetrieveInputBuffer", status);
        WdfRequestCompleteWithInformation(request, status, 0);
        return nullptr;
    }
    rc->Buffer = buffer;
    rc->BufferLength = got;
    // The request is marked cancelable last, so the cancel routine finds the buffer already in the
    // context. A request that is already cancelled is completed here with that status.
    status = WdfRequestMarkCancelableEx(request, cancel);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_WARNING, category,
                    status == STATUS_CANCELLED ? "%s: %d byte %s has been marked cancelled\n"
                                               : "%s: %d byte %s is invalid - cancelled?\n",
                    self, static_cast<int>(length), what);
        WdfRequestCompleteWithInformation(request, status, 0);
        return nullptr;
    }
    return buffer;
}
