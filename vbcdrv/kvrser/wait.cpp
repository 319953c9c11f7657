// Event waits, the immediate character and the communication status.
#include "kvrser.h"

// Expects the caller to hold the interrupt lock, as TransmitEmptyEvent does through KvrSerSync. An
// armed wait is disarmed as it takes the events, so only one DPC is queued per arm. Events that
// arrive while no wait is armed pile up in CollectedEvents, where Arm or the DPC picks them up
// later.
void KvrSerSignalEvents(PSERIAL_DEVICE_EXTENSION ext, ULONG events)
{
    // Bits outside the mask set by VbcSerialSetWaitMask are dropped here, so after a zero mask no
    // event is ever recorded.
    events &= ext->ActiveMask;
    if (events == 0) return;
    if (ext->WaitArmed) {
        ext->ArmedEvents |= events;
        ext->WaitArmed = FALSE;
        WdfDpcEnqueue(ext->WaitDpc);
    } else {
        ext->CollectedEvents |= events;
    }
}

// First releases any armed wait, then installs the new mask under the lock. CompletedByMaskChange
// tells the queued DPC to return without completing anything.
void VbcSerialSetWaitMask(PSERIAL_DEVICE_EXTENSION ext, ULONG mask)
{
    static const char* const self = "IOCTL_SERIAL_SET_WAIT_MASK";
    KvrSerSync(ext, [&] {
        if (ext->WaitArmed) {
            ext->WaitArmed = FALSE;
            // Once the cancel step has run, no DPC is queued for the released wait.
            if (!ext->WaitCancelled) {
                ext->CompletedByMaskChange = TRUE;
                WdfDpcEnqueue(ext->WaitDpc);
            }
        }
    });
    // WaitMask is written outside the lock and is read only by the DPC's trace line. ActiveMask is
    // what filters events.
    ext->WaitMask = mask;
    if (mask != 0)
        KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_IOCTL, "%s: %s setting wait mask to 0x%08X\n", "VbcSerialSetWaitMask",
                    self, mask);
    else
        KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_IOCTL, "%s: %s mask 0x%08X is zero - clearing\n", "VbcSerialSetWaitMask",
                    self, mask);
    KvrSerSync(ext, [&] {
        ext->ActiveMask = mask;
        // Pending events outside the new mask are discarded. For example, collected 0x5 under a
        // new mask of 0x4 leaves 0x4.
        ext->CollectedEvents &= mask;
        if (mask == 0) {
            ext->CollectedEvents = 0;
            ext->ArmedEvents = 0;
            ext->ReportEvents = 0;
        }
    });
}

// Lock held: arms the wait, or has the DPC report events already seen.
static void Arm(PSERIAL_DEVICE_EXTENSION ext)
{
    // Events collected while nothing was armed are reported at once by the DPC, and the wait is
    // not armed in that case.
    if (ext->CollectedEvents != 0)
        WdfDpcEnqueue(ext->WaitDpc);
    else
        ext->WaitArmed = TRUE;
}

// Clears a CompletedByMaskChange flag left over from an earlier mask change, so that it cannot
// make the DPC skip this wait. A pending cancel flag is consumed instead of arming.
void VbcSerialSyncWaitOnMask(PSERIAL_DEVICE_EXTENSION ext)
{
    KvrSerSync(ext, [&] {
        ext->CompletedByMaskChange = FALSE;
        if (ext->WaitCancelled) {
            // Cancelled between parking and arming: nothing to arm.
            ext->WaitCancelled = FALSE;
            return;
        }
        Arm(ext);
    });
}

// Setting WaitCancelled has three effects: SetWaitMask queues no DPC, SyncWaitOnMask skips arming,
// and the DPC completes the wait rather than re-arming it.
void KvrSerWaitCancelStep(PSERIAL_DEVICE_EXTENSION ext)
{
    KvrSerSync(ext, [&] {
        ext->WaitCancelled = TRUE;
        ext->WaitArmed = FALSE;
        ext->CompletedByMaskChange = FALSE;
    });
}

void VbcSerialDpcCompleteWait(WDFDPC dpc)
{
    static const char* const self = "VbcSerialDpcCompleteWait";
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(WdfDpcGetParentObject(dpc));
    ULONG result = 0;
    bool complete = true;
    KvrSerSync(ext, [&] {
        if (ext->CompletedByMaskChange) {
            ext->CompletedByMaskChange = FALSE;
            return;
        }
        // ArmedEvents is filled by KvrSerSignalEvents. CollectedEvents is the source when Arm
        // queued the DPC for events seen earlier.
        ULONG events = ext->ArmedEvents != 0 ? ext->ArmedEvents : ext->CollectedEvents;
        ext->ArmedEvents = 0;
        ext->CollectedEvents = 0;
        bool waiting = ext->RingMode ? ext->Ring.Count != 0 : ext->ReadBuffer.Count != 0;
        // Receive events are dropped when the input buffer that RingMode selects is now empty. For
        // example, RXCHAR|TXEMPTY with nothing buffered reports only TXEMPTY.
        if (!waiting) events &= ~(SERIAL_EV_RXCHAR | SERIAL_EV_RXFLAG);
        result = events;
        ext->ReportEvents = 0;
        if (events == 0 && !ext->WaitCancelled) {
            // Nothing left to report (its characters were read meanwhile):
            // the parked wait stays and is armed again for the next event.
            ext->WaitArmed = TRUE;
            complete = false;
        }
    });
    if (!complete) {
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_IOCTL, "%s: requeueing request\n", self);
        return;
    }
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_IOCTL, "%s: Searching for IOCTL_SERIAL_WAIT_ON_MASK in holding queue\n",
                self);
    WDFREQUEST request = nullptr;
    // With no parked request, the events go back into CollectedEvents, filtered by the current
    // mask, so the next wait reports them at once through Arm.
    if (!NT_SUCCESS(VbcQueueFindRequestByIoctl(ext->HoldingQueue, IOCTL_SERIAL_WAIT_ON_MASK, &request))) {
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_IOCTL,
                    "%s: Could not locate ioctl IOCTL_SERIAL_WAIT_ON_MASK in holding queue\n", self);
        KvrSerSync(ext, [&] { ext->CollectedEvents |= result & ext->ActiveMask; });
        return;
    }
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_IOCTL, "%s: Found ioctl IOCTL_SERIAL_WAIT_ON_MASK in holding queue\n",
                self);
    PVOID buffer = nullptr;
    size_t length = 0;
    // The buffer must hold at least one ULONG. On failure the request completes with that status
    // and zero bytes, and the events are not kept.
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, sizeof(ULONG), &buffer, &length);
    if (!NT_SUCCESS(status)) {
        WdfRequestCompleteWithInformation(request, status, 0);
        return;
    }
    *static_cast<ULONG*>(buffer) = result;
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_IOCTL, "%s: with event 0x%08X from 0x%08X\n", self, result,
                ext->WaitMask);
    WdfRequestSetInformation(request, sizeof(ULONG));
    WdfRequestCompleteWithPriorityBoost(request, STATUS_SUCCESS, 3);
}

void KvrSerQueueImmediate(PSERIAL_DEVICE_EXTENSION ext, UCHAR character)
{
    KvrSerSync(ext, [&] {
        // A second call while a character is still pending is ignored: the earlier character stays
        // and nothing is reported.
        if (ext->ImmediatePending) return;
        ext->ImmediateToSend = character;
        ext->ImmediatePending = TRUE;
        ext->Uart.TransmitStart(ext);
    });
}

void KvrSerImmediateCancelStep(PSERIAL_DEVICE_EXTENSION ext)
{
    KvrSerSync(ext, [&] { ext->ImmediatePending = FALSE; });
}

// Called once the immediate character has gone out. When no such request is parked, for example
// after a cancel, it only traces.
void VbcSerialDpcCompleteImmediate(WDFDPC dpc)
{
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(WdfDpcGetParentObject(dpc));
    WDFREQUEST request = nullptr;
    if (!NT_SUCCESS(VbcQueueFindRequestByIoctl(ext->HoldingQueue, IOCTL_SERIAL_IMMEDIATE_CHAR, &request))) {
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_IOCTL,
                    "%s: could not find IOCTL_SERIAL_IMMEDIATE_CHAR in holding queue\n",
                    "VbcSerialDpcCompleteImmediate");
        return;
    }
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_IOCTL, "%s: completing ioctl IOCTL_SERIAL_IMMEDIATE_CHAR\n",
                "VbcSerialDpcCompleteImmediate");
    // No output buffer: nothing to report beyond success.
    WdfRequestCompleteWithPriorityBoost(request, STATUS_SUCCESS, IO_SERIAL_INCREMENT);
}

void KvrSerBuildCommStatus(PSERIAL_DEVICE_EXTENSION ext, SERIAL_STATUS* status)
{
    KvrSerSync(ext, [&] {
        RtlZeroMemory(status, sizeof *status);
        // Reading the status clears both error sets, so each error is reported once.
        status->Errors = ext->ErrorWord | ext->ErrorSnapshot;
        ext->ErrorWord = 0;
        ext->ErrorSnapshot = 0;
        status->AmountInInQueue = ext->RingMode ? ext->Ring.Count : ext->ReadBuffer.Count;
        // Counts the bytes of the current write that have not been taken yet, plus
        // LastTransmitted.
        status->AmountInOutQueue = ext->WriteSource.Count + ext->LastTransmitted;
        status->WaitForImmediate = ext->ImmediatePending;
    });
}
