// Cancellation and queue states: CancelIo and close on queued, parked and
// driver-owned requests, cancelable marking, find and retrieve while
// requests vanish, purge, drain and start.
#include "kmdf_fixture.h"

#include <future>

namespace kmdftest {
namespace {

using CancelTest = DriverTest;

// A request waiting in the parked queue is completed by CancelIo with 0 bytes and
// ERROR_OPERATION_ABORTED.
TEST_F(CancelTest, CancelIoOnAParkedRequestCompletesItCancelled)
{
    Start();
    HANDLE h = Open(true);
    Pending p;
    ASSERT_TRUE(IssuePending(h, kPark, p));
    ASSERT_TRUE(CancelIo(h));
    BOOL ok;
    EXPECT_EQ(p.Result(ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TEST_F(CancelTest, ReleaseCompletesTheParkedRequest)
{
    Start();
    HANDLE h = Open(true);
    Pending parked, release;
    ASSERT_TRUE(IssuePending(h, kPark, parked));
    // kRelease is issued overlapped, so ERROR_IO_PENDING counts as started. Both the parked and
    // the release requests must then complete successfully.
    BOOL ok = DeviceIoControl(h, kRelease, nullptr, 0, nullptr, 0, nullptr, &release.ov);
    if (!ok) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    EXPECT_EQ(parked.Result(ok), 4u);
    EXPECT_TRUE(ok);
    release.Result(ok);
    EXPECT_TRUE(ok);
}

TEST_F(CancelTest, CloseCancelsEveryPendingRequestBeforeCleanupAndClose)
{
    Start();
    HANDLE h = Open(true);
    Pending parked, held;
    ASSERT_TRUE(IssuePending(h, kPark, parked));
    ASSERT_TRUE(IssuePending(h, kHoldCancelable, held));
    // Closing cancels both requests before the cleanup and close callbacks run. Only the
    // kHoldCancelable request has a cancel routine, so exactly one runs.
    Close(h);
    BOOL ok;
    parked.Result(ok);
    EXPECT_FALSE(ok);
    held.Result(ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(TheSeen().cancelRoutines.load(), 1);
    EXPECT_EQ(TheSeen().cleanups.load(), 1);
    EXPECT_EQ(TheSeen().closes.load(), 1);
}

// The cancel-state table: what marking, unmarking and cancelling do to a
// request the driver owns.
TEST_F(CancelTest, CancelStatesOfADriverOwnedRequest)
{
    Start();
    HANDLE h = Open(true);
    Pending p;
    ASSERT_TRUE(IssuePending(h, kHold, p));
    // The request the driver kept for kHold.
    WDFREQUEST r = TheSeen().held.load();
    ASSERT_NE(r, nullptr);
    // Not cancelable: unmark refuses; cancel only flags it.
    EXPECT_EQ(WdfRequestUnmarkCancelable(r), STATUS_INVALID_PARAMETER);
    // This routine never runs, because the request is unmarked again before CancelIo.
    EXPECT_EQ(WdfRequestMarkCancelableEx(r, [](WDFREQUEST) { FAIL() << "routine must not run"; }), STATUS_SUCCESS);
    // A second mark while already cancelable is refused.
    EXPECT_EQ(WdfRequestMarkCancelableEx(r, [](WDFREQUEST) {}), STATUS_INVALID_DEVICE_REQUEST) << "already cancelable";
    EXPECT_EQ(WdfRequestUnmarkCancelable(r), STATUS_SUCCESS);
    ASSERT_TRUE(CancelIo(h));
    EXPECT_TRUE(WdfRequestIsCanceled(r));
    // Internal still STATUS_PENDING shows nothing completed the request. The driver must complete
    // it itself.
    EXPECT_EQ(p.ov.Internal, STATUS_PENDING) << "a driver-owned request is only flagged";
    // Marking an already-cancelled request returns STATUS_CANCELLED and does not run the routine,
    // so the caller completes it, as the next line does.
    EXPECT_EQ(WdfRequestMarkCancelableEx(r, [](WDFREQUEST) { FAIL() << "routine must not run"; }), STATUS_CANCELLED);
    WdfRequestComplete(r, STATUS_CANCELLED);
    BOOL ok;
    p.Result(ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

// A cancel that comes while the driver's callback still holds the request
// (CancelIo from inside the callback, on the calling thread) reaches the
// request once the callback has returned: a cancel routine the callback set
// runs, and a request the driver keeps otherwise is flagged cancelled.
TEST_F(CancelTest, CancelDuringTheCallbackReachesTheRequestAfterwards)
{
    struct Case {
        const char* name;
        DWORD code;
        bool cancelable;
    };
    for (const Case& c : {Case{"cancelable", kHoldCancelable, true}, Case{"kept", kHold, false}}) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh driver and unloads it at its end, since the hook and held request
        // differ per case.
        Reset();
        Start();
        HANDLE h = Open(true);
        // The hook runs inside the driver's control callback, so CancelIo arrives while the
        // callback still holds the request.
        TheOptions().duringControl = [h] { CancelIo(h); };
        Pending p;
        BOOL ok = DeviceIoControl(h, c.code, nullptr, 0, p.out.data(), 8, nullptr, &p.ov);
        // Captured at once, before later calls can overwrite the last error.
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        // Cleared so the hook does not fire again for later requests or the close.
        TheOptions().duringControl = nullptr;
        WDFREQUEST r = TheSeen().held.load();
        if (c.cancelable) {
            // The routine ran, on this thread, before the call returned.
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED)) << "the cancel was dropped";
            EXPECT_EQ(TheSeen().cancelRoutines.load(), 1);
            // If the request is still pending, it is unmarked before being completed. Completing a
            // cancelable request outside its routine is recorded as a breach, as the verifier test
            // shows.
            if (error == ERROR_IO_PENDING) {
                // Given back, so that the close does not wait for it.
                WdfRequestUnmarkCancelable(r);
                WdfRequestComplete(r, STATUS_CANCELLED);
            }
        } else {
            ASSERT_EQ(error, static_cast<DWORD>(ERROR_IO_PENDING));
            EXPECT_TRUE(WdfRequestIsCanceled(r)) << "the cancel was dropped";
            WdfRequestComplete(r, STATUS_CANCELLED);
        }
        // A bounded wait, so a completion that never happens fails the test instead of hanging it.
        ASSERT_TRUE(p.Done(10000));
        p.Result(ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
        Close(h);
        EXPECT_EQ(qvl::kmdf::test::UnloadDriver(driver_), "");
        driver_ = nullptr;
    }
}

// Globals because the cancel routine is a plain function. The test sets both before marking.
std::promise<void>* g_entered;
std::shared_future<void> g_proceed;

// Signals that it has started, blocks until the test lets it go on, then completes the request.
// This keeps the routine running while the test calls unmark.
void HeldRoutine(WDFREQUEST request)
{
    g_entered->set_value();
    g_proceed.wait();
    WdfRequestComplete(request, STATUS_CANCELLED);
}

TEST_F(CancelTest, UnmarkWhileTheRoutineRunsSaysCancelled)
{
    Start();
    HANDLE h = Open(true);
    Pending p;
    ASSERT_TRUE(IssuePending(h, kHold, p));
    WDFREQUEST r = TheSeen().held.load();
    std::promise<void> entered, proceed;
    g_entered = &entered;
    g_proceed = proceed.get_future().share();
    ASSERT_EQ(WdfRequestMarkCancelableEx(r, HeldRoutine), STATUS_SUCCESS);
    // Taken out of the fixture's list because the thread below closes it.
    handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
    // Closed on another thread: the close runs HeldRoutine, which blocks until proceed is set, so
    // closing on this thread would never return.
    std::thread closer([h] { CloseHandle(h); });
    entered.get_future().wait();
    // While the routine is running, unmark reports STATUS_CANCELLED, and the caller must not
    // complete the request.
    EXPECT_EQ(WdfRequestUnmarkCancelable(r), STATUS_CANCELLED) << "the routine completes it, not the caller";
    // Lets the routine complete the request, which lets the close return, so the join comes after.
    proceed.set_value();
    closer.join();
    BOOL ok;
    p.Result(ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TEST_F(CancelTest, VerifierCatchesCompletionAndForwardingFaults)
{
    Start();
    HANDLE h = Open(true);
    Pending p;
    ASSERT_TRUE(IssuePending(h, kHold, p));
    WDFREQUEST r = TheSeen().held.load();
    qvl::kmdf::test::RecordBreaches(true);
    ASSERT_EQ(WdfRequestMarkCancelableEx(r, [](WDFREQUEST) {}), STATUS_SUCCESS);
    // Forwarding a cancelable request is refused and recorded as the first breach.
    EXPECT_EQ(WdfRequestForwardToIoQueue(r, ContextOf(device_)->parked), STATUS_INVALID_DEVICE_REQUEST);
    // Completing while still cancelable, outside the routine, is the second breach. The request
    // stays outstanding, as the successful unmark after it shows.
    WdfRequestComplete(r, STATUS_SUCCESS);
    auto breaches = qvl::kmdf::test::TakeBreaches();
    ASSERT_EQ(breaches.size(), 2u);
    EXPECT_NE(breaches[0].find("forwarding a cancelable request"), std::string::npos) << breaches[0];
    EXPECT_NE(breaches[1].find("cancelable request outside its cancel routine"), std::string::npos) << breaches[1];
    EXPECT_EQ(WdfRequestUnmarkCancelable(r), STATUS_SUCCESS);
    // An information value of 100 exceeds the request's output length and is recorded as one
    // breach. A plain completion then goes through with none.
    WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, 100);
    breaches = qvl::kmdf::test::TakeBreaches();
    ASSERT_EQ(breaches.size(), 1u) << "information above the output length";
    WdfRequestComplete(r, STATUS_SUCCESS);
    EXPECT_TRUE(qvl::kmdf::test::TakeBreaches().empty());
    BOOL ok;
    p.Result(ok);
    EXPECT_TRUE(ok);
}

TEST_F(CancelTest, FindAndRetrieveSeeRequestsThatLeft)
{
    Start();
    HANDLE first = Open(true);
    HANDLE second = Open(true);
    Pending a, b;
    ASSERT_TRUE(IssuePending(first, kPark, a));
    ASSERT_TRUE(IssuePending(second, kPark, b));
    WDFQUEUE parked = ContextOf(device_)->parked;
    WDF_REQUEST_PARAMETERS params;
    WDFREQUEST found = nullptr;
    // The found request carries a reference, which is dropped at each WdfObjectDereference below.
    ASSERT_EQ(WdfIoQueueFindRequest(parked, nullptr, nullptr, &params, &found), STATUS_SUCCESS);
    EXPECT_EQ(params.Parameters.DeviceIoControl.IoControlCode, kPark);
    // Closing the first handle cancels its parked request between the find and the retrieve.
    Close(first); // the found request is cancelled between find and retrieve
    WDFREQUEST taken = nullptr;
    EXPECT_EQ(WdfIoQueueRetrieveFoundRequest(parked, found, &taken), STATUS_NOT_FOUND);
    WDFREQUEST next = nullptr;
    // Continuing a walk from a request that has left the queue fails too, so the walk restarts
    // from null.
    EXPECT_EQ(WdfIoQueueFindRequest(parked, found, nullptr, nullptr, &next), STATUS_NOT_FOUND)
        << "the walk must restart";
    WdfObjectDereference(found);
    ASSERT_EQ(WdfIoQueueFindRequest(parked, nullptr, nullptr, nullptr, &next), STATUS_SUCCESS);
    WDFREQUEST after = nullptr;
    // Only b's request remains, so continuing after it gives STATUS_NO_MORE_ENTRIES.
    EXPECT_EQ(WdfIoQueueFindRequest(parked, next, nullptr, nullptr, &after), STATUS_NO_MORE_ENTRIES);
    ASSERT_EQ(WdfIoQueueRetrieveFoundRequest(parked, next, &taken), STATUS_SUCCESS);
    WdfObjectDereference(next);
    // Completing with information 1 is what b.Result reports as 1 byte.
    WdfRequestCompleteWithInformation(taken, STATUS_SUCCESS, 1);
    BOOL ok;
    EXPECT_EQ(b.Result(ok), 1u);
    EXPECT_TRUE(ok);
    a.Result(ok);
    EXPECT_FALSE(ok);
}

TEST_F(CancelTest, FindOnANonManualQueueIsRefused)
{
    Start();
    WDFREQUEST out = nullptr;
    // Find works only on a manual queue. The control queue is refused, and the empty parked queue
    // answers STATUS_NO_MORE_ENTRIES.
    EXPECT_EQ(WdfIoQueueFindRequest(ContextOf(device_)->control, nullptr, nullptr, nullptr, &out),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(WdfIoQueueFindRequest(ContextOf(device_)->parked, nullptr, nullptr, nullptr, &out),
              STATUS_NO_MORE_ENTRIES);
}

std::promise<WDFCONTEXT>* g_purged;
// Shared by the purge and drain tests. It passes the callback's context to the waiting promise.
void OnPurged(WDFQUEUE, WDFCONTEXT context) { g_purged->set_value(context); }

TEST_F(CancelTest, PurgeCancelsClosesAndCallsBackUntilStarted)
{
    Start();
    HANDLE h = Open(true);
    Pending a, b;
    ASSERT_TRUE(IssuePending(h, kPark, a));
    ASSERT_TRUE(IssuePending(h, kPark, b));
    std::promise<WDFCONTEXT> purged;
    g_purged = &purged;
    WDFQUEUE parked = ContextOf(device_)->parked;
    int marker = 0;
    // Purge cancels the queued requests, stops the queue accepting new ones, and calls back with
    // marker as context.
    WdfIoQueuePurge(parked, OnPurged, &marker);
    EXPECT_EQ(purged.get_future().get(), &marker);
    BOOL ok;
    a.Result(ok);
    EXPECT_FALSE(ok);
    b.Result(ok);
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // Preset to 9 so a call that writes nothing cannot pass as 0.
    ULONG queued = 9, owned = 9;
    WDF_IO_QUEUE_STATE state = WdfIoQueueGetState(parked, &queued, &owned);
    EXPECT_EQ(queued + owned, 0u);
    EXPECT_EQ(state & WdfIoQueueAcceptRequests, 0);
    // Closed: a forward to it is refused as busy.
    Pending refused;
    // A request forwarded to the purged queue is refused with ERROR_BUSY until the queue is
    // started.
    BOOL done = DeviceIoControl(h, kPark, nullptr, 0, refused.out.data(), 8, nullptr, &refused.ov);
    EXPECT_FALSE(done);
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    // Restarting reopens the queue, so parking works again. CancelIo then clears the new request.
    WdfIoQueueStart(parked);
    Pending again;
    ASSERT_TRUE(IssuePending(h, kPark, again));
    ASSERT_TRUE(CancelIo(h));
    again.Result(ok);
    EXPECT_FALSE(ok);
}

TEST_F(CancelTest, DrainKeepsDeliveringAndCallsBackWhenDone)
{
    Start();
    HANDLE h = Open(true);
    Pending held;
    ASSERT_TRUE(IssuePending(h, kHold, held));
    std::promise<WDFCONTEXT> drained;
    g_purged = &drained;
    WDFQUEUE control = ContextOf(device_)->control;
    // Drain stops new requests but waits for the delivered kHold request before calling back.
    WdfIoQueueDrain(control, OnPurged, nullptr);
    auto done = drained.get_future();
    // A zero wait shows the callback has not run while the request is still held.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Closed to new requests.
    Pending late;
    EXPECT_FALSE(DeviceIoControl(h, kEcho, nullptr, 0, nullptr, 0, nullptr, &late.ov));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // Takes the held request and clears the slot, and completing it lets the drain finish with a
    // null context.
    WDFREQUEST r = TheSeen().held.exchange(nullptr);
    WdfRequestComplete(r, STATUS_SUCCESS);
    EXPECT_EQ(done.get(), nullptr);
    // Reopens the control queue, since the drain left it closed to new requests.
    WdfIoQueueStart(control);
}

TEST_F(CancelTest, PurgeSynchronouslyRunsCancelRoutinesOfDeliveredRequests)
{
    Start();
    HANDLE h = Open(true);
    Pending held;
    ASSERT_TRUE(IssuePending(h, kHoldCancelable, held));
    // Returns only after the cancel routine of the delivered cancelable request has run, so the
    // count can be checked at once.
    WdfIoQueuePurgeSynchronously(ContextOf(device_)->control);
    EXPECT_EQ(TheSeen().cancelRoutines.load(), 1);
    BOOL ok;
    held.Result(ok);
    EXPECT_FALSE(ok);
    WdfIoQueueStart(ContextOf(device_)->control);
}

} // namespace
} // namespace kmdftest
