// The machine's registry keys (registry_seed.h).
#include "registry_seed.h"

#include "board_family2.h"
#include "registry_store.h"

#include <cstdio>
#include <string>

namespace qvl::sim {

const char* const kPciEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\PCI";
const char* const kSerialEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\QVL\\SERIAL";
const char* const kBoardServiceEnumKey = "SYSTEM\\CurrentControlSet\\Services\\qvldrv\\Enum";
const char* const kSerialServiceEnumKey = "SYSTEM\\CurrentControlSet\\Services\\qvlSer\\Enum";
const char* const kFamily2EnumKey = "SYSTEM\\CurrentControlSet\\Enum";

namespace {

std::string Format(const char* format, unsigned a, unsigned b = 0)
{
    char text[96];
    // snprintf truncates past 95 characters. Both numbers are passed even when the format uses
    // only the first.
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Adds a value "n" naming an instance to a service's Enum key.
void AddToServiceEnum(const char* key, unsigned& count, const std::string& instancePath)
{
    // The value is named by the count before the increment, and Count and NextInstance both get
    // the new count: with count 0 it writes "0", then sets Count and NextInstance to 1.
    reg::SetString(HKEY_LOCAL_MACHINE, key, std::to_string(count), instancePath);
    ++count;
    reg::SetDword(HKEY_LOCAL_MACHINE, key, "Count", count);
    reg::SetDword(HKEY_LOCAL_MACHINE, key, "NextInstance", count);
}

// The tag is distinct for each board index, since it is the index plus a fixed base.
unsigned Tag(const Board& board) { return 0x1A2B3C00u + board.index; }

} // namespace

std::string SerialInstance(const Board& board, unsigned port) { return Format("5&%08x&0&%u", Tag(board), port); }

// A second-family board's UART children get their port names at
// installation; their service lists and Control keys come when the serial
// driver adds their devices.
void SeedFamily2Ports(const Board& board)
{
    const auto& names = board.config.comPorts;
    // At most two ports are named. The UART child paths number them from 1, while the first-family
    // serial instances number them from 0.
    for (unsigned p = 0; p < names.size() && p < 2; ++p) {
        std::string path = Family2InstancePath(board.pci->Identity(), board.index, p + 1);
        reg::SetString(HKEY_LOCAL_MACHINE, std::string(kFamily2EnumKey) + "\\" + path + "\\Device Parameters",
                       "PortName", names[p]);
    }
}

void SeedRegistry(const Machine& machine)
{
    // Seeding starts from an empty registry, so seeding twice gives the same keys.
    reg::Reset();
    // The counters run across all boards, so a second board's instances follow the first's in each
    // Enum list.
    unsigned boards = 0, ports = 0;
    for (const auto& board : machine.Boards()) {
        if (board->config.family == 2) SeedFamily2Ports(*board);
        // Only first-family boards get the keys below. The second family gets just its port names,
        // and other families get nothing.
        if (board->config.family != 1) continue;
        const unsigned tag = Tag(*board);
        // The subsystem ID is written as four upper-case hex digits: 0x12 gives SUBSYS_00125457.
        const std::string device = Format("VEN_10EE&DEV_0300&SUBSYS_%04X5457&REV_00", board->config.subsystemId);
        const std::string instance = Format("4&%08x&0&00E0", tag);
        const std::string prefix = Format("5&%08x&0", tag);
        const std::string pciKey = std::string(kPciEnumKey) + "\\" + device + "\\" + instance;
        reg::CreatePath(HKEY_LOCAL_MACHINE, pciKey + "\\Control");
        reg::SetString(HKEY_LOCAL_MACHINE, pciKey, "ParentIDPrefix", prefix);
        AddToServiceEnum(kBoardServiceEnumKey, boards, "PCI\\" + device + "\\" + instance);
        const auto& names = board->config.comPorts;
        for (unsigned p = 0; p < names.size() && p < 2; ++p) {
            // This is the same prefix as ParentIDPrefix, with the port appended.
            const std::string serial = SerialInstance(*board, p);
            const std::string serialKey = std::string(kSerialEnumKey) + "\\" + serial;
            reg::CreatePath(HKEY_LOCAL_MACHINE, serialKey + "\\Control");
            reg::SetString(HKEY_LOCAL_MACHINE, serialKey + "\\Device Parameters", "PortName", names[p]);
            AddToServiceEnum(kSerialServiceEnumKey, ports, "QVL\\SERIAL\\" + serial);
        }
    }
}

} // namespace qvl::sim
