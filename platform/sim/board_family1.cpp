// First-family board model.
#include "board_family1.h"

#include "board_dma.h"
#include "board_family1_registers.h"
#include "family1_parts.h"

#include <cstring>

namespace qvl::sim {

namespace {

struct ModelRow {
    const char* base;
    uint16_t subsystemId;
};

// Base model texts of the board table with their subsystem ids.
const ModelRow kModels[] = {
    {"ALDER-PCI32", 0x0080},   {"ALDER-PMC32", 0x0080},     {"ALDER-PC104P32", 0x0080}, {"ALDER-PE1", 0x0180},
    {"HAZEL-PE1", 0x0120},     {"BIRCH-PCI32", 0x0048},     {"CEDAR-PCI32", 0x0040},    {"CEDAR-PCI64", 0x0070},
    {"CEDAR-PCI64U", 0x0050},  {"CEDAR-PE1", 0x0140},       {"CEDAR-PE4", 0x0340},      {"FIR-PE1", 0x0110},
    {"GINKGO-PE1", 0x0150},    {"FIR-PE4", 0x0310},         {"GINKGO-PE4", 0x0350},     {"DOGWOOD-3CPCI32", 0x00C0},
    {"DOGWOOD-PCI64", 0x00F0}, {"DOGWOOD-6CPCI64", 0x00F0}, {"DOGWOOD-PCI64U", 0x00D0}, {"DOGWOOD-6CPCI64U", 0x00D0},
    {"DOGWOOD-PE1", 0x01D0},   {"DOGWOOD-104PE1", 0x01D0},  {"DOGWOOD-PE4", 0x03D0},    {"ELDER-PE4", 0x03F0},
};

bool StripPrefix(std::string& s, const char* prefix)
{
    size_t n = std::strlen(prefix);
    if (s.compare(0, n, prefix) != 0) return false;
    s.erase(0, n);
    return true;
}

bool StripSuffix(std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    if (s.size() < n || s.compare(s.size() - n, n, suffix) != 0) return false;
    s.erase(s.size() - n);
    return true;
}

std::string BaseModel(std::string model)
{
    if (!StripPrefix(model, "TW-QVL-")) return {};
    if (!StripPrefix(model, "B-")) StripPrefix(model, "C-");
    if (!StripSuffix(model, "-B")) StripSuffix(model, "-C");
    if (model.size() > 3 && model.compare(model.size() - 4, 4, "PE4H") == 0) model.pop_back();
    return model;
}

} // namespace

uint16_t Family1SubsystemId(const std::string& model)
{
    std::string base = BaseModel(model);
    for (const ModelRow& row : kModels)
        if (base == row.base) return row.subsystemId;
    return 0;
}

std::vector<std::string> Family1ModelNames()
{
    std::vector<std::string> names;
    for (const ModelRow& row : kModels) names.push_back(std::string("TW-QVL-") + row.base);
    return names;
}

bool Family1IsExpress(const std::string& model) { return BaseModel(model).find("PE") != std::string::npos; }

uint32_t Family1TransferBytes(const std::string& model)
{
    const std::string base = BaseModel(model);
    bool wide = Family1IsExpress(model) || base.find("PCI64") != std::string::npos || base == "DOGWOOD-3CPCI32";
    return wide ? 8 : 4;
}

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
    Stop();
    {
        // No part is reached through the register file any more.
        std::lock_guard<std::recursive_mutex> l(lock_);
        hooks_.clear();
        observer_ = nullptr;
    }
    dma_.reset();
    parts_.reset();
    registers_.reset();
}

void Family1Board::Stop()
{
    if (dma_) dma_->Shutdown();
    if (parts_) parts_->Stop();
}

const Family1Board::Hook* Family1Board::HookFor(uint32_t word, uint32_t skipFirst, uint32_t skipLast) const
{
    const HookEntry* best = nullptr;
    for (const HookEntry& e : hooks_) {
        if (word < e.first || word > e.last || (e.first == skipFirst && e.last == skipLast)) continue;
        if (best == nullptr || e.last - e.first <= best->last - best->first) best = &e;
    }
    return best != nullptr ? &best->hook : nullptr;
}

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
    if (word == kIntStatus) return Pending(regs_[kEventEnable], regs_[kEventStatus]);
    auto it = regs_.find(word);
    return it == regs_.end() ? 0 : it->second;
}

void Family1Board::PlainWrite(uint32_t word, uint32_t value, uint32_t byteMask)
{
    const uint32_t written = value & byteMask;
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
    uint32_t& r = regs_[word];
    r = (r & ~byteMask) | written;
}

void Family1Board::UpdateEvents(uint32_t enable, uint32_t status)
{
    regs_[kEventEnable] = enable;
    regs_[kEventStatus] = status;
    // Setting the level only posts the line to the interrupt thread: safe
    // under lock_.
    pci_.Interrupt().SetLevel(Pending(enable, status) != 0);
}

uint32_t Family1Board::ReadWord(uint32_t word)
{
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
    hooks_.push_back({first & ~3u, last & ~3u, std::move(hook)});
}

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
    regs_.clear();
    held_[0].clear();
    held_[1].clear();
}

uint32_t Family1Board::Hold(uint32_t channel, uint32_t bits)
{
    const uint32_t mine = bits & (0xFFFFu << (16 * channel));
    const uint32_t done = kBufferComplete << (16 * channel);
    std::deque<uint32_t>& held = held_[channel];
    if (held.empty() && (!(mine & done) || !(regs_[kEventStatus] & done))) return 0;
    // Later events wait with a completion only while completions are
    // enabled, so acknowledged in turn; else the completions are counted alone.
    const uint32_t waiting = CompletionsOrdered(regs_[kEventEnable], channel) ? mine : mine & done;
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
    for (uint32_t c = 0; c < 2; ++c) bits &= ~Hold(c, bits);
    UpdateEvents(regs_[kEventEnable], regs_[kEventStatus] | bits);
}

void Family1Board::DropCompletions(uint32_t channel)
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    const uint32_t c = channel & 1;
    const uint32_t rest = Unhold(c, false);
    UpdateEvents(regs_[kEventEnable], (regs_[kEventStatus] & ~(kBufferComplete << (16 * c))) | rest);
}

uint32_t Family1Board::EventStatus() { return Peek(kEventStatus); }

uint32_t Family1Board::EventEnable() { return Peek(kEventEnable); }

uint32_t Family1Board::PendingEvents()
{
    std::lock_guard<std::recursive_mutex> l(lock_);
    return PlainRead(kIntStatus);
}

} // namespace qvl::sim
