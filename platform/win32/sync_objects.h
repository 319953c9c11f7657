// Internal: events, mutexes and semaphores.
#pragma once

#include "thread_object.h"

namespace qvlplat {

class EventObject : public Object {
public:
    EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) { }
    bool waitable() const override { return true; }
    bool signalledFor(const ThreadObject&) const override { return signalled_; }
    bool acquire(ThreadObject&) override;
    void set();
    void reset() { signalled_ = false; }

private:
    bool const manualReset_;
    bool signalled_;
};

class MutexObject : public Object {
public:
    bool waitable() const override { return true; }
    bool signalledFor(const ThreadObject& t) const override { return owner_ == nullptr || owner_ == &t; }
    bool acquire(ThreadObject& t) override;
    bool isLock() const override { return true; }
    // FALSE with ERROR_NOT_OWNER when t does not own the mutex.
    BOOL release(ThreadObject& t);
    // The owner ended while holding the mutex.
    void abandon();

private:
    ThreadObject* owner_ = nullptr;
    DWORD count_ = 0;
    bool abandoned_ = false;
};

class SemaphoreObject : public Object {
public:
    SemaphoreObject(LONG count, LONG maximum) : count_(count), maximum_(maximum) { }
    bool waitable() const override { return true; }
    bool signalledFor(const ThreadObject&) const override { return count_ > 0; }
    bool acquire(ThreadObject&) override
    {
        --count_;
        return false;
    }
    // FALSE with ERROR_TOO_MANY_POSTS (count unchanged) past the maximum.
    BOOL release(LONG n, LONG* previous);

private:
    LONG count_;
    LONG const maximum_;
};

} // namespace qvlplat
