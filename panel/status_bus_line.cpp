// The bus line: the PCI Express generation and width of board and link, or
// the signalling voltage, width and clock of a conventional PCI bus.
#include "status_bus_line.h"

#include <cstring>

namespace {

const char* Generation(u32 code)
{
    static const char* const kNames[] = {"unknown", "PCIe", "PCIe2", "PCIe3"};
    return kNames[code & 3];
}

// Width codes 1 to 7: x1, x2, x4, x8, x12, x16, x32; 0 shows nothing.
const char* Width(u32 code)
{
    static const char* const kNames[] = {"", " x1", " x2", " x4", " x8", " x12", " x16", " x32"};
    return kNames[code & 7];
}

bool Is(const char* variant, const char* name) { return strcmp(variant, name) == 0; }

} // namespace

bool QvwExpressVariant(const char* v)
{
    return v != nullptr && (Is(v, "PE1") || Is(v, "PE4") || Is(v, "PE4H") || Is(v, "2PE8"));
}

CString QvwBusLine(const QvwBusFacts& f)
{
    const char* variant = f.variant ? f.variant : "";
    CString line;
    if (Is(variant, "PE1")) return "PCI Express: board = PCIe x1";
    if (Is(variant, "PE4") || Is(variant, "PE4H")) return "PCI Express: board = PCIe x4";
    if (Is(variant, "2PE8")) {
        if (f.softwareRevision < kQvwLinkInfoRevision || !f.linkRead) return "PCI Express: board = PCIe2 x8";
        CString board, link;
        board.Format("%s%s", Generation(f.link >> 8), Width(f.link >> 10));
        link.Format("%s%s", Generation(f.link), Width(f.link >> 2));
        line.Format("PCI Express: board = %s, link = %s", (const char*)board, (const char*)link);
        return line;
    }
    line.Format("%s %d bit PCI bus running at %d MHz", (f.busBits & 0x1) ? "3.3V" : "  5V",
                (f.busBits & 0x20) ? 64 : 32, (f.busBits & 0x8) ? 66 : 33);
    return line;
}
