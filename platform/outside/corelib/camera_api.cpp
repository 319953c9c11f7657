// Exported calls of a camera's life cycle and parameters.
#include "api_support.h"
#include "camera_config.h"
#include "camera_ops.h"

using namespace corelib;

namespace {

// When the camera is open, the board library's event context is bound first; if that fails, the
// stored context is left unchanged.
eStat SetEventContext(Camera& camera, void* value)
{
    BoardChannel channel = camera.channel();
    if (channel.lib != nullptr) {
        eStat status = BindEventContext(camera, channel);
        if (status != QVL_OK) return status;
    }
    camera.context = value;
    return QVL_OK;
}

eStat GetEventContext(Camera& camera, void* value)
{
    if (value == nullptr) {
        return Report(camera.handler(), "QVL_ParameterGet", QVL_ERR_INVALID_POINTER,
                      "null value pointer for QVL_EVENT_CONTEXT");
    }
    *static_cast<void**>(value) = camera.context.load();
    return QVL_OK;
}

enum class Direction { Set, Get };

// Open parameters and the event context are the core library's own; every
// other parameter goes to the board library unchanged, option bits included.
eStat ParameterCall(hQvl handle, eParam param, void* value, Direction direction)
{
    bool set = direction == Direction::Set;
    const char* function = set ? "QVL_ParameterSet" : "QVL_ParameterGet";
    // The option bits are stripped only to classify the parameter; the board library still
    // receives param with them.
    u32 id = param & ~(QVL_PARAM_APPLY | QVL_PARAM_FORCE);
    // Open parameters are answered from the camera's record whether or not the camera is open, and
    // a failure is reported to its handler with the message.
    if (IsOpenParameter(id)) {
        return OnCamera(handle, [&](Camera& camera) {
            std::string message;
            eStat status =
                set ? camera.setOpenParameter(id, value, &message) : camera.getOpenParameter(id, value, &message);
            return status == QVL_OK ? status : Report(camera.handler(), function, status, message);
        });
    }
    if (id == QVL_EVENT_CONTEXT) {
        return OnCamera(handle, [&](Camera& camera) {
            return set ? SetEventContext(camera, value) : GetEventContext(camera, value);
        });
    }
    // Every other parameter needs an open channel and goes to the library's get or set operation
    // with the channel's handle.
    return OnChannel(handle, function, [&](Camera&, const BoardChannel& channel) {
        auto operation = set ? channel.lib->ops.parameterSet : channel.lib->ops.parameterGet;
        return operation(channel.handle, param, value);
    });
}

} // namespace

QVL_EXPORT eStat QVL_Create(hQvl* handle, tQvlErrHandler handler)
{
    return Guard([&]() -> eStat {
        if (handle == nullptr) return Report(handler, "QVL_Create", QVL_ERR_INVALID_POINTER, "null handle pointer");
        *handle = AddCamera(handler);
        return QVL_OK;
    });
}

QVL_EXPORT eStat QVL_Open(hQvl handle)
{
    return OnCamera(handle, [](Camera& camera) { return OpenCamera(camera, "QVL_Open"); });
}

QVL_EXPORT eStat QVL_Close(hQvl* handle)
{
    // A null pointer here gives no camera and so no handler; the error is returned without a
    // report.
    if (handle == nullptr) return QVL_ERR_INVALID_POINTER;
    return OnCamera(*handle, [](Camera& camera) { return CloseCamera(camera); });
}

QVL_EXPORT eStat QVL_Destroy(hQvl* handle)
{
    return Guard([&]() -> eStat {
        if (handle == nullptr) return QVL_ERR_INVALID_POINTER;
        // The camera leaves the registry before it is closed, so later calls with the handle fail.
        // The caller's handle is zeroed even when the close fails.
        std::shared_ptr<Camera> camera = RemoveCamera(*handle);
        if (camera == nullptr) return QVL_ERR_BAD_CAMERA_HANDLE;
        *handle = 0;
        eStat status = CloseCamera(*camera);
        // A close that fails keeps the record alive for good rather than letting it be destroyed
        // here.
        if (status != QVL_OK) KeepForever(std::move(camera));
        return status;
    });
}

QVL_EXPORT eStat QVL_CameraRelease(hQvl* handle) { return QVL_Destroy(handle); }

QVL_EXPORT eStat QVL_ParameterSet(hQvl handle, eParam param, void* value)
{
    return ParameterCall(handle, param, value, Direction::Set);
}

QVL_EXPORT eStat QVL_ParameterGet(hQvl handle, eParam param, void* value)
{
    return ParameterCall(handle, param, value, Direction::Get);
}

QVL_EXPORT eStat QVL_CameraConfigLoad(hQvl* handle, const char* file, u32 boardSelection, tQvlErrHandler handler)
{
    return Guard([&]() -> eStat {
        if (handle == nullptr)
            return Report(handler, "QVL_CameraConfigLoad", QVL_ERR_INVALID_POINTER, "null handle pointer");
        *handle = 0;
        OpenParams params;
        std::string message;
        // The selection is turned into parameters before any camera exists, so a bad selection
        // creates nothing.
        eStat status = ParamsFromSelection(boardSelection, &params, &message);
        if (status != QVL_OK) return Report(handler, "QVL_CameraConfigLoad", status, message);
        if (file != nullptr) params.configFile = file;
        hQvl created = AddCamera(handler);
        std::shared_ptr<Camera> camera = FindCamera(created);
        camera->setParams(params);
        status = OpenCamera(*camera, "QVL_CameraConfigLoad");
        // On a failed open the new camera is removed, the caller's handle stays 0, and
        // OpenCamera's status is returned as it is.
        if (status != QVL_OK) {
            RemoveCamera(created);
            return status;
        }
        *handle = created;
        return QVL_OK;
    });
}

QVL_EXPORT eStat QVL_CameraConfigSave(hQvl handle, const char* file, u32 flags)
{
    // Saving needs an open channel; OnChannel reports a closed camera as not open.
    return OnChannel(handle, "QVL_CameraConfigSave", [&](Camera& camera, const BoardChannel& channel) {
        return SaveCameraConfig(channel, file, flags, camera.handler(), "QVL_CameraConfigSave");
    });
}
