// Dialogs of the self-tests, the bus facts they read and the port control
// they put back.
#include "self_test.h"
#include "base/lock_asserts.h"

#include "base/board_registers.h"
#include "flash/flash.h"
#include "params/param_ops.h"

void QVD_TestMessage(const char* text, const char* caption) { MessageBoxA(nullptr, text, caption, MB_OK); }

bool QVD_TestYesNo(const char* text, const char* caption)
{
    return MessageBoxA(nullptr, text, caption, MB_YESNO | MB_ICONQUESTION) == IDNO;
}

u32 QVD_TestBusInfo(QvdChan* chan)
{
    u32 info = 0;
    return QVD_ParameterGetOn(chan, QVL_BOARD_BUS_INFO, &info) == QVL_OK ? info : 0;
}

eStat QVD_TestPortRestore(QvdChan* chan)
{
    QVD_AssertBoardLockHeld(chan);
    QvdBoard* board = chan->psQvdBoard;
    // Writes still queued after a failed access go first, so that the
    // restore is not refused for want of room in the register list.
    QVD_DRV_RegFlush(chan);
    board->sRegShadow[BR_LUT_CONTROL] = ~board->sReg[BR_LUT_CONTROL];
    eStat status = QVD_FlashControlRestore(chan);
    if (status == QVL_OK) {
        status = QVD_DRV_RegFlush(chan);
    }
    if (status == QVL_OK) {
        board->sRegShadow[BR_LUT_CONTROL] = board->sReg[BR_LUT_CONTROL];
    }
    return status;
}
