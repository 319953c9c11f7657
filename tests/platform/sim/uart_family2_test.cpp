// The second-family UART's registers as the serial driver sees them: a
// transmit overrun shows once in the FIFO status, every control word that
// pulses a FIFO reset is counted, and the camera's characters cross at the
// line's rate.
#include "platform_clock.h"
#include "sim/pci.h"
#include "sim/uart_family2.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace qvl::sim;

namespace {

constexpr uint32_t kTransmit = 0x00, kFifoStatus = 0x14, kControl = 0x10, kDivisor = 0x18;
constexpr uint32_t kTxOverrun = 0x8000u, kRxOverrun = 0x80000000u;
constexpr uint32_t kTxFifoReset = 1u << 29, kRxFifoReset = 1u << 30, kEightBits = 0x3;

class UartKnobs : public ::testing::Test {
protected:
    std::shared_ptr<InterruptThread> thread = std::make_shared<InterruptThread>();
    std::shared_ptr<InterruptLine> line = std::make_shared<InterruptLine>(thread);
    UartFamily2 uart{*line, false};
};

TEST_F(UartKnobs, ACharacterForAFullTransmitFifoShowsOnceAsAnOverrun)
{
    // The divisor is 0: the line is stopped and the FIFO keeps what it is given.
    uart.Write(kControl, kEightBits);
    for (int k = 0; k < 255; ++k) uart.Write(kTransmit, 'a');
    EXPECT_EQ(uart.Read(kFifoStatus) & (kTxOverrun | kRxOverrun | 0xFF), 0u) << "full, nothing lost";
    uart.Write(kTransmit, 'b');
    EXPECT_EQ(uart.Read(kFifoStatus) & (kTxOverrun | kRxOverrun), kTxOverrun);
    EXPECT_EQ(uart.Read(kFifoStatus) & kTxOverrun, 0u) << "the bit clears when read";
    uart.Stop();
}

TEST_F(UartKnobs, ControlWordsThatResetAFifoAreCounted)
{
    struct Step {
        uint32_t control;
        unsigned pulses;
    } steps[] = {
        {kEightBits, 0},
        {kEightBits | kRxFifoReset, 1},
        {kEightBits | kTxFifoReset, 2},
        {kEightBits | kRxFifoReset | kTxFifoReset, 3},
        {kEightBits, 3},
    };
    for (const Step& s : steps) {
        uart.Write(kControl, s.control);
        EXPECT_EQ(uart.ResetPulses(), s.pulses) << std::hex << s.control;
    }
    uart.Stop();
}

// Characters the camera sends after the line stood idle arrive one
// character time apart from the send, not at once for the idle time before.
TEST(UartLine, OutputAfterAnIdleSpellArrivesAtTheLinesRate)
{
    QvlClockUseManual(0);
    auto thread = std::make_shared<InterruptThread>();
    auto line = std::make_shared<InterruptLine>(thread);
    {
        UartFamily2 uart{*line, true};
        uart.Write(kControl, kEightBits);
        uart.Write(kDivisor, 135); // 115741 baud: 86.4 us a character
        EXPECT_EQ(uart.Read(kFifoStatus) >> 16 & 0xFF, 0u);
        QvlClockAdvance(100); // idle
        uart.Peer().Send(std::vector<uint8_t>(40, 'x'));
        EXPECT_EQ(uart.Read(kFifoStatus) >> 16 & 0xFF, 0u) << "none has had the time to cross";
        QvlClockAdvance(1);
        EXPECT_EQ(uart.Read(kFifoStatus) >> 16 & 0xFF, 11u) << "1 ms of line";
        uart.Stop();
    }
    QvlClockUseReal();
}

} // namespace
