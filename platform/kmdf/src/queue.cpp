// I/O queues: arrival, delivery by dispatch type, cancellation of queued
// requests, purge, drain, start, state, find and retrieve.
#include "framework.h"
#include "kmdf/test.h"

#include <algorithm>

namespace qvl::kmdf {

namespace {

// Under the I/O lock: whether the queue may hand a request to the driver now.
bool Dispatchable(Queue* queue)
{
    // The queue hands out requests on its own only while it is dispatching and not deleted. A
    // manual queue never does, and a power-managed one holds its requests while the device is out
    // of D0. A sequential queue waits until the driver owns nothing, so it has at most one request
    // out at a time.
    if (!queue->dispatching || queue->deleted) return false;
    if (queue->config.DispatchType == WdfIoQueueDispatchManual) return false;
    if (queue->powerManaged && !queue->device->inD0) return false;
    return queue->config.DispatchType != WdfIoQueueDispatchSequential || queue->owned.empty();
}

// Used to decide whether a pump has work: there must be a queued request and a queue that may
// dispatch it.
bool CanDeliver(Queue* queue) { return !queue->queued.empty() && Dispatchable(queue); }

// Under the I/O lock: the head request goes to the driver.
Request* TakeHead(Queue* queue)
{
    // The caller has already checked that queued is non-empty. The request moves to owned, which
    // counts toward the sequential limit and keeps drain and purge waiters pending until it
    // finishes.
    Request* request = queue->queued.front();
    queue->queued.pop_front();
    request->inQueue = false;
    queue->owned.push_back(request);
    return request;
}

// The queue's callback for the request's type, run on this thread.
void CallDriver(Queue* queue, Request* request)
{
    const WDF_IO_QUEUE_CONFIG& c = queue->config;
    auto q = HandleOf<WDFQUEUE>(queue);
    auto r = HandleOf<WDFREQUEST>(request);
    // A typed callback is used when it is set; any other case falls through to EvtIoDefault.
    // Deliver runs HasCallback first, so EvtIoDefault is non-null whenever it is reached here.
    switch (request->type) {
    case WdfRequestTypeRead:
        if (c.EvtIoRead != nullptr) return c.EvtIoRead(q, r, request->outputLength);
        break;
    case WdfRequestTypeWrite:
        if (c.EvtIoWrite != nullptr) return c.EvtIoWrite(q, r, request->inputLength);
        break;
    case WdfRequestTypeDeviceControl:
        if (c.EvtIoDeviceControl != nullptr)
            return c.EvtIoDeviceControl(q, r, request->outputLength, request->inputLength, request->code);
        break;
    case WdfRequestTypeDeviceControlInternal:
        if (c.EvtIoInternalDeviceControl != nullptr)
            return c.EvtIoInternalDeviceControl(q, r, request->outputLength, request->inputLength, request->code);
        break;
    default:
        break;
    }
    c.EvtIoDefault(q, r);
}

bool HasCallback(const WDF_IO_QUEUE_CONFIG& c, WDF_REQUEST_TYPE type)
{
    // EvtIoDefault accepts every type. Types other than the four listed can only be handled
    // through it.
    if (c.EvtIoDefault != nullptr) return true;
    switch (type) {
    case WdfRequestTypeRead:
        return c.EvtIoRead != nullptr;
    case WdfRequestTypeWrite:
        return c.EvtIoWrite != nullptr;
    case WdfRequestTypeDeviceControl:
        return c.EvtIoDeviceControl != nullptr;
    case WdfRequestTypeDeviceControlInternal:
        return c.EvtIoInternalDeviceControl != nullptr;
    default:
        return false;
    }
}

void Deliver(Queue* queue, Request* request)
{
    // The request is already in owned when it gets here. With no callback it is completed at once
    // as an invalid device request instead of reaching the driver.
    if (!HasCallback(queue->config, request->type)) {
        CompleteRequest(request, STATUS_INVALID_DEVICE_REQUEST, 0, "queue delivery");
        return;
    }
    RunCallback(queue->device, request, queue->scopeLock, [queue, request] { CallDriver(queue, request); });
}

void PumpOnWorker(Queue* queue)
{
    // Each pass holds the I/O lock only long enough to take the head, and the driver callback runs
    // after the lock is released. CanDeliver is checked again on every pass, so a sequential queue
    // stops after one request.
    for (;;) {
        Request* request;
        {
            std::lock_guard<LeafLock> lock(queue->device->ioLock);
            if (!CanDeliver(queue)) return;
            request = TakeHead(queue);
        }
        Deliver(queue, request);
    }
}

// A request just taken out of the queue by a cancel: EvtIoCanceledOnQueue
// gets it (it is the driver's then), or it completes as cancelled.
void CancelTakenFromQueue(Queue* queue, Request* request)
{
    // Without EvtIoCanceledOnQueue, the request is completed as cancelled right here.
    auto callback = queue->config.EvtIoCanceledOnQueue;
    if (callback == nullptr) {
        CompleteRequest(request, STATUS_CANCELLED, 0, "cancel");
        return;
    }
    {
        std::lock_guard<LeafLock> lock(queue->device->ioLock);
        // The request goes into owned before the callback runs. This way it counts as driver-owned
        // for GetState and for drain and purge waiters.
        queue->owned.push_back(request);
    }
    auto q = HandleOf<WDFQUEUE>(queue);
    auto r = HandleOf<WDFREQUEST>(request);
    RunCallback(queue->device, request, queue->scopeLock, [=] { callback(q, r); });
}

void RunCancelRoutine(Request* request, Queue* queue, PFN_WDF_REQUEST_CANCEL routine)
{
    // The reference keeps the request alive across the routine, which may complete it.
    // routineThread is set on the thread that runs the routine, just before it is called.
    Reference(request);
    auto r = HandleOf<WDFREQUEST>(request);
    // A request with no queue runs its cancel routine with no scope lock.
    RunCallback(request->device, request, queue != nullptr ? queue->scopeLock : nullptr, [=] {
        request->routineThread = std::this_thread::get_id();
        routine(r);
    });
    Release(request);
}

// Under the I/O lock: the queue a request of the type goes to, or null.
Queue* RouteOf(Device* device, WDF_REQUEST_TYPE type)
{
    const auto index = static_cast<size_t>(type);
    // A type whose index lies past the routes table, or whose entry is null, goes to the default
    // queue. With neither available the result is null, and Arrive refuses the request.
    Queue* routed = index < device->routes.size() ? device->routes[index] : nullptr;
    return routed != nullptr ? routed : device->defaultQueue;
}

Queue* QueueOf(WDFQUEUE handle, const char* call)
{
    // Null comes back either when called above DISPATCH_LEVEL or when the handle is not a queue.
    if (!LevelAtMost(DISPATCH_LEVEL, call)) return nullptr;
    return As<Queue>(handle, call);
}

} // namespace

void Queue::Teardown()
{
    std::vector<Request*> taken;
    {
        std::lock_guard<LeafLock> lock(device->ioLock);
        // Marking the queue deleted and not accepting, and clearing every route to it, all happen
        // under one lock hold. After that, no Arrive can route a new request here.
        deleted = true;
        accepting = false;
        taken.assign(queued.begin(), queued.end());
        queued.clear();
        for (Request* r : taken) r->inQueue = false;
        for (Queue*& route : device->routes)
            if (route == this) route = nullptr;
        if (device->defaultQueue == this) device->defaultQueue = nullptr;
    }
    // Only the queued requests are completed, and that happens after the lock is released.
    // Requests the driver already owns are left alone.
    for (Request* r : taken) CompleteRequest(r, STATUS_CANCELLED, 0, "queue deletion");
}

void SetQueue(Request* request, Queue* queue)
{
    // Assigning the same queue again is a no-op, so its reference is never taken twice. The new
    // queue is referenced before the old one is released.
    if (request->queue == queue) return;
    if (queue != nullptr) Reference(queue);
    if (request->queue != nullptr) Release(request->queue);
    request->queue = queue;
}

void Arrive(Device* device, Request* request)
{
    // Every decision is made under the I/O lock, and each action (completion, cancel, delivery,
    // pump) runs after it is released.
    bool refused = false;
    bool cancelNow = false;
    bool deliverHere = false;
    bool more = false;
    Queue* queue;
    {
        std::lock_guard<LeafLock> lock(device->ioLock);
        queue = RouteOf(device, request->type);
        if (queue == nullptr) {
            refused = true;
        } else if (!queue->accepting || device->removed) {
            refused = true;
        } else {
            SetQueue(request, queue);
            // A request cancelled before arrival never enters the list. It goes straight to the
            // queue's cancel path.
            if (request->cancelled) {
                cancelNow = true;
            } else if (queue->queued.empty() && Dispatchable(queue)) {
                // The caller's thread runs its own request's callback only:
                // one arriving at an idle queue goes to the driver at once.
                queue->owned.push_back(request);
                deliverHere = true;
            } else {
                // The request waits in the list. more is true only when a backlog was already
                // deliverable, for example on a parallel queue that is dispatching.
                queue->queued.push_back(request);
                request->inQueue = true;
                more = CanDeliver(queue);
            }
        }
    }
    if (refused) {
        CompleteRequest(request, queue == nullptr ? STATUS_INVALID_DEVICE_REQUEST : STATUS_CANCELLED, 0, "arrival");
        return;
    }
    if (cancelNow) {
        CancelTakenFromQueue(queue, request);
        return;
    }
    if (more) SchedulePump(queue);
    if (deliverHere) Deliver(queue, request);
}

void SchedulePump(Queue* queue)
{
    {
        std::lock_guard<LeafLock> lock(queue->device->ioLock);
        // This is a cheap check before posting work. The worker checks again under the lock,
        // because the state may change in between.
        if (!CanDeliver(queue)) return;
    }
    // The reference keeps the queue alive until the posted work item has finished pumping.
    Reference(queue);
    queue->device->work.Post([queue] {
        PumpOnWorker(queue);
        Release(queue);
    });
}

void CancelRequest(Request* request)
{
    Device* device = request->device;
    Queue* queue;
    PFN_WDF_REQUEST_CANCEL routine = nullptr;
    {
        std::lock_guard<LeafLock> lock(device->ioLock);
        // A completed request is left untouched. Any other request is flagged cancelled, even when
        // nothing else can be done for it.
        if (request->completed) return;
        request->cancelled = true;
        queue = request->queue;
        if (request->inQueue) {
            auto& list = queue->queued;
            // inQueue is true only while the request sits in queued, so the find here always
            // succeeds.
            list.erase(std::find(list.begin(), list.end(), request));
            request->inQueue = false;
        } else if (request->cancelState == CancelState::Cancelable) {
            // Moving to RoutineClaimed means a later cancel or purge will not run the same routine
            // a second time.
            request->cancelState = CancelState::RoutineClaimed;
            routine = request->cancelRoutine;
            queue = request->queue;
        } else {
            return; // the driver owns it: flagged only
        }
    }
    if (routine != nullptr)
        RunCancelRoutine(request, queue, routine);
    else
        CancelTakenFromQueue(queue, request);
}

std::vector<Queue::Waiter> TakeFinishedWaiters(Queue* queue)
{
    std::vector<Queue::Waiter> done;
    // Waiters finish only when both lists are empty, and then all of them are handed out together.
    // The caller must hold the I/O lock.
    if (queue->queued.empty() && queue->owned.empty()) done.swap(queue->waiters);
    return done;
}

void RunWaiters(Queue* queue, std::vector<Queue::Waiter> waiters)
{
    for (Queue::Waiter& w : waiters) {
        // A synchronous waiter gets its promise set on the current thread. A waiter with neither a
        // promise nor a callback, such as a drain with a null callback, is dropped.
        if (w.done) {
            w.done->set_value();
            continue;
        }
        if (w.callback == nullptr) continue;
        Reference(queue);
        // Callbacks run on the device's work queue at passive level. The queue stays referenced
        // until each callback returns.
        queue->device->work.Post([queue, w] {
            RunPassive(queue->driver, [&] { w.callback(HandleOf<WDFQUEUE>(queue), w.context); });
            Release(queue);
        });
    }
}

void PurgeQueue(Queue* queue, std::shared_ptr<std::promise<void>> done, PFN_WDF_IO_QUEUE_STATE callback,
                WDFCONTEXT context)
{
    std::vector<Request*> taken;
    std::vector<std::pair<Request*, PFN_WDF_REQUEST_CANCEL>> claimed;
    std::vector<Queue::Waiter> finished;
    {
        std::lock_guard<LeafLock> lock(queue->device->ioLock);
        // Purge stops intake but leaves dispatching as it is. Every queued request is taken out
        // and flagged cancelled.
        queue->accepting = false;
        taken.assign(queue->queued.begin(), queue->queued.end());
        queue->queued.clear();
        for (Request* r : taken) {
            r->inQueue = false;
            r->cancelled = true;
        }
        // Among the requests the driver owns, only those marked Cancelable have their cancel
        // routines claimed. The rest stay with the driver until it completes them.
        for (Request* r : queue->owned)
            if (r->cancelState == CancelState::Cancelable) {
                r->cancelled = true;
                r->cancelState = CancelState::RoutineClaimed;
                claimed.emplace_back(r, r->cancelRoutine);
            }
        queue->waiters.push_back({callback, context, std::move(done)});
    }
    for (Request* r : taken) CancelTakenFromQueue(queue, r);
    for (auto& [r, routine] : claimed) RunCancelRoutine(r, queue, routine);
    {
        std::lock_guard<LeafLock> lock(queue->device->ioLock);
        finished = TakeFinishedWaiters(queue);
    }
    RunWaiters(queue, std::move(finished));
}

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API NTSTATUS WdfIoQueueCreate(WDFDEVICE deviceHandle, PWDF_IO_QUEUE_CONFIG config,
                                       PWDF_OBJECT_ATTRIBUTES attributes, WDFQUEUE* out)
{
    if (!LevelAtMost(DISPATCH_LEVEL, "WdfIoQueueCreate")) return STATUS_INVALID_DEVICE_STATE;
    Device* device = As<Device>(deviceHandle, "WdfIoQueueCreate");
    if (device == nullptr) return STATUS_INVALID_HANDLE;
    // DispatchType has to lie between Sequential and Manual. A parent, when one is given, has to
    // be this device.
    if (config == nullptr || config->Size != sizeof(WDF_IO_QUEUE_CONFIG) ||
        config->DispatchType < WdfIoQueueDispatchSequential || config->DispatchType > WdfIoQueueDispatchManual)
        return STATUS_INVALID_PARAMETER;
    if (attributes != nullptr && attributes->ParentObject != nullptr && attributes->ParentObject != device)
        return STATUS_INVALID_PARAMETER;
    // This check runs before the queue object exists, so a second default queue is refused without
    // creating anything.
    if (config->DefaultQueue) {
        std::lock_guard<LeafLock> lock(device->ioLock);
        if (device->defaultQueue != nullptr) return STATUS_OBJECT_NAME_COLLISION;
    }
    if (test::FailThisCreation()) return STATUS_INSUFFICIENT_RESOURCES;
    auto* queue = new Queue;
    queue->device = device;
    queue->driver = device->driver;
    queue->config = *config;
    // Any value other than WdfFalse counts as power-managed, WdfUseDefault included.
    queue->powerManaged = config->PowerManaged != WdfFalse;
    NTSTATUS status = Attach(queue, attributes, device);
    if (!NT_SUCCESS(status)) return status;
    queue->scopeLock = ScopeLockOf(queue, device, &queue->ownScope);
    if (config->DefaultQueue) {
        std::lock_guard<LeafLock> lock(device->ioLock);
        device->defaultQueue = queue;
    }
    if (out != nullptr) *out = HandleOf<WDFQUEUE>(queue);
    return STATUS_SUCCESS;
}

QVL_KMDF_API WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE handle)
{
    Queue* queue = QueueOf(handle, "WdfIoQueueGetDevice");
    return queue == nullptr ? nullptr : HandleOf<WDFDEVICE>(queue->device);
}

QVL_KMDF_API NTSTATUS WdfDeviceConfigureRequestDispatching(WDFDEVICE deviceHandle, WDFQUEUE queueHandle,
                                                           WDF_REQUEST_TYPE type)
{
    Device* device = As<Device>(deviceHandle, "WdfDeviceConfigureRequestDispatching");
    Queue* queue = QueueOf(queueHandle, "WdfDeviceConfigureRequestDispatching");
    if (device == nullptr || queue == nullptr) return STATUS_INVALID_HANDLE;
    if (queue->device != device) return STATUS_INVALID_PARAMETER;
    // Only these four types get a route of their own. Every other type is routed through the
    // default queue.
    if (type != WdfRequestTypeRead && type != WdfRequestTypeWrite && type != WdfRequestTypeDeviceControl &&
        type != WdfRequestTypeDeviceControlInternal)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<LeafLock> lock(device->ioLock);
    device->routes[type] = queue;
    return STATUS_SUCCESS;
}

QVL_KMDF_API void WdfIoQueueStart(WDFQUEUE handle)
{
    Queue* queue = QueueOf(handle, "WdfIoQueueStart");
    if (queue == nullptr) return;
    {
        std::lock_guard<LeafLock> lock(queue->device->ioLock);
        // A deleted queue stays stopped. Start turns on both accepting and dispatching, then pumps
        // any backlog that was already queued.
        if (queue->deleted) return;
        queue->accepting = true;
        queue->dispatching = true;
    }
    SchedulePump(queue);
}

QVL_KMDF_API void WdfIoQueuePurge(WDFQUEUE handle, PFN_WDF_IO_QUEUE_STATE purgeComplete, WDFCONTEXT context)
{
    Queue* queue = QueueOf(handle, "WdfIoQueuePurge");
    if (queue != nullptr) PurgeQueue(queue, nullptr, purgeComplete, context);
}

QVL_KMDF_API void WdfIoQueuePurgeSynchronously(WDFQUEUE handle)
{
    // This is allowed only at passive level, because it blocks.
    Queue* queue = As<Queue>(handle, "WdfIoQueuePurgeSynchronously");
    if (queue == nullptr || !LevelAtMost(PASSIVE_LEVEL, "WdfIoQueuePurgeSynchronously")) return;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    PurgeQueue(queue, std::move(done), nullptr, nullptr);
    // RunWaiters sets the promise once both lists are empty. If the purge already left them empty,
    // that happens inside PurgeQueue, before this wait starts.
    finished.wait();
}

QVL_KMDF_API void WdfIoQueueDrain(WDFQUEUE handle, PFN_WDF_IO_QUEUE_STATE drainComplete, WDFCONTEXT context)
{
    Queue* queue = QueueOf(handle, "WdfIoQueueDrain");
    if (queue == nullptr) return;
    std::vector<Queue::Waiter> finished;
    {
        std::lock_guard<LeafLock> lock(queue->device->ioLock);
        // Drain stops new arrivals but keeps dispatching, so requests already queued still reach
        // the driver before the callback fires.
        queue->accepting = false;
        queue->waiters.push_back({drainComplete, context, nullptr});
        finished = TakeFinishedWaiters(queue);
    }
    RunWaiters(queue, std::move(finished));
}

QVL_KMDF_API WDF_IO_QUEUE_STATE WdfIoQueueGetState(WDFQUEUE handle, PULONG queuedRequests, PULONG driverRequests)
{
    Queue* queue = QueueOf(handle, "WdfIoQueueGetState");
    // A bad handle yields an empty state, and the counts are not written.
    if (queue == nullptr) return static_cast<WDF_IO_QUEUE_STATE>(0);
    std::lock_guard<LeafLock> lock(queue->device->ioLock);
    if (queuedRequests != nullptr) *queuedRequests = static_cast<ULONG>(queue->queued.size());
    if (driverRequests != nullptr) *driverRequests = static_cast<ULONG>(queue->owned.size());
    // For example, a started queue holding nothing reports
    // Accept|Dispatch|NoRequests|DriverNoRequests.
    int state = 0;
    if (queue->accepting) state |= WdfIoQueueAcceptRequests;
    if (queue->dispatching) state |= WdfIoQueueDispatchRequests;
    if (queue->queued.empty()) state |= WdfIoQueueNoRequests;
    if (queue->owned.empty()) state |= WdfIoQueueDriverNoRequests;
    if (queue->powerManaged && !queue->device->inD0) state |= WdfIoQueuePnpHeld;
    return static_cast<WDF_IO_QUEUE_STATE>(state);
}

QVL_KMDF_API NTSTATUS WdfIoQueueFindRequest(WDFQUEUE handle, WDFREQUEST found, WDFFILEOBJECT file,
                                            PWDF_REQUEST_PARAMETERS parameters, WDFREQUEST* out)
{
    Queue* queue = QueueOf(handle, "WdfIoQueueFindRequest");
    if (queue == nullptr || out == nullptr) return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    // Find, retrieve-found and retrieve-next are allowed on manual queues only.
    if (queue->config.DispatchType != WdfIoQueueDispatchManual) return STATUS_INVALID_DEVICE_REQUEST;
    Request* result = nullptr;
    {
        std::lock_guard<LeafLock> lock(queue->device->ioLock);
        auto& list = queue->queued;
        auto it = list.begin();
        // When a found request is given, the search resumes just after it. If it is no longer
        // queued, the result is STATUS_NOT_FOUND.
        if (found != nullptr) {
            it = std::find(list.begin(), list.end(), reinterpret_cast<Request*>(found));
            if (it == list.end()) return STATUS_NOT_FOUND;
            ++it;
        }
        auto* wanted = reinterpret_cast<File*>(file);
        for (; it != list.end(); ++it)
            if (wanted == nullptr || (*it)->file == wanted) break;
        if (it == list.end()) return STATUS_NO_MORE_ENTRIES;
        result = *it;
        // The reference taken here goes to the caller together with the handle. The request itself
        // stays in the queue.
        Reference(result);
    }
    if (parameters != nullptr) WdfRequestGetParameters(HandleOf<WDFREQUEST>(result), parameters);
    *out = HandleOf<WDFREQUEST>(result);
    return STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS WdfIoQueueRetrieveFoundRequest(WDFQUEUE handle, WDFREQUEST found, WDFREQUEST* out)
{
    Queue* queue = QueueOf(handle, "WdfIoQueueRetrieveFoundRequest");
    if (queue == nullptr || out == nullptr || found == nullptr) return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    if (queue->config.DispatchType != WdfIoQueueDispatchManual) return STATUS_INVALID_DEVICE_REQUEST;
    std::lock_guard<LeafLock> lock(queue->device->ioLock);
    auto& list = queue->queued;
    auto it = std::find(list.begin(), list.end(), reinterpret_cast<Request*>(found));
    // A request that is still listed but flagged cancelled is reported as not found.
    if (it == list.end() || (*it)->cancelled) return STATUS_NOT_FOUND;
    Request* request = *it;
    list.erase(it);
    request->inQueue = false;
    queue->owned.push_back(request);
    *out = found;
    return STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS WdfIoQueueRetrieveNextRequest(WDFQUEUE handle, WDFREQUEST* out)
{
    Queue* queue = QueueOf(handle, "WdfIoQueueRetrieveNextRequest");
    if (queue == nullptr || out == nullptr) return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    if (queue->config.DispatchType != WdfIoQueueDispatchManual) return STATUS_INVALID_DEVICE_REQUEST;
    std::lock_guard<LeafLock> lock(queue->device->ioLock);
    // The head is returned whatever the queue's accepting, dispatching or power state.
    if (queue->queued.empty()) return STATUS_NO_MORE_ENTRIES;
    *out = HandleOf<WDFREQUEST>(TakeHead(queue));
    return STATUS_SUCCESS;
}
