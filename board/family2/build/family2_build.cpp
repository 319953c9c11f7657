// The one source compiled per second-family library target.
#include "base/board_id.h"
#include "family2/family2_build.h"
#include "family2/open_family2.h"

#ifndef QVD_FAMILY2_COAXPRESS
#error "QVD_FAMILY2_COAXPRESS must say whether this is the CoaXPress build"
#endif

#if QVD_FAMILY2_COAXPRESS
// Each side of the CoaXPress switch gives its own board id and its own QvdFamily2Build record. The
// record's first field is 1 only in the CoaXPress build.
const u32 g_dwQvdBoardId = 0xD302;
const QvdFamily2Build g_sQvdFamily2Build = {1, 0xD302, 0xB0107, 0xA0603};
#else
const u32 g_dwQvdBoardId = 0xD301;
const QvdFamily2Build g_sQvdFamily2Build = {0, 0xD301, 0xA1700, 0xA1500};
#endif

// Both builds hand out the same second-family operation table.
const void* QVD_BuildOperationTable() { return QVD_OperationTableFamily2(); }
