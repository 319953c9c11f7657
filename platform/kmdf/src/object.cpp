// Objects: the tree of parents and children, contexts, references, deletion,
// the verifier and the per-driver counts of live objects.
#include "framework.h"
#include "kmdf/test.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qvl::kmdf {

namespace {

// In record mode, breaches are collected as text instead of printed. A handler that returns true
// keeps the process alive.
struct Verifier {
    std::mutex lock;
    bool record = false;
    std::vector<std::string> breaches;
    std::atomic<test::BreachHandler> handler{nullptr};
};

Verifier& TheVerifier()
{
    static Verifier v;
    return v;
}

const char* DriverNameOf(const void* handle)
{
    auto* object = static_cast<const Object*>(handle);
    // Anything without the live magic or a driver is named "?".
    if (object == nullptr || object->magic != Object::kMagic || object->driver == nullptr) return "?";
    return object->driver->service.c_str();
}

void FreeContexts(Object* object)
{
    // An inline creation context lives inside the object's own memory and is not freed separately.
    if (!object->creationContextInline) std::free(object->creationContext.memory);
    object->creationContext = {nullptr, nullptr};
    for (Object::Context& c : object->contexts) std::free(c.memory);
    object->contexts.clear();
}

size_t ContextBytes(PCWDF_OBJECT_CONTEXT_TYPE_INFO type)
{
    // At least one byte, rounded up to 16, as aligned_alloc needs: size 0 gives 16, size 17 gives
    // 32.
    return (std::max<size_t>(type->ContextSize, 1) + 15) & ~size_t{15};
}

// The context named by the creation attributes, before the object is seen.
NTSTATUS AddCreationContext(Object* object, PCWDF_OBJECT_CONTEXT_TYPE_INFO type)
{
    const size_t size = ContextBytes(type);
    // Space inside the object is tried first; null means the context goes on the heap.
    void* memory = object->InlineContext(size);
    object->creationContextInline = memory != nullptr;
    if (memory == nullptr) memory = std::aligned_alloc(16, size);
    if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // Contexts start zeroed.
    std::memset(memory, 0, size);
    object->creationContext = {type, memory};
    return STATUS_SUCCESS;
}

} // namespace

const char* KindName(Kind kind)
{
    // The order must follow Kind; the assert below checks only the count.
    static const char* const names[] = {
        "driver",        "device",       "queue",        "request",     "memory",         "file object", "object",
        "collection",    "spin lock",    "wait lock",    "DPC",         "timer",          "string",      "key",
        "resource list", "WMI provider", "WMI instance", "DMA enabler", "DMA transaction"};
    static_assert(std::size(names) == static_cast<size_t>(Kind::Count));
    size_t i = static_cast<size_t>(kind);
    // Values outside the table are named "?".
    return i < std::size(names) ? names[i] : "?";
}

std::mutex& TreeLock()
{
    // One process-wide mutex guards every parent link, child list and extra-context list.
    static std::mutex m;
    return m;
}

void Breach(const char* rule, const void* object, const char* call, bool isObject)
{
    char text[512];
    // The driver's name is looked up only when the pointer is known to be an object.
    std::snprintf(text, sizeof text, "kmdf verifier: %s (%s, %s %p, driver %s)", rule, call,
                  isObject ? "object" : "address", object, isObject ? DriverNameOf(object) : "?");
    Verifier& v = TheVerifier();
    {
        std::lock_guard<std::mutex> lock(v.lock);
        // In record mode, the caller continues with its own error return: nothing is printed and
        // nothing aborts.
        if (v.record) {
            v.breaches.emplace_back(text);
            return;
        }
    }
    std::fprintf(stderr, "%s\n", text);
    // The handler runs outside the verifier lock; only a true return avoids the abort.
    if (test::BreachHandler handler = v.handler.load(); handler != nullptr && handler(text)) return;
    std::abort();
}

Object* Checked(const void* handle, Kind kind, const char* call)
{
    auto* object = static_cast<Object*>(const_cast<void*>(handle));
    // Liveness is checked before the kind, so a stale handle is never read for its kind.
    if (object == nullptr || object->magic != Object::kMagic) {
        Breach("not a live framework handle", handle, call, false);
        return nullptr;
    }
    if (object->kind != kind) {
        Breach("handle of another kind", handle, call);
        return nullptr;
    }
    return object;
}

NTSTATUS AddContext(Object* object, PCWDF_OBJECT_CONTEXT_TYPE_INFO type, void** context)
{
    // The creation context is set before the object is handed out, so it is read without the lock.
    if (object->creationContext.type == type) {
        if (context != nullptr) *context = object->creationContext.memory;
        // A type already present returns its memory with STATUS_OBJECT_NAME_EXISTS and allocates
        // nothing.
        return STATUS_OBJECT_NAME_EXISTS;
    }
    // The lock covers both the search and the append, so two threads adding the same type get one
    // context.
    std::lock_guard<std::mutex> lock(TreeLock());
    for (Object::Context& c : object->contexts)
        if (c.type == type) {
            if (context != nullptr) *context = c.memory;
            return STATUS_OBJECT_NAME_EXISTS;
        }
    size_t size = ContextBytes(type);
    void* memory = std::aligned_alloc(16, size);
    if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(memory, 0, size);
    object->contexts.push_back({type, memory});
    if (context != nullptr) *context = memory;
    return STATUS_SUCCESS;
}

NTSTATUS Attach(Object* object, PWDF_OBJECT_ATTRIBUTES attributes, Object* defaultParent)
{
    Object* parent = defaultParent;
    if (attributes != nullptr) {
        if (attributes->Size != sizeof(WDF_OBJECT_ATTRIBUTES)) {
            // On every failure Attach deletes the object itself; the caller must not touch it
            // afterwards.
            delete object;
            return STATUS_INVALID_PARAMETER;
        }
        if (attributes->ExecutionLevel == WdfExecutionLevelPassive) {
            delete object;
            return STATUS_NOT_SUPPORTED;
        }
        if (attributes->ParentObject != nullptr) {
            parent = static_cast<Object*>(attributes->ParentObject);
            if (parent->magic != Object::kMagic) {
                Breach("parent is not a live framework object", parent, "object creation", false);
                delete object;
                return STATUS_INVALID_PARAMETER;
            }
        }
        object->cleanup = attributes->EvtCleanupCallback;
        object->destroy = attributes->EvtDestroyCallback;
        object->scope = attributes->SynchronizationScope;
    }
    // A driver set by the constructor is kept; otherwise it comes from the parent, then from the
    // current driver.
    if (object->driver == nullptr) object->driver = parent != nullptr ? parent->driver : CurrentDriver();
    if (parent != nullptr) {
        std::lock_guard<std::mutex> lock(TreeLock());
        // Set before `deleting` is read; MarkDeleting's lock-free path depends on this order.
        parent->mayHaveChildren.store(true);
        if (parent->deleting.load()) {
            delete object;
            return STATUS_INVALID_DEVICE_STATE;
        }
        object->parent = parent;
        parent->children.push_back(object);
    }
    if (object->driver != nullptr) {
        // Every kind counts as live, drivers included. Only non-driver objects count a record,
        // which stays until the memory is freed.
        ++object->driver->live[static_cast<size_t>(object->kind)];
        if (object->kind != Kind::Driver) {
            ++object->driver->records;
            object->recordCounted = true;
        }
    }
    if (attributes != nullptr && attributes->ContextTypeInfo != nullptr) {
        NTSTATUS status = AddCreationContext(object, attributes->ContextTypeInfo);
        if (!NT_SUCCESS(status)) {
            // The object is already linked and counted, so it is undone by a full deletion, not a
            // plain delete.
            DeleteObject(object);
            return status;
        }
    }
    return STATUS_SUCCESS;
}

void Reference(Object* object) { object->refs.fetch_add(1); }

void Release(Object* object)
{
    // The only holder drops it without an atomic step: a reference is
    // taken only by a holder, so none can come meanwhile.
    long left = object->refs.load(std::memory_order_acquire) == 1 ? 0 : object->refs.fetch_sub(1) - 1;
    if (left > 0) return;
    if (left < 0) {
        Breach("reference count below zero", object, "WdfObjectDereference");
        return;
    }
    // The destroy callback runs before the contexts are freed, so it can still read them.
    if (object->destroy != nullptr) object->destroy(object);
    FreeContexts(object);
    // Cleared so that later calls with a stale handle fail the magic checks.
    object->magic = 0;
    // Taken before the delete, since the object's memory is gone when the count is lowered.
    Driver* counted = object->recordCounted ? object->driver : nullptr;
    // A driver whose objects' records are still held (a leak its report
    // names) keeps its own, so that their late release finds it.
    if (object->kind == Kind::Driver && static_cast<Driver*>(object)->records.load() != 0) return;
    delete object;
    // The driver's record count falls only once the memory is really freed.
    if (counted != nullptr) --counted->records;
}

namespace {

// Marks the object deleting and takes its children and whether it hangs
// under a parent; false when it was being deleted already. An object that
// never had a parent nor a child (a request, mostly) is marked without the
// tree lock: Attach announces a child before it looks at `deleting`, so
// either the child is refused or the child is seen here.
bool MarkDeleting(Object* object, std::vector<Object*>* children, bool* linked)
{
    if (object->parent == nullptr && !object->mayHaveChildren.load()) {
        if (object->deleting.exchange(true)) return false;
        *linked = false;
        if (!object->mayHaveChildren.load()) return true;
        std::lock_guard<std::mutex> lock(TreeLock());
        *children = object->children;
        return true;
    }
    std::lock_guard<std::mutex> lock(TreeLock());
    if (object->deleting.exchange(true)) return false;
    // Children are copied so they can be deleted without holding the tree lock.
    if (!object->children.empty()) *children = object->children;
    *linked = object->parent != nullptr;
    return true;
}

} // namespace

void DeleteObject(Object* object)
{
    std::vector<Object*> children;
    bool linked = false;
    if (!MarkDeleting(object, &children, &linked)) {
        Breach("object deleted twice", object, "WdfObjectDelete");
        return;
    }
    // Children go newest first, all before the object's own teardown and cleanup.
    for (auto it = children.rbegin(); it != children.rend(); ++it) DeleteObject(*it);
    // Teardown, then the cleanup callback, both while the object is still linked to its parent.
    object->Teardown();
    if (object->cleanup != nullptr) object->cleanup(object);
    // Unlinked only after cleanup, so the parent keeps listing the child until then.
    if (linked) {
        std::lock_guard<std::mutex> lock(TreeLock());
        auto& list = object->parent->children;
        list.erase(std::remove(list.begin(), list.end(), object), list.end());
        object->parent = nullptr;
    }
    // Counted gone at deletion: references kept afterwards hold memory only.
    if (object->driver != nullptr && object->kind != Kind::Driver)
        --object->driver->live[static_cast<size_t>(object->kind)];
    // Drops a reference; the memory goes when the last one is released.
    Release(object);
}

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO type)
{
    auto* object = static_cast<Object*>(handle);
    if (object == nullptr || object->magic != Object::kMagic) {
        Breach("not a live framework handle", handle, "WdfObjectGetTypedContext", false);
        return nullptr;
    }
    // The creation context is read without the lock; later contexts are searched under it.
    if (object->creationContext.type == type) return object->creationContext.memory;
    std::lock_guard<std::mutex> lock(TreeLock());
    for (Object::Context& c : object->contexts)
        if (c.type == type) return c.memory;
    // Null when the object has no context of that type.
    return nullptr;
}

struct GeneralObject : Object {
    static constexpr Kind kKind = Kind::General;
    GeneralObject() : Object(Kind::General) { }
};

QVL_KMDF_API NTSTATUS WdfObjectCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFOBJECT* object)
{
    if (!LevelAtMost(DISPATCH_LEVEL, "WdfObjectCreate") || object == nullptr) return STATUS_INVALID_PARAMETER;
    *object = nullptr;
    if (qvl::kmdf::test::FailThisCreation()) return STATUS_INSUFFICIENT_RESOURCES;
    auto* created = new GeneralObject;
    // Without a parent in the attributes, the current driver becomes the parent.
    Object* fallback = CurrentDriver();
    NTSTATUS status = Attach(created, attributes, fallback);
    // On failure Attach has already deleted the object.
    if (NT_SUCCESS(status)) *object = created;
    return status;
}

QVL_KMDF_API NTSTATUS WdfObjectAllocateContext(WDFOBJECT handle, PWDF_OBJECT_ATTRIBUTES attributes, PVOID* context)
{
    auto* object = static_cast<Object*>(handle);
    if (object == nullptr || object->magic != Object::kMagic) {
        Breach("not a live framework handle", handle, "WdfObjectAllocateContext", false);
        return STATUS_INVALID_HANDLE;
    }
    if (attributes == nullptr || attributes->ContextTypeInfo == nullptr) return STATUS_INVALID_PARAMETER;
    if (qvl::kmdf::test::FailThisCreation()) return STATUS_INSUFFICIENT_RESOURCES;
    return AddContext(object, attributes->ContextTypeInfo, context);
}

QVL_KMDF_API void WdfObjectDelete(WDFOBJECT handle)
{
    auto* object = static_cast<Object*>(handle);
    if (object == nullptr || object->magic != Object::kMagic) {
        Breach("not a live framework handle", handle, "WdfObjectDelete", false);
        return;
    }
    // Framework-owned objects, drivers and devices cannot be deleted by the driver; the attempt is
    // only reported.
    if (object->frameworkOwned || object->kind == Kind::Driver || object->kind == Kind::Device) {
        Breach("deleting an object the framework owns", handle, "WdfObjectDelete");
        return;
    }
    DeleteObject(object);
}

QVL_KMDF_API void WdfObjectReferenceActual(WDFOBJECT handle, PVOID, LONG, PCSTR)
{
    auto* object = static_cast<Object*>(handle);
    if (object == nullptr || object->magic != Object::kMagic) {
        Breach("not a live framework handle", handle, "WdfObjectReference", false);
        return;
    }
    Reference(object);
}

QVL_KMDF_API void WdfObjectDereferenceActual(WDFOBJECT handle, PVOID, LONG, PCSTR)
{
    auto* object = static_cast<Object*>(handle);
    if (object == nullptr || object->magic != Object::kMagic) {
        Breach("not a live framework handle", handle, "WdfObjectDereference", false);
        return;
    }
    Release(object);
}

namespace qvl::kmdf::test {

void RecordBreaches(bool record)
{
    Verifier& v = TheVerifier();
    std::lock_guard<std::mutex> lock(v.lock);
    // Switching the mode in either direction throws away breaches collected so far.
    v.record = record;
    v.breaches.clear();
}

void SetBreachHandler(BreachHandler handler) { TheVerifier().handler.store(handler); }

std::vector<std::string> TakeBreaches()
{
    Verifier& v = TheVerifier();
    std::lock_guard<std::mutex> lock(v.lock);
    std::vector<std::string> taken;
    // The swap empties the list, so each breach is handed out once.
    taken.swap(v.breaches);
    return taken;
}

std::string LeakReport(WDFDRIVER handle)
{
    // The handle is not checked before use.
    auto* driver = static_cast<Driver*>(static_cast<void*>(handle));
    std::string report;
    long live = 0;
    for (size_t k = 0; k < driver->live.size(); ++k) {
        long n = driver->live[k].load();
        // Drivers are left out; the driver's own live count is still set.
        if (k == static_cast<size_t>(Kind::Driver)) continue;
        live += n;
        if (n != 0) report += std::string(KindName(static_cast<Kind>(k))) + ": " + std::to_string(n) + "; ";
    }
    // Deleted objects whose records a reference still holds.
    if (long held = driver->records.load() - live)
        report += "records held after deletion: " + std::to_string(held) + "; ";
    if (long windows = MappedWindows(driver)) report += "mapped windows: " + std::to_string(windows) + "; ";
    if (long n = driver->mdls.load()) report += "MDLs: " + std::to_string(n) + "; ";
    if (long n = driver->lockedMdls.load()) report += "locked MDLs: " + std::to_string(n) + "; ";
    std::lock_guard<std::mutex> lock(driver->poolLock);
    for (auto& [tag, n] : driver->poolByTag)
        if (n != 0) report += "pool tag " + std::to_string(tag) + ": " + std::to_string(n) + "; ";
    return report;
}

} // namespace qvl::kmdf::test
