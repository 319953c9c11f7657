// The board UART's FIFOs and indications, and the board event it raises,
// through the board's registers.
#include "serial_fixture.h"

#include "sim/board_family1.h"
#include "sim/uart_16c752.h"
#include "sim_boot.h"

using namespace serial_test;
using qvl::sim::Uart16c752;

namespace {

constexpr unsigned kData = 0, kIer = 1, kIir = 2, kLsr = 5, kMsr = 6, kStatus = 7;

TEST(Uart, IdentificationShowsDataFirstAndItsReadClearsTransmitterReady)
{
    Uart16c752 u;
    u.ier = 0x03;
    EXPECT_EQ(u.Read(kIir), 0x01);
    u.Write(kData, 'a');
    uint8_t sent = 0;
    ASSERT_TRUE(u.TakeTransmit(&sent)); // the line takes it: the transmitter asks for more
    EXPECT_EQ(sent, 'a');
    ASSERT_TRUE(u.Receive('b'));
    EXPECT_EQ(u.Read(kIir), 0x04);        // received data comes first
    EXPECT_EQ(u.Read(kLsr) & 0x61, 0x61); // data waiting, transmitter empty and idle
    EXPECT_EQ(u.Read(kData), 'b');
    EXPECT_EQ(u.Read(kIir), 0x02); // then the transmitter
    EXPECT_EQ(u.Read(kIir), 0x01); // read once: cleared
    EXPECT_FALSE(u.InterruptPending());
    u.ier = 0;
    ASSERT_TRUE(u.Receive('c'));
    EXPECT_FALSE(u.InterruptPending()); // not enabled
    EXPECT_EQ(u.Read(kIir), 0x01);
}

TEST(Uart, FullFifosLoseBytesAndSayWhere)
{
    Uart16c752 u;
    for (size_t k = 0; k < Uart16c752::kFifoBytes; ++k) ASSERT_TRUE(u.Receive(static_cast<uint8_t>(k)));
    EXPECT_FALSE(u.Receive(0xFF));
    EXPECT_EQ(u.Read(kLsr) & 0x02, 0x02); // overrun, cleared by the read
    EXPECT_EQ(u.Read(kLsr) & 0x02, 0x00);
    EXPECT_EQ(u.Read(kData), 0); // the oldest byte kept

    u.ier = 0x02; // the transmit-ready status shows in the scratch pad's place, the channel's bit
    EXPECT_EQ(u.Read(kStatus), 0x01);
    u.readyBit = 0x02; // channel B's
    EXPECT_EQ(u.Read(kStatus), 0x02);
    for (size_t k = 0; k < Uart16c752::kFifoBytes + 3; ++k) u.Write(kData, 'x');
    EXPECT_EQ(u.tx.size(), Uart16c752::kFifoBytes);
    EXPECT_EQ(u.Read(kStatus), 0x00);
    u.ier = 0;
    u.Write(kStatus, 0x5A);
    EXPECT_EQ(u.Read(kStatus), 0x5A); // the scratch pad
    u.msr = 0x80;
    EXPECT_EQ(u.Read(kMsr), 0x80);
    u.Reset();
    EXPECT_TRUE(u.rx.empty() && u.tx.empty());
    EXPECT_EQ(u.msr, 0x80); // the far side's line stays
}

// The UART's request for service reaches the board's event status: bit 14
// of the channel's half, pending (so the interrupt line rises) without the
// channel's interrupt enable.
TEST(Uart, AskingForServiceRaisesTheChannelsUartEvent)
{
    ASSERT_TRUE(qvltest::Booted(Machine(false)));
    auto& pci = *qvl::sim::Current()->Boards()[0]->pci;
    auto* board = qvl::sim::Current()->Boards()[0]->Family1();
    const uint32_t uartB = 0x480100;
    pci.RegisterWrite(0x000, 4, 0x40004000);   // the UART events of both channels
    pci.RegisterWrite(uartB + 4 * 3, 4, 0x80); // divisor latch
    pci.RegisterWrite(uartB + 4 * 0, 4, 8);    // 115200
    pci.RegisterWrite(uartB + 4 * 3, 4, 0x03);
    pci.RegisterWrite(uartB + 4 * kIer, 4, 0x01);
    pci.Interrupt().Disconnect(); // the older driver would take the event at once
    Parts().Line(1)->Peer().Send({'q'});
    auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(board->EventStatus() & 0x40000000) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(board->EventStatus() & 0x40004000, 0x40000000u); // channel B's alone
    EXPECT_EQ(board->PendingEvents() & 0x40000000, 0x40000000u);
    uint32_t value = 0;
    ASSERT_TRUE(pci.RegisterRead(uartB + 4 * kIir, 4, value));
    EXPECT_EQ(value, 0x04u);
    ASSERT_TRUE(pci.RegisterRead(uartB + 4 * kData, 4, value));
    EXPECT_EQ(value, uint32_t{'q'});
    qvl::sim::Shutdown();
}

} // namespace
