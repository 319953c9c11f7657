// The mappers of the update cycle: each turns part of a channel's logical
// mirror into bits of the register images, in the order QVD_MapLogToReg
// runs them.
#pragma once

#include "base/qvd_records.h"

eStat QVD_L2R_Firmware(QvdChan* chan);
eStat QVD_MapApiToHw(QvdChan* chan);
eStat QVD_L2R_AcqTrigCtrl(QvdChan* chan);
eStat QVD_L2R_Camera(QvdChan* chan);
eStat QVD_L2R_Comms(QvdChan* chan);
eStat QVD_L2R_DataPath(QvdChan* chan);
eStat QVD_L2R_LutCtrl(QvdChan* chan);
eStat QVD_L2R_Lut(QvdChan* chan);
eStat QVD_L2R_Misc(QvdChan* chan);
eStat QVD_L2R_RoiAndRisc(QvdChan* chan);
eStat QVD_L2R_Io(QvdChan* chan);
eStat QVD_L2R_Exposure(QvdChan* chan);
eStat QVD_MapAHwToApi(QvdChan* chan);

// The LUT memory writer of the write phase.
eStat QVD_UpdateLUT(QvdChan* chan);
