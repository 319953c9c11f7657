// The second-family board's PCI Express link registers in its configuration
// space (the PCI Express capability sits at 0x60), with the fields the
// library reads of them.
#pragma once

#include "base/register_fields.h"

// Link capabilities, capability + 0x0C.
constexpr u32 QVD_PCIE_LINK_CAPABILITIES = 0x6C;
namespace pcie_link_capabilities {
inline constexpr QvdField kMaxSpeed{0, 4}; // the fastest speed the link supports
inline constexpr QvdField kMaxWidth{4, 6}; // the most lanes it can use
} // namespace pcie_link_capabilities

// Link control (low half) and link status (high half), capability + 0x10.
constexpr u32 QVD_PCIE_LINK_CONTROL_STATUS = 0x70;
namespace pcie_link_status {
inline constexpr QvdField kSpeed{16, 4}; // the speed negotiated
inline constexpr QvdField kWidth{20, 6}; // the lanes negotiated
} // namespace pcie_link_status
