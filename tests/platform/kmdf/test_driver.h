// A small driver compiled into the test binary: it serves "\\.\kmdftest<n>"
// through the framework as the system's drivers do, with control codes that
// exercise each road of a request. Tests set its options before adding a
// device and read what it saw.
#pragma once

#include "kmdf/test.h"

#include <atomic>
#include <functional>
#include <string>

namespace kmdftest {

#define KMDFTEST_CODE(function, method) CTL_CODE(0x8000u, (function), (method), FILE_ANY_ACCESS)
// Output = input bytes reversed, information = input length.
constexpr DWORD kEcho = KMDFTEST_CODE(0x800, METHOD_BUFFERED);
// Completes with the status in the input's first four bytes and the
// information in the next four, after filling the output with 0xAB.
constexpr DWORD kStatus = KMDFTEST_CODE(0x801, METHOD_BUFFERED);
// Forwarded to the manual queue, where it waits.
constexpr DWORD kPark = KMDFTEST_CODE(0x802, METHOD_BUFFERED);
// Completes the first parked request (found by code) with information 4.
constexpr DWORD kRelease = KMDFTEST_CODE(0x803, METHOD_BUFFERED);
// Kept by the driver, made cancelable; the cancel routine completes it.
constexpr DWORD kHoldCancelable = KMDFTEST_CODE(0x804, METHOD_BUFFERED);
// Kept by the driver, not cancelable; tests complete it through Held().
constexpr DWORD kHold = KMDFTEST_CODE(0x805, METHOD_BUFFERED);
// Completed by a DPC.
constexpr DWORD kByDpc = KMDFTEST_CODE(0x806, METHOD_BUFFERED);
// Completed by a timer after the milliseconds in the input's first DWORD.
constexpr DWORD kByTimer = KMDFTEST_CODE(0x807, METHOD_BUFFERED);
// In-direct: output filled with its own offsets, information = length.
constexpr DWORD kDirect = KMDFTEST_CODE(0x808, METHOD_IN_DIRECT);
constexpr DWORD kNeither = KMDFTEST_CODE(0x809, METHOD_NEITHER);
// Parked like kPark, under a code of its own.
constexpr DWORD kParkOther = KMDFTEST_CODE(0x80A, METHOD_BUFFERED);

struct Options {
    bool exclusive = false;
    bool deviceScope = true;
    NTSTATUS createStatus = STATUS_SUCCESS;
    NTSTATUS prepareStatus = STATUS_SUCCESS;
    WDF_IO_QUEUE_DISPATCH_TYPE controlDispatch = WdfIoQueueDispatchSequential;
    // Flush and query information meet a pre-processing routine: flush is
    // completed there, or handed on to the framework.
    bool preprocess = false;
    bool handFlushOn = false;
    // Run by the control callback first, on its thread, before the request
    // is handled (a cancel arriving while the driver holds the request).
    std::function<void()> duringControl;
};

struct Seen {
    std::atomic<int> creates{0};
    std::atomic<int> closes{0};
    std::atomic<int> cleanups{0};
    std::atomic<int> deviceCleanups{0};
    std::atomic<int> releases{0};
    std::atomic<int> cancelRoutines{0};
    std::atomic<int> dpcRuns{0};
    std::atomic<int> timerRuns{0};
    std::atomic<KIRQL> controlLevel{0};
    std::atomic<KIRQL> dpcLevel{0};
    std::atomic<WDFREQUEST> held{nullptr};
    std::atomic<int> delivered{0};
    std::atomic<int> dirtyRequestContexts{0}; // a control's request context not zeroed
    std::atomic<ULONG> resources{0};          // count prepare hardware saw
    std::atomic<ULONGLONG> firstStart{0};     // its first descriptor's start
};

Options& TheOptions();
Seen& TheSeen();
// The first input byte of each echo the driver was given, in delivery order.
std::string EchoOrder();
void Reset();
DRIVER_INITIALIZE DriverEntry;

// Per device: its queues, for tests that act on them directly.
struct DeviceContext {
    WDFQUEUE control;
    WDFQUEUE parked;
    WDFQUEUE rw;
    WDFDPC dpc;
    WDFTIMER timer;
    WDFSPINLOCK lock;
    WDFREQUEST dpcRequest;   // under lock
    WDFREQUEST timerRequest; // under lock
    unsigned number;
};
DeviceContext* ContextOf(WDFDEVICE device);

} // namespace kmdftest
