// Requests end to end, from CreateFileA through the framework's queues to
// completion: buffers by transfer method, copy-back by status class,
// routing, levels, and completion from a DPC and a timer.
#include "kmdf_fixture.h"

namespace kmdftest {
namespace {

using RequestsTest = DriverTest;

TEST_F(RequestsTest, BufferedControlCopiesBackOnlyTheReportedBytes)
{
    Start();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t in[3] = {1, 2, 3};
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(h, kEcho, in, sizeof in, out, sizeof out, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 1);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(out[i], 0xEE) << i;
    EXPECT_EQ(TheSeen().creates.load(), 1);
}

TEST_F(RequestsTest, EachRequestGetsAZeroedContextOfTheDevicesType)
{
    Start();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t in = 7, out = 0;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(DeviceIoControl(h, kEcho, &in, 1, &out, 1, nullptr, nullptr));
    EXPECT_EQ(TheSeen().delivered.load(), 20);
    EXPECT_EQ(TheSeen().dirtyRequestContexts.load(), 0) << "the driver wrote each context it was given";
}

TEST_F(RequestsTest, CopyBackAndResultFollowTheStatusClass)
{
    struct Case {
        uint32_t status;
        BOOL ok;
        DWORD error;
        DWORD reported;
        bool copied;
    };
    const Case cases[] = {
        {0x00000000u, TRUE, ERROR_SUCCESS, 4, true},             // success
        {0x20000001u, TRUE, ERROR_SUCCESS, 4, true},             // time-out: a success
        {0x80000005u, FALSE, ERROR_MORE_DATA, 4, true},          // buffer overflow: a warning
        {0x80000011u, FALSE, ERROR_BUSY, 4, true},               // device busy
        {0xE0000004u, FALSE, ERROR_INVALID_PARAMETER, 0, false}, // an error
        {0xE000000Eu, FALSE, ERROR_OPERATION_ABORTED, 0, false}, // cancelled
        {0xE0001234u, FALSE, ERROR_GEN_FAILURE, 0, false},       // not in the list
    };
    Start();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // An output as long as the input is the system buffer itself; a shorter
    // one gets a system buffer of the input's length.
    for (DWORD outLength : {DWORD{8}, DWORD{4}})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << c.status << " output " << std::dec << outLength);
            uint32_t in[2] = {c.status, 4};
            uint8_t out[8];
            std::memset(out, 0xEE, sizeof out);
            DWORD n = 0xFFFF;
            SetLastError(0);
            BOOL ok = DeviceIoControl(h, kStatus, in, sizeof in, out, outLength, &n, nullptr);
            EXPECT_EQ(ok, c.ok);
            if (!c.ok) {
                EXPECT_EQ(GetLastError(), c.error);
            }
            EXPECT_EQ(n, c.reported);
            EXPECT_EQ(out[0], c.copied ? 0xAB : 0xEE);
            EXPECT_EQ(out[4], 0xEE) << "only the reported bytes come back";
        }
}

TEST_F(RequestsTest, StatusListMapsEveryClass)
{
    EXPECT_EQ(qvl::dev::ErrorFromNtStatus(STATUS_SUCCESS), ERROR_SUCCESS);
    EXPECT_EQ(qvl::dev::ErrorFromNtStatus(static_cast<uint32_t>(STATUS_CANCELLED)), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(qvl::dev::ErrorFromNtStatus(static_cast<uint32_t>(STATUS_NO_SUCH_DEVICE)), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(qvl::dev::ErrorFromNtStatus(0xC0000001u), ERROR_GEN_FAILURE);
    EXPECT_TRUE(NT_SUCCESS(STATUS_TIMEOUT));
    EXPECT_TRUE(NT_SUCCESS(STATUS_PENDING));
    EXPECT_FALSE(NT_SUCCESS(STATUS_BUFFER_OVERFLOW));
    EXPECT_TRUE(NT_WARNING(STATUS_NO_MORE_ENTRIES));
    EXPECT_TRUE(NT_ERROR(STATUS_WDF_BUSY));
    // Our values carry the customer bit, except the two the callers know.
    const NTSTATUS ours[] = {STATUS_TIMEOUT, STATUS_OBJECT_NAME_EXISTS, STATUS_NO_MORE_ENTRIES, STATUS_UNSUCCESSFUL,
                             STATUS_NO_SUCH_DEVICE};
    for (NTSTATUS s : ours) EXPECT_NE(static_cast<uint32_t>(s) & 0x20000000u, 0u) << std::hex << s;
    EXPECT_EQ(static_cast<uint32_t>(STATUS_BUFFER_OVERFLOW), 0x80000005u);
    EXPECT_EQ(static_cast<uint32_t>(STATUS_DEVICE_BUSY), 0x80000011u);
}

TEST_F(RequestsTest, DirectOutputIsWrittenInTheCallersBuffer)
{
    Start();
    HANDLE h = Open();
    uint8_t in[4] = {9, 9, 9, 9};
    uint8_t out[16] = {};
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(h, kDirect, in, sizeof in, out, sizeof out, &n, nullptr));
    EXPECT_EQ(n, 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], i);
}

TEST_F(RequestsTest, MethodNeitherIsRefused)
{
    Start();
    HANDLE h = Open();
    uint8_t out[4];
    DWORD n = 5;
    EXPECT_FALSE(DeviceIoControl(h, kNeither, nullptr, 0, out, sizeof out, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(TheSeen().delivered.load(), 0);
}

TEST_F(RequestsTest, ReadsAndWritesGoToTheirQueue)
{
    Start();
    HANDLE h = Open();
    uint8_t buffer[10] = {};
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(buffer[9], 0x5A);
    ASSERT_TRUE(WriteFile(h, buffer, 7, &n, nullptr));
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(TheSeen().delivered.load(), 0) << "no control callback ran";
}

TEST_F(RequestsTest, FlushWithoutAQueueForItGoesToTheDefaultQueue)
{
    Start();
    HANDLE h = Open();
    // The default queue has only a control callback: the framework refuses.
    EXPECT_FALSE(FlushFileBuffers(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

TEST_F(RequestsTest, FlushAndQueryInformationMeetPreprocessingFirst)
{
    TheOptions().preprocess = true;
    Start();
    HANDLE h = Open();
    EXPECT_TRUE(FlushFileBuffers(h)) << "completed by the routine";
    EXPECT_EQ(TheSeen().delivered.load(), 0);
    TheOptions().handFlushOn = true;
    EXPECT_FALSE(FlushFileBuffers(h)) << "handed on: the default queue has no callback for it";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    std::vector<uint8_t> buffer(24, 0);
    auto result = qvl::kmdf::test::SendIrp(device_, IRP_MJ_QUERY_INFORMATION, FileStandardInformation, buffer);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(result.information, 24u);
    EXPECT_EQ(buffer[23], 0x11);
    result = qvl::kmdf::test::SendIrp(device_, IRP_MJ_QUERY_INFORMATION, FilePositionInformation, buffer);
    EXPECT_EQ(result.status, STATUS_INVALID_PARAMETER);
    result = qvl::kmdf::test::SendIrp(device_, IRP_MJ_SET_INFORMATION, FileEndOfFileInformation, buffer);
    EXPECT_EQ(result.status, STATUS_INVALID_DEVICE_REQUEST) << "no routine for it";
    EXPECT_TRUE(RtlIsNtDdiVersionAvailable(0x06000000u));
}

TEST_F(RequestsTest, CallbackLevelFollowsTheScope)
{
    for (bool deviceScope : {true, false}) {
        SCOPED_TRACE(deviceScope);
        Reset();
        TheOptions().deviceScope = deviceScope;
        Start();
        HANDLE h = Open();
        uint8_t in = 1, out = 0;
        ASSERT_TRUE(DeviceIoControl(h, kEcho, &in, 1, &out, 1, nullptr, nullptr));
        EXPECT_EQ(TheSeen().controlLevel.load(), deviceScope ? DISPATCH_LEVEL : PASSIVE_LEVEL);
        Close(h);
        EXPECT_EQ(qvl::kmdf::test::UnloadDriver(driver_), "");
        driver_ = nullptr;
        EXPECT_EQ(TheSeen().deviceCleanups.load(), 1);
    }
}

TEST_F(RequestsTest, DpcAndTimerCompleteKeptRequests)
{
    Start();
    HANDLE h = Open();
    uint32_t ms = 1;
    ASSERT_TRUE(DeviceIoControl(h, kByDpc, &ms, 4, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(TheSeen().dpcRuns.load(), 1);
    EXPECT_EQ(TheSeen().dpcLevel.load(), DISPATCH_LEVEL);
    ASSERT_TRUE(DeviceIoControl(h, kByTimer, &ms, 4, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(TheSeen().timerRuns.load(), 1);
}

TEST_F(RequestsTest, SequentialQueueDeliversOneAtATime)
{
    Start();
    HANDLE h = Open(true);
    Pending first, second;
    ASSERT_TRUE(IssuePending(h, kHold, first));
    WDFREQUEST held = TheSeen().held.load();
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(IssuePending(h, kHold, second));
    qvl::kmdf::test::RunUntilIdle(device_);
    if (WDFREQUEST now = TheSeen().held.load(); now != held) {
        // Both out at once: fail by name and give both back, so that
        // nothing waits on them.
        ADD_FAILURE() << "the second request was delivered while the first was out";
        WdfRequestComplete(now, STATUS_CANCELLED);
        WdfRequestComplete(held, STATUS_CANCELLED);
        return;
    }
    ULONG queued = 9, owned = 9;
    WdfIoQueueGetState(ContextOf(device_)->control, &queued, &owned);
    EXPECT_EQ(queued, 1u);
    EXPECT_EQ(owned, 1u);
    TheSeen().held = nullptr;
    WdfRequestCompleteWithInformation(held, STATUS_SUCCESS, 2);
    ASSERT_TRUE(first.Done(10000)) << "the first request did not complete";
    BOOL ok;
    EXPECT_EQ(first.Result(ok), 2u);
    EXPECT_TRUE(ok);
    // The second goes out on the work thread once the first is done.
    qvl::kmdf::test::RunUntilIdle(device_);
    held = TheSeen().held.load();
    ASSERT_NE(held, nullptr);
    WdfRequestComplete(held, STATUS_UNSUCCESSFUL);
    ASSERT_TRUE(second.Done(10000)) << "the second request did not complete";
    second.Result(ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
}

// A sequential queue freed by a completion hands out the requests waiting in
// it before one that arrives ahead of the work thread's round: the driver
// sees them in arrival order.
TEST_F(RequestsTest, SequentialQueueKeepsArrivalOrderWhenFreed)
{
    qvl::kmdf::test::SetSteppedMode(true); // the work thread's round waits for RunUntilIdle
    Start();
    HANDLE h = Open(true);
    Pending first;
    ASSERT_TRUE(IssuePending(h, kHold, first));
    WDFREQUEST held = TheSeen().held.exchange(nullptr);
    ASSERT_NE(held, nullptr);
    Pending echoes[3];
    const char names[] = "BCD";
    auto send = [&](int i) {
        uint8_t in = static_cast<uint8_t>(names[i]);
        BOOL ok = DeviceIoControl(h, kEcho, &in, 1, echoes[i].out.data(), 1, nullptr, &echoes[i].ov);
        return ok || GetLastError() == ERROR_IO_PENDING;
    };
    ASSERT_TRUE(send(0));
    ASSERT_TRUE(send(1));
    EXPECT_EQ(EchoOrder(), "") << "B and C wait behind the held request";
    WdfRequestComplete(held, STATUS_SUCCESS); // the queue is free; its round is posted
    ASSERT_TRUE(send(2));
    qvl::kmdf::test::RunUntilIdle(device_);
    for (Pending& e : echoes) EXPECT_TRUE(e.Done(10000));
    EXPECT_EQ(EchoOrder(), "BCD");
    EXPECT_TRUE(first.Done(10000));
}

// A request still pending when its delivery returned is kept for the
// namespace's cancel routine; completed by the driver or cancelled, its
// record is freed: the leak report is what it was before.
TEST_F(RequestsTest, PendingRequestsLeaveNoRecordBehind)
{
    Start();
    HANDLE h = Open(true);
    const std::string before = qvl::kmdf::test::LeakReport(driver_);
    Pending completed, cancelled;
    ASSERT_TRUE(IssuePending(h, kHold, completed));
    WDFREQUEST held = TheSeen().held.exchange(nullptr);
    ASSERT_NE(held, nullptr);
    WdfRequestCompleteWithInformation(held, STATUS_SUCCESS, 1);
    ASSERT_TRUE(completed.Done(10000));
    ASSERT_TRUE(IssuePending(h, kHoldCancelable, cancelled));
    ASSERT_TRUE(CancelIo(h)); // the cancel routine completes it on this thread
    ASSERT_TRUE(cancelled.Done(10000));
    EXPECT_EQ(qvl::kmdf::test::LeakReport(driver_), before);
}

} // namespace
} // namespace kmdftest
