// Loading of the first family's serial driver: a COM device for each port
// the registry names for a first-family board.
#include "qvlser_port.h"

#include "registry_store.h"
#include "sim/registry_seed.h"

#include <string>
#include <utility>
#include <vector>

namespace qvl::qvlser {

namespace {

std::vector<std::pair<std::string, std::shared_ptr<SerialPort>>> g_ports;

// The "PortName" of a serial instance, or empty.
std::string PortName(const std::string& instance)
{
    reg::Key key;
    reg::Value value;
    if (reg::Open(reg::Root(HKEY_LOCAL_MACHINE),
                  std::string(sim::kSerialEnumKey) + "\\" + instance + "\\Device Parameters", &key) != ERROR_SUCCESS ||
        reg::Query(key, "PortName", &value) != ERROR_SUCCESS || value.type != REG_SZ)
        return {};
    std::string name(value.data.begin(), value.data.end());
    return name.substr(0, name.find('\0'));
}

} // namespace

void Load(sim::Machine& machine)
{
    for (const auto& board : machine.Boards()) {
        if (board->config.family != 1) continue;
        // Channel A's UART is the board's port 0, channel B's port 1.
        for (uint32_t c = 0; c < 2; ++c) {
            const std::string name = PortName(sim::SerialInstance(*board, c));
            if (name.empty()) continue;
            auto port = std::make_shared<SerialPort>(board, c);
            if (dev::RegisterDevice(name, port)) g_ports.emplace_back(name, port);
        }
    }
}

void Unload(sim::Machine&)
{
    for (auto& [name, port] : g_ports) {
        dev::UnregisterDevice(name);
        port->Stop();
    }
    g_ports.clear();
}

} // namespace qvl::qvlser
