// Loading, adding and removing devices, file objects, and the stepped mode
// with DPCs and timers on the manual clock.
#include "kmdf_fixture.h"

#include "platform_clock.h"

namespace kmdftest {
namespace {

using PnpTest = DriverTest;

TEST_F(PnpTest, ExclusiveDeviceRefusesASecondOpen)
{
    TheOptions().exclusive = true;
    Start();
    HANDLE first = Open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The second open is refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The refusal happens before the driver's create callback, which ran only once.
    EXPECT_EQ(TheSeen().creates.load(), 1) << "refused before the driver sees it";
    Close(first);
    EXPECT_NE(Open(), INVALID_HANDLE_VALUE);
}

TEST_F(PnpTest, DriverRefusingTheCreateFailsTheOpen)
{
    TheOptions().createStatus = STATUS_ACCESS_DENIED;
    Start();
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The refused open never made a file object, so there is nothing for the driver to close.
    EXPECT_EQ(TheSeen().closes.load(), 0);
}

TEST_F(PnpTest, SurpriseRemovalCancelsAndClosesOnTheLastHandle)
{
    Start();
    HANDLE h = Open(true);
    Pending parked;
    ASSERT_TRUE(IssuePending(h, kPark, parked));
    // Surprise removal releases the hardware once and fails the parked request.
    ASSERT_TRUE(qvl::kmdf::test::RemoveDevice(device_, true));
    EXPECT_EQ(TheSeen().releases.load(), 1);
    BOOL ok;
    parked.Result(ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    // The device's name is gone, so new opens fail with file not found.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The open handle still reaches the driver's queues, now closed.
    DWORD n;
    EXPECT_FALSE(DeviceIoControl(h, kEcho, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // Device clean-up waits for the last open handle; closing it runs the close and then the
    // clean-up, once each.
    EXPECT_EQ(TheSeen().deviceCleanups.load(), 0);
    Close(h);
    EXPECT_EQ(TheSeen().closes.load(), 1);
    EXPECT_EQ(TheSeen().deviceCleanups.load(), 1);
}

TEST_F(PnpTest, OrderlyRemovalIsRefusedWhileStopIsForbidden)
{
    Start();
    // Forbidding stop makes an orderly removal fail; allowing it again lets the removal run, with
    // clean-up once.
    WdfDeviceSetStaticStopRemove(device_, FALSE);
    EXPECT_FALSE(qvl::kmdf::test::RemoveDevice(device_, false));
    WdfDeviceSetStaticStopRemove(device_, TRUE);
    EXPECT_TRUE(qvl::kmdf::test::RemoveDevice(device_, false));
    EXPECT_EQ(TheSeen().deviceCleanups.load(), 1);
}

TEST_F(PnpTest, FailedPreparationStillReleasesAndRemoves)
{
    TheOptions().prepareStatus = STATUS_INSUFFICIENT_RESOURCES;
    ASSERT_EQ(qvl::kmdf::test::LoadDriver("kmdftest", DriverEntry, &driver_), STATUS_SUCCESS);
    // AddDevice returns the preparation's status and leaves no device; release and clean-up still
    // run once each, and nothing is left to open.
    EXPECT_EQ(qvl::kmdf::test::AddDevice(driver_, {}, &device_), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(device_, nullptr);
    EXPECT_EQ(TheSeen().releases.load(), 1);
    EXPECT_EQ(TheSeen().deviceCleanups.load(), 1);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
}

TEST_F(PnpTest, SecondDeviceTakesTheNextNameAndLinksAreChecked)
{
    Start();
    // The second device takes the next number: no collision.
    WDFDEVICE second = nullptr;
    ASSERT_EQ(qvl::kmdf::test::AddDevice(driver_, {}, &second), STATUS_SUCCESS);
    // The second device's link takes the next number, kmdftest1.
    HANDLE h = CreateFileA("\\\\.\\kmdftest1", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // A link outside "\DosDevices\" with one component is refused.
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\a\\b");
    // Two components after "\DosDevices\" give STATUS_OBJECT_NAME_INVALID; a name the first device
    // already linked gives STATUS_OBJECT_NAME_COLLISION.
    EXPECT_EQ(WdfDeviceCreateSymbolicLink(second, &link), STATUS_OBJECT_NAME_INVALID);
    RtlInitUnicodeString(&link, u"\\DosDevices\\kmdftest0");
    EXPECT_EQ(WdfDeviceCreateSymbolicLink(second, &link), STATUS_OBJECT_NAME_COLLISION);
}

TEST_F(PnpTest, FailingEntryLeavesNoDriver)
{
    // Set non-null so the check below proves a failed load writes nullptr.
    WDFDRIVER driver = reinterpret_cast<WDFDRIVER>(1);
    // The entry creates the driver object successfully, with no add-device callback, sees
    // LoadDriver's name as its service name, then fails; LoadDriver returns that failure and keeps
    // no driver.
    auto failing = [](PDRIVER_OBJECT object, PUNICODE_STRING path) -> NTSTATUS {
        WDF_DRIVER_CONFIG config;
        WDF_DRIVER_CONFIG_INIT(&config, nullptr);
        EXPECT_EQ(WdfDriverCreate(object, path, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(object->ServiceName.Buffer, object->ServiceName.Length / 2), u"failing");
        return STATUS_UNSUCCESSFUL;
    };
    EXPECT_EQ(qvl::kmdf::test::LoadDriver("failing", failing, &driver), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(driver, nullptr);
}

TEST_F(PnpTest, DeviceSeesItsResourcesAndHardwareIds)
{
    ASSERT_EQ(qvl::kmdf::test::LoadDriver("kmdftest", DriverEntry, &driver_), STATUS_SUCCESS);
    qvl::kmdf::test::ChildDesc child{{"VBC\\A", "VBC\\B"}, "VBC\\A\\1", nullptr, {}};
    // One memory resource starting at 0xF0000000, the start the driver reports having seen.
    child.resources.push_back({CmResourceTypeMemory, 0, 0, 0, 0xF0000000ull, 0x1000, 0});
    ASSERT_EQ(qvl::kmdf::test::AddDevice(driver_, child, &device_), STATUS_SUCCESS);
    EXPECT_EQ(TheSeen().resources.load(), 1u);
    EXPECT_EQ(TheSeen().firstStart.load(), 0xF0000000ull);
    ULONG needed = 0;
    // Four bytes is too small; needed gets the full multi-string size: 5 + 1 + 5 + 1 + 1 = 13
    // UTF-16 units, so 26 bytes.
    EXPECT_EQ(WdfDeviceQueryProperty(device_, DevicePropertyHardwareID, 4, nullptr, &needed), STATUS_BUFFER_TOO_SMALL);
    // The length is given because the text has embedded nulls.
    const std::u16string expected(u"VBC\\A\0VBC\\B\0\0", 13);
    EXPECT_EQ(needed, expected.size() * 2);
    WDFMEMORY memory;
    ASSERT_EQ(WdfDeviceAllocAndQueryProperty(device_, DevicePropertyHardwareID, NonPagedPool, WDF_NO_OBJECT_ATTRIBUTES,
                                             &memory),
              STATUS_SUCCESS);
    size_t size = 0;
    auto* ids = static_cast<char16_t*>(WdfMemoryGetBuffer(memory, &size));
    EXPECT_EQ(std::u16string(ids, size / 2), expected);
    WdfObjectDelete(memory);
    WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS wake;
    WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(&wake);
    EXPECT_EQ(WdfDeviceAssignSxWakeSettings(device_, &wake), STATUS_SUCCESS);
    qvl::kmdf::test::RecordBreaches(true);
    WDFSPINLOCK lock;
    ASSERT_EQ(WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &lock), STATUS_SUCCESS);
    WdfSpinLockAcquire(lock);
    // The same call at DISPATCH, under the spin lock, fails and is recorded as one breach.
    EXPECT_NE(WdfDeviceAssignSxWakeSettings(device_, &wake), STATUS_SUCCESS) << "PASSIVE only";
    WdfSpinLockRelease(lock);
    EXPECT_EQ(qvl::kmdf::test::TakeBreaches().size(), 1u);
    WdfObjectDelete(lock);
}

// Stepped mode and the manual clock at 0 are set before Start, so DPCs and timers run only when
// stepped and time moves only through QvlClockAdvance; TearDown puts the real clock back after the
// base teardown.
class SteppedTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        qvl::kmdf::test::SetSteppedMode(true);
        QvlClockUseManual(0);
        Start();
    }
    void TearDown() override
    {
        DriverTest::TearDown();
        QvlClockUseReal();
    }
    // True when a step on the device's DPC thread ran something, false when nothing was due.
    bool StepDpc() { return qvl::kmdf::test::Step(device_, qvl::kmdf::test::Thread::Dpc); }
};

bool g_purgeSawItsDpc = false;
void OnPurgedUsingTheDpc(WDFQUEUE, WDFCONTEXT dpc)
{
    // Records whether the DPC passed as the purge's context still has its parent when the
    // completion runs.
    g_purgeSawItsDpc = WdfDpcGetParentObject(static_cast<WDFDPC>(dpc)) != nullptr;
}

TEST_F(SteppedTest, APurgeCompletionStillQueuedAtRemovalRunsBeforeTheDevicesObjectsGo)
{
    qvl::kmdf::test::RecordBreaches(true);
    g_purgeSawItsDpc = false;
    WdfIoQueuePurge(ContextOf(device_)->parked, OnPurgedUsingTheDpc, ContextOf(device_)->dpc);
    EXPECT_FALSE(g_purgeSawItsDpc) << "stepped: the completion waits on the work thread";
    // Unloading runs the queued completion before the device's objects go, so the DPC still has
    // its parent, and no breach is recorded.
    EXPECT_EQ(qvl::kmdf::test::UnloadDriver(driver_), "");
    driver_ = nullptr;
    EXPECT_TRUE(g_purgeSawItsDpc);
    EXPECT_EQ(qvl::kmdf::test::TakeBreaches(), std::vector<std::string>{});
}

TEST_F(SteppedTest, DpcQueuesOnceUntilItStarts)
{
    WDFDPC dpc = ContextOf(device_)->dpc;
    EXPECT_TRUE(WdfDpcEnqueue(dpc));
    // A DPC already queued and not yet started is not queued again, so one step runs it and the
    // next finds nothing.
    EXPECT_FALSE(WdfDpcEnqueue(dpc)) << "queued and not started";
    EXPECT_EQ(TheSeen().dpcRuns.load(), 0);
    EXPECT_TRUE(StepDpc());
    EXPECT_FALSE(StepDpc());
    EXPECT_EQ(TheSeen().dpcRuns.load(), 1);
    EXPECT_EQ(TheSeen().dpcLevel.load(), DISPATCH_LEVEL);
    EXPECT_EQ(WdfDpcGetParentObject(dpc), static_cast<WDFOBJECT>(device_));
}

TEST_F(SteppedTest, TimerFiresOnTheManualClockOntoTheDpcThread)
{
    WDFTIMER timer = ContextOf(device_)->timer;
    // Starting an unset timer returns FALSE; starting it again while set returns TRUE and restarts
    // it.
    EXPECT_FALSE(WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(100)));
    EXPECT_TRUE(WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(100))) << "set already: restarts";
    QvlClockAdvance(99);
    // 99 ms is short of the 100 ms due time; the next millisecond fires it.
    EXPECT_FALSE(StepDpc());
    QvlClockAdvance(1);
    EXPECT_TRUE(StepDpc());
    EXPECT_EQ(TheSeen().timerRuns.load(), 1);
    EXPECT_FALSE(WdfTimerStop(timer, FALSE)) << "fired: no longer set";
    WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(10));
    // A timer stopped while set returns TRUE, and advancing past its old due time runs nothing.
    EXPECT_TRUE(WdfTimerStop(timer, FALSE));
    QvlClockAdvance(20);
    EXPECT_FALSE(StepDpc());
    EXPECT_EQ(TheSeen().timerRuns.load(), 1);
    // 5.5 ms (in 100 ns units) waits the whole sixth millisecond, never less.
    WdfTimerStart(timer, -55000);
    QvlClockAdvance(5);
    EXPECT_FALSE(StepDpc()) << "a part of a millisecond is rounded up";
    QvlClockAdvance(1);
    EXPECT_TRUE(StepDpc());
    EXPECT_EQ(TheSeen().timerRuns.load(), 2);
}

// A due time past what 32 bits of milliseconds hold does not wrap round to
// a short one.
TEST_F(SteppedTest, AVeryLateTimerDoesNotFireEarly)
{
    WDFTIMER timer = ContextOf(device_)->timer;
    // Cut to 32 bits, the due time would be 5 ms, already passed by the 10 ms advance; the timer
    // stays set, so the stop returns TRUE.
    WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS((1ll << 32) + 5));
    QvlClockAdvance(10);
    EXPECT_FALSE(StepDpc());
    EXPECT_EQ(TheSeen().timerRuns.load(), 0);
    EXPECT_TRUE(WdfTimerStop(timer, FALSE));
}

TEST_F(SteppedTest, KeptRequestCompletesWhenTheDpcIsStepped)
{
    HANDLE h = Open(true);
    Pending p;
    ASSERT_TRUE(IssuePending(h, kByDpc, p));
    // Until the DPC is stepped, the request's OVERLAPPED still holds STATUS_PENDING.
    EXPECT_EQ(p.ov.Internal, STATUS_PENDING);
    ASSERT_TRUE(StepDpc());
    BOOL ok;
    p.Result(ok);
    EXPECT_TRUE(ok);
}

TEST_F(SteppedTest, CancelIoBeforeTheDpcStepLeavesTheDpcNothing)
{
    HANDLE h = Open(true);
    Pending parked;
    ASSERT_TRUE(IssuePending(h, kPark, parked));
    WdfDpcEnqueue(ContextOf(device_)->dpc);
    // The cancel completes the parked request as aborted before the DPC is stepped; the DPC still
    // runs, once.
    ASSERT_TRUE(CancelIo(h));
    BOOL ok;
    parked.Result(ok);
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    ASSERT_TRUE(StepDpc());
    EXPECT_EQ(TheSeen().dpcRuns.load(), 1);
}

} // namespace
} // namespace kmdftest
