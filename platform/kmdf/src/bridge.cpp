// The framework as a device of the namespace: opens become file objects
// (EvtDeviceFileCreate), namespace requests become framework requests on the
// device's queues, closes run clean-up and close.
#include "framework.h"

#include <algorithm>

namespace qvl::kmdf {

namespace {

bool IsDeleting(Object* object)
{
    std::lock_guard<std::mutex> lock(TreeLock());
    return object->deleting;
}

WDF_REQUEST_TYPE TypeOf(dev::RequestKind kind)
{
    switch (kind) {
    case dev::RequestKind::Control:
        return WdfRequestTypeDeviceControl;
    case dev::RequestKind::Read:
        return WdfRequestTypeRead;
    case dev::RequestKind::Write:
        return WdfRequestTypeWrite;
    case dev::RequestKind::Flush:
        return WdfRequestTypeFlushBuffers;
    }
    return WdfRequestTypeOther;
}

// The request's buffers by transfer method: buffered control codes get one
// system buffer of max(in, out) bytes holding the input (the namespace's
// output buffer when the input fits in it); direct ones a copy of the input
// and the caller's output.
void SetBuffers(Request* request, dev::Request& io)
{
    request->inputLength = io.InLength();
    request->outputLength = io.OutLength();
    if (request->type == WdfRequestTypeRead) request->inputLength = 0;
    if (request->type == WdfRequestTypeWrite) request->outputLength = 0;
    if (request->type == WdfRequestTypeDeviceControl && (io.Code() & 3u) == 0) {
        request->buffered = true;
        if (request->inputLength <= request->outputLength) {
            // The namespace's output buffer is the system buffer already:
            // the input copied in, zeros past it.
            request->system = io.Out().data();
            request->input = request->output = request->system;
            return;
        }
        const size_t bytes = request->inputLength;
        if (bytes <= Request::kInlineSystem) {
            request->system = request->systemInline;
        } else {
            request->systemLarge.resize(bytes);
            request->system = request->systemLarge.data();
        }
        std::memcpy(request->system, io.In().data(), bytes);
        request->input = request->output = request->system;
        return;
    }
    request->input = io.In().data();
    request->output = io.Out().data();
}

void MarkPendingCancelable(kmdf::Device* device, Request* request, const dev::RequestPtr& io);

class Bridge : public dev::Device {
public:
    explicit Bridge(kmdf::Device* device) : device_(device) { Reference(device); }
    ~Bridge() override { Release(device_); }
    DWORD Create(dev::FileObject* io) override;
    void Cleanup(dev::FileObject* io) override;
    void Close(dev::FileObject* io) override;
    void Dispatch(const dev::RequestPtr& io) override;

private:
    NTSTATUS CallFileCreate(File* file);
    kmdf::Device* device_;
};

NTSTATUS Bridge::CallFileCreate(File* file)
{
    kmdf::Device* device = device_;
    if (device->fileConfig.EvtDeviceFileCreate == nullptr) return STATUS_SUCCESS;
    Request* request = NewRequest(device, file, WdfRequestTypeCreate);
    if (request == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    auto done = std::make_shared<std::promise<NTSTATUS>>();
    request->onComplete = [done](NTSTATUS status) { done->set_value(status); };
    RunPassive(device->driver, [&] {
        device->fileConfig.EvtDeviceFileCreate(HandleOf<WDFDEVICE>(device), HandleOf<WDFREQUEST>(request),
                                               HandleOf<WDFFILEOBJECT>(file));
    });
    return done->get_future().get();
}

DWORD Bridge::Create(dev::FileObject* io)
{
    kmdf::Device* device = device_;
    {
        std::lock_guard<LeafLock> lock(device->ioLock);
        if (device->removed) return ERROR_FILE_NOT_FOUND;
        if (device->exclusive && device->openFiles > 0) return ERROR_ACCESS_DENIED;
        ++device->openFiles;
    }
    auto* file = new File;
    file->device = device;
    file->driver = device->driver;
    NTSTATUS status = Attach(file, device->hasFileAttributes ? &device->fileAttributes : nullptr, device);
    if (NT_SUCCESS(status)) {
        status = CallFileCreate(file);
        if (!NT_SUCCESS(status)) DeleteObject(file);
    }
    if (!NT_SUCCESS(status)) {
        std::lock_guard<LeafLock> lock(device->ioLock);
        --device->openFiles;
        return dev::ErrorFromNtStatus(static_cast<uint32_t>(status));
    }
    Reference(file); // held by the namespace's file object until close
    io->context = file;
    return ERROR_SUCCESS;
}

void Bridge::Cleanup(dev::FileObject* io)
{
    auto* file = static_cast<File*>(io->context);
    if (file == nullptr || IsDeleting(file) || device_->fileConfig.EvtFileCleanup == nullptr) return;
    RunPassive(device_->driver, [&] { device_->fileConfig.EvtFileCleanup(HandleOf<WDFFILEOBJECT>(file)); });
}

void Bridge::Close(dev::FileObject* io)
{
    auto* file = static_cast<File*>(io->context);
    if (file == nullptr) return;
    kmdf::Device* device = device_;
    if (!IsDeleting(file)) {
        if (device->fileConfig.EvtFileClose != nullptr)
            RunPassive(device->driver, [&] { device->fileConfig.EvtFileClose(HandleOf<WDFFILEOBJECT>(file)); });
        DeleteObject(file);
    }
    Release(file);
    io->context = nullptr;
    bool deleteDevice;
    {
        std::lock_guard<LeafLock> lock(device->ioLock);
        deleteDevice = --device->openFiles == 0 && device->removed;
    }
    if (deleteDevice && !IsDeleting(device)) DeleteObject(device);
}

void Bridge::Dispatch(const dev::RequestPtr& io)
{
    kmdf::Device* device = device_;
    auto* file = static_cast<File*>(io->File()->context);
    if (io->Kind() == dev::RequestKind::Control && (io->Code() & 3u) == 3u) {
        io->CompleteStatus(static_cast<uint32_t>(STATUS_INVALID_DEVICE_REQUEST), 0);
        return;
    }
    if (io->Kind() == dev::RequestKind::Flush && PreprocessFlush(device, file, io)) return;
    Request* request = NewRequest(device, file, TypeOf(io->Kind()));
    if (request == nullptr) {
        io->CompleteStatus(static_cast<uint32_t>(STATUS_INSUFFICIENT_RESOURCES), 0);
        return;
    }
    request->io = io.get();
    request->code = io->Code();
    SetBuffers(request, *io);
    // A second reference, held until the request's cancelation is settled
    // below; no other thread sees the new request yet.
    request->refs.store(2, std::memory_order_relaxed);
    Arrive(device, request);
    MarkPendingCancelable(device, request, io);
}

// A request still pending once its delivery returned is handed a cancel
// routine in the namespace, through which CancelIo and close reach the
// framework; the routine keeps the request alive until it has run. One
// completed already (most controls, on this thread) needs none. A cancel
// that came while the request had no routine is passed on now.
void MarkPendingCancelable(kmdf::Device* device, Request* request, const dev::RequestPtr& io)
{
    bool cancelledMeanwhile = false;
    if (!request->completed.load()) {
        std::lock_guard<LeafLock> lock(device->ioLock);
        if (!request->completed.load()) {
            request->holdsCancelReference = io->MarkCancelable([request](const dev::RequestPtr&) {
                CancelRequest(request);
                Release(request);
            });
            cancelledMeanwhile = !request->holdsCancelReference;
            if (request->holdsCancelReference) return;
        }
    }
    if (cancelledMeanwhile) CancelRequest(request);
    Release(request);
}

} // namespace

std::shared_ptr<dev::Device> MakeBridge(Device* device) { return std::make_shared<Bridge>(device); }

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API PFILE_OBJECT WdfFileObjectWdmGetFileObject(WDFFILEOBJECT handle)
{
    File* file = As<File>(handle, "WdfFileObjectWdmGetFileObject");
    return file == nullptr ? nullptr : &file->system;
}

QVL_KMDF_API WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT handle)
{
    File* file = As<File>(handle, "WdfFileObjectGetDevice");
    return file == nullptr ? nullptr : HandleOf<WDFDEVICE>(file->device);
}
