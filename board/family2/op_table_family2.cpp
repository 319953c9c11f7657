// The operation table of the second-family builds: the twenty operations of
// both families (open takes the selector) and the three control operations.
#include "capture/buffer_lock.h"
#include "base/handle.h"
#include "base/models.h"
#include "entry/op_table.h"
#include "cxp_control.h"
#include "family2_build.h"
#include "firmware_family2.h"
#include "open_family2.h"
#include "params/param_ops.h"
#include "properties_family2.h"

namespace qvd2 {

namespace {

// The firmware update on request: the properties read again, the model
// taken from them and parsed, then the forced update.
eStat FirmwareUpdate(QvdChan* channel)
{
    QvdBoard* board = channel->psQvdBoard;
    if (board->psDevice == nullptr || board->psQvdEnum == nullptr) {
        return QVD_Fail("QVD_ParameterSet", QVL_ERR_HARDWARE_NOT_CONFIGURED, "The board's device is not open", channel);
    }
    char model[QVL_TEXT_SIZE] = "";
    eStat status = qvd2::QVD_FlashReadProp(channel);
    if (status == QVL_OK) status = QVD_PropertyGet(channel, model, "Model");
    if (status == QVL_OK) status = QVD_PropertiesParse(board, channel, model, g_sQvdFamily2Build.fCoaxpress != 0);
    return status != QVL_OK ? status : QVD_UpdateFirmware(channel, model, 1);
}

eStat ParameterSet(hQvl handle, eParam param, void* value)
{
    if ((param & ~(QVL_PARAM_APPLY | QVL_PARAM_FORCE)) != QVL_BOARD_FIRMWARE_UPDATE) {
        return ::QVD_ParameterSet(handle, param, value);
    }
    QvdChan* channel = nullptr;
    eStat status = QVD_ResolveChannel(handle, &channel);
    return status != QVL_OK ? status : QVD_UnderLock<QvdBoardLock>(channel, [&] { return FirmwareUpdate(channel); });
}

const QvdOperationTableFamily2 kOperationTable = {
    sizeof(QvdOperationTableFamily2),   QVD_GUARDED_SHARED_SLOTS(QVD_Open, ParameterSet),
    QvdGuarded<QVD_ControlRead>::Call,  QvdGuarded<QVD_ControlReset>::Call,
    QvdGuarded<QVD_ControlWrite>::Call,
};

static_assert(sizeof(QvdOperationTableFamily2) == (1 + QVD_OPERATION_COUNT_FAMILY2) * sizeof(void*));

} // namespace

} // namespace qvd2

const QvdOperationTableFamily2* QVD_OperationTableFamily2() { return &qvd2::kOperationTable; }
