// The status page's line about the board's bus.
#pragma once

#include "mfcsub.h"
#include "qvl.h"

// The library revision from which a "2PE8" board reports its PCI Express link.
constexpr u32 kQvwLinkInfoRevision = 0x64600;

// What the line is built from: the board's "Variant" property, the library
// revision, the PCI Express link word (linkRead false when it could not be
// read) and the bus bits of a conventional PCI board.
struct QvwBusFacts {
    const char* variant;
    u32 softwareRevision;
    bool linkRead;
    u32 link;
    u32 busBits;
};

CString QvwBusLine(const QvwBusFacts& facts);
// Whether a variant is a PCI Express board (its line needs no bus bits).
bool QvwExpressVariant(const char* variant);
