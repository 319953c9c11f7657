// Observer of device-control commands for unit tests of the layers above
// (see cda_pending.h); CDA_DeviceControl hands its commands to it while one
// is installed.
#include "cda/cda_pending.h"

#include <mutex>

namespace {

std::mutex g_observerLock;
CdaDeviceControlObserver g_observer;

} // namespace

void CdaPendingSetDeviceControlObserver(CdaDeviceControlObserver observer)
{
    std::lock_guard<std::mutex> lock(g_observerLock);
    g_observer = std::move(observer);
}

bool CdaPendingDeviceControl(u32 slot, u32 command, void* data, u32& status)
{
    CdaDeviceControlObserver observer;
    {
        std::lock_guard<std::mutex> lock(g_observerLock);
        observer = g_observer;
    }
    if (!observer)
        return false;
    status = observer(slot, command, data);
    return true;
}
