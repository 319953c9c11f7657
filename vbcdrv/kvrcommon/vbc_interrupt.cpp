// The bus-interrupt object: a framework object under the device that owns
// the child's interrupt through the bus's interrupt interface.
#include "vbc_common.h"

// Gives VbcInterruptContextOf, the typed accessor for the context that VbcInterruptCreate attaches
// once the object exists; VbcInterruptGetContext only forwards to it.
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(VBC_INTERRUPT_CONTEXT, VbcInterruptContextOf)

PVBC_INTERRUPT_CONTEXT VbcInterruptGetContext(WDFOBJECT interrupt) { return VbcInterruptContextOf(interrupt); }

NTSTATUS VbcInterruptCreate(WDFDEVICE device, PVBC_INTERRUPT_CONFIG config, WDFOBJECT* interrupt)
{
    static const char* const self = "VbcInterruptCreate";
    VbcDebugPrint(nullptr, VBC_DBG_ENTRY, 0x1, "Entered %s\n", self);
    // The size must match exactly, so a caller built against a different layout of the
    // configuration is refused before anything is created.
    if (interrupt == nullptr || config == nullptr || config->Size != sizeof(VBC_INTERRUPT_CONFIG))
        return STATUS_INVALID_PARAMETER;
    *interrupt = nullptr;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = device;
    // The cleanup callback is set before the object exists, so every WdfObjectDelete below, and
    // the deletion of the parent device later, runs VbcUnregisterBusInterrupt on whatever was
    // registered.
    attributes.EvtCleanupCallback = VbcInterruptEvtCleanupCallback;
    WDFOBJECT object = nullptr;
    NTSTATUS status = WdfObjectCreate(&attributes, &object);
    if (!NT_SUCCESS(status)) {
        VbcDebugPrint(nullptr, VBC_DBG_ERROR, 0x2, "%s: WdfObjectCreate returned 0x%08X\n", self, status);
        return status;
    }
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, VBC_INTERRUPT_CONTEXT);
    PVOID memory = nullptr;
    // The framework zeroes the new context, so a bus interface not yet queried has null function
    // pointers and the unregister path skips them.
    status = WdfObjectAllocateContext(object, &attributes, &memory);
    if (!NT_SUCCESS(status)) {
        VbcDebugPrint(nullptr, VBC_DBG_ERROR, 0x2, "%s: WdfObjectAllocateContext returned 0x%08X\n", self, status);
        WdfObjectDelete(object);
        return status;
    }
    auto* context = static_cast<PVBC_INTERRUPT_CONTEXT>(memory);
    context->Device = device;
    // The configuration is copied, so the caller's structure may be a local; Device must be set
    // before registering because the bus interface is queried on it.
    context->Config = *config;
    status = VbcRegisterBusInterrupt(object);
    if (!NT_SUCCESS(status)) {
        VbcDebugPrint(nullptr, VBC_DBG_ERROR, 0x2, "%s: VBCRegisterBusInterrupt returned 0x%08X\n", self, status);
        WdfObjectDelete(object);
        return status;
    }
    *interrupt = object;
    return STATUS_SUCCESS;
}

NTSTATUS VbcRegisterBusInterrupt(WDFOBJECT interrupt)
{
    static const char* const self = "VbcRegisterBusInterrupt";
    PVBC_INTERRUPT_CONTEXT context = VbcInterruptContextOf(interrupt);
    if (context == nullptr) return STATUS_INVALID_PARAMETER;
    PVBC_BUS_ISR_INTERFACE bus = &context->BusInterface;
    // Cleared first so that a failed query leaves no stale pointers for enable, disable or
    // unregister to call.
    RtlZeroMemory(bus, sizeof *bus);
    NTSTATUS status =
        WdfFdoQueryForInterface(context->Device, &GUID_VBC_BUS_ISR_INTERFACE, reinterpret_cast<PINTERFACE>(bus),
                                sizeof *bus, VBC_BUS_INTERFACE_VERSION, nullptr);
    if (!NT_SUCCESS(status)) return status;
    bool complete = bus->pFnVbcBusIsrRegister != nullptr && bus->pFnVbcBusIsrSynchronize != nullptr &&
                    bus->pFnVbcBusIsrEnable != nullptr && bus->pFnVbcBusIsrDisable != nullptr;
    if (bus->Tag != VBC_BUS_ISR_TAG || !complete) {
        VbcDebugPrint(nullptr, VBC_DBG_ERROR, 0x2,
                      bus->Tag != VBC_BUS_ISR_TAG ? "%s: WdfFdoQueryForInterface magic check failed\n"
                                                  : "%s: the interrupt interface lacks a function\n",
                      self);
        // The query took a reference on the interface; it is released and the copy zeroed so the
        // later unregister finds nothing to undo.
        if (bus->Header.InterfaceDereference != nullptr) bus->Header.InterfaceDereference(bus->Header.Context);
        RtlZeroMemory(bus, sizeof *bus);
        return STATUS_UNSUCCESSFUL;
    }
    VbcDebugPrint(nullptr, VBC_DBG_INFO, 0x2, "%s: registering ISR\n", self);
    // The object itself is handed to the bus as the interrupt's handle; the same call with a null
    // routine is what unregisters it.
    status = bus->pFnVbcBusIsrRegister(bus->Header.Context, context->Config.EvtInterruptIsr, interrupt, 0);
    if (!NT_SUCCESS(status)) {
        if (bus->Header.InterfaceDereference != nullptr) bus->Header.InterfaceDereference(bus->Header.Context);
        RtlZeroMemory(bus, sizeof *bus);
    }
    return status;
}

NTSTATUS VbcEnableBusInterrupt(WDFOBJECT interrupt)
{
    PVBC_INTERRUPT_CONTEXT context = VbcInterruptContextOf(interrupt);
    // A null function means the interface was never taken or has been released, so no bus call is
    // made.
    if (context == nullptr || context->BusInterface.pFnVbcBusIsrEnable == nullptr) return STATUS_UNSUCCESSFUL;
    return context->BusInterface.pFnVbcBusIsrEnable(context->BusInterface.Header.Context, interrupt);
}

NTSTATUS VbcDisableBusInterrupt(WDFOBJECT interrupt)
{
    PVBC_INTERRUPT_CONTEXT context = VbcInterruptContextOf(interrupt);
    if (context == nullptr || context->BusInterface.pFnVbcBusIsrDisable == nullptr) return STATUS_UNSUCCESSFUL;
    return context->BusInterface.pFnVbcBusIsrDisable(context->BusInterface.Header.Context, interrupt);
}

BOOLEAN VbcInterruptSynchronize(WDFOBJECT interrupt, PVBC_BUS_SYNCHRONIZE_ROUTINE routine, PVOID routineContext)
{
    PVBC_INTERRUPT_CONTEXT context = VbcInterruptContextOf(interrupt);
    if (context == nullptr || routine == nullptr) return FALSE;
    PVBC_BUS_ISR_INTERFACE bus = &context->BusInterface;
    if (bus->pFnVbcBusIsrSynchronize == nullptr) {
        // Running it without the interrupt lock would race the service
        // routine: refused.
        VbcDebugPrint(nullptr, VBC_DBG_ERROR, 0x100, "***%s: No interrupt to synchronize against\n",
                      "VbcInterruptSynchronize");
        return FALSE;
    }
    // The routine's own result comes back through the bus's synchronize function.
    return bus->pFnVbcBusIsrSynchronize(bus->Header.Context, interrupt, routine, routineContext);
}

NTSTATUS VbcUnregisterBusInterrupt(WDFOBJECT interrupt)
{
    static const char* const self = "VbcUnregisterBusInterrupt";
    PVBC_INTERRUPT_CONTEXT context = VbcInterruptContextOf(interrupt);
    if (context == nullptr) return STATUS_INVALID_PARAMETER;
    PVBC_BUS_ISR_INTERFACE bus = &context->BusInterface;
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    bool any = false;
    // Keeps the first status seen, replaced only by the first failure after a success: with
    // disable failing and unregister succeeding, the disable failure is returned; with no step run
    // at all, STATUS_UNSUCCESSFUL.
    auto note = [&](NTSTATUS status) {
        if (!any || (NT_SUCCESS(result) && !NT_SUCCESS(status))) result = status;
        any = true;
    };
    if (bus->pFnVbcBusIsrDisable != nullptr) note(bus->pFnVbcBusIsrDisable(bus->Header.Context, interrupt));
    if (bus->pFnVbcBusIsrRegister != nullptr) {
        VbcDebugPrint(nullptr, VBC_DBG_INFO, 0x100, "%s: unregistering ISR\n", self);
        // Registering a null routine removes the service routine; it comes after disable so the
        // bus stops delivering interrupts first.
        note(bus->pFnVbcBusIsrRegister(bus->Header.Context, nullptr, interrupt, 0));
    }
    if (bus->Header.InterfaceDereference != nullptr) {
        VbcDebugPrint(nullptr, VBC_DBG_INFO, 0x100, "%s: dereferencing interface\n", self);
        bus->Header.InterfaceDereference(bus->Header.Context);
    }
    // Zeroed so a second call, such as cleanup after an explicit unregister, finds every pointer
    // null and calls nothing.
    RtlZeroMemory(bus, sizeof *bus);
    return result;
}

void VbcInterruptEvtCleanupCallback(WDFOBJECT interrupt)
{
    // Runs on every deletion of the object, including the failure paths of VbcInterruptCreate
    // where nothing is registered; the failure status that then comes back is only logged.
    NTSTATUS status = VbcUnregisterBusInterrupt(interrupt);
    if (!NT_SUCCESS(status))
        VbcDebugPrint(nullptr, VBC_DBG_ERROR, 0x100, "%s: VbcUnregisterBusInterrupt returned 0x%08X\n",
                      "VbcInterruptEvtCleanupCallback", status);
}
