// Requests: creation, parameters, buffers, completion, cancelable marking
// and forwarding.
#include "framework.h"
#include "kmdf/test.h"

#include <algorithm>

namespace qvl::kmdf {

namespace {

// Returns null when the caller runs above DISPATCH_LEVEL or when the handle does not convert to a
// Request, passing `call` to both checks so a finding names the API that was called.
Request* RequestOf(WDFREQUEST handle, const char* call)
{
    if (!LevelAtMost(DISPATCH_LEVEL, call)) return nullptr;
    return As<Request>(handle, call);
}

// The bytes a completion may report: a buffered output's or a read's length.
bool InformationFits(const Request* request, ULONG_PTR information)
{
    // Reads and buffered requests are bounded by the output length, writes by the input length,
    // and any other request is not checked. For example, a read with outputLength 512 completed
    // with information 600 fails here, and CompleteAtCheckedLevel reports a breach instead of
    // completing it.
    if (request->type == WdfRequestTypeRead || request->buffered) return information <= request->outputLength;
    if (request->type == WdfRequestTypeWrite) return information <= request->inputLength;
    return true;
}

// Creates at most one Memory object per direction and caches it in the request's slot, so repeated
// retrievals return the same handle. The object points at the request's own buffer and length and
// is parented to the request.
Memory* MemoryFor(Request* request, bool input)
{
    Memory*& slot = input ? request->inputMemory : request->outputMemory;
    if (slot != nullptr) return slot;
    auto* memory = new Memory;
    memory->driver = request->driver;
    memory->buffer = input ? request->input : request->output;
    memory->length = input ? request->inputLength : request->outputLength;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = request;
    // On a failed Attach the slot stays null, so a later retrieval tries again.
    if (!NT_SUCCESS(Attach(memory, &attributes, request))) return nullptr;
    slot = memory;
    return memory;
}

// The checks of every buffer retrieval; STATUS_SUCCESS when the buffer may
// be handed out.
NTSTATUS BufferAllowed(Request* request, bool input, size_t minimum)
{
    // A completed request hands out no buffer at all.
    if (request->completed.load()) return STATUS_INTERNAL_ERROR;
    // Input buffers exist only for writes and device controls, and output buffers only for reads
    // and device controls.
    if (input && request->type != WdfRequestTypeWrite && request->type != WdfRequestTypeDeviceControl &&
        request->type != WdfRequestTypeDeviceControlInternal)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (!input && request->type != WdfRequestTypeRead && request->type != WdfRequestTypeDeviceControl &&
        request->type != WdfRequestTypeDeviceControlInternal)
        return STATUS_INVALID_DEVICE_REQUEST;
    size_t length = input ? request->inputLength : request->outputLength;
    // A zero-length buffer is refused even when the minimum is 0. A write with inputLength 8 and
    // minimum 16 also gets STATUS_BUFFER_TOO_SMALL.
    if (length == 0 || length < minimum) return STATUS_BUFFER_TOO_SMALL;
    return STATUS_SUCCESS;
}

NTSTATUS RetrieveMemory(WDFREQUEST handle, bool input, WDFMEMORY* memory, const char* call)
{
    // *memory is cleared before anything else, so every failure after this point leaves a null
    // handle.
    if (memory == nullptr) return STATUS_INVALID_PARAMETER;
    *memory = nullptr;
    Request* request = RequestOf(handle, call);
    if (request == nullptr) return STATUS_INVALID_HANDLE;
    // A minimum of 0 leaves only the zero-length check in effect.
    NTSTATUS status = BufferAllowed(request, input, 0);
    if (!NT_SUCCESS(status)) return status;
    Memory* object = MemoryFor(request, input);
    if (object == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    *memory = HandleOf<WDFMEMORY>(object);
    return STATUS_SUCCESS;
}

// Hands out the raw buffer pointer rather than a memory object. *buffer and the optional *length
// are zeroed first, so a failure leaves null and 0.
NTSTATUS RetrieveBuffer(WDFREQUEST handle, bool input, size_t minimum, PVOID* buffer, size_t* length, const char* call)
{
    if (buffer == nullptr) return STATUS_INVALID_PARAMETER;
    *buffer = nullptr;
    if (length != nullptr) *length = 0;
    Request* request = RequestOf(handle, call);
    if (request == nullptr) return STATUS_INVALID_HANDLE;
    NTSTATUS status = BufferAllowed(request, input, minimum);
    if (!NT_SUCCESS(status)) return status;
    *buffer = input ? request->input : request->output;
    if (length != nullptr) *length = input ? request->inputLength : request->outputLength;
    return STATUS_SUCCESS;
}

// Freed request records kept by each thread for its next requests. Under
// the address sanitizer every record is fresh, so that a use after
// completion is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kCachedRecords = 0;
#else
constexpr size_t kCachedRecords = 16;
#endif

// The cache is plain data, so that a look at it costs no construction
// check; the first record a thread keeps arms the emptying of its cache at
// the thread's end.
struct RecordCache {
    // One extra slot keeps the array non-empty when kCachedRecords is 0, because C++ forbids
    // zero-length arrays.
    void* blocks[kCachedRecords + 1];
    size_t count;
    enum : uint8_t { kUnarmed, kArmed, kGone } state; // kGone: the thread is ending, records go to the heap
};

// Thread storage is zero-initialized, so each thread starts with count 0 and state kUnarmed.
QVL_KMDF_THREAD_LOCAL RecordCache t_records;

struct CacheEmptier {
    // The value is never read. Writing it in operator delete is this thread's first use of
    // t_emptier, which constructs it and schedules its destructor for the thread's end.
    bool armed = false;
    ~CacheEmptier()
    {
        // The state becomes kGone before the blocks are freed, so any Request deleted later on
        // this thread goes straight to the heap instead of into a cache that nobody will empty.
        RecordCache& cache = t_records;
        cache.state = RecordCache::kGone;
        while (cache.count != 0) ::operator delete(cache.blocks[--cache.count]);
    }
};

thread_local CacheEmptier t_emptier;

} // namespace

// Plain new must give the record's alignment (its inline context's 16).
static_assert(alignof(Request) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

void* Request::operator new(size_t size)
{
    RecordCache& cache = t_records;
    // Only blocks of exactly sizeof(Request) are reused, taken last-in first-out. Larger derived
    // objects always come from the heap.
    if (size == sizeof(Request) && cache.count != 0) return cache.blocks[--cache.count];
    return ::operator new(size);
}

void Request::operator delete(void* block, size_t size)
{
    RecordCache& cache = t_records;
    // For example, on a thread that already holds 16 blocks, the 17th freed record goes to
    // ::operator delete.
    if (size == sizeof(Request) && cache.count < kCachedRecords) {
        if (cache.state == RecordCache::kUnarmed) {
            t_emptier.armed = true;
            cache.state = RecordCache::kArmed;
        }
        // In kGone, or after a failed size or room check, control falls through to the heap.
        if (cache.state == RecordCache::kArmed) {
            cache.blocks[cache.count++] = block;
            return;
        }
    }
    ::operator delete(block);
}

// The device and file object outlive their requests: the namespace closes
// a file only when its requests have completed, and a device goes only
// after its last file.
Request::~Request()
{
    // Drops the request's reference on its current queue, if it has one.
    if (queue != nullptr) Release(queue);
}

Request* NewRequest(Device* device, File* file, WDF_REQUEST_TYPE type)
{
    // The request counts as one object creation for test fault injection.
    if (test::FailThisCreation()) return nullptr;
    auto* request = new Request;
    request->device = device;
    request->file = file;
    request->type = type;
    request->driver = device->driver;
    // The device's request attributes never name a parent.
    if (!NT_SUCCESS(Attach(request, &device->requestAttributes, nullptr))) return nullptr;
    return request;
}

// Removes the request from its queue's owned list by linear search. It does nothing when there is
// no queue or the request is not listed. Both callers in this file hold the device's ioLock.
void LeaveOwner(Request* request)
{
    Queue* queue = request->queue;
    if (queue == nullptr) return;
    auto& owned = queue->owned;
    auto it = std::find(owned.begin(), owned.end(), request);
    if (it != owned.end()) owned.erase(it);
}

void CompleteRequest(Request* request, NTSTATUS status, ULONG_PTR information, const char* call)
{
    // When the level check fails, the request stays uncompleted.
    if (LevelAtMost(DISPATCH_LEVEL, call)) CompleteAtCheckedLevel(request, status, information, call);
}

// Works in two phases. Under ioLock it checks the completion rules, marks the request completed
// and captures the queue, the pump decision and the waiters. Outside the lock it delivers the
// result, pumps, runs the waiters and deletes the request last.
void CompleteAtCheckedLevel(Request* request, NTSTATUS status, ULONG_PTR information, const char* call)
{
    Queue* queue;
    bool pump;
    std::vector<Queue::Waiter> waiters;
    bool unmark;
    {
        std::lock_guard<LeafLock> lock(request->device->ioLock);
        const char* rule = nullptr;
        // The first rule that matches is the one reported. A request that is both completed and
        // still queued is reported as completed twice.
        if (request->completed)
            rule = "request completed twice";
        else if (request->inQueue)
            rule = "completing a request that is still in a queue";
        else if (request->cancelState == CancelState::Cancelable)
            rule = "completing a cancelable request outside its cancel routine";
        else if (!InformationFits(request, information))
            rule = "completion information above the buffer's length";
        if (rule != nullptr) {
            Breach(rule, request, call);
            // After a breach the request is neither completed nor deleted.
            return;
        }
        // Set before the lock drops, so from here on BufferAllowed refuses a concurrent retrieval.
        request->completed.store(true, std::memory_order_release);
        unmark = request->holdsCancelReference;
        request->information = information;
        LeaveOwner(request);
        queue = request->queue;
        // A sequential queue can dispatch its next waiting request only once the current one
        // completes.
        pump = queue != nullptr && queue->config.DispatchType == WdfIoQueueDispatchSequential && !queue->queued.empty();
        if (queue != nullptr && !queue->waiters.empty()) waiters = TakeFinishedWaiters(queue);
    }
    if (request->io) {
        dev::Request& io = *request->io;
        // The copy back to the caller is clamped to the caller's output length. For example,
        // information 100 with OutLength 64 copies 64 bytes, and it happens only when the buffers
        // differ, the status is not an error and the count is nonzero.
        size_t back = std::min<size_t>(information, io.OutLength());
        if (request->buffered && request->system != io.Out().data() && !NT_ERROR(status) && back != 0)
            std::memcpy(io.Out().data(), request->system, back);
        // UnmarkCancelable is called only when the request holds a cancel reference. That
        // reference is dropped after CompleteStatus.
        bool unmarked = unmark && io.UnmarkCancelable();
        io.CompleteStatus(static_cast<uint32_t>(status), information);
        if (unmarked) Release(request);
    } else if (request->onComplete) {
        request->onComplete(status);
    }
    // The pump and the waiters use the queue captured under the lock and run only after delivery.
    if (pump) SchedulePump(queue);
    if (!waiters.empty()) RunWaiters(queue, std::move(waiters));
    // Deleted last, because everything above still reads the request.
    DeleteObject(request);
}

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API void WdfRequestGetParameters(WDFREQUEST handle, PWDF_REQUEST_PARAMETERS parameters)
{
    Request* request = RequestOf(handle, "WdfRequestGetParameters");
    // A null parameters pointer makes this return silently. Types without a case keep only Type
    // after the init.
    if (request == nullptr || parameters == nullptr) return;
    WDF_REQUEST_PARAMETERS_INIT(parameters);
    parameters->Type = request->type;
    switch (request->type) {
    case WdfRequestTypeRead:
        parameters->Parameters.Read.Length = request->outputLength;
        break;
    case WdfRequestTypeWrite:
        parameters->Parameters.Write.Length = request->inputLength;
        break;
    case WdfRequestTypeDeviceControl:
    case WdfRequestTypeDeviceControlInternal:
        parameters->Parameters.DeviceIoControl.OutputBufferLength = request->outputLength;
        parameters->Parameters.DeviceIoControl.InputBufferLength = request->inputLength;
        parameters->Parameters.DeviceIoControl.IoControlCode = request->code;
        break;
    default:
        break;
    }
}

QVL_KMDF_API WDFQUEUE WdfRequestGetIoQueue(WDFREQUEST handle)
{
    Request* request = RequestOf(handle, "WdfRequestGetIoQueue");
    if (request == nullptr) return nullptr;
    // Taken under ioLock because forwarding changes the queue.
    std::lock_guard<LeafLock> lock(request->device->ioLock);
    return HandleOf<WDFQUEUE>(request->queue);
}

QVL_KMDF_API WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST handle)
{
    Request* request = RequestOf(handle, "WdfRequestGetFileObject");
    // The file is set once at creation, so it is read without the lock.
    return request == nullptr ? nullptr : HandleOf<WDFFILEOBJECT>(request->file);
}

QVL_KMDF_API NTSTATUS WdfRequestRetrieveInputMemory(WDFREQUEST request, WDFMEMORY* memory)
{
    return RetrieveMemory(request, true, memory, "WdfRequestRetrieveInputMemory");
}

QVL_KMDF_API NTSTATUS WdfRequestRetrieveOutputMemory(WDFREQUEST request, WDFMEMORY* memory)
{
    return RetrieveMemory(request, false, memory, "WdfRequestRetrieveOutputMemory");
}

// A minimum of 0 still refuses a zero-length buffer.
QVL_KMDF_API NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer, size_t* length)
{
    return RetrieveBuffer(request, true, minimum, buffer, length, "WdfRequestRetrieveInputBuffer");
}

QVL_KMDF_API NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer, size_t* length)
{
    return RetrieveBuffer(request, false, minimum, buffer, length, "WdfRequestRetrieveOutputBuffer");
}

QVL_KMDF_API PVOID WdfMemoryGetBuffer(WDFMEMORY handle, size_t* size)
{
    Memory* memory = As<Memory>(handle, "WdfMemoryGetBuffer");
    if (memory == nullptr) return nullptr;
    if (size != nullptr) *size = memory->length;
    // For request memory this is the request's own buffer, not a copy.
    return memory->buffer;
}

QVL_KMDF_API void WdfRequestSetInformation(WDFREQUEST handle, ULONG_PTR information)
{
    Request* request = RequestOf(handle, "WdfRequestSetInformation");
    if (request == nullptr) return;
    std::lock_guard<LeafLock> lock(request->device->ioLock);
    // The value is checked against the buffer length only when WdfRequestComplete uses it.
    request->information = information;
}

QVL_KMDF_API ULONG_PTR WdfRequestGetInformation(WDFREQUEST handle)
{
    Request* request = RequestOf(handle, "WdfRequestGetInformation");
    if (request == nullptr) return 0;
    std::lock_guard<LeafLock> lock(request->device->ioLock);
    return request->information;
}

QVL_KMDF_API void WdfRequestComplete(WDFREQUEST handle, NTSTATUS status)
{
    Request* request = RequestOf(handle, "WdfRequestComplete");
    if (request == nullptr) return;
    ULONG_PTR information;
    {
        // The information is copied under ioLock, and the lock is dropped before completing
        // because CompleteAtCheckedLevel takes ioLock itself.
        std::lock_guard<LeafLock> lock(request->device->ioLock);
        information = request->information;
    }
    CompleteAtCheckedLevel(request, status, information, "WdfRequestComplete");
}

QVL_KMDF_API void WdfRequestCompleteWithInformation(WDFREQUEST handle, NTSTATUS status, ULONG_PTR information)
{
    Request* request = RequestOf(handle, "WdfRequestCompleteWithInformation");
    if (request != nullptr) CompleteAtCheckedLevel(request, status, information, "WdfRequestCompleteWithInformation");
}

QVL_KMDF_API void WdfRequestCompleteWithPriorityBoost(WDFREQUEST handle, NTSTATUS status, CCHAR)
{
    // The priority boost is ignored.
    WdfRequestComplete(handle, status);
}

QVL_KMDF_API NTSTATUS WdfRequestMarkCancelableEx(WDFREQUEST handle, PFN_WDF_REQUEST_CANCEL cancel)
{
    Request* request = RequestOf(handle, "WdfRequestMarkCancelableEx");
    if (request == nullptr || cancel == nullptr) return STATUS_INVALID_PARAMETER;
    std::lock_guard<LeafLock> lock(request->device->ioLock);
    // State errors win over cancellation: a queued request that was also cancelled gets
    // STATUS_INVALID_DEVICE_REQUEST. Only after those checks does a cancelled request get
    // STATUS_CANCELLED, and it is left unmarked.
    if (request->completed || request->inQueue || request->cancelState != CancelState::NotCancelable)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (request->cancelled) return STATUS_CANCELLED;
    request->cancelState = CancelState::Cancelable;
    request->cancelRoutine = cancel;
    return STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST handle)
{
    Request* request = RequestOf(handle, "WdfRequestUnmarkCancelable");
    if (request == nullptr) return STATUS_INVALID_PARAMETER;
    std::lock_guard<LeafLock> lock(request->device->ioLock);
    switch (request->cancelState) {
    case CancelState::NotCancelable:
        return STATUS_INVALID_PARAMETER;
    // Once the cancel routine has claimed the request, the caller cannot take it back.
    case CancelState::RoutineClaimed:
        return STATUS_CANCELLED;
    case CancelState::Cancelable:
        break;
    }
    request->cancelState = CancelState::NotCancelable;
    request->cancelRoutine = nullptr;
    return STATUS_SUCCESS;
}

QVL_KMDF_API BOOLEAN WdfRequestIsCanceled(WDFREQUEST handle)
{
    Request* request = RequestOf(handle, "WdfRequestIsCanceled");
    if (request == nullptr) return FALSE;
    std::lock_guard<LeafLock> lock(request->device->ioLock);
    return request->cancelled ? TRUE : FALSE;
}

QVL_KMDF_API NTSTATUS WdfRequestForwardToIoQueue(WDFREQUEST handle, WDFQUEUE queueHandle)
{
    Request* request = RequestOf(handle, "WdfRequestForwardToIoQueue");
    Queue* target = As<Queue>(queueHandle, "WdfRequestForwardToIoQueue");
    if (request == nullptr || target == nullptr) return STATUS_INVALID_PARAMETER;
    Queue* source;
    bool cancelNow = false;
    std::vector<Queue::Waiter> waiters;
    {
        std::lock_guard<LeafLock> lock(request->device->ioLock);
        source = request->queue;
        // A request still marked cancelable breaches the rules. Same-queue, cross-device,
        // queueless, completed or already queued requests are refused without a breach, and a
        // target that is not accepting gets STATUS_WDF_BUSY.
        if (request->cancelState == CancelState::Cancelable) {
            Breach("forwarding a cancelable request", request, "WdfRequestForwardToIoQueue");
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        if (request->completed || request->inQueue || source == nullptr || target == source ||
            target->device != request->device)
            return STATUS_INVALID_DEVICE_REQUEST;
        if (!target->accepting) return STATUS_WDF_BUSY;
        LeaveOwner(request);
        waiters = TakeFinishedWaiters(source);
        Reference(source); // kept across the move for the round below
        SetQueue(request, target);
        // A cancelled request is not yet put in the target's list, so it waits in neither list
        // until the second locked section below.
        if (request->cancelled)
            cancelNow = true;
        else {
            target->queued.push_back(request);
            request->inQueue = true;
        }
    }
    // The source gave up its in-flight request, so a sequential source may now dispatch its next
    // one.
    if (source->config.DispatchType == WdfIoQueueDispatchSequential) SchedulePump(source);
    RunWaiters(source, std::move(waiters));
    // The reference taken above is dropped only after the source's pump and waiters have been
    // scheduled.
    Release(source);
    if (cancelNow) {
        // A cancelled request is cancelled again at once by its new queue.
        std::lock_guard<LeafLock> lock(request->device->ioLock);
        target->queued.push_back(request);
        request->inQueue = true;
    }
    // Exactly one of these runs: a cancelled request is cancelled on the target, otherwise the
    // target is pumped.
    if (cancelNow)
        CancelRequest(request);
    else
        SchedulePump(target);
    return STATUS_SUCCESS;
}
