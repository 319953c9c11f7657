// Opening and closing a camera's board channel, and the relay through which
// the board library's events reach the client with the client's handle.
#pragma once

#include "camera.h"

namespace corelib {

// Opens the channel the open parameters choose and applies the camera
// configuration file, if one is set. Every failure is reported (by the board
// library for its own, by the core library for the rest) before it returns.
eStat OpenCamera(Camera& camera, const char* function);

// Releases the board channel; closing a closed camera does nothing.
eStat CloseCamera(Camera& camera);

// Makes the camera the board channel's event context, once per open.
eStat BindEventContext(Camera& camera, const BoardChannel& channel);

// The event callback given to the board library in place of the client's.
void RelayEvent(hQvl boardHandle, u32 events, void* context);

} // namespace corelib
