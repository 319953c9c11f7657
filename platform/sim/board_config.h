// What a machine file says about one board (machine.h describes the file).
#pragma once

#include "camera.h"
#include "cxp_camera.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvl::sim {

struct BoardConfig {
    std::string section; // the section's name, as written
    unsigned family = 1;
    std::string model;
    uint16_t subsystemId = 0;
    std::vector<std::string> comPorts;
    std::map<std::string, std::string> keys; // every key of the section, lower case
    // The camera on each channel; none for a channel without camera keys.
    std::optional<CameraConfig> cameras[2];
    // Channel 0's camera on a CoaXPress board: its cables, rate and power.
    std::optional<CxpCameraConfig> cxpCamera;
};

// The "Variant" a board's factory properties give: the model's last part
// (its bus: "PE4", "PE4H", "2PE8", "PCI64U", ...), an assembly letter "-B" or
// "-C" at the end left out.
inline std::string ModelVariant(std::string model)
{
    for (const char* assembly : {"-B", "-C"})
        if (model.size() > 2 && model.compare(model.size() - 2, 2, assembly) == 0) model.resize(model.size() - 2);
    size_t const dash = model.rfind('-');
    return dash == std::string::npos ? model : model.substr(dash + 1);
}

} // namespace qvl::sim
