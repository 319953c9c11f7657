// The camera's end of a channel's serial link, and the line that joins it
// to the board UART.
//
// A SerialPeer answers what it receives, byte by byte. By default it speaks
// this small command set of our own: a command is a line of text ended by a
// carriage return (a line feed after it is ignored); every answer is a line
// ended by a carriage return:
//
//   E <text>       echo: answers <text>
//   R <r>          read camera register r (0 to 15, decimal): answers its
//                  value as 8 hexadecimal digits ("0000002A")
//   W <r> <value>  write camera register r (value decimal or 0x hex):
//                  answers "OK"
//   anything else  answers "ERR" (an unknown command, a register out of
//                  range, a line longer than 256 bytes)
//
// Camera register 0 reads 0x00C0FFEE until written. Tests can replace the
// command set with a script (each received byte gives the bytes to send
// back), send bytes of their own, read what the peer received and at which
// rate, and set the receive-line-signal-detect line.
//
// The UartLine moves bytes between the UART's FIFOs and the peer at the
// rate the UART's divisor and line control give (a 14.7456 MHz UART clock;
// start bit, data bits, parity and stop bits per character), each character
// in its own time on the platform clock (uart_timing.h): what has crossed is
// worked out at every access to the UART, and the line calls back when the
// UART's transmit FIFO runs empty or a character arrives. The line is
// stopped while the divisor is 0. The camera holds its characters while
// the UART's receive FIFO is full (as with the UART's hardware flow
// control), so the line itself loses none; the board's software must still
// empty the FIFO for them to move.
//
// Machine-file key of a first-family board section (family1_parts.h):
//   camera0_serial = commands   ; commands (the default when the channel
//                               ; has a camera) or none (nothing answers)
#pragma once

#include "camera.h"
#include "uart_16c752.h"
#include "uart_timing.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qvl::sim {

class QVL_PLAT_CXX SerialPeer {
public:
    using Script = std::function<std::vector<uint8_t>(uint8_t received)>;
    static constexpr uint32_t kRegisterCount = 16;
    static constexpr size_t kMaxLine = 256;

    // A byte has arrived at baudRate; the answer goes out after it.
    void Receive(uint8_t byte, uint32_t baudRate);
    // Takes the oldest byte waiting to be sent.
    bool TakeOutput(uint8_t* byte);
    bool HasOutput();

    // Called (no lock held) when Send gives the peer characters to send, so
    // that the line starts carrying them; set once by the line that owns
    // the peer, before any use.
    void SetOutputHook(std::function<void()> hook) { outputHook_ = std::move(hook); }

    // For tests. A script runs under the UART's lock: it must not touch the UART.
    void SetScript(Script script); // null: the command set again
    void Send(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Received();
    uint32_t LastBaudRate();
    uint32_t Register(uint32_t index);

private:
    void Command(const std::string& line);

    std::mutex lock_;
    Script script_;
    std::function<void()> outputHook_;
    std::deque<uint8_t> output_;
    std::vector<uint8_t> received_;
    std::string line_;
    bool lineTooLong_ = false;
    uint32_t lastBaud_ = 0;
    std::array<uint32_t, kRegisterCount> registers_{0x00C0FFEE};
};

class QVL_PLAT_CXX UartLine {
public:
    static constexpr uint32_t kUartClockHz = 14745600;

    // uartLock guards the UART; raise is called (with no lock held) when the
    // UART starts to ask for service, or asks while characters cross.
    UartLine(Uart16c752& uart, std::mutex& uartLock, std::function<void()> raise);
    ~UartLine() { Stop(); }
    SerialPeer& Peer() { return peer_; }
    // The line keeps time from its first use on; false when it cannot.
    bool Start() { return true; }
    void Stop() { timing_.Stop(); }
    // Around every access to the UART (uartLock held): Catch moves what
    // crossed by now (the characters moved); Plan asks for the next call.
    size_t Catch();
    void Plan();
    // Called (no lock held) each time characters crossed at a due time: a
    // host driver that polls its UART serves it then. Set before use.
    void SetActivityHook(std::function<void()> hook);
    // The rate and character length the UART is programmed for (uartLock held).
    static uint32_t BaudRate(const Uart16c752& uart);
    static uint32_t BitsPerCharacter(const Uart16c752& uart);
    // The receive-line-signal-detect line the camera drives.
    void SetRlsd(bool on);

private:
    void Due(bool incoming);
    // uartLock held: the line's time follows the UART's programming and
    // transmit FIFO (written or cleared since the last look).
    void Follow(uint64_t now);

    Uart16c752& uart_;
    std::mutex& uartLock_;
    std::function<void()> raise_;
    SerialPeer peer_;
    std::mutex hookLock_;
    std::function<void()> activity_;
    size_t queued_ = 0; // transmit-FIFO characters the line has a time for
    LineTiming timing_; // last: it goes first
};

} // namespace qvl::sim
