// The linker sends every call of CDA_DeviceControl from the board library to
// ObservedDeviceControl (--wrap); the library's own function stays reachable
// as RealDeviceControl.
#include "device_control_observer.h"

#include <mutex>
#include <type_traits>

// The symbol names below are those of u32 CDA_DeviceControl(u32, u32, void*).
static_assert(std::is_same_v<decltype(&CDA_DeviceControl), u32 (*)(u32, u32, void*)>,
              "the wrapped symbol names follow CDA_DeviceControl's signature");
u32 ObservedDeviceControl(u32 slot, u32 command, void* data) __asm__("__wrap__Z17CDA_DeviceControljjPv");
u32 RealDeviceControl(u32 slot, u32 command, void* data) __asm__("__real__Z17CDA_DeviceControljjPv");

namespace {

std::mutex g_observerLock;
DeviceControlObserver g_observer;

} // namespace

void SetDeviceControlObserver(DeviceControlObserver observer)
{
    std::lock_guard<std::mutex> lock(g_observerLock);
    g_observer = std::move(observer);
}

u32 ObservedDeviceControl(u32 slot, u32 command, void* data)
{
    DeviceControlObserver observer;
    {
        std::lock_guard<std::mutex> lock(g_observerLock);
        observer = g_observer;
    }
    return observer ? observer(slot, command, data) : RealDeviceControl(slot, command, data);
}
