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
        script = script_;
    }
    if (script) {
        std::vector<uint8_t> answer = script(byte);
        std::lock_guard<std::mutex> l(lock_);
        output_.insert(output_.end(), answer.begin(), answer.end());
        return;
    }
    std::lock_guard<std::mutex> l(lock_);
    if (byte == '\n' && line_.empty()) return; // the end of a CR LF
    if (byte != '\r') {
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
    std::lock_guard<std::mutex> l(lock_);
    output_.insert(output_.end(), bytes.begin(), bytes.end());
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
    : uart_(uart), uartLock_(uartLock), raise_(std::move(raise))
{ }

bool UartLine::Start()
{
    return clock_.Start(1, [this](uint64_t ms) { Tick(ms); });
}

void UartLine::Stop() { clock_.Stop(); }

uint32_t UartLine::BaudRate(const Uart16c752& uart)
{
    uint32_t divisor = uart.dll | uint32_t{uart.dlm} << 8;
    return divisor == 0 ? 0 : kUartClockHz / (16 * divisor);
}

uint32_t UartLine::BitsPerCharacter(const Uart16c752& uart)
{
    uint32_t data = 5 + (uart.lcr & 0x03);
    uint32_t parity = (uart.lcr & 0x08) ? 1 : 0;
    uint32_t stop = (uart.lcr & 0x04) ? 2 : 1;
    return 1 + data + parity + stop;
}

void UartLine::SetRlsd(bool on)
{
    std::lock_guard<std::mutex> l(uartLock_);
    uart_.msr = static_cast<uint8_t>(on ? (uart_.msr | 0x80) : (uart_.msr & ~0x80));
}

void UartLine::Tick(uint64_t ms)
{
    std::vector<uint8_t> sent;
    uint32_t baud = 0;
    bool before = false;
    {
        std::lock_guard<std::mutex> l(uartLock_);
        before = uart_.InterruptPending();
        baud = BaudRate(uart_);
        double characters = baud == 0 ? 0 : static_cast<double>(ms) * baud / (BitsPerCharacter(uart_) * 1000.0);
        txCredit_ = uart_.tx.empty() ? 0 : txCredit_ + characters;
        uint8_t byte = 0;
        while (txCredit_ >= 1 && uart_.TakeTransmit(&byte)) {
            sent.push_back(byte);
            txCredit_ -= 1;
        }
        rxCredit_ += characters;
    }
    for (uint8_t byte : sent) peer_.Receive(byte, baud);
    size_t received = 0;
    bool after = false;
    {
        std::lock_guard<std::mutex> l(uartLock_);
        uint8_t byte = 0;
        // The camera holds its bytes while the receive FIFO is full.
        while (rxCredit_ >= 1 && uart_.rx.size() < Uart16c752::kFifoBytes && peer_.TakeOutput(&byte)) {
            uart_.Receive(byte);
            rxCredit_ -= 1;
            ++received;
        }
        // An idle or held line saves no time for later.
        rxCredit_ = std::min(rxCredit_, peer_.HasOutput() ? double(Uart16c752::kFifoBytes) : 1.0);
        after = uart_.InterruptPending();
    }
    if (after && (!before || !sent.empty() || received != 0)) raise_();
}

} // namespace qvl::sim
