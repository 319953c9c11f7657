// The registry walk that finds the first-family boards and their COM ports:
// the board driver's and the serial driver's enumeration lists, the serial
// instances and the PCI enumeration keys. Nothing is kept between walks.
// The walkers report only through their callback (may be null).
#pragma once

#include "qvl.h"

// Entries a list holds; registry entries beyond them are left out.
constexpr u32 QVL_COM_LIST_ENTRIES = 14;
// Characters of a name or instance field, terminator included: registry key
// names are shorter.
constexpr u32 QVL_COM_NAME_CHARS = 2048;

struct QvlSerialListEntry {
    char szKeyName[QVL_COM_NAME_CHARS]; // the instance key's name under the serial instance key
    u32 dwComNumber;
    u32 dwServiceInstance; // + 1; 0 when no value of the serial service key names it
    u32 dwPortsOnBoard;    // 1 or 2
    u32 dwPortNumber;      // 1 or 2
};

struct QvlDriverListEntry {
    char szInstance[QVL_COM_NAME_CHARS]; // what follows the hardware id in the board's path
    char szSubsystemId[5];               // four hexadecimal characters
    u32 dwDriverInstance;                // + 1
    u32 dwBoardNumber;                   // 1-based among the boards of its subsystem id
    u32 dwFirstCom, dwFirstService;
    u32 dwSecondCom, dwSecondService;
};

// A zeroed driver list of QVL_COM_LIST_ENTRIES entries, freed with the
// object.
struct QvlComList {
    QvlDriverListEntry* psDrivers = nullptr;
    bool Allocate();
    ~QvlComList();
};

// The build's walk: the first family's, or the second family's registry
// enumeration in the same records.
eStat QVD_EnumerateBoards(QvlDriverListEntry* drivers, u32* serialCount, u32* driverCount, tQvlErrHandler callback);
eStat QVL_EnumerateQuorvel(QvlDriverListEntry* drivers, u32* serialCount, u32* driverCount, tQvlErrHandler callback);
eStat QVL_EnumerateDriverKeys(QvlDriverListEntry* drivers, u32* count, tQvlErrHandler callback);
eStat QVL_EnumerateSerialKeys(QvlSerialListEntry* serials, u32* count, tQvlErrHandler callback);
eStat QVL_EnumeratePCI(QvlSerialListEntry* serials, QvlDriverListEntry* drivers, u32 serialCount, u32 driverCount,
                       tQvlErrHandler callback);
