// Reconfiguration of the board's FPGA from flash or on-board RAM, with the
// saving and restoring of the board's two UARTs around it.
#pragma once

#include "base/qvd_records.h"

struct QvfDesignRegion;

// The guard sequence the FPGA expects in the four reconfiguration byte
// registers from BD_RECONFIG on; the third byte is the mode.
constexpr u8 QVD_RECONFIG_UNLOCK[4] = {0x5A, 0xC3, 0x00, 0x96};

constexpr u32 QVD_RECONFIG_FLASH = 1;
constexpr u32 QVD_RECONFIG_RAM = 2;

// Saved registers of one UART.
struct QvdUartSave {
    u32 dwBase;
    u32 dwLcr, dwMcr, dwIer, dwSpr;
    u32 dwDll, dwDlm;
    u32 adwEnhanced[4]; // XON1, XON2, XOFF1, XOFF2
    u32 dwEfr;
    u32 dwTcr, dwTlr;
};

eStat QVD_UartSave(QvdChan* channel, QvdUartSave* save);
eStat QVD_UartRestore(QvdChan* channel, QvdUartSave* save);
eStat QVD_ReconfigFpga(QvdChan* channel, u32 mode);
eStat QVD_FpgaDesignConfig(QvdChan* channel, const QvfDesignRegion* region, u32 mode);
