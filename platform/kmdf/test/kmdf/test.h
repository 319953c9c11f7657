// What tests and the machine's Plug and Play stand-in do to the framework:
// load drivers, add and remove their devices, step their threads, read the
// verifier's findings, the leak counts and the debug log. Not for drivers.
#pragma once

#include "device_io.h"
#include "kmdf/wdf.h"

#include <functional>
#include <string>
#include <vector>

namespace qvl::kmdf::test {

// Calls a driver's entry at PASSIVE with a driver record for `service`
// (registry path "\Registry\Machine\SYSTEM\CurrentControlSet\Services\<service>").
// The driver created by WdfDriverCreate comes back in *driver; a failed entry
// leaves nothing behind.
QVL_PLAT_CXX NTSTATUS LoadDriver(const char* service, PDRIVER_INITIALIZE entry, WDFDRIVER* driver);

// Loads a driver module (dlopen, RTLD_NOW | RTLD_LOCAL), resolves its
// exported DriverEntry and calls it as LoadDriver does; the module is closed
// when the driver unloads, or at once when its entry fails.
// STATUS_OBJECT_NAME_NOT_FOUND for a missing module, STATUS_INVALID_PARAMETER
// for one without DriverEntry.
QVL_PLAT_CXX NTSTATUS LoadModule(const char* service, const std::string& path, WDFDRIVER* driver);
// Where the machine looks for driver modules: QVL_DRIVER_DIR, else the
// folder of the platform library.
QVL_PLAT_CXX std::string DriverDirectory();

// What the bus tells the framework about a child.
struct QVL_PLAT_CXX ChildDesc {
    std::vector<std::string> hardwareIds;
    std::string instancePath;
    // The bus's answer to WdfFdoQueryForInterface (null: no bus).
    std::function<NTSTATUS(const GUID& type, PINTERFACE interface, USHORT size, USHORT version)> queryInterface;
    // The translated resources prepare hardware sees (bus children: none).
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> resources;
};

// Adds a device for a child: EvtDriverDeviceAdd, prepare hardware, D0,
// power-managed queues on. A failed preparation still gets release hardware
// and the device is removed again.
QVL_PLAT_CXX NTSTATUS AddDevice(WDFDRIVER driver, const ChildDesc& child, WDFDEVICE* device);
// Removes a device: its links go (opens fail with ERROR_FILE_NOT_FOUND),
// release hardware runs, every queue is purged; the device object is deleted
// once its last handle is closed. Orderly removal is refused (false) while
// the driver forbids stop and remove.
QVL_PLAT_CXX bool RemoveDevice(WDFDEVICE device, bool surprise);
// Removes every device of the driver, deletes the driver (its clean-up
// runs) and returns the leak report: empty when nothing is left.
QVL_PLAT_CXX std::string UnloadDriver(WDFDRIVER driver);
// Live objects by kind and pool by tag of a driver, "" when none.
QVL_PLAT_CXX std::string LeakReport(WDFDRIVER driver);

// Devices created while stepped mode is on have no work or DPC thread: their
// jobs wait until a test runs them.
QVL_PLAT_CXX void SetSteppedMode(bool stepped);
enum class Thread { Work, Dpc };
// Runs one waiting job; false when there was none.
QVL_PLAT_CXX bool Step(WDFDEVICE device, Thread thread);
// Runs jobs until neither FIFO has any (stepped mode), or waits until both
// threads are idle (threaded mode).
QVL_PLAT_CXX void RunUntilIdle(WDFDEVICE device);

// Sends a query or set information IRP (no system caller has one) to the
// device's pre-processing routine and waits for its completion.
struct QVL_PLAT_CXX IrpResult {
    NTSTATUS status;
    ULONG_PTR information;
};
QVL_PLAT_CXX IrpResult SendIrp(WDFDEVICE device, UCHAR majorFunction, FILE_INFORMATION_CLASS informationClass,
                               std::vector<uint8_t>& buffer);

// Queries the index-th registered instance of a WMI data block at PASSIVE.
// A buffer under the provider's minimum gets STATUS_BUFFER_TOO_SMALL and the
// minimum in *used without a call; no such instance:
// STATUS_OBJECT_NAME_NOT_FOUND.
QVL_PLAT_CXX NTSTATUS WmiQuery(const GUID& block, unsigned index, std::vector<uint8_t>& buffer, ULONG* used);

// Verifier breaches: recorded instead of aborting while on.
QVL_PLAT_CXX void RecordBreaches(bool record);
QVL_PLAT_CXX std::vector<std::string> TakeBreaches();
// A breach that is not recorded is printed, then handed to the handler (if
// any): when it returns true the breach is taken as reported (a test
// program fails its running test with it) and the breaching call returns
// its error status, as while breaches are recorded; else the process
// aborts. Null: abort always.
using BreachHandler = bool (*)(const char* text);
QVL_PLAT_CXX void SetBreachHandler(BreachHandler handler);

// Fault injection: the n-th object creation from now fails (0: none).
QVL_PLAT_CXX void FailNthCreation(unsigned n);
QVL_PLAT_CXX bool FailThisCreation();
// The n-th registry key open from now fails (0: none).
QVL_PLAT_CXX void FailNthKeyOpen(unsigned n);

// The debug print ring, oldest first.
QVL_PLAT_CXX std::vector<std::string> DebugLog();
QVL_PLAT_CXX void ClearDebugLog();

} // namespace qvl::kmdf::test
