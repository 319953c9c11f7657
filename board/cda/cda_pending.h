// A seam for unit tests of the layers above the device-access layer: while
// an observer is installed, CDA_DeviceControl hands its commands to it
// instead of the driver.
#pragma once

#include <functional>

#include "cda/cda.h"

using CdaDeviceControlObserver = std::function<u32(u32 slot, u32 command, void* data)>;

// Installs (or, with an empty function, removes) the observer of
// CDA_DeviceControl.
void CdaPendingSetDeviceControlObserver(CdaDeviceControlObserver observer);

// True (with the observer's status) when an observer took the command.
bool CdaPendingDeviceControl(u32 slot, u32 command, void* data, u32& status);
