// Channel A of a simulated CoaXPress board opened through the CoaXPress
// build's operation table, with a small camera that sends frames only when
// a test pushes one (each carries its number in its first pixels). The ring
// is built by the library from the channel's settings; a test runs the DMA
// engine on it and hands each completion to the library's event handling
// itself, so that every step is deterministic (the board raises no events).
#pragma once

#include "family2_fixture.h"

#include <mutex>
#include <vector>

#include "capture/acquire.h"
#include "capture/capture_buffers.h"
#include "capture/copy_buffers.h"
#include "capture/events.h"
#include "capture/ring_rebuild.h"
#include "clock_ticker.h"
#include "params/param_ops.h"
#include "base/board_registers.h"
#include "base/handle.h"
#include "base/operations.h"
#include "family2/open_family2.h"
#include "base/param_store.h"
#include "base/value_words.h"
#include "sim/board_family2_acq.h"

namespace copytest {

constexpr u32 kTeak = 0xC001500Au;
constexpr u32 kWidth = 64;
constexpr u32 kLines = 4;
constexpr u32 kFrameBytes = kWidth * kLines;

// Every delivery of the channel's callback.
struct Deliveries {
    std::mutex lock;
    std::vector<u32> events;
    static void Callback(hQvl, u32 events, void* context)
    {
        auto* self = static_cast<Deliveries*>(context);
        std::lock_guard<std::mutex> l(self->lock);
        self->events.push_back(events);
    }
    u32 BufferReady()
    {
        std::lock_guard<std::mutex> l(lock);
        u32 n = 0;
        for (u32 e : events) n += (e & QVL_INTRPT_BUFFER_READY) ? 1 : 0;
        return n;
    }
    std::vector<u32> All()
    {
        std::lock_guard<std::mutex> l(lock);
        return events;
    }
};

class CopyBoard : public Family2Test {
protected:
    using Acq = qvl::sim::Family2Acquisition;

    void SetUp() override
    {
        Family2Test::SetUp();
        Boot(Machine());
        Fake(0, 0);
        ASSERT_NO_FATAL_FAILURE(OpenChannel(QVL_CHANNEL_A, &handle_));
        ASSERT_EQ(QVD_hQvl2psQvd(handle_, &record_), QVL_OK);
        ASSERT_EQ(QVD_hQvl2psQvdChan(handle_, &chan_), QVL_OK);
        // As if the registers were written: the tests drive the ring and
        // the engine directly, and a command's write cycle writes only what
        // it changes.
        QvdChanSettings& settings = chan_->sSettings;
        std::memcpy(settings.adwRegShadow, settings.adwReg, sizeof settings.adwReg);
        settings.fWriteAll = 0;
        chan_->psQvdBoard->sRegShadow = chan_->psQvdBoard->sReg;
        BoardSet(chan_).fLutChanged = 0;
        BoardSet(chan_).fLutRewriteAll = 0;
        chan_->pvEventContext = &delivered_;
        chan_->pfnEventCallback = &Deliveries::Callback;
        Family2Log::Messages().clear();
    }
    void TearDown() override
    {
        if (handle_ != 0) Table()->pfnCameraRelease(&handle_);
        Family2Test::TearDown();
    }

    // The board: a CoaXPress board with a small camera sending on demand.
    virtual std::string Machine()
    {
        return Family2Machine({"TW-KST-TEAK-2PE8"}) +
               "camera0_interface = coaxpress\ncamera0_width = " + std::to_string(kWidth) +
               "\ncamera0_height = " + std::to_string(kLines) + "\ncamera0_timing = manual\n";
    }
    virtual u32 BoardType() { return kTeak; }

    // Opens a channel of the board for acquisition.
    void OpenChannel(u32 channel, hQvl* handle)
    {
        qvltest::ClockTicker ticker;
        QvdOpenSelector selector{};
        selector.dwBoardType = BoardType();
        selector.dwBoardNumber = 0xC0010001u;
        selector.dwChannel = channel;
        selector.dwMode = QVL_MODE_ACQ_ONLY;
        ErrInfo* info = nullptr;
        ASSERT_EQ(Table()->pfnOpen(handle, &selector, &info, Family2Log::Handler), QVL_OK) << Last();
    }

    static const QvdOperationTableFamily2* Table() { return QVD_OperationTableFamily2(); }
    static std::string Last() { return Family2Log::Messages().empty() ? "" : Family2Log::Messages().back(); }

    eStat Set(u32 param, u32 value) { return Table()->pfnParameterSet(handle_, param, &value); }
    eStat Apply() { return Table()->pfnParameterSet(handle_, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr); }
    eStat Acquire(eAcq command, void* argument = nullptr) { return Table()->pfnAcquire(handle_, command, argument); }
    u32& Log(u32 word) { return chan_->sSettings.adwLog[word]; }

    // The channel's geometry: the camera's whole frame in 8-bit mono
    // (taps sub-buffers of one tap each), a ring of ring buffers; blocking
    // is QVL_ENABLE (copy mode) or QVL_DISABLE. The ring is built as the
    // update cycle builds it, from the settings and their hardware view.
    void Configure(u32 ring, u32 blocking, u32 taps = 1)
    {
        ASSERT_NO_FATAL_FAILURE(Geometry(ring, blocking, taps));
        ASSERT_EQ(Rebuild(), QVL_OK) << Last();
        ASSERT_NE(chan_->psQvkBufferFirst, nullptr);
    }
    // The settings alone.
    void Geometry(u32 ring, u32 blocking, u32 taps = 1)
    {
        const std::pair<u32, u32> settings[] = {
            {QVL_CAM_SRC_DEPTH, 8},           {QVL_ROI_XLENGTH, kWidth},
            {QVL_ROI_YLENGTH, kLines},        {QVL_DST_FORMAT, QVL_DST_FORMAT_MONO8},
            {QVL_ACQ_NUM_IMAGES, ring},       {QVL_ACQ_BLOCKING, blocking},
            {QVL_ACQ_CONTINUOUS, QVL_ENABLE},
        };
        for (const auto& [param, value] : settings) ASSERT_EQ(Set(param, value), QVL_OK) << Last();
        Log(L_HW_DEPTH) = 8;
        Log(L_HW_ROI_XLENGTH) = kWidth;
        Log(L_HW_ROI_YLENGTH) = kLines;
        Log(L_HW_DST_FORMAT) = QVL_DST_FORMAT_MONO8;
        Log(L_HW_HTAP_NUM) = taps;
        Log(L_HW_HTAP_TYPE) = taps > 1 ? QVD_HTAP_PER_BUFFER : Log(L_HW_HTAP_TYPE);
    }
    eStat Rebuild() { return QVD_L2R_RiscCalculate(chan_); }

    // Caller buffers of one frame each, given to the channel by virtual
    // address (the list ends with a null entry).
    void UseCallerBuffers(u32 count)
    {
        callerMemory_.assign(count, std::vector<u8>(kFrameBytes, 0xEE));
        callerList_.assign(count + 1, tQvlBufferEntry{nullptr, nullptr});
        for (u32 i = 0; i < count; ++i) callerList_[i] = {callerMemory_[i].data(), &callerMemory_[i]};
        ASSERT_EQ(Set(QVL_DST_PTR_TYPE, QVL_DST_PTR_USER_VIRT), QVL_OK) << Last();
        ASSERT_EQ(Table()->pfnParameterSet(handle_, QVL_DST_PTRS_VIRT, callerList_.data()), QVL_OK) << Last();
        Log(L_HW_DST_LINE_LENGTH) = kWidth;
        Log(L_BUF_DST_YLENGTH) = kLines;
    }

    // The ring as an acquisition start leaves it, and the channel's DMA
    // engine running from the start record's program.
    void Run()
    {
        {
            QvdRingLock lock(chan_);
            ASSERT_EQ(lock.Status(), QVL_OK);
            QvkBuffInfo* start = chan_->psQvkBufferStart;
            ASSERT_NE(start, nullptr);
            chan_->psQvkBufferNext = chan_->psQvkBufferFill = start;
            start->fFieldOdd = 1;
            chan_->fBuffersValid = 1;
            chan_->dwReadyCountdown = Log(L_BUFFER_READY_COUNT);
        }
        const uint64_t program = chan_->psQvkBufferStart->qwProgramStartPhys;
        RegWrite(Acq::kProgramLow, static_cast<u32>(program));
        RegWrite(Acq::kProgramHigh, static_cast<u32>(program >> 32));
        RegWrite(Acq::kEngine, Acq::kRunBit);
        ASSERT_TRUE(Engine().Running(0));
    }

    void RegWrite(u32 offset, u32 value)
    {
        ASSERT_EQ(QVD_DRV_RegWriteUi32(chan_, offset, value), QVL_OK);
        ASSERT_EQ(QVD_DRV_RegFlush(chan_), QVL_OK);
    }

    Acq& Engine() { return Model(0).Acquisition(); }

    // The camera sends a frame, the engine writes it, and its completion
    // goes through the board's event handling; the frame's number.
    u32 Frame()
    {
        const u32 number = Engine().CameraOf(0).FramesSent();
        EXPECT_EQ(Engine().PushFrame(0), Acq::FrameOutcome::Completed);
        QVD_InterruptHandler(chan_->psQvdBoard->dwDevice, QVL_INTRPT_BUFFER_READY, 0, record_);
        return number;
    }

    // The frame number in the first four bytes of a buffer.
    static u32 Counter(const void* pixels)
    {
        const u8* p = static_cast<const u8*>(pixels);
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
    }

    // Ring record n (1-based).
    QvkBuffInfo* Record(u32 n)
    {
        QvkBuffInfo* b = chan_->psQvkBufferFirst;
        while (b != nullptr && b->qwBufferNumber != n) b = b->psBuffNext;
        return b;
    }
    // The memory a descriptor describes.
    static u8* At(const CdaBuffer* d) { return reinterpret_cast<u8*>(static_cast<uintptr_t>(d->qwAddress)); }
    // A buffer locked for DMA has its scatter-gather list.
    static bool Locked(const CdaBuffer* d) { return d != nullptr && d->psSgList != nullptr; }
    static u32 Number(const QvkBuffInfo* b) { return b != nullptr ? static_cast<u32>(b->qwBufferNumber) : 0; }

    // QVL_BUFFER_GET: the buffer's address and its frame number.
    tQvlBufferEntry Get()
    {
        tQvlBufferEntry entry{};
        EXPECT_EQ(Acquire(QVL_BUFFER_GET, &entry), QVL_OK) << Last();
        return entry;
    }

    hQvl handle_ = 0;
    Qvd* record_ = nullptr;
    QvdChan* chan_ = nullptr;
    Deliveries delivered_;
    std::vector<std::vector<u8>> callerMemory_;
    std::vector<tQvlBufferEntry> callerList_;
};

} // namespace copytest
