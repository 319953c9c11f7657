// First-family board model.
#include "board_family1.h"

#include "board_dma.h"
#include "board_family1_registers.h"
#include "family1_parts.h"

#include <cstring>

namespace qvl::sim {

namespace {

// The texts a board of a row carries: its plain model, with the assembly
// letter B ("TW-QVL-B-..." and "...-B"), or with C.
enum Forms : unsigned { kPlain = 1, kAssemblyB = 2, kAssemblyC = 4 };

// Why no board library opens a board of the model: its own library, or the
// generic one, does not know the model, or no library carries its firmware.
const char* const kNoFirmware = "no board library carries firmware for it";
const char* const kOlderLibrary = "its board library, of the older generation, does not know the model, and no "
                                  "other carries firmware for it";

// A row of kModels. FindModel matches a text against each text Texts builds from base and forms,
// so rows such as CEDAR-PE4 and CEDAR-PE4H share a subsystem id and design yet stay distinct
// texts.
struct ModelRow {
    const char* base;
    uint16_t subsystemId;
    unsigned forms;
    uint32_t busStatus;  // bits 0..4 of register 0x38 in the slot the board is made for
    uint32_t design;     // firmware id of the design the factory put in flash
    // Family1ModelNames leaves a row with this set out, and Family1Refusal returns it. FindModel
    // still finds the row, so its subsystem id, bus status and design are still given.
    const char* refused; // why no library opens the board; null when one does
};

// The boards: the model texts of their property blocks, with the subsystem
// id, the slot and the factory design. A 64-bit PCI board sits in a 64-bit,
// 3.3 V, 33 MHz slot (bus status 0xA), the 3U CompactPCI board in a 3.3 V
// 32-bit slot (0x2), the other PCI boards in a 5 V 32-bit one (0).
const ModelRow kModels[] = {
    {"ALDER-PCI32", 0x0080, kPlain | kAssemblyB | kAssemblyC, 0, 0x80905, nullptr},
    {"ALDER-PMC32", 0x0080, kPlain | kAssemblyB, 0, 0x80905, nullptr},
    {"ALDER-PC104P32", 0x0080, kPlain | kAssemblyB, 0, 0x80905, nullptr},
    {"ALDER-PE1", 0x0180, kPlain, 0, 0x91000, nullptr},
    {"HAZEL-PE1", 0x0120, kPlain, 0, 0x91000, kNoFirmware},
    {"BIRCH-PCI32", 0x0048, kPlain | kAssemblyB, 0, 0x70803, nullptr},
    {"CEDAR-PCI32", 0x0040, kPlain | kAssemblyB, 0, 0x70803, nullptr},
    {"CEDAR-PCI64", 0x0070, kPlain | kAssemblyB, 0xA, 0x70803, nullptr},
    {"CEDAR-PCI64U", 0x0050, kPlain | kAssemblyB, 0, 0x70803, nullptr},
    {"CEDAR-PE1", 0x0140, kPlain, 0, 0x80905, nullptr},
    {"CEDAR-PE4", 0x0340, kPlain, 0, 0x80905, kOlderLibrary},
    {"CEDAR-PE4H", 0x0340, kPlain, 0, 0x80905, kOlderLibrary},
    {"FIR-PE1", 0x0110, kPlain, 0, 0x91101, nullptr},
    {"GINKGO-PE1", 0x0150, kPlain, 0, 0x91101, nullptr},
    {"FIR-PE4", 0x0310, kPlain, 0, 0x110700, nullptr},
    {"FIR-PE4H", 0x0310, kPlain, 0, 0x110700, kNoFirmware},
    {"GINKGO-PE4", 0x0350, kPlain, 0, 0x110700, nullptr},
    {"GINKGO-PE4H", 0x0350, kPlain, 0, 0x110700, kNoFirmware},
    {"DOGWOOD-3CPCI32", 0x00C0, kAssemblyB, 0x2, 0x80905, nullptr},
    {"DOGWOOD-PCI64", 0x00F0, kPlain | kAssemblyB, 0xA, 0x80905, nullptr},
    {"DOGWOOD-6CPCI64", 0x00F0, kPlain | kAssemblyB, 0xA, 0x80905, nullptr},
    {"DOGWOOD-PCI64U", 0x00D0, kPlain | kAssemblyB, 0, 0x80905, nullptr},
    {"DOGWOOD-6CPCI64U", 0x00D0, kPlain | kAssemblyB, 0, 0x80905, nullptr},
    {"DOGWOOD-PE1", 0x01D0, kPlain, 0, 0x91000, nullptr},
    {"DOGWOOD-104PE1", 0x01D0, kPlain, 0, 0x91000, kOlderLibrary},
    {"DOGWOOD-PE4", 0x03D0, kPlain, 0, 0x111005, nullptr},
    {"DOGWOOD-PE4H", 0x03D0, kPlain, 0, 0x111005, nullptr},
    {"ELDER-PE4", 0x03F0, kPlain, 0, 0x100500, nullptr},
    {"ELDER-PE4H", 0x03F0, kPlain, 0, 0x100500, nullptr},
};

// The model texts of a row's forms.
std::vector<std::string> Texts(const ModelRow& row)
{
    // The plain text comes first, then for each letter the prefix form and then the suffix form.
    // ALDER-PMC32 (kPlain | kAssemblyB) gives "TW-QVL-ALDER-PMC32", "TW-QVL-B-ALDER-PMC32" and
    // "TW-QVL-ALDER-PMC32-B". DOGWOOD-3CPCI32 has no kPlain, so it has only its two B texts.
    const std::string base = row.base;
    std::vector<std::string> texts;
    if (row.forms & kPlain) texts.push_back("TW-QVL-" + base);
    for (auto [form, letter] : {std::pair{kAssemblyB, "B"}, std::pair{kAssemblyC, "C"}})
        if (row.forms & form) {
            texts.push_back(std::string("TW-QVL-") + letter + "-" + base);
            texts.push_back("TW-QVL-" + base + "-" + letter);
        }
    return texts;
}

const ModelRow* FindModel(const std::string& model)
{
    // A linear search for an exact match: the first row that carries the text wins. Any other
    // text, such as one differing in case, finds nothing, and the callers then give 0 or "".
    for (const ModelRow& row : kModels)
        for (const std::string& text : Texts(row))
            if (text == model) return &row;
    return nullptr;
}

bool StripPrefix(std::string& s, const char* prefix)
{
    size_t n = std::strlen(prefix);
    // When s is shorter than the prefix, the compare sees fewer characters and is nonzero, so a
    // short string fails without erasing anything.
    if (s.compare(0, n, prefix) != 0) return false;
    s.erase(0, n);
    return true;
}

bool StripSuffix(std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    // The size test keeps s.size() - n from wrapping around below zero.
    if (s.size() < n || s.compare(s.size() - n, n, suffix) != 0) return false;
    s.erase(s.size() - n);
    return true;
}

// A text without the common prefix gives "". Family1IsExpress then says false and
// Family1TransferBytes says 4.
std::string BaseModel(std::string model)
{
    if (!StripPrefix(model, "TW-QVL-")) return {};
    // At most one leading letter goes: "C-" is tried only when "B-" was absent. The trailing
    // letter is handled the same way on the next line.
    if (!StripPrefix(model, "B-")) StripPrefix(model, "C-");
    if (!StripSuffix(model, "-B")) StripSuffix(model, "-C");
    // The size test keeps the compare at size() - 4 in range. "TW-QVL-FIR-PE4H" becomes "FIR-PE4",
    // so the H boards count as their plain model here.
    if (model.size() > 3 && model.compare(model.size() - 4, 4, "PE4H") == 0) model.pop_back();
    return model;
}

} // namespace

// 0 also stands for any text that is not exactly a row's text.
uint16_t Family1SubsystemId(const std::string& model)
{
    const ModelRow* row = FindModel(model);
    return row != nullptr ? row->subsystemId : 0;
}

// Rows with a refusal are skipped; the order is the table's, and within a row it is that of Texts.
std::vector<std::string> Family1ModelNames()
{
    std::vector<std::string> names;
    for (const ModelRow& row : kModels)
        if (row.refused == nullptr) {
            const std::vector<std::string> texts = Texts(row);
            names.insert(names.end(), texts.begin(), texts.end());
        }
    return names;
}

// "" both for an unknown text and for a board a library opens.
std::string Family1Refusal(const std::string& model)
{
    const ModelRow* row = FindModel(model);
    return row != nullptr && row->refused != nullptr ? row->refused : "";
}

// An unknown text gives 0, the same value as a 5 V 32-bit slot.
uint32_t Family1BusStatus(const std::string& model)
{
    const ModelRow* row = FindModel(model);
    return row != nullptr ? row->busStatus : 0;
}

// For a text with no row of its own, the first row in table order whose base appears in it
// decides, unless the text also holds that base followed by "H". A text holding "CEDAR-PCI64U"
// therefore takes the CEDAR-PCI64 row's design, as that row comes first. A text naming no base
// gets 0x80905.
uint32_t Family1FactoryDesign(const std::string& model)
{
    const ModelRow* row = FindModel(model);
    if (row != nullptr) return row->design;
    // A text of no board (a machine file that gives the subsystem id): the
    // design of the board its words name.
    for (const ModelRow& r : kModels)
        if (model.find(r.base) != std::string::npos && model.find(std::string(r.base) + "H") == std::string::npos)
            return r.design;
    return 0x80905;
}

// The test runs on the stripped base, so assembly letters and the H suffix do not matter. No PCI,
// PMC or PC104 base in the table contains "PE".
bool Family1IsExpress(const std::string& model) { return BaseModel(model).find("PE") != std::string::npos; }

uint32_t Family1TransferBytes(const std::string& model)
{
    const std::string base = BaseModel(model);
    // The base comparison works for DOGWOOD-3CPCI32 because its only texts carry the B letter,
    // which BaseModel has stripped. "TW-QVL-DOGWOOD-6CPCI64U" gives 8, and "TW-QVL-CEDAR-PCI32"
    // gives 4.
    bool wide = Family1IsExpress(model) || base.find("PCI64") != std::string::npos || base == "DOGWOOD-3CPCI32";
    return wide ? 8 : 4;
}

// The build order matters because HookFor prefers the later of two equally narrow hooks. The DMA
// side's width follows the PCI function's Express flag. Cameras are configured only for channels
// the config gives one, after the engine exists.
Family1Board::Family1Board(const BoardConfig& config, PciFunction& pci, std::shared_ptr<PhysicalMemory> memory)
    : model_(config.model), section_(config.section), pci_(pci)
{
    registers_ = std::make_unique<Family1Registers>(*this);
    parts_ = std::make_unique<Family1Parts>(config, *this, pci);
    dma_ = std::make_unique<BoardDma>(*this, std::move(memory), pci.IsExpress());
    for (uint32_t c = 0; c < BoardDma::kChannels; ++c)
        if (config.cameras[c]) dma_->Configure(c, *config.cameras[c]);
}

Family1Board::~Family1Board()
{
    // Stop comes first, so no camera clock raises events into parts being torn down. The hooks are
    // then cleared under lock_, so a concurrent access no longer reaches a part before it is
    // destroyed.
    Stop();
    {
        // No part is reached through the register file any more.
        std::lock_guard<std::recursive_mutex> l(lock_);
        hooks_.clear();
        observer_ = nullptr;
    }
    // Parts go in the reverse of the order in which they were built.
    dma_.reset();
    parts_.reset();
    registers_.reset();
}

void Family1Board::Stop()
{
    // The DMA goes first, so its frame clocks are silent before the other parts stop. The null
    // checks matter once the destructor has begun resetting.
    if (dma_) dma_->Shutdown();
    if (parts_) parts_->Stop();
}

// AddHook stores only multiples of 4, so the default skip range (1, 0) matches no entry and skips
// nothing. ReadUnder and WriteUnder pass the caller's range, which leaves out any hook on exactly
// that range.
const Family1Board::Hook* Family1Board::HookFor(uint32_t word, uint32_t skipFirst, uint32_t skipLast) const
{
    const HookEntry* best = nullptr;
    for (const HookEntry& e : hooks_) {
        if (word < e.first || word > e.last || (e.first == skipFirst && e.last == skipLast)) continue;
        // Widths are compared as last - first. With `<=`, among equally narrow hooks the one added
        // later wins.
        if (best == nullptr || e.last - e.first <= best->last - best->first) best = &e;
    }
    return best != nullptr ? &best->hook : nullptr;
}

// With enable 0x8002 and status 0x0006, the pending word is 0x0002; with enable 0x0002 (bit 15
// clear) it is 0. A UART service bit set in both enable and status passes either way.
uint32_t Family1Board::Pending(uint32_t enable, uint32_t status)
{
    uint32_t pending = 0;
    for (uint32_t shift : {0u, 16u}) {
        if ((enable >> shift) & kHalfInterruptEnable) pending |= status & enable & (kHalfEventBits << shift);
        pending |= status & enable & (kUartService << shift); // not gated by the channel's interrupt enable
    }
    return pending;
}

uint32_t Family1Board::PlainRead(uint32_t word)
{
    // kIntStatus and kEventEnable share word 0: the stored word is the enable mask, while a read
    // computes the pending word from it.
    if (word == kIntStatus) return Pending(regs_[kEventEnable], regs_[kEventStatus]);
    auto it = regs_.find(word);
    return it == regs_.end() ? 0 : it->second;
}

void Family1Board::PlainWrite(uint32_t word, uint32_t value, uint32_t byteMask)
{
    const uint32_t written = value & byteMask;
    // The byte mask merges a narrow write into the old mask. Written bits 0 and 16 set the test
    // event of their half in the status.
    if (word == kEventEnable) {
        uint32_t enable = (regs_[kEventEnable] & ~byteMask) | written;
        uint32_t tests = written & (kTestEvent | kTestEvent << 16);
        uint32_t status = regs_[kEventStatus] | tests;
        // Completions no longer enabled are not acknowledged in turn: what
        // waits behind them is shown at once.
        for (uint32_t c = 0; c < 2; ++c)
            if (!CompletionsOrdered(enable, c)) status |= Unhold(c, true);
        UpdateEvents(enable, status);
        return;
    }
    // For each channel whose completion bit is acknowledged, the oldest held word goes back into
    // the status. If two completions are held, the first of them shows again at once and the
    // second stays held.
    if (word == kIntAcknowledge) {
        uint32_t status = regs_[kEventStatus] & ~written;
        for (uint32_t c = 0; c < 2; ++c)
            if ((written & (kBufferComplete << (16 * c))) && !held_[c].empty()) {
                status |= held_[c].front();
                held_[c].pop_front();
            }
        UpdateEvents(regs_[kEventEnable], status);
        return;
    }
    // operator[] creates a zero entry on a register's first write, so the merge starts from 0.
    uint32_t& r = regs_[word];
    r = (r & ~byteMask) | written;
}

void Family1Board::UpdateEvents(uint32_t enable, uint32_t status)
{
    regs_[kEventEnable] = enable;
    // Both words are stored before the level is set, so the line follows the new values.
    regs_[kEventStatus] = status;
    // Setting the level only posts the line to the interrupt thread: safe
    // under lock_.
    pci_.Interrupt().SetLevel(Pending(enable, status) != 0);
}

uint32_t Family1Board::ReadWord(uint32_t word)
{
    // A covering hook without a read function falls through to the stored value, not to a wider
    // hook.
    if (const Hook* hook = HookFor(word); hook && hook->read) return hook->read(word);
    return PlainRead(word);
}

void Family1Board::WriteWord(uint32_t word, uint32_t value, uint32_t byteMask)
{
    if (const Hook* hook = HookFor(word); hook && hook->write) {
        hook->write(word, value, byteMask);
        return;
    }
    PlainWrite(word, value, byteMask);
}

// The recursive lock lets a hook call this while it already holds lock_.
uint32_t Family1Board::ReadUnder(uint32_t first, uint32_t last, uint32_t offset)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    uint32_t word = offset & ~3u;
    if (const Hook* hook = HookFor(word, first & ~3u, last & ~3u); hook && hook->read) return hook->read(word);
    return PlainRead(word);
}

void Family1Board::WriteUnder(uint32_t first, uint32_t last, uint32_t offset, uint32_t value, uint32_t byteMask)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    uint32_t word = offset & ~3u;
    if (const Hook* hook = HookFor(word, first & ~3u, last & ~3u); hook && hook->write) {
        hook->write(word, value, byteMask);
        return;
    }
    PlainWrite(word, value, byteMask);
}

// An access that crosses a word boundary reads the next word too. At offset 0x102 with width 4,
// words 0x100 and 0x104 are read and bits 16..47 of the pair are returned. Both reads may run
// hooks.
uint32_t Family1Board::Read(uint32_t offset, unsigned width)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    ++accesses_;
    uint32_t word = offset & ~3u, shift = (offset & 3u) * 8;
    uint64_t both = ReadWord(word);
    if ((offset & 3u) + width > 4) both |= static_cast<uint64_t>(ReadWord(word + 4)) << 32;
    uint64_t mask = width == 4 ? 0xFFFFFFFFull : ((1ull << (8 * width)) - 1);
    return static_cast<uint32_t>((both >> shift) & mask);
}

// A crossing write is split into two byte-masked writes. At offset 0x103 with width 2, word 0x100
// gets mask 0xFF000000 and word 0x104 gets mask 0xFF. The observer sees the access once, after
// both.
void Family1Board::Write(uint32_t offset, unsigned width, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    ++accesses_;
    uint32_t word = offset & ~3u, shift = (offset & 3u) * 8;
    uint64_t mask = (width == 4 ? 0xFFFFFFFFull : ((1ull << (8 * width)) - 1)) << shift;
    uint64_t data = static_cast<uint64_t>(value) << shift;
    WriteWord(word, static_cast<uint32_t>(data), static_cast<uint32_t>(mask));
    if (mask >> 32) WriteWord(word + 4, static_cast<uint32_t>(data >> 32), static_cast<uint32_t>(mask >> 32));
    if (observer_) observer_(offset, width, value);
}

void Family1Board::SetWriteObserver(std::function<void(uint32_t, unsigned, uint32_t)> observer)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    observer_ = std::move(observer);
}

void Family1Board::AddHook(uint32_t first, uint32_t last, Hook hook)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    // Ranges are aligned down to their words, and the order of addition decides ties in HookFor.
    hooks_.push_back({first & ~3u, last & ~3u, std::move(hook)});
}

// Bypasses hooks and the pending-word read, so Peek(0) gives the enable mask.
uint32_t Family1Board::Peek(uint32_t offset)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    auto it = regs_.find(offset & ~3u);
    return it == regs_.end() ? 0 : it->second;
}

void Family1Board::Poke(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    regs_[offset & ~3u] = value;
}

void Family1Board::ClearRegisters()
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    // The held completions go too, as the status they would come back into is gone.
    regs_.clear();
    held_[0].clear();
    held_[1].clear();
}

uint32_t Family1Board::Hold(uint32_t channel, uint32_t bits)
{
    const uint32_t mine = bits & (0xFFFFu << (16 * channel));
    const uint32_t done = kBufferComplete << (16 * channel);
    std::deque<uint32_t>& held = held_[channel];
    // Nothing waits when nothing is held and the raise brings no completion, or the status's
    // completion bit is clear: a first completion goes straight to the status.
    if (held.empty() && (!(mine & done) || !(regs_[kEventStatus] & done))) return 0;
    // Later events wait with a completion only while completions are
    // enabled, so acknowledged in turn; else the completions are counted alone.
    const uint32_t waiting = CompletionsOrdered(regs_[kEventEnable], channel) ? mine : mine & done;
    // Each completion gets a word of its own, up to 64. Past that, or for a raise without a
    // completion, the bits join the newest word: a later 0x40 turns [0x22] into [0x62].
    if ((mine & done) && held.size() < kMaxHeldCompletions)
        held.push_back(waiting);
    else if (!held.empty())
        held.back() |= waiting;
    return waiting;
}

uint32_t Family1Board::Unhold(uint32_t channel, bool keepCompletions)
{
    const uint32_t done = kBufferComplete << (16 * channel);
    uint32_t bits = 0;
    // Held [0x62, 0x2] returns 0x60 and leaves [0x2, 0x2]; when completions are not kept, the list
    // is emptied.
    for (uint32_t& word : held_[channel]) {
        bits |= word & ~done;
        word &= done;
    }
    if (!keepCompletions) held_[channel].clear();
    return bits;
}

bool Family1Board::CompletionsOrdered(uint32_t enable, uint32_t channel)
{
    return ((enable >> (16 * channel)) & kBufferComplete) != 0;
}

void Family1Board::RaiseEvents(uint32_t bits)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    // Only the bits no channel holds reach the status, and they are ORed in under the current
    // enable.
    for (uint32_t c = 0; c < 2; ++c) bits &= ~Hold(c, bits);
    UpdateEvents(regs_[kEventEnable], regs_[kEventStatus] | bits);
}

void Family1Board::DropCompletions(uint32_t channel)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    // The & 1 keeps the index within the two held lists. The channel's completion bit is cleared,
    // while the events that waited come out.
    const uint32_t c = channel & 1;
    const uint32_t rest = Unhold(c, false);
    UpdateEvents(regs_[kEventEnable], (regs_[kEventStatus] & ~(kBufferComplete << (16 * c))) | rest);
}

// EventStatus returns the raw status word, and EventEnable reads word 0, where the enable mask is
// stored.
uint32_t Family1Board::EventStatus() { return Peek(kEventStatus); }

uint32_t Family1Board::EventEnable() { return Peek(kEventEnable); }

// Computes the same word as a read of 0x000, without running hooks or counting an access.
uint32_t Family1Board::PendingEvents()
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    return PlainRead(kIntStatus);
}

} // namespace qvl::sim
