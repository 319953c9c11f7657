// The framework's records and the helpers its files share (not for drivers).
//
// Locks, in the order a thread may take them: a driver's wait lock, a scope
// lock (device or queue), a driver's spin locks, then the framework's own
// leaf locks (the object tree lock, a device's I/O lock, a DPC's or timer's
// state lock, an executor's job lock). No driver code runs under a leaf lock.
#pragma once

#include "device_io.h"
#include "kmdf/wdf.h"
#include "leaf_lock.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The framework's per-thread state sits in the library's static TLS block,
// so that a look at it costs no call (the library is loaded with the
// programs using it, not opened later).
#define QVL_KMDF_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))

namespace qvl::kmdf {

enum class Kind : uint8_t {
    Driver,
    Device,
    Queue,
    Request,
    Memory,
    File,
    General,
    Collection,
    SpinLock,
    WaitLock,
    Dpc,
    Timer,
    String,
    Key,
    ResourceList,
    WmiProvider,
    WmiInstance,
    DmaEnabler,
    DmaTransaction,
    Count
};
const char* KindName(Kind kind);

struct Driver;
struct Device;
struct Queue;

struct Object {
    explicit Object(Kind k) : kind(k) { }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;
    // Runs once at deletion, after the children went and before the
    // clean-up callback (stops what runs on the object's behalf).
    virtual void Teardown() { }

    static constexpr uint32_t kMagic = 0x4B4D4446; // "KMDF"
    uint32_t magic = kMagic;
    Kind kind;
    bool frameworkOwned = false; // the driver may not delete it
    Driver* driver = nullptr;
    Object* parent = nullptr;      // tree lock
    std::vector<Object*> children; // tree lock, in creation order
    std::atomic<bool> deleting{false};
    // Set (before `deleting` is looked at) by the first child's attachment:
    // an object that never had one is deleted without the tree lock.
    std::atomic<bool> mayHaveChildren{false};
    struct Context {
        PCWDF_OBJECT_CONTEXT_TYPE_INFO type;
        void* memory;
    };
    // The context the attributes named at creation: set before the handle
    // is handed out, so read without a lock.
    Context creationContext{nullptr, nullptr};
    bool creationContextInline = false; // in the object's own record
    std::vector<Context> contexts;      // added later (tree lock)
    // Room in the object's record for a creation context of `size` bytes
    // (16-byte aligned), or null.
    virtual void* InlineContext(size_t size)
    {
        (void)size;
        return nullptr;
    }
    PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup = nullptr;
    PFN_WDF_OBJECT_CONTEXT_DESTROY destroy = nullptr;
    WDF_SYNCHRONIZATION_SCOPE scope = WdfSynchronizationScopeInheritFromParent;
    std::atomic<long> refs{1};
    bool recordCounted = false; // in its driver's records until freed
};

// ---- object.cpp: tree, contexts, references, verifier, leaks -------------
std::mutex& TreeLock();
// Checks the attributes, links the object under its parent (the attributes'
// or defaultParent), allocates its context and counts it for the driver.
// On failure the object is deleted and the status returned.
NTSTATUS Attach(Object* object, PWDF_OBJECT_ATTRIBUTES attributes, Object* defaultParent);
// Deletion: children newest first, teardown, clean-up, unlink, and the
// creation reference dropped.
void DeleteObject(Object* object);
void Reference(Object* object);
void Release(Object* object);
NTSTATUS AddContext(Object* object, PCWDF_OBJECT_CONTEXT_TYPE_INFO type, void** context);

// A verifier breach: aborts, or is recorded when tests asked for it. The
// driver is named when `object` is a live framework object; pass
// isObject false for any other address (a register, pool memory).
void Breach(const char* rule, const void* object, const char* call, bool isObject = true);
// The live object behind a handle of the given kind, or null after a breach.
Object* Checked(const void* handle, Kind kind, const char* call);
template <class T> T* As(const void* handle, const char* call)
{
    return static_cast<T*>(Checked(handle, T::kKind, call));
}
template <class H> H HandleOf(Object* object) { return reinterpret_cast<H>(object); }

// ---- execution.cpp: levels, scope locks, callbacks, executors ------------
KIRQL CurrentLevel();
// Sets the thread's level (spin lock release restores the level saved at
// acquisition, which may be another scope's).
void SetLevel(KIRQL level);
// A breach when the caller runs above `maximum`; false then.
bool LevelAtMost(KIRQL maximum, const char* call);

// While alive: the thread's platform waits are the framework's own (a
// timer service's running callback), allowed at any level.
class FrameworkWait {
public:
    FrameworkWait();
    ~FrameworkWait();
    FrameworkWait(const FrameworkWait&) = delete;
    FrameworkWait& operator=(const FrameworkWait&) = delete;
};

class LevelRaise {
public:
    explicit LevelRaise(KIRQL level);
    ~LevelRaise();
    LevelRaise(const LevelRaise&) = delete;
    LevelRaise& operator=(const LevelRaise&) = delete;

private:
    KIRQL saved_;
};

void NoteDriverLoaded(Driver* driver);
void ForgetDriver(Driver* driver);
// The driver whose callback the current thread runs (for objects created
// without a parent).
Driver* CurrentDriver();

// Jobs of a device's work thread or DPC thread, or FIFOs that a test drains
// in stepped mode.
class Executor {
public:
    void Start(bool threaded);
    void Post(std::function<void()> job);
    // Runs what is queued, then ends the thread.
    void Stop();
    bool RunOne();
    void WaitIdle();
    // Runs what is queued now (stepped) or waits until it has run (threaded).
    void Drain();
    bool OnThisThread() const { return std::this_thread::get_id() == threadId_; }

private:
    void Loop();
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
    std::thread::id threadId_;
    bool threaded_ = false;
    bool stop_ = false;
    bool busy_ = false;
};

bool HoldsScope(std::mutex* lock);

// While alive: the current thread runs a callback of `driver`.
class DriverScope {
public:
    explicit DriverScope(Driver* driver);
    ~DriverScope();
    DriverScope(const DriverScope&) = delete;
    DriverScope& operator=(const DriverScope&) = delete;

private:
    Driver* saved_;
};

// While alive: the current thread holds the scope lock (if any) at DISPATCH.
class ScopeHold {
public:
    explicit ScopeHold(std::mutex* lock);
    ~ScopeHold();
    ScopeHold(const ScopeHold&) = delete;
    ScopeHold& operator=(const ScopeHold&) = delete;

private:
    friend bool HoldsScope(std::mutex* lock);
    std::mutex* lock_;
    KIRQL saved_;
    const ScopeHold* outer_; // the thread's scope held before this one
};

void CallbackEscaped(Driver* driver);
// Posts the callback to the device's work thread, where it runs once the
// scope lock is free; `keep` is referenced until then.
void DeferCallback(Device* device, Object* keep, std::mutex* scopeLock, std::function<void()> callback);

// RunCallback (defined below, after Device): runs a driver callback under
// the scope lock, or defers it when this thread holds that lock.

// Runs a callback at PASSIVE with no lock (PnP, file objects).
void RunPassive(Driver* driver, const std::function<void()>& callback);

// ---- driver and device ------------------------------------------------------
struct Driver : Object {
    static constexpr Kind kKind = Kind::Driver;
    Driver() : Object(Kind::Driver) { }
    void Teardown() override { ForgetDriver(this); }
    std::string service;
    WDF_DRIVER_CONFIG config{};
    std::array<std::atomic<long>, static_cast<size_t>(Kind::Count)> live{};
    std::mutex poolLock;
    std::map<ULONG, long> poolByTag; // pool lock
    std::vector<Device*> devices;    // PnP thread only
    void* module = nullptr;          // dlopen handle of a loaded module, closed at unload
    // Records of its objects not yet freed, deleted or not: a reference
    // kept past an object's deletion holds its record.
    std::atomic<long> records{0};
    std::atomic<long> mdls{0};       // allocated and not freed
    std::atomic<long> lockedMdls{0}; // locked and not unlocked
};

struct File;

struct Device : Object {
    static constexpr Kind kKind = Kind::Device;
    Device() : Object(Kind::Device) { }
    void Teardown() override;

    std::u16string name;
    std::string instancePath;
    std::function<NTSTATUS(const GUID&, PINTERFACE, USHORT, USHORT)> queryInterface;
    std::vector<std::string> hardwareIds;
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> resources;
    std::vector<GUID> interfaces;
    std::map<UCHAR, PFN_WDFDEVICE_WDM_IRP_PREPROCESS> preprocess; // by major function
    WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS wake{};
    std::vector<std::string> links;
    bool exclusive = false;
    DEVICE_TYPE deviceType = FILE_DEVICE_UNKNOWN;
    WDF_OBJECT_ATTRIBUTES requestAttributes{};
    WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
    WDF_FILEOBJECT_CONFIG fileConfig{};
    WDF_OBJECT_ATTRIBUTES fileAttributes{};
    bool hasFileAttributes = false;
    std::mutex scopeLock; // device synchronisation scope
    LeafLock ioLock;      // queues and requests
    Queue* defaultQueue = nullptr;
    // By request type: the four types a queue may be configured for
    // (read, write, device control, internal device control) fall below
    // kRoutedTypes; an empty entry means the default queue.
    static constexpr size_t kRoutedTypes = WdfRequestTypeDeviceControlInternal + 1;
    std::array<Queue*, kRoutedTypes> routes{};
    Executor work;
    Executor dpcs;
    bool inD0 = false;    // I/O lock
    bool removed = false; // I/O lock
    long openFiles = 0;   // I/O lock
    std::atomic<long> idleStops{0};
    bool staticStopRemove = true;
    std::shared_ptr<dev::Device> bridge;
};

// Runs a driver callback under the scope lock (null: none), at DISPATCH
// when a lock is taken. When the current thread holds that lock already,
// the call is deferred to the device's work thread. Anything the callback
// throws is a breach.
template <class F> void RunCallback(Device* device, Object* keep, std::mutex* scopeLock, F&& callback)
{
    if (scopeLock != nullptr && HoldsScope(scopeLock)) {
        DeferCallback(device, keep, scopeLock, std::function<void()>(std::forward<F>(callback)));
        return;
    }
    ScopeHold hold(scopeLock);
    DriverScope scope(device->driver);
    try {
        callback();
    } catch (...) {
        CallbackEscaped(device->driver);
    }
}

struct File : Object {
    static constexpr Kind kKind = Kind::File;
    File() : Object(Kind::File) { frameworkOwned = true; }
    FILE_OBJECT system{};
    Device* device = nullptr;
};

// The synchronisation scope lock of an object's callbacks (null: none),
// after inheritance (object, parent ..., driver default none).
std::mutex* ScopeLockOf(Object* object, Device* device, std::mutex* queueLock);

// ---- queues and requests ----------------------------------------------------
struct Request;

struct Queue : Object {
    static constexpr Kind kKind = Kind::Queue;
    Queue() : Object(Kind::Queue) { }
    void Teardown() override;

    Device* device = nullptr;
    WDF_IO_QUEUE_CONFIG config{};
    bool powerManaged = true;
    std::mutex ownScope;             // queue synchronisation scope
    std::mutex* scopeLock = nullptr; // the lock its callbacks run under
    // Under the device's I/O lock.
    std::deque<Request*> queued;
    std::vector<Request*> owned; // delivered or retrieved, not yet completed or forwarded
    bool accepting = true;
    bool dispatching = true;
    bool deleted = false;
    struct Waiter {
        PFN_WDF_IO_QUEUE_STATE callback;
        WDFCONTEXT context;
        std::shared_ptr<std::promise<void>> done;
    };
    std::vector<Waiter> waiters;
};

enum class CancelState { NotCancelable, Cancelable, RoutineClaimed };

struct Memory : Object {
    static constexpr Kind kKind = Kind::Memory;
    Memory() : Object(Kind::Memory) { frameworkOwned = true; }
    void* buffer = nullptr;
    size_t length = 0;
    std::vector<uint8_t> storage; // memory the object owns (buffer points into it)
};

struct Request : Object {
    static constexpr Kind kKind = Kind::Request;
    Request() : Object(Kind::Request) { frameworkOwned = true; }

    Device* device = nullptr;
    File* file = nullptr;
    // Null for a create request. The namespace keeps its request until it
    // is completed, which only this request does: valid until completion.
    dev::Request* io = nullptr;
    std::function<void(NTSTATUS)> onComplete; // a create request's waiter
    WDF_REQUEST_TYPE type = WdfRequestTypeOther;
    ULONG code = 0;
    bool buffered = false;
    // Buffered control: max(in, out) bytes; the namespace's output buffer
    // when the input fits in it, else a copy of the input, inside the
    // record when it fits.
    static constexpr size_t kInlineSystem = 64;
    uint8_t* system = nullptr;
    uint8_t systemInline[kInlineSystem];
    std::vector<uint8_t> systemLarge;
    uint8_t* input = nullptr;
    uint8_t* output = nullptr;
    size_t inputLength = 0;
    size_t outputLength = 0;
    Memory* inputMemory = nullptr;
    Memory* outputMemory = nullptr;
    // Under the device's I/O lock.
    Queue* queue = nullptr; // the queue holding it, or the one that delivered it
    bool inQueue = false;
    bool cancelled = false;
    std::atomic<bool> completed{false}; // written under the I/O lock
    CancelState cancelState = CancelState::NotCancelable;
    PFN_WDF_REQUEST_CANCEL cancelRoutine = nullptr;
    ULONG_PTR information = 0;
    bool holdsCancelReference = false; // I/O lock: the namespace's cancel routine holds one
    std::thread::id routineThread;     // the thread running its cancel routine
    // The device's request context, when it fits (the drivers' do).
    static constexpr size_t kInlineContext = 128;
    alignas(16) uint8_t contextInline[kInlineContext];
    void* InlineContext(size_t size) override { return size <= kInlineContext ? contextInline : nullptr; }
    ~Request() override;
    // Records come from a small cache of the thread, so that a request
    // costs no allocation once the cache is warm.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);
};

// queue.cpp
// Moves the request's queue reference (under the device's I/O lock).
void SetQueue(Request* request, Queue* queue);
// Routes a new request to its queue, which may deliver it on this thread.
void Arrive(Device* device, Request* request);
// The namespace cancelled the request (CancelIo, close, or a purge).
void CancelRequest(Request* request);
// Posts a delivery round of the queue to the device's work thread.
void SchedulePump(Queue* queue);
// Under the device's I/O lock: the queue's completion waiters when it has
// become empty.
std::vector<Queue::Waiter> TakeFinishedWaiters(Queue* queue);
void RunWaiters(Queue* queue, std::vector<Queue::Waiter> waiters);
void PurgeQueue(Queue* queue, std::shared_ptr<std::promise<void>> done, PFN_WDF_IO_QUEUE_STATE callback,
                WDFCONTEXT context);

// request.cpp
Request* NewRequest(Device* device, File* file, WDF_REQUEST_TYPE type);
void CompleteRequest(Request* request, NTSTATUS status, ULONG_PTR information, const char* call);
// The same for a caller whose level was checked already.
void CompleteAtCheckedLevel(Request* request, NTSTATUS status, ULONG_PTR information, const char* call);
// Leaves the queue it was delivered from (under the device's I/O lock).
void LeaveOwner(Request* request);

// device.cpp
void RemoveDeviceNow(Device* device, bool surprise);
std::shared_ptr<dev::Device> MakeBridge(Device* device);
// irp.cpp: a flush meets the device's pre-processing first; false when the
// device has none for it.
bool PreprocessFlush(Device* device, File* file, const dev::RequestPtr& io);
// dma.cpp: the enablers' D0 entry (fill, enable, self-managed start) and
// exit (the reverse); a failure fails the transition.
NTSTATUS DmaD0Entry(Device* device);
void DmaD0Exit(Device* device);
// device_properties.cpp: the device's resource list (made on first use).
WDFCMRESLIST ResourceListOf(Device* device);

// kernel.cpp
void DebugLine(const std::string& text);
// hal.cpp: windows the driver has mapped and not unmapped.
long MappedWindows(Driver* driver);

} // namespace qvl::kmdf

namespace qvl::kmdf::test {
bool SteppedMode();
}
