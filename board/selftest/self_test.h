// The board self-tests behind QVD_Test: one routine per selector, each run
// on the channel the camera handle names, returning 0 when the board passed,
// 13 when it failed a check or the operator answered No, and the status of a
// step that could not run otherwise. Dialogs are plain message boxes without
// an owner, captioned with the routine's name; they block the calling thread.
#pragma once

#include "base/qvd_records.h"

// The channel a test runs on, decoded once from its handle.
struct QvdTestTarget {
    Qvd* psQvd;
    QvdChan* psQvdChan;
};

// PCI bus: walking ones through the test register pair, the bus questions
// and the bus facts (test_pci.cpp).
eStat QVD_TestPciWalk(const QvdTestTarget& target);
eStat QVD_TestPciVio(const QvdTestTarget& target);
eStat QVD_TestPciWidth(const QvdTestTarget& target);
eStat QVD_TestPciClock(const QvdTestTarget& target);
eStat QVD_TestChainJump(const QvdTestTarget& target);
eStat QVD_TestPciGet(const QvdTestTarget& target, u32* result);

// Checksums of the flash's factory and user regions (test_flash.cpp).
eStat QVD_TestFlash(const QvdTestTarget& target);

// On-board RAM: data bus and every word (test_ram.cpp).
eStat QVD_TestZbt(const QvdTestTarget& target);
// True when the location holds expected under mask, at the first read or
// at a second one; *read receives the last value read. A failed read ends
// the check with its status in *status (and false).
bool QVD_TestZbtVerify(QvdChan* chan, u32 offset, u32 expected, u32* read, u32 mask, eStat* status);

// Output walks watched on the test box's LEDs (test_io_walks.cpp).
eStat QVD_TestTtlWalk(const QvdTestTarget& target);
eStat QVD_TestLvdsWalk(const QvdTestTarget& target);
eStat QVD_TestOptoWalk(const QvdTestTarget& target);

// The camera data path against the test box's pattern (test_datapath.cpp).
eStat QVD_TestDataPath(const QvdTestTarget& target);
eStat QVD_RGBDataTest(const QvdTestTarget& target, u32 depth);
void QVD_EventCallback(hQvl handle, u32 events, void* context);

// Dialogs and helpers the tests share (test_common.cpp).
// Shows text with an OK button.
void QVD_TestMessage(const char* text, const char* caption);
// Asks a Yes/No question; true when the operator answered No.
bool QVD_TestYesNo(const char* text, const char* caption);
// QVL_BOARD_BUS_INFO of the channel; 0 when it cannot be read.
u32 QVD_TestBusInfo(QvdChan* chan);
// Puts the LUT port control (register 0x1C) back as the board's register
// image has it, with its shadow invalidated until the write has gone out;
// called under the board lock by the tests that switch the port.
eStat QVD_TestPortRestore(QvdChan* chan);
