// A driver module as the machine loads one: only DriverEntry is exported.
// Its device "\\.\kmdfmodule0" completes every control code at once.
#include "kmdf/wdf.h"

namespace {

// Every device-control request is completed at once with success and no bytes reported, whatever
// its buffer lengths or control code.
void OnControl(WDFQUEUE, WDFREQUEST request, size_t, size_t, ULONG)
{
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 0);
}

NTSTATUS DeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init)
{
    WDFDEVICE device;
    NTSTATUS status = WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
    if (!NT_SUCCESS(status)) return status;
    WDF_IO_QUEUE_CONFIG config;
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&config, WdfIoQueueDispatchParallel);
    config.EvtIoDeviceControl = OnControl;
    WDFQUEUE queue;
    status = WdfIoQueueCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, &queue);
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\kmdfmodule0");
    // If queue creation failed, its status is what DeviceAdd returns and no link is made;
    // otherwise the link's status is the result.
    return NT_SUCCESS(status) ? WdfDeviceCreateSymbolicLink(device, &link) : status;
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path)
{
    WDF_DRIVER_CONFIG config;
    // DeviceAdd becomes the add-device callback; the created driver handle is not wanted, so
    // nullptr is passed as the last argument.
    WDF_DRIVER_CONFIG_INIT(&config, DeviceAdd);
    return WdfDriverCreate(driver, path, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}
