// Dialogs of the self-tests and the bus facts they read.
#include "self_test.h"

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
