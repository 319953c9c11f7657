// The second-family UART's fault knobs as the serial driver sees them: an
// injected receive overrun shows once in the FIFO status, and every control
// word that pulses a FIFO reset is counted.
#include "sim/pci.h"
#include "sim/uart_family2.h"

#include <gtest/gtest.h>

#include <memory>

using namespace qvl::sim;

namespace {

constexpr uint32_t kFifoStatus = 0x14, kControl = 0x10;
constexpr uint32_t kRxOverrun = 0x80000000u;
constexpr uint32_t kTxFifoReset = 1u << 29, kRxFifoReset = 1u << 30, kEightBits = 0x3;

class UartKnobs : public ::testing::Test {
protected:
    std::shared_ptr<InterruptThread> thread = std::make_shared<InterruptThread>();
    std::shared_ptr<InterruptLine> line = std::make_shared<InterruptLine>(thread);
    UartFamily2 uart{*line, false};
};

TEST_F(UartKnobs, AnInjectedOverrunIsReadOnceFromTheFifoStatus)
{
    EXPECT_EQ(uart.Read(kFifoStatus) & kRxOverrun, 0u);
    uart.InjectOverrun();
    EXPECT_EQ(uart.Read(kFifoStatus) & kRxOverrun, kRxOverrun);
    EXPECT_EQ(uart.Read(kFifoStatus) & kRxOverrun, 0u) << "the bit clears when read";
    uart.Stop();
}

TEST_F(UartKnobs, ControlWordsThatResetAFifoAreCounted)
{
    struct Step {
        uint32_t control;
        unsigned pulses;
    } steps[] = {
        {kEightBits, 0}, {kEightBits | kRxFifoReset, 1}, {kEightBits | kTxFifoReset, 2},
        {kEightBits | kRxFifoReset | kTxFifoReset, 3}, {kEightBits, 3},
    };
    for (const Step& s : steps) {
        uart.Write(kControl, s.control);
        EXPECT_EQ(uart.ResetPulses(), s.pulses) << std::hex << s.control;
    }
    uart.Stop();
}

} // namespace
