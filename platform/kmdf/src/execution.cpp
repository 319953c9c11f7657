// Execution levels as a checked value of each thread, scope locks, the
// deferral of callbacks, and the executors behind a device's work and DPC
// threads (or the FIFOs of stepped mode).
#include "framework.h"
#include "dispatcher.h"
#include "kmdf/test.h"

#include <algorithm>

namespace qvl::kmdf {

namespace {
// Initial-exec TLS, so reading the level costs no call; CheckBlockingWait and LevelAtMost compare
// against it.
QVL_KMDF_THREAD_LOCAL KIRQL t_level = PASSIVE_LEVEL;
QVL_KMDF_THREAD_LOCAL Driver* t_driver = nullptr;
// Top of a per-thread stack of ScopeHolds chained through outer_, walked by HoldsScope.
QVL_KMDF_THREAD_LOCAL const ScopeHold* t_innermostScope = nullptr;
// The fallback for CurrentDriver on threads running no driver callback, such as test threads.
std::atomic<Driver*> g_lastDriver{nullptr};

// Runs a driver callback; anything it throws is a breach.
void Guarded(Driver* driver, const std::function<void()>& callback)
{
    // Sets t_driver for the callback's duration, so objects it creates without a parent go to this
    // driver.
    DriverScope scope(driver);
    try {
        callback();
    } catch (...) {
        CallbackEscaped(driver);
    }
}
} // namespace

void NoteDriverLoaded(Driver* driver) { g_lastDriver.store(driver); }

void ForgetDriver(Driver* driver)
{
    Driver* expected = driver;
    // Clears the fallback only if it still names this driver, so deleting an older driver leaves a
    // newer one in place.
    g_lastDriver.compare_exchange_strong(expected, nullptr);
}

namespace {
// The nesting depth of live FrameworkWait objects on this thread; nonzero exempts waits from the
// level check.
QVL_KMDF_THREAD_LOCAL int t_internalWaits = 0;

// Platform waits and sleeps block: never at DISPATCH or above, except the
// framework's own short waits on its leaf locks' holders.
void CheckBlockingWait()
{
    if (t_level >= DISPATCH_LEVEL && t_internalWaits == 0)
        Breach("a blocking wait at DISPATCH or above", nullptr, "platform wait", false);
}
// Runs the hook installation during static initialisation; the bool exists only to hold that call.
const bool g_waitCheckInstalled = (qvlplat::setBlockingWaitCheck(CheckBlockingWait), true);
} // namespace

FrameworkWait::FrameworkWait() { ++t_internalWaits; }
FrameworkWait::~FrameworkWait() { --t_internalWaits; }

KIRQL CurrentLevel() { return t_level; }
void SetLevel(KIRQL level) { t_level = level; }

bool LevelAtMost(KIRQL maximum, const char* call)
{
    if (t_level <= maximum) return true;
    Breach("called above its execution level", nullptr, call);
    return false;
}

// Never lowers the level: at DISPATCH, LevelRaise(PASSIVE) keeps DISPATCH, and the destructor
// restores the saved value.
LevelRaise::LevelRaise(KIRQL level) : saved_(t_level) { t_level = std::max(t_level, level); }
LevelRaise::~LevelRaise() { t_level = saved_; }

Driver* CurrentDriver() { return t_driver != nullptr ? t_driver : g_lastDriver.load(); }

bool HoldsScope(std::mutex* lock)
{
    for (const ScopeHold* hold = t_innermostScope; hold != nullptr; hold = hold->outer_)
        if (hold->lock_ == lock) return true;
    return false;
}

void RunPassive(Driver* driver, const std::function<void()>& callback)
{
    // The level breach is reported, but the callback still runs.
    LevelAtMost(PASSIVE_LEVEL, "a PASSIVE callback");
    Guarded(driver, callback);
}

DriverScope::DriverScope(Driver* driver) : saved_(t_driver)
{
    // A null driver keeps the thread's current one.
    if (driver != nullptr) t_driver = driver;
}

DriverScope::~DriverScope() { t_driver = saved_; }

ScopeHold::ScopeHold(std::mutex* lock) : lock_(lock), saved_(t_level), outer_(t_innermostScope)
{
    // A null lock changes neither the level nor the chain; the destructor makes the same check and
    // undoes nothing.
    if (lock_ == nullptr) return;
    lock_->lock();
    t_innermostScope = this;
    t_level = std::max<KIRQL>(t_level, DISPATCH_LEVEL);
}

ScopeHold::~ScopeHold()
{
    if (lock_ == nullptr) return;
    // Undoes the constructor in reverse: level, chain, then the mutex.
    t_level = saved_;
    t_innermostScope = outer_;
    lock_->unlock();
}

void CallbackEscaped(Driver* driver) { Breach("an exception escaped a driver callback", driver, "callback"); }

void DeferCallback(Device* device, Object* keep, std::mutex* scopeLock, std::function<void()> callback)
{
    // The reference keeps keep alive until the job has run; the job releases it itself, so
    // RunCallback gets null.
    if (keep != nullptr) Reference(keep);
    device->work.Post([device, keep, scopeLock, callback = std::move(callback)]() mutable {
        RunCallback(device, nullptr, scopeLock, std::move(callback));
        if (keep != nullptr) Release(keep);
    });
}

std::mutex* ScopeLockOf(Object* object, Device* device, std::mutex* queueLock)
{
    for (Object* o = object; o != nullptr; o = o->parent) {
        // InheritFromParent (the default) falls through to the parent; reaching the root with no
        // explicit scope means no lock.
        switch (o->scope) {
        case WdfSynchronizationScopeDevice:
            return &device->scopeLock;
        case WdfSynchronizationScopeQueue:
            return queueLock;
        case WdfSynchronizationScopeNone:
            return nullptr;
        default:
            break;
        }
    }
    return nullptr;
}

void Executor::Start(bool threaded)
{
    threaded_ = threaded;
    if (threaded) {
        thread_ = std::thread([this] { Loop(); });
        // Unthreaded executors keep a default id that matches no thread, so OnThisThread is false
        // for them.
        threadId_ = thread_.get_id();
    }
}

void Executor::Post(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(lock_);
    jobs_.push_back(std::move(job));
    wake_.notify_one();
}

void Executor::Loop()
{
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        // Exits only once the queue is empty, so Stop still runs the jobs queued before it.
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        // The job runs unlocked, so it may Post more jobs.
        lock.unlock();
        job();
        // Destroys the job's captures before busy_ clears, so WaitIdle returns only after they are
        // released.
        job = nullptr;
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}

bool Executor::RunOne()
{
    std::function<void()> job;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Threaded executors are drained by their own thread; RunOne serves only stepped mode.
        if (threaded_ || jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    job();
    return true;
}

void Executor::WaitIdle()
{
    // Waiting from the executor's own thread would block on its own busy_ flag.
    if (!threaded_ || OnThisThread()) return;
    std::unique_lock<std::mutex> lock(lock_);
    idle_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

void Executor::Drain()
{
    while (RunOne()) { }
    WaitIdle();
}

void Executor::Stop()
{
    if (!threaded_) {
        // Runs jobs that queued jobs post too, until the FIFO is empty.
        while (RunOne()) { }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        stop_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable()) {
        // A thread cannot join itself, so it detaches.
        if (OnThisThread())
            thread_.detach();
        else
            thread_.join();
    }
}

} // namespace qvl::kmdf

QVL_KMDF_API KIRQL KeGetCurrentIrql(void) { return qvl::kmdf::CurrentLevel(); }

namespace qvl::kmdf::test {

namespace {
std::atomic<bool> g_stepped{false};
}

void SetSteppedMode(bool stepped) { g_stepped.store(stepped); }
bool SteppedMode() { return g_stepped.load(); }

// False for a bad handle, an empty FIFO, or a threaded executor.
bool Step(WDFDEVICE handle, Thread thread)
{
    Device* device = As<Device>(handle, "Step");
    if (device == nullptr) return false;
    return thread == Thread::Work ? device->work.RunOne() : device->dpcs.RunOne();
}

void RunUntilIdle(WDFDEVICE handle)
{
    Device* device = As<Device>(handle, "RunUntilIdle");
    if (device == nullptr) return;
    for (;;) {
        bool ran = device->dpcs.RunOne();
        // work.RunOne sits first in the || so it runs even when a DPC ran.
        ran = device->work.RunOne() || ran;
        if (ran) continue;
        // The wait on dpcs is repeated after work, to cover DPCs queued by work jobs during the
        // first wait.
        device->dpcs.WaitIdle();
        device->work.WaitIdle();
        device->dpcs.WaitIdle();
        return;
    }
}

} // namespace qvl::kmdf::test
