// The second family's bus driver, as a part of the simulated machine.
//
// For each second-family board (in machine-file order) the bus presents its
// children: 0 the acquisition function and, on boards with UARTs, 1 and 2
// UART A and B. Each child has a hardware id, an instance path
// (id + "\VBCbbssiiii": bus, slot, child), a register window inside the
// board's, an interrupt line, and answers interface queries with the four
// interfaces of vbc_bus.h. One enumerator device per board,
// "\\.\kvrenum<n>", runs register lists on the board-level window.
// A first-family board with `driver = kvrdma` is hosted the same way: one
// child, its whole window and line, device id 0x0300, no enumerator; the
// boards are numbered together in machine-file order.
//
// Inner working (ours): every interface handed out counts a reference on
// its child; the counts must be zero when the bus unloads.
#pragma once

#include "kmdf/test.h"

#include <cstdint>
#include <string>

namespace qvl::sim {
class Machine;
}

namespace qvl::busdrv {

void Load(sim::Machine& machine);
void Unload(sim::Machine& machine);

// Bus children of the n-th second-family board, as the framework adds them.
QVL_PLAT_CXX unsigned ChildCount(unsigned board);
QVL_PLAT_CXX kmdf::test::ChildDesc Child(unsigned board, unsigned child);
// Interface references the children of a board hold out.
QVL_PLAT_CXX long OutstandingReferences(unsigned board);

// The device a driver added for a child (null: none, or removed).
QVL_PLAT_CXX WDFDEVICE ChildDevice(unsigned board, unsigned child);

// Surprise removal of a UART child (1 or 2): the function is gone from the
// bus (its registers read all ones, its line is quiet), its device is
// removed while handles may still be open, and its Control key goes. False
// when there is no such child with a device.
QVL_PLAT_CXX bool SurpriseRemoveUart(unsigned board, unsigned child);

// Knobs for tests: the next query of a child is refused, answered with a
// wrong tag or with a null function.
enum class QueryKnob { None, Refuse, WrongTag, NullFunction };
QVL_PLAT_CXX void SetQueryKnob(QueryKnob knob);
// The next resources list handed out: the window followed by a second
// memory descriptor, a window of length 0, or one not of memory type.
enum class ResourceKnob { None, TwoDescriptors, ZeroLength, NotMemory };
QVL_PLAT_CXX void SetResourceKnob(ResourceKnob knob);

} // namespace qvl::busdrv
