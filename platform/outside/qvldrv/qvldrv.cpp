// Loading of the older first-family driver: one device per first-family
// board of the machine, named "qvl" and the board's number in its family.
#include "qvldrv_device.h"

#include <string>
#include <utility>
#include <vector>

namespace qvl::qvldrv {

namespace {

std::vector<std::pair<std::string, std::shared_ptr<QvlDevice>>> g_devices;

} // namespace

void Load(sim::Machine& machine)
{
    for (const auto& board : machine.Boards()) {
        if (board->config.family != 1 || board->OnVbcBus()) continue;
        auto device = std::make_shared<QvlDevice>(board, machine.SharedMemory());
        std::string name = "qvl" + std::to_string(board->familyInstance);
        if (dev::RegisterDevice(name, device))
            g_devices.emplace_back(name, device);
        else
            device->Disconnect();
    }
}

void Unload(sim::Machine&)
{
    for (auto& [name, device] : g_devices) {
        dev::UnregisterDevice(name);
        device->Disconnect();
    }
    g_devices.clear();
}

} // namespace qvl::qvldrv
