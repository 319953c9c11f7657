// Observes the board library's device-control commands in unit tests of the
// layers above the device-access layer: while an observer is installed, every
// call of CDA_DeviceControl goes to it instead of the driver, through the
// device-access layer's hook.
#pragma once

#include <functional>

#include "cda/cda.h"

using DeviceControlObserver = std::function<u32(u32 slot, u32 command, void* data)>;

// Installs (or, with an empty function, removes) the observer.
void SetDeviceControlObserver(DeviceControlObserver observer);
