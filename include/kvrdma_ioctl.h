/*
 * kvrdma_ioctl.h - what the second family's acquisition driver answers
 * beyond the shared protocol of cda_ioctl.h: its own control codes (device
 * type 0xCDA1), the DMA information record and the whole event record.
 *
 * The device of board instance n opens as "\\.\kestrane<n>".
 */
#ifndef KVRDMA_IOCTL_H
#define KVRDMA_IOCTL_H

#include "cda_ioctl.h"

#define KVRDMA_DEVICE_PREFIX "kestrane"

#define VBC_IOCTL_MALLOC32 0xCDA12080u
#define VBC_IOCTL_FREE32 0xCDA12084u
#define VBC_IOCTL_MALLOC64 0xCDA12088u
#define VBC_IOCTL_FREE64 0xCDA1208Cu
#define VBC_IOCTL_MEMORY_MAP_PHYSICAL 0xCDA12101u
#define VBC_IOCTL_VBC_EVENT 0xCDA160C0u
#define VBC_IOCTL_POWER_EVENT 0xCDA160C4u
#define VBC_IOCTL_POWER_ACKNOWLEDGE 0xCDA160C8u
#define VBC_IOCTL_DMA_INFO 0xCDA160CCu

/* Answer of VBC_IOCTL_DMA_INFO. */
typedef struct VbcDmaInfo {
    uint64_t qwAddressLimit; /* 0x7FFFF000 */
    uint64_t qwPhysicalMemory;
    uint64_t qwMaxReadFragment;
    uint64_t qwMaxWriteFragment;
    uint64_t qwMaxTransfer;
    uint64_t qwMaxSGElements;
} VbcDmaInfo;

#define VBC_DMA_INFO_ADDRESS_LIMIT 0x7FFFF000u

/* One event as the driver keeps it; CDA_IOCTL_EVENT returns its first 8
 * bytes, VBC_IOCTL_VBC_EVENT all 32. Times are the system interrupt time
 * (100-ns units) when the event was queued and taken. */
typedef struct VbcEvent {
    uint32_t dwWord0;
    uint32_t dwWord1;
    uint64_t qwZero;
    uint64_t qwQueuedTime;
    uint64_t qwTakenTime;
} VbcEvent;

/* Word 0 of an event that reports lost events (a board FIFO overflow, or
 * events the driver could not keep); word 1 then has bit 31 set. */
#define VBC_EVENT_OVERFLOW 0xFFFFFFFFu
#define VBC_EVENT_OVERFLOW_FLAG 0x80000000u

#ifdef __cplusplus
static_assert(sizeof(VbcDmaInfo) == 48, "DMA information is 48 bytes");
static_assert(sizeof(VbcEvent) == 32, "an event record is 32 bytes");
static_assert(offsetof(VbcEvent, qwQueuedTime) == 16, "queued time");
static_assert(offsetof(VbcEvent, qwTakenTime) == 24, "taken time");
#endif

#endif /* KVRDMA_IOCTL_H */
