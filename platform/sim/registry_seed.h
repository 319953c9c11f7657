// The registry of a booted machine, as installation and Plug and Play would
// leave it for the first-family boards (under HKEY_LOCAL_MACHINE, key
// SYSTEM\CurrentControlSet):
//
//   Enum\PCI\VEN_10EE&DEV_0300&SUBSYS_<id>5457&REV_00\<instance>
//       subkey "Control"; value "ParentIDPrefix" = <prefix>
//   Services\qvldrv\Enum
//       "0", "1", ...: "PCI\VEN_10EE&DEV_0300&SUBSYS_<id>5457&REV_00\<instance>";
//       "Count", "NextInstance"
//   Enum\QVL\SERIAL\<prefix>&<port>         (port 0, 1: the board's COM ports)
//       subkey "Control"; subkey "Device Parameters", value "PortName" = "COMn"
//   Services\qvlSer\Enum
//       "0", "1", ...: "QVL\SERIAL\<prefix>&<port>"; "Count", "NextInstance"
//
// for every first-family board in the machine file's order, with its COM
// ports (the section's com_ports, channel A's first). The instance is
// "4&<n>&0&00E0" and the prefix "5&<n>&0", <n> eight hexadecimal digits
// made from the board's position.
//
// For a second-family board with com_ports, the port names of its UART
// children (board_family2.h, Family2InstancePath):
//   Enum\<UART instance path>\Device Parameters, value "PortName" = "COMn"
// (the services' Enum lists and Control keys come when the bus stand-in's
// drivers add the devices).
#pragma once

#include "machine.h"

#include <string>

namespace qvl::sim {

// Empties the registry and writes the machine's keys.
QVL_PLAT_CXX void SeedRegistry(const Machine& machine);
// The serial instance key name of a board's port (0 or 1).
QVL_PLAT_CXX std::string SerialInstance(const Board& board, unsigned port);

// The registry paths, from HKEY_LOCAL_MACHINE.
QVL_PLAT_CXX extern const char* const kPciEnumKey;
QVL_PLAT_CXX extern const char* const kSerialEnumKey;
QVL_PLAT_CXX extern const char* const kBoardServiceEnumKey;
QVL_PLAT_CXX extern const char* const kSerialServiceEnumKey;

} // namespace qvl::sim
