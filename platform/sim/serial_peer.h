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
// start bit, data bits, parity and stop bits per character), as time on the
// platform clock: a 1 ms tick on the platform's timer thread carries the
// characters whose time has come. The line is stopped while the divisor is
// 0. The camera holds its characters while the UART's receive FIFO is full
// (as with the UART's hardware flow control), so the line itself loses
// none; the board's software must still empty the FIFO for them to move.
//
// Machine-file key of a first-family board section (family1_parts.h):
//   camera0_serial = commands   ; commands (the default when the channel
//                               ; has a camera) or none (nothing answers)
#pragma once

#include "camera.h"
#include "uart_16c752.h"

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

    // For tests.
    void SetScript(Script script); // null: the command set again
    void Send(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Received();
    uint32_t LastBaudRate();
    uint32_t Register(uint32_t index);

private:
    void Command(const std::string& line);

    std::mutex lock_;
    Script script_;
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
    // UART starts to ask for service after a tick.
    UartLine(Uart16c752& uart, std::mutex& uartLock, std::function<void()> raise);
    ~UartLine() { Stop(); }
    SerialPeer& Peer() { return peer_; }
    bool Start();
    void Stop();
    // The rate and character length the UART is programmed for (uartLock held).
    static uint32_t BaudRate(const Uart16c752& uart);
    static uint32_t BitsPerCharacter(const Uart16c752& uart);
    // The receive-line-signal-detect line the camera drives.
    void SetRlsd(bool on);

private:
    void Tick(uint64_t ms);

    Uart16c752& uart_;
    std::mutex& uartLock_;
    std::function<void()> raise_;
    SerialPeer peer_;
    FrameClock clock_;
    double txCredit_ = 0; // characters the line may carry now, each way
    double rxCredit_ = 0;
};

} // namespace qvl::sim
