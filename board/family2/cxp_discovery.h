// CoaXPress link discovery and bit rate of the CoaXPress build: which links
// take part (discovery control and link map of each link) and the bit rate
// the links and the camera run at (each link's SerDes code and the camera's
// ConnectionConfig, written over the control channel).
//
//   0x11000 + n * 0x200000  discovery control of link n: 0 free, 3 used by a
//                           fixed set-up, 1 held while the bit rate changes
//   0x11008 + n * 0x200000  link map of link n: 12 the control link 0, 8 a
//                           further link of a fixed set-up
//   0x1100C + 8n (read)     discovery status: bits 0-1 discovered, bit 2 the
//                           master link
//   0x13000 + 4n            SerDes bit-rate code of link n
//
// The set-ups and the bit-rate change read the links' state themselves
// before they act. Each ends with a 400 ms pause for the links to settle,
// taken on the platform clock; a caller that holds the board lock (the
// update cycle's write phase) has it taken once the lock is given back.
#pragma once

#include "base/qvd_records.h"
#include "base/value_words.h"

namespace qvd2 {

// The CoaXPress mode words the routines apply.
struct QvdCxpModes {
    u32 dwDiscovery; // QVD_CXP_DISCOVERY_*
    u32 dwBitRate;   // QVD_CXP_BITRATE_AUTO, or CXP-1 .. CXP-6
};

constexpr u32 QVD_CXP_LINKS = 4;
constexpr u32 QVD_CXP_CONNECTION_CONFIG = 0x4014; // the camera's bootstrap register
constexpr u32 QVD_CXP_CAMERA_TIMEOUT_MS = 1000;
constexpr u32 QVD_CXP_SETTLE_MS = 400;

eStat QVD_SetCxpDiscoveryCtrl(QvdChan* channel, u32 link, u32 value);
eStat QVD_SetCxpDiscoveryLinkMap(QvdChan* channel, u32 link, u32 value);
eStat QVD_SetCxpSerDesBitRate(QvdChan* channel, u32 link, u32 code);

// The set-up of modes.dwDiscovery, then the pause.
eStat QVD_SetCxpDiscovery(QvdChan* channel, const QvdCxpModes& modes);
eStat QVD_SetCxpDiscovery1X(QvdChan* channel, const QvdCxpModes& modes);
eStat QVD_SetCxpDiscovery2X(QvdChan* channel, const QvdCxpModes& modes);
eStat QVD_SetCxpDiscovery4X(QvdChan* channel, const QvdCxpModes& modes);
// modes.dwBitRate on the camera and every link of the set-up; nothing in
// automatic mode.
eStat QVD_SetCxpBitRate(QvdChan* channel, const QvdCxpModes& modes);

} // namespace qvd2
