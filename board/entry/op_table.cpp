// The operation table and the entry export that hands it out. Every slot is
// its operation run inside the library's call guard.
#include "base/board_id.h"
#include "op_table.h"

namespace {

const QvdOperationTable kOperationTable = {
    sizeof(QvdOperationTable),
    QVD_GUARDED_SHARED_SLOTS(QVD_Open, QVD_ParameterSet),
};

static_assert(sizeof(QvdOperationTable) == (1 + QVD_OPERATION_COUNT) * sizeof(void*));

} // namespace

const QvdOperationTable* QVD_OperationTable() { return &kOperationTable; }

eStat QVD_Entry(void** table)
{
    return QVD_Guard([&]() -> eStat {
        if (table == nullptr) {
            return QVL_ERR_INTERNAL;
        }
        *table = const_cast<void*>(QVD_BuildOperationTable());
        return QVL_OK;
    });
}

// The bodies of the exports named in the core library's namespace
// (exports_qvl.cpp).
eStat qvd::QVL_ComParameterGetExport(u32 index, u32 code, u32* result)
{
    return QvdGuarded<qvd::QVL_ComParameterGet>::Call(index, code, result);
}

void qvd::QVL_MemoryFreeAndNullExport(u32 handle, void** pointer)
{
    QvdGuarded<qvd::QVL_MemoryFreeAndNull>::Call(handle, pointer);
}
