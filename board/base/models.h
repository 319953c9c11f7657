// Board models of the first family: the board-word lookup in the board table
// (board_types.h), the model table with its capability records, the property
// lookups and the choice of the FPGA design that belongs to a board.
#pragma once

#include "words/board_types.h"
#include "qvd_records.h"

constexpr u16 QVD_DEVICE_ID = 0x0300;
constexpr u16 QVD_VENDOR_ID = 0x10EE;
constexpr u16 QVD_SUBSYSTEM_VENDOR_ID = 0x5457;
constexpr u16 QVD_SUBSYSTEM_GENERIC_ID = 0x0001;

// The subsystem id a board word selects: *subsystem := 0 (any) for a word
// without a board-type prefix. False for a prefixed word that selects no row.
bool QVD_BoardWordToSubsystem(QvdBoardWord word, u16* subsystem);

// Bus-information bits (QVL_BOARD_BUS_INFO). The bits the model gives
// (QVD_PropertiesParse), of which these are named:
constexpr u32 QVD_BUS_MODEL_BITS = 0x003F38C0u;
constexpr u32 QVD_BUS_CAMERA_LINK = 0x80u;     // a Camera Link board
constexpr u32 QVD_BUS_NOT_CAMERA_LINK = 0x40u; // any other board
// Set for every model; nothing in these libraries reads them.
constexpr u32 QVD_BUS_EVERY_MODEL = 0x10000u | 0x40000u;
// The bits the status read-back gives (QVD_PciCapsUpdate): one of each pair,
// and QVD_BUS_STATUS_BIT4 when the read-back's bit 4 is set (what that bit
// tells is not said anywhere here; it is passed on as read).
constexpr u32 QVD_BUS_STATUS_BITS = 0x0000073Fu;
constexpr u32 QVD_BUS_3V3 = 0x1u;            // 3.3 V signalling
constexpr u32 QVD_BUS_5V = 0x2u;             // 5 V signalling
constexpr u32 QVD_BUS_33MHZ = 0x4u;          // 33 MHz bus clock
constexpr u32 QVD_BUS_66MHZ = 0x8u;          // 66 MHz bus clock
constexpr u32 QVD_BUS_32BIT = 0x10u;         // 32-bit bus
constexpr u32 QVD_BUS_64BIT = 0x20u;         // 64-bit bus
constexpr u32 QVD_BUS_CHAIN_MASTER = 0x100u; // the master/slave jumper at master
constexpr u32 QVD_BUS_CHAIN_SLAVE = 0x200u;  // the jumper at slave
constexpr u32 QVD_BUS_STATUS_BIT4 = 0x400u;  // status bit 4 set
static_assert(((QVD_BUS_CAMERA_LINK | QVD_BUS_NOT_CAMERA_LINK | QVD_BUS_EVERY_MODEL) & ~QVD_BUS_MODEL_BITS) == 0);
static_assert((QVD_BUS_3V3 | QVD_BUS_5V | QVD_BUS_33MHZ | QVD_BUS_66MHZ | QVD_BUS_32BIT | QVD_BUS_64BIT |
               QVD_BUS_CHAIN_MASTER | QVD_BUS_CHAIN_SLAVE | QVD_BUS_STATUS_BIT4) == QVD_BUS_STATUS_BITS);

eStat QVD_PropertyGet(QvdChan* channel, char* value, const char* key);
eStat QVD_PropertiesParse(QvdBoard* board, QvdChan* channel, const char* model);
// The "SysClk Crystal Freq" rule both families share: the board keeps the
// clock in whole MHz minus 1 and the ratio of the exact clock to it.
eStat QVD_PropertiesParseClock(QvdBoard* board, QvdChan* channel);
eStat QVD_UpdateProp(QvdChan* channel);

// Whether this build is of the older generation (version 5.58.20), which
// knows fewer models.
bool QVD_OlderGenerationBuild();

// The capability record and model bits of a model text; false when the
// model is not in the table this build knows.
bool QVD_ModelLookup(const char* model, QvdModelCaps* caps, u32* busBits);
