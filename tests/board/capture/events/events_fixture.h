// Both channels of a simulated Dogwood PE4 board opened for acquisition
// through the board library, under a manual clock that stands still once
// the channels are open (the DMA time-out fires only when a test advances
// it). Each channel gets a small ring of library buffers built directly, a
// recording event callback, and helpers to run the DMA engine and to wait
// for events that arrive on the board's event thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/acquire.h"
#include "base/board_registers.h"
#include "capture/capture_buffers.h"
#include "cda/cda.h"
#include "capture/dma_program.h"
#include "capture/events.h"
#include "base/handle.h"
#include "base/operations.h"
#include "clock_ticker.h"
#include "platform_clock.h"
#include "common/qvk.h"
#include "sim/board_dma.h"
#include "sim/machine.h"
#include "sim_boot.h"

inline const char* kEventsMachine = "[board0]\nmodel = TW-QVL-DOGWOOD-PE4\ncamera0_timing = manual\n";
constexpr u32 kDogwoodPe4Word = 0xC001F008u;

// Every delivery of one channel's callback, in order.
struct Deliveries {
    struct Call {
        hQvl handle;
        u32 events;
        void* context;
    };
    std::mutex lock;
    std::vector<Call> calls;
    std::atomic<u32> count{0};

    static void Callback(hQvl handle, u32 events, void* context)
    {
        auto* self = static_cast<Deliveries*>(context);
        std::lock_guard<std::mutex> l(self->lock);
        self->calls.push_back({handle, events, context});
        ++self->count;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> l(lock);
        calls.clear();
        count = 0;
    }
    std::vector<u32> Events()
    {
        std::lock_guard<std::mutex> l(lock);
        std::vector<u32> out;
        for (const Call& c : calls) out.push_back(c.events);
        return out;
    }
    // Waits (in real time) until at least n deliveries arrived.
    bool AwaitCount(u32 n)
    {
        for (int i = 0; i < 5000 && count.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return count.load() >= n;
    }
};

class EventsBoard : public ::testing::Test {
protected:
    static constexpr u32 kRing = 4;
    static constexpr u32 kWidth = 64;
    static constexpr u32 kLines = 4;

    void SetUp() override
    {
        ASSERT_TRUE(qvltest::Booted(kEventsMachine));
        machine = qvl::sim::Current();
        OpenBothChannels();
        ASSERT_FALSE(HasFatalFailure());
        for (u32 c = 0; c < 2; ++c) {
            chan[c]->pvEventContext = &delivered[c];
            chan[c]->pfnEventCallback = &Deliveries::Callback;
        }
    }

    void TearDown() override
    {
        for (hQvl& h : handle)
            if (h != 0) QVD_CameraRelease(&h);
        QvlClockUseReal();
        machine.reset();
        qvl::sim::Shutdown();
    }

    // Opens the channels while a helper thread keeps the manual clock
    // moving (the open's waits pass at once), then lets the clock stand.
    void OpenBothChannels()
    {
        const u32 word = kDogwoodPe4Word | QVD_BOARD_WORD_LOAD_IF_DIFFERENT | QVD_BOARD_WORD_ACQ_ONLY | 1;
        ErrInfo* info = nullptr;
        eStat a = QVL_OK, b = QVL_OK;
        {
            qvltest::ClockTicker ticker(0, qvltest::ClockTicker::Then::StandingClock);
            a = QVD_Open(&handle[0], word | QVD_BOARD_WORD_CHANNEL_A, &info, nullptr);
            b = QVD_Open(&handle[1], word | QVD_BOARD_WORD_CHANNEL_B, &info, nullptr);
        }
        ASSERT_EQ(a, QVL_OK);
        ASSERT_EQ(b, QVL_OK);
        ASSERT_EQ(QVD_hQvl2psQvd(handle[0], &record), QVL_OK);
        for (u32 c = 0; c < 2; ++c) ASSERT_EQ(QVD_hQvl2psQvdChan(handle[c], &chan[c]), QVL_OK);
        device = chan[0]->psQvdBoard->dwDevice;
    }

    void SetParam(u32 c, u32 param, u32 value) { ASSERT_EQ(QVD_ParameterSet(handle[c], param, &value), QVL_OK); }
    u32& Log(u32 c, u32 word) { return chan[c]->sSettings.adwLog[word]; }
    std::string LastError(u32 c) { return chan[c]->psErrInfo->szLastText; }

    // A looping ring of kRing library buffers on the channel, set up as an
    // acquisition start leaves it: both pointers at the start record, the
    // buffers valid and the ready countdown loaded.
    void BuildRing(u32 c)
    {
        QvdChan* ch = chan[c];
        ErrInfo* info = ch->psErrInfo;
        if (ch->psQvkBufferFirst != nullptr) {
            ASSERT_EQ(QVK_BufferDestroyAll(device, ch->psQvkBufferFirst, info), QVL_OK);
        }
        ch->psQvkBufferFirst = nullptr;
        QvkBuffInfo* first = nullptr;
        ASSERT_EQ(QVK_BufferCreate(device, &first, kRing, 1, 1, 0, 1, info), QVL_OK) << LastError(c);
        ch->psQvkBufferFirst = first;
        for (QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext) {
            Describe(b);
            ASSERT_EQ(QVK_BufferInit(device, b, info), QVL_OK) << LastError(c);
            ASSERT_EQ(QVK_RiscCodeGenerate(device, b, info), QVL_OK) << LastError(c);
        }
        QvkBuffInfo* start = nullptr;
        ASSERT_EQ(QVK_RiscCodeChain(device, first, &start, 1, 1, info), QVL_OK) << LastError(c);
        ASSERT_EQ(QVK_RiscCodeFlush(device, first, info), QVL_OK) << LastError(c);
        ch->dwBuffCount = kRing;
        ch->psQvkBufferStart = ch->psQvkBufferNext = ch->psQvkBufferFill = start;
        start->fFieldOdd = 1;
        ch->fBuffersValid = 1;
        ch->dwReadyCountdown = Log(c, L_BUFFER_READY_COUNT);
    }

    void Describe(QvkBuffInfo* b)
    {
        b->dwBitsPerPixel = 8;
        b->dwBufferXLength = kWidth;
        b->dwBufferYLength = kLines;
        b->dwBytesPerTransfer = 8;
        b->dwRoiXLength = b->dwSegmentXLength = kWidth;
        b->dwRoiYLength = b->dwLinesPerPass = kLines;
        b->dwPassCount = 1;
        b->iSegmentLineStep = 1;
        void* offsets = nullptr;
        ASSERT_EQ(CDA_MemoryAlloc(device, &offsets, 4, 0, 0), 0u);
        b->pdwPassToPassOffsetY = static_cast<u32*>(offsets);
        b->pdwPassToPassOffsetY[0] = 0;
    }

    // Position (1-based) of a ring record.
    static u32 Number(const QvkBuffInfo* b) { return b != nullptr ? static_cast<u32>(b->qwBufferNumber) : 0; }

    // Channel c's half of an event word.
    static u32 Word(u32 c, u32 events) { return events << (16 * c); }

    void Handle(u32 word) { QVD_InterruptHandler(device, word, 0, record); }

    // Register access through the board library's locked wrappers.
    void RegWrite(u32 offset, u32 value)
    {
        ASSERT_EQ(QVD_DRV_RegWriteUi32(chan[0], offset, value), QVL_OK);
        ASSERT_EQ(QVD_DRV_RegFlush(chan[0]), QVL_OK);
    }

    qvl::sim::BoardDma& Dma() { return *qvl::sim::BoardDma::Of(*machine->Boards()[0]); }

    // Loads the ring's start program, sets the run bits of the channel's
    // DMA engine and enables acquisition (base + 0x08 bit 0), as an
    // acquisition start does.
    void RunEngine(u32 c)
    {
        const u32 base = c * qvl::sim::BoardDma::kChannelStride;
        const uint64_t program = chan[c]->psQvkBufferStart->qwProgramStartPhys;
        RegWrite(base + qvl::sim::BoardDma::kRoiSize, kLines << 16 | kWidth);
        RegWrite(base + qvl::sim::BoardDma::kProgramLow, static_cast<u32>(program));
        RegWrite(base + qvl::sim::BoardDma::kProgramHigh, static_cast<u32>(program >> 32));
        RegWrite(base + qvl::sim::BoardDma::kControl, 0x10001);
        RegWrite(base + 0x08, 1);
        ASSERT_TRUE(Dma().Running(c));
    }

    // Enables the events of half (the same for both channels) and the
    // channels' interrupts (bit 15 of a half) in the board's event-enable
    // register, with no status left over from before. Bit 0 of a half would
    // fire the test event.
    void EnableBoardEvents(u32 half)
    {
        const u32 enable = (half & 0x7FFEu) | 0x8000u;
        RegWrite(0x004, 0xFFFFFFFFu);
        RegWrite(0x000, enable | enable << 16);
        RegWrite(0x004, 0xFFFFFFFFu);
    }

    std::shared_ptr<qvl::sim::Machine> machine;
    hQvl handle[2] = {};
    Qvd* record = nullptr;
    QvdChan* chan[2] = {};
    u32 device = 0;
    Deliveries delivered[2];
};
