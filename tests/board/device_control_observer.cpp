// The board library's device-control hook sends every call of
// CDA_DeviceControl to the observer while one is installed; the library's own
// path stays reachable as CDA_DeviceControlDirect.
#include "device_control_observer.h"

#include <mutex>

namespace {

std::mutex g_observerLock;
DeviceControlObserver g_observer;

u32 ObservedDeviceControl(u32 slot, u32 command, void* data)
{
    DeviceControlObserver observer;
    {
        std::lock_guard<std::mutex> lock(g_observerLock);
        observer = g_observer;
    }
    return observer ? observer(slot, command, data) : CDA_DeviceControlDirect(slot, command, data);
}

} // namespace

void SetDeviceControlObserver(DeviceControlObserver observer)
{
    std::lock_guard<std::mutex> lock(g_observerLock);
    bool installed = static_cast<bool>(observer);
    g_observer = std::move(observer);
    CDA_SetDeviceControlHook(installed ? ObservedDeviceControl : nullptr);
}
