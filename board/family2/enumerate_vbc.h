// Second-family boards and their COM ports, found in the registry: the
// boards from the acquisition service's device list, the COM ports from the
// serial services' lists, each board paired with up to two ports.
#pragma once

#include "qvl.h"

#pragma pack(push, 4)
struct VbcDeviceRecord {
    char szInstance[16384];           // "VBC%02d%02d%04d": the instance id's three numbers
    char szSubsystemId[16];           // "%04X"
    u32 dwServiceInstance;            // index in the service's list + 1
    u32 dwBoardNumber;                // among the boards of its subsystem id, 1, 2, ...
    u32 dwFirstCom, dwFirstService;   // channel A: COM number, its serial instance + 1
    u32 dwSecondCom, dwSecondService; // channel B
};
struct VbcSerialRecord {
    char szInstance[16384]; // the instance path after its second backslash
    u32 dwComNumber;
    u32 dwServiceInstance; // index in its service's list + 1
    u32 dwPortsOnBoard;    // 0 unpaired, else the ports paired with its board so far
    u32 dwPortNumber;      // 0 unpaired, else 1 = channel A, 2 = channel B
};
#pragma pack(pop)
static_assert(sizeof(VbcDeviceRecord) == 16424, "board record layout");
static_assert(sizeof(VbcSerialRecord) == 16400, "serial record layout");

namespace qvd2 {

constexpr u32 QVL_VBC_SERIAL_RECORDS = 14;

eStat QVL_EnumerateVBC(VbcDeviceRecord* boards, uint64_t size, u32* comCount, u32* boardCount, tQvlErrHandler handler);
eStat QVL_EnumerateDmaDevices(VbcDeviceRecord* boards, uint64_t size, u32* count);
eStat QVL_EnumerateSerialDevices(VbcSerialRecord* serials, uint64_t size, u32* count);
eStat QVL_EnumerateSerialService(VbcSerialRecord* serials, uint64_t size, u32* count, const char* service);
// Registry status; *present 1 for a REG_SZ value beginning with "VBC" whose
// instance is present. The data is terminated at its real length (names of
// any length are read whole, up to the buffer given).
long QVL_EnumServiceValue(const char* service, u32 index, char* name, u32 nameSize, char* data, u32 dataSize,
                          u32* present);
u32 QVL_DevicePresent(const char* instancePath);
// Registry status; 87 when "PortName" is not "COM%d".
long QVL_ReadPortName(const char* instancePath, u32* comNumber);

} // namespace qvd2
