// PCI bus self-tests: walking ones through the bus test register pair, the
// operator's confirmation of what the board detected about its bus and
// chaining jumper, and the bus facts as a number.
#include "self_test.h"

#include "common/err_info.h"
#include "base/board_registers.h"
#include "params/param_ops.h"

namespace {

// Bits of the bus-status register (read back from 0x38).
constexpr u32 kBus66MHz = 0x1;
constexpr u32 kBus3V3 = 0x2;
constexpr u32 kBusMaster = 0x4;
constexpr u32 kBus64Bit = 0x8;

// The bus-status register as the update cycle reads it back.
eStat ReadBusStatus(QvdChan* chan, u32* status)
{
    return QVD_UnderLock<QvdBoardLock>(chan, [&] {
        eStat result = QVD_UpdateQvd(chan, QVD_UPDATE_READ_BACK);
        *status = chan->psQvdBoard->sReadBack.dwBusStatus;
        return result;
    });
}

struct Question {
    const char* caption;
    u32 bit;
    const char* whenSet;
    const char* whenClear;
    const char* failed;
};

constexpr Question kClock = {
    "QVD_TestPciClock", kBus66MHz, "The board has detected a 66MHz capable PCI bus. Is this correct?",
    "The board has detected a 33MHz capable PCI bus. Is this correct?", "PCI clock test failed"};
constexpr Question kVoltage = {
    "QVD_TestPciVio", kBus3V3, "The board has detected a 3V3 signalling PCI bus. Is this correct?",
    "The board has detected a 5V signalling PCI bus. Is this correct?", "PCI voltage level test failed"};
constexpr Question kWidth = {"QVD_TestPciWidth", kBus64Bit, "The board has detected a 64 bit PCI bus. Is this correct?",
                             "The board has detected a 32 bit PCI bus. Is this correct?", "PCI bus width test failed"};
constexpr Question kJumper = {"QVD_TestChainJump", kBusMaster, "The M S jumper is set to Master. Is this correct?",
                              "The M S jumper is set to Slave. Is this correct?",
                              "Master/Slave chaining jumper test failed"};

// Asks the operator to confirm one bit of the bus status.
eStat Confirm(const QvdTestTarget& target, const Question& q)
{
    u32 bus = 0;
    eStat status = ReadBusStatus(target.psQvdChan, &bus);
    if (status != QVL_OK) {
        return status;
    }
    if (QVD_TestYesNo((bus & q.bit) ? q.whenSet : q.whenClear, q.caption)) {
        QVD_TestMessage(q.failed, q.caption);
        return QVL_ERR_OUT_OF_RANGE;
    }
    return QVL_OK;
}

} // namespace

eStat QVD_TestPciWalk(const QvdTestTarget& target)
{
    QvdChan* chan = target.psQvdChan;
    for (u32 bit = 0x80000000u; bit != 0; bit >>= 1) {
        u32 read = 0;
        eStat status = QVD_DRV_RegWriteUi32(chan, QVD_RegOffset(BD_BUS_TEST_WRITE), bit);
        if (status == QVL_OK) {
            status = QVD_DRV_RegReadUi32(chan, QVD_RegOffset(BD_BUS_TEST_READ), &read);
        }
        // A failed access ends the walk: there is no value to compare.
        if (status != QVL_OK) {
            return status;
        }
        if (read != ~bit) {
            QVD_TestMessage("PCI bus walking ones test failed", "QVD_TestPciWalk");
            return QVL_ERR_OUT_OF_RANGE;
        }
    }
    return QVL_OK;
}

eStat QVD_TestPciClock(const QvdTestTarget& target) { return Confirm(target, kClock); }
eStat QVD_TestPciVio(const QvdTestTarget& target) { return Confirm(target, kVoltage); }
eStat QVD_TestPciWidth(const QvdTestTarget& target) { return Confirm(target, kWidth); }
eStat QVD_TestChainJump(const QvdTestTarget& target) { return Confirm(target, kJumper); }

eStat QVD_TestPciGet(const QvdTestTarget& target, u32* result)
{
    if (result == nullptr) {
        return QVD_Fail("QVD_TestPciGet", QVL_ERR_INTERNAL, "NULL result pointer", target.psQvdChan);
    }
    u32 bus = 0;
    eStat status = ReadBusStatus(target.psQvdChan, &bus);
    if (status != QVL_OK) {
        return status;
    }
    *result = ((bus & kBus3V3) ? 0x1u : 0) | ((bus & kBus64Bit) ? 0x2u : 0) | ((bus & kBusMaster) ? 0x4u : 0) |
              ((bus & kBus66MHz) ? 0x8u : 0);
    return QVL_OK;
}
