// DPCs and timers: callbacks run on the device's DPC thread at DISPATCH,
// under the device's scope lock when automatically serialised. Timers arm on
// the platform clock's timer service, so a manual clock drives them.
#include "framework.h"

#include <algorithm>
#include "platform_clock.h"

namespace qvl::kmdf {

namespace {

// What a DPC and a timer share: the parent device, the callback's scope,
// and the run state (queued, running) under its own leaf lock.
struct Deferred : Object {
    explicit Deferred(Kind k) : Object(k) { }
    void Teardown() override;
    // Queues one run; false when one is queued and has not started.
    bool Queue();
    virtual void Call() = 0;

    Device* device = nullptr;
    std::mutex* scopeLock = nullptr;
    // Guards queued, running, dead and runner, and the timer's service and armed fields.
    std::mutex stateLock;
    std::condition_variable finished;
    bool queued = false;
    bool running = false;
    bool dead = false;
    // The thread running the callback, kept so Teardown can tell when it is called from inside
    // that callback.
    std::thread::id runner;
};

struct Dpc : Deferred {
    static constexpr Kind kKind = Kind::Dpc;
    Dpc() : Deferred(Kind::Dpc) { }
    void Call() override { config.EvtDpcFunc(HandleOf<WDFDPC>(this)); }
    WDF_DPC_CONFIG config{};
};

struct Timer : Deferred {
    static constexpr Kind kKind = Kind::Timer;
    Timer() : Deferred(Kind::Timer) { }
    void Teardown() override;
    void Call() override { config.EvtTimerFunc(HandleOf<WDFTIMER>(this)); }
    // Disarms; true when it was armed. Waits for the timer service.
    bool Disarm();
    WDF_TIMER_CONFIG config{};
    HANDLE service = nullptr; // the timer service's timer (state lock)
    bool armed = false;       // state lock
};

bool Deferred::Queue()
{
    {
        std::lock_guard<std::mutex> lock(stateLock);
        if (dead || queued) return false;
        queued = true;
    }
    // The posted work holds this reference, so the object outlives the work even when it is
    // deleted meanwhile. Each path of the work releases it once.
    Reference(this);
    device->dpcs.Post([this] {
        bool dropped;
        {
            std::lock_guard<std::mutex> lock(stateLock);
            // Teardown clears queued and sets dead, so a run still pending when the object dies is
            // skipped. Two Queue calls before the run give a single run, because the second finds
            // queued set.
            dropped = !queued || dead;
            if (!dropped) {
                queued = false;
                running = true;
                runner = std::this_thread::get_id();
            }
        }
        if (dropped) { // released after the state lock: this may be the last reference
            Release(this);
            return;
        }
        {
            LevelRaise raise(DISPATCH_LEVEL);
            // RunCallback is given a null scopeLock when the object is not automatically
            // serialised.
            RunCallback(device, this, scopeLock, [this] { Call(); });
        }
        {
            std::lock_guard<std::mutex> lock(stateLock);
            running = false;
            runner = std::thread::id{};
        }
        // Wakes a Teardown waiting for the callback to finish.
        finished.notify_all();
        Release(this);
    });
    return true;
}

void Deferred::Teardown()
{
    std::unique_lock<std::mutex> lock(stateLock);
    dead = true;
    queued = false;
    // Waiting here from inside the object's own callback would wait on itself forever, so the
    // deletion is reported and the wait is skipped.
    if (running && runner == std::this_thread::get_id()) {
        lock.unlock();
        Breach("DPC or timer deleted from its own callback", this, "WdfObjectDelete");
        return;
    }
    // Returns only when no callback is running; any run still queued was cancelled above.
    finished.wait(lock, [&] { return !running; });
}

bool Timer::Disarm()
{
    HANDLE handle;
    bool wasArmed;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        handle = service;
        wasArmed = armed;
        // The handle is taken and cleared under the lock but deleted outside it.
        // INVALID_HANDLE_VALUE makes the delete wait for a running TimerFired, and TimerFired
        // takes this lock.
        service = nullptr;
        armed = false;
    }
    if (handle != nullptr) {
        FrameworkWait own; // TimerFired only takes the state lock
        DeleteTimerQueueTimer(nullptr, handle, INVALID_HANDLE_VALUE);
    }
    return wasArmed;
}

void Timer::Teardown()
{
    // Disarming first stops the timer service from queuing new runs before the base teardown waits
    // for the current one.
    Disarm();
    Deferred::Teardown();
}

void CALLBACK TimerFired(PVOID parameter, BOOLEAN)
{
    auto* timer = static_cast<Timer*>(parameter);
    {
        std::lock_guard<std::mutex> lock(timer->stateLock);
        if (!timer->armed || timer->dead) return;
        // A one-shot timer disarms on its first fire; a periodic one stays armed. Queue returns
        // false when a run is still pending, so fires that come faster than runs are merged.
        if (timer->config.Period == 0) timer->armed = false;
    }
    timer->Queue();
}

Device* DeviceOfParent(PWDF_OBJECT_ATTRIBUTES attributes)
{
    if (attributes == nullptr || attributes->ParentObject == nullptr) return nullptr;
    auto* parent = static_cast<Object*>(attributes->ParentObject);
    // A pointer that does not carry the object magic is not taken as a parent.
    if (parent->magic != Object::kMagic) return nullptr;
    if (parent->kind == Kind::Device) return static_cast<Device*>(parent);
    if (parent->kind == Kind::Queue) return static_cast<kmdf::Queue*>(parent)->device;
    return nullptr;
}

NTSTATUS Setup(Deferred* object, PWDF_OBJECT_ATTRIBUTES attributes, bool serialised, const char* call)
{
    Device* device = DeviceOfParent(attributes);
    if (device == nullptr) {
        // Without a device or queue parent the object has not been attached, so it is deleted
        // here.
        delete object;
        Breach("a DPC or timer needs a device or queue parent", nullptr, call);
        return STATUS_INVALID_PARAMETER;
    }
    object->device = device;
    object->driver = device->driver;
    NTSTATUS status = Attach(object, attributes, device);
    if (!NT_SUCCESS(status)) return status;
    auto* parent = static_cast<Object*>(attributes->ParentObject);
    std::mutex* queueLock = parent->kind == Kind::Queue ? static_cast<kmdf::Queue*>(parent)->scopeLock : nullptr;
    // Serialised objects take the scope lock chosen from the parent, the device and the queue's
    // lock. Others run their callback with no scope lock.
    object->scopeLock = serialised ? ScopeLockOf(parent, device, queueLock) : nullptr;
    return STATUS_SUCCESS;
}

} // namespace

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API NTSTATUS WdfDpcCreate(PWDF_DPC_CONFIG config, PWDF_OBJECT_ATTRIBUTES attributes, WDFDPC* out)
{
    if (!LevelAtMost(DISPATCH_LEVEL, "WdfDpcCreate")) return STATUS_INVALID_DEVICE_STATE;
    if (config == nullptr || config->Size != sizeof(WDF_DPC_CONFIG) || config->EvtDpcFunc == nullptr || out == nullptr)
        return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    auto* dpc = new Dpc;
    dpc->config = *config;
    NTSTATUS status = Setup(dpc, attributes, config->AutomaticSerialization != 0, "WdfDpcCreate");
    if (NT_SUCCESS(status)) *out = HandleOf<WDFDPC>(dpc);
    return status;
}

QVL_KMDF_API BOOLEAN WdfDpcEnqueue(WDFDPC handle)
{
    Dpc* dpc = As<Dpc>(handle, "WdfDpcEnqueue");
    // FALSE covers a bad handle, a run already pending and a deleted object.
    return dpc != nullptr && dpc->Queue() ? TRUE : FALSE;
}

QVL_KMDF_API WDFOBJECT WdfDpcGetParentObject(WDFDPC handle)
{
    Dpc* dpc = As<Dpc>(handle, "WdfDpcGetParentObject");
    if (dpc == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(TreeLock());
    return dpc->parent;
}

QVL_KMDF_API NTSTATUS WdfTimerCreate(PWDF_TIMER_CONFIG config, PWDF_OBJECT_ATTRIBUTES attributes, WDFTIMER* out)
{
    if (!LevelAtMost(DISPATCH_LEVEL, "WdfTimerCreate")) return STATUS_INVALID_DEVICE_STATE;
    if (config == nullptr || config->Size != sizeof(WDF_TIMER_CONFIG) || config->EvtTimerFunc == nullptr ||
        out == nullptr)
        return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    auto* timer = new Timer;
    timer->config = *config;
    NTSTATUS status = Setup(timer, attributes, config->AutomaticSerialization != 0, "WdfTimerCreate");
    if (NT_SUCCESS(status)) *out = HandleOf<WDFTIMER>(timer);
    return status;
}

QVL_KMDF_API BOOLEAN WdfTimerStart(WDFTIMER handle, LONGLONG dueTime)
{
    Timer* timer = As<Timer>(handle, "WdfTimerStart");
    if (timer == nullptr || !LevelAtMost(DISPATCH_LEVEL, "WdfTimerStart")) return FALSE;
    bool wasArmed = timer->Disarm();
    // A negative due time is relative, in 100 ns units. A positive one is absolute against
    // interrupt time. A time already past becomes 0.
    LONGLONG units = dueTime < 0 ? -dueTime : dueTime - static_cast<LONGLONG>(KeQueryInterruptTime());
    if (units < 0) units = 0;
    // The platform's timers count 32 bits of milliseconds: a later due time
    // is held at the longest they can wait (about 49 days), never cut short.
    constexpr LONGLONG kLongestMs = 0xFFFFFFFE;
    // Rounds up to whole milliseconds, so 1 unit gives 1 ms and 10001 units give 2 ms; -5000000
    // gives 500 ms.
    DWORD ms = static_cast<DWORD>(std::min<LONGLONG>((units + 9999) / 10000, kLongestMs));
    {
        // Armed before the service may fire (a due time of 0 fires at once).
        std::lock_guard<std::mutex> lock(timer->stateLock);
        timer->armed = true;
    }
    HANDLE created = nullptr;
    // Period is passed on as it stands; 0 makes a one-shot timer.
    bool ok = CreateTimerQueueTimer(&created, nullptr, TimerFired, timer, ms, timer->config.Period, WT_EXECUTEDEFAULT);
    std::lock_guard<std::mutex> lock(timer->stateLock);
    // If the service timer cannot be created, armed is cleared again. The previous armed state is
    // still returned.
    if (ok)
        timer->service = created;
    else
        timer->armed = false;
    return wasArmed ? TRUE : FALSE;
}

QVL_KMDF_API BOOLEAN WdfTimerStop(WDFTIMER handle, BOOLEAN wait)
{
    Timer* timer = As<Timer>(handle, "WdfTimerStop");
    if (timer == nullptr || !LevelAtMost(wait ? PASSIVE_LEVEL : DISPATCH_LEVEL, "WdfTimerStop")) return FALSE;
    bool wasArmed = timer->Disarm();
    // Waiting for the device's whole DPC thread to go idle also covers a run the timer had already
    // queued.
    if (wait) timer->device->dpcs.WaitIdle();
    return wasArmed ? TRUE : FALSE;
}

QVL_KMDF_API WDFOBJECT WdfTimerGetParentObject(WDFTIMER handle)
{
    Timer* timer = As<Timer>(handle, "WdfTimerGetParentObject");
    if (timer == nullptr) return nullptr;
    // parent is read under the tree lock.
    std::lock_guard<std::mutex> lock(TreeLock());
    return timer->parent;
}
