// The first-family board's event registers: the enable mask and pending word
// at 0x000, the raw status and its acknowledge at 0x004, the interrupt line
// and the older driver's interrupt routine on top of them.
#include "outside/qvldrv/qvldrv.h"
#include "sim/faults.h"
#include "sim/machine.h"

#include <cda_ioctl.h>
#include <gtest/gtest.h>

using namespace qvl::sim;

namespace {

// Every test drives one first-family board in two ways: directly through board's registers, and
// through the driver by way of the handle h opened on \\.\qvl0.
class EventRegisters : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(Boot("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\n", &error)) << error;
        machine = Current();
        board = machine->Boards()[0]->Family1();
        // The handle is opened for overlapped I/O because QueuedEvent issues an event request that
        // stays pending when nothing is queued, and that request must then be cancelled.
        h = CreateFileA("\\\\.\\qvl0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Every test runs with the device claimed through this handle. If the claim is refused,
        // SetUp stops here with a failed assertion.
        ASSERT_TRUE(Control(CDA_IOCTL_CLAIM));
    }
    void TearDown() override
    {
        // The handle is closed before the machine is reset and the simulator shut down. It is
        // still INVALID_HANDLE_VALUE when SetUp failed before opening it.
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        machine.reset();
        Shutdown();
    }
    BOOL Control(DWORD code, void* out = nullptr, DWORD outLength = 0, void* in = nullptr, DWORD inLength = 0)
    {
        DWORD n = 0;
        // Returns DeviceIoControl's result and discards the byte count written to n.
        return DeviceIoControl(h, code, in, inLength, out, outLength, &n, nullptr);
    }
    BOOL Put(uint32_t word)
    {
        // The value goes in the first word only; the second word is zero.
        CdaEventWords ev{word, 0};
        return Control(CDA_IOCTL_EVENT_PUT, nullptr, 0, &ev, sizeof ev);
    }
    // The driver's interrupt routine stops taking interrupts: the line is
    // still serviced (and counted) but no register is touched.
    void DriverIgnoresInterrupts() { ASSERT_TRUE(Control(CDA_IOCTL_EVENT_DISABLE)); }
    // Times the line was raised since the last call.
    uint64_t Raises()
    {
        // Interrupts are delivered first, so services caused by earlier register writes land in
        // this call's count rather than the next call's.
        machine->DrainInterrupts();
        uint64_t now = machine->Boards()[0]->pci->Interrupt().ServicedCount();
        // This counts services since the previous call. The first call also counts everything
        // since boot, which is why tests call it once to set a baseline before the step they
        // measure.
        uint64_t raised = now - counted;
        counted = now;
        return raised;
    }
    // The next event word the driver queued, or 0 when none is queued.
    uint32_t QueuedEvent()
    {
        // Draining first lets the driver's interrupt routine queue any events raised by earlier
        // register writes before they are requested.
        machine->DrainInterrupts();
        CdaEventWords ev{};
        OVERLAPPED ov{};
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD n = 0;
        // A request that succeeds at once carries an event. One that fails with ERROR_IO_PENDING
        // found the queue empty.
        if (!DeviceIoControl(h, CDA_IOCTL_EVENT, nullptr, 0, &ev, sizeof ev, &n, &ov)) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
            // The pending request is cancelled and then waited for, so the driver never writes ev
            // or ov after they go out of scope. ev stays zeroed, which gives 0.
            CancelIo(h);
            GetOverlappedResult(h, &ov, &n, TRUE);
        }
        CloseHandle(ov.hEvent);
        // Only the first word is returned.
        return ev.dwWord0;
    }

    std::shared_ptr<Machine> machine;
    Family1Board* board = nullptr;
    HANDLE h = INVALID_HANDLE_VALUE;
    // Holds the service count at the last Raises call.
    uint64_t counted = 0;
};

TEST_F(EventRegisters, PendingIsStatusAndEnableOfTheHalvesWithInterruptsOn)
{
    // The driver's routine is kept off the registers, so the status and pending words stay exactly
    // as the board set them.
    DriverIgnoresInterrupts();
    // Each 16-bit half belongs to one channel. Its bit 15 turns that channel's interrupt on, and
    // pending is status AND enable only in halves with bit 15 set. For example, enable 0x80040002
    // gives 0x00040000 because the low half lacks bit 15. In the last case, only bit 14 of the
    // high half qualifies.
    struct Case {
        uint32_t enable, status, pending;
    } cases[] = {
        {0x00000000, 0x00060006, 0x00000000}, {0x00060006, 0x00060006, 0x00000000}, // events enabled, interrupts not
        {0x00008002, 0x00060006, 0x00000002}, {0x80040002, 0x00060006, 0x00040000},
        {0x80048006, 0x00060006, 0x00040006}, {0xC0008000, 0x4000C000, 0x40000000}, // bit 15 is no event
    };
    for (const Case& c : cases) {
        // Acknowledging every bit first clears what the previous case raised, so each case starts
        // from a zero status.
        board->Write(Family1Board::kIntAcknowledge, 4, 0xFFFFFFFF);
        board->Write(Family1Board::kEventEnable, 4, c.enable);
        board->RaiseEvents(c.status);
        EXPECT_EQ(board->Read(Family1Board::kIntStatus, 4), c.pending) << std::hex << c.enable;
        EXPECT_EQ(board->Read(Family1Board::kEventStatus, 4), c.status) << "the raw status";
    }
    board->Write(Family1Board::kIntAcknowledge, 4, 0xFFFFFFFF);
    board->Write(Family1Board::kEventEnable, 4, 0x80048006);
    board->RaiseEvents(0x00060006);
    // Only bit 18 is cleared, so status goes from 0x00060006 to 0x00020006. Pending drops to 0x6
    // because bit 17 is not enabled in the high half 0x8004.
    board->Write(Family1Board::kIntAcknowledge, 4, 0x00040000);
    EXPECT_EQ(board->Read(Family1Board::kEventStatus, 4), 0x00020006u) << "only the bits written are cleared";
    EXPECT_EQ(board->Read(Family1Board::kIntStatus, 4), 0x6u);
    // A 2-byte write at offset 2 covers bits 16 to 31 only, so 0x00020006 becomes 0x6.
    board->Write(Family1Board::kIntAcknowledge + 2, 2, 0xFFFF);
    EXPECT_EQ(board->EventStatus(), 0x6u) << "a narrow acknowledge clears its own bytes";
}

TEST_F(EventRegisters, WritingBitZeroOfAHalfFiresThatChannelsTestEvent)
{
    DriverIgnoresInterrupts();
    // Discards the services counted before this test's first write.
    Raises();
    // Bit 16 is bit 0 of channel 1's half. With bit 31 off, it sets the status but pends nothing.
    board->Write(Family1Board::kEventEnable, 4, 0x00010000);
    EXPECT_EQ(board->EventStatus(), 0x00010000u);
    EXPECT_EQ(board->PendingEvents(), 0u) << "channel 1's interrupt is off";
    EXPECT_EQ(Raises(), 0u);
    // Bit 0 together with bit 15 fires channel 0's test event with its interrupt on. Rewriting the
    // enable leaves channel 1's status bit in place.
    board->Write(Family1Board::kEventEnable, 4, 0x00008001);
    EXPECT_EQ(board->EventStatus(), 0x00010001u);
    EXPECT_EQ(board->PendingEvents(), 0x1u);
    EXPECT_EQ(Raises(), InterruptLine::kUnclaimedServices) << "serviced until nobody is found to claim it";
}

TEST_F(EventRegisters, EveryBufferCompletionIsAnEventUntilTheRunIsAborted)
{
    DriverIgnoresInterrupts();
    // 0x8002 in each half enables completions (bit 1) of both channels with interrupts on.
    board->Write(Family1Board::kEventEnable, 4, 0x80028002);
    // The three channel-0 completions are held separately rather than merging into one status bit.
    for (int i = 0; i < 3; ++i) board->RaiseEvents(0x2);
    board->RaiseEvents(0x20000);
    // Three completions of channel 0: shown one after another.
    for (int shown = 0; shown < 3; ++shown) {
        // Each acknowledge of bit 1 brings the next held completion into view, so bit 1 reads
        // pending three times.
        EXPECT_EQ(board->PendingEvents() & 0x2, 0x2u) << shown;
        board->Write(Family1Board::kIntAcknowledge, 4, 0x2);
    }
    EXPECT_EQ(board->PendingEvents(), 0x20000u);
    // An abort (or a new run) forgets the old run's completions of its
    // channel only.
    for (int i = 0; i < 2; ++i) board->RaiseEvents(0x2);
    // Drops both of channel 0's completions, the shown one and the held one, while channel 1's bit
    // 17 stays pending.
    board->DropCompletions(0);
    EXPECT_EQ(board->PendingEvents(), 0x20000u);
    board->Write(Family1Board::kIntAcknowledge, 4, 0x20000);
    EXPECT_EQ(board->PendingEvents(), 0u);
}

TEST_F(EventRegisters, NoEventIsShownBeforeACompletionThatCameFirst)
{
    DriverIgnoresInterrupts();
    // Enables completion (bit 1) and overflow (bit 2) in both halves, with interrupts on.
    board->Write(Family1Board::kEventEnable, 4, 0x80068006);
    // Two completions, then an overflow on channel 0 and one on channel 1.
    for (uint32_t bits : {0x2u, 0x2u, 0x4u, 0x40000u}) board->RaiseEvents(bits);
    EXPECT_EQ(board->PendingEvents(), 0x40002u) << "the overflow waits behind the held completion";
    // Acknowledging channel 0's shown completion and channel 1's overflow releases the held
    // completion together with the overflow queued behind it.
    board->Write(Family1Board::kIntAcknowledge, 4, 0x40002);
    EXPECT_EQ(board->PendingEvents(), 0x6u) << "the second completion shows with what came after it";
    board->Write(Family1Board::kIntAcknowledge, 4, 0x6);
    EXPECT_EQ(board->PendingEvents(), 0u);
    // An abort forgets the held completion but shows the overflow after it.
    for (uint32_t bits : {0x2u, 0x2u, 0x4u}) board->RaiseEvents(bits);
    board->DropCompletions(0);
    EXPECT_EQ(board->PendingEvents(), 0x4u);
    board->Write(Family1Board::kIntAcknowledge, 4, 0x4);
    // Completions not enabled are never acknowledged: nothing waits on them.
    board->Write(Family1Board::kEventEnable, 4, 0x8004);
    for (uint32_t bits : {0x2u, 0x2u, 0x4u}) board->RaiseEvents(bits);
    EXPECT_EQ(board->PendingEvents(), 0x4u);
    // Nor on completions whose enable goes off while they are held.
    board->Write(Family1Board::kIntAcknowledge, 4, 0xFFFFFFFF);
    board->Write(Family1Board::kEventEnable, 4, 0x8006);
    for (uint32_t bits : {0x2u, 0x2u, 0x4u}) board->RaiseEvents(bits);
    // Turning completions off while two are held releases the overflow waiting behind them,
    // leaving pending at 0x4.
    board->Write(Family1Board::kEventEnable, 4, 0x8004);
    EXPECT_EQ(board->PendingEvents(), 0x4u);
}

TEST_F(EventRegisters, TheLineIsAssertedWhileAnEnabledBitIsPending)
{
    DriverIgnoresInterrupts();
    // The PCI function's interrupt line, whose asserted state is checked after every step.
    InterruptLine& line = machine->Boards()[0]->pci->Interrupt();
    // Steps run in order, and each depends on the state the earlier ones left. For example, the
    // fifth step's completion is held only because the fourth left a completion pending.
    struct Step {
        const char* what;
        uint32_t offset; // ~0: a board event of the value
        uint32_t value;
        bool asserted;
    } steps[] = {
        {"event not enabled", ~0u, 0x2, false},
        {"enable while the status is set", Family1Board::kEventEnable, 0x8002, true},
        {"other event not enabled", ~0u, 0x40, true},
        {"acknowledge leaving 0x2 pending", Family1Board::kIntAcknowledge, 0x40, true},
        {"completion held behind the pending one", ~0u, 0x2, true},
        {"acknowledge of the pending bit: the held completion shows", Family1Board::kIntAcknowledge, 0x2, true},
        {"acknowledge of the last completion", Family1Board::kIntAcknowledge, 0x2, false},
        {"channel 1 event with its interrupt off", ~0u, 0x20000, false},
        {"fresh event", ~0u, 0x2, true},
        {"interrupt disabled while the bit is set", Family1Board::kEventEnable, 0x0002, false},
    };
    for (const Step& s : steps) {
        // An offset of ~0 marks a board event rather than a register write.
        if (s.offset == ~0u)
            board->RaiseEvents(s.value);
        else
            board->Write(s.offset, 4, s.value);
        EXPECT_EQ(line.Asserted(), s.asserted) << s.what;
    }
}

TEST_F(EventRegisters, AnAssertedLineNobodyTookIsServicedAtTheBoardsNextChange)
{
    DriverIgnoresInterrupts();
    // Sets the baseline before this test's events.
    Raises();
    board->Write(Family1Board::kEventEnable, 4, 0x8002);
    board->RaiseEvents(0x2);
    EXPECT_EQ(Raises(), InterruptLine::kUnclaimedServices)
        << "serviced again while asserted, until nobody claimed it that many times: no storm";
    board->RaiseEvents(0x2);
    EXPECT_EQ(Raises(), InterruptLine::kUnclaimedServices) << "the next event of the board brings the line back";
    // 0x0002 without bit 15 turns the interrupt off while the status bit stays set, so the next
    // event no longer asserts the line.
    board->Write(Family1Board::kEventEnable, 4, 0x0002);
    board->RaiseEvents(0x2);
    EXPECT_EQ(Raises(), 0u) << "the line is no longer asserted";
}

// A lost interrupt, or a failed register access of the driver's interrupt
// routine, leaves the event pending and the line asserted: the line is
// serviced again at once, and the event queued once, with no later event.
TEST_F(EventRegisters, AnEventWhoseInterruptFailedIsQueuedOnceAtTheNextService)
{
    // nth picks which occurrence of the armed fault fails. Going by the case names, the routine's
    // first register access is the status read and its second is the acknowledge.
    struct Case {
        const char* what;
        Fault fault;
        uint32_t nth;
    } cases[] = {
        {"interrupt dropped", Fault::Interrupt, 1},
        {"status read failed", Fault::RegisterAccess, 1},
        {"acknowledge failed", Fault::RegisterAccess, 2},
    };
    // Turns interrupts on for completion and overflow. The driver's routine is left active here,
    // unlike in the earlier tests.
    board->Write(Family1Board::kEventEnable, 4, 0x8006);
    for (const Case& c : cases) {
        // The fault is armed per case, so it hits only that case's single event.
        ArmFault(c.fault, c.nth);
        board->RaiseEvents(0x2);
        // The repeated service finds the event still pending and queues it.
        EXPECT_EQ(QueuedEvent(), 0x2u) << c.what;
        // A second request finds nothing, because the failed service left no extra copy behind.
        EXPECT_EQ(QueuedEvent(), 0u) << c.what << ": queued once";
        EXPECT_EQ(board->EventStatus(), 0u) << c.what;
        EXPECT_FALSE(machine->Boards()[0]->pci->Interrupt().Asserted()) << c.what;
    }
    // Ensures no armed fault outlives this test.
    ClearFaults();
}

TEST_F(EventRegisters, TheDriverQueuesOnlyEnabledEventsAndAcknowledgesThem)
{
    // Raises a completion on both channels while every enable is still off.
    board->RaiseEvents(0x00020002);
    EXPECT_EQ(QueuedEvent(), 0u) << "no interrupt while nothing is enabled";
    EXPECT_EQ(board->EventStatus(), 0x00020002u) << "the status stays for polling";
    // Channel 0 gets its interrupt on with completion enabled. Channel 1's half, 0x0002, lacks bit
    // 15.
    board->Write(Family1Board::kEventEnable, 4, 0x00028002);
    EXPECT_EQ(QueuedEvent(), 0x2u) << "enabling a set event interrupts at once";
    EXPECT_EQ(board->EventStatus(), 0x00020000u) << "the routine acknowledges what it queued";
    // Setting bit 31 turns channel 1's interrupt on. Its completion, set since the start,
    // interrupts at once.
    board->Write(Family1Board::kEventEnable, 4, 0x80028002);
    EXPECT_EQ(QueuedEvent(), 0x00020000u);
    EXPECT_EQ(board->EventStatus(), 0u);
    // Bit 2 is not in the enable mask, so no interrupt occurs and the status keeps it.
    board->RaiseEvents(0x4);
    EXPECT_EQ(QueuedEvent(), 0u) << "an event that is not enabled";
    EXPECT_EQ(board->EventStatus(), 0x4u);
}

TEST_F(EventRegisters, ABoardEventThatFindsTheRingFullBecomesTheLostEventReport)
{
    // Fills the ring with words 1 to kEventRingSize. Zero is avoided because QueuedEvent reports
    // an empty queue as 0.
    for (uint32_t i = 0; i < qvl::qvldrv::kEventRingSize; ++i) ASSERT_TRUE(Put(i + 1));
    EXPECT_FALSE(Put(0x800)) << "a software event is refused by a full ring";
    board->Write(Family1Board::kEventEnable, 4, 0x8002);
    board->RaiseEvents(0x2);
    // Delivers the interrupt so the driver's routine meets the full ring.
    machine->DrainInterrupts();
    EXPECT_EQ(board->EventStatus(), 0u) << "the board event was taken";
    // The first kEventRingSize - 1 software words come back in order. The newest slot now holds
    // the loss report, so the word kEventRingSize is never returned.
    for (uint32_t i = 0; i + 1 < qvl::qvldrv::kEventRingSize; ++i) ASSERT_EQ(QueuedEvent(), i + 1);
    EXPECT_EQ(QueuedEvent(), qvl::qvldrv::kLostEvents) << "the newest word reports the loss";
    // The ring is empty again.
    EXPECT_EQ(QueuedEvent(), 0u);
}

} // namespace
