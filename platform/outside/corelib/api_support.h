// What every exported call shares: no exception leaves the library, the
// handle leads to its camera, and channel calls need an open camera.
#pragma once

#include <new>
#include <string>

#include "camera.h"
#include "error_report.h"

namespace corelib {

template <typename F> eStat Guard(F&& f) noexcept
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return QVL_ERR_MALLOC_FAILED;
    } catch (...) {
        return QVL_ERR_INTERNAL;
    }
}

// Calls f(camera). An unknown handle has no handler to report to.
template <typename F> eStat OnCamera(hQvl handle, F&& f) noexcept
{
    return Guard([&]() -> eStat {
        std::shared_ptr<Camera> camera = FindCamera(handle);
        if (camera == nullptr) return QVL_ERR_BAD_CAMERA_HANDLE;
        return f(*camera);
    });
}

// Calls f(camera, channel) for a camera whose channel is open.
template <typename F> eStat OnChannel(hQvl handle, const char* function, F&& f) noexcept
{
    return OnCamera(handle, [&](Camera& camera) -> eStat {
        BoardChannel channel = camera.channel();
        if (channel.lib == nullptr) {
            return Report(camera.handler(), function, QVL_ERR_BAD_CAMERA_HANDLE,
                          "camera " + std::to_string(handle) + " is not open");
        }
        return f(camera, channel);
    });
}

} // namespace corelib
