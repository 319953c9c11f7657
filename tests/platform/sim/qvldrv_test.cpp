// The older first-family driver, through device files of the simulated
// machine.
#include "sim/faults.h"
#include "sim/machine.h"

#include <cda_ioctl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace qvl::sim;

namespace {

// Each test boots a fresh two-board machine, opens board 0 with h and claims it, so claimed codes
// work from the start. other is a spare handle a test may open; TearDown closes both.
class QvlDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // Board 0 carries two COM names and board 1 none, which the comm-port test relies on.
        ASSERT_TRUE(Boot("[board0]\nmodel = TW-QVL-CEDAR-PCI32\ncom_ports = COM3, COM4\n"
                         "[board1]\nmodel = TW-QVL-DOGWOOD-PE4\n",
                         &error))
            << error;
        machine = Current();
        h = Open(0);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(Control(h, CDA_IOCTL_CLAIM, nullptr, 0, nullptr, 0));
    }
    void TearDown() override
    {
        // Handles close before faults clear and the machine shuts down, so closing still runs
        // against a live machine and gives back the claim and locked pages.
        for (HANDLE x : {h, other})
            if (x != INVALID_HANDLE_VALUE) CloseHandle(x);
        ClearFaults();
        machine.reset();
        Shutdown();
    }
    // FILE_FLAG_OVERLAPPED lets the event tests pass an OVERLAPPED and get ERROR_IO_PENDING.
    static HANDLE Open(unsigned n)
    {
        std::string name = "\\\\.\\qvl" + std::to_string(n);
        return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }
    static BOOL Control(HANDLE file, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength,
                        DWORD* returned = nullptr)
    {
        // DeviceIoControl needs a byte-count pointer when no OVERLAPPED is given, so a local one
        // stands in when the caller passes none.
        DWORD n = 0;
        return DeviceIoControl(file, code, in, inLength, out, outLength, returned ? returned : &n, nullptr);
    }
    BOOL RegList(std::vector<CdaRegListEntry>& list, DWORD* returned = nullptr)
    {
        DWORD bytes = static_cast<DWORD>(list.size() * sizeof(CdaRegListEntry));
        // The list is input and output in place, so read entries get their dwData back in the same
        // vector.
        return Control(h, CDA_IOCTL_REGLIST, list.data(), bytes, list.data(), bytes, returned);
    }
    // A list for a buffer, as the board library builds it.
    static std::vector<uint64_t> SgList(const void* address, uint64_t length)
    {
        // Word 0 holds the list size in bytes, word 1 the address, and words 3 and 5 the length.
        // The driver writes the entry count to word 2 and (physical address, length) pairs from
        // word 6 on.
        std::vector<uint64_t> list(CDA_SG_LIST_BYTES(length, 4096) / 8, 0);
        list[0] = list.size() * 8;
        list[1] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
        list[3] = length;
        list[5] = length;
        return list;
    }
    BOOL Lock(HANDLE file, std::vector<uint64_t>& list, DWORD code = CDA_IOCTL_MEMORY_LOCK_DMA)
    {
        DWORD bytes = static_cast<DWORD>(list.size() * 8);
        return Control(file, code, list.data(), bytes, list.data(), bytes);
    }
    BOOL Unlock(HANDLE file, std::vector<uint64_t>& list)
    {
        // Unlock passes the list only as the output buffer.
        return Control(file, CDA_IOCTL_MEMORY_UNLOCK, nullptr, 0, list.data(), static_cast<DWORD>(list.size() * 8));
    }

    std::shared_ptr<Machine> machine;
    HANDLE h = INVALID_HANDLE_VALUE;
    HANDLE other = INVALID_HANDLE_VALUE;
};

TEST_F(QvlDriver, DeviceInformationNeedsNoClaim)
{
    other = Open(1);
    CdaDeviceInfo info{};
    DWORD n = 0;
    // Board 1 answers without a claim. 28 bytes is the whole answer, and a 27-byte buffer is
    // refused.
    ASSERT_TRUE(Control(other, CDA_IOCTL_DEVICEINFO, nullptr, 0, &info, sizeof info, &n));
    EXPECT_EQ(n, 28u);
    EXPECT_EQ(info.dwKind, CDA_DEVICE_KIND_PCI);
    EXPECT_EQ(info.wDeviceId, 0x0300);
    EXPECT_EQ(info.wVendorId, 0x10EE);
    EXPECT_EQ(info.wSubsystemVendorId, 0x5457);
    EXPECT_EQ(info.wSubsystemId, 0x03D0);
    EXPECT_FALSE(Control(other, CDA_IOCTL_DEVICEINFO, nullptr, 0, &info, 27));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(QvlDriver, ClaimHasOneOwnerUntilItsHandleCloses)
{
    other = Open(0);
    // While h owns board 0, a second handle gets ERROR_BUSY for the claim and for any claimed
    // code.
    EXPECT_FALSE(Control(other, CDA_IOCTL_CLAIM, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    std::vector<CdaRegListEntry> list{{CDA_OP_UI32 | CDA_OP_READ, 0x100, 0}};
    DWORD bytes = sizeof(CdaRegListEntry);
    EXPECT_FALSE(Control(other, CDA_IOCTL_REGLIST, list.data(), bytes, list.data(), bytes));
    EXPECT_EQ(GetLastError(), ERROR_BUSY) << "claimed codes answer only the owner";
    EXPECT_FALSE(Control(h, CDA_IOCTL_CLAIM, nullptr, 0, nullptr, 0)) << "not even the owner claims twice";
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    // Closing the owner's handle frees the claim for the other handle.
    EXPECT_TRUE(Control(other, CDA_IOCTL_CLAIM, nullptr, 0, nullptr, 0));

    h = Open(1);
    // The armed Claim fault fails only the next claim; the retry succeeds.
    ArmFault(Fault::Claim, 1);
    EXPECT_FALSE(Control(h, CDA_IOCTL_CLAIM, nullptr, 0, nullptr, 0));
    EXPECT_TRUE(Control(h, CDA_IOCTL_CLAIM, nullptr, 0, nullptr, 0));
}

TEST_F(QvlDriver, RegisterListsRunInOrderAndStopAtTheFirstFailure)
{
    // The entry at top - 2 reads 4 bytes, two of them past the window.
    const uint32_t top = machine->Boards()[0]->pci->WindowSize();
    std::vector<CdaRegListEntry> list{
        {CDA_OP_UI32 | CDA_OP_WRITE | CDA_OP_CACHED, 0x100, 0xA1B2C3D4},
        {CDA_OP_UI8 | CDA_OP_WRITE, 0x101, 0x1FF},
        {CDA_NO_OP, 0, 0},
        {CDA_OP_UI16 | CDA_OP_READ, 0x102, 0xFFFFFFFF},
        {CDA_OP_UI32 | CDA_OP_READ, 0x100, 0},
        {CDA_OP_UI32 | CDA_OP_CONF_READ, 0x2C, 0},
        {CDA_OP_UI32 | CDA_OP_READ, top - 2, 0x77}, // reaches past the window
        {CDA_OP_UI32 | CDA_OP_WRITE, 0x104, 5},
    };
    DWORD n = 0;
    EXPECT_FALSE(RegList(list, &n));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // 8 entries of 12 bytes give 96, though only some ran.
    EXPECT_EQ(n, list.size() * 12) << "a partly run list reports its whole size";
    // 0xA1B2C3D4 sits at 0x100 little-endian. The byte write at 0x101 keeps only 0xFF of 0x1FF,
    // giving 0xA1B2FFD4. The 16-bit read at 0x102 replaces the 0xFFFFFFFF with 0xA1B2.
    EXPECT_EQ(list[3].dwData, 0xA1B2u);
    EXPECT_EQ(list[4].dwData, 0xA1B2FFD4u);
    // Configuration offset 0x2C holds the subsystem vendor in its low half and the subsystem id in
    // its high half.
    EXPECT_EQ(list[5].dwData, 0x00405457u);
    EXPECT_EQ(list[6].dwData, 0x77u);
    EXPECT_EQ(machine->Boards()[0]->Family1()->Peek(0x104), 0u) << "nothing after the failing entry runs";

    // A write to the CDA_OP_CLASS op is refused. The 13-byte buffer is not a whole number of
    // 12-byte entries, so it is refused with nothing returned.
    std::vector<CdaRegListEntry> wrong{{CDA_OP_CLASS | CDA_OP_WRITE, 0, 0}};
    EXPECT_FALSE(RegList(wrong));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    uint8_t thirteen[13] = {};
    EXPECT_FALSE(Control(h, CDA_IOCTL_REGLIST, thirteen, 13, thirteen, 13, &n));
    EXPECT_EQ(n, 0u);

    std::vector<CdaRegListEntry> one{{CDA_OP_UI32 | CDA_OP_READ, 0x100, 0}};
    // A RegisterAccess fault fails even a valid one-entry read.
    ArmFault(Fault::RegisterAccess, 1);
    EXPECT_FALSE(RegList(one));
}

// A configuration read past the function's space, also one whose offset
// and width wrap in 32 bits, is refused and ends the list.
TEST_F(QvlDriver, AConfigurationReadPastTheSpaceIsRefused)
{
    // 0xFE plus 4 ends at 0x102. 0xFFFFFFFD plus 4 wraps to 1 in 32 bits and must still be
    // refused.
    const std::pair<uint32_t, uint32_t> past[] = {{0x100, CDA_OP_UI8},       {0xFE, CDA_OP_UI32},
                                                  {0xFFFFFFFF, CDA_OP_UI32}, {0xFFFFFFFF, CDA_OP_UI8},
                                                  {0xFFFFFFFE, CDA_OP_UI16}, {0xFFFFFFFD, CDA_OP_UI32}};
    for (auto [offset, width] : past) {
        std::vector<CdaRegListEntry> list{{width | CDA_OP_CONF_READ, offset, 0},
                                          {CDA_OP_UI32 | CDA_OP_WRITE, 0x104, 5}};
        EXPECT_FALSE(RegList(list)) << std::hex << offset;
        // Refused configuration reads give ERROR_GEN_FAILURE, unlike the ERROR_INVALID_PARAMETER
        // of a read past the window.
        EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE) << std::hex << offset;
        EXPECT_EQ(machine->Boards()[0]->Family1()->Peek(0x104), 0u) << "nothing after the refused entry runs";
    }
}

TEST_F(QvlDriver, LockFillsPageBoundedEntriesFromTheFrameTableAndUnlockReleasesThem)
{
    std::vector<uint8_t> buffer(5 * 4096);
    uint8_t* start = buffer.data() + 0x180;
    const uint64_t length = 3 * 4096 + 0x10;
    auto list = SgList(start, length);
    ASSERT_TRUE(Lock(h, list));
    uint64_t count = list[2];
    // 3 pages and 16 bytes cannot fit in fewer than 4 pages, wherever the vector starts.
    ASSERT_GE(count, 4u);
    uint64_t covered = 0;
    PhysicalMemory& memory = machine->Memory();
    for (uint64_t i = 0; i < count; ++i) {
        // Entry i is words 6 + 2i and 7 + 2i. Each stays inside one page and matches the frame of
        // the next uncovered buffer byte, and the lengths sum to the length.
        uint64_t phys = list[6 + 2 * i], len = list[7 + 2 * i];
        EXPECT_LE(len, 4096u);
        EXPECT_LE(phys % 4096 + len, 4096u) << "entry " << i << " crosses a page";
        EXPECT_LT(phys, 1ull << 32) << "a PCI board's frames lie below 4 GiB";
        EXPECT_EQ(phys / 4096, memory.FrameOf(start + covered)) << "entry " << i;
        covered += len;
    }
    EXPECT_EQ(covered, length);

    auto tooSmall = SgList(start, length);
    // 13 words leave no room for the fourth entry's length, and the list needs at least 4 entries.
    tooSmall.resize(6 + 2 * 4 - 1);
    EXPECT_FALSE(Lock(h, tooSmall));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    ASSERT_TRUE(Unlock(h, list));
    EXPECT_EQ(memory.LockedPageCount(), 0u);
    // A second unlock of the same list finds nothing locked.
    EXPECT_FALSE(Unlock(h, list));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

    ArmFault(Fault::Lock, 1);
    // The armed Lock fault fails the RISC lock and leaves no page locked.
    EXPECT_FALSE(Lock(h, list, CDA_IOCTL_MEMORY_LOCK_RISC));
    EXPECT_EQ(memory.LockedPageCount(), 0u);
}

// The machine's memory bounds what the driver can lock: a lock beyond it
// fails as the system's does, and one that fits goes on to succeed.
TEST_F(QvlDriver, ALockBeyondTheMachinesMemoryFailsAsTheSystemsLockDoes)
{
    // The fixture's machine is dropped and a 64 MiB one booted, with board 0 reopened and claimed.
    CloseHandle(h);
    machine.reset();
    std::string error;
    ASSERT_TRUE(Boot("[machine]\nmemory = 64 MiB\n[board0]\nmodel = TW-QVL-CEDAR-PCI32\n", &error)) << error;
    machine = Current();
    h = Open(0);
    ASSERT_TRUE(Control(h, CDA_IOCTL_CLAIM, nullptr, 0, nullptr, 0));
    // 64 MiB plus 4096 is one page more than the machine has.
    std::vector<uint8_t> buffer((64u << 20) + 4096);
    auto whole = SgList(buffer.data(), buffer.size());
    EXPECT_FALSE(Lock(h, whole));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_SYSTEM_RESOURCES));
    EXPECT_EQ(machine->Memory().LockedPageCount(), 0u);
    auto half = SgList(buffer.data(), 32u << 20);
    ASSERT_TRUE(Lock(h, half));
    // With 32 MiB already locked, 32 MiB plus a page is again one page over. After the first half
    // is unlocked, the same list fits.
    auto rest = SgList(buffer.data() + (32u << 20), (32u << 20) + 4096);
    EXPECT_FALSE(Lock(h, rest)) << "the pages locked already count";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_SYSTEM_RESOURCES));
    ASSERT_TRUE(Unlock(h, half));
    EXPECT_TRUE(Lock(h, rest));
}

TEST_F(QvlDriver, ClosingTheOwnerUnlocksEverythingItLocked)
{
    std::vector<uint8_t> a(8192), b(8192);
    auto la = SgList(a.data(), a.size());
    auto lb = SgList(b.data(), b.size());
    ASSERT_TRUE(Lock(h, la));
    ASSERT_TRUE(Lock(h, lb, CDA_IOCTL_MEMORY_LOCK_RISC));
    EXPECT_GT(machine->Memory().LockedPageCount(), 0u);
    // Closing the owner releases pages taken by both lock codes, with no unlock call.
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(machine->Memory().LockedPageCount(), 0u);
}

TEST_F(QvlDriver, EventsReachTheParkedRequestInOrder)
{
    Family1Board& board = *machine->Boards()[0]->Family1();
    // Interrupts of both channels, events 0x2 and 0x40 (no test event).
    board.Write(Family1Board::kEventEnable, 4, 0x80428042);
    board.RaiseEvents(0x2);
    machine->DrainInterrupts();
    // Status zero after the drain means the routine read and acknowledged 0x2, queuing it before
    // any request waited. EVENT_PUT queues 0x800 behind it, and the two reads return them in that
    // order.
    EXPECT_EQ(board.EventStatus(), 0u) << "the interrupt routine acknowledges";
    uint32_t put[2] = {0x800, 0};
    ASSERT_TRUE(Control(h, CDA_IOCTL_EVENT_PUT, put, 8, put, 8));

    CdaEventWords ev{};
    DWORD n = 0;
    ASSERT_TRUE(Control(h, CDA_IOCTL_EVENT, nullptr, 0, &ev, 8, &n));
    EXPECT_EQ(ev.dwWord0, 0x2u);
    ASSERT_TRUE(Control(h, CDA_IOCTL_EVENT, nullptr, 0, &ev, 8, &n));
    EXPECT_EQ(ev.dwWord0, 0x800u);

    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // With the queue empty, the overlapped request parks. A second request while it is parked is
    // refused.
    EXPECT_FALSE(DeviceIoControl(h, CDA_IOCTL_EVENT, nullptr, 0, &ev, 8, &n, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    CdaEventWords second{};
    EXPECT_FALSE(Control(h, CDA_IOCTL_EVENT, nullptr, 0, &second, 8));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION) << "one parked request at a time";

    ASSERT_TRUE(Control(h, CDA_IOCTL_EVENT_DISABLE, nullptr, 0, nullptr, 0));
    // 0x40 raised while interrupts are disabled completes nothing. Once enabled, 0x20000 brings an
    // interrupt, and the parked request gets both bits, 0x20040.
    board.RaiseEvents(0x40);
    machine->DrainInterrupts();
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT) << "interrupts are not taken while disabled";
    ASSERT_TRUE(Control(h, CDA_IOCTL_EVENT_ENABLE, nullptr, 0, nullptr, 0));
    board.RaiseEvents(0x20000);
    // The wait ends without DrainInterrupts, so the interrupt completes the request on its own.
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &n, FALSE));
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(ev.dwWord0, 0x20040u) << "status bits held while disabled arrive with the next interrupt";

    // A new request parks, and closing the handle aborts it.
    EXPECT_FALSE(DeviceIoControl(h, CDA_IOCTL_EVENT, nullptr, 0, &ev, 8, &n, &ov));
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED) << "close cancels the parked request";
    CloseHandle(ov.hEvent);
}

TEST_F(QvlDriver, AnEventRequestCancelledBeforeItIsParkedIsRefusedAndTheCloseEnds)
{
    HoldRequestsBeforeKeeping(true); // the cancel comes before the driver parks the request
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CdaEventWords ev{};
    // The request is issued on its own thread because the driver holds it before keeping it. The
    // loop waits for that hold, and the close then cancels the request.
    std::thread issuer([&] {
        DWORD n = 0;
        EXPECT_FALSE(DeviceIoControl(h, CDA_IOCTL_EVENT, nullptr, 0, &ev, 8, &n, &ov));
    });
    while (!RequestWaitsBeforeKeeping()) std::this_thread::yield();
    ASSERT_TRUE(CloseHandle(h)); // cancels the request
    h = INVALID_HANDLE_VALUE;
    issuer.join();
    HoldRequestsBeforeKeeping(false);
    EXPECT_EQ(ov.Internal, ULONG_PTR{0xC0000120u}) << "completed as cancelled, not parked";
    CloseHandle(ov.hEvent);
    // Nothing stays parked: the next owner parks its own request.
    h = Open(0);
    ASSERT_TRUE(Control(h, CDA_IOCTL_CLAIM, nullptr, 0, nullptr, 0));
    // The queued event lets the synchronous EVENT request complete at once.
    ASSERT_TRUE(Control(h, CDA_IOCTL_EVENT_PUT, &ev, 8, nullptr, 0));
    DWORD n = 0;
    EXPECT_TRUE(Control(h, CDA_IOCTL_EVENT, nullptr, 0, &ev, 8, &n));
}

TEST_F(QvlDriver, ConfigRestoreWritesTheSavedHeaderBack)
{
    PciFunction& pci = *machine->Boards()[0]->pci;
    auto saved = pci.ConfigHeader();
    // The base address at 0x10 and the command word at 0x04 are zeroed. Comparing the whole header
    // shows the restore wrote both back.
    pci.ConfigWrite(0x10, 4, 0);
    pci.ConfigWrite(0x04, 2, 0);
    ASSERT_TRUE(Control(h, CDA_IOCTL_CONFIG_RESTORE, nullptr, 0, nullptr, 0));
    EXPECT_EQ(pci.ConfigHeader(), saved);
}

TEST_F(QvlDriver, ComPortNamesComeAsAWideMultiStringLastFirst)
{
    // Word 0 gives the buffer's size in bytes. The answer is COM4, NUL, COM3, NUL and a final NUL:
    // 11 wide characters, 22 bytes, more than the 8-byte buffer holds.
    uint16_t buffer[64] = {sizeof buffer};
    DWORD n = 0;
    ASSERT_TRUE(Control(h, CDA_IOCTL_QVL_COMM_PORTS, buffer, sizeof buffer, buffer, sizeof buffer, &n));
    const uint16_t expected[] = {'C', 'O', 'M', '4', 0, 'C', 'O', 'M', '3', 0, 0};
    EXPECT_EQ(n, sizeof expected);
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);

    uint16_t small[4] = {sizeof small};
    EXPECT_FALSE(Control(h, CDA_IOCTL_QVL_COMM_PORTS, small, sizeof small, small, sizeof small));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    other = Open(1);
    uint16_t none[8] = {sizeof none};
    ASSERT_TRUE(Control(other, CDA_IOCTL_QVL_COMM_PORTS, none, sizeof none, none, sizeof none, &n));
    // A board with no ports answers 2 bytes, a lone NUL.
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(none[0], 0u);
}

TEST_F(QvlDriver, RequestFaultsAndUnknownCodesFail)
{
    // The Request fault fails even device information with ERROR_GEN_FAILURE. The code 0xCDA0FFFC
    // gets the same error, and ReadFile is refused.
    ArmFault(Fault::Request, 1);
    CdaDeviceInfo info{};
    EXPECT_FALSE(Control(h, CDA_IOCTL_DEVICEINFO, nullptr, 0, &info, sizeof info));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_FALSE(Control(h, 0xCDA0FFFC, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    char byte = 0;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h, &byte, 1, &n, nullptr));
}

} // namespace
