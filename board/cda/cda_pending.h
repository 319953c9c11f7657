// Stand-in for the parts of the device-access layer that are not built yet
// (device table, driver binding). It lets the layers above run and be tested:
// device-control commands go to an observer that tests install, and error
// reports go nowhere. Replaced, with this header, when the layer lands.
#pragma once

#include <functional>

#include "cda/cda.h"

using CdaDeviceControlObserver = std::function<u32(u32 slot, u32 command, void* data)>;

// Installs (or, with an empty function, removes) the observer of
// CDA_DeviceControl. Without one, every command fails with CDA_ERR_NO_DEVICE.
void CdaPendingSetDeviceControlObserver(CdaDeviceControlObserver observer);
