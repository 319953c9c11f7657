// What sits behind the first-family board's register file beyond plain
// registers: the flash chip and on-board RAM behind the 0x800000 window
// (routed by register 0x1C), the FPGA with its reconfiguration registers and
// hardware revision, the bus-status register, the daughter-card code and the
// two UARTs. A part of every first-family board (board_family1.h).
//
// Machine-file keys of a board section that these parts read:
//   flash_id = 0x891A         ; flash device (default the P30, bottom boot)
//   flash_jumper = 1          ; 0: the write-protect jumper is not fitted
//   fpga_id = 0x111005        ; design in flash at power-up (default: the model's)
//   bus_status = 0x0          ; register 0x38 bits 0..4
//   daughter_card = 0x50      ; register 0x480400
//   sysclk = 50000000         ; "SysClk Crystal Freq" of the property block
//   properties = none         ; no property block in flash
//   camera0_serial = commands ; the channel's serial peer (serial_peer.h)
//
// A UART asks for service through the board's event status: bit 14 of the
// channel's half is raised when the UART starts to ask (its interrupt
// identification would show something pending), and again while it asks
// and bytes cross its line.
#pragma once

#include "board_family1.h"
#include "board_family1_lut.h"
#include "flash_chip.h"
#include "serial_peer.h"
#include "uart_16c752.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <string>
#include <vector>

namespace qvl::sim {

// The property block for a text: length, byte sum, text.
QVL_PLAT_CXX std::vector<uint8_t> PropertyBlock(const std::string& text);

// Header of an FPGA design image: "QVFD", firmware id, size (little-endian).
constexpr uint32_t kDesignHeaderSize = 16;

class QVL_PLAT_CXX Family1Parts {
public:
    // Window routing by the low bits of register 0x1C.
    enum class Port { Lut, Flash, Ram };
    static constexpr uint32_t kReconfigRegister = 0xF0; // four byte registers
    static constexpr uint8_t kUnlock[4] = {0x5A, 0xC3, 0x00, 0x96};
    static constexpr uint32_t kRamBytes = 0x200000; // the largest catalogue design
    // On-board RAM words reachable through the window and its page register.
    static constexpr uint32_t kRamWords = 0x10000 + kRamBytes;

    Family1Parts(const BoardConfig& config, Family1Board& model, PciFunction& pci);

    FlashChip& Flash() { return *flash_; }
    // The LUT memory and its control (board_family1_lut.h).
    Family1Lut& Lut() { return lut_; }
    Uart16c752& Uart(unsigned channel) { return uart_[channel & 1]; }
    // The channel's serial line and camera peer; null without a peer.
    UartLine* Line(unsigned channel) { return lines_[channel & 1].get(); }
    // Ends the serial lines' ticks (the board's Stop).
    void Stop();
    uint32_t HwRevision();
    // The same without a register access: the revision of the design that
    // runs, as the board's data path knows it.
    uint32_t RunningDesign() const { return hwRevision_; }
    void SetBusStatus(uint32_t bits);
    uint64_t ReloadCount();
    uint32_t LastReloadMode();
    uint32_t FlashBootOffset() const { return bootOffset_; }
    // The design image in on-board RAM as a reload from RAM reads it: as
    // many bytes of each word as the board has lanes, from word 0x10000 on.
    std::vector<uint8_t> RamBytes(uint32_t offset, uint32_t length);
    // Bits of a word of on-board RAM: 32 on four-lane boards, else 16.
    uint32_t RamWidthBits() const { return lanes_ == 4 ? 32 : 16; }
    uint32_t RamWord(uint32_t word);
    // Fault: the next `reads` reads of the RAM word read wrong (its
    // complement); 1 is "wrong on first read". 0 clears it.
    void SetRamReadFault(uint32_t word, uint32_t reads);
    // Fault: 0x104 echoes the bus test word instead of its complement.
    void SetBusTestEcho(bool echo);

    // The output lines a channel drives: TTL (8), CC (4) and opto (2) lines,
    // a bit per line, 1 driven high. Disabled TTL outputs drive nothing.
    struct OutputLines {
        uint32_t ttl = 0;
        uint32_t cc = 0;
        uint32_t opto = 0;
    };
    OutputLines Outputs(unsigned channel);

private:
    uint32_t RamMask() const;
    uint32_t ReadWindow(uint32_t offset);
    void WriteWindow(uint32_t offset, uint32_t value);
    void WriteReconfig(uint32_t value, uint32_t byteMask);
    void Reload(uint32_t mode);
    uint32_t DesignId(const std::vector<uint8_t>& header);
    void InstallHooks();
    void Factory(const BoardConfig& config);
    void StartLines(const BoardConfig& config);
    void StartLine(uint32_t channel); // under the register-file lock
    // A UART register access under the UART lock, raising the channel's
    // event when the UART starts to ask for service.
    template <typename Access> auto OnUart(uint32_t channel, Access access);
    void ResetUarts();

    Family1Board& model_;
    PciFunction& pci_;
    std::unique_ptr<FlashChip> flash_;
    Uart16c752 uart_[2];
    std::mutex uartLock_; // the UARTs' state, taken after the register-file lock
    std::unique_ptr<UartLine> lines_[2];
    bool lineStarted_[2] = {false, false};
    std::vector<uint32_t> ram_; // words, grown on the first write
    std::atomic<uint32_t> ramFaultWord_{0};
    std::atomic<uint32_t> ramFaultReads_{0};
    uint32_t busTest_ = 0;
    std::atomic<bool> busTestEcho_{false};
    std::unordered_map<uint32_t, uint32_t> lutWords_; // words written in other modes, by window index
    Family1Lut lut_;
    uint32_t control_ = 0; // last value of register 0x1C
    uint32_t page_ = 0;    // register 0x3C
    uint32_t busStatus_ = 0;
    uint32_t reg38_ = 0;
    std::atomic<uint32_t> hwRevision_{0};
    uint32_t daughter_ = 0;
    uint32_t bootOffset_ = 0x210000;
    uint32_t lanes_ = 1;
    uint8_t unlock_[4] = {};
    uint64_t reloads_ = 0;
    uint32_t lastMode_ = 0;
};

struct Board;
// The parts of a first-family board, or null for a board of another family.
QVL_PLAT_CXX Family1Parts* Family1PartsOf(const Board& board);

} // namespace qvl::sim
