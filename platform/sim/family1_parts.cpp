// First-family board parts: flash, on-board RAM, FPGA, UARTs, status.
//
// Choices of the model where the boards leave them open:
// - Register 0x1C routes the 0x800000 window: low bits 0x38 all set select
//   the on-board RAM, 0x4 (with 0x38 clear) the flash, anything else the LUT
//   memory. Flash writes need bit 1 (write mode) as well. In the LUT load
//   mode 0x23A the window's writes also reach the LUT memory
//   (board_family1_lut.h).
// - On-board RAM is an array of words, 32 bits wide on four-lane boards
//   and 16 bits on the others (a write keeps the word's width, a read
//   gives 0 above it); window index i of page p is word p << 21 | i. A
//   design loaded into RAM starts at word 0x10000 and fills as many bytes
//   of each word as the board has PCI Express lanes (1 for PCI).
// - The bus test pair: register 0x104 reads the complement of the last
//   word written to 0x280010.
// - Output lines: TTL lines are the low byte of base + 0x480220 while the
//   channel's enable bit of 0x28 (bit 0, bit 16) is set; CC line i is
//   driven high when its bits i, i + 8, i + 16 of base + 0x24 read 0, 1, 0
//   and low otherwise; opto line j of a channel is high when its low bit
//   (j + 16c) of 0x128 is set and its high bit (j + 8 + 16c) is clear.
// - The FPGA reloads when the reconfiguration registers 0xF0..0xF3 receive
//   0x5A, 0xC3, mode, 0x96 in turn: mode 1 from the design at the board's
//   boot offset in flash, mode 2 from on-board RAM. The design's header
//   gives the hardware revision (register 0x100); without a valid header the
//   revision reads 0. A reload clears the register file, both UARTs and the
//   PCI configuration header, which the driver then restores.
#include "family1_parts.h"

#include "machine.h"
#include "number_text.h"

#include <cstdlib>
#include <cstring>

namespace qvl::sim {

namespace {

// The machine file's boot has checked the value (machine.cpp).
uint32_t KeyNumber(const BoardConfig& config, const char* key, uint32_t fallback)
{
    auto it = config.keys.find(key);
    uint64_t value = 0;
    return it != config.keys.end() && ParseWholeNumber(it->second, 0xFFFFFFFF, value) ? static_cast<uint32_t>(value)
                                                                                      : fallback;
}

std::vector<uint8_t> DesignHeader(uint32_t id, uint32_t size)
{
    std::vector<uint8_t> h = {'Q', 'V', 'F', 'D'};
    for (uint32_t word : {id, size, 0u})
        for (int k = 0; k < 4; ++k) h.push_back(static_cast<uint8_t>(word >> (8 * k)));
    return h;
}

} // namespace

std::vector<uint8_t> PropertyBlock(const std::string& text)
{
    uint32_t sum = 0;
    for (unsigned char c : text) sum += c;
    std::vector<uint8_t> block;
    for (uint32_t word : {static_cast<uint32_t>(text.size()), sum})
        for (int k = 0; k < 4; ++k) block.push_back(static_cast<uint8_t>(word >> (8 * k)));
    block.insert(block.end(), text.begin(), text.end());
    return block;
}

Family1Parts::Family1Parts(const BoardConfig& board, Family1Board& model, PciFunction& pci) : model_(model), pci_(pci)
{
    // An id outside the table answers with that id on a chip of the P30's
    // geometry.
    FlashGeometry g{};
    uint16_t id = static_cast<uint16_t>(KeyNumber(board, "flash_id", 0x891A));
    if (!FlashGeometryOf(id, g)) FlashGeometryOf(0x891A, g);
    g.id = id;
    flash_ = std::make_unique<FlashChip>(g);
    flash_->SetJumper(KeyNumber(board, "flash_jumper", 1) != 0);
    const std::string& name = board.model;
    bool express = name.find("-PE") != std::string::npos;
    lanes_ = name.find("PE4") != std::string::npos ? 4 : name.find("PE1") != std::string::npos ? 2 : 1;
    bootOffset_ = express ? 0x210000 : 0x310000;
    busStatus_ = KeyNumber(board, "bus_status", Family1BusStatus(board.model));
    daughter_ = KeyNumber(board, "daughter_card", 0);
    Factory(board);
    hwRevision_ = DesignId(flash_->Dump(bootOffset_, kDesignHeaderSize)); // power-up: the design in flash
    uart_[1].readyBit = 0x02; // channel B's bit of the transmit-ready status
    InstallHooks();
    StartLines(board);
}

void Family1Parts::StartLines(const BoardConfig& board)
{
    for (uint32_t c = 0; c < 2; ++c) {
        auto key = board.keys.find("camera" + std::to_string(c) + "_serial");
        bool peer = key != board.keys.end() ? key->second != "none" : board.cameras[c].has_value();
        if (!peer) continue;
        uint32_t bit = (1u << 14) << (16 * c);
        lines_[c] = std::make_unique<UartLine>(uart_[c], uartLock_, [this, bit] { model_.RaiseEvents(bit); });
    }
}

// The line starts ticking at the first write to its UART: until the UART
// is programmed nothing can cross it.
void Family1Parts::StartLine(uint32_t c)
{
    if (lines_[c] == nullptr || lineStarted_[c]) return;
    lineStarted_[c] = lines_[c]->Start();
}

void Family1Parts::Stop()
{
    for (auto& line : lines_)
        if (line) line->Stop();
}

template <typename Access> auto Family1Parts::OnUart(uint32_t c, Access access)
{
    std::unique_lock<std::mutex> l(uartLock_);
    bool before = uart_[c].InterruptPending();
    // What crossed the line by now first; characters that crossed while the
    // UART asks for service ask again, so the last of a burst is served.
    size_t moved = lines_[c] ? lines_[c]->Catch() : 0;
    auto result = access(uart_[c]);
    bool rising = uart_[c].InterruptPending() && (!before || moved != 0);
    if (lines_[c]) lines_[c]->Plan();
    l.unlock();
    if (rising) model_.RaiseEvents((1u << 14) << (16 * c));
    return result;
}

void Family1Parts::ResetUarts()
{
    std::lock_guard<std::mutex> l(uartLock_);
    uart_[0].Reset();
    uart_[1].Reset();
}

void Family1Parts::Factory(const BoardConfig& b)
{
    auto props = b.keys.find("properties");
    if (props == b.keys.end() || props->second != "none") {
        std::string text = "Model=" + b.model + "\nFamily=QVL\nName=Quorvel\nSysClk Crystal Freq=" +
                           std::to_string(KeyNumber(b, "sysclk", 50000000)) +
                           "\nUART Crystal Freq=14745600\nPCB Revision=A\nVariant=" + ModelVariant(b.model) + "\n";
        flash_->Load(0, PropertyBlock(text));
    }
    flash_->Load(bootOffset_, DesignHeader(KeyNumber(b, "fpga_id", Family1FactoryDesign(b.model)), 0x1000));
}

void Family1Parts::InstallHooks()
{
    using Hook = Family1Board::Hook;
    model_.AddHook(0x800000, 0xFFFFFC,
                   Hook{[this](uint32_t o) { return ReadWindow(o); },
                        [this](uint32_t o, uint32_t v, uint32_t) { WriteWindow(o, v); }});
    model_.AddHook(0x1C, 0x1C,
                   Hook{[this](uint32_t) { return control_; },
                        [this](uint32_t, uint32_t v, uint32_t m) {
                            control_ = (control_ & ~m) | (v & m);
                            lut_.SetControl(control_);
                        }});
    model_.AddHook(0x3C, 0x3C,
                   Hook{[this](uint32_t) { return page_; },
                        [this](uint32_t, uint32_t v, uint32_t m) { page_ = (page_ & ~m) | (v & m); }});
    model_.AddHook(0x38, 0x38,
                   Hook{[this](uint32_t) { return (reg38_ & ~0x1Fu) | (busStatus_ & 0x1F); },
                        [this](uint32_t o, uint32_t v, uint32_t m) {
                            // the written bits also stay in the register file,
                            // where the data path reads the input configuration
                            model_.WriteUnder(0x38, 0x38, o, v, m);
                            reg38_ = (reg38_ & ~m) | (v & m);
                            if (reg38_ & 0x10) ResetUarts();
                        }});
    // The revision is read-only on a board; a write here stands for a design
    // that reports another revision.
    model_.AddHook(
        0x100, 0x100,
        Hook{[this](uint32_t) { return hwRevision_.load(); },
             [this](uint32_t, uint32_t v, uint32_t m) { hwRevision_ = (hwRevision_.load() & ~m) | (v & m); }});
    model_.AddHook(
        kReconfigRegister, kReconfigRegister,
        Hook{[](uint32_t) { return 0u; }, [this](uint32_t, uint32_t v, uint32_t m) { WriteReconfig(v, m); }});
    model_.AddHook(0x280010, 0x280010,
                   Hook{[this](uint32_t) { return busTest_; },
                        [this](uint32_t, uint32_t v, uint32_t m) { busTest_ = (busTest_ & ~m) | (v & m); }});
    model_.AddHook(
        0x104, 0x104,
        Hook{[this](uint32_t) { return busTestEcho_ ? busTest_ : ~busTest_; }, [](uint32_t, uint32_t, uint32_t) {}});
    model_.AddHook(0x480400, 0x480400,
                   Hook{[this](uint32_t) { return daughter_; }, [](uint32_t, uint32_t, uint32_t) {}});
    for (uint32_t c = 0; c < 2; ++c) {
        uint32_t base = 0x480000 + 0x100 * c;
        model_.AddHook(base, base + 0x1C,
                       Hook{[this, c, base](uint32_t o) {
                                return OnUart(c, [&](Uart16c752& u) { return uint32_t{u.Read((o - base) / 4)}; });
                            },
                            [this, c, base](uint32_t o, uint32_t v, uint32_t) {
                                StartLine(c);
                                OnUart(c, [&](Uart16c752& u) {
                                    u.Write((o - base) / 4, static_cast<uint8_t>(v));
                                    return 0;
                                });
                            }});
    }
}

namespace {

Family1Parts::Port PortOf(uint32_t control)
{
    uint32_t v = control & 0x7FFF;
    if ((v & 0x38) == 0x38) return Family1Parts::Port::Ram;
    if ((v & 0x3C) == 0x04) return Family1Parts::Port::Flash;
    return Family1Parts::Port::Lut;
}

} // namespace

uint32_t Family1Parts::ReadWindow(uint32_t offset)
{
    uint32_t index = (offset - 0x800000) / 4;
    switch (PortOf(control_)) {
    case Port::Flash:
        return flash_->Read(page_ << 21 | index);
    case Port::Ram: {
        uint32_t word = page_ << 21 | index;
        uint32_t v = RamWord(word);
        if (ramFaultReads_ != 0 && word == ramFaultWord_) {
            --ramFaultReads_;
            v = ~v & RamMask();
        }
        return v;
    }
    case Port::Lut:
        break;
    }
    auto it = lutWords_.find(index);
    return it == lutWords_.end() ? 0 : it->second;
}

void Family1Parts::WriteWindow(uint32_t offset, uint32_t value)
{
    uint32_t index = (offset - 0x800000) / 4;
    lut_.WindowWrite(index, value);
    switch (PortOf(control_)) {
    case Port::Flash:
        if (control_ & 0x2) flash_->Write(page_ << 21 | index, static_cast<uint8_t>(value));
        return;
    case Port::Ram: {
        uint32_t word = page_ << 21 | index;
        if (word >= kRamWords) return;
        if (ram_.empty()) ram_.assign(kRamWords, 0);
        ram_[word] = value & RamMask();
        return;
    }
    case Port::Lut:
        lutWords_[index] = value;
        return;
    }
}

void Family1Parts::WriteReconfig(uint32_t value, uint32_t byteMask)
{
    for (int k = 0; k < 4; ++k) {
        if (!(byteMask & (0xFFu << (8 * k)))) continue;
        unlock_[k] = static_cast<uint8_t>(value >> (8 * k));
        if (k != 3) continue;
        uint32_t mode = unlock_[2];
        bool valid = unlock_[0] == kUnlock[0] && unlock_[1] == kUnlock[1] && unlock_[3] == kUnlock[3] &&
                     (mode == 1 || mode == 2);
        std::memset(unlock_, 0, sizeof(unlock_));
        if (valid) Reload(mode);
    }
}

uint32_t Family1Parts::DesignId(const std::vector<uint8_t>& h)
{
    if (h.size() < kDesignHeaderSize || std::memcmp(h.data(), "QVFD", 4) != 0) return 0;
    return static_cast<uint32_t>(h[4] | h[5] << 8 | h[6] << 16 | h[7] << 24);
}

void Family1Parts::Reload(uint32_t mode)
{
    std::vector<uint8_t> header =
        mode == 1 ? flash_->Dump(bootOffset_, kDesignHeaderSize) : RamBytes(0, kDesignHeaderSize);
    hwRevision_ = DesignId(header);
    model_.ClearRegisters();
    ResetUarts();
    control_ = 0;
    lut_.SetControl(0);
    page_ = 0;
    reg38_ = 0;
    for (uint32_t offset = 0x04; offset < 0x28; offset += 4) pci_.ConfigWrite(offset, 4, 0); // command, status, BARs
    ++reloads_;
    lastMode_ = mode;
}

uint32_t Family1Parts::HwRevision() { return model_.Read(0x100, 4); }

void Family1Parts::SetBusStatus(uint32_t bits) { busStatus_ = bits; }
uint64_t Family1Parts::ReloadCount() { return reloads_; }
uint32_t Family1Parts::LastReloadMode() { return lastMode_; }

std::vector<uint8_t> Family1Parts::RamBytes(uint32_t offset, uint32_t length)
{
    std::vector<uint8_t> out;
    for (uint64_t at = offset; at < uint64_t(offset) + length && at < kRamBytes; ++at)
        out.push_back(static_cast<uint8_t>(RamWord(0x10000 + uint32_t(at / lanes_)) >> (8 * (at % lanes_))));
    return out;
}

uint32_t Family1Parts::RamWord(uint32_t word) { return word < ram_.size() ? ram_[word] : 0; }

uint32_t Family1Parts::RamMask() const { return RamWidthBits() == 32 ? 0xFFFFFFFFu : 0xFFFFu; }

void Family1Parts::SetRamReadFault(uint32_t word, uint32_t reads)
{
    ramFaultReads_ = 0;
    ramFaultWord_ = word;
    ramFaultReads_ = reads;
}

void Family1Parts::SetBusTestEcho(bool echo) { busTestEcho_ = echo; }

Family1Parts::OutputLines Family1Parts::Outputs(unsigned channel)
{
    const uint32_t c = channel & 1, base = 0x100 * c;
    OutputLines out;
    if ((model_.Peek(0x28) >> (16 * c)) & 1) out.ttl = model_.Peek(base + 0x480220) & 0xFF;
    const uint32_t cc = model_.Peek(base + 0x24);
    for (uint32_t i = 0; i < 4; ++i)
        if (((cc >> i) & 1) == 0 && ((cc >> (i + 8)) & 1) == 1 && ((cc >> (i + 16)) & 1) == 0) out.cc |= 1u << i;
    const uint32_t opto = model_.Peek(0x128);
    for (uint32_t j = 0; j < 2; ++j)
        if (((opto >> (j + 16 * c)) & 1) && !((opto >> (j + 8 + 16 * c)) & 1)) out.opto |= 1u << j;
    return out;
}

Family1Parts* Family1PartsOf(const Board& board)
{
    Family1Board* model = board.Family1();
    return model != nullptr ? &model->Parts() : nullptr;
}

} // namespace qvl::sim
