// The receive side: the ring and the read in progress, the read time-outs,
// the completion and error DPCs, and cancellation.
//
// A read ends exactly once under the interrupt lock (KvrSerEndRead: full
// buffer, immediate rules, time-out, error abort, abort by purge): its
// buffer is detached at once, so nothing later in the same drain can touch
// its count. Whoever then completes it (a DPC, a timer, the cancel
// routine) takes that outcome under the lock.
#include "kvrser.h"

namespace {

// The longest a timer can be set for (MAXDWORD - 1 ms, in 100-ns units):
// longer time-outs saturate there rather than wrap.
constexpr ULONGLONG kMaxDue = 0xFFFFFFFEull * 10000;

// a x b, saturating.
ULONGLONG SatMul(ULONGLONG a, ULONGLONG b) { return a != 0 && b > kMaxDue / a ? kMaxDue : a * b; }
// a + b, saturating at kMaxDue. b must not exceed kMaxDue or the subtraction wraps; both callers
// pass SatMul results, which never exceed it.
ULONGLONG SatAdd(ULONGLONG a, ULONGLONG b) { return a > kMaxDue - b ? kMaxDue : a + b; }

// True while a read owns a buffer, so received characters go straight into the caller's buffer.
// False while they go to the ring (RingMode).
bool ReadBufferMode(PSERIAL_DEVICE_EXTENSION ext) { return !ext->RingMode; }

// Appends c at the wrapped tail with no bounds check, so the caller must know Count < Size. For
// the ring, KvrSerStoreCharacter checks this first. A read buffer is ended by KvrSerEndRead the
// moment it fills.
void QueuePut(PSERIAL_BYTE_QUEUE q, UCHAR c)
{
    q->Buffer[(q->Start + q->Count) % q->Size] = c;
    ++q->Count;
}

// Lock held: starts the read on its buffer; true when it is complete now.
bool StartRead(PSERIAL_DEVICE_EXTENSION ext, PUCHAR buffer, ULONG length)
{
    // The queue spans the caller's buffer and starts empty; whatever the ring holds is then copied
    // to its front. Example: a 10-byte read with 4 bytes waiting gets Count 4 and isn't complete
    // unless it is immediate or semi-immediate, so the next character lands at index 4.
    ext->ReadBuffer = {buffer, length, 0, 0};
    ext->ReadBuffer.Count = KvrSerQueueCopyOut(&ext->Ring, buffer, length);
    ext->ReadDone = FALSE;
    ULONG got = ext->ReadBuffer.Count;
    // The read is complete when the buffer is full. For read-immediate it takes whatever arrived,
    // even 0 bytes. For semi-immediate it needs at least one byte.
    bool complete = got == length || ext->ReadImmediate || (ext->SemiImmediate && got != 0);
    if (complete) {
        ext->RingMode = FALSE;
        KvrSerEndRead(ext, STATUS_SUCCESS);
    } else {
        // From here the interrupt service stores characters in the caller's buffer; an emptied
        // ring restarts at index 0.
        ext->RingMode = FALSE;
        if (ext->Ring.Count == 0) ext->Ring.Start = 0;
    }
    ext->Uart.ReceiveStart(ext);
    return complete;
}

void TimerStartReceive(PSERIAL_DEVICE_EXTENSION ext, ULONG length)
{
    static const char* const self = "VbcSerialTimerStartReceive";
    // Timers left from an earlier read are stopped before any new ones are set.
    KvrSerStopReadTimers(ext);
    // No request here means it was already completed or cancelled before the timers got set.
    if (ext->RxRequest == nullptr) {
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_READ, "%s: No request to time out\n", self);
        return;
    }
    // Read-immediate reads are complete at start, so they run no timers.
    if (ext->ReadImmediate) {
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_READ, "%s: Using Read immediate - no timers set\n", self);
        return;
    }
    const SERIAL_TIMEOUTS& t = ext->Timeouts;
    ULONGLONG interval = 0, total = 0;
    // Semi-immediate uses only the total timer, for the constant. Example: a constant of 500 gives
    // 5,000,000 units of 100 ns.
    if (ext->SemiImmediate) {
        total = SatMul(t.ReadTotalTimeoutConstant, 10000);
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_READ, "%s: Using Read semi-immediate - total timer set\n", self);
    } else {
        // Otherwise the interval is armed when active, and the total is the constant plus
        // multiplier times length, leaving out any part that is MAXDWORD. Example: multiplier 10,
        // constant 100 and 1000 bytes give (100 + 10,000) ms = 101,000,000 units.
        if (ext->IntervalActive) interval = SatMul(t.ReadIntervalTimeout, 10000);
        if (t.ReadTotalTimeoutConstant != MAXDWORD) total = SatMul(t.ReadTotalTimeoutConstant, 10000);
        if (t.ReadTotalTimeoutMultiplier != MAXDWORD)
            total = SatAdd(total, SatMul(SatMul(t.ReadTotalTimeoutMultiplier, length), 10000));
    }
    // TotalDue stays 0 when no total time-out applies.
    ext->TotalDue = 0;
    if (total != 0) {
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_READ, "%s: starting total timer = %lld\n", self,
                    static_cast<long long>(total));
        // A negative due time is relative for WdfTimerStart. TotalDeadline is the absolute
        // interrupt time that ReadTimeout checks the firing against.
        ext->TotalDue = -static_cast<LONGLONG>(total);
        ext->TotalDeadline = KeQueryInterruptTime() + total;
        WdfTimerStart(ext->TotalTimer, ext->TotalDue);
    }
    if (interval == 0) return;
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_READ, "%s: starting interval timer - %lld\n", self,
                static_cast<long long>(interval));
    bool startNow = false;
    // The interval timer isn't armed here. Setting IntervalDue under the lock lets the interrupt
    // service start it from the next character. If bytes already sit in the buffer, the interval
    // counts from now and the restart DPC is queued at once.
    KvrSerSync(ext, [&] {
        ext->IntervalDue = -static_cast<LONGLONG>(interval);
        startNow = ReadBufferMode(ext) && ext->ReadBuffer.Count != 0;
        if (startNow) ext->LastReceived = KeQueryInterruptTime();
    });
    if (startNow)
        WdfDpcEnqueue(ext->IntervalDpc);
    else
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_READ, "%s: deferred interval timer start\n", self);
}

// Shared by both time-out timers. deadline is the absolute time the timer was last set for, so a
// run from an earlier setting ends nothing. Example: a new character moves the interval deadline
// from T+50 ms to T+80 ms, and the run due at T+50 ms returns here.
void ReadTimeout(PSERIAL_DEVICE_EXTENSION ext, ULONGLONG deadline)
{
    if (KeQueryInterruptTime() < deadline) return; // restarted since this run was due
    // Either time-out ends the read, so both timers stop.
    KvrSerStopReadTimers(ext);
    if (ext->RxRequest == nullptr) {
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_READ, "%s: request has already been completed\n",
                    "VbcSerialRxTimeout");
        return;
    }
    // A read that still owns its buffer ends now, with success if anything arrived and
    // STATUS_TIMEOUT if nothing did. A read that had already ended keeps its recorded outcome,
    // which is completed below.
    KvrSerSync(ext, [&] {
        if (ReadBufferMode(ext)) KvrSerEndRead(ext, ext->ReadBuffer.Count != 0 ? STATUS_SUCCESS : STATUS_TIMEOUT);
    });
    KvrSerCompleteFinishedRead(ext);
}

EVT_WDF_TIMER IntervalTimeout;
// Both timers run ReadTimeout and differ only in the deadline they check.
void IntervalTimeout(WDFTIMER timer)
{
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(WdfTimerGetParentObject(timer));
    ReadTimeout(ext, ext->IntervalDeadline);
}
EVT_WDF_TIMER TotalTimeout;
void TotalTimeout(WDFTIMER timer)
{
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(WdfTimerGetParentObject(timer));
    ReadTimeout(ext, ext->TotalDeadline);
}

EVT_WDF_DPC DpcCompleteRead;
// Serves both ReadDpc and ErrorDpc. The outcome was already recorded by KvrSerEndRead.
void DpcCompleteRead(WDFDPC dpc) { KvrSerCompleteFinishedRead(KvrSerExtension(WdfDpcGetParentObject(dpc))); }

EVT_WDF_DPC DpcRestartInterval;
void DpcRestartInterval(WDFDPC dpc)
{
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(WdfDpcGetParentObject(dpc));
    // Queued after stored characters and at timer setup. It does nothing once the request is gone
    // or the interval was never armed (IntervalDue 0).
    if (ext->IntervalActive && ext->IntervalDue != 0 && ext->RxRequest != nullptr) {
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_READ, "%s: starting interval timer\n",
                    "VbcSerialDpcRestartIntervalTimer");
        // Measured from the last character, however late this runs.
        ULONGLONG last = 0;
        KvrSerSync(ext, [&] { last = ext->LastReceived; });
        ULONGLONG now = KeQueryInterruptTime();
        // IntervalDue holds the negative interval. A deadline already past is clamped to now, and
        // the extra -1 keeps the due time negative even then. Example: a 50 ms interval (500,000
        // units), last character at T and the DPC at T+200,000 give a due time of -300,001.
        ext->IntervalDeadline = last + static_cast<ULONGLONG>(-ext->IntervalDue);
        if (ext->IntervalDeadline < now) ext->IntervalDeadline = now;
        WdfTimerStart(ext->IntervalTimer, -static_cast<LONGLONG>(ext->IntervalDeadline - now) - 1);
    } else {
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_READ, "%s: not starting interval timer\n",
                    "VbcSerialDpcRestartIntervalTimer");
    }
}

EVT_WDF_REQUEST_CANCEL CancelRead;
void CancelRead(WDFREQUEST request)
{
    // The extension stored in the request context by KvrSerBeginTransfer.
    PSERIAL_DEVICE_EXTENSION ext = KvrSerRequestContext(request)->Extension;
    ULONG count = 0;
    KvrSerSync(ext, [&] {
        // A read still in progress ends as cancelled here. If it had ended earlier but wasn't yet
        // completed, ReadDone is already set and its count is taken.
        if (ReadBufferMode(ext)) KvrSerEndRead(ext, STATUS_CANCELLED);
        // The bytes already in the caller's buffer are reported.
        if (ext->ReadDone) count = ext->CompletionCount;
        // Clearing ReadDone makes a completion DPC that is still queued find nothing for this
        // read.
        ext->ReadDone = FALSE;
        ext->CompletionCount = 0;
    });
    // Only this request is dropped; a newer read's RxRequest is left alone.
    if (ext->RxRequest == request) ext->RxRequest = nullptr;
    KvrSerStopReadTimers(ext);
    KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_READ, "%s: read cancelled with %u bytes\n", "VbcSerialCancelRead", count);
    WdfRequestCompleteWithInformation(request, STATUS_CANCELLED, count);
}

} // namespace

// Moves up to asked bytes from the queue's head, following the wrap, and returns how many it
// moved. Example: Size 8, Start 6, Count 4 and asked 3 copy indices 6, 7 and 0, leaving Start 1
// and Count 1. An empty queue returns 0 and keeps Start.
ULONG KvrSerQueueCopyOut(PSERIAL_BYTE_QUEUE q, PUCHAR out, ULONG asked)
{
    ULONG n = asked < q->Count ? asked : q->Count;
    for (ULONG i = 0; i < n; ++i) out[i] = q->Buffer[(q->Start + i) % q->Size];
    if (n != 0) q->Start = (q->Start + n) % q->Size;
    q->Count -= n;
    return n;
}

void KvrSerStopReadTimers(PSERIAL_DEVICE_EXTENSION ext)
{
    // Passing FALSE means neither stop waits for a callback that is already running.
    WdfTimerStop(ext->IntervalTimer, FALSE);
    WdfTimerStop(ext->TotalTimer, FALSE);
}

// Lock held. Records the outcome that CompleteFinishedRead and CancelRead pick up: the byte count
// in the caller's buffer, the status and ReadDone.
void KvrSerEndRead(PSERIAL_DEVICE_EXTENSION ext, NTSTATUS status)
{
    ext->CompletionCount = ext->ReadBuffer.Count;
    ext->ReadDoneStatus = status;
    ext->ReadDone = TRUE;
    // Zeroing the queue drops the caller's pointer, so nothing writes through it after completion.
    // Ring mode then resumes, and an empty ring restarts at 0.
    RtlZeroMemory(&ext->ReadBuffer, sizeof ext->ReadBuffer);
    ext->RingMode = TRUE;
    if (ext->Ring.Count == 0) ext->Ring.Start = 0;
}

void KvrSerClearReceive(PSERIAL_DEVICE_EXTENSION ext)
{
    // Drops received bytes from whichever queue holds them. During a read that is the count of
    // bytes in the caller's buffer: the bytes stay there but won't be reported. Otherwise it is
    // the ring's content.
    if (ReadBufferMode(ext)) {
        ext->ReadBuffer.Count = 0;
        ext->ReadBuffer.Start = 0;
    } else {
        ext->Ring.Count = 0;
        ext->Ring.Start = 0;
    }
}

void KvrSerStoreCharacter(PSERIAL_DEVICE_EXTENSION ext, UCHAR c)
{
    // Every character signals RXCHAR, and one equal to the event character also signals RXFLAG.
    ULONG events = SERIAL_EV_RXCHAR | (c == ext->Chars.EventChar ? SERIAL_EV_RXFLAG : 0);
    if (!ReadBufferMode(ext)) {
        if (ext->Ring.Buffer == nullptr) return; // the port is closed
        // A full ring drops the new character and records a queue overrun in both statistics
        // blocks and the error word; no events are signalled.
        if (ext->Ring.Count >= ext->Ring.Size) {
            ++ext->Stats.BufferOverrunErrorCount;
            ++ext->WmiPerf.BufferOverrunErrorCount;
            ext->ErrorWord |= SERIAL_ERROR_QUEUEOVERRUN;
            return;
        }
        QueuePut(&ext->Ring, c);
        KvrSerSignalEvents(ext, events);
        return;
    }
    QueuePut(&ext->ReadBuffer, c);
    KvrSerSignalEvents(ext, events);
    // The read ends on a full buffer, or on the first stored byte for semi-immediate, and ReadDpc
    // completes it.
    if (ext->ReadBuffer.Count == ext->ReadBuffer.Size || ext->SemiImmediate) {
        KvrSerEndRead(ext, STATUS_SUCCESS);
        WdfDpcEnqueue(ext->ReadDpc);
    } else if (ext->IntervalActive && ext->IntervalDue != 0) {
        ext->LastReceived = KeQueryInterruptTime();
        WdfDpcEnqueue(ext->IntervalDpc);
    }
}

void KvrSerErrorAbort(PSERIAL_DEVICE_EXTENSION ext)
{
    // Acts only when the handshake asks for error abort and a read is in progress. The error bits
    // move to ErrorSnapshot, the read ends with STATUS_UNSUCCESSFUL and the bytes it holds, and
    // ErrorDpc completes it.
    if ((ext->HandFlow.ControlHandShake & SERIAL_ERROR_ABORT) == 0 || !ReadBufferMode(ext)) return;
    ext->ErrorSnapshot |= ext->ErrorWord;
    ext->ErrorWord = 0;
    KvrSerEndRead(ext, STATUS_UNSUCCESSFUL);
    WdfDpcEnqueue(ext->ErrorDpc);
}

// Completes the read whose outcome KvrSerEndRead recorded; it is reached from both DPCs and from
// ReadTimeout. It checks ReadDone, takes the request back from cancellation, then takes and clears
// the outcome under the lock.
void KvrSerCompleteFinishedRead(PSERIAL_DEVICE_EXTENSION ext)
{
    static const char* const self = "VbcSerialDpcCompleteRead";
    WDFREQUEST request = ext->RxRequest;
    if (request == nullptr) {
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_READ, "%s: hRxRequest is NULL\n", self);
        return;
    }
    bool done = false;
    KvrSerSync(ext, [&] { done = ext->ReadDone != FALSE; });
    if (!done) return; // a late run for an earlier read
    // This routine owns the request only if this call succeeds.
    NTSTATUS status = WdfRequestUnmarkCancelable(request);
    if (!NT_SUCCESS(status)) {
        // Its cancel routine runs (or has run) and completes it.
        KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_READ, "%s: WdfRequestUnmarkCancelable failed with 0x%08X\n", self,
                    status);
        return;
    }
    // With RxRequest cleared, a late DPC or time-out returns early.
    ext->RxRequest = nullptr;
    KvrSerStopReadTimers(ext);
    ULONG count = 0;
    KvrSerSync(ext, [&] {
        // Turning IntervalActive off stops interval restarts for a read that is gone.
        ext->IntervalActive = FALSE;
        count = ext->CompletionCount;
        status = ext->ReadDoneStatus;
        ext->CompletionCount = 0;
        ext->ReadDone = FALSE;
    });
    ULONG length = KvrSerRequestContext(request)->Length;
    // The count is capped at the request's length and the status becomes STATUS_BUFFER_OVERFLOW.
    if (count > length) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_READ, "%s: too many characters read(%d/%d) - !!BUFFER OVERRUN!!\n",
                    self, static_cast<int>(count), static_cast<int>(length));
        count = length;
        status = STATUS_BUFFER_OVERFLOW;
    } else if (count == 0) {
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_READ, "%s: warning - 0 characters read\n", self);
    }
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_READ, "%s: completed request %p with information %d and status 0x%08X\n",
                self, static_cast<void*>(request), static_cast<int>(count), status);
    KvrSerDumpBuffer(ext, static_cast<const UCHAR*>(KvrSerRequestContext(request)->Buffer), count);
    WdfRequestSetInformation(request, count);
    // An error-aborted read gets no priority boost.
    WdfRequestCompleteWithPriorityBoost(request, status, status == STATUS_UNSUCCESSFUL ? 0 : IO_SERIAL_INCREMENT);
}

// Read dispatch. KvrSerBeginTransfer returns nullptr once it has completed the request itself.
// Otherwise the time-outs are classified, the read starts under the lock, and either the
// completion DPC or the timers take over.
void VbcSerialEvtIoRead(WDFQUEUE queue, WDFREQUEST request, size_t length)
{
    static const char* const self = "VbcSerialEvtIoRead";
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(WdfIoQueueGetDevice(queue));
    PVOID buffer = KvrSerBeginTransfer(ext, request, length, WdfRequestTypeRead, CancelRead);
    if (buffer == nullptr) return;
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_READ, "%s: starting %d byte read\n", self, static_cast<int>(length));
    // RxRequest is set before the read starts, so a completion DPC queued from here finds it.
    ext->RxRequest = request;
    const SERIAL_TIMEOUTS& t = ext->Timeouts;
    // Examples as (interval, multiplier, constant): (MAXDWORD, 0, 0) is immediate. (MAXDWORD,
    // MAXDWORD, 500) is semi-immediate with a 500 ms total. (20, 0, 0) arms only a 20 ms interval.
    // (0, 0, 0) sets no timer and waits for a full buffer.
    const bool immediate =
        t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
    const bool semiImmediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                               t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD;
    const bool interval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
    bool complete = false;
    KvrSerSync(ext, [&] {
        // The interrupt service reads the read's mode and its interval.
        ext->ReadImmediate = immediate;
        ext->SemiImmediate = semiImmediate;
        ext->IntervalActive = interval;
        // IntervalDue 0 keeps the interrupt service from restarting the interval until
        // TimerStartReceive sets it.
        ext->IntervalDue = 0;
        complete = StartRead(ext, static_cast<PUCHAR>(buffer), static_cast<ULONG>(length));
    });
    if (complete) {
        // A read complete at start stops any earlier read's timers and goes straight to ReadDpc.
        KvrSerStopReadTimers(ext);
        WdfDpcEnqueue(ext->ReadDpc);
    } else {
        TimerStartReceive(ext, static_cast<ULONG>(length));
    }
}

// Creates the two read time-out timers and the write timer, each owned by the device. The first
// failure is returned, and timers created before it stay with the device.
NTSTATUS VbcSerialTimerInit(PSERIAL_DEVICE_EXTENSION ext)
{
    struct {
        PFN_WDF_TIMER function;
        WDFTIMER* timer;
        const char* message;
    } const timers[] = {
        {IntervalTimeout, &ext->IntervalTimer,
         "%s: WdfTimerCreate for VbcSerialRxRequestIntervalTimeout failed with 0x%08X\n"},
        {TotalTimeout, &ext->TotalTimer, "%s: WdfTimerCreate for VbcSerialRxRequestTotalTimeout failed with 0x%08X\n"},
        {KvrSerWriteTimeout, &ext->WriteTimer, "%s: WdfTimerCreate for the write time-out failed with 0x%08X\n"},
    };
    for (const auto& t : timers) {
        WDF_TIMER_CONFIG config;
        WDF_TIMER_CONFIG_INIT(&config, t.function);
        WDF_OBJECT_ATTRIBUTES attributes;
        WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
        attributes.ParentObject = ext->Device;
        NTSTATUS status = WdfTimerCreate(&config, &attributes, t.timer);
        if (!NT_SUCCESS(status)) {
            KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, t.message, "VbcSerialTimerInit", status);
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// Creates the six DPCs, each owned by the device; ReadDpc and ErrorDpc share DpcCompleteRead.
// Creation stops at the first failure.
NTSTATUS VbcSerialDpcInit(PSERIAL_DEVICE_EXTENSION ext)
{
    struct {
        PFN_WDF_DPC function;
        WDFDPC* dpc;
    } const dpcs[] = {{KvrSerDpcCompleteWrite, &ext->WriteDpc},
                      {DpcCompleteRead, &ext->ReadDpc},
                      {DpcCompleteRead, &ext->ErrorDpc},
                      {VbcSerialDpcCompleteWait, &ext->WaitDpc},
                      {VbcSerialDpcCompleteImmediate, &ext->ImmediateDpc},
                      {DpcRestartInterval, &ext->IntervalDpc}};
    for (const auto& d : dpcs) {
        WDF_DPC_CONFIG config;
        WDF_DPC_CONFIG_INIT(&config, d.function);
        WDF_OBJECT_ATTRIBUTES attributes;
        WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
        attributes.ParentObject = ext->Device;
        NTSTATUS status = WdfDpcCreate(&config, &attributes, d.dpc);
        if (!NT_SUCCESS(status)) {
            KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: WdfDpcCreate failed with 0x%08X\n", "VbcSerialDpcInit",
                        status);
            return status;
        }
    }
    return STATUS_SUCCESS;
}
