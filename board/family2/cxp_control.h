// The control operations of the second family (operation-table slots
// 21-23): byte-level access to a channel's camera serial link, the frame
// grabber's own registers and the CoaXPress camera's registers.
//
// CoaXPress camera registers are reached through the board's control
// channel, whose registers both channels of a board share:
//
//   0x10008 write  uplink FIFO: one word per write, the first byte in bits 31-24
//   0x1000C write  command word: bits 0-23 byte count, bit 24 write;
//                  0xFF000000 reset
//   0x10010 write  camera register address; the write sends the command
//   0x10030 write  1 clears the acknowledge state
//   0x12008 read   acknowledge code, the code byte in all four bytes
//   0x1200C read   payload length of the acknowledge in bytes
//   0x12010 read   downlink FIFO: one word per read, the first byte in bits 31-24
//   0x12030 read   status: bit 0 set once the acknowledge has arrived
//   0x12034 read   words waiting in the downlink FIFO
//
// Data travels most significant byte first, a short last word too. One
// transaction at a time runs on a board: the board's control-channel lock
// spans it (taken after the board lock, before the register lock).
#pragma once

#include "base/qvd_records.h"

namespace qvd2 {

constexpr u32 QVD_CXP_UPLINK = 0x10008;
constexpr u32 QVD_CXP_COMMAND = 0x1000C;
constexpr u32 QVD_CXP_ADDRESS = 0x10010;
constexpr u32 QVD_CXP_ACK_CLEAR = 0x10030;
constexpr u32 QVD_CXP_ACK_CODE = 0x12008;
constexpr u32 QVD_CXP_PAYLOAD_LENGTH = 0x1200C;
constexpr u32 QVD_CXP_DOWNLINK = 0x12010;
constexpr u32 QVD_CXP_STATUS = 0x12030;
constexpr u32 QVD_CXP_DOWNLINK_COUNT = 0x12034;

constexpr u32 QVD_CXP_WRITE_COMMAND = 0x1000000;
constexpr u32 QVD_CXP_RESET_COMMAND = 0xFF000000;
constexpr u32 QVD_CXP_COUNT_MAX = 0xFFFFFF; // the command word's 24-bit byte count
constexpr u32 QVD_CXP_ACK_READ = 0x00000000;
constexpr u32 QVD_CXP_ACK_WRITE = 0x01010101;
constexpr u32 QVD_CXP_ACK_RESET = 0x03030303;

// Bytes of the acquisition window a board-port access may reach.
constexpr u32 QVD_BOARD_PORT_WINDOW = 0x800000;

// Camera-register transactions on a channel's board, each under the board's
// control-channel lock; failures are reported under function. A read
// delivers at most *count bytes and sets *count to the bytes delivered; a
// time-out gives QVL_ERR_TIMEOUT without a report and *count 0.
eStat QVD_CxpRegisterRead(QvdChan* channel, const char* function, u32 address, u8* buffer, u32* count, u32 timeoutMs);
eStat QVD_CxpRegisterWrite(QvdChan* channel, const char* function, u32 address, const u8* buffer, u32* count,
                           u32 timeoutMs);
eStat QVD_CxpControlReset(QvdChan* channel, const char* function, u32 address, u32 timeoutMs);

// The operations of slots 21-23.
eStat QVD_ControlRead(hQvl handle, eSource source, u32* address, u8* buffer, u32* count, u32 timeoutMs);
eStat QVD_ControlReset(hQvl handle, eSource source, u32* address, u32 timeoutMs);
eStat QVD_ControlWrite(hQvl handle, eDest dest, u32* address, u8* buffer, u32* count, u32 timeoutMs);

} // namespace qvd2
