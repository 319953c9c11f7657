// The exported QVL_ calls: each finds its camera, forwards to the board
// library or answers itself, and lets no exception out.
#include <cstdio>
#include <new>
#include <string>

#include "camera_config.h"
#include "camera_ops.h"
#include "core_memory.h"
#include "error_report.h"
#include "win32.h"

using namespace corelib;

namespace {

// Turns any exception from f into a status: bad_alloc becomes QVL_ERR_MALLOC_FAILED and anything
// else becomes QVL_ERR_INTERNAL. Being noexcept, it lets nothing unwind out of an exported call.
template <typename F>
eStat Guard(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return QVL_ERR_MALLOC_FAILED;
    } catch (...) {
        return QVL_ERR_INTERNAL;
    }
}

std::string NotOpen(hQvl handle) { return "camera " + std::to_string(handle) + " is not open"; }

// Calls f(camera, channel) for a camera whose channel is open.
template <typename F>
eStat WithChannel(hQvl handle, const char* function, F&& f) {
    std::shared_ptr<Camera> camera = FindCamera(handle);
    // An unknown handle has no camera and so no handler to report to; the status is returned
    // without a report.
    if (camera == nullptr) return QVL_ERR_BAD_CAMERA_HANDLE;  // no handler to report to
    // The channel is copied, and a null library in the copy means the camera is not open.
    BoardChannel channel = camera->channel();
    if (channel.lib == nullptr) return Report(camera->handler(), function, QVL_ERR_BAD_CAMERA_HANDLE, NotOpen(handle));
    return f(*camera, channel);
}

// Unlike WithChannel, this accepts a camera whose channel is closed; open parameters, opening and
// closing all need that.
template <typename F>
eStat WithCamera(hQvl handle, F&& f) {
    std::shared_ptr<Camera> camera = FindCamera(handle);
    if (camera == nullptr) return QVL_ERR_BAD_CAMERA_HANDLE;
    return f(*camera);
}

bool TakesCallback(eAcq command) {
    return command == QVL_START || command == QVL_RESTART || command == QVL_REGISTER_CALLBACK;
}

// The client's callback is kept by the camera; the board library calls the
// relay, which hands the client its own handle and context.
eStat AcquireWithCallback(Camera& camera, const BoardChannel& channel, eAcq command, void* argument) {
    auto callback = reinterpret_cast<tQvlEventCallback>(argument);
    if (callback != nullptr) {
        eStat status = BindEventContext(camera, channel);
        if (status != QVL_OK) return status;
    }
    tQvlEventCallback previous = camera.callback.exchange(callback);
    void* relay = callback != nullptr ? reinterpret_cast<void*>(&RelayEvent) : nullptr;
    eStat status = channel.lib->ops.acquire(channel.handle, command, relay);
    if (status != QVL_OK) camera.callback = previous;
    return status;
}

eStat Acquire(hQvl handle, eAcq command, void* argument, const char* function) {
    return Guard([&]() -> eStat {
        return WithChannel(handle, function, [&](Camera& camera, const BoardChannel& channel) -> eStat {
            if (TakesCallback(command)) return AcquireWithCallback(camera, channel, command, argument);
            return channel.lib->ops.acquire(channel.handle, command, argument);
        });
    });
}

// While the camera is open, it is bound as the board's event context first; a failed bind returns
// before the stored context changes. While closed, only the value is stored, and the binding
// happens later, when a callback is registered.
eStat SetEventContext(Camera& camera, void* value) {
    BoardChannel channel = camera.channel();
    if (channel.lib != nullptr) {
        eStat status = BindEventContext(camera, channel);
        if (status != QVL_OK) return status;
    }
    camera.context = value;
    return QVL_OK;
}

eStat ControlUnavailable(Camera& camera, const BoardChannel& channel, const char* function) {
    return Report(camera.handler(), function, QVL_ERR_NOT_IMPLEMENTED,
                  "board library \"" + channel.lib->name + "\" has no control channel");
}

}  // namespace

QVL_EXPORT eStat QVL_Create(hQvl* handle, tQvlErrHandler handler) {
    return Guard([&]() -> eStat {
        // There is no camera yet, so a null handle pointer is reported to the handler passed in.
        if (handle == nullptr) return Report(handler, "QVL_Create", QVL_ERR_INVALID_POINTER, "null handle pointer");
        *handle = AddCamera(handler);
        return QVL_OK;
    });
}

QVL_EXPORT eStat QVL_Open(hQvl handle) {
    return Guard([&]() -> eStat { return WithCamera(handle, [](Camera& camera) -> eStat { return OpenCamera(camera, "QVL_Open"); }); });
}

QVL_EXPORT eStat QVL_Close(hQvl* handle) {
    return Guard([&]() -> eStat {
        if (handle == nullptr) return QVL_ERR_INVALID_POINTER;
        // Closing keeps the handle and its camera, so the camera can be opened again; only
        // QVL_Destroy removes it.
        return WithCamera(*handle, [](Camera& camera) -> eStat { return CloseCamera(camera); });
    });
}

QVL_EXPORT eStat QVL_Destroy(hQvl* handle) {
    return Guard([&]() -> eStat {
        if (handle == nullptr) return QVL_ERR_INVALID_POINTER;
        // The camera is removed from the table before it is closed, so no later lookup finds it,
        // and the caller's handle is zeroed even if the close then fails.
        std::shared_ptr<Camera> camera = RemoveCamera(*handle);
        if (camera == nullptr) return QVL_ERR_BAD_CAMERA_HANDLE;
        *handle = 0;
        eStat status = CloseCamera(*camera);
        // If the release failed, the board channel may still hold this camera as its event
        // context, which RelayEvent dereferences, so the camera is kept alive.
        if (status != QVL_OK) KeepForever(std::move(camera));
        return status;
    });
}

QVL_EXPORT eStat QVL_ParameterSet(hQvl handle, eParam param, void* value) {
    return Guard([&]() -> eStat {
        // The APPLY and FORCE bits are stripped only to identify the parameter; for a board
        // parameter, the original param with its bits is what gets forwarded.
        u32 id = param & ~(QVL_PARAM_APPLY | QVL_PARAM_FORCE);
        // Open parameters belong to the camera itself, so they can be set while the channel is
        // closed.
        if (IsOpenParameter(id)) {
            return WithCamera(handle, [&](Camera& camera) -> eStat {
                std::string message;
                eStat status = camera.setOpenParameter(id, value, &message);
                return status == QVL_OK ? status : Report(camera.handler(), "QVL_ParameterSet", status, message);
            });
        }
        // The event context is kept by the core library and is never forwarded as a plain board
        // parameter.
        if (id == QVL_EVENT_CONTEXT) return WithCamera(handle, [&](Camera& camera) -> eStat { return SetEventContext(camera, value); });
        return WithChannel(handle, "QVL_ParameterSet", [&](Camera&, const BoardChannel& channel) -> eStat {
            return channel.lib->ops.parameterSet(channel.handle, param, value);
        });
    });
}

QVL_EXPORT eStat QVL_ParameterGet(hQvl handle, eParam param, void* value) {
    return Guard([&]() -> eStat {
        u32 id = param & ~(QVL_PARAM_APPLY | QVL_PARAM_FORCE);
        if (IsOpenParameter(id) || id == QVL_EVENT_CONTEXT) {
            return WithCamera(handle, [&](Camera& camera) -> eStat {
                std::string message;
                eStat status = QVL_OK;
                // Open parameters are read from the camera; the event context is written out as a
                // void pointer, and a null destination is reported.
                if (id != QVL_EVENT_CONTEXT) {
                    status = camera.getOpenParameter(id, value, &message);
                } else if (value == nullptr) {
                    status = QVL_ERR_INVALID_POINTER;
                    message = "null value pointer for QVL_EVENT_CONTEXT";
                } else {
                    *static_cast<void**>(value) = camera.context.load();
                }
                return status == QVL_OK ? status : Report(camera.handler(), "QVL_ParameterGet", status, message);
            });
        }
        // Any other parameter needs an open channel and is answered by the board library.
        return WithChannel(handle, "QVL_ParameterGet", [&](Camera&, const BoardChannel& channel) -> eStat {
            return channel.lib->ops.parameterGet(channel.handle, param, value);
        });
    });
}

QVL_EXPORT eStat QVL_Acquire(hQvl handle, eAcq command, void* argument) {
    return Acquire(handle, command, argument, "QVL_Acquire");
}

QVL_EXPORT eStat QVL_StreamRead(hQvl handle, eAcq command, void* argument) {
    return Acquire(handle, command, argument, "QVL_StreamRead");
}

QVL_EXPORT eStat QVL_CommsTransmit(hQvl handle, u8* buffer, u32* length, u32 timeoutMs) {
    return Guard([&]() -> eStat {
        return WithChannel(handle, "QVL_CommsTransmit", [&](Camera&, const BoardChannel& channel) -> eStat {
            return channel.lib->ops.commsTransmit(channel.handle, buffer, length, timeoutMs);
        });
    });
}

QVL_EXPORT eStat QVL_CommsReceive(hQvl handle, u8* buffer, u32* length, u32 timeoutMs) {
    return Guard([&]() -> eStat {
        return WithChannel(handle, "QVL_CommsReceive", [&](Camera&, const BoardChannel& channel) -> eStat {
            return channel.lib->ops.commsReceive(channel.handle, buffer, length, timeoutMs);
        });
    });
}

QVL_EXPORT eStat QVL_ControlRead(hQvl handle, eSource port, u32* address, u8* data, u32* count, u32 timeoutMs) {
    return Guard([&]() -> eStat {
        return WithChannel(handle, "QVL_ControlRead", [&](Camera& camera, const BoardChannel& channel) -> eStat {
            if (channel.lib->ops.controlRead == nullptr) return ControlUnavailable(camera, channel, "QVL_ControlRead");
            return channel.lib->ops.controlRead(channel.handle, port, address, data, count, timeoutMs);
        });
    });
}

QVL_EXPORT eStat QVL_ControlWrite(hQvl handle, eDest port, u32* address, u8* data, u32* count, u32 timeoutMs) {
    return Guard([&]() -> eStat {
        return WithChannel(handle, "QVL_ControlWrite", [&](Camera& camera, const BoardChannel& channel) -> eStat {
            if (channel.lib->ops.controlWrite == nullptr) return ControlUnavailable(camera, channel, "QVL_ControlWrite");
            return channel.lib->ops.controlWrite(channel.handle, port, address, data, count, timeoutMs);
        });
    });
}

QVL_EXPORT eStat QVL_ControlReset(hQvl handle, eSource port, u32* address, u32 timeoutMs) {
    return Guard([&]() -> eStat {
        return WithChannel(handle, "QVL_ControlReset", [&](Camera& camera, const BoardChannel& channel) -> eStat {
            if (channel.lib->ops.controlReset == nullptr) return ControlUnavailable(camera, channel, "QVL_ControlReset");
            return channel.lib->ops.controlReset(channel.handle, port, address, timeoutMs);
        });
    });
}

QVL_EXPORT eStat QVL_Test(hQvl handle, eTest test, void* argument) {
    return Guard([&]() -> eStat {
        return WithChannel(handle, "QVL_Test", [&](Camera&, const BoardChannel& channel) -> eStat {
            return channel.lib->ops.test(channel.handle, test, static_cast<u32*>(argument));
        });
    });
}

// Handle 0 allocates from the core library with no handler to report to, and an unknown nonzero
// handle fails unreported. An open camera's board library allocates the block; a closed camera
// falls back to the core library.
QVL_EXPORT eStat QVL_MemoryAlloc(hQvl handle, void** block, u32 size, u32 reserved1, u32 reserved2) {
    return Guard([&]() -> eStat {
        std::shared_ptr<Camera> camera = handle != 0 ? FindCamera(handle) : nullptr;
        if (handle != 0 && camera == nullptr) return QVL_ERR_BAD_CAMERA_HANDLE;
        tQvlErrHandler handler = camera ? camera->handler() : nullptr;
        if (block == nullptr) return Report(handler, "QVL_MemoryAlloc", QVL_ERR_INVALID_POINTER, "null block pointer");
        BoardChannel channel = camera ? camera->channel() : BoardChannel{};
        if (channel.lib != nullptr) return channel.lib->ops.memoryAlloc(channel.handle, block, size, reserved1, reserved2);
        *block = CoreAlloc(size);
        if (*block == nullptr) {
            return Report(handler, "QVL_MemoryAlloc", QVL_ERR_MALLOC_FAILED, "cannot allocate " + std::to_string(size) + " bytes");
        }
        return QVL_OK;
    });
}

QVL_EXPORT eStat QVL_MemoryFreeAndNull(hQvl handle, void** block) {
    return Guard([&]() -> eStat {
        // Freeing nothing, or a pointer already nulled, succeeds without doing anything.
        if (block == nullptr || *block == nullptr) return QVL_OK;
        // Core blocks are checked first, whatever the handle, so a block allocated while the
        // camera was closed can still be freed after it opens.
        if (CoreFree(*block)) {
            *block = nullptr;
            return QVL_OK;
        }
        std::shared_ptr<Camera> camera = handle != 0 ? FindCamera(handle) : nullptr;
        BoardChannel channel = camera ? camera->channel() : BoardChannel{};
        if (channel.lib == nullptr) {
            // Not the core library's block and no open board library to give it to.
            return Report(camera ? camera->handler() : nullptr, "QVL_MemoryFreeAndNull", QVL_ERR_INVALID_POINTER,
                          "the block was not allocated for this handle");
        }
        // A board library's memoryFreeAndNull is preferred when it has one, and the result is then
        // QVL_OK whatever that call did; otherwise the library's own status from memoryFree is
        // returned.
        if (channel.lib->memoryFreeAndNull != nullptr) {
            channel.lib->memoryFreeAndNull(channel.handle, block);
            return QVL_OK;
        }
        return channel.lib->ops.memoryFree(channel.handle, block);
    });
}

QVL_EXPORT eStat QVL_ErrCodeDecode(char* text, eStat code) {
    // Only the null pointer is checked here; the decoded text is written by QVD_ErrCodeDecode.
    if (text == nullptr) return QVL_ERR_INVALID_POINTER;
    return QVD_ErrCodeDecode(text, code);
}

QVL_EXPORT void QVL_ErrHandlerDefault(const char* functionName, eStat code, const char* message) {
    // The report is assembled in one fixed buffer, and each QVL_ErrStrCat is bounded by that
    // buffer's size.
    char text[1024];
    snprintf(text, sizeof text, "\n%s:  Failed with error code 0x%08x.\n", functionName ? functionName : "",
             static_cast<unsigned>(code));
    char codeText[QVL_TEXT_SIZE] = "";
    QVD_ErrCodeDecode(codeText, code);
    QVL_ErrStrCat(text, codeText, sizeof text);
    // The quoted message section is added only when a non-empty message was given.
    if (message != nullptr && *message != '\0') {
        QVL_ErrStrCat(text, "\n\n\"", sizeof text);
        QVL_ErrStrCat(text, message, sizeof text);
        QVL_ErrStrCat(text, "\"\n", sizeof text);
    }
    // MessageBoxA blocks the calling thread until the user presses OK.
    MessageBoxA(nullptr, text, "ERROR REPORTED by QVL Default Error Handler", MB_OK);
}

QVL_EXPORT eStat QVL_CameraConfigLoad(hQvl* handle, const char* file, u32 boardSelection, tQvlErrHandler handler) {
    return Guard([&]() -> eStat {
        // The caller's handle is set to 0 before anything else, so it reads 0 after any later
        // failure.
        if (handle == nullptr) return Report(handler, "QVL_CameraConfigLoad", QVL_ERR_INVALID_POINTER, "null handle pointer");
        *handle = 0;
        OpenParams params;
        std::string message;
        eStat status = ParamsFromSelection(boardSelection, &params, &message);
        if (status != QVL_OK) return Report(handler, "QVL_CameraConfigLoad", status, message);
        // A null file leaves configFile empty, so OpenCamera reads no file and applies no
        // settings.
        if (file != nullptr) params.configFile = file;
        hQvl created = AddCamera(handler);
        std::shared_ptr<Camera> camera = FindCamera(created);
        camera->setParams(params);
        // OpenCamera reports every failure itself, so the failure path below only removes the new
        // camera, and no half-made handle survives.
        status = OpenCamera(*camera, "QVL_CameraConfigLoad");
        if (status != QVL_OK) {
            RemoveCamera(created);
            return status;
        }
        *handle = created;
        return QVL_OK;
    });
}

QVL_EXPORT eStat QVL_CameraConfigSave(hQvl handle, const char* file, u32 flags) {
    return Guard([&]() -> eStat {
        // Saving reads live board parameters, so it needs an open channel; a closed camera is
        // reported as not open.
        return WithChannel(handle, "QVL_CameraConfigSave", [&](Camera& camera, const BoardChannel& channel) -> eStat {
            return SaveCameraConfig(channel, file, flags, camera.handler(), "QVL_CameraConfigSave");
        });
    });
}

QVL_EXPORT eStat QVL_CameraRelease(hQvl* handle) {
    // Releasing a camera is the same operation as destroying it: the handle is removed and zeroed,
    // and the channel is closed.
    return QVL_Destroy(handle);
}
