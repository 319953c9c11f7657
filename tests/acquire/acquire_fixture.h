// A channel of a simulated Dogwood PE4 board opened for acquisition through
// the operation table, a ring of capture buffers built on it by hand, and
// helpers to read what the board's registers were given.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "acquire.h"
#include "capture_buffers.h"
#include "dma_program.h"
#include "handle.h"
#include "operations.h"
#include "param_ops.h"
#include "platform_clock.h"
#include "sim/board_dma.h"
#include "sim/board_family1_registers.h"
#include "sim/machine.h"

inline constexpr u32 kDogwoodPe4Word = 0xC001F008u | QVD_BOARD_WORD_LOAD_IF_DIFFERENT | 1 |
                                       QVD_BOARD_WORD_CHANNEL_A | QVD_BOARD_WORD_ACQ_ONLY;

// Geometry of the hand-built rings: 8-bit lines of a region at (0, 0).
struct RingShape {
    u32 count = 3;
    u32 width = 64; // bytes per line
    u32 lines = 12;
    bool callerMemory = false;
};

class AcquireBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(qvl::sim::Boot("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\n", &error)) << error;
        // The open's firmware waits pass at once under a moving manual clock;
        // the tests themselves run on the real clock.
        QvlClockUseManual(0);
        std::atomic<bool> opened{false};
        std::thread ticker([&] {
            while (!opened) {
                QvlClockAdvance(50);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        ErrInfo* info = nullptr;
        eStat status = QVD_Open(&handle, kDogwoodPe4Word, &info, nullptr);
        opened = true;
        ticker.join();
        QvlClockUseReal();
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
            // The ring is freed while the device is open: release closes the
            // device before it frees the channel's ring, and lists given back
            // then would stay allocated.
            QVD_Acquire(handle, QVL_ABORT, nullptr);
            if (chan->psQvkBufferFirst != nullptr) {
                QVK_BufferDestroyAll(Device(), chan->psQvkBufferFirst, nullptr);
                chan->psQvkBufferFirst = nullptr;
            }
            QVD_CameraRelease(&handle);
        }
        for (void* block : memory)
            std::free(block);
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

    // A looping ring of library (or caller) buffers, chained from its first
    // record and given to the channel as a geometry build would.
    QvkBuffInfo* BuildRing(const RingShape& shape, u8* caller = nullptr)
    {
        QvkBuffInfo* first = nullptr;
        u32 mode = chan->psQvdBoard->sCaps.dwPciExpress;
        EXPECT_EQ(QVK_BufferCreate(Device(), &first, shape.count, 1, mode, 0, 1, chan->psErrInfo), QVL_OK);
        userEntries.resize(shape.count);
        u32 i = 0;
        for (QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext, ++i) {
            Shape(b, shape);
            if (caller != nullptr) {
                u8* at = caller + size_t(i) * shape.width * shape.lines;
                b->psImage[0]->qwAddress = reinterpret_cast<uintptr_t>(at);
                userEntries[i] = {at, reinterpret_cast<void*>(uintptr_t{100} + i)};
                b->psUserEntry[0] = &userEntries[i];
            }
            EXPECT_EQ(QVK_BufferInit(Device(), b, chan->psErrInfo), QVL_OK) << LastError();
            EXPECT_EQ(QVK_RiscCodeGenerate(Device(), b, chan->psErrInfo), QVL_OK) << LastError();
        }
        QvkBuffInfo* start = nullptr;
        EXPECT_EQ(QVK_RiscCodeChain(Device(), first, &start, 1, 1, chan->psErrInfo), QVL_OK);
        EXPECT_EQ(QVK_RiscCodeFlush(Device(), first, chan->psErrInfo), QVL_OK);
        if (chan->psQvkBufferFirst != nullptr)
            QVK_BufferDestroyAll(Device(), chan->psQvkBufferFirst, nullptr);
        chan->psQvkBufferFirst = first;
        chan->psQvkBufferStart = start;
        chan->dwBuffCount = shape.count;
        return first;
    }

    void Shape(QvkBuffInfo* b, const RingShape& shape)
    {
        b->dwBitsPerPixel = 8;
        b->dwBufferXLength = shape.width;
        b->dwBufferYLength = shape.lines;
        b->dwBytesPerTransfer = 8;
        b->dwRoiXLength = b->dwSegmentXLength = shape.width;
        b->dwRoiYLength = b->dwLinesPerPass = shape.lines;
        b->dwPassCount = 1;
        b->iSegmentLineStep = 1;
        void* offsets = nullptr;
        ASSERT_EQ(CDA_MemoryAlloc(Device(), &offsets, 4, 0, 0), 0u);
        b->pdwPassToPassOffsetY = static_cast<u32*>(offsets);
        b->pdwPassToPassOffsetY[0] = 0;
    }

    static QvkBuffInfo* Nth(QvkBuffInfo* first, u32 n)
    {
        while (n-- > 0 && first != nullptr)
            first = first->psBuffNext;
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
            if (w.offset == offset)
                values.push_back(w.value);
        return values;
    }
    u32 Peek(u32 offset) { return board->Peek(offset); }
    // What a read of the board register gives (hooks and read sides included).
    u32 Read(u32 offset) { return board->Read(offset, 4); }

    // The channel reports acquisition (status register bit 0), as the board
    // does while it captures.
    void ReportAcquiring(bool on) { regs->SetReadValue(0x08, on ? 1 : 0); }

    hQvl handle = 0;
    QvdChan* chan = nullptr;
    std::shared_ptr<qvl::sim::Machine> machine;
    qvl::sim::Family1Board* board = nullptr;
    qvl::sim::Family1Registers* regs = nullptr;
    std::shared_ptr<qvl::sim::BoardDma> dma;
    std::vector<void*> memory;
    std::vector<tQvlBufferEntry> userEntries;
};
