// The serial control codes (ioctl_table.h) and the internal ones.
#include "kvrser.h"

namespace {

// Which request buffer a table row needs: input, output or none.
enum class Direction { In, Out, None };

// One control request as the handlers see it: its looked-up name, its code, its checked buffer and
// the byte count to report.
struct Call {
    WDFREQUEST request;
    const char* name;
    ULONG code;
    void* buffer;
    // Bytes written to the output buffer. They are reported with the completion unless the request
    // is parked.
    ULONG_PTR information;
    bool parked; // the request waits in the holding queue: not completed here
};

typedef NTSTATUS (*Handler)(PSERIAL_DEVICE_EXTENSION ext, Call& call);

// Reinterprets the request buffer as T. It relies on the row's size having been enforced as the
// least buffer length when the buffer was retrieved.
template <class T> T& In(Call& call) { return *static_cast<T*>(call.buffer); }
// Copies value into the output buffer and reports exactly sizeof value bytes, for example 4 for a
// ULONG.
template <class T> NTSTATUS Out(Call& call, const T& value)
{
    RtlCopyMemory(call.buffer, &value, sizeof value);
    call.information = sizeof value;
    return STATUS_SUCCESS;
}

// The UART layer receives only the parameter id, so each setter stores its new value in the
// extension before calling this.
NTSTATUS Set(PSERIAL_DEVICE_EXTENSION ext, ULONG parameter) { return ext->Uart.SetParameter(ext, parameter); }

// The value is returned only when the UART layer read it back.
template <class T> NTSTATUS Get(PSERIAL_DEVICE_EXTENSION ext, Call& call, ULONG parameter, const T& value)
{
    NTSTATUS status = ext->Uart.GetParameter(ext, parameter);
    // A failed line-control read still completes with success but returns no bytes; any other
    // failure is passed on.
    if (!NT_SUCCESS(status)) return parameter == SERIAL_PARAM_LINE_CONTROL ? STATUS_SUCCESS : status;
    // value refers to the extension field itself, so the copy is the field as GetParameter left
    // it.
    return Out(call, value);
}

NTSTATUS SetBaudRate(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    ext->BaudRate = In<ULONG>(call);
    return Set(ext, SERIAL_PARAM_BAUD);
}

// The sizes are only recorded and logged, and no further call is made, which is why the request is
// reported as ignored.
NTSTATUS SetQueueSize(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    ext->QueueInSize = In<SERIAL_QUEUE_SIZE>(call).InSize;
    ext->QueueOutSize = In<SERIAL_QUEUE_SIZE>(call).OutSize;
    KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_IOCTL, "%s: %s - InSize = 0x%08X, OutSize = 0x%08X\n",
                "VbcSerialEvtIoDeviceControl", call.name, ext->QueueInSize, ext->QueueOutSize);
    KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_IOCTL, "%s: IgnoringIoControl %s(0x%08X) for: %p\n",
                "VbcSerialEvtIoDeviceControl", call.name, call.code, static_cast<void*>(call.request));
    return STATUS_SUCCESS;
}

NTSTATUS SetLineControl(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    ext->LineControl = In<SERIAL_LINE_CONTROL>(call); // kept even when refused below
    return Set(ext, SERIAL_PARAM_LINE_CONTROL);
}

// Completes the code with success and returns nothing, unlike Invalid, which refuses it.
NTSTATUS Ignored(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_IOCTL, "%s: Unsupported (ignored) IoControl %s(0x%08X) for: %p\n",
                "VbcSerialEvtIoDeviceControl", call.name, call.code, static_cast<void*>(call.request));
    return STATUS_SUCCESS;
}

NTSTATUS Invalid(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_IOCTL, "%s: Unsupported (invalid) IoControl %s(0x%08X) for: %p\n",
                "VbcSerialEvtIoDeviceControl", call.name, call.code, static_cast<void*>(call.request));
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS NoAction(PSERIAL_DEVICE_EXTENSION, Call&) { return STATUS_SUCCESS; }

// Moves the request to the holding queue. It is marked parked only on success, so on failure the
// dispatcher completes it with the error.
NTSTATUS Park(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    NTSTATUS status = VbcSerialRequeueIoRequest(ext, call.request);
    if (!NT_SUCCESS(status))
        KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_IOCTL, "%s: %s VbcSerialRequeueIoRequest failed - 0x%08X\n",
                    "VbcSerialEvtIoDeviceControl", call.name, status);
    else
        call.parked = true;
    return status;
}

NTSTATUS ImmediateChar(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    // Read before parking, while the request still belongs to this handler.
    UCHAR character = In<UCHAR>(call);
    NTSTATUS status = Park(ext, call);
    if (!NT_SUCCESS(status)) return status;
    ext->ImmediateChar = character;
    KvrSerQueueImmediate(ext, character);
    return status;
}

// Stored in the extension only; no UART call is made for timeouts.
NTSTATUS SetTimeouts(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    ext->Timeouts = In<SERIAL_TIMEOUTS>(call);
    const SERIAL_TIMEOUTS& t = ext->Timeouts;
    KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_IOCTL,
                "%s: ReadIntervalTimeout = 0x%08X, ReadTotalTimeoutMultiplier = 0x%08X, ReadTotalTimeoutConstant = "
                "0x%08X, WriteTotalTimeoutMultiplier = 0x%08X, WriteTotalTimeoutConstant = 0x%08X\n",
                call.name, t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant);
    return STATUS_SUCCESS;
}

NTSTATUS GetTimeouts(PSERIAL_DEVICE_EXTENSION ext, Call& call) { return Out(call, ext->Timeouts); }

// Bit 1 is DTR and bit 2 is RTS. For example, DtrRts 3 with ClrDtr gives (3 | 0) & ~1 = 2, and the
// new pair is then sent to the UART.
NTSTATUS ChangeDtrRts(PSERIAL_DEVICE_EXTENSION ext, ULONG set, ULONG clear)
{
    ext->DtrRts = (ext->DtrRts | set) & ~clear;
    return Set(ext, SERIAL_PARAM_DTRRTS);
}
NTSTATUS SetDtr(PSERIAL_DEVICE_EXTENSION ext, Call&) { return ChangeDtrRts(ext, 1, 0); }
NTSTATUS ClrDtr(PSERIAL_DEVICE_EXTENSION ext, Call&) { return ChangeDtrRts(ext, 0, 1); }
NTSTATUS SetRts(PSERIAL_DEVICE_EXTENSION ext, Call&) { return ChangeDtrRts(ext, 2, 0); }
NTSTATUS ClrRts(PSERIAL_DEVICE_EXTENSION ext, Call&) { return ChangeDtrRts(ext, 0, 2); }

NTSTATUS GetWaitMask(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_IOCTL, "%s: %s reading wait mask as 0x%08X\n", "VbcSerialEvtIoDeviceControl",
                call.name, ext->WaitMask);
    return Out(call, ext->WaitMask);
}

NTSTATUS SetWaitMask(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    VbcSerialSetWaitMask(ext, In<ULONG>(call));
    return STATUS_SUCCESS;
}

NTSTATUS WaitOnMask(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    // An empty mask is refused before the request is parked, so nothing is left waiting on it.
    if (ext->WaitMask == 0) {
        KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_IOCTL, "%s: %s - zero wait mask\n", "VbcSerialEvtIoDeviceControl",
                    call.name);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS status = Park(ext, call);
    if (!NT_SUCCESS(status)) return status;
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_IOCTL, "%s: %s calling VbcSerialSyncWaitOnMask\n",
                "VbcSerialEvtIoDeviceControl", call.name);
    // A new wait: a cancellation seen by an earlier one no longer applies.
    KvrSerSync(ext, [&] { ext->WaitCancelled = FALSE; });
    VbcSerialSyncWaitOnMask(ext);
    return status;
}

NTSTATUS Purge(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    NTSTATUS status = STATUS_SUCCESS;
    // VbcSerialPurge decides whether it keeps the request. Its result marks the call as parked,
    // and status carries the completion status for the case where it does not keep it.
    call.parked = VbcSerialPurge(ext, In<ULONG>(call), call.request, &status);
    return status;
}

NTSTATUS GetBaudRate(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    return Get(ext, call, SERIAL_PARAM_BAUD, ext->BaudRate);
}
NTSTATUS GetLineControl(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    return Get(ext, call, SERIAL_PARAM_LINE_CONTROL, ext->LineControl);
}
NTSTATUS GetChars(PSERIAL_DEVICE_EXTENSION ext, Call& call) { return Get(ext, call, SERIAL_PARAM_CHARS, ext->Chars); }
NTSTATUS SetChars(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    // Copied to a local first, so that the whole structure is written inside the synchronised
    // section.
    SERIAL_CHARS chars = In<SERIAL_CHARS>(call);
    // The interrupt service reads the event, error and break characters.
    KvrSerSync(ext, [&] { ext->Chars = chars; });
    return Set(ext, SERIAL_PARAM_CHARS);
}
NTSTATUS GetHandFlow(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    return Get(ext, call, SERIAL_PARAM_HANDFLOW, ext->HandFlow);
}
NTSTATUS SetHandFlow(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    SERIAL_HANDFLOW flow = In<SERIAL_HANDFLOW>(call);
    // The interrupt service reads the error-abort and replacement bits.
    KvrSerSync(ext, [&] { ext->HandFlow = flow; });
    return Set(ext, SERIAL_PARAM_HANDFLOW);
}
NTSTATUS GetModemStatus(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    return Get(ext, call, SERIAL_PARAM_MODEM_STATUS, ext->ModemStatus);
}

NTSTATUS GetCommStatus(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    SERIAL_STATUS status;
    KvrSerBuildCommStatus(ext, &status);
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_IOCTL, "%s: Errors 0x%08X, InQueue %u, OutQueue %u\n",
                "VbcSerialDumpCommStatus", status.Errors, status.AmountInInQueue, status.AmountInOutQueue);
    return Out(call, status);
}

NTSTATUS GetProperties(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    SERIAL_COMMPROP properties;
    VbcSerialGetProperties(ext, &properties);
    return Out(call, properties);
}

NTSTATUS GetDtrRts(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    return Get(ext, call, SERIAL_PARAM_DTRRTS, ext->DtrRts);
}
// Reports a configuration size of 0 in a 4-byte ULONG.
NTSTATUS ConfigSize(PSERIAL_DEVICE_EXTENSION, Call& call) { return Out(call, ULONG{0}); }

NTSTATUS GetStats(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    // The snapshot is taken under synchronisation, so all counters come from one moment; the copy
    // to the caller happens afterwards, outside it.
    KvrSerSync(ext, [&] { ext->StatsSnapshot = ext->Stats; });
    return Out(call, ext->StatsSnapshot);
}

NTSTATUS ClearStats(PSERIAL_DEVICE_EXTENSION ext, Call&)
{
    // Both the live counters and the last snapshot are zeroed, so a later read starts from zero.
    KvrSerSync(ext, [&] {
        RtlZeroMemory(&ext->Stats, sizeof ext->Stats);
        RtlZeroMemory(&ext->StatsSnapshot, sizeof ext->StatsSnapshot);
    });
    return STATUS_SUCCESS;
}

NTSTATUS GetModemControl(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    return Get(ext, call, SERIAL_PARAM_MODEM_CONTROL, ext->ModemControl);
}
NTSTATUS SetModemControl(PSERIAL_DEVICE_EXTENSION ext, Call& call)
{
    ext->ModemControl = In<ULONG>(call);
    return Set(ext, SERIAL_PARAM_MODEM_CONTROL);
}

// One entry of ioctl_table.h: the code, its printable name, which buffer it uses, the least buffer
// size and the handler.
struct Row {
    ULONG code;
    const char* name;
    Direction direction;
    size_t size;
    Handler handler;
};

// Each KVRSER_IOCTL line of the table header becomes one row. The macro is removed afterwards so
// it does not reach later code.
const Row kRows[] = {
#define KVRSER_IOCTL(code, name, direction, size, handler) {code, name, Direction::direction, size, handler},
#include "ioctl_table.h"
#undef KVRSER_IOCTL
};

// Linear search in table order. The first row with the code wins, and an unknown code gives
// nullptr.
const Row* Find(ULONG code)
{
    for (const Row& row : kRows)
        if (row.code == code) return &row;
    return nullptr;
}

// The buffer of the row's direction and least size.
NTSTATUS VbcSerialGetSystemBuffer(WDFREQUEST request, const Row* row, PREQUEST_CONTEXT rc)
{
    // A null row is how an unknown code is refused: the dispatcher completes it with this status.
    if (row == nullptr) return STATUS_INVALID_PARAMETER;
    if (row->direction == Direction::None) return STATUS_SUCCESS;
    PVOID buffer = nullptr;
    size_t length = 0;
    // The framework call fails if the buffer is shorter than row->size, and the handlers' In and
    // Out depend on that check.
    NTSTATUS status = row->direction == Direction::In
                          ? WdfRequestRetrieveInputBuffer(request, row->size, &buffer, &length)
                          : WdfRequestRetrieveOutputBuffer(request, row->size, &buffer, &length);
    if (!NT_SUCCESS(status)) return status;
    rc->Buffer = buffer;
    rc->BufferLength = length;
    return STATUS_SUCCESS;
}

} // namespace

// Looks up the code, refuses it while the port is closed, retrieves its buffer, runs the row's
// handler and completes the request unless the handler parked it.
void VbcSerialEvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t, size_t, ULONG code)
{
    static const char* const self = "VbcSerialEvtIoDeviceControl";
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(WdfIoQueueGetDevice(queue));
    const Row* row = Find(code);
    KvrSerPrint(ext, VBC_DBG_ENTRY, SER_DBG_IOCTL, "%s: %s(0x%08X) for: %p\n", self,
                row != nullptr ? row->name : "UnKnown ioctl", code, static_cast<void*>(request));
    // Checked before the request context is set up, so a request on a closed port is completed
    // without one.
    if (!ext->PortOpen) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    PREQUEST_CONTEXT rc = KvrSerInitRequestContext(request, ext, WdfRequestTypeDeviceControl, 0, code);
    NTSTATUS status = VbcSerialGetSystemBuffer(request, row, rc);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_IOCTL, "%s: VbcSerialGetSystemBuffer returned 0x%08X\n", self, status);
        WdfRequestCompleteWithInformation(request, status, 0);
        return;
    }
    // row is non-null here, because a null row already failed in VbcSerialGetSystemBuffer.
    Call call{request, row->name, code, rc->Buffer, 0, false};
    status = row->handler(ext, call);
    // A parked request belongs to the holding queue and must not also be completed here.
    if (call.parked) return;
    WdfRequestSetInformation(request, call.information);
    WdfRequestCompleteWithPriorityBoost(request, status, IO_SERIAL_INCREMENT);
}

// Handles the internal codes with its own switch instead of the table. Every path ends in the
// single completion at the bottom, and only basic settings returns any bytes.
void VbcSerialEvtIoInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t, size_t, ULONG code)
{
    static const char* const self = "VbcSerialEvtIoInternalDeviceControl";
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(WdfIoQueueGetDevice(queue));
    if (!ext->PortOpen) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    KvrSerInitRequestContext(request, ext, WdfRequestTypeDeviceControlInternal, 0, code);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    PVOID buffer = nullptr;
    size_t length = 0;
    switch (code) {
    case IOCTL_SERIAL_INTERNAL_DO_WAIT_WAKE:
    case IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE: {
        KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_IOCTL,
                    code == IOCTL_SERIAL_INTERNAL_DO_WAIT_WAKE ? "%s: IOCTL_SERIAL_INTERNAL_DO_WAIT_WAKE\n"
                                                               : "%s: IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE\n",
                    self);
        WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS wake;
        WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(&wake);
        // The user is not given control of the wake settings; the cancel code also turns wake off.
        wake.UserControlOfWakeSettings = 0;
        if (code == IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE) wake.Enabled = WdfFalse;
        // A queue callback runs at DISPATCH here, where the settings cannot
        // be assigned: refused rather than breaking the level rule.
        status = KeGetCurrentIrql() == PASSIVE_LEVEL ? WdfDeviceAssignSxWakeSettings(ext->Device, &wake)
                                                     : STATUS_INVALID_DEVICE_STATE;
        if (!NT_SUCCESS(status))
            KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_IOCTL, "%s: WdfDeviceAssignSxWakeSettings failed with 0x%08X\n",
                        self, status);
        break;
    }
    case IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS:
        // Asks for at least 1 byte, then checks the real length against the settings size itself,
        // so a short buffer gets STATUS_BUFFER_TOO_SMALL.
        status = WdfRequestRetrieveOutputBuffer(request, 1, &buffer, &length);
        if (!NT_SUCCESS(status)) {
            KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_IOCTL, "%s: WdfRequestRetrieveOutputBuffer failed with 0x%08X\n",
                        self, status);
        } else if (length < sizeof(SERIAL_BASIC_SETTINGS)) {
            KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_IOCTL,
                        "%s:  IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS output buffer too small\n", self);
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            // Returns the timeouts, the flow control and the FIFO sizes from this device's copy of
            // the configuration.
            SERIAL_BASIC_SETTINGS settings{ext->Timeouts, ext->HandFlow, ext->Config.RxFifoSize,
                                           ext->Config.TxFifoSize};
            RtlCopyMemory(buffer, &settings, sizeof settings);
            information = sizeof settings;
        }
        break;
    case IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS:
        status = WdfRequestRetrieveInputBuffer(request, 1, &buffer, &length);
        if (!NT_SUCCESS(status)) {
            KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_IOCTL, "%s: WdfRequestRetrieveInputBuffer failed with 0x%08X\n",
                        self, status);
        } else if (length < sizeof(SERIAL_BASIC_SETTINGS)) {
            KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_IOCTL,
                        "%s:  IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS input buffer too small\n", self);
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            const auto* settings = static_cast<const SERIAL_BASIC_SETTINGS*>(buffer);
            // Timeouts are only stored. Flow control is written under synchronisation and then
            // sent to the UART. The FIFO sizes in the input are not applied.
            ext->Timeouts = settings->Timeouts;
            SERIAL_HANDFLOW flow = settings->HandFlow;
            KvrSerSync(ext, [&] { ext->HandFlow = flow; });
            status = ext->Uart.SetParameter(ext, SERIAL_PARAM_HANDFLOW);
            if (!NT_SUCCESS(status))
                KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_IOCTL, "%s: VbcSerialDeviceSetParameter failed with 0x%08X\n",
                            self, status);
        }
        break;
    default:
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_IOCTL, "%s: Unrecognised control code 0x%08X\n", self, code);
        status = STATUS_INVALID_PARAMETER;
        break;
    }
    WdfRequestCompleteWithInformation(request, status, information);
}
