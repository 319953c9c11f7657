/*
 * cda_ioctl.h - the device-I/O protocol between the board libraries and the
 * acquisition drivers: control codes, register-list entries, scatter-gather
 * lists, device information, event words and device-control commands.
 *
 * Every record is little-endian and packed as stated; the static_asserts at
 * the end hold the layout both sides rely on.
 */
#ifndef CDA_IOCTL_H
#define CDA_IOCTL_H

#include <stddef.h>
#include <stdint.h>

/* ------------------------------------------------------------------------ */
/* Control codes (device type 0xCDA0; low two bits: transfer type, 0        */
/* buffered, 1 direct input; bits 14-15: required access)                   */
/* ------------------------------------------------------------------------ */
#define CDA_IOCTL_DEVICEINFO 0xCDA07368u
#define CDA_IOCTL_REGLIST 0xCDA0F36Du
/* The second family's enumerator device: register lists on the board-level window. */
#define ENUM_IOCTL_REGLIST 0xCDB0F371u
#define CDA_IOCTL_MEMORY_LOCK 0xCDA03371u
#define CDA_IOCTL_MEMORY_UNLOCK 0xCDA03375u
#define CDA_IOCTL_CONFIG_RESTORE 0xCDA03379u
#define CDA_IOCTL_CLAIM 0xCDA0337Du
#define CDA_IOCTL_EVENT 0xCDA07378u
#define CDA_IOCTL_EVENT_PUT 0xCDA0B384u
#define CDA_IOCTL_EVENT_DISABLE 0xCDA0B388u
#define CDA_IOCTL_EVENT_ENABLE 0xCDA0B38Cu
#define CDA_IOCTL_MEMORY_LOCK_RISC 0xCDA03391u
#define CDA_IOCTL_MEMORY_LOCK_DMA 0xCDA03395u
#define CDA_IOCTL_MEMORY_FLUSH_RISC 0xCDA0B399u
#define CDA_IOCTL_MEMORY_FLUSH_DMA 0xCDA0B39Du
#define CDA_IOCTL_QVL_COMM_PORTS 0xCDA073A8u

/* Parts of a control code in the standard layout. */
#define CDA_IOCTL_DEVICE_TYPE(code) (((code) >> 16) & 0xFFFFu)
#define CDA_IOCTL_METHOD(code) ((code)&3u)

/* ------------------------------------------------------------------------ */
/* Register-list entries                                                    */
/* ------------------------------------------------------------------------ */
#define CDA_OP_CLASS 0xCD010000u
#define CDA_OP_UI8 0xCD010001u
#define CDA_OP_UI16 0xCD010002u
#define CDA_OP_UI32 0xCD010004u
#define CDA_NO_OP 0xCD010008u
#define CDA_OP_WIDTH_MASK 0x0000000Fu
#define CDA_OP_WRITE 0x00000100u
#define CDA_OP_READ 0x00000200u
#define CDA_OP_CONF_READ 0x00000400u
/* Flags of the device-access layer: a cached write stays queued; a read
 * without flush leaves queued writes queued. 0x20 may reach the driver in
 * written entries and is ignored there; 0x40 is never sent. */
#define CDA_OP_CACHED 0x00000020u
#define CDA_OP_NO_FLUSH 0x00000040u

/* The bytes an entry's operation accesses: 1, 2 or 4 by its width bits
 * (all of a width's bits present, the narrowest first), or 0 for none. */
static inline uint32_t CdaRegListWidth(uint32_t op)
{
    if ((op & CDA_OP_UI8) == CDA_OP_UI8) return 1;
    if ((op & CDA_OP_UI16) == CDA_OP_UI16) return 2;
    if ((op & CDA_OP_UI32) == CDA_OP_UI32) return 4;
    return 0;
}

typedef struct CdaRegListEntry {
    uint32_t dwOperation;
    uint32_t dwOffset;
    uint32_t dwData;
} CdaRegListEntry;

/* ------------------------------------------------------------------------ */
/* Scatter-gather list: 48-byte header, then 16-byte entries                */
/* ------------------------------------------------------------------------ */
#define CDA_SG_MAX_ENTRY_BYTES 4096u

typedef struct CdaSgEntry {
    uint64_t qwPhysAddress;
    uint64_t qwLength;
} CdaSgEntry;

typedef struct CdaSgList {
    uint64_t qwListSize;      /* size of this list in bytes */
    uint64_t qwBufferAddress; /* process virtual address of the buffer */
    uint64_t qwNumEntries;    /* written by the driver (or the layer) */
    uint64_t qwBufferSize;
    uint64_t qwLockOffset; /* locked range within the buffer */
    uint64_t qwLockLength;
    CdaSgEntry asEntry[1]; /* as many as the list's size allows */
} CdaSgList;

#define CDA_SG_HEADER_BYTES 48u
/* Bytes of a list able to describe a buffer of the given length. */
#define CDA_SG_LIST_BYTES(length, pageSize) ((((uint64_t)(length) / (pageSize)) + 5u) * 16u)
/* Entries a list of the given size holds. */
#define CDA_SG_LIST_CAPACITY(bytes) (((uint64_t)(bytes)-CDA_SG_HEADER_BYTES) / 16u)

/* ------------------------------------------------------------------------ */
/* Device information (28 bytes)                                            */
/* ------------------------------------------------------------------------ */
#define CDA_DEVICE_KIND_PCI 1u
#define CDA_DEVICE_KIND_INDEX 2u

#pragma pack(push, 4)
typedef struct CdaDeviceInfo {
    uint32_t dwDriverVersion;
    uint32_t dwKind;
    uint16_t wDeviceId;
    uint16_t wVendorId;
    uint16_t wSubsystemVendorId;
    uint16_t wSubsystemId;
    uint32_t dwReserved;
    uint32_t dwReservedA;
    uint32_t dwReservedB;
} CdaDeviceInfo;
#pragma pack(pop)

/* ------------------------------------------------------------------------ */
/* Event words (8 bytes)                                                    */
/* ------------------------------------------------------------------------ */
typedef struct CdaEventWords {
    uint32_t dwWord0;
    uint32_t dwWord1;
} CdaEventWords;

/* ------------------------------------------------------------------------ */
/* Device-control commands of CDA_DeviceControl                             */
/* ------------------------------------------------------------------------ */
#define CDA_CTRL_CLASS 0xCD050000u
#define CDA_CTRL_CONFIG_RESTORE 0xCD050001u
#define CDA_CTRL_EVENT_ENABLE 0xCD050003u
#define CDA_CTRL_COMM_PORTS 0xCD050004u
#define CDA_CTRL_EVENT_PUT 0xCD050006u

/* ------------------------------------------------------------------------ */
/* PCI identities                                                           */
/* ------------------------------------------------------------------------ */
#define CDA_PCI_VENDOR_ID 0x10EEu
#define CDA_PCI_SUBSYSTEM_VENDOR_ID 0x5457u
#define CDA_PCI_DEVICE_ID_FAMILY1 0x0300u
#define CDA_PCI_DEVICE_ID_FAMILY2 0x0600u

#ifdef __cplusplus
static_assert(sizeof(CdaRegListEntry) == 12, "register-list entry is 12 bytes");
static_assert(offsetof(CdaRegListEntry, dwOffset) == 4, "entry offset");
static_assert(offsetof(CdaRegListEntry, dwData) == 8, "entry data");
static_assert(sizeof(CdaSgEntry) == 16, "scatter-gather entry is 16 bytes");
static_assert(offsetof(CdaSgList, qwBufferAddress) == 8, "list buffer address");
static_assert(offsetof(CdaSgList, qwNumEntries) == 16, "list entry count");
static_assert(offsetof(CdaSgList, qwBufferSize) == 24, "list buffer size");
static_assert(offsetof(CdaSgList, qwLockOffset) == 32, "list lock offset");
static_assert(offsetof(CdaSgList, qwLockLength) == 40, "list lock length");
static_assert(offsetof(CdaSgList, asEntry) == CDA_SG_HEADER_BYTES, "list header is 48 bytes");
static_assert(sizeof(CdaDeviceInfo) == 28, "device information is 28 bytes");
static_assert(offsetof(CdaDeviceInfo, wDeviceId) == 8, "device id");
static_assert(offsetof(CdaDeviceInfo, wVendorId) == 10, "vendor id");
static_assert(offsetof(CdaDeviceInfo, wSubsystemVendorId) == 12, "subsystem vendor id");
static_assert(offsetof(CdaDeviceInfo, wSubsystemId) == 14, "subsystem id");
static_assert(offsetof(CdaDeviceInfo, dwReservedA) == 20, "reserved word A");
static_assert(offsetof(CdaDeviceInfo, dwReservedB) == 24, "reserved word B");
static_assert(sizeof(CdaEventWords) == 8, "event words are 8 bytes");
#endif

#endif /* CDA_IOCTL_H */
