// Status names, from the system's one list of statuses.
#include "vbc_common.h"

PCSTR VbcCommonStrFromStatus(NTSTATUS status)
{
    switch (static_cast<ULONG>(status)) {
#define QVL_NTSTATUS(name, value, error)                                                                               \
    case value:                                                                                                        \
        return #name;
#include "ntstatus_list.h"
#undef QVL_NTSTATUS
    default:
        return "VbcCommonStrFromStatusSTATUS_UNKNOWN";
    }
}
