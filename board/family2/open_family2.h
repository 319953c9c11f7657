// The second family's open and release: the open selector, the device pair
// and the board's identification at open, the registers written when the
// board is torn down; and the operation table of the two builds.
#pragma once

#include "entry/open_release.h"

namespace qvd2 {

// Board-type word to PCI subsystem id (0xD301 Camera Link, 0xD302
// CoaXPress); false for any other word.
bool QVD_BoardTypeToSubsystem(u32 boardType, u16* subsystem);
// The selector's words as an open request; a refusal is reported to the
// handler (a board number outside 1..7 that is not automatic is refused with
// 2 and no report).
eStat QVD_DecodeSelector(const QvdOpenSelector* selector, tQvlErrHandler handler, QvdOpenRequest* request);

eStat QVD_Open(hQvl* handle, const QvdOpenSelector* selector, ErrInfo** errInfo, tQvlErrHandler handler);

constexpr u32 QVD_FAMILY2_VERSION_REGISTER = 0x4;

} // namespace qvd2

const QvdOperationTableFamily2* QVD_OperationTableFamily2();
