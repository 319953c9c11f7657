/*
 * Each of these mappers ignores its channel and returns QVL_OK, so calling one changes no register
 * or setting.
 */
#include "mappers.h"
eStat QVD_L2R_Firmware(QvdChan*) { return QVL_OK; }
eStat QVD_L2R_AcqTrigCtrl(QvdChan*) { return QVL_OK; }
eStat QVD_L2R_Camera(QvdChan*) { return QVL_OK; }
eStat QVD_L2R_Comms(QvdChan*) { return QVL_OK; }
eStat QVD_L2R_Misc(QvdChan*) { return QVL_OK; }
eStat QVD_L2R_Io(QvdChan*) { return QVL_OK; }
eStat QVD_L2R_Exposure(QvdChan*) { return QVL_OK; }
