// A second-family board, as far as its bus and drivers need it so far: one
// PCI Express function whose register window holds each bus child's window
// (acquisition, and UART A and B on boards with UARTs) and the board-level
// window, all plain storage until a board part gives them a meaning (the
// UARTs' registers are the UART model's, uart_family2.h), and an
// interrupt line per child (the acquisition child's is the function's).
// The acquisition window spans the four CoaXPress links' register blocks
// (0x200000 apart); its registers with a meaning are the acquisition
// part's (board_family2_acq.h).
//
// The board-level window holds the platform flash (flash_family2.h), with
// the property block written at power-up: "Model" (the machine file's
// model), "SysClk Crystal Freq" (`sysclk`, default 125000000) and "PCB
// Revision" (`pcb_revision`, default 1); `properties = none` leaves the
// block out. Register 0x4 of the acquisition window reads the running
// firmware version (`firmware`, default the version the board library of
// the board's kind carries: 0xB0107 CoaXPress, 0xA1700 Camera Link).
//
// Configuration space: the PCI Express capability at 0x60 (link
// capabilities at 0x6C, link control and status at 0x70), a x4 link at
// 5 GT/s.
#pragma once

#include "board_config.h"
#include "flash_family2.h"
#include "board_family2_acq.h"
#include "board_family2_events.h"
#include "pci.h"
#include "uart_family2.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace qvl::sim {

constexpr uint16_t kFamily2DeviceId = 0x0600;
constexpr uint16_t kFamily2DefaultSubsystemId = 0xD302;
constexpr uint16_t kFamily2CameraLinkId = 0xD301;
constexpr uint32_t kFamily2VersionRegister = 0x4;

// The PCI subsystem id of a second-family model name, 0 for an unknown one.
QVL_PLAT_CXX uint16_t Family2SubsystemId(const std::string& model);
// The bus child's hardware id and its device instance path (child 0 the
// acquisition function, 1 and 2 the UARTs of channels A and B) of the board
// at position boardIndex of the machine file.
QVL_PLAT_CXX std::string Family2HardwareId(const PciIdentity& id, unsigned child);
QVL_PLAT_CXX std::string Family2InstancePath(const PciIdentity& id, unsigned boardIndex, unsigned child);

class QVL_PLAT_CXX Family2Board : public BoardModel {
public:
    struct Range {
        uint32_t offset;
        uint32_t size;
    };
    static constexpr Range kAcquisition{0x000000, 0x800000};
    static constexpr Range kUart[2] = {{0x800000, 0x1000}, {0x801000, 0x1000}};
    static constexpr Range kBoardLevel{0x900000, 0x20000}; // page register 0xF000, flash window 0x10000
    static constexpr uint32_t kWindowSize = 0x1000000;

    // uarts: 0, or 2 for boards whose channels carry a camera serial link
    // (the machine file's `uarts` key).
    Family2Board(const BoardConfig& config, PciFunction& pci, std::shared_ptr<InterruptThread> interrupts,
                 std::shared_ptr<PhysicalMemory> memory);
    ~Family2Board() override;
    void Stop() override;

    uint32_t WindowSize() const override { return kWindowSize; }
    uint32_t Read(uint32_t offset, unsigned width) override;
    void Write(uint32_t offset, unsigned width, uint32_t value) override;

    unsigned UartCount() const { return static_cast<unsigned>(uartLines_.size()); }
    // The interrupt line of child 0 (acquisition), 1 or 2 (UART A, B).
    InterruptLine& Line(unsigned child);
    Family2Flash& Flash() { return flash_; }
    void SetFirmwareVersion(uint32_t version);
    // The acquisition side's event FIFO (registers 0x1000 and 0x1010).
    Family2Events& Events() { return events_; }
    // Cameras, engines and CoaXPress links; each frame's events go to the
    // FIFO, as far as they are enabled, unless a test sets its own sink.
    Family2Acquisition& Acquisition() { return *acquisition_; }
    // UART A (0) or B (1), or null on a board without UARTs.
    UartFamily2* Uart(unsigned index);

    // Which registers of the window were asked for, read or written, while
    // recording (by the drivers, the board library or a test alike): each
    // offset and kind of access once, in the order of offsets.
    struct Access {
        uint32_t offset;
        bool write;
        auto operator<=>(const Access&) const = default;
    };
    void RecordAccesses(bool on);
    std::vector<Access> Accesses();

private:
    // A frame's events of a channel into the FIFO: those its half of the
    // event enables has, while the half's bit 15 is set.
    void PushEvents(uint32_t channel, uint32_t events);
    static constexpr uint32_t kHalfEnable = 0x8000;
    // 32-bit accesses of the acquisition window go to its part first.
    bool ForAcquisition(uint32_t offset, unsigned width) const;
    uint32_t PlainRead(uint32_t offset, unsigned width);
    void PlainWrite(uint32_t offset, unsigned width, uint32_t value);

    void Note(uint32_t offset, bool write);

    PciFunction& pci_;
    std::atomic<bool> recording_{false};
    std::mutex accessLock_;
    std::set<Access> accesses_;
    std::mutex lock_;
    std::vector<uint8_t> storage_;
    Family2Flash flash_;
    std::vector<std::shared_ptr<InterruptLine>> uartLines_;
    Family2Events events_;
    std::unique_ptr<Family2Acquisition> acquisition_; // goes first: its sink pushes to events_
    std::vector<std::unique_ptr<UartFamily2>> uarts_; // after their lines: they go first
};

} // namespace qvl::sim
