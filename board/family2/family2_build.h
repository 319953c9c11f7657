// What tells the two second-family builds apart: the CoaXPress build
// (qvlks02x64) and the Camera Link build (qvlks01x64). Defined once per
// library target (board/family2/build/family2_build.cpp).
#pragma once

#include "qvl.h"

struct QvdFamily2Build {
    u32 fCoaxpress;        // 1: the CoaXPress build
    u16 wSubsystemId;      // the boards this build's catalogue serves
    u32 dwImageId;         // firmware id of the build's own image
    u32 dwMinimumFirmware; // older firmware is updated with a warning
};

extern const QvdFamily2Build g_sQvdFamily2Build;
