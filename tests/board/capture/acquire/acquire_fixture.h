// A channel of a simulated Dogwood PE4 board opened for acquisition through
// the operation table, a ring of capture buffers built on it by hand, and
// helpers to read what the board's registers were given.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/acquire.h"
#include "capture/capture_buffers.h"
#include "capture/dma_program.h"
#include "base/handle.h"
#include "base/operations.h"
#include "params/param_ops.h"
#include "clock_ticker.h"
#include "platform_clock.h"
#include "sim/board_dma.h"
#include "sim/board_family1_registers.h"
#include "sim/machine.h"
#include "sim_boot.h"

inline constexpr u32 kLibraryMemory = 0xC0022701; // QVL_DST_PTR_TYPE values
inline constexpr u32 kCallerVirtual = 0xC0022702;
// The simulated camera's frame, which the camera's active area covers.
inline constexpr u32 kCameraWidth = 640;
inline constexpr u32 kCameraHeight = 480;

inline constexpr u32 kDogwoodPe4Word =
    0xC001F008u | QVD_BOARD_WORD_LOAD_IF_DIFFERENT | 1 | QVD_BOARD_WORD_CHANNEL_A | QVD_BOARD_WORD_ACQ_ONLY;

// Geometry of the rings: 8-bit lines of a region at (0, 0).
struct RingShape {
    u32 count = 3;
    u32 width = 64; // bytes per line
    u32 lines = 12;
};

class AcquireBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qvltest::Booted("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\ncamera0_timing = manual\n"));
        // The open's firmware waits pass at once under a moving manual clock;
        // the tests themselves run on the real clock.
        ErrInfo* info = nullptr;
        eStat status = QVL_OK;
        {
            qvltest::ClockTicker ticker(0);
            status = QVD_Open(&handle, kDogwoodPe4Word, &info, nullptr);
        }
        ASSERT_EQ(status, QVL_OK);
        ASSERT_EQ(QVD_hQvl2psQvdChan(handle, &chan), QVL_OK);
        machine = qvl::sim::Current();
        board = machine->Boards()[0]->Family1();
        regs = qvl::sim::RegistersOf(*board);
        dma = qvl::sim::BoardDma::Of(*machine->Boards()[0]);
        ASSERT_NE(dma, nullptr);
        ASSERT_EQ(SetValue(QVL_ACQ_BLOCKING, QVL_DISABLE), QVL_OK);
    }

    void TearDown() override
    {
        if (handle != 0) {
            QVD_CameraRelease(&handle); // aborts, frees the ring
        }
        for (void* block : memory) std::free(block);
        dma.reset();
        machine.reset();
        qvl::sim::Shutdown();
    }

    eStat Acquire(eAcq command, void* argument = nullptr) { return QVD_Acquire(handle, command, argument); }
    eStat SetValue(u32 param, u32 value) { return QVD_ParameterSet(handle, param, &value); }
    u32 Device() const { return chan->psQvdBoard->dwDevice; }
    std::string LastError() const { return chan->psErrInfo->szLastText; }
    bool Reported(const std::string& text) const { return LastError().find(text) != std::string::npos; }

    // Page-aligned memory freed at tear-down.
    u8* Memory(size_t bytes)
    {
        void* block = std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096);
        memory.push_back(block);
        return static_cast<u8*>(block);
    }

    // A looping ring of library buffers (or of the caller's memory, given
    // as a virtual list whose entries carry the contexts 100, 101, ...),
    // built by a parameter apply as an application builds it. The channel
    // keeps a copy of the list: the records point into that copy.
    QvkBuffInfo* BuildRing(const RingShape& shape, u8* caller = nullptr)
    {
        EXPECT_EQ(SetValue(QVL_CAM_ACTIVE_XLENGTH, std::max(shape.width, kCameraWidth)), QVL_OK) << LastError();
        EXPECT_EQ(SetValue(QVL_CAM_ACTIVE_YLENGTH, std::max(shape.lines, kCameraHeight)), QVL_OK) << LastError();
        EXPECT_EQ(SetValue(QVL_ROI_XLENGTH, shape.width), QVL_OK) << LastError();
        EXPECT_EQ(SetValue(QVL_ROI_YLENGTH, shape.lines), QVL_OK) << LastError();
        EXPECT_EQ(SetValue(QVL_ACQ_NUM_IMAGES, shape.count), QVL_OK) << LastError();
        if (caller != nullptr) {
            std::vector<tQvlBufferEntry> list;
            for (u32 i = 0; i < shape.count; ++i)
                list.push_back(
                    {caller + size_t(i) * shape.width * shape.lines, reinterpret_cast<void*>(uintptr_t{100} + i)});
            list.push_back({nullptr, nullptr});
            EXPECT_EQ(QVD_ParameterSet(handle, QVL_DST_PTRS_VIRT, list.data()), QVL_OK) << LastError();
            EXPECT_EQ(SetValue(QVL_BUF_DST_XLENGTH, shape.width), QVL_OK) << LastError();
            EXPECT_EQ(SetValue(QVL_BUF_DST_YLENGTH, shape.lines), QVL_OK) << LastError();
        }
        EXPECT_EQ(SetValue(QVL_DST_PTR_TYPE, caller != nullptr ? kCallerVirtual : kLibraryMemory), QVL_OK);
        EXPECT_EQ(QVD_ParameterSet(handle, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr), QVL_OK) << LastError();
        EXPECT_EQ(chan->dwBuffCount, shape.count);
        EXPECT_EQ(chan->psQvkBufferStart, chan->psQvkBufferFirst);
        return chan->psQvkBufferFirst;
    }

    static QvkBuffInfo* Nth(QvkBuffInfo* first, u32 n)
    {
        while (n-- > 0 && first != nullptr) first = first->psBuffNext;
        return first;
    }

    // The frame counter the camera put in the first bytes of a buffer.
    static u32 FrameIn(const QvkBuffInfo* b)
    {
        u32 counter = 0;
        std::memcpy(&counter, reinterpret_cast<const void*>(b->psImage[0]->qwAddress), 4);
        return counter;
    }

    // Register writes since the last clear, in order.
    std::vector<qvl::sim::RegisterWrite> Writes() { return regs->Writes(); }
    std::vector<u32> ValuesWritten(u32 offset)
    {
        std::vector<u32> values;
        for (const auto& w : regs->Writes())
            if (w.offset == offset) values.push_back(w.value);
        return values;
    }
    u32 Peek(u32 offset) { return board->Peek(offset); }
    // What a read of the board register gives (hooks and read sides included).
    u32 Read(u32 offset) { return board->Read(offset, 4); }

    hQvl handle = 0;
    QvdChan* chan = nullptr;
    std::shared_ptr<qvl::sim::Machine> machine;
    qvl::sim::Family1Board* board = nullptr;
    qvl::sim::Family1Registers* regs = nullptr;
    std::shared_ptr<qvl::sim::BoardDma> dma;
    std::vector<void*> memory;
};
