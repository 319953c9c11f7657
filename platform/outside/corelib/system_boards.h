// The boards the system lists, by which the core library numbers the boards
// of QVL_BOARD_TYPE_ANY: the first family's (the older driver's devices),
// then the second family's (the acquisition service's devices).
#pragma once

#include <vector>

#include "qvd.h"

namespace corelib {

// A second-family board: its PCI subsystem id, which names its library, and
// the number that library knows it by (a library numbers the boards of each
// subsystem id in the order of their instance ids).
struct SecondFamilyBoard {
    u16 subsystemId;
    u32 number;
};

// Each family's list is kept only where the system has that family's driver.
struct SystemBoards {
    bool firstListed = false;
    u32 first = 0; // the first family's boards
    bool secondListed = false;
    std::vector<SecondFamilyBoard> second; // present ones, in instance-id order: the machine's order
};

SystemBoards ListedBoards();

} // namespace corelib
