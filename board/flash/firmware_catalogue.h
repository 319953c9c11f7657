// The firmware catalogue: for each board model this build serves, the FPGA
// designs that belong in its flash, one per combination of bus
// capabilities; and the firmware check and update of an open board.
#pragma once

#include "base/qvd_records.h"

constexpr u32 QVF_VERSION = 0x00030000u;
constexpr u32 QVF_REGIONS = 7;

struct QvfDesignRegion {
    u32 dwSize;
    u32 dwReserved;
    const u8* pbImage; // null: no design for this region
    u32 dwFirmwareId;
    u32 dwFlashOffset;
};

struct QvfFpgaModelInfo {
    char szModel[64]; // empty ends the catalogue
    QvfDesignRegion asRegion[QVF_REGIONS];
};

struct QvfCatalogue {
    u32 dwGuardStart;
    u32 dwVersion;
    u32 dwGuardEnd;
};

eStat QVF_Open(QvfCatalogue** out, ErrInfo* info);
eStat QVF_Close(QvfCatalogue** catalogue);
// On entry *row points at the model text; on success at the model's row.
eStat QVF_ParameterGet(QvfCatalogue* catalogue, const QvfFpgaModelInfo** row, ErrInfo* info);

// The catalogue's version against the one the board requires (upper 16 bits
// equal, bits 15-8 not lower); reported with 11.
eStat QVF_VersionCheck(QvdChan* channel, const QvfCatalogue* catalogue);

// The design region of a catalogue row that fits the board's bus (64-bit,
// 66 MHz, 3.3 V) and camera clock; a hardware problem when the row has none.
eStat QVD_PropertiesToFpgaBoardInfo(QvdChan* channel, const QvfFpgaModelInfo* row, const QvfDesignRegion** out,
                                    const char* model, u32 fpgaId, u32 bus64, u32 bus66, u32 volts33, u32 clock85);

eStat QVD_UpdateFirmware(QvdChan* channel, const char* model, u32 rewriteFlash, u32 alwaysReload, u32 fastCameraClock);

// Synthetic design images: a 16-byte header ("QVFD", firmware id, size, 0)
// and then a byte stream that depends only on id and size, so that regions
// sharing a flash offset get identical bytes.
constexpr u32 QVF_IMAGE_HEADER = 16;
void QVF_ImageGenerate(u8* image, u32 size, u32 firmwareId);
