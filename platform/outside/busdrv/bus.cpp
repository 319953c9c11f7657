// The bus: children per second-family board, their ids and instance paths,
// and the enumerator devices.
#include "bus_internal.h"

#include <cstdio>

namespace qvl::busdrv {

namespace {

std::mutex g_lock;
std::vector<std::unique_ptr<BoardBus>> g_buses; // under g_lock, in board order

// Child 0 gets the acquisition window, and child i ≥ 1 gets UART window i−1; the line is the
// model's line of the same index.
std::unique_ptr<ChildRecord> MakeChild(BoardBus& bus, unsigned index)
{
    auto child = std::make_unique<ChildRecord>();
    child->bus = &bus;
    child->index = index;
    child->hardwareId = sim::Family2HardwareId(bus.board->pci->Identity(), index);
    child->instancePath = sim::Family2InstancePath(bus.board->pci->Identity(), bus.board->index, index);
    child->window = index == 0 ? sim::Family2Board::kAcquisition : sim::Family2Board::kUart[index - 1];
    child->line = &bus.model->Line(index);
    return child;
}

// The pointer is used after the lock is released; it stays valid until Unload moves the buses out.
BoardBus* BusOf(unsigned board)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return board < g_buses.size() ? g_buses[board].get() : nullptr;
}

} // namespace

// Under g_lock: a bus for each second-family board of the machine.
static void AddBuses(sim::Machine& machine);

void Load(sim::Machine& machine)
{
    // The buses are collected under the lock and the drivers started after it is released, since
    // starting calls Child, and through it BusOf, which takes g_lock again.
    std::vector<BoardBus*> started;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        AddBuses(machine);
        for (auto& bus : g_buses) started.push_back(bus.get());
    }
    StartDrivers(started);
}

static void AddBuses(sim::Machine& machine)
{
    for (const std::shared_ptr<sim::Board>& board : machine.Boards()) {
        auto* model = dynamic_cast<sim::Family2Board*>(board->model.get());
        // Other boards are skipped, so bus numbers count second-family boards only.
        if (model == nullptr) continue;
        auto bus = std::make_unique<BoardBus>();
        bus->board = board;
        bus->model = model;
        bus->number = static_cast<unsigned>(g_buses.size());
        // One acquisition child plus one per UART: two UARTs give three children.
        for (unsigned i = 0; i <= model->UartCount(); ++i) bus->children.push_back(MakeChild(*bus, i));
        bus->enumerator = "kvrenum" + std::to_string(bus->number);
        dev::RegisterDevice(bus->enumerator, MakeEnumerator(*bus));
        g_buses.push_back(std::move(bus));
    }
}

void Unload(sim::Machine&)
{
    // The drivers stop first, while the buses are still registered and reachable.
    StopDrivers();
    std::vector<std::unique_ptr<BoardBus>> buses;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // The buses are moved out under the lock, unregistered outside it, and destroyed when this
        // function returns.
        buses.swap(g_buses);
    }
    for (auto& bus : buses) {
        dev::UnregisterDevice(bus->enumerator);
        for (auto& child : bus->children) DisconnectIsr(*child);
    }
}

unsigned ChildCount(unsigned board)
{
    BoardBus* bus = BusOf(board);
    return bus == nullptr ? 0 : static_cast<unsigned>(bus->children.size());
}

kmdf::test::ChildDesc Child(unsigned board, unsigned index)
{
    BoardBus* bus = BusOf(board);
    // An unknown board or index yields an empty description.
    if (bus == nullptr || index >= bus->children.size()) return {};
    ChildRecord* child = bus->children[index].get();
    kmdf::test::ChildDesc desc;
    desc.hardwareIds = {child->hardwareId};
    desc.instancePath = child->instancePath;
    // The lambda keeps a raw child pointer, valid only while the bus is loaded.
    desc.queryInterface = [child](const GUID& type, PINTERFACE interface, USHORT size, USHORT version) {
        return Query(*child, type, interface, size, version);
    };
    return desc;
}

long OutstandingReferences(unsigned board)
{
    BoardBus* bus = BusOf(board);
    // Sums the counts of all the board's children; an unknown board gives 0.
    long n = 0;
    if (bus != nullptr)
        for (auto& child : bus->children) n += child->references.load();
    return n;
}

} // namespace qvl::busdrv
