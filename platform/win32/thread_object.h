// Internal: the record of a thread, the object its handle refers to.
//
// Threads started with CreateThread get theirs at creation; any other thread
// (the process's first thread, std::thread, ...) gets one on its first call
// that needs it, released when the thread ends.
#pragma once

#include <memory>
#include <vector>

#include "dispatcher.h"

namespace qvlplat {

class MutexObject;

class ThreadObject : public Object {
public:
    explicit ThreadObject(DWORD id) : id_(id) { }

    bool waitable() const override { return true; }
    // A thread handle is signalled once the thread has ended (or was
    // terminated).
    bool signalledFor(const ThreadObject&) const override { return ended_; }

    DWORD id() const { return id_; }
    Waiter& waiter() { return waiter_; }

    // All of the following under the dispatcher lock.
    bool ended() const { return ended_; }
    bool terminated() const { return terminated_; }
    DWORD exitCode() const { return exitCode_; }
    int priority() const { return priority_; }
    void setPriority(int p) { priority_ = p; }
    // The host's id of the thread once it runs (0 before).
    int hostId() const { return hostId_; }
    void setHostId(int id) { hostId_ = id; }
    DWORD suspendCount() const { return suspendCount_; }
    void setSuspendCount(DWORD n) { suspendCount_ = n; }

    void takeOwnership(const std::shared_ptr<MutexObject>& m) { owned_.push_back(m); }
    void dropOwnership(const MutexObject* m);

    // The thread has ended with exitCode: abandons the mutexes it owns and
    // signals its handle. A terminated thread keeps the terminate code.
    void end(DWORD exitCode);
    // TerminateThread: ends the thread as far as every other thread can
    // see, and wakes it if it is blocked in a wait so that the wait fails.
    void terminate(DWORD exitCode);

private:
    DWORD const id_;
    Waiter waiter_;
    bool ended_ = false;
    bool terminated_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
    int priority_ = THREAD_PRIORITY_NORMAL;
    int hostId_ = 0;
    DWORD suspendCount_ = 0;
    std::vector<std::shared_ptr<MutexObject>> owned_;
};

// The window layer's hook for the end of a thread: called on a thread
// started by CreateThread after its start routine returns and before its
// handle is signalled, so that the windows it owns are gone by the time a
// waiter sees it end. Other threads run the layer's clean-up from their
// thread-local storage.
void setThreadExitHook(void (*hook)());

// The calling thread's record (created on first use).
ThreadObject& currentThread();
std::shared_ptr<ThreadObject> currentThreadShared();

} // namespace qvlplat
