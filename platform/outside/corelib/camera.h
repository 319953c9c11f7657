// A camera of the core library: its handle, error handler, open parameters
// and, while open, the board library and the board library's own handle.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "board_library.h"
#include "open_params.h"

namespace corelib {

// The open channel behind a camera; lib is null while the camera is closed.
struct BoardChannel {
    const BoardLibrary* lib = nullptr;
    hQvl handle = 0;
};

class Camera {
public:
    Camera(hQvl handle, tQvlErrHandler handler) : handle_(handle), handler_(handler) { }

    hQvl handle() const { return handle_; }
    tQvlErrHandler handler() const { return handler_; }

    OpenParams params() const;
    eStat setOpenParameter(u32 id, void* value, std::string* message);
    eStat getOpenParameter(u32 id, void* value, std::string* message) const;
    void setParams(const OpenParams& params);

    BoardChannel channel() const;
    void setChannel(const BoardChannel& channel);

    // Held across open and close, never across channel calls, so that a call
    // from inside an event callback never waits for it.
    std::mutex transition;

    // What the client registered for events; the board library is given the
    // core's relay and this camera as its event context.
    std::atomic<tQvlEventCallback> callback{nullptr};
    std::atomic<void*> context{nullptr};
    std::atomic<bool> contextBound{false};

private:
    const hQvl handle_;
    const tQvlErrHandler handler_;
    mutable std::mutex fields_;
    OpenParams params_;
    BoardChannel channel_;
};

// Handles are the lowest number from 1 not held by a live camera.
hQvl AddCamera(tQvlErrHandler handler);
std::shared_ptr<Camera> FindCamera(hQvl handle);
std::shared_ptr<Camera> RemoveCamera(hQvl handle);

// Keeps a camera's record for the life of the process (a board channel that
// could not be released may still deliver events to it).
void KeepForever(std::shared_ptr<Camera> camera);

} // namespace corelib
