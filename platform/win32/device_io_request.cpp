// Requests of the device namespace: completion into the caller's buffers and
// OVERLAPPED, and cancellation.
#include "device_io_internal.h"

#include <algorithm>
#include <cstring>

namespace qvl::dev {

namespace {
constexpr ULONG_PTR kStatusCancelled = 0xC0000120u;
constexpr ULONG_PTR kStatusErrorClass = 0xE0000000u;
} // namespace

std::mutex& IoMutex()
{
    static std::mutex m;
    return m;
}

std::condition_variable& IoDone()
{
    static std::condition_variable cv;
    return cv;
}

// Packs a Win32 error into an OVERLAPPED status word. Success is 0, and ERROR_OPERATION_ABORTED
// gets kStatusCancelled. Any other error keeps its low 16 bits under kStatusErrorClass, so error 5
// becomes 0xE0000005.
ULONG_PTR StatusFromError(DWORD error)
{
    if (error == ERROR_SUCCESS) return 0;
    if (error == ERROR_OPERATION_ABORTED) return kStatusCancelled;
    return kStatusErrorClass | (error & 0xFFFFu);
}

// Reverses StatusFromError; a word in neither form reads as ERROR_GEN_FAILURE.
DWORD ErrorFromStatus(ULONG_PTR status)
{
    if (status == 0) return ERROR_SUCCESS;
    if (status == kStatusCancelled) return ERROR_OPERATION_ABORTED;
    if ((status & 0xFFFF0000u) == kStatusErrorClass) return static_cast<DWORD>(status & 0xFFFFu);
    return ERROR_GEN_FAILURE;
}

Request::Request(RequestKind kind, DWORD code, FileObject* file)
    : kind_(kind), code_(code), file_(file), impl_(std::make_unique<Impl>())
{ }

Request::~Request() = default;

DWORD ErrorFromNtStatus(uint32_t status)
{
    // Each QVL_NTSTATUS entry of the included list expands to one case that returns its Win32
    // error.
    switch (status) {
#define QVL_NTSTATUS(name, value, error)                                                                               \
    case value:                                                                                                        \
        return error;
#include "ntstatus_list.h"
#undef QVL_NTSTATUS
    default:
        return ERROR_GEN_FAILURE;
    }
}

void Request::Complete(DWORD error, size_t information)
{
    // Direct transfers write the caller's memory as they go; buffered ones
    // copy the system buffer back only on success.
    Finish(error, information, impl_->direct || kind_ == RequestKind::Read || error == ERROR_SUCCESS);
}

void Request::CompleteStatus(uint32_t status, size_t information)
{
    // A status with both top bits set is in the error class. It reports zero bytes and copies
    // output back only for direct transfers.
    bool error = (status >> 30) == 3u;
    Finish(ErrorFromNtStatus(status), error ? 0 : information, !error || impl_->direct);
}

// The completed flag makes every call after the first return at once.
void Request::Finish(DWORD error, size_t information, bool copyBack)
{
    std::lock_guard<std::mutex> lock(IoMutex());
    Impl& s = *impl_;
    if (s.completed) return;
    s.completed = true;
    // The count is capped by the buffer that carried the data, so a read reporting 20 bytes into a
    // 16-byte Out() reports 16.
    size_t limit = kind_ == RequestKind::Write ? in_.size() : out_.size();
    information = std::min(information, limit);
    bool copy = kind_ != RequestKind::Write && s.callerOut != nullptr && copyBack;
    // A direct transfer's output is the caller's memory, written in place
    // whatever the outcome; a buffered one gets the bytes reported.
    size_t bytes = copy ? std::min(s.direct ? out_.size() : information, s.callerOutLength) : 0;
    if (bytes != 0) std::memcpy(s.callerOut, out_.data(), bytes);
    s.error = error;
    s.information = information;
    if (s.overlapped != nullptr) {
        s.overlapped->InternalHigh = information;
        s.overlapped->Internal = StatusFromError(error);
        if (s.overlapped->hEvent != nullptr) SetEvent(s.overlapped->hEvent);
    }
    ForgetRequest(s.owner, this);
    // Every waiter wakes: synchronous callers, GetOverlappedResult and closing files all share
    // IoDone and recheck their own condition.
    IoDone().notify_all();
}

bool Request::MarkCancelable(CancelRoutine routine)
{
    std::lock_guard<std::mutex> lock(impl_->cancelLock);
    if (impl_->cancelled) return false;
    impl_->routine = std::move(routine);
    return true;
}

// Clears the routine even when it was taken. False means CancelRequest already owns the
// cancellation.
bool Request::UnmarkCancelable()
{
    std::lock_guard<std::mutex> lock(impl_->cancelLock);
    impl_->routine = nullptr;
    return !impl_->routineTaken;
}

bool Request::IsCancelled() const
{
    std::lock_guard<std::mutex> lock(impl_->cancelLock);
    return impl_->cancelled;
}

// Sets cancelled even when there is no routine, so a later MarkCancelable fails. A second call
// returns early, so each routine runs at most once.
void CancelRequest(const RequestPtr& request)
{
    Request::CancelRoutine routine;
    {
        Request::Impl& s = request->State();
        std::lock_guard<std::mutex> lock(s.cancelLock);
        if (s.cancelled) return;
        s.cancelled = true;
        if (s.routine) {
            routine = std::move(s.routine);
            s.routine = nullptr;
            s.routineTaken = true;
        }
    }
    // The routine runs outside cancelLock, so it may call UnmarkCancelable, IsCancelled or
    // Complete on the same request without deadlock.
    if (routine) routine(request);
}

} // namespace qvl::dev
