// A board of the simulated machine opened through the device-access layer,
// with board and channel records set up as an open leaves them, so that
// parameters can be set and applied through camera handles.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cda/cda.h"
#include "base/handle.h"
#include "params/lut.h"
#include "base/operations.h"
#include "params/param_ops.h"
#include "serial/comms.h"
#include "common/qvd_memory.h"
#include "common/qvk.h"
#include "capture/ring_rebuild.h"
#include "sim/board_family1_registers.h"
#include "sim/faults.h"
#include "sim/machine.h"
#include "sim_boot.h"

// The machine description given to Booted in SetUp: one board, whose model name matches the
// property text BoardUartLink installs.
inline const char* kOneBoard = "[board0]\nmodel = TW-QVL-DOGWOOD-PE4\ncamera0_timing = manual\n";

// A channel whose serial link is the board's UART, on a board whose property
// block gives the UART crystal; undone at the end of the scope.
class BoardUartLink {
public:
    // Installs a static property block and a UART-mode comms record that lives inside this object,
    // so the link must stay in scope for as long as the channel may use psQvdComms.
    BoardUartLink(QvdBoard& board, QvdChan* chan) : board_(board), chan_(chan)
    {
        static char properties[] = "Model=TW-QVL-DOGWOOD-PE4\nUART Crystal Freq=14745600\n";
        board_.pszPropInternal = properties;
        comms_.dwMode = QVD_COMMS_UART;
        chan_->psQvdComms = &comms_;
    }
    // Sets both pointers back to null, so nothing in the board or channel refers to this object's
    // comms_ after the scope ends; the channel must still exist when this runs.
    ~BoardUartLink()
    {
        chan_->psQvdComms = nullptr;
        board_.pszPropInternal = nullptr;
    }

private:
    QvdBoard& board_;
    QvdChan* chan_;
    QvdComms comms_{};
};

// Each test gets a freshly booted machine, its board opened through CDA, and two cross-linked,
// initialised channels, with the whole record registered at kSlot so that handles from Handle
// reach these objects.
class ParamsBoard : public ::testing::Test {
protected:
    // The board-table slot under which SetUp registers record_ and TearDown clears it; Handle
    // encodes the same slot.
    static constexpr u32 kSlot = 3;

    void SetUp() override
    {
        ASSERT_TRUE(qvltest::Booted(kOneBoard));
        machine = qvl::sim::Current();
        // regs is the register model of the machine's first board, whose write log and read values
        // the tests use.
        regs = qvl::sim::RegistersOf(*machine->Boards()[0]->Family1());
        ASSERT_NE(regs, nullptr);
        CdaOpenRequest request{CDA_OPEN_BY_PCI_ID, 1, 0x0300, 0x10EE, 0x5457, 0x03D0, 0xDA000011u};
        CdaDeviceRecord* record = nullptr;
        ASSERT_EQ(CDA_Open(&board.dwDevice, &request, &record, 4092, nullptr), 0u);
        board.psDevice = record;
        board.dwBoardNumber = kSlot;
        ASSERT_EQ(QVK_MutexCreate(&board.psMutex, "QVD Mutex", nullptr), QVL_OK);
        ASSERT_EQ(QVK_MutexCreate(&board.psCdaMutex, "CDA Mutex", nullptr), QVL_OK);
        // Channel 0 is A and channel 1 is B; B's registers sit 0x100 above A's, so the tests look
        // for B at A's offset plus 0x100, for example TTL inputs at 0x480320 against A's 0x480220.
        for (u32 c = 0; c < 2; ++c) {
            chans[c] = new QvdChan();
            ASSERT_EQ(QVL_ErrInfoCreate(&chans[c]->psErrInfo, nullptr), QVL_OK);
            chans[c]->dwChannel = c;
            chans[c]->psQvdBoard = &board;
            chans[c]->sReg.dwBase = c == 0 ? 0 : 0x100;
            chans[c]->sReg.dwUartBase = c == 0 ? 0x480000 : 0x480100;
            record_.psQvdChan[c] = chans[c];
        }
        chans[0]->psOther = chans[1];
        chans[1]->psOther = chans[0];
        ASSERT_EQ(QVD_InitLogBoard(&board, chans[0]->psErrInfo), QVL_OK);
        ASSERT_EQ(QVD_InitRegBoard(&board, chans[0]->psErrInfo), QVL_OK);
        machine->Boards()[0]->Family1()->Write(0x100, 4, 0x000A0000); // running design's revision
        // Kept equal to the value written to register 0x100 just above;
        // EventCountersCountDownFromZero later rewrites only the register.
        board.sReadBack.dwHwRevision = 0x000A0000;
        board.sCaps.dwPciExpress = 1;
        board.sCaps.dwCameraLink = 1;
        board.sCaps.dwTapWidth = 24;
        board.sCaps.dwBusWidth = 8;
        board.fSysClkRatio = 1.0f;
        for (QvdChan* chan : chans) {
            ASSERT_EQ(QVD_InitLogChannel(chan), QVL_OK);
            ASSERT_EQ(QVD_InitRegChannel(chan), QVL_OK);
        }
        chans[0]->dwState = QVD_CHAN_ACQUISITION; // channel A open for acquisition
        // record_ is completed before QVD_BoardTableSet publishes it, because every call made
        // through Handle finds the board through this slot.
        record_.dwGuardStart = QVD_GUARD_START;
        record_.dwGuardEnd = QVD_GUARD_END;
        record_.psQvdBoard = &board;
        QVD_BoardTableSet(kSlot, &record_);
    }

    // Undoes SetUp in reverse: the slot is cleared first so no handle reaches channels being
    // freed, then each channel's resources go, then the board's LUT buffers, mutexes and device.
    void TearDown() override
    {
        QVD_BoardTableSet(kSlot, nullptr);
        for (QvdChan*& chan : chans) {
            QVD_RingDestroy(chan);
            QVD_DestroyLutLogChannel(chan);
            QVD_BufferListsDestroy(chan);
            QVL_ErrInfoDestroy(&chan->psErrInfo);
            delete chan;
            chan = nullptr;
        }
        QVL_FreeAndNull(&board.pvLutUser);
        QVL_FreeAndNull(&board.pvLutInternal);
        QVK_MutexDestroy(&board.psMutex, nullptr);
        QVK_MutexDestroy(&board.psCdaMutex, nullptr);
        CDA_Close(board.dwDevice);
        // Drops any fault a test armed and did not clear, and releases the fixture's share of the
        // machine before Shutdown.
        qvl::sim::ClearFaults();
        machine.reset();
        qvl::sim::Shutdown();
    }

    static hQvl Handle(u32 channel) { return QVD_MakeHandle(kSlot, channel, false); }

    eStat SetValue(u32 param, u32 value, u32 channel = 0) { return QVD_ParameterSet(Handle(channel), param, &value); }
    eStat Apply(u32 channel = 0)
    {
        // Setting QVL_DUMMY_PARAM with the apply flag and no value runs an update cycle without
        // changing any parameter.
        return QVD_ParameterSet(Handle(channel), QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr);
    }
    u32 Get(u32 param, u32 channel = 0, eStat expected = QVL_OK)
    {
        u32 value = 0;
        // EXPECT rather than ASSERT: a wrong status is recorded with the parameter shown in hex,
        // and whatever value was left, 0 if none, is still returned.
        EXPECT_EQ(QVD_ParameterGet(Handle(channel), param, &value), expected) << std::hex << param;
        return value;
    }
    std::string LastError(u32 channel = 0) { return chans[channel]->psErrInfo->szLastText; }
    u32 Log(u32 word, u32 channel = 0) { return chans[channel]->sSettings.adwLog[word]; }

    // Offsets of the writes since the last clear, in order.
    std::vector<u32> WrittenOffsets()
    {
        std::vector<u32> offsets;
        for (const auto& w : regs->Writes()) offsets.push_back(w.offset);
        return offsets;
    }
    // The last value written to offset since the last clear; false if none.
    bool LastWrite(u32 offset, u32& value)
    {
        // Walks the log from its newest end, so the first match is the last write.
        auto writes = regs->Writes();
        for (auto it = writes.rbegin(); it != writes.rend(); ++it)
            if (it->offset == offset) {
                value = it->value;
                return true;
            }
        return false;
    }
    u32 Count(u32 offset)
    {
        auto offsets = WrittenOffsets();
        return static_cast<u32>(std::count(offsets.begin(), offsets.end(), offset));
    }

    std::shared_ptr<qvl::sim::Machine> machine;
    qvl::sim::Family1Registers* regs = nullptr;
    QvdBoard board{};
    QvdChan* chans[2] = {};
    Qvd record_{};
};
