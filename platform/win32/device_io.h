// The device namespace and the one interface every device plugs into.
//
// A device answers create, clean-up and close of a file object and one entry
// for each request. Dispatch runs on the issuing thread; the device completes
// the request there or keeps it and completes it later from any thread. A
// kept request should be made cancelable: the namespace cancels requests at
// CancelIo and before the clean-up of a closing file object, and waits for
// every request of a closing file object to complete before its close.
//
// Requests are buffered: the device reads In() and writes Out(); completion
// copies the bytes reported back into the caller's buffer. For direct
// transfer types Out() starts as a copy of the caller's output buffer, for
// buffered ones as a copy of the input, as the system buffer would.
#pragma once

#include "win32.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define QVL_PLAT_CXX __attribute__((visibility("default")))
#else
#define QVL_PLAT_CXX
#endif

namespace qvl::dev {

class FileObject;

enum class RequestKind { Control, Read, Write, Flush };

class QVL_PLAT_CXX Request {
public:
    using CancelRoutine = std::function<void(const std::shared_ptr<Request>&)>;

    RequestKind Kind() const { return kind_; }
    DWORD Code() const { return code_; }
    FileObject* File() const { return file_; }
    std::vector<uint8_t>& In() { return in_; }
    std::vector<uint8_t>& Out() { return out_; }
    DWORD InLength() const { return static_cast<DWORD>(in_.size()); }
    DWORD OutLength() const { return static_cast<DWORD>(out_.size()); }

    // Completes the request once (later calls do nothing): error is a Win32
    // error code (0 success), information the bytes transferred.
    void Complete(DWORD error, size_t information);
    // Completes the request once with a kernel status of ntstatus_list.h:
    // success and warnings copy `information` bytes of output back (a
    // warning still fails the call with its error, the count reported); an
    // error copies nothing and reports 0 bytes. Unlisted values fail with
    // ERROR_GEN_FAILURE.
    void CompleteStatus(uint32_t status, size_t information);

    // Makes a kept request cancelable. FALSE when it was cancelled already:
    // the device must then complete it with ERROR_OPERATION_ABORTED itself.
    bool MarkCancelable(CancelRoutine routine);
    // Takes the request back from cancellation before completing it. FALSE
    // when its cancel routine runs or ran: the device must leave it alone.
    bool UnmarkCancelable();
    bool IsCancelled() const;

    // Used by the namespace.
    struct Impl;
    Request(RequestKind kind, DWORD code, FileObject* file);
    ~Request();
    Impl& State() { return *impl_; }

private:
    void Finish(DWORD error, size_t information, bool copyBack);
    RequestKind kind_;
    DWORD code_;
    FileObject* file_;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> out_;
    std::unique_ptr<Impl> impl_;
};

using RequestPtr = std::shared_ptr<Request>;

class QVL_PLAT_CXX Device {
public:
    virtual ~Device() = default;
    // A new file object; a non-zero Win32 error refuses the open.
    virtual DWORD Create(FileObject* file) = 0;
    // The handle was closed: nothing of the file object is pending any more.
    virtual void Cleanup(FileObject* file) = 0;
    virtual void Close(FileObject* file) = 0;
    virtual void Dispatch(const RequestPtr& request) = 0;
};

class QVL_PLAT_CXX FileObject {
public:
    explicit FileObject(std::shared_ptr<Device> device) : device_(std::move(device)) { }
    Device& TheDevice() const { return *device_; }
    // Per-open state a device keeps (claim, locks ...).
    void* context = nullptr;

private:
    std::shared_ptr<Device> device_;
};

// The Win32 error a kernel status (ntstatus_list.h) stands for.
QVL_PLAT_CXX DWORD ErrorFromNtStatus(uint32_t status);

// Device names without the "\\.\" prefix, compared without case. Returns
// false when the name is taken. Unregistering makes later opens fail; files
// already open keep their device.
QVL_PLAT_CXX bool RegisterDevice(const std::string& name, std::shared_ptr<Device> device);
QVL_PLAT_CXX void UnregisterDevice(const std::string& name);
QVL_PLAT_CXX bool DeviceExists(const std::string& name);

// Number of device files open, and of requests issued and not completed
// (for tests and shutdown checks).
QVL_PLAT_CXX size_t OpenFileCount();
QVL_PLAT_CXX size_t PendingRequestCount();
// Of those, the requests a device kept (its Dispatch returned before it
// completed them): the ones parked at a driver, such as an event thread's
// request for the next event. A test that has seen every listener's request
// kept again knows each listener has handled what it took before.
QVL_PLAT_CXX size_t KeptRequestCount();

// Called once before the first lookup of a name: the machine boots there.
using BootHook = void (*)();
QVL_PLAT_CXX void SetBootHook(BootHook hook);

// Called before each request is dispatched; a non-zero Win32 error fails the
// request at once (fault injection).
using RequestFaultHook = DWORD (*)(const Request& request);
QVL_PLAT_CXX void SetRequestFaultHook(RequestFaultHook hook);

} // namespace qvl::dev
