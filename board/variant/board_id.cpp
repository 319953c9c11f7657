// The one source compiled per board library target: its board identifier.
#include "base/board_id.h"
#include "entry/open_release.h"
#include "base/operations.h"
#include "family1/open_family1.h"

#ifndef QVD_BOARD_ID
#error "QVD_BOARD_ID must name the board identifier of this build"
#endif

const u32 g_dwQvdBoardId = QVD_BOARD_ID;

const void* QVD_BuildOperationTable() { return QVD_OperationTable(); }
const QvdFamilyHooks* QVD_BuildFamilyHooks() { return QVD_Family1Hooks(); }
