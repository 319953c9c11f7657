// A buffered device control of 28 bytes out, through the framework (a small
// driver serving it from its sequential queue at device scope), through the
// first family's older driver stand-in (its device information), and as a
// direct in-process call. The framework's cost per request should stay
// within twice the older stand-in's.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_ratios.h"

#include "cda_ioctl.h"
#include "kmdf/test.h"
#include "sim/machine.h"

namespace {

// A buffered control code for the framework driver. OnControl never looks at the code, so any
// control request sent to its queue is served the same way.
constexpr DWORD kInfo = CTL_CODE(0x8000u, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
// The framework request returns as many bytes as the older driver's device information, so all
// three cases move the same amount of data.
constexpr size_t kBytes = sizeof(CdaDeviceInfo);

void Fill(void* out) { std::memset(out, 0x5A, kBytes); }

// Asks for an output buffer of at least kBytes. On success it fills the buffer and completes with
// kBytes as the information; otherwise it completes with the retrieval's status and zero bytes.
void OnControl(WDFQUEUE, WDFREQUEST request, size_t, size_t, ULONG)
{
    PVOID out = nullptr;
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, kBytes, &out, nullptr);
    if (NT_SUCCESS(status)) Fill(out);
    WdfRequestCompleteWithInformation(request, status, NT_SUCCESS(status) ? kBytes : 0);
}

// Device-scope synchronization is paired with a sequential default queue. The symbolic link is
// what lets Requests open \\.\kmdfbench0, and it is created only if the queue was created.
NTSTATUS DeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init)
{
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.SynchronizationScope = WdfSynchronizationScopeDevice;
    WDFDEVICE device;
    NTSTATUS status = WdfDeviceCreate(&init, &attributes, &device);
    if (!NT_SUCCESS(status)) return status;
    WDF_IO_QUEUE_CONFIG config;
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&config, WdfIoQueueDispatchSequential);
    config.EvtIoDeviceControl = OnControl;
    WDFQUEUE queue;
    status = WdfIoQueueCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, &queue);
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\kmdfbench0");
    return NT_SUCCESS(status) ? WdfDeviceCreateSymbolicLink(device, &link) : status;
}

// Registers DeviceAdd as the driver's add-device callback. main loads the driver through this
// entry and adds one device before any benchmark runs.
NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path)
{
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, DeviceAdd);
    return WdfDriverCreate(driver, path, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

// Opens the device without sharing and times one control request per iteration, with no input and
// a kBytes output buffer. A missing device skips the case, and items processed counts requests.
void Requests(benchmark::State& state, const char* name, DWORD code)
{
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("device missing");
        return;
    }
    uint8_t out[kBytes];
    DWORD n = 0;
    for (auto _ : state) {
        if (!DeviceIoControl(h, code, nullptr, 0, out, sizeof out, &n, nullptr)) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out);
    }
    CloseHandle(h);
    state.SetItemsProcessed(state.iterations());
}

void BM_Framework(benchmark::State& state) { Requests(state, "\\\\.\\kmdfbench0", kInfo); }
void BM_OlderDriver(benchmark::State& state) { Requests(state, "\\\\.\\qvl0", CDA_IOCTL_DEVICEINFO); }

void BM_DirectCall(benchmark::State& state)
{
    uint8_t out[kBytes];
    for (auto _ : state) {
        Fill(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

// These two cases use wall-clock time, so time spent outside the calling thread counts. The direct
// call keeps the default CPU time.
BENCHMARK(BM_Framework)->UseRealTime();
BENCHMARK(BM_OlderDriver)->UseRealTime();
BENCHMARK(BM_DirectCall);

} // namespace

// The simulated machine is booted before the driver loads and shut down only after the driver
// unloads. A failed load or device add returns 1 before any benchmark runs.
int main(int argc, char** argv)
{
    qvl::sim::Boot(qvl::sim::DefaultMachineText());
    WDFDRIVER driver = nullptr;
    WDFDEVICE device = nullptr;
    if (!NT_SUCCESS(qvl::kmdf::test::LoadDriver("kmdfbench", Entry, &driver)) ||
        !NT_SUCCESS(qvl::kmdf::test::AddDevice(driver, {}, &device))) {
        std::fprintf(stderr, "the bench driver did not start\n");
        return 1;
    }
    bench::comparePair("BM_Framework", "BM_OlderDriver", true);
    int result = bench::runWithRatios(argc, argv);
    // Unloading reports leftover objects as a string. It is printed when not empty but does not
    // change the exit code.
    std::string leaks = qvl::kmdf::test::UnloadDriver(driver);
    qvl::sim::Shutdown();
    if (!leaks.empty()) std::fprintf(stderr, "leaks: %s\n", leaks.c_str());
    return result;
}
