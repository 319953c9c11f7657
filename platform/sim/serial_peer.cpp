// The camera's serial peer and the line to the board UART (serial_peer.h).
#include "serial_peer.h"

#include "number_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace qvl::sim {

// ---------------------------------------------------------------------------
// SerialPeer
// ---------------------------------------------------------------------------
void SerialPeer::Receive(uint8_t byte, uint32_t baudRate)
{
    Script script;
    {
        std::lock_guard<std::mutex> l(lock_);
        received_.push_back(byte);
        lastBaud_ = baudRate;
        // The script is copied and run outside lock_, so a script that calls back into the peer
        // does not block on its mutex.
        script = script_;
    }
    if (script) {
        std::vector<uint8_t> answer = script(byte);
        std::lock_guard<std::mutex> l(lock_);
        output_.insert(output_.end(), answer.begin(), answer.end());
        // With a script, no line is gathered and no command runs.
        return;
    }
    std::lock_guard<std::mutex> l(lock_);
    // A line feed right after a carriage return is dropped, but one inside a line becomes part of
    // it.
    if (byte == '\n' && line_.empty()) return; // the end of a CR LF
    if (byte != '\r') {
        // Bytes beyond kMaxLine are dropped and the line is marked too long.
        if (line_.size() < kMaxLine)
            line_.push_back(static_cast<char>(byte));
        else
            lineTooLong_ = true;
        return;
    }
    std::string line;
    line.swap(line_);
    if (lineTooLong_) {
        lineTooLong_ = false;
        // A too-long line is answered as "?", which no command matches, so its answer is ERR.
        line = "?";
    }
    Command(line);
}

namespace {

bool ParseNumber(const std::string& text, uint32_t* value)
{
    uint64_t v = 0;
    if (!ParseWholeNumber(text, 0xFFFFFFFF, v)) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

// lock_ held.
void SerialPeer::Command(const std::string& line)
{
    std::istringstream in(line);
    std::string verb, a, b, extra;
    in >> verb;
    std::string answer = "ERR";
    uint32_t r = 0, value = 0;
    // The echo needs "E " at the line's very start, and it answers everything after it, spaces
    // included.
    if (verb == "E" && line.size() >= 2 && line[1] == ' ') {
        answer = line.substr(2);
    } else if (verb == "R" && (in >> a) && !(in >> extra) && ParseNumber(a, &r) && r < kRegisterCount) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", registers_[r]);
        answer = text;
    } else if (verb == "W" && (in >> a >> b) && !(in >> extra) && ParseNumber(a, &r) && r < kRegisterCount &&
               ParseNumber(b, &value)) {
        registers_[r] = value;
        answer = "OK";
    }
    output_.insert(output_.end(), answer.begin(), answer.end());
    // The answer waits in output_ until the line takes it; no hook is called here.
    output_.push_back('\r');
}

bool SerialPeer::TakeOutput(uint8_t* byte)
{
    std::lock_guard<std::mutex> l(lock_);
    if (output_.empty()) return false;
    *byte = output_.front();
    output_.pop_front();
    return true;
}

bool SerialPeer::HasOutput()
{
    std::lock_guard<std::mutex> l(lock_);
    return !output_.empty();
}

void SerialPeer::SetScript(Script script)
{
    std::lock_guard<std::mutex> l(lock_);
    script_ = std::move(script);
}

void SerialPeer::Send(const std::vector<uint8_t>& bytes)
{
    {
        std::lock_guard<std::mutex> l(lock_);
        output_.insert(output_.end(), bytes.begin(), bytes.end());
    }
    // The hook runs with the mutex released, since the line's callback takes the UART's lock and
    // then this peer's.
    if (outputHook_) outputHook_();
}

std::vector<uint8_t> SerialPeer::Received()
{
    std::lock_guard<std::mutex> l(lock_);
    return received_;
}

uint32_t SerialPeer::LastBaudRate()
{
    std::lock_guard<std::mutex> l(lock_);
    return lastBaud_;
}

uint32_t SerialPeer::Register(uint32_t index)
{
    std::lock_guard<std::mutex> l(lock_);
    return index < kRegisterCount ? registers_[index] : 0;
}

// ---------------------------------------------------------------------------
// UartLine
// ---------------------------------------------------------------------------
UartLine::UartLine(Uart16c752& uart, std::mutex& uartLock, std::function<void()> raise)
    : uart_(uart), uartLock_(uartLock), raise_(std::move(raise)), timing_([this] { Due(false); })
{
    // Timer firings reach Due(false), and new peer output reaches Due(true).
    peer_.SetOutputHook([this] { Due(true); });
}

uint32_t UartLine::BaudRate(const Uart16c752& uart)
{
    uint32_t divisor = uart.dll | uint32_t{uart.dlm} << 8;
    // A divisor of 8 gives 14745600 / 128 = 115200. A divisor of 0 gives 0, which stops the line.
    return divisor == 0 ? 0 : kUartClockHz / (16 * divisor);
}

uint32_t UartLine::BitsPerCharacter(const Uart16c752& uart)
{
    uint32_t data = 5 + (uart.lcr & 0x03);
    uint32_t parity = (uart.lcr & 0x08) ? 1 : 0;
    uint32_t stop = (uart.lcr & 0x04) ? 2 : 1;
    // LCR 0x03 (8 data bits, no parity, 1 stop bit) gives 1 + 8 + 0 + 1 = 10 bits.
    return 1 + data + parity + stop;
}

void UartLine::SetRlsd(bool on)
{
    std::lock_guard<std::mutex> l(uartLock_);
    uart_.msr = static_cast<uint8_t>(on ? (uart_.msr | 0x80) : (uart_.msr & ~0x80));
}

void UartLine::SetActivityHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> l(hookLock_);
    activity_ = std::move(hook);
}

void UartLine::Follow(uint64_t now)
{
    timing_.SetCharacterTime(CharacterNs(BaudRate(uart_), BitsPerCharacter(uart_)), now);
    // Characters leave the FIFO only through Catch, which lowers queued_, so a FIFO shorter than
    // queued_ means it was cleared.
    if (uart_.tx.size() < queued_) { // the FIFO was cleared
        timing_.ClearTransmit();
        queued_ = 0;
    }
    // Each character written since the last look gets its time from now.
    for (; queued_ < uart_.tx.size(); ++queued_) timing_.Queued(now);
}

size_t UartLine::Catch()
{
    const uint64_t now = LineTiming::Now();
    Follow(now);
    // The rate is read once, so every character in this catch-up reports the same rate.
    const uint32_t baud = BaudRate(uart_);
    size_t moved = 0;
    moved += timing_.Carry(
        now,
        [&] {
            uint8_t byte = 0;
            if (!uart_.TakeTransmit(&byte)) return;
            --queued_;
            ++moved;
            peer_.Receive(byte, baud);
        },
        [&] { return uart_.rx.size() < Uart16c752::kFifoBytes; },
        [&] {
            uint8_t byte = 0;
            // The second callback reports room in the receive FIFO, and the third moves one peer
            // byte into it.
            return peer_.TakeOutput(&byte) && uart_.Receive(byte);
        });
    return moved;
}

void UartLine::Plan()
{
    Follow(LineTiming::Now());
    bool room = uart_.rx.size() < Uart16c752::kFifoBytes;
    // The next call is due at the earlier of the transmit FIFO draining and the next arrival,
    // which depends on receive room and waiting peer output.
    timing_.Plan(std::min(timing_.TransmitDownTo(0), timing_.NextArrival(room, peer_.HasOutput())));
}

void UartLine::Due(bool incoming)
{
    size_t moved = 0;
    bool raise = false;
    {
        std::lock_guard<std::mutex> l(uartLock_);
        if (!incoming) timing_.Fired();
        // This is sampled before catching up, so the interrupt is raised only when it is newly
        // pending, or when it is pending while characters moved.
        bool before = uart_.InterruptPending();
        // New output of an idle far side starts now: not in the idle time
        // before, which the catch-up would otherwise fill at once.
        if (incoming) timing_.Incoming(LineTiming::Now());
        moved = Catch();
        raise = uart_.InterruptPending() && (!before || moved != 0);
        Plan();
    }
    // raise_ and the activity hook run after uartLock_ is released. The hook is copied under
    // hookLock_, so SetActivityHook can replace it meanwhile.
    if (raise) raise_();
    if (moved == 0) return;
    std::function<void()> activity;
    {
        std::lock_guard<std::mutex> l(hookLock_);
        activity = activity_;
    }
    if (activity) activity();
}

} // namespace qvl::sim
