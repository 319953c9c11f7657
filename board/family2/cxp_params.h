// The second family's parameters: the camera data source (both builds), the
// PCI Express link word, and in the CoaXPress build the three CoaXPress
// modes, their mapping onto the power-over-CoaXPress control word and the
// two select words, and the three read-only CoaXPress statuses built from
// the links' read-back.
#pragma once

#include "base/qvd_records.h"

struct QvdParamRow;

namespace qvd2 {

// The rows this build adds in front of the first family's table (null for
// any other identifier).
const QvdParamRow* QVD_Family2ParamRow(eParam id);
// Gets of the rows above that are answered from the read-back.
eStat QVD_Family2ParamGet(QvdChan* channel, u32 param, void* value);
// The CoaXPress modes' defaults (automatic) in the CoaXPress build.
void QVD_Family2InitLogChannel(QvdChan* channel);

// The family's mappers, run after the camera mapper: the data source, then
// in the CoaXPress build QVD_L2R_Cxp.
eStat QVD_MapFamily2(QvdChan* channel);
eStat QVD_L2R_DataSource(QvdChan* channel);
eStat QVD_L2R_Cxp(QvdChan* channel);

// QVL_PCIE_LINK_INFO from configuration words 0x6C (link capabilities) and
// 0x70 (link control and status): the negotiated link's code in bits 7-0,
// the capability's in bits 15-8, each 4 x width class + speed.
u32 QVD_PcieLinkInfo(u32 capabilities, u32 controlStatus);

// Power-over-CoaXPress control bits of the board's firmware: the one-shot
// trip reset and the force-on bit (0 on firmware without power control).
u32 QVD_PocxpTripResetBit(u32 firmware);
u32 QVD_PocxpForceOnBit(u32 firmware);

} // namespace qvd2
