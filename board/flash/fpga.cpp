// FPGA reconfiguration and the UART save and restore around it.
//
// The board UARTs are 16C752-style: line control 0xBF opens the enhanced
// bank (feature register at +8, XON/XOFF characters at +16..+28), bit 7 of
// line control otherwise opens the divisor latch (+0, +4), and the
// transmission-control and trigger-level registers appear at +24 and +28 of
// the general bank while modem-control bit 6 and feature bit 4 are set. The
// save and restore reach every register in its own bank.
#include "fpga.h"

#include "base/board_registers.h"
#include "cda/cda.h"
#include "common/err_info.h"
#include "firmware_catalogue.h"
#include "flash.h"
#include "base/settings.h"
#include "serial/comms.h"
#include "common/qvk.h"

namespace {

// UART registers from the start of the channel's UART block.
// (The FPGA reload is the first family's: its map gives the offsets.)
template <typename Reg> constexpr u32 UartOffset(Reg reg)
{
    // A register's offset within one UART is its offset in the first family's map minus the UART
    // block's offset, so base plus this offset reaches that register in the UART whose block
    // starts at base.
    return QVD_RegOffsetIn(QvdRegFamily::First, reg) - QVD_RegOffsetIn(QvdRegFamily::First, CD_UART_BLOCK);
}
constexpr u32 kIer = UartOffset(CR_UART_IER), kEfr = UartOffset(CR_UART_EFR), kLcr = UartOffset(CR_UART_LCR);
constexpr u32 kMcr = UartOffset(CR_UART_MCR), kTcr = UartOffset(CR_UART_TCR), kTlr = UartOffset(CR_UART_TLR);
constexpr u32 kSpr = UartOffset(CD_UART_SPR), kDll = UartOffset(CR_UART_DLL), kDlm = UartOffset(CR_UART_DLH);
constexpr u32 kXon1 = UartOffset(CR_UART_XON1); // the four flow-control characters, bank 0xBF
constexpr u32 kEnhancedBank = 0xBF;
// These are milliseconds: the wait for the serial lock, the pause after the unlock sequence, and
// the pause after each failed restore try. Five tries give up to 2500 ms of pauses.
constexpr u32 kSerialLockMs = 5000;
constexpr u32 kReloadWaitMs = 1000;
constexpr u32 kRestoreRetryMs = 500;
constexpr u32 kRestoreTries = 5;

// Register accesses of one UART that stop at the first failure.
class UartAccess {
public:
    // An access runs only while every earlier one succeeded. After a failure, reads leave their
    // targets as they were, writes are skipped, and Status gives that first failure.
    UartAccess(QvdChan* channel, u32 base) : channel_(channel), base_(base) { }
    void Read(u32 offset, u32* value)
    {
        if (status_ == QVL_OK) {
            status_ = QVD_DRV_RegReadUi32(channel_, base_ + offset, value);
        }
    }
    void Write(u32 offset, u32 value)
    {
        if (status_ == QVL_OK) {
            status_ = QVD_DRV_RegWriteUi32(channel_, base_ + offset, value);
        }
    }
    eStat Status() const { return status_; }

private:
    QvdChan* channel_;
    u32 base_;
    eStat status_ = QVL_OK;
};

// Runs body under the channel's serial lock.
template <typename Body> eStat UnderSerialLock(QvdChan* channel, Body body)
{
    // A channel without a comms record passes a null lock, and body goes through QVK_UnderMutex
    // with a 5000 ms wait.
    QvkMutexInfo* lock = channel->psQvdComms != nullptr ? channel->psQvdComms->psMutex : nullptr;
    return QVK_UnderMutex(lock, kSerialLockMs, channel->psErrInfo, body);
}

} // namespace

// Reads the general bank first, under the UART's own line control, then opens each hidden bank in
// turn. At the end it writes back the saved modem control, feature and line control, so the UART
// is left in the bank it was found in.
eStat QVD_UartSave(QvdChan* channel, QvdUartSave* s)
{
    return UnderSerialLock(channel, [&] {
        UartAccess u(channel, s->dwBase);
        u.Read(kLcr, &s->dwLcr);
        u.Read(kMcr, &s->dwMcr);
        u.Read(kIer, &s->dwIer);
        u.Read(kSpr, &s->dwSpr);
        // Bit 7 opens the divisor latch, so the two divisor bytes are read at +0 and +4 in place
        // of the general registers there.
        u.Write(kLcr, s->dwLcr | 0x80);
        u.Read(kDll, &s->dwDll);
        u.Read(kDlm, &s->dwDlm);
        // Line control 0xBF opens the enhanced bank, and the four flow-control characters are read
        // at 4-byte steps from kXon1.
        u.Write(kLcr, kEnhancedBank);
        u.Read(kEfr, &s->dwEfr);
        for (u32 k = 0; k < 4; ++k) {
            u.Read(kXon1 + 4 * k, &s->adwEnhanced[k]);
        }
        // Feature bit 4 must be set while the enhanced bank is still open; together with
        // modem-control bit 6 it makes the registers at +24 and +28 readable.
        u.Write(kEfr, s->dwEfr | 0x10);
        // This returns to the general bank with the divisor latch closed, so the next write
        // reaches modem control.
        u.Write(kLcr, s->dwLcr & ~0x80u);
        u.Write(kMcr, s->dwMcr | 0x40);
        u.Read(kTcr, &s->dwTcr);
        u.Read(kTlr, &s->dwTlr);
        // The two enabling bits are undone in reverse order: modem control first, then the feature
        // register through the enhanced bank. Line control comes last because it also selects the
        // bank.
        u.Write(kMcr, s->dwMcr);
        u.Write(kLcr, kEnhancedBank);
        u.Write(kEfr, s->dwEfr);
        u.Write(kLcr, s->dwLcr);
        return u.Status();
    });
}

// The hidden banks are written first, each opened as in the save, and the general registers last.
// Line control gets its saved value only at the very end, because each earlier step uses it to
// choose a bank.
eStat QVD_UartRestore(QvdChan* channel, QvdUartSave* s)
{
    return UnderSerialLock(channel, [&] {
        UartAccess u(channel, s->dwBase);
        u.Write(kLcr, kEnhancedBank);
        // Feature bit 4 stays set until the transmission-control and trigger-level writes are
        // done; the saved feature value goes back only afterwards.
        u.Write(kEfr, s->dwEfr | 0x10);
        for (u32 k = 0; k < 4; ++k) {
            u.Write(kXon1 + 4 * k, s->adwEnhanced[k]);
        }
        u.Write(kLcr, s->dwLcr & ~0x80u);
        u.Write(kMcr, s->dwMcr | 0x40);
        u.Write(kTcr, s->dwTcr);
        u.Write(kTlr, s->dwTlr);
        u.Write(kMcr, s->dwMcr);
        // With the divisor latch open, the saved divisor bytes go to +0 and +4.
        u.Write(kLcr, s->dwLcr | 0x80);
        u.Write(kDll, s->dwDll);
        u.Write(kDlm, s->dwDlm);
        u.Write(kLcr, kEnhancedBank);
        u.Write(kEfr, s->dwEfr);
        u.Write(kLcr, s->dwLcr & ~0x80u);
        // Interrupt enable and scratchpad are written with the latch closed, so they do not land
        // in the divisor.
        u.Write(kIer, s->dwIer);
        u.Write(kSpr, s->dwSpr);
        u.Write(kLcr, s->dwLcr);
        eStat status = u.Status();
        // The writes are flushed only when all of them succeeded; otherwise the first failing
        // write's status is returned.
        return status != QVL_OK ? status : QVD_DRV_RegFlush(channel);
    });
}

namespace {

eStat EventsEnable(QvdChan* channel, u32 enable)
{
    // Any nonzero result is reported under QVD_ReconfigFpga's name and returned as
    // QVL_ERR_SYSTEM_CALL_FAILED.
    if (CDA_DeviceControl(channel->psQvdBoard->dwDevice, CDA_CTRL_EVENT_ENABLE, &enable) != 0) {
        QVL_ErrReport("QVD_ReconfigFpga", QVL_ERR_SYSTEM_CALL_FAILED, "CDA_DeviceControl : failed to switch events",
                      channel->psErrInfo);
        return QVL_ERR_SYSTEM_CALL_FAILED;
    }
    return QVL_OK;
}

eStat WriteUnlockSequence(QvdChan* channel, u32 mode)
{
    eStat status = QVL_OK;
    // The four byte registers are written in order and the loop stops at the first failure. The
    // mode replaces the third byte, so mode 2 sends 0x5A, 0xC3, 0x02, 0x96.
    for (u32 k = 0; k < 4 && status == QVL_OK; ++k) {
        u32 byte = k == 2 ? mode : QVD_RECONFIG_UNLOCK[k];
        status = QVD_DRV_RegWriteUi8(channel, QVD_RegOffset(BD_RECONFIG) + k, byte);
    }
    // This function flushes only after all four bytes were written, never after a partial
    // sequence.
    return status != QVL_OK ? status : QVD_DRV_RegFlush(channel);
}

eStat RestoreConfiguration(QvdChan* channel)
{
    eStat status = QVL_OK;
    // The device control call gets up to five tries, with a 500 ms pause after each failure, the
    // last one included. The last try's status is returned.
    for (u32 tries = 0; tries < kRestoreTries; ++tries) {
        status = QVK_DeviceControl(channel->psQvdBoard->dwDevice, 0, nullptr, channel->psErrInfo);
        if (status == QVL_OK) {
            break;
        }
        Sleep(kRestoreRetryMs);
    }
    return status;
}

} // namespace

// The first failing step is returned, even when later steps succeed; a UART
// whose save failed is not restored.
eStat QVD_ReconfigFpga(QvdChan* channel, u32 mode)
{
    // Only modes 0 to 2 pass. A null channel or a higher mode returns before events are touched.
    if (channel == nullptr || mode >= 3) {
        return QVL_ERR_INTERNAL;
    }
    // Events are switched off before the UARTs are saved and switched back on as the last step.
    // Every later step runs even when this one fails.
    eStat first = EventsEnable(channel, 0);
    // Only the first failure is kept, so a later failure never hides the step that failed first.
    auto note = [&first](eStat status) {
        if (first == QVL_OK) {
            first = status;
        }
    };
    constexpr u32 kUartA = QVD_RegOffsetIn(QvdRegFamily::First, CD_UART_BLOCK);
    // Each save record starts with its UART block base: channel 0's is at the first family's UART
    // block, and channel 1's is QVD_CHANNEL_SPAN further on.
    QvdUartSave saves[QVD_CHANNELS] = {{kUartA, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
                                       {kUartA + QVD_CHANNEL_SPAN, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}};
    eStat saved[QVD_CHANNELS];
    for (u32 c = 0; c < QVD_CHANNELS; ++c) {
        saved[c] = QVD_UartSave(ChannelOf(channel, c), &saves[c]);
        note(saved[c]);
    }
    // The unlock sequence is written even when a save failed, but only its success starts the 1000
    // ms wait.
    eStat unlock = WriteUnlockSequence(channel, mode);
    note(unlock);
    if (unlock == QVL_OK) {
        Sleep(kReloadWaitMs);
    }
    // The device control restore runs whether or not the unlock succeeded.
    note(RestoreConfiguration(channel));
    for (u32 c = 0; c < QVD_CHANNELS; ++c) {
        // A UART whose save failed is left untouched, so its partly filled record is never written
        // back.
        if (saved[c] == QVL_OK) {
            note(QVD_UartRestore(ChannelOf(channel, c), &saves[c]));
        }
    }
    note(EventsEnable(channel, 1));
    return first;
}

namespace {

constexpr const char* kDesignConfig = "QVD_FpgaDesignConfig";
constexpr u32 kRamWindowIndex = 0x10000;

// Writes the design into on-board RAM, as many bytes per register as the
// board has lanes.
eStat LoadIntoRam(QvdChan* channel, const QvfDesignRegion* region)
{
    QvdBoard* board = channel->psQvdBoard;
    u32 lanes = board->sCaps.dwLaneCount;
    // This is the number of bytes per RAM write: the lane count when it is 1, 2 or 4, otherwise 1.
    u32 width = (lanes == 1 || lanes == 2 || lanes == 4) ? lanes : 1;
    // The shadow is set to the complement of the register, so the two differ in every bit. They
    // are made equal again only after a load whose writes all succeeded.
    board->sRegShadow[BR_LUT_CONTROL] = ~board->sReg[BR_LUT_CONTROL];
    // Which mode value is used depends only on whether the board has four lanes.
    eStat status = QVD_LutModeChange(channel, lanes == 4 ? 570 : 58);
    QvdFlashWindow window(channel);
    if (status == QVL_OK) {
        // Start writes the page register whatever the window last held, so the first write goes to
        // page 0.
        status = window.Start(0);
    }
    // Only whole words are written: with 4 lanes and dwSize 10, two words are written and the last
    // 2 bytes are left out.
    for (u32 n = 0; status == QVL_OK && n < region->dwSize / width; ++n) {
        u32 value = 0;
        for (u32 k = 0; k < width; ++k) {
            // Bytes are packed lowest first, so image bytes 0x11 and 0x22 with width 2 make the
            // word 0x2211.
            value |= static_cast<u32>(region->pbImage[n * width + k]) << (8 * k);
        }
        // Word n goes to window index 0x10000 + n, which stays in page 0 while n is below
        // 0x1F0000.
        status = window.Write(kRamWindowIndex + n, value);
    }
    // Flash control is restored whether or not the load worked, and its status replaces only a
    // successful load's status.
    eStat restore = QVD_FlashControlRestore(channel);
    if (status == QVL_OK) {
        board->sRegShadow[BR_LUT_CONTROL] = board->sReg[BR_LUT_CONTROL];
        status = restore;
    }
    if (status == QVL_OK) {
        status = QVD_ReconfigFpga(channel, QVD_RECONFIG_RAM);
    }
    // A run where every step succeeds returns QVL_ERR_ZBT_RECONFIGURATION, not QVL_OK; an earlier
    // failure returns its own code.
    return status != QVL_OK ? status : eStat{QVL_ERR_ZBT_RECONFIGURATION};
}

// Writes one design byte into flash and waits for it.
eStat ProgramDesignByte(QvdChan* channel, u32 address, u8 byte)
{
    // For each byte: mode change with 6, command 0x40 at the byte's address, the byte written,
    // mode change with 4, a wait while busy, then a read of address 0.
    eStat status = QVD_LutModeChange(channel, 6);
    if (status == QVL_OK) {
        status = QVD_FlashCommand(channel, address, 0x40);
    }
    if (status == QVL_OK) {
        status = QVD_FlashWriteUi8(channel, address, byte);
    }
    if (status == QVL_OK) {
        status = QVD_LutModeChange(channel, 4);
    }
    if (status == QVL_OK) {
        status = QVD_IntelWaitNotBusy(channel);
    }
    u8 value = 0;
    if (status == QVL_OK) {
        status = QVD_FlashReadUi8(channel, 0, &value);
    }
    // A value other than 0x80 at address 0 is reported as a hardware problem; a failing read
    // returns its own status instead.
    if (status == QVL_OK && value != 0x80) {
        QVL_ErrReport(kDesignConfig, QVL_ERR_HARDWARE_PROBLEM, "Failed to write to flash - is the flash jumper fitted?",
                      channel->psErrInfo);
        return QVL_ERR_HARDWARE_PROBLEM;
    }
    return status;
}

// Writes the design into flash block by block, verifies it and reloads the
// FPGA from flash.
eStat WriteIntoFlash(QvdChan* channel, const QvfDesignRegion* region)
{
    u16 id = 0;
    eStat status = QVD_FlashReadID(channel, &id);
    if (status != QVL_OK) {
        return status;
    }
    // The flash id must be found in the device table, because its row supplies the block layout
    // for the block checks and erases.
    const FlashDeviceRow* row = QVD_FlashDeviceFind(id);
    if (row == nullptr) {
        QVL_ErrReport(kDesignConfig, QVL_ERR_HARDWARE_PROBLEM, "Unrecognised flash device detected",
                      channel->psErrInfo);
        return QVL_ERR_HARDWARE_PROBLEM;
    }
    for (u32 k = 0; status == QVL_OK && k < region->dwSize; ++k) {
        u32 address = region->dwFlashOffset + k;
        // The first byte always erases its block. Each later byte compares its address with the
        // previous one and erases only on entering a new block, so each block is erased once.
        u32 isNew = 1;
        if (k != 0) {
            status = QVD_FlashNewBlock(channel, address - 1, address, &isNew, row);
        }
        if (status == QVL_OK && isNew) {
            status = QVD_FlashEraseBlock(channel, address, row);
        }
        if (status == QVL_OK) {
            status = ProgramDesignByte(channel, address, region->pbImage[k]);
        }
    }
    // Flash control is restored even when programming failed, and its status counts only when
    // programming succeeded.
    eStat restore = QVD_FlashControlRestore(channel);
    if (status == QVL_OK) {
        status = restore;
    }
    if (status == QVL_OK) {
        // Verify and reload run only after a fully successful write, and a successful reload
        // returns QVL_ERR_FLASH_RECONFIGURATION.
        status = QVD_FlashVerify(channel, region);
    }
    if (status == QVL_OK) {
        status = QVD_ReconfigFpga(channel, QVD_RECONFIG_FLASH);
    }
    return status != QVL_OK ? status : eStat{QVL_ERR_FLASH_RECONFIGURATION};
}

} // namespace

eStat QVD_FpgaDesignConfig(QvdChan* channel, const QvfDesignRegion* region, u32 mode)
{
    // Mode 0 loads RAM and mode 1 writes flash. These differ from the QVD_RECONFIG_ values, which
    // use 1 for flash and 2 for RAM.
    if (mode == 0) {
        return LoadIntoRam(channel, region);
    }
    if (mode == 1) {
        return WriteIntoFlash(channel, region);
    }
    QVL_ErrReport(kDesignConfig, QVL_ERR_INTERNAL, "Unknown FPGA Reconfiguration Mode", channel->psErrInfo);
    return QVL_ERR_INTERNAL;
}
