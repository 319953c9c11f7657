// A first-family baseboard (type 1) hosted on the second family's bus under
// the acquisition driver: its identity, the reset at claim, and events read
// from its status register and acknowledged.
#include "kvrdma_fixture.h"

namespace kvrdmatest {
namespace {

class TypeOneTest : public DriverTest {
protected:
    void SetUp() override { Start("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\ndriver = kvrdma\n"); }
    qvl::sim::Family1Board& Board1() { return *Board().Family1(); }
};

TEST_F(TypeOneTest, TheBoardIsAnAcquisitionDeviceNotAnOlderDriversOne)
{
    // The older driver's device name must not open: the board is reachable only through the
    // acquisition driver's device that Open() returns.
    EXPECT_EQ(CreateFileA("\\\\.\\qvl0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CdaDeviceInfo info{};
    ASSERT_TRUE(IoctlOut(h, CDA_IOCTL_DEVICEINFO, info).ok);
    EXPECT_EQ(info.wDeviceId, 0x0300);
    EXPECT_EQ(info.wSubsystemId, Board().pci->Identity().subsystemId);
}

TEST_F(TypeOneTest, ClaimStopsTheEnginesAndAcknowledgesEverything)
{
    // Both registers are set nonzero before the claim, so the zeros read after it show that the
    // claim's reset cleared them.
    SetRegister(0x280004, 0x11);
    SetRegister(0x280104, 0x11);
    Board1().Write(qvl::sim::Family1Board::kEventEnable, 4, 0x8002);
    Board1().RaiseEvents(qvl::sim::Family1Board::kBufferComplete);
    qvl::sim::Current()->DrainInterrupts(); // not claimed: taken into the ring, emptied at claim
    HANDLE h = OpenClaimed();
    EXPECT_EQ(Register(0x280004), 0u);
    EXPECT_EQ(Register(0x280104), 0u);
    // The event raised before the claim is already acknowledged here, so its status bit no longer
    // shows.
    EXPECT_EQ(Board1().Read(qvl::sim::Family1Board::kEventStatus, 4), 0u);
    // The event enable is written again through the claimed handle's register list, so that the
    // event raised next can reach the queue.
    std::vector<CdaRegListEntry> list = {
        Entry(CDA_OP_UI32 | CDA_OP_WRITE, qvl::sim::Family1Board::kEventEnable, 0x8002)};
    ASSERT_TRUE(RegList(h, list).ok);
    Board1().RaiseEvents(qvl::sim::Family1Board::kBufferComplete);
    qvl::sim::Current()->DrainInterrupts();
    CdaEventWords words{};
    ASSERT_TRUE(IoctlOut(h, CDA_IOCTL_EVENT, words).ok);
    // Only this second event comes back, because the queue was emptied at the claim. Its status
    // bits are in the first word and the second word stays zero.
    EXPECT_EQ(words.dwWord0, qvl::sim::Family1Board::kBufferComplete);
    EXPECT_EQ(words.dwWord1, 0u);
    EXPECT_EQ(Board1().Read(qvl::sim::Family1Board::kEventStatus, 4), 0u) << "acknowledged by the interrupt routine";
}

TEST_F(TypeOneTest, AnInterruptWithoutStatusQueuesNothing)
{
    HANDLE h = Open(0, true);
    {
        // The claim is sent overlapped and waited on inside this block, so its record is destroyed
        // before the event request is parked.
        Pending claim(h, CDA_IOCTL_CLAIM, 0);
        ASSERT_EQ(claim.Wait(), static_cast<DWORD>(ERROR_SUCCESS));
    }
    // An eight-byte event request waits with nothing queued, so it completes only if the interrupt
    // routine queues an event.
    Pending parked(h, CDA_IOCTL_EVENT, 8);
    qvl::sim::InterruptLine& line = Board().pci->Interrupt();
    uint64_t before = line.ServicedCount();
    // The line is raised with no status bit set. The serviced count rising by one shows that the
    // routine ran, and the parked request staying pending shows that it queued nothing.
    line.Raise();
    qvl::sim::Current()->DrainInterrupts();
    EXPECT_EQ(line.ServicedCount(), before + 1);
    EXPECT_FALSE(parked.Done());
}

} // namespace
} // namespace kvrdmatest
