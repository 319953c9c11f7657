// Exported channel calls, forwarded to the board library unchanged: the
// acquisition commands (with the event relay in place of the client's
// callback), the serial link, the control ports and the self tests.
#include "api_support.h"
#include "camera_ops.h"

using namespace corelib;

namespace {

// These are the three commands whose argument is taken as the client's event callback; every other
// command passes its argument to the board library untouched.
bool TakesCallback(eAcq command)
{
    return command == QVL_START || command == QVL_RESTART || command == QVL_REGISTER_CALLBACK;
}

// The client's callback is kept by the camera; the board library calls the
// relay, which hands the client its own handle and context.
eStat AcquireWithCallback(Camera& camera, const BoardChannel& channel, eAcq command, void* argument)
{
    // A null callback unregisters: no event context is bound, and the board library is given null
    // instead of the relay.
    auto callback = reinterpret_cast<tQvlEventCallback>(argument);
    if (callback != nullptr) {
        // The camera must be the channel's event context before the board library can call the
        // relay, because the relay reads the camera back out of that context.
        eStat status = BindEventContext(camera, channel);
        if (status != QVL_OK) return status;
    }
    // The new callback is stored before the board call, so events delivered during that call
    // already reach it; if the call fails, the old callback is put back.
    tQvlEventCallback previous = camera.callback.exchange(callback);
    // The board library only ever sees the relay, never the client's own function.
    void* relay = callback != nullptr ? reinterpret_cast<void*>(&RelayEvent) : nullptr;
    eStat status = channel.lib->ops.acquire(channel.handle, command, relay);
    if (status != QVL_OK) camera.callback = previous;
    return status;
}

// No lock is held across the board library's call, so an abort from inside
// an event callback goes straight through.
eStat Acquire(hQvl handle, eAcq command, void* argument, const char* function)
{
    // The lambda chooses by command: callback-taking commands go through the relay path, and all
    // others go straight to the board library.
    return OnChannel(handle, function, [&](Camera& camera, const BoardChannel& channel) {
        if (TakesCallback(command)) return AcquireWithCallback(camera, channel, command, argument);
        return channel.lib->ops.acquire(channel.handle, command, argument);
    });
}

eStat ControlUnavailable(Camera& camera, const BoardChannel& channel, const char* function)
{
    // Reported through the camera's handler as not implemented when the board library's operation
    // table lacks the control function.
    return Report(camera.handler(), function, QVL_ERR_NOT_IMPLEMENTED,
                  "board library \"" + channel.lib->name + "\" has no control channel");
}

} // namespace

// Both acquisition entry points share one path; only the function name used in reports differs.
QVL_EXPORT eStat QVL_Acquire(hQvl handle, eAcq command, void* argument)
{
    return Acquire(handle, command, argument, "QVL_Acquire");
}

QVL_EXPORT eStat QVL_StreamRead(hQvl handle, eAcq command, void* argument)
{
    return Acquire(handle, command, argument, "QVL_StreamRead");
}

QVL_EXPORT eStat QVL_CommsTransmit(hQvl handle, u8* buffer, u32* length, u32 timeoutMs)
{
    return OnChannel(handle, "QVL_CommsTransmit", [&](Camera&, const BoardChannel& channel) {
        return channel.lib->ops.commsTransmit(channel.handle, buffer, length, timeoutMs);
    });
}

QVL_EXPORT eStat QVL_CommsReceive(hQvl handle, u8* buffer, u32* length, u32 timeoutMs)
{
    return OnChannel(handle, "QVL_CommsReceive", [&](Camera&, const BoardChannel& channel) {
        return channel.lib->ops.commsReceive(channel.handle, buffer, length, timeoutMs);
    });
}

QVL_EXPORT eStat QVL_ControlRead(hQvl handle, eSource port, u32* address, u8* data, u32* count, u32 timeoutMs)
{
    return OnChannel(handle, "QVL_ControlRead", [&](Camera& camera, const BoardChannel& channel) {
        // Control functions are optional in a board library's operation table, so each one is
        // checked for null before it is called.
        if (channel.lib->ops.controlRead == nullptr) return ControlUnavailable(camera, channel, "QVL_ControlRead");
        return channel.lib->ops.controlRead(channel.handle, port, address, data, count, timeoutMs);
    });
}

QVL_EXPORT eStat QVL_ControlWrite(hQvl handle, eDest port, u32* address, u8* data, u32* count, u32 timeoutMs)
{
    return OnChannel(handle, "QVL_ControlWrite", [&](Camera& camera, const BoardChannel& channel) {
        if (channel.lib->ops.controlWrite == nullptr) return ControlUnavailable(camera, channel, "QVL_ControlWrite");
        return channel.lib->ops.controlWrite(channel.handle, port, address, data, count, timeoutMs);
    });
}

QVL_EXPORT eStat QVL_ControlReset(hQvl handle, eSource port, u32* address, u32 timeoutMs)
{
    return OnChannel(handle, "QVL_ControlReset", [&](Camera& camera, const BoardChannel& channel) {
        if (channel.lib->ops.controlReset == nullptr) return ControlUnavailable(camera, channel, "QVL_ControlReset");
        return channel.lib->ops.controlReset(channel.handle, port, address, timeoutMs);
    });
}

QVL_EXPORT eStat QVL_Test(hQvl handle, eTest test, void* argument)
{
    return OnChannel(handle, "QVL_Test", [&](Camera&, const BoardChannel& channel) {
        // The test argument is handed over as a pointer to u32, whatever the client passed.
        return channel.lib->ops.test(channel.handle, test, static_cast<u32*>(argument));
    });
}
