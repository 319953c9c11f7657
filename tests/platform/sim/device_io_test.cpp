// Device namespace and overlapped device I/O, through the Win32 calls, with
// a scripted device.
#include "device_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

using namespace qvl::dev;

namespace {

// Control codes of device type 0x8000, functions 1 to 5; kEcho completes at once with the input's
// length as the byte count.
constexpr DWORD kEcho = CTL_CODE(0x8000, 1, METHOD_BUFFERED, FILE_ANY_ACCESS);    // completes now
constexpr DWORD kKeep = CTL_CODE(0x8000, 2, METHOD_BUFFERED, FILE_ANY_ACCESS);    // kept, cancelable
constexpr DWORD kFail = CTL_CODE(0x8000, 3, METHOD_BUFFERED, FILE_ANY_ACCESS);    // fails now
// METHOD_IN_DIRECT: the device writes straight into the caller's output, so a byte it stores there
// stays even though the request fails.
constexpr DWORD kDirect = CTL_CODE(0x8000, 4, METHOD_IN_DIRECT, FILE_ANY_ACCESS); // partial + error
// Kept, but made cancelable only once it was cancelled (a cancel that comes
// while the device still sets the request up).
constexpr DWORD kKeepLate = CTL_CODE(0x8000, 5, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Echoes input to output, keeps kKeep requests until Release or cancel,
// and counts clean-up and close.
class ScriptedDevice : public Device {
public:
    // With refuseOpen set, every open fails and CreateFileA reports ERROR_ACCESS_DENIED through
    // GetLastError.
    DWORD Create(FileObject*) override { return refuseOpen ? ERROR_ACCESS_DENIED : ERROR_SUCCESS; }
    // Records how many requests were still kept when clean-up ran, under the lock that guards
    // kept; the close test expects 0 here, against the starting value 99.
    void Cleanup(FileObject*) override
    {
        std::lock_guard<std::mutex> l(lock);
        cleanupSawKept = kept.size();
        ++cleanups;
    }
    void Close(FileObject*) override { ++closes; }
    // Reads fill the output with 'r', writes copy their input into written, and device controls
    // are handled by their code.
    void Dispatch(const RequestPtr& r) override
    {
        if (r->Kind() == RequestKind::Read) {
            std::memset(r->Out().data(), 'r', r->OutLength());
            r->Complete(ERROR_SUCCESS, r->OutLength());
            return;
        }
        if (r->Kind() == RequestKind::Write) {
            written.assign(r->In().begin(), r->In().end());
            r->Complete(ERROR_SUCCESS, r->InLength());
            return;
        }
        switch (r->Code()) {
        case kEcho:
            r->Complete(ERROR_SUCCESS, r->InLength());
            return;
        case kFail:
            r->Complete(ERROR_NOT_READY, 0);
            return;
        case kDirect:
            // Sets the first output byte, then fails while still reporting the full output length.
            r->Out()[0] = 0x5A;
            r->Complete(ERROR_INVALID_PARAMETER, r->OutLength());
            return;
        case kKeepLate:
            // Sets dispatching so the test knows setup has begun, then polls every millisecond, up
            // to 10000 times, until the request is cancelled.
            dispatching = true;
            for (int i = 0; i < 10000 && !r->IsCancelled(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            dispatching = false;
            [[fallthrough]];
        case kKeep: {
            std::lock_guard<std::mutex> l(lock);
            // MarkCancelable returns false when a cancel has already come; the device must then
            // complete the request itself as aborted, and it counts that refusal.
            if (!r->MarkCancelable([this](const RequestPtr& c) { Cancel(c); })) {
                ++refusedMarks;
                r->Complete(ERROR_OPERATION_ABORTED, 0);
                return;
            }
            kept.push_back(r);
            return;
        }
        default:
            r->Complete(ERROR_INVALID_FUNCTION, 0);
        }
    }
    // Removes the request under the lock but completes it after releasing it.
    void Cancel(const RequestPtr& r)
    {
        {
            std::lock_guard<std::mutex> l(lock);
            std::erase(kept, r);
        }
        r->Complete(ERROR_OPERATION_ABORTED, 0);
    }
    // Completes the oldest kept request with 4 bytes 'k'.
    bool Release()
    {
        // UnmarkCancelable fails once a cancel has claimed the oldest request; Release then leaves
        // it to Cancel and returns false.
        RequestPtr r;
        {
            std::lock_guard<std::mutex> l(lock);
            if (kept.empty() || !kept.front()->UnmarkCancelable()) return false;
            r = kept.front();
            kept.erase(kept.begin());
        }
        // Fills at most 4 bytes but always reports 4 bytes returned.
        std::memset(r->Out().data(), 'k', std::min<size_t>(4, r->OutLength()));
        r->Complete(ERROR_SUCCESS, 4);
        return true;
    }

    std::mutex lock;
    std::vector<RequestPtr> kept;
    std::vector<uint8_t> written;
    std::atomic<int> cleanups{0}, closes{0}, refusedMarks{0};
    std::atomic<bool> dispatching{false};
    // 99 stays until Cleanup runs, so a test can tell that clean-up happened.
    size_t cleanupSawKept = 99;
    bool refuseOpen = false;
};

class DeviceIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = std::make_shared<ScriptedDevice>();
        // Registered as scripted0 but opened as Scripted0: the lookup ignores case.
        ASSERT_TRUE(RegisterDevice("scripted0", device));
        h = CreateFileA("\\\\.\\Scripted0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // A manual-reset event that starts signalled, so the pending test can see that starting a
        // request resets it.
        ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    }
    void TearDown() override
    {
        // Tests that closed the handle themselves set h to INVALID_HANDLE_VALUE, so it is not
        // closed twice.
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        CloseHandle(ov.hEvent);
        UnregisterDevice("scripted0");
    }
    BOOL Issue(DWORD code, LPOVERLAPPED o, DWORD* returned = nullptr)
    {
        // Always sends all 8 bytes of in and offers all 8 bytes of out.
        return DeviceIoControl(h, code, in, sizeof in, out, sizeof out, returned, o);
    }

    std::shared_ptr<ScriptedDevice> device;
    HANDLE h = INVALID_HANDLE_VALUE;
    OVERLAPPED ov{};
    // Seven letters plus the terminating zero fill exactly 8 bytes.
    char in[8] = "abcdefg";
    char out[8] = {};
};

TEST_F(DeviceIo, OpenFailsAsWindowsForUnknownNamesAndRefusals)
{
    struct Case {
        const char* name;
        DWORD error;
    } cases[] = {{"\\\\.\\nosuch0", ERROR_FILE_NOT_FOUND},
                 {"C:\\file.txt", ERROR_FILE_NOT_FOUND},
                 {"COM99", ERROR_FILE_NOT_FOUND}};
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateFileA(c.name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE)
            << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    device->refuseOpen = true;
    EXPECT_EQ(CreateFileA("\\\\.\\scripted0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Registering the same name in other letter case is refused.
    EXPECT_FALSE(RegisterDevice("SCRIPTED0", device)) << "names compare without case";
}

TEST_F(DeviceIo, SynchronousRequestsCopyBackOnlyWhatTheyReport)
{
    DWORD returned = 0;
    ASSERT_TRUE(Issue(kEcho, nullptr, &returned));
    EXPECT_EQ(returned, 8u);
    EXPECT_STREQ(out, "abcdefg");

    std::memset(out, 0, sizeof out);
    SetLastError(0);
    EXPECT_FALSE(Issue(kFail, nullptr, &returned));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    // The failed buffered request leaves out untouched, unlike the direct one below.
    EXPECT_EQ(out[0], 0) << "a failed buffered request writes nothing back";

    EXPECT_FALSE(Issue(kDirect, nullptr, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(out[0], 0x5A) << "a direct request's output is the caller's memory";

    // A null input with a nonzero length fails with ERROR_NOACCESS, and a handle that was never
    // opened fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(DeviceIoControl(h, kEcho, nullptr, 4, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    EXPECT_FALSE(DeviceIoControl((HANDLE)0x7777, kEcho, in, 1, out, 1, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceIo, OverlappedRequestCompletingAtOnceSignalsTheEvent)
{
    DWORD returned = 0;
    ASSERT_TRUE(Issue(kEcho, &ov, &returned));
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(HasOverlappedIoCompleted(&ov));
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &returned, FALSE));
    EXPECT_EQ(returned, 8u);
}

TEST_F(DeviceIo, PendingRequestCompletesLaterThroughTheCallersEvent)
{
    EXPECT_FALSE(Issue(kKeep, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // The event was created signalled, so WAIT_TIMEOUT shows the call reset it.
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT) << "the event is reset when the request starts";
    DWORD returned = 0;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &returned, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    // Release runs on another thread while GetOverlappedResult blocks with bWait TRUE.
    std::thread completer([&] { device->Release(); });
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &returned, TRUE));
    completer.join();
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(std::string(out, 4), "kkkk");
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
}

TEST_F(DeviceIo, CancelIoCancelsOnlyTheCallingThreadsRequests)
{
    OVERLAPPED other{};
    other.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char otherOut[8] = {};
    // This thread issues its own kKeep request and is joined before CancelIo runs on the test's
    // thread.
    std::thread([&] {
        EXPECT_FALSE(DeviceIoControl(h, kKeep, in, sizeof in, otherOut, sizeof otherOut, nullptr, &other));
    }).join();
    EXPECT_FALSE(Issue(kKeep, &ov));
    ASSERT_TRUE(CancelIo(h));
    DWORD returned = 0;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &returned, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(GetOverlappedResult(h, &other, &returned, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE) << "another thread's request stays pending";
    // The other thread's request is still kept, so Release completes it normally.
    ASSERT_TRUE(device->Release());
    EXPECT_TRUE(GetOverlappedResult(h, &other, &returned, TRUE));
    CloseHandle(other.hEvent);
}

TEST_F(DeviceIo, CloseCancelsPendingRequestsBeforeCleanupAndClose)
{
    EXPECT_FALSE(Issue(kKeep, &ov));
    // Taken before the close, to check that closing drops the count by one.
    size_t open = OpenFileCount();
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_TRUE(HasOverlappedIoCompleted(&ov)) << "nothing completes into the caller's memory after close";
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
    DWORD returned = 0;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &returned, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // Zero shows every pending request had been cancelled before Cleanup ran.
    EXPECT_EQ(device->cleanupSawKept, 0u);
    EXPECT_EQ(device->cleanups, 1);
    EXPECT_EQ(device->closes, 1);
    EXPECT_EQ(OpenFileCount(), open - 1);
    EXPECT_FALSE(Issue(kEcho, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A second close fails; h is then reset so TearDown skips it.
    EXPECT_FALSE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
}

TEST_F(DeviceIo, ARequestCancelledBeforeItIsMadeCancelableIsRefusedAndTheCloseEnds)
{
    std::thread issuer([&] { EXPECT_FALSE(Issue(kKeepLate, &ov)); });
    while (!device->dispatching) std::this_thread::yield();
    // The close cancels while kKeepLate is still polling in Dispatch, before it has asked to be
    // cancelable.
    ASSERT_TRUE(CloseHandle(h)); // cancels the request the device is still setting up
    h = INVALID_HANDLE_VALUE;
    issuer.join();
    EXPECT_EQ(device->refusedMarks, 1) << "marking a cancelled request cancelable is refused";
    // Internal holds the completion status the library stored for a cancelled request.
    EXPECT_EQ(ov.Internal, ULONG_PTR{0xC0000120u}) << "completed as cancelled";
    // The refused request was never kept, so nothing is left for Cancel or Release.
    EXPECT_TRUE(device->kept.empty());
    EXPECT_EQ(device->closes, 1);
}

TEST_F(DeviceIo, ReadAndWriteFileReachTheDevice)
{
    char buffer[5] = {};
    DWORD n = 0;
    // The device fills 4 bytes with 'r'; the fifth stays zero so the buffer compares as a string.
    ASSERT_TRUE(ReadFile(h, buffer, 4, &n, nullptr));
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(buffer, "rrrr");
    ASSERT_TRUE(WriteFile(h, "xyz", 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(device->written.begin(), device->written.end()), "xyz");
}

} // namespace
