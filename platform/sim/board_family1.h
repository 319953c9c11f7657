// First-family board model: identity from the board table, a register file,
// and the parts of the board, which extend the register file with hooks on
// register ranges. The board owns its parts and builds them in this order,
// each one's hooks lying over those of the ones before:
//
//   1. the register model (board_family1_registers.h): read meanings, pulse
//      bits and the log of register writes;
//   2. flash, on-board RAM, FPGA and UARTs (family1_parts.h);
//   3. the acquisition side: cameras and DMA engines (board_dma.h).
//
// Teardown runs the other way, in writing, not by the order of static
// destruction: Stop ends the camera clocks first, so that no frame arrives
// while the parts go; then the hooks are dropped, then the acquisition side,
// flash/FPGA/UARTs and the register model go in turn, then the register file.
//
// Without a hook a register stores what is written and reads it back.
// The event registers are the model's own, one 16-bit half per channel
// (bits 0..15 channel 0, bits 16..31 channel 1):
//
//   0x000  written: event enable mask. In a half, bit 15 enables the
//          channel's interrupt, bit 14 the UART service, bits 0..12 the
//          events; writing bit 0 of a half fires the channel's test event
//          (status bit 0). Read: the pending word, status AND enable (bits
//          0..14), of the halves whose bit 15 is set, and the UART service
//          bit of either half whatever its bit 15 (a serial link works on a
//          channel that does not acquire).
//   0x004  read: the raw status, every event the board has seen, enabled
//          or not. Written: the bits written are acknowledged (cleared).
//
// The board's interrupt line is level-triggered: asserted while any bit is
// pending (InterruptLine::SetLevel), so that an event whose interrupt was
// lost, or left pending by a failed acknowledge, is serviced again. RaiseEvents sets status bits. Buffer completions (bit 1 of
// a half) are counted: one that arrives while the bit is still set is held
// and shown after the acknowledge. While the channel's completions are
// enabled, the channel's events that come after a held completion wait
// with it, so that no event is shown before a completion that came first.
// An abort or a new run of the channel's DMA forgets the completions (the
// events that waited with them are shown).
#pragma once

#include "board_config.h"
#include "pci.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qvl::sim {

class BoardDma;
class Family1Parts;
class Family1Registers;
class PhysicalMemory;

constexpr uint16_t kFamily1DeviceId = 0x0300;
constexpr uint16_t kBoardVendorId = 0x10EE;
constexpr uint16_t kBoardSubsystemVendorId = 0x5457;

// Subsystem id of a first-family model text (a board's text exactly, its
// assembly letter included: "TW-QVL-B-ALDER-PMC32"); 0 for a text that is
// no first-family board's.
QVL_PLAT_CXX uint16_t Family1SubsystemId(const std::string& model);
QVL_PLAT_CXX bool Family1IsExpress(const std::string& model);
// The model texts of the boards a board library opens, in the table's order.
QVL_PLAT_CXX std::vector<std::string> Family1ModelNames();
// Why no board library opens a board of the model, or "".
QVL_PLAT_CXX std::string Family1Refusal(const std::string& model);
// The bus status (bits 0..4 of register 0x38) of the slot the model is
// made for, and the firmware id of the design the factory put in its flash.
QVL_PLAT_CXX uint32_t Family1BusStatus(const std::string& model);
QVL_PLAT_CXX uint32_t Family1FactoryDesign(const std::string& model);
// Bytes the model's DMA moves per bus transfer: 8 on PCI Express and
// 64-bit boards (and the 3U CompactPCI DOGWOOD), 4 on the other PCI boards.
QVL_PLAT_CXX uint32_t Family1TransferBytes(const std::string& model);

class QVL_PLAT_CXX Family1Board : public BoardModel {
public:
    static constexpr uint32_t kWindowSize = 0x1000000; // 16 MiB
    static constexpr uint32_t kIntStatus = 0x000;      // read: pending word
    static constexpr uint32_t kEventEnable = 0x000;    // written: enable mask
    static constexpr uint32_t kEventStatus = 0x004;    // read: raw status
    static constexpr uint32_t kIntAcknowledge = 0x004; // written: acknowledge
    static constexpr uint32_t kHalfInterruptEnable = 0x8000;
    static constexpr uint32_t kHalfEventBits = 0x7FFF;
    static constexpr uint32_t kTestEvent = 0x1;
    static constexpr uint32_t kBufferComplete = 0x2;
    static constexpr uint32_t kUartService = 0x4000;
    // Buffer completions the board holds while the last one is still
    // unacknowledged; each is shown after an acknowledge, so every
    // completed buffer is an event of its own.
    static constexpr uint32_t kMaxHeldCompletions = 64;

    // Builds the board of a machine file's section with its parts (the
    // cameras of the section included) on a PCI function.
    Family1Board(const BoardConfig& config, PciFunction& pci, std::shared_ptr<PhysicalMemory> memory);
    ~Family1Board() override;
    Family1Board(const Family1Board&) = delete;
    Family1Board& operator=(const Family1Board&) = delete;

    Family1Registers& Registers() const { return *registers_; }
    Family1Parts& Parts() const { return *parts_; }
    BoardDma& Dma() const { return *dma_; }
    // Stops the camera clocks: no frame arrives after it returns. The
    // machine's shutdown calls it on every board before anything goes.
    void Stop() override;

    uint32_t WindowSize() const override { return kWindowSize; }
    uint32_t Read(uint32_t offset, unsigned width) override;
    void Write(uint32_t offset, unsigned width, uint32_t value) override;

    // A hook owns the 32-bit registers [first, last] (byte offsets of
    // their first bytes): reads and writes of them go to it. Hooks run
    // under the register-file lock and may use Peek/Poke on other
    // registers and RaiseEvents.
    struct Hook {
        std::function<uint32_t(uint32_t offset)> read;
        std::function<void(uint32_t offset, uint32_t value, uint32_t byteMask)> write;
    };
    // Hooks may overlap: an access goes to the narrowest hook that covers
    // it (the latest of equal ones). A hook can pass an access on to what
    // lies under it with ReadUnder/WriteUnder, giving its own range.
    void AddHook(uint32_t first, uint32_t last, Hook hook);
    uint32_t ReadUnder(uint32_t first, uint32_t last, uint32_t offset);
    void WriteUnder(uint32_t first, uint32_t last, uint32_t offset, uint32_t value, uint32_t byteMask);
    // Called after every 32-bit-or-narrower write with the access as made.
    void SetWriteObserver(std::function<void(uint32_t offset, unsigned width, uint32_t value)> observer);

    uint32_t Peek(uint32_t offset);
    void Poke(uint32_t offset, uint32_t value);
    // Sets status bits (an event seen by the board).
    void RaiseEvents(uint32_t bits);
    // Forgets the channel's buffer completions, shown and held: a DMA abort
    // or a new run leaves none of the old run's behind.
    void DropCompletions(uint32_t channel);
    uint32_t EventStatus();
    uint32_t EventEnable();
    uint32_t PendingEvents();
    // The pending word for an enable mask and a status.
    static uint32_t Pending(uint32_t enable, uint32_t status);
    // Whether later events of the channel wait behind its held completions:
    // while its completions are enabled (and so acknowledged one by one).
    static bool CompletionsOrdered(uint32_t enable, uint32_t channel);
    // Forgets every value stored in the register file (hooked registers
    // keep theirs), as an FPGA reload does.
    void ClearRegisters();

    const std::string& ModelName() const { return model_; }
    // The machine file's section of the board ("board0").
    const std::string& SectionName() const { return section_; }
    uint64_t AccessCount() const { return accesses_; }

private:
    uint32_t ReadWord(uint32_t word);
    void WriteWord(uint32_t word, uint32_t value, uint32_t byteMask);
    struct HookEntry {
        uint32_t first, last;
        Hook hook;
    };
    // The narrowest hook covering word, leaving out the one on [first, last].
    const Hook* HookFor(uint32_t word, uint32_t skipFirst = 1, uint32_t skipLast = 0) const;
    uint32_t PlainRead(uint32_t word);
    void PlainWrite(uint32_t word, uint32_t value, uint32_t byteMask);
    // Under lock_: changes the event registers and sets the line's level.
    void UpdateEvents(uint32_t enable, uint32_t status);
    // Under lock_: the channel's bits of a raise that wait behind a held
    // completion (0 when they go to the status at once).
    uint32_t Hold(uint32_t channel, uint32_t bits);
    // Under lock_: takes the events out of the channel's held words and
    // returns them; the completions stay held, or are forgotten when not
    // kept.
    uint32_t Unhold(uint32_t channel, bool keepCompletions);

    std::string model_;
    std::string section_;
    PciFunction& pci_;
    std::recursive_mutex lock_;
    std::unordered_map<uint32_t, uint32_t> regs_;
    std::vector<HookEntry> hooks_;
    uint64_t accesses_ = 0;
    std::deque<uint32_t> held_[2]; // per channel, oldest first
    std::function<void(uint32_t, unsigned, uint32_t)> observer_;

    // The parts, in the order they are built (see the top of this file).
    std::unique_ptr<Family1Registers> registers_;
    std::unique_ptr<Family1Parts> parts_;
    std::unique_ptr<BoardDma> dma_;
};

} // namespace qvl::sim
