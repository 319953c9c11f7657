// Device-access layer: the board library's only way to the kernel driver and
// its only allocator. Devices are addressed by small handles (slots 1..64);
// slot 0 owns the allocations that belong to no device.
#pragma once

#include "qvl.h"

// Status words of the layer (0 = success). Board-level callers turn any of
// them into QVL_ERR_SYSTEM_CALL_FAILED.
#define CDA_ERR_BAD_PARAM 0xCD020000u
#define CDA_ERR_NO_DEVICE 0xCD030000u
#define CDA_ERR_REGLIST_FULL 0xCD070000u
#define CDA_ERR_SIMULATED 0xCD0B0000u
#define CDA_ERR_PHYS_MEMORY 0xCD0C0000u
#define CDA_ERR_MALLOC 0xCD0D0000u // low 16 bits: the requested size
#define CDA_ERR_SYSTEM 0xCD0E0000u
#define CDA_ERR_IN_USE 0xCD0F0000u // low 16 bits: the slot already open

#define CDA_MAX_DEVICES 64u

// Device-control commands of CDA_DeviceControl.
#define CDA_CTRL_CONFIG_RESTORE 0xCD050001u // data must be null
#define CDA_CTRL_EVENT_ENABLE 0xCD050003u   // data: u32*, non-zero enable
#define CDA_CTRL_COMM_PORTS 0xCD050004u     // data: buffer, first u16 its size
#define CDA_CTRL_EVENT_PUT 0xCD050006u      // data: u32[2] {value, 0}
#define CDA_CTRL_MASK 0xFFFF0000u
#define CDA_CTRL_CLASS 0xCD050000u

// Allocates size bytes (not zeroed) for the device in slot; the two trailing
// words have no effect. Refuses a block not smaller than the available
// physical memory.
u32 CDA_MemoryAlloc(u32 slot, void** out, u32 size, u32 reserved1, u32 reserved2);

// Frees *pointer; the variable itself is left unchanged.
u32 CDA_MemoryFree(u32 slot, void** pointer);

// Sends a device-control command (CDA_CTRL_*) to the device in slot. Takes no
// lock, so it may be called from timer callbacks.
u32 CDA_DeviceControl(u32 slot, u32 command, void* data);

// Hands a failure of the layer to the error callback installed for slot.
void CDA_ErrorReport(u32 slot, const char* functionName, u32 status, const char* message);
