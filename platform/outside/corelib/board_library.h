// Board libraries: which library serves a board type, where it is found, and
// loading it (once per process) with a check of its operation table.
#pragma once

#include <string>
#include <vector>

#include "qvd.h"

namespace corelib {

enum class BoardFamily { First, Second };

// The operations the core library calls, copied from the library's table.
struct BoardOps {
    eStat (*acquire)(hQvl, eAcq, void*);
    eStat (*cameraRelease)(hQvl*);
    eStat (*commsReceive)(hQvl, u8*, u32*, u32);
    eStat (*commsTransmit)(hQvl, u8*, u32*, u32);
    eStat (*memoryAlloc)(hQvl, void**, u32, u32, u32);
    eStat (*memoryFree)(hQvl, void**);
    eStat (*openFirst)(hQvl*, QvdBoardWord, ErrInfo**, tQvlErrHandler);
    eStat (*openSecond)(hQvl*, const QvdOpenSelector*, ErrInfo**, tQvlErrHandler);
    eStat (*parameterGet)(hQvl, eParam, void*);
    eStat (*parameterSet)(hQvl, eParam, void*);
    eStat (*test)(hQvl, eTest, u32*);
    // Second family only (null otherwise).
    eStat (*controlRead)(hQvl, eSource, u32*, u8*, u32*, u32);
    eStat (*controlReset)(hQvl, eSource, u32*, u32);
    eStat (*controlWrite)(hQvl, eDest, u32*, u8*, u32*, u32);
};

struct BoardLibrary {
    std::string name; // "qvl0310x64", "qvlks02x64", ... ("qvl0310w32" ... in a 32-bit process)
    std::string path;
    BoardFamily family;
    BoardOps ops;
    tQvdMemoryFreeAndNull memoryFreeAndNull; // the library's export, or null
};

// One way to open a board: the library to load and the board-type word it is
// given.
struct OpenRoute {
    std::string library;
    BoardFamily family;
    u32 boardType;
};

// True for QVL_BOARD_TYPE_ANY and the board-type words of both families.
bool KnownBoardType(u32 boardType);

// The library of the second family's boards of a PCI subsystem id: "qvlks01x64"
// for 0xD301, ...
std::string SecondFamilyLibrary(u16 subsystemId);

// The routes to try for a board type, in order, among the libraries installed
// in the search directories: for one model its family's library (a first-family
// model without a library of its own goes to the generic one); for
// QVL_BOARD_TYPE_ANY every installed library, first family first.
std::vector<OpenRoute> OpenRoutes(u32 boardType);

// The directories searched: those of QVL_LIBRARY_PATH (colon-separated) when it
// is set, else the directory of the core library itself.
std::vector<std::string> SearchDirectories();

// Loads the named library, or returns the one already loaded. Failures:
// QVL_ERR_OPEN_FAILED (not found or not loadable) or QVL_ERR_LIBRARY_INCOMPATIBLE
// (no entry, or a table of the wrong size), with a message.
eStat LoadBoardLibrary(const OpenRoute& route, const BoardLibrary** library, std::string* message);

} // namespace corelib
