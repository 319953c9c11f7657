// A second-family board, as far as its bus and drivers need it so far: one
// PCI Express function whose register window holds each bus child's window
// (acquisition, and UART A and B on boards with UARTs) and the board-level
// window, all plain storage until a board part gives them a meaning (the
// UARTs' registers are the UART model's, uart_family2.h), and an
// interrupt line per child (the acquisition child's is the function's).
//
// Configuration space: the PCI Express capability at 0x60 (link
// capabilities at 0x6C, link control and status at 0x70), a x4 link at
// 5 GT/s.
#pragma once

#include "board_config.h"
#include "pci.h"
#include "uart_family2.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qvl::sim {

constexpr uint16_t kFamily2DeviceId = 0x0600;
constexpr uint16_t kFamily2DefaultSubsystemId = 0xD302;

class QVL_PLAT_CXX Family2Board : public BoardModel {
public:
    struct Range {
        uint32_t offset;
        uint32_t size;
    };
    static constexpr Range kAcquisition{0x000000, 0x200000};
    static constexpr Range kUart[2] = {{0x200000, 0x1000}, {0x201000, 0x1000}};
    static constexpr Range kBoardLevel{0x300000, 0x20000}; // page register 0xF000, flash window 0x10000
    static constexpr uint32_t kWindowSize = 0x400000;

    // uarts: 0, or 2 for boards whose channels carry a camera serial link
    // (the machine file's `uarts` key).
    Family2Board(const BoardConfig& config, PciFunction& pci, std::shared_ptr<InterruptThread> interrupts);

    uint32_t WindowSize() const override { return kWindowSize; }
    uint32_t Read(uint32_t offset, unsigned width) override;
    void Write(uint32_t offset, unsigned width, uint32_t value) override;

    unsigned UartCount() const { return static_cast<unsigned>(uartLines_.size()); }
    // The interrupt line of child 0 (acquisition), 1 or 2 (UART A, B).
    InterruptLine& Line(unsigned child);
    // UART A (0) or B (1), or null on a board without UARTs.
    UartFamily2* Uart(unsigned index);
    void Stop() override;

private:
    PciFunction& pci_;
    std::mutex lock_;
    std::vector<uint8_t> storage_;
    std::vector<std::shared_ptr<InterruptLine>> uartLines_;
    std::vector<std::unique_ptr<UartFamily2>> uarts_; // after their lines: they go first
};

} // namespace qvl::sim
