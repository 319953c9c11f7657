// State the device namespace shares between its files (not for devices).
#pragma once

#include "device_io.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qvl::dev {

struct FileEntry;

// Guards every request's completion and every file's pending list; request
// completions are announced on ioDone.
std::mutex& IoMutex();
std::condition_variable& IoDone();

struct Request::Impl {
    // Cancellation state, under its own lock.
    std::mutex cancelLock;
    CancelRoutine routine;
    bool cancelled = false;
    bool routineTaken = false;
    // Under IoMutex().
    bool completed = false;
    DWORD error = 0;
    size_t information = 0;
    bool direct = false;
    void* callerOut = nullptr;
    size_t callerOutLength = 0;
    OVERLAPPED* overlapped = nullptr;
    std::thread::id thread;
    FileEntry* owner = nullptr;
    bool kept = false; // Dispatch returned before the completion
};

// Removes a completed request from its file's pending list (IoMutex held).
void ForgetRequest(FileEntry* owner, Request* request);

// Runs the request's cancel routine, or marks it cancelled.
void CancelRequest(const RequestPtr& request);

// Boots the machine when it has not booted yet (the first use of a device
// or of the registry).
void RunBootHook();

// Win32 error <-> OVERLAPPED status word.
ULONG_PTR StatusFromError(DWORD error);
DWORD ErrorFromStatus(ULONG_PTR status);

} // namespace qvl::dev
