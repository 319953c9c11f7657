// The control codes of the acquisition device, one row each: code, the
// memory fetched before dispatch (Out, In, None), whether the caller must
// hold the claim, and the handler. Expanded for the dispatch and for the
// names in messages.
#pragma once

// Each row hands its code, fetch kind, claim flag and handler to a caller-supplied X. Both event
// codes share VbcDmaEventProcess, which sizes the answer by code: a VbcEvent for
// VBC_IOCTL_VBC_EVENT, CdaEventWords for CDA_IOCTL_EVENT. The event put is In because it reads the
// caller's words. The claim code itself needs no claim, nor do the information and COM-port
// queries. The flush codes succeed without doing anything, the allocation codes answer not
// supported, and the physical mapping answers not implemented.
#define KVRDMA_IOCTL_TABLE(X)                                                                                          \
    X(CDA_IOCTL_DEVICEINFO, Out, false, VbcDmaIoctlProcessDeviceInfo)                                                  \
    X(CDA_IOCTL_REGLIST, Out, true, VbcDmaIoctlProcessRegList)                                                         \
    X(CDA_IOCTL_MEMORY_LOCK, Out, true, VbcDmaIoctlProcessMemoryLockPlain)                                             \
    X(CDA_IOCTL_MEMORY_UNLOCK, Out, true, VbcDmaIoctlProcessMemoryUnlock)                                              \
    X(CDA_IOCTL_CONFIG_RESTORE, None, true, VbcDmaIoctlProcessConfigRestore)                                           \
    X(CDA_IOCTL_CLAIM, None, false, VbcDmaIoctlProcessClaim)                                                           \
    X(CDA_IOCTL_EVENT, Out, true, VbcDmaEventProcess)                                                                  \
    X(CDA_IOCTL_EVENT_PUT, In, true, VbcDmaIoctlProcessEventPut)                                                       \
    X(CDA_IOCTL_EVENT_DISABLE, None, true, VbcDmaIoctlProcessEventDisable)                                             \
    X(CDA_IOCTL_EVENT_ENABLE, None, true, VbcDmaIoctlProcessEventEnable)                                               \
    X(CDA_IOCTL_MEMORY_LOCK_RISC, Out, true, VbcDmaIoctlProcessMemoryLockRisc)                                         \
    X(CDA_IOCTL_MEMORY_LOCK_DMA, Out, true, VbcDmaIoctlProcessMemoryLockDma)                                           \
    X(CDA_IOCTL_MEMORY_FLUSH_RISC, Out, true, VbcDmaIoctlProcessNop)                                                   \
    X(CDA_IOCTL_MEMORY_FLUSH_DMA, Out, true, VbcDmaIoctlProcessNop)                                                    \
    X(CDA_IOCTL_QVL_COMM_PORTS, Out, false, VbcDmaIoctlProcessQvlCommPorts)                                            \
    X(VBC_IOCTL_MALLOC32, Out, false, VbcDmaIoctlProcessNotSupported)                                                  \
    X(VBC_IOCTL_FREE32, In, false, VbcDmaIoctlProcessNotSupported)                                                     \
    X(VBC_IOCTL_MALLOC64, Out, false, VbcDmaIoctlProcessNotSupported)                                                  \
    X(VBC_IOCTL_FREE64, In, false, VbcDmaIoctlProcessNotSupported)                                                     \
    X(VBC_IOCTL_MEMORY_MAP_PHYSICAL, Out, false, VbcDmaIoctlProcessNotImplemented)                                     \
    X(VBC_IOCTL_VBC_EVENT, Out, true, VbcDmaEventProcess)                                                              \
    X(VBC_IOCTL_POWER_EVENT, Out, true, VbcDmaIoctlProcessPowerEvent)                                                  \
    X(VBC_IOCTL_POWER_ACKNOWLEDGE, None, true, VbcDmaIoctlProcessPowerAcknowledge)                                     \
    X(VBC_IOCTL_DMA_INFO, Out, false, VbcDmaIoctlProcessDmaInfo)
