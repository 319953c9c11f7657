// The interrupt interface: a child's routine bound to its line, run on the
// machine's interrupt thread under the line's interrupt lock at DIRQL.
#include "bus_internal.h"

#include "kmdf/src/framework.h"

namespace qvl::busdrv {

namespace {

ChildRecord& Of(PVOID context) { return *static_cast<ChildRecord*>(context); }

// Runs on each interrupt of the line. The routine and object are copied under the lock and called
// after it is released, at DIRQL. A missing routine or a disabled child returns false, as an
// interrupt not claimed.
bool Service(ChildRecord& child)
{
    PVBC_BUS_ISR routine;
    WDFOBJECT object;
    {
        std::lock_guard<std::mutex> lock(child.isr.lock);
        if (child.isr.routine == nullptr) return false;
        if (!child.isr.enabled) {
            child.isr.pending = true; // delivered at the enable
            return false;
        }
        routine = child.isr.routine;
        object = child.isr.object;
    }
    kmdf::LevelRaise level(DIRQL_LEVEL);
    return routine(object, 0) != FALSE;
}

// A null routine unregisters. A second registration while one is held is refused. A new
// registration starts disabled with nothing pending, so nothing is delivered to the routine until
// Enable.
NTSTATUS Register(PVOID context, PVBC_BUS_ISR routine, WDFOBJECT object, ULONG)
{
    ChildRecord& child = Of(context);
    if (routine == nullptr) {
        DisconnectIsr(child); // waits out a running routine
        return STATUS_SUCCESS;
    }
    {
        std::lock_guard<std::mutex> lock(child.isr.lock);
        if (child.isr.routine != nullptr) return STATUS_INVALID_DEVICE_STATE;
        child.isr.routine = routine;
        child.isr.object = object;
        child.isr.enabled = false;
        child.isr.pending = false;
    }
    child.line->Connect([&child] { return Service(child); });
    return STATUS_SUCCESS;
}

BOOLEAN Synchronize(PVOID context, WDFOBJECT object, PVBC_BUS_SYNCHRONIZE_ROUTINE routine, PVOID routineContext)
{
    if (routine == nullptr) return FALSE;
    BOOLEAN result = FALSE;
    // The routine runs under the line's synchronization, the same one Disable waits on. result is
    // captured by reference and read after Synchronize returns.
    Of(context).line->Synchronize([&] {
        kmdf::LevelRaise level(DIRQL_LEVEL);
        result = routine(object, routineContext);
    });
    return result;
}

NTSTATUS Enable(PVOID context, WDFOBJECT)
{
    ChildRecord& child = Of(context);
    bool raise;
    {
        std::lock_guard<std::mutex> lock(child.isr.lock);
        if (child.isr.routine == nullptr) return STATUS_INVALID_DEVICE_STATE;
        child.isr.enabled = true;
        raise = child.isr.pending;
        child.isr.pending = false;
    }
    // An interrupt that arrived while the child was disabled is raised again on the line, after
    // the lock is released.
    if (raise) child.line->Raise();
    return STATUS_SUCCESS;
}

NTSTATUS Disable(PVOID context, WDFOBJECT)
{
    ChildRecord& child = Of(context);
    {
        std::lock_guard<std::mutex> lock(child.isr.lock);
        child.isr.enabled = false;
    }
    child.line->Synchronize([] {}); // a routine running now has returned
    return STATUS_SUCCESS;
}

} // namespace

void DisconnectIsr(ChildRecord& child)
{
    // The line is disconnected first, and then the registration is cleared, leaving the child
    // ready for a new Register.
    child.line->Disconnect();
    std::lock_guard<std::mutex> lock(child.isr.lock);
    child.isr.routine = nullptr;
    child.isr.object = nullptr;
    child.isr.enabled = false;
    child.isr.pending = false;
}

void FillIsrInterface(PVBC_BUS_ISR_INTERFACE isr)
{
    isr->Tag = VBC_BUS_ISR_TAG;
    isr->pFnVbcBusIsrRegister = Register;
    isr->pFnVbcBusIsrSynchronize = Synchronize;
    isr->pFnVbcBusIsrEnable = Enable;
    isr->pFnVbcBusIsrDisable = Disable;
}

} // namespace qvl::busdrv
