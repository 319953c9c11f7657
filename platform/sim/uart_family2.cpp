// The second-family serial UART (uart_family2.h).
#include "uart_family2.h"

#include <algorithm>

namespace qvl::sim {

namespace {
// Models the second-family UART's registers over two deques and a LineTiming that decides when
// characters move. Every register access, injection and due call takes lock_ and first runs Carry
// to settle what the line moved up to now. It then applies its own change, recomputes the
// interrupt through TakeRaise and re-arms the timer through PlanNext. Received entries come from
// injected entries first, then from the serial peer.
constexpr uint32_t kTxEmpty = 0x1, kRxData = 0x2, kTxHalf = 0x4;
constexpr uint32_t kGlobalEnable = 0x8000;
constexpr uint32_t kReset = 0x80000000u, kRxFifoReset = 0x40000000u, kTxFifoReset = 0x20000000u;

// Lock held: the rate and the bits of one character as programmed.
uint32_t Family2Baud(uint32_t divisor, uint32_t control)
{
    // A zero divisor or the reset bit gives rate 0, which CharacterNs turns into character time 0,
    // stopping the line. Example: divisor 2 gives 250000000 / 32 = 7812500 baud.
    return divisor == 0 || (control & kReset) ? 0 : UartFamily2::kClockHz / (16 * divisor);
}

uint32_t Family2Bits(uint32_t control)
{
    uint32_t data = 5 + (control & 0x3);
    uint32_t parity = (control & 0x10) ? 1 : 0;
    uint32_t stop = (control & 0x40) ? 2 : 1; // one and a half counts as one here
    // Example: control 0x53 means 8 data bits, parity and two stop bits, so 1 + 8 + 1 + 2 = 12
    // bits per character.
    return 1 + data + parity + stop;
}

} // namespace

UartFamily2::UartFamily2(InterruptLine& line, bool peer) : line_(line), hasPeer_(peer), timing_([this] { Due(false); })
{
    // The peer's output hook reports the far side starting to send, and Due turns that into
    // Incoming so the idle time before it is not counted towards arrivals.
    peer_.SetOutputHook([this] { Due(true); });
}

UartFamily2::~UartFamily2() { Stop(); }

void UartFamily2::Stop() { timing_.Stop(); }

void UartFamily2::Remove()
{
    removed_ = true;
    Stop();
}

bool UartFamily2::Sending() { return !injected_.empty() || (hasPeer_ && peer_.HasOutput()); }

size_t UartFamily2::Carry(uint64_t now)
{
    uint32_t baud = Family2Baud(divisor_, control_);
    return timing_.Carry(
        now,
        [&] {
            uint8_t byte = tx_.front();
            tx_.pop_front();
            if (hasPeer_) peer_.Receive(byte, baud);
        },
        [&] { return rx_.size() < kFifoDepth; },
        [&] {
            uint8_t byte = 0;
            // Injected entries go ahead of the peer's output, so queued error entries arrive
            // before any pending camera reply.
            if (!injected_.empty()) {
                rx_.push_back(injected_.front());
                injected_.pop_front();
            } else if (hasPeer_ && peer_.TakeOutput(&byte)) {
                rx_.push_back(byte);
            } else {
                return false;
            }
            return true;
        });
}

void UartFamily2::Retime(uint64_t now)
{
    timing_.SetCharacterTime(CharacterNs(Family2Baud(divisor_, control_), Family2Bits(control_)), now);
}

void UartFamily2::PlanNext()
{
    // Wake at the earliest of two times: the transmit FIFO empty, or the next receive arrival.
    // With transmit-half enabled, also wake when the FIFO falls to 127 entries (kFifoDepth / 2).
    uint64_t next = std::min(timing_.TransmitDownTo(0), timing_.NextArrival(rx_.size() < kFifoDepth, Sending()));
    if ((intControl_ & kTxHalf) != 0) next = std::min(next, timing_.TransmitDownTo(kFifoDepth / 2));
    timing_.Plan(next);
}

void UartFamily2::Due(bool incoming)
{
    if (removed_) return;
    bool raise = false;
    {
        std::lock_guard<std::mutex> l(lock_);
        const uint64_t now = LineTiming::Now();
        // Fired clears the armed time so PlanNext can arm the timer again; a peer-hook call did
        // not come from the timer and leaves it armed.
        if (!incoming) timing_.Fired();
        // New output of an idle far side starts now: not in the idle time
        // before, which the carry would otherwise fill at once.
        if (incoming) timing_.Incoming(now);
        size_t received = Carry(now);
        raise = TakeRaise(received != 0);
        PlanNext();
    }
    // Raising happens after the lock scope ends, so the interrupt line is never called with lock_
    // held.
    RaiseIf(raise);
}

uint32_t UartFamily2::Status() const
{
    uint32_t conditions =
        (tx_.empty() ? kTxEmpty : 0) | (rx_.empty() ? 0 : kRxData) | (tx_.size() <= kFifoDepth / 2 ? kTxHalf : 0);
    // Example: 200 bytes queued for transmit, data waiting, interrupt control 0x8003: the
    // conditions are 0x2, so the result is 0x20002.
    return conditions << 16 | (conditions & intControl_ & 0x7);
}

bool UartFamily2::TakeRaise(bool received)
{
    uint32_t now = (intControl_ & kGlobalEnable) ? Status() & 0x7 : 0;
    // A cause raises once when it first asserts, while receive data raises again for each new
    // batch of entries as long as it stays asserted. Example: asserted_ 0x2 and now 0x3 means bit
    // 0 is new, so raise.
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
        size_t received = Carry(LineTiming::Now());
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
            // Example: 10 bytes queued and 3 entries waiting, no overrun, give 245 | 3 << 16 =
            // 0x000300F5.
            value = static_cast<uint32_t>(std::min(kFifoDepth - tx_.size(), size_t{255})) | (txOverrun_ ? 0x8000u : 0) |
                    static_cast<uint32_t>(std::min(rx_.size(), size_t{255})) << 16;
            txOverrun_ = false;
            break;
        default:
            break;
        }
        // Entries that arrived since the last look ask for service again,
        // even while the driver reads: the last of a burst is not left behind.
        raise = TakeRaise(received != 0);
        PlanNext();
    }
    RaiseIf(raise);
    return value;
}

void UartFamily2::Write(uint32_t offset, uint32_t value)
{
    if (removed_) return;
    bool raise = false;
    {
        std::lock_guard<std::mutex> l(lock_);
        const uint64_t now = LineTiming::Now();
        size_t received = Carry(now);
        switch (offset) {
        case 0x00:
            if (control_ & kReset) break;
            if (tx_.size() < kFifoDepth) {
                tx_.push_back(static_cast<uint8_t>(value));
                timing_.Queued(now);
            } else {
                txOverrun_ = true;
            }
            break;
        case 0x08:
            intControl_ = value;
            break;
        case 0x10:
            control_ = value;
            if (value & (kReset | kTxFifoReset)) {
                tx_.clear();
                timing_.ClearTransmit();
            }
            if (value & (kReset | kRxFifoReset)) rx_.clear();
            // The counter goes up once per control write carrying either FIFO-reset bit, not once
            // per bit.
            if (value & (kRxFifoReset | kTxFifoReset)) ++pulses_;
            // Every control write retimes, but SetCharacterTime leaves the queued departures alone
            // when the character time is unchanged.
            Retime(now);
            break;
        case 0x18:
            divisor_ = value;
            Retime(now);
            break;
        default:
            break;
        }
        raise = TakeRaise(received != 0);
        PlanNext();
    }
    RaiseIf(raise);
}

void UartFamily2::InjectReceive(const std::vector<uint16_t>& entries)
{
    std::lock_guard<std::mutex> l(lock_);
    const uint64_t now = LineTiming::Now();
    // Carry runs first so that characters due before now settle before Incoming moves the receive
    // cursor to now.
    Carry(now);
    timing_.Incoming(now);
    injected_.insert(injected_.end(), entries.begin(), entries.end());
    PlanNext();
}

bool UartFamily2::ReceiveDrained()
{
    std::lock_guard<std::mutex> l(lock_);
    Carry(LineTiming::Now());
    return rx_.empty() && !Sending();
}

uint32_t UartFamily2::BaudRate()
{
    std::lock_guard<std::mutex> l(lock_);
    return Family2Baud(divisor_, control_);
}

uint32_t UartFamily2::BitsPerCharacter()
{
    std::lock_guard<std::mutex> l(lock_);
    return Family2Bits(control_);
}

uint32_t UartFamily2::ControlWord()
{
    std::lock_guard<std::mutex> l(lock_);
    return control_;
}

unsigned UartFamily2::ResetPulses()
{
    std::lock_guard<std::mutex> l(lock_);
    return pulses_;
}

} // namespace qvl::sim
