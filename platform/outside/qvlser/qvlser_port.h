// One COM port of the first family's serial driver (qvlser.h).
#pragma once

#include "qvlser.h"
#include "serial_ioctl.h"
#include "sim/machine.h"
#include "sim/serial_peer.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qvl::qvlser {

class SerialPort : public dev::Device, public std::enable_shared_from_this<SerialPort> {
public:
    static constexpr size_t kInputQueueBytes = 4096;
    static constexpr uint32_t kUartFifoBytes = 64;

    SerialPort(std::shared_ptr<sim::Board> board, uint32_t channel);
    ~SerialPort() override;
    DWORD Create(dev::FileObject* file) override;
    void Cleanup(dev::FileObject* file) override;
    void Close(dev::FileObject* file) override;
    void Dispatch(const dev::RequestPtr& request) override;
    // Stops polling (the driver unloads).
    void Stop();

private:
    struct Answer {
        DWORD error;
        size_t information;
    };
    struct Pending {
        explicit Pending(dev::RequestPtr r, DWORD since = 0) : request(std::move(r)), start(since) { }
        dev::RequestPtr request;
        DWORD start = 0;              // platform time of the request
        std::optional<DWORD> totalMs; // reads and writes: the total time-out
        DWORD intervalMs = 0;         // reads: 0 for none
        bool anyByte = false;         // reads: ends at the first byte
        size_t done = 0;              // writes: bytes handed to the UART
    };
    using Completions = std::vector<std::pair<dev::RequestPtr, Answer>>;

    Answer Control(const dev::RequestPtr& request, Completions& later);
    Answer SetBaudRate(uint32_t baud);
    Answer SetLineControl(const SERIAL_LINE_CONTROL& line);
    Answer Purge(ULONG flags, Completions& later);
    void StartRead(const dev::RequestPtr& request, Completions& now);
    void StartWrite(const dev::RequestPtr& request);
    void Keep(std::deque<Pending>& list, Pending pending);
    void Tick();
    // Under lock_: moves bytes between the UART and the queues, and ends the
    // requests that are due.
    void Service(Completions& done);
    void ServiceReads(Completions& done, DWORD now);
    void ServiceWrites(Completions& done, DWORD now);
    void ServiceWaits(Completions& done, ULONG events);
    void Cancel(const dev::RequestPtr& request);
    void CompleteAll(Completions& done);
    bool ReadUart(uint32_t index, uint32_t& value);
    bool WriteUart(uint32_t index, uint32_t value);
    size_t OutQueueBytes() const;

    // The UART's line to the camera (null without a peer).
    sim::UartLine* Line();

    std::shared_ptr<sim::Board> board_;
    uint32_t channel_;
    uint32_t base_;
    std::mutex lock_;
    dev::FileObject* owner_ = nullptr;
    sim::FrameClock clock_;
    SERIAL_BAUD_RATE baud_{9600};
    SERIAL_LINE_CONTROL line_{STOP_BIT_1, NO_PARITY, 8};
    SERIAL_CHARS chars_{0, 0, 0, 0, 0x11, 0x13};
    SERIAL_HANDFLOW handflow_{SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 0, 0};
    SERIAL_TIMEOUTS timeouts_{};
    ULONG waitMask_ = 0;
    ULONG events_ = 0;
    ULONG errors_ = 0;
    uint8_t lastModem_ = 0;
    uint32_t mcr_ = 0x03; // DTR and RTS
    std::deque<uint8_t> input_;
    DWORD lastByte_ = 0;
    std::deque<Pending> reads_, writes_, flushes_;
    dev::RequestPtr wait_;
};

} // namespace qvl::qvlser
