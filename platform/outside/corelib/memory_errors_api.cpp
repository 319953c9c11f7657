// Exported calls for memory, status texts and the default error handler.
#include <cstdio>

#include "api_support.h"
#include "core_memory.h"
#include "sim/faults.h"
#include "win32.h"

using namespace corelib;

QVL_EXPORT eStat QVL_MemoryAlloc(hQvl handle, void** block, u32 size, u32 reserved1, u32 reserved2)
{
    return Guard([&]() -> eStat {
        // A nonzero handle must name a known camera, while handle 0 means no camera: the block
        // then comes from the core allocator and failures go to no handler.
        std::shared_ptr<Camera> camera = handle != 0 ? FindCamera(handle) : nullptr;
        if (handle != 0 && camera == nullptr) return QVL_ERR_BAD_CAMERA_HANDLE;
        tQvlErrHandler handler = camera ? camera->handler() : nullptr;
        if (block == nullptr) return Report(handler, "QVL_MemoryAlloc", QVL_ERR_INVALID_POINTER, "null block pointer");
        // A test's armed fault (sim/faults.h): this call fails as an
        // allocation does when the memory is out, with the armed status.
        if (int64_t armed = 0; qvl::sim::CallFaultStrikes("QVL_MemoryAlloc", &armed)) {
            *block = nullptr;
            return Report(handler, "QVL_MemoryAlloc", static_cast<eStat>(armed),
                          "cannot allocate " + std::to_string(size) + " bytes");
        }
        // When the camera has an open board library, the block is allocated there, so freeing it
        // later has to reach that library through the same handle.
        BoardChannel channel = camera ? camera->channel() : BoardChannel{};
        if (channel.lib != nullptr)
            return channel.lib->ops.memoryAlloc(channel.handle, block, size, reserved1, reserved2);
        *block = CoreAlloc(size);
        if (*block == nullptr) {
            return Report(handler, "QVL_MemoryAlloc", QVL_ERR_MALLOC_FAILED,
                          "cannot allocate " + std::to_string(size) + " bytes");
        }
        return QVL_OK;
    });
}

QVL_EXPORT eStat QVL_MemoryFreeAndNull(hQvl handle, void** block)
{
    return Guard([&]() -> eStat {
        // A null argument or an already-null block counts as success, so freeing the same pointer
        // twice through this call does nothing the second time.
        if (block == nullptr || *block == nullptr) return QVL_OK;
        // The core allocator is asked first, whatever the handle, so a core block is freed even
        // with handle 0 or an unknown handle.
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
        // A library's own free-and-null is preferred when it has one; it returns nothing, so the
        // result is taken as QVL_OK.
        if (channel.lib->memoryFreeAndNull != nullptr) {
            channel.lib->memoryFreeAndNull(channel.handle, block);
            return QVL_OK;
        }
        return channel.lib->ops.memoryFree(channel.handle, block);
    });
}

QVL_EXPORT eStat QVL_ErrCodeDecode(char* text, eStat code)
{
    if (text == nullptr) return QVL_ERR_INVALID_POINTER;
    return QVD_ErrCodeDecode(text, code);
}

QVL_EXPORT void QVL_ErrHandlerDefault(const char* functionName, eStat code, const char* message)
{
    char text[1024];
    // A null function name prints as empty; the code is zero-padded lowercase hex, so code 31
    // prints as 0x0000001f.
    snprintf(text, sizeof text, "\n%s:  Failed with error code 0x%08x.\n", functionName ? functionName : "",
             static_cast<unsigned>(code));
    char codeText[QVL_TEXT_SIZE] = "";
    QVD_ErrCodeDecode(codeText, code);
    // Each append is bounded by the 1024-byte buffer, so a long message is cut short rather than
    // written past it.
    QVL_ErrStrCat(text, codeText, sizeof text);
    // The message is quoted in its own paragraph only when it is non-empty.
    if (message != nullptr && *message != '\0') {
        QVL_ErrStrCat(text, "\n\n\"", sizeof text);
        QVL_ErrStrCat(text, message, sizeof text);
        QVL_ErrStrCat(text, "\"\n", sizeof text);
    }
    // The box is modal, so the thread that reported the failure waits until the user presses OK.
    MessageBoxA(nullptr, text, "ERROR REPORTED by QVL Default Error Handler", MB_OK);
}
