// The bus's records, shared by its files.
#pragma once

#include "busdrv.h"
#include "sim/board_family2.h"
#include "sim/machine.h"
#include "vbc_bus.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qvl::busdrv {

// A child's interrupt slot: the registered routine, its object, and
// whether delivery is armed. A raise while disarmed waits for the enable.
struct IsrSlot {
    std::mutex lock;
    PVBC_BUS_ISR routine = nullptr;
    WDFOBJECT object = nullptr;
    bool enabled = false;
    bool pending = false;
};

struct BoardBus;

struct ChildRecord {
    BoardBus* bus = nullptr;
    unsigned index = 0;
    std::string hardwareId;
    std::string instancePath;
    sim::Family2Board::Range window{};
    sim::InterruptLine* line = nullptr;
    std::string portName;       // UART children: "COMn" from the machine's allocator
    WDFDEVICE device = nullptr; // the device its driver added, while present
    IsrSlot isr;
    std::atomic<long> references{0};
};

struct BoardBus {
    std::shared_ptr<sim::Board> board;
    sim::Family2Board* model = nullptr;
    unsigned number = 0; // among the second-family boards
    std::vector<std::unique_ptr<ChildRecord>> children;
    std::mutex namesLock;
    std::vector<std::u16string> names; // registered kernel device names, in order
    std::string enumerator;            // its name in the namespace
};

// interfaces.cpp: the answer to a child's interface query.
NTSTATUS Query(ChildRecord& child, const GUID& type, PINTERFACE interface, USHORT size, USHORT version);
// isr.cpp
void FillIsrInterface(PVBC_BUS_ISR_INTERFACE isr);
void DisconnectIsr(ChildRecord& child);
// install.cpp: the services' keys, their modules loaded and devices added
// for the children at boot; unloaded (the last loaded first) at shutdown.
void StartDrivers(const std::vector<BoardBus*>& buses);
// Surprise removal of a UART child's device (PnP thread: the caller's).
bool RemoveChild(ChildRecord& child);
void StopDrivers();
// enumerator.cpp
std::shared_ptr<dev::Device> MakeEnumerator(BoardBus& bus);

} // namespace qvl::busdrv
