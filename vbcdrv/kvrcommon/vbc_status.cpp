// Status names, from the system's one list of statuses.
#include "vbc_common.h"

PCSTR VbcCommonStrFromStatus(NTSTATUS status)
{
    // Cast to ULONG so each case value is compared as unsigned, whatever sign the status has as an
    // NTSTATUS.
    switch (static_cast<ULONG>(status)) {
// Each entry of the included list becomes one case returning its name as text; two entries with
// the same value would stop the switch compiling.
#define QVL_NTSTATUS(name, value, error)                                                                               \
    case value:                                                                                                        \
        return #name;
#include "ntstatus_list.h"
#undef QVL_NTSTATUS
    default:
        return "VbcCommonStrFromStatusSTATUS_UNKNOWN";
    }
}

PCSTR VbcCommonStrFromRequestType(WDF_REQUEST_TYPE type)
{
    switch (type) {
    case WdfRequestTypeCreate:
        return "WdfRequestTypeCreate";
    case WdfRequestTypeClose:
        return "WdfRequestTypeClose";
    case WdfRequestTypeRead:
        return "WdfRequestTypeRead";
    case WdfRequestTypeWrite:
        return "WdfRequestTypeWrite";
    case WdfRequestTypeQueryInformation:
        return "WdfRequestTypeQueryInformation";
    case WdfRequestTypeSetInformation:
        return "WdfRequestTypeSetInformation";
    case WdfRequestTypeFlushBuffers:
        return "WdfRequestTypeFlushBuffers";
    case WdfRequestTypeDeviceControl:
        return "WdfRequestTypeDeviceControl";
    case WdfRequestTypeDeviceControlInternal:
        return "WdfRequestTypeDeviceControlInternal";
    case WdfRequestTypeCleanup:
        return "WdfRequestTypeCleanup";
    case WdfRequestTypeOther:
        return "WdfRequestTypeOther";
    // Callers that print the result must handle nullptr for any type outside the listed ones.
    default:
        return nullptr;
    }
}
