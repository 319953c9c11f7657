// Stand-in for the device table and driver binding of the device-access layer
// (see cda_pending.h).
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

u32 CDA_DeviceControl(u32 slot, u32 command, void* data)
{
    if ((command & CDA_CTRL_MASK) != CDA_CTRL_CLASS || slot > CDA_MAX_DEVICES) {
        return CDA_ERR_BAD_PARAM;
    }
    CdaDeviceControlObserver observer;
    {
        std::lock_guard<std::mutex> lock(g_observerLock);
        observer = g_observer;
    }
    return observer ? observer(slot, command, data) : CDA_ERR_NO_DEVICE;
}

void CDA_ErrorReport(u32 /*slot*/, const char* /*functionName*/, u32 /*status*/,
                     const char* /*message*/)
{
}
