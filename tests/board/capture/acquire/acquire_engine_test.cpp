// The engine's register work for each command, read from what the
// simulated board was given: start and restart, abort, stop, expose, DMA
// reload, the buffer size class, the DMA time-out timer, and the failures
// of a start.
#include "acquire_fixture.h"
#include "capture/ring_rebuild.h"

#include <algorithm>
#include <utility>

namespace {

// Used with 0x280004: a start must leave both bits set, and an abort must leave them clear.
constexpr u32 kRunBits = 0x10001; // DMA control run bits of a PCI Express board

class Engine : public AcquireBoard { };

TEST_F(Engine, StartLoadsTheRingAndRunsTheEngine)
{
    QvkBuffInfo* first = BuildRing({});
    // Applying everything now and then clearing the write log leaves only the start's own writes
    // in the log.
    ASSERT_EQ(QVD_ParameterSet(handle, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr), QVL_OK); // nothing pending
    regs->ClearWrites();
    ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();

    // Start pulses: channel A's bit 1 of 0x13C and bit 2 of 0x2C, set in one
    // cycle and cleared in a later one.
    for (auto [offset, bit] : {std::pair{0x13Cu, 0x2u}, std::pair{0x2Cu, 0x4u}}) {
        SCOPED_TRACE(offset);
        auto values = ValuesWritten(offset);
        ASSERT_FALSE(values.empty());
        // A pulse shows in the log as a value with the bit set exactly once, and a last value with
        // the bit clear.
        EXPECT_EQ(std::count_if(values.begin(), values.end(), [&](u32 v) { return (v & bit) != 0; }), 1);
        EXPECT_EQ(values.back() & bit, 0u);
    }
    // Bits 14 and 15 of 0x13C carry the buffer size class. The default ring's buffers give class
    // 3; SizeClassOfOneDestinationBuffer traces the thresholds.
    EXPECT_EQ((ValuesWritten(0x13C).back() >> 14) & 3u, 3u); // a buffer below 4 MiB
    // The 64-bit physical start of the first buffer's program is split across two registers: the
    // low word at 0x28000C and the high word at 0x28002C.
    EXPECT_EQ(Peek(0x28000C), static_cast<u32>(first->qwProgramStartPhys));
    EXPECT_EQ(Peek(0x28002C), static_cast<u32>(first->qwProgramStartPhys >> 32));
    EXPECT_EQ(ValuesWritten(0x280018).size(), 1u);          // forced though unchanged
    // Masking with kRunBits | 0xC requires the run bits set and bits 0x8 (blocking) and 0x4 (stop)
    // clear.
    EXPECT_EQ(Peek(0x280004) & (kRunBits | 0xC), kRunBits); // non-blocking, not stopped
    EXPECT_EQ(Peek(0x08) & 1u, 1u);
    auto lutControl = ValuesWritten(0x1C);
    // LUT control at 0x1C is written exactly twice: once with bit 15 clear, then once with it set.
    ASSERT_EQ(lutControl.size(), 2u);
    EXPECT_EQ(lutControl[0] & 0x8000u, 0u);
    EXPECT_EQ(lutControl[1] & 0x8000u, 0x8000u);
    EXPECT_TRUE(dma->Running(0));

    // After a start, the read pointer and the fill pointer both sit on the ring's first buffer.
    EXPECT_EQ(chan->psQvkBufferNext, first);
    EXPECT_EQ(chan->psQvkBufferFill, first);
    EXPECT_EQ(chan->fBuffersValid, 1u);
    EXPECT_EQ(first->fFieldOdd, 1u);
    EXPECT_EQ(chan->dwReadyCountdown, 1u);
}

TEST_F(Engine, BlockingModeFollowsTheSetting)
{
    BuildRing({});
    // Each setting gets its own start and abort, because a start while running is refused (see
    // ARefusedCommandWhileRunningAbortsTheAcquisition).
    for (u32 setting : {QVL_ENABLE, QVL_DISABLE}) {
        SCOPED_TRACE(setting);
        ASSERT_EQ(SetValue(QVL_ACQ_BLOCKING, setting), QVL_OK);
        ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
        // Bit 3 of DMA control follows QVL_ACQ_BLOCKING: set when enabled, clear when disabled.
        EXPECT_EQ(Peek(0x280004) & 0x8u, setting == QVL_DISABLE ? 0u : 0x8u);
        ASSERT_EQ(Acquire(QVL_ABORT), QVL_OK);
    }
}

TEST_F(Engine, AbortDisablesAcquisitionThenStopsTheEngine)
{
    BuildRing({});
    ASSERT_EQ(Acquire(QVL_START), QVL_OK);
    regs->ClearWrites();
    ASSERT_EQ(Acquire(QVL_ABORT), QVL_OK) << LastError();
    std::vector<u32> order;
    // Only the acquisition enable at 0x08 and the two DMA registers are kept, in the order they
    // were written.
    for (const auto& w : Writes())
        if (w.offset == 0x08 || w.offset == 0x280000 || w.offset == 0x280004) order.push_back(w.offset);
    // acquisition disabled in a cycle of its own, before the engine's abort
    ASSERT_EQ(order, (std::vector<u32>{0x08, 0x280000, 0x280004}));
    // The abort command writes bits 0x10003 into 0x280000, after which the run and stop bits of
    // 0x280004 are all clear.
    EXPECT_EQ(ValuesWritten(0x280000).back() & 0x10003u, 0x10003u);
    EXPECT_EQ(Peek(0x280004) & (kRunBits | 0x4u), 0u);
    EXPECT_EQ(Peek(0x08) & 1u, 0u);
    EXPECT_FALSE(dma->Running(0));
    u32 state = 0;
    ASSERT_EQ(QVD_ParameterGet(handle, QVL_STATUS, &state), QVL_OK);
    // QVL_STATUS reads 0xC0025F01 once stopped. The buffer tests take any other value to mean
    // acquisition goes on.
    EXPECT_EQ(state, 0xC0025F01u);
    // A second abort finds nothing to stop.
    EXPECT_EQ(Acquire(QVL_ABORT), QVL_OK) << LastError();
}

TEST_F(Engine, StopAsksTheEngineToStopOnPciAndAbortsOnPciExpress)
{
    BuildRing({});
    // PCI Express is tried first. The capability is set back to 1 after the loop.
    for (u32 express : {1u, 0u}) {
        SCOPED_TRACE(express);
        chan->psQvdBoard->sCaps.dwPciExpress = express;
        ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
        regs->ClearWrites();
        ASSERT_EQ(Acquire(QVL_STOP), QVL_OK) << LastError();
        // On PCI Express, a stop writes the abort register and clears the enable bit. On PCI it
        // writes no abort, leaves acquisition enabled and sets stop bit 0x4. In both cases the
        // simulated DMA ends.
        bool aborted = !ValuesWritten(0x280000).empty();
        EXPECT_EQ(aborted, express == 1);
        EXPECT_EQ(Peek(0x08) & 1u, express == 1 ? 0u : 1u);
        EXPECT_EQ(Peek(0x280004) & 0x4u, express == 1 ? 0u : 0x4u);
        EXPECT_FALSE(dma->Running(0));
        // The abort lets the next round's start run instead of being refused as already in
        // progress.
        ASSERT_EQ(Acquire(QVL_ABORT), QVL_OK);
    }
    chan->psQvdBoard->sCaps.dwPciExpress = 1;
}

TEST_F(Engine, ExposeStrobesTheExposureBitOnce)
{
    regs->ClearWrites();
    ASSERT_EQ(Acquire(QVL_EXPOSE), QVL_OK) << LastError();
    auto written = ValuesWritten(0x0C);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0] & 0x100u, 0x100u);
    // The strobe is written to the register only. The channel's cached copy keeps bit 8 clear, so
    // a second expose still writes one strobe.
    EXPECT_EQ(chan->sSettings.adwReg[CR_EXPOSURE_CONTROL] & 0x100u, 0u);
    regs->ClearWrites();
    ASSERT_EQ(Acquire(QVL_EXPOSE), QVL_OK);
    EXPECT_EQ(ValuesWritten(0x0C).size(), 1u); // strobed again
}

TEST_F(Engine, RestartKeepsTheSettingsAndAbortAndRestartKeepsTheCallback)
{
    QvkBuffInfo* first = BuildRing({});
    auto callback = [](hQvl, u32, void*) {};
    tQvlEventCallback stored = callback;
    // The callback travels in the command's argument pointer and is stored in pfnEventCallback.
    ASSERT_EQ(Acquire(QVL_START, reinterpret_cast<void*>(stored)), QVL_OK);
    EXPECT_EQ(chan->pfnEventCallback, stored);
    // The release moves the read pointer off the first buffer, so the check below shows the
    // restart really returned it to the ring's start.
    ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK);
    ASSERT_EQ(Acquire(QVL_ABORT_AND_RESTART), QVL_OK) << LastError();
    EXPECT_EQ(chan->pfnEventCallback, stored);
    EXPECT_EQ(chan->psQvkBufferNext, first); // back at the ring's start
    EXPECT_TRUE(dma->Running(0));
    ASSERT_EQ(Acquire(QVL_ABORT), QVL_OK);
    // A pending setting is applied by a start, not by a restart.
    ASSERT_EQ(SetValue(QVL_ROI_XLENGTH, 320), QVL_OK);
    regs->ClearWrites();
    ASSERT_EQ(Acquire(QVL_RESTART, nullptr), QVL_OK) << LastError();
    // A restart given a null argument clears the stored callback.
    EXPECT_EQ(chan->pfnEventCallback, nullptr);
    // Nothing is written to 0x18 here: the pending width waits until the start below, which writes
    // 0x18 once.
    EXPECT_TRUE(ValuesWritten(0x18).empty());
    ASSERT_EQ(Acquire(QVL_ABORT), QVL_OK);
    ASSERT_EQ(Acquire(QVL_START, nullptr), QVL_OK) << LastError();
    EXPECT_EQ(ValuesWritten(0x18).size(), 1u);
}

TEST_F(Engine, DmaReloadSkipsTheBufferAtTheReadPointer)
{
    QvkBuffInfo* first = BuildRing({});
    ASSERT_EQ(Acquire(QVL_START), QVL_OK);
    regs->ClearWrites();
    ASSERT_EQ(Acquire(QVL_DMA_RELOAD), QVL_OK) << LastError();
    QvkBuffInfo* second = first->psBuffNext;
    // The reload advances the read and fill pointers together to the second buffer, and loads that
    // buffer's program into 0x28000C.
    EXPECT_EQ(chan->psQvkBufferNext, second);
    EXPECT_EQ(chan->psQvkBufferFill, second);
    auto control = ValuesWritten(0x280004);
    ASSERT_EQ(control.size(), 2u);
    // DMA control bit 0 is first written clear and then set, which reloads the engine.
    EXPECT_EQ(control[0] & 1u, 0u);
    EXPECT_EQ(control[1] & 1u, 1u);
    EXPECT_EQ(Peek(0x28000C), static_cast<u32>(second->qwProgramStartPhys));
    // The engine goes on in the second buffer.
    ASSERT_EQ(dma->PushFrame(0), qvl::sim::BoardDma::FrameOutcome::Completed);
    // The first frame pushed after the reload lands in the second buffer as frame 0, and the next
    // lands in the third buffer as frame 1.
    EXPECT_EQ(FrameIn(second), 0u);
    ASSERT_EQ(dma->PushFrame(0), qvl::sim::BoardDma::FrameOutcome::Completed);
    EXPECT_EQ(FrameIn(second->psBuffNext), 1u);
}

TEST_F(Engine, SizeClassOfOneDestinationBuffer)
{
    struct Case {
        u32 lines; // of 1024 bytes
        u32 sizeClass;
    };
    // With 1024-byte lines, 4096 lines is 4 MiB. Below 4 MiB gives class 3, from 4 MiB class 2,
    // from 8 MiB class 1, and from 16 MiB class 0. For example, 8191 lines is just under 8 MiB, so
    // class 2.
    const Case cases[] = {{4095, 3}, {4096, 2}, {8191, 2}, {8192, 1}, {16383, 1}, {16384, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // Each case builds a fresh ring of a single buffer, so the class comes from that one
        // destination size.
        BuildRing({1, 1024, c.lines});
        ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
        EXPECT_EQ((Peek(0x13C) >> 14) & 3u, c.sizeClass);
        ASSERT_EQ(Acquire(QVL_ABORT), QVL_OK);
    }
}

TEST_F(Engine, DmaTimerRunsFromAStartUntilTheAbort)
{
    // The time-out event is enabled and applied before the ring is built; the DMA period is set to
    // 60000.
    ASSERT_EQ(SetValue(QVL_INTRPT_SET | QVL_PARAM_APPLY, QVL_INTRPT_TIMEOUT), QVL_OK) << LastError();
    ASSERT_EQ(SetValue(QVL_TIMEOUT_DMA, 60000), QVL_OK);
    BuildRing({});
    QvkTimerInfo* timer = chan->psTimer[QVD_TIMER_DMA];
    ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
    EXPECT_NE(timer->hTimer, nullptr);
    EXPECT_EQ(timer->dwPeriod, 60000u);
    EXPECT_EQ(timer->dwValue, 0x800u);
    EXPECT_EQ(timer->dwDevice, Device());
    // A restart re-arms the timer rather than failing on a running one.
    ASSERT_EQ(Acquire(QVL_ABORT_AND_RESTART), QVL_OK) << LastError();
    EXPECT_NE(timer->hTimer, nullptr);
    ASSERT_EQ(Acquire(QVL_ABORT), QVL_OK) << LastError();
    // The abort stops the timer and clears its handle, so a second abort has no timer to stop.
    EXPECT_EQ(timer->hTimer, nullptr);
    ASSERT_EQ(Acquire(QVL_ABORT), QVL_OK) << LastError(); // no second stop
    // A timer started while the event mask had the time-out stops with the
    // abort even after the mask lost it.
    ASSERT_EQ(Acquire(QVL_START), QVL_OK);
    // The mask loses the time-out while the timer runs. The abort below must still stop the timer
    // that the start armed.
    ASSERT_EQ(SetValue(QVL_INTRPT_CLR, QVL_INTRPT_TIMEOUT), QVL_OK);
    ASSERT_EQ(Acquire(QVL_ABORT), QVL_OK);
    EXPECT_EQ(timer->hTimer, nullptr);
}

TEST_F(Engine, FailedStartsLeaveTheTimerAndEngineStopped)
{
    ASSERT_EQ(SetValue(QVL_INTRPT_SET | QVL_PARAM_APPLY, QVL_INTRPT_TIMEOUT), QVL_OK) << LastError();
    QvkTimerInfo* timer = chan->psTimer[QVD_TIMER_DMA];
    auto expectStopped = [&] {
        EXPECT_EQ(timer->hTimer, nullptr);
        EXPECT_FALSE(dma->Running(0));
        EXPECT_EQ(chan->fBuffersValid, 0u);
    };
    struct Case {
        const char* name;
        void (*spoil)(QvdChan*, QvkBuffInfo*);
        const char* message;
        // Cases run QVL_START unless they name another command.
        u32 command = QVL_START;
    };
    const Case cases[] = {
        {"no start", [](QvdChan* c, QvkBuffInfo*) { c->psQvkBufferStart = nullptr; },
         "QVL_START: Next QVK Buffer pointer not set"},
        {"no program", [](QvdChan*, QvkBuffInfo* first) { first->pProgramStart = nullptr; },
         "RISC code not generated correctly"},
        // a start's apply would build the library ring again: a restart applies nothing
        {"buffer unlocked", [](QvdChan*, QvkBuffInfo* first) { first->psBuffNext->fLocked[0] = 0; },
         "capture buffers are no longer locked for DMA", QVL_RESTART},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvkBuffInfo* first = BuildRing({});
        QvkBuffInfo* start = chan->psQvkBufferStart;
        u32* program = first->pProgramStart;
        // Each case spoils one thing in a freshly built ring, then expects the refusal, its
        // message, and everything left stopped.
        c.spoil(chan, first);
        EXPECT_EQ(Acquire(c.command), QVL_ERR_INTERNAL);
        EXPECT_TRUE(Reported(c.message)) << LastError();
        expectStopped();
        // repaired, so that the ring is freed whole
        chan->psQvkBufferStart = start;
        first->pProgramStart = program;
        first->psBuffNext->fLocked[0] = 1;
    }

    // Without a ring a restart, which applies nothing, is refused; a start
    // builds the ring through its apply and runs.
    ASSERT_EQ(QVD_RingDestroy(chan), QVL_OK);
    EXPECT_EQ(Acquire(QVL_RESTART), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("First QVK Buffer pointer not set")) << LastError();
    expectStopped();
    ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
    ASSERT_NE(chan->psQvkBufferFirst, nullptr);
    EXPECT_EQ(chan->psQvkBufferNext, chan->psQvkBufferFirst);
    EXPECT_TRUE(dma->Running(0));
    EXPECT_NE(timer->hTimer, nullptr);
}

TEST_F(Engine, UnknownCommandsAreRefused)
{
    // QVL_BUFFER_GET is not an engine command, so QVD_AcquireEngine refuses it.
    EXPECT_EQ(QVD_AcquireEngine(chan, QVL_BUFFER_GET), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("Unrecognised eAcq value"));
    // An unknown command value is reported under QVD_Acquire's name.
    EXPECT_EQ(Acquire(0xC0031200u), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError().find("QVD_Acquire"), std::string::npos);
    EXPECT_EQ(Acquire(QVL_AUTO_WHITE_BALANCE), QVL_ERR_NOT_SUPPORTED);                         // a mono camera
    // A slot-5 handle decodes but finds no board there, giving QVL_ERR_INTERNAL; 0x12345678 does
    // not decode at all.
    EXPECT_EQ(QVD_Acquire(QVD_MakeHandle(5, 0, false), QVL_ABORT, nullptr), QVL_ERR_INTERNAL); // no board there
    EXPECT_EQ(QVD_Acquire(0x12345678u, QVL_ABORT, nullptr), QVL_ERR_BAD_CAMERA_HANDLE);
}

TEST_F(Engine, ARefusedCommandWhileRunningAbortsTheAcquisition)
{
    BuildRing({});
    struct Case {
        eAcq command;
        const char* message;
    };
    const Case cases[] = {
        {QVL_START, "Acquisition already in progress"},
        {QVL_RESTART, "Acquisition already in progress"},
        {QVL_UNLOCK, "Cannot unlock buffers while acquisition is in progress"},
        {QVL_USER_UNLOCK, "Cannot perform User Unlock while acquisition is in progress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
        tQvlUserBuffer region{Memory(4096), 4096};
        // The region is passed to every command, so that USER_UNLOCK has a valid one; each command
        // is still refused because acquisition is running.
        EXPECT_EQ(Acquire(c.command, &region), QVL_ERR_ACQUISITION_IN_PROGRESS);
        EXPECT_TRUE(Reported(c.message)) << LastError();
        // The refusal aborts: DMA stops and the enable bit clears, so the next case's start is not
        // refused itself.
        EXPECT_FALSE(dma->Running(0));
        EXPECT_EQ(Peek(0x08) & 1u, 0u);
    }
}

} // namespace
