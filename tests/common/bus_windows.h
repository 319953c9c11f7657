// The register windows a driver of a bus child may be handed through the
// bus's resources interface: only one memory descriptor with a length is a
// window, and any other list fails the hardware preparation (so the device
// add) and goes back to the bus at once.
#pragma once

#include <gtest/gtest.h>

#include "kmdf/test.h"
#include "outside/busdrv/busdrv.h"

namespace buswindows {

// Adds the child's device once for each list, with the driver loaded; a
// device that comes up must open (opens() tries it) and is removed again.
// Whatever a row ends with, the bus has every list and interface back.
template <typename Opens>
void ExpectOnlyOneMemoryWindowMaps(WDFDRIVER driver, const qvl::kmdf::test::ChildDesc& child, unsigned board,
                                   Opens opens)
{
    using qvl::busdrv::ResourceKnob;
    const struct {
        const char* what;
        ResourceKnob knob;
        NTSTATUS add;
    } cases[] = {
        {"two descriptors", ResourceKnob::TwoDescriptors, STATUS_INSUFFICIENT_RESOURCES},
        {"a window of length 0", ResourceKnob::ZeroLength, STATUS_INSUFFICIENT_RESOURCES},
        {"a descriptor not of memory", ResourceKnob::NotMemory, STATUS_INSUFFICIENT_RESOURCES},
        {"one memory window", ResourceKnob::None, STATUS_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvl::busdrv::SetResourceKnob(c.knob);
        WDFDEVICE device = nullptr;
        const NTSTATUS added = qvl::kmdf::test::AddDevice(driver, child, &device);
        qvl::busdrv::SetResourceKnob(ResourceKnob::None); // not left for a later list
        EXPECT_EQ(added, c.add);
        if (NT_SUCCESS(added)) {
            EXPECT_TRUE(opens());
            ASSERT_TRUE(qvl::kmdf::test::RemoveDevice(device, false)); // the next row adds it again
        }
        EXPECT_EQ(qvl::busdrv::OutstandingReferences(board), 0) << "the list and the interfaces are given back";
    }
}

} // namespace buswindows
