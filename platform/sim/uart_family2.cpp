// The second-family serial UART (uart_family2.h).
#include "uart_family2.h"

#include <algorithm>

namespace qvl::sim {

namespace {
constexpr uint32_t kTxEmpty = 0x1, kRxData = 0x2, kTxHalf = 0x4;
constexpr uint32_t kGlobalEnable = 0x8000;
constexpr uint32_t kReset = 0x80000000u, kRxFifoReset = 0x40000000u, kTxFifoReset = 0x20000000u;
} // namespace

UartFamily2::UartFamily2(InterruptLine& line, bool peer) : line_(line), hasPeer_(peer) { }

UartFamily2::~UartFamily2() { Stop(); }

void UartFamily2::Stop()
{
    std::lock_guard<std::mutex> start(startLock_);
    clock_.Stop();
    started_ = true; // never again
}

void UartFamily2::Remove()
{
    removed_ = true;
    Stop();
}

void UartFamily2::StartLine()
{
    std::lock_guard<std::mutex> start(startLock_);
    if (started_) return;
    started_ = clock_.Start(1, [this](uint64_t ms) { Tick(ms); });
}

uint32_t UartFamily2::Status() const
{
    uint32_t conditions =
        (tx_.empty() ? kTxEmpty : 0) | (rx_.empty() ? 0 : kRxData) | (tx_.size() <= kFifoDepth / 2 ? kTxHalf : 0);
    return conditions << 16 | (conditions & intControl_ & 0x7);
}

bool UartFamily2::TakeRaise(bool received)
{
    uint32_t now = (intControl_ & kGlobalEnable) ? Status() & 0x7 : 0;
    bool raise = (now & ~asserted_) != 0 || (received && (now & kRxData));
    asserted_ = now;
    return raise;
}

void UartFamily2::RaiseIf(bool raise)
{
    if (raise && !removed_) line_.Raise();
}

uint32_t UartFamily2::Read(uint32_t offset)
{
    if (removed_) return 0xFFFFFFFFu;
    bool raise = false;
    uint32_t value = 0;
    {
        std::lock_guard<std::mutex> l(lock_);
        switch (offset) {
        case 0x04:
            if (!rx_.empty()) {
                value = rx_.front();
                rx_.pop_front();
            }
            break;
        case 0x0C:
            value = Status();
            break;
        case 0x14:
            value = static_cast<uint32_t>(std::min(kFifoDepth - tx_.size(), size_t{255})) | (txOverrun_ ? 0x8000u : 0) |
                    static_cast<uint32_t>(std::min(rx_.size(), size_t{255})) << 16 | (rxOverrun_ ? 0x80000000u : 0);
            txOverrun_ = rxOverrun_ = false;
            break;
        default:
            break;
        }
        raise = TakeRaise(false);
    }
    RaiseIf(raise);
    return value;
}

void UartFamily2::Write(uint32_t offset, uint32_t value)
{
    if (removed_) return;
    StartLine();
    bool raise = false;
    {
        std::lock_guard<std::mutex> l(lock_);
        switch (offset) {
        case 0x00:
            if (control_ & kReset) break;
            if (tx_.size() < kFifoDepth)
                tx_.push_back(static_cast<uint8_t>(value));
            else
                txOverrun_ = true;
            break;
        case 0x08:
            intControl_ = value;
            break;
        case 0x10:
            control_ = value;
            if (value & (kReset | kTxFifoReset)) tx_.clear();
            if (value & (kReset | kRxFifoReset)) rx_.clear();
            if (value & (kRxFifoReset | kTxFifoReset)) ++pulses_;
            break;
        case 0x18:
            divisor_ = value;
            break;
        default:
            break;
        }
        raise = TakeRaise(false);
    }
    RaiseIf(raise);
}

void UartFamily2::InjectReceive(const std::vector<uint16_t>& entries)
{
    std::lock_guard<std::mutex> l(lock_);
    injected_.insert(injected_.end(), entries.begin(), entries.end());
}

void UartFamily2::InjectOverrun()
{
    std::lock_guard<std::mutex> l(lock_);
    rxOverrun_ = true;
}

uint32_t UartFamily2::BaudRate()
{
    std::lock_guard<std::mutex> l(lock_);
    return divisor_ == 0 || (control_ & kReset) ? 0 : kClockHz / (16 * divisor_);
}

uint32_t UartFamily2::BitsPerCharacter()
{
    std::lock_guard<std::mutex> l(lock_);
    uint32_t data = 5 + (control_ & 0x3);
    uint32_t parity = (control_ & 0x10) ? 1 : 0;
    uint32_t stop = (control_ & 0x40) ? 2 : 1; // one and a half counts as one here
    return 1 + data + parity + stop;
}

unsigned UartFamily2::ResetPulses()
{
    std::lock_guard<std::mutex> l(lock_);
    return pulses_;
}

void UartFamily2::Tick(uint64_t ms)
{
    uint32_t baud = BaudRate();
    double characters = baud == 0 ? 0 : static_cast<double>(ms) * baud / (BitsPerCharacter() * 1000.0);
    std::vector<uint8_t> sent;
    {
        std::lock_guard<std::mutex> l(lock_);
        txCredit_ = tx_.empty() ? 0 : txCredit_ + characters;
        while (txCredit_ >= 1 && !tx_.empty()) {
            sent.push_back(tx_.front());
            tx_.pop_front();
            txCredit_ -= 1;
        }
        rxCredit_ += characters;
    }
    if (hasPeer_)
        for (uint8_t byte : sent) peer_.Receive(byte, baud);
    bool raise = false;
    {
        std::lock_guard<std::mutex> l(lock_);
        size_t received = 0;
        uint8_t byte = 0;
        while (rxCredit_ >= 1 && rx_.size() < kFifoDepth) {
            if (!injected_.empty()) {
                rx_.push_back(injected_.front());
                injected_.pop_front();
            } else if (hasPeer_ && peer_.TakeOutput(&byte)) {
                rx_.push_back(byte);
            } else {
                break;
            }
            rxCredit_ -= 1;
            ++received;
        }
        // An idle or held line saves no time for later.
        bool more = !injected_.empty() || (hasPeer_ && peer_.HasOutput());
        rxCredit_ = std::min(rxCredit_, more ? double(kFifoDepth) : 1.0);
        raise = TakeRaise(received != 0);
    }
    RaiseIf(raise);
}

} // namespace qvl::sim
