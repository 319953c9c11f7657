// Fuzz target of the machine file: the text is parsed as a boot parses it
// ([display] and [printer] sections included), and a file that parses
// installs its boards on a machine of its own, whose parts read the keys
// they own. A bad file is refused with a message naming a line.
#include "fuzz_check.h"
#include "sim/machine.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Boards installed from one input at most (each has its clocks and parts).
constexpr size_t kMaxBoards = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<qvl::sim::BoardConfig> boards;
    std::vector<qvl::sim::DeviceSection> devices;
    std::string error;
    if (!qvl::sim::ParseMachine(text, boards, devices, error)) {
        FuzzCheck(error.find("line ") != std::string::npos, "a refused machine file names no line");
        return 0;
    }
    if (boards.size() > kMaxBoards) return 0;
    qvl::sim::Machine machine;
    for (const qvl::sim::BoardConfig& board : boards)
        if (!machine.AddBoard(board, error)) break;
    machine.Stop();
    return 0;
}
