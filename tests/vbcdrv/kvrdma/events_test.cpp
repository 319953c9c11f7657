// Events: the board's event FIFO through the bus interrupt into the ring,
// software puts, parked requests and the DPC that completes them, the
// claim that clears the ring, disable and enable, the overflow reports, and
// the order of interrupt, parking and DPC in stepped mode.
#include "kvrdma_fixture.h"

#include "kmdf/test.h"
#include "sim/faults.h"

// Event words compare and print by their two words.
inline bool operator==(const CdaEventWords& a, const CdaEventWords& b)
{
    // EXPECT_EQ on event words needs this equality: both words must match.
    return a.dwWord0 == b.dwWord0 && a.dwWord1 == b.dwWord1;
}
inline std::ostream& operator<<(std::ostream& o, const CdaEventWords& w)
{
    // Prints in hex, so failures show the words in the form the tests write them.
    return o << std::hex << "{" << w.dwWord0 << ", " << w.dwWord1 << "}";
}

namespace kvrdmatest {
namespace {

// Helpers over the driver fixture: pushing board FIFO entries, and taking or putting events with
// synchronous ioctls on a claimed handle.
class EventTest : public DriverTest {
protected:
    // The board's FIFO interrupt on, as the library turns it on, and the
    // entries pushed as the board's causes.
    void Push(std::initializer_list<uint32_t> entries)
    {
        // The interrupt is enabled first. All entries are pushed before one drain, so they sit in
        // the FIFO together when the interrupt is serviced.
        EnableFifoInterrupt();
        for (uint32_t e : entries) Model().Events().Push(e);
        qvl::sim::Current()->DrainInterrupts();
    }
    void EnableFifoInterrupt()
    {
        using qvl::sim::Family2Events;
        Model().Events().Write(Family2Events::kFifoRegister, 4, Family2Events::kInterruptEnables);
    }
    static CdaEventWords Take(HANDLE h)
    {
        // The 0xDEAD prefill shows any word the ioctl did not write.
        CdaEventWords w{0xDEAD, 0xDEAD};
        // IoctlOut passes sizeof w, 8 bytes, as the output size.
        EXPECT_TRUE(IoctlOut(h, CDA_IOCTL_EVENT, w).ok);
        return w;
    }
    static void Put(HANDLE h, uint32_t word0, uint32_t word1 = 0)
    {
        // A put takes exactly eight bytes of input; a seven-byte input is refused with
        // ERROR_INSUFFICIENT_BUFFER.
        uint32_t words[2] = {word0, word1};
        ASSERT_TRUE(Ioctl(h, CDA_IOCTL_EVENT_PUT, words, 8, nullptr, 0).ok);
    }
};

TEST_F(EventTest, FifoEntriesAndPutsArriveInOrder)
{
    Start();
    HANDLE h = OpenClaimed();
    // Board entries arrive with word1 zero; only software puts carry a word1.
    Push({0x2, 0x20000, 0x20002});
    Put(h, 0x55, 0x66);
    EXPECT_EQ(Take(h), (CdaEventWords{0x2, 0}));
    EXPECT_EQ(Take(h), (CdaEventWords{0x20000, 0}));
    EXPECT_EQ(Take(h), (CdaEventWords{0x20002, 0}));
    // The whole-event ioctl returns 32 bytes: the two words, a zero field, and the queued and
    // taken times, queued never after taken.
    VbcEvent whole{};
    Answer a = IoctlOut(h, VBC_IOCTL_VBC_EVENT, whole);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.bytes, 32u);
    EXPECT_EQ(whole.dwWord0, 0x55u);
    EXPECT_EQ(whole.dwWord1, 0x66u);
    EXPECT_EQ(whole.qwZero, 0u);
    EXPECT_LE(whole.qwQueuedTime, whole.qwTakenTime);
    // 0x1010 is read straight from the board, bypassing the driver.
    EXPECT_EQ(Register(0x1010), 0u) << "the FIFO is empty";
}

TEST_F(EventTest, FifoOverflowIsReportedBeforeTheEntriesAndCleared)
{
    StartWith("EventQueueSize", 2048);
    HANDLE h = OpenClaimed();
    // With events disabled the driver takes nothing, so the board FIFO fills.
    ASSERT_TRUE(Ioctl(h, CDA_IOCTL_EVENT_DISABLE).ok);
    const uint32_t depth = qvl::sim::Family2Events::kDepth;
    EnableFifoInterrupt();
    // depth+3 pushes into a FIFO of depth entries. The values 1..depth+3 show which entries
    // survive: the first depth do, and the last three are lost.
    for (uint32_t i = 0; i < depth + 3; ++i) Model().Events().Push(i + 1);
    qvl::sim::Current()->DrainInterrupts();
    // The register shows the overflow bit together with a count of depth.
    EXPECT_EQ(Register(0x1010), 0x80000000u | depth) << "nothing taken while disabled";
    ASSERT_TRUE(Ioctl(h, CDA_IOCTL_EVENT_ENABLE).ok);
    qvl::sim::Current()->DrainInterrupts();
    // The first event taken is an overflow report: 0xFFFFFFFF with the register value as word1,
    // ahead of the surviving entries.
    EXPECT_EQ(Take(h), (CdaEventWords{0xFFFFFFFF, 0x80000000u | depth}));
    // Then 1..depth in push order.
    for (uint32_t i = 0; i < depth; ++i) ASSERT_EQ(Take(h).dwWord0, i + 1);
    EXPECT_EQ(Register(0x1010), 0u) << "overflow cleared by the driver";
}

// A register read of the interrupt routine that fails (all ones) takes
// nothing for an event: the entry stays in the board's FIFO, whose line
// stays asserted and is serviced again at once, so the entry comes before
// anything queued after that service, and before the board's next entry.
TEST_F(EventTest, AFailedReadOfTheInterruptRoutineTakesNothingAndTheEntryComesAtTheNextService)
{
    // nth chooses which register access of the service fails: 1 the count read, 2 the FIFO read.
    const char* const cases[] = {"count read failed", "FIFO read failed"};
    Start();
    HANDLE h = OpenClaimed();
    for (uint32_t nth = 1; nth <= 2; ++nth) {
        SCOPED_TRACE(cases[nth - 1]);
        // Armed just before the push, so the failing access is the one in the interrupt service
        // that the push triggers.
        qvl::sim::ArmFault(qvl::sim::Fault::RegisterAccess, nth);
        Push({0x2});
        Put(h, 0x99);
        EXPECT_EQ(Take(h), (CdaEventWords{0x2, 0}));
        EXPECT_EQ(Take(h), (CdaEventWords{0x99, 0}));
        // A later entry is taken normally, so the failed read leaves no lasting effect on the
        // driver.
        Push({0x20000});
        EXPECT_EQ(Take(h), (CdaEventWords{0x20000, 0}));
        EXPECT_EQ(Register(0x1010), 0u);
    }
    // Disarms any fault still armed, so it cannot affect later tests.
    qvl::sim::ClearFaults();
}

TEST_F(EventTest, AFullRingTurnsItsNewestEntryIntoAnOverflowReport)
{
    // A ring of three entries.
    StartWith("EventQueueSize", 3);
    HANDLE h = OpenClaimed();
    // Five entries into three slots: 1 and 2 are queued, and the third slot becomes a report in
    // place of 3, so 3, 4 and 5 are lost.
    Push({1, 2, 3, 4, 5});
    EXPECT_EQ(Take(h), (CdaEventWords{1, 0}));
    EXPECT_EQ(Take(h), (CdaEventWords{2, 0}));
    EXPECT_EQ(Take(h), (CdaEventWords{0xFFFFFFFF, 0x80000000})) << "lost events are reported, not dropped silently";
    // Once the ring has drained, entries queue normally again; the overflow state does not
    // persist.
    Push({6});
    EXPECT_EQ(Take(h), (CdaEventWords{6, 0}));
}

TEST_F(EventTest, AShortOutputIsRefusedWithoutTakingTheEvent)
{
    Start();
    HANDLE h = OpenClaimed();
    Put(h, 9);
    // 16 bytes is short of the 32-byte whole event, and 7 is short of the 8 bytes of words in
    // either direction. None of these calls takes or adds an event.
    uint8_t small[16] = {};
    EXPECT_EQ(Ioctl(h, VBC_IOCTL_VBC_EVENT, nullptr, 0, small, 16).error,
              static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(Ioctl(h, CDA_IOCTL_EVENT, nullptr, 0, small, 7).error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(Ioctl(h, CDA_IOCTL_EVENT_PUT, small, 7, nullptr, 0).error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(Take(h), (CdaEventWords{9, 0})) << "still there";
}

TEST_F(EventTest, DisableKeepsHardwareEventsOutButNotSoftwarePuts)
{
    Start();
    HANDLE h = OpenClaimed();
    // Disable stops only the driver taking hardware events.
    ASSERT_TRUE(Ioctl(h, CDA_IOCTL_EVENT_DISABLE).ok);
    Push({0x2});
    Put(h, 0x77);
    EXPECT_EQ(Take(h), (CdaEventWords{0x77, 0})) << "only the put was queued";
    ASSERT_TRUE(Ioctl(h, CDA_IOCTL_EVENT_ENABLE).ok);
    // After enable, the drain lets the driver take the entry the board held all along.
    qvl::sim::Current()->DrainInterrupts();
    EXPECT_EQ(Take(h), (CdaEventWords{0x2, 0})) << "the board kept it until the enable";
}

TEST_F(EventTest, ParkedRequestsOnePerCodeAndTheWholeEventFirst)
{
    Start();
    // An overlapped handle lets event requests stay parked.
    HANDLE h = Open(0, true);
    ASSERT_TRUE(Ioctl(h, CDA_IOCTL_CLAIM).ok);
    // Output sizes match each code: 8 bytes of words, or the 32-byte whole event.
    Pending cda(h, CDA_IOCTL_EVENT, 8);
    Pending vbc(h, VBC_IOCTL_VBC_EVENT, 32);
    ASSERT_EQ(cda.error, static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_EQ(vbc.error, static_cast<DWORD>(ERROR_IO_PENDING));
    // A second request of the same code, while the first is still parked, fails with
    // ERROR_INVALID_FUNCTION.
    Pending twice(h, CDA_IOCTL_EVENT, 8);
    EXPECT_EQ(twice.Wait(), static_cast<DWORD>(ERROR_INVALID_FUNCTION)) << "one parked request per code";
    // Both requests are parked, but the first event goes to the whole-event request.
    Put(h, 1);
    EXPECT_EQ(vbc.Wait(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(vbc.Words(), (CdaEventWords{1, 0}));
    // The words request stays parked until the next event.
    EXPECT_FALSE(cda.Done());
    Put(h, 2);
    EXPECT_EQ(cda.Wait(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(cda.Words(), (CdaEventWords{2, 0}));
}

TEST_F(EventTest, CancelAndTheOwnersCloseEndParkedRequests)
{
    Start();
    HANDLE h = Open(0, true);
    ASSERT_TRUE(Ioctl(h, CDA_IOCTL_CLAIM).ok);
    {
        Pending parked(h, CDA_IOCTL_EVENT, 8);
        // Cancelling ends the parked request with ERROR_OPERATION_ABORTED.
        ASSERT_TRUE(CancelIo(h));
        EXPECT_EQ(parked.Wait(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    }
    Pending parked(h, VBC_IOCTL_VBC_EVENT, 32);
    // Closing the owner's handle ends its parked request the same way.
    Close(h);
    EXPECT_EQ(parked.Wait(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

TEST_F(EventTest, AClaimStartsWithAnEmptyRing)
{
    Start();
    HANDLE first = OpenClaimed();
    // The first owner leaves a board event and a put in the ring.
    Push({0x2});
    Put(first, 0x3);
    Close(first);
    HANDLE second = Open(0, true);
    ASSERT_TRUE(Ioctl(second, CDA_IOCTL_CLAIM).ok);
    Pending parked(second, CDA_IOCTL_EVENT, 8);
    ASSERT_EQ(parked.error, static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_FALSE(parked.Done()) << "nothing of the former owner";
    // Only events after the second claim reach its parked request.
    Push({0x20000});
    EXPECT_EQ(parked.Wait(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(parked.Words(), (CdaEventWords{0x20000, 0}));
}

TEST_F(EventTest, SteppedModeOrdersInterruptParkingAndDpc)
{
    // Set before Start: in stepped mode the DPC runs only when the test steps or runs the device.
    qvl::kmdf::test::SetSteppedMode(true);
    Start();
    WDFDEVICE device = devices_.at(0);
    HANDLE h = Open(0, true);
    {
        // The handle is overlapped, so the claim goes through Pending and its wait.
        Pending claim(h, CDA_IOCTL_CLAIM, 0);
        ASSERT_EQ(claim.Wait(), static_cast<DWORD>(ERROR_SUCCESS));
    }
    // The interrupt takes both entries into the ring and queues the DPC, which has not run yet.
    Push({0x10, 0x20});
    Pending first(h, CDA_IOCTL_EVENT, 8);
    EXPECT_FALSE(first.Done()) << "parked; the DPC has not run";
    // One DPC step completes the parked request with the oldest entry.
    EXPECT_TRUE(qvl::kmdf::test::Step(device, qvl::kmdf::test::Thread::Dpc));
    ASSERT_TRUE(first.Done());
    EXPECT_EQ(first.Words(), (CdaEventWords{0x10, 0}));
    // Cancelled before the DPC step: cancelled once, the DPC finds nothing,
    // and the event waits for the next request.
    Pending cancelled(h, CDA_IOCTL_EVENT, 8);
    ASSERT_TRUE(CancelIo(h));
    EXPECT_EQ(cancelled.Wait(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // Running everything queued finds no parked request, so 0x20 stays in the ring.
    qvl::kmdf::test::RunUntilIdle(device);
    Pending next(h, CDA_IOCTL_EVENT, 8);
    // The new request is completed with the event left behind by the cancelled one.
    qvl::kmdf::test::RunUntilIdle(device);
    ASSERT_TRUE(next.Done());
    EXPECT_EQ(next.Words(), (CdaEventWords{0x20, 0}));
    Pending empty(h, CDA_IOCTL_EVENT, 8);
    // The ring is empty, so this request stays parked.
    qvl::kmdf::test::RunUntilIdle(device);
    EXPECT_FALSE(empty.Done()) << "no event: it stays parked";
    Push({0x30});
    qvl::kmdf::test::RunUntilIdle(device);
    ASSERT_TRUE(empty.Done());
    EXPECT_EQ(empty.Words(), (CdaEventWords{0x30, 0}));
}

TEST_F(EventTest, ADpcQueuedBeforeAClaimCompletesNothingWithTheRingEmptied)
{
    // Stepped from the start, so the DPC queued for the first owner is still pending when the
    // second claim empties the ring.
    qvl::kmdf::test::SetSteppedMode(true);
    Start();
    WDFDEVICE device = devices_.at(0);
    HANDLE first = Open(0, true);
    {
        Pending claim(first, CDA_IOCTL_CLAIM, 0);
        ASSERT_EQ(claim.Wait(), static_cast<DWORD>(ERROR_SUCCESS));
    }
    Push({0x2}); // queues the DPC, which has not run
    // The close and the second claim both happen before that DPC runs.
    Close(first);
    HANDLE second = Open(0, true);
    {
        Pending claim(second, CDA_IOCTL_CLAIM, 0);
        ASSERT_EQ(claim.Wait(), static_cast<DWORD>(ERROR_SUCCESS));
    }
    Pending parked(second, CDA_IOCTL_EVENT, 8);
    // The stale DPC runs now, finds the ring emptied, and completes nothing.
    qvl::kmdf::test::RunUntilIdle(device);
    EXPECT_FALSE(parked.Done()) << "no zero event for an emptied ring";
    // A fresh entry completes the parked request.
    Push({0x20000});
    qvl::kmdf::test::RunUntilIdle(device);
    ASSERT_TRUE(parked.Done());
    EXPECT_EQ(parked.Words(), (CdaEventWords{0x20000, 0}));
}

} // namespace
} // namespace kvrdmatest
