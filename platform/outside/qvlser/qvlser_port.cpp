// A COM port of the first family's serial driver (qvlser.h).
#include "qvlser_port.h"

#include <algorithm>

#include "sim/family1_parts.h"
#include <cstring>

namespace qvl::qvlser {

namespace {

// UART registers (a stride of 4 bytes) outside the enhanced bank.
constexpr uint32_t kData = 0, kDivisorLow = 0, kDivisorHigh = 1, kInterruptEnable = 1, kFifoControl = 2;
// Register indexes within the channel's bank. Index 0 and 1 reach the divisor instead of data and
// interrupt enable while line control bit 0x80 is set.
constexpr uint32_t kLineControl = 3, kModemControl = 4, kLineStatus = 5, kModemStatus = 6;
// Line status bits: a byte waiting, receiver overrun, transmit FIFO empty, transmitter fully idle.
constexpr uint32_t kDataReady = 0x01, kOverrun = 0x02, kTxEmpty = 0x20, kTxIdle = 0x40;
// The divisor is this clock / (16 × baud).
constexpr uint32_t kUartClockHz = 14745600;
// Bytes read from the UART per poll at most: a UART that keeps showing data
// cannot hold the driver.
constexpr uint32_t kMaxReadsPerPoll = 4 * SerialPort::kUartFifoBytes;

// Copies the start of the input buffer into *value. It fails without copying when the input is
// shorter than T.
template <typename T> bool GetIn(dev::Request& r, T* value)
{
    if (r.InLength() < sizeof(T)) return false;
    std::memcpy(value, r.In().data(), sizeof(T));
    return true;
}

// Sets *information only on success.
template <typename T> DWORD PutOut(dev::Request& r, const T& value, size_t* information)
{
    if (r.OutLength() < sizeof(T)) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(r.Out().data(), &value, sizeof(T));
    *information = sizeof(T);
    return ERROR_SUCCESS;
}

uint32_t LineControlBits(const SERIAL_LINE_CONTROL& line)
{
    static const uint32_t kParity[] = {0x00, 0x08, 0x18, 0x28, 0x38}; // none, odd, even, mark, space
    // WordLength 5–8 becomes 0–3, and any stop setting other than one sets 0x04. For example, 8
    // bits, no parity and 1 stop give 0x03, and 7 bits, even parity and 1 stop give 0x1A.
    return (line.WordLength - 5u) | (line.StopBits != STOP_BIT_1 ? 0x04u : 0u) | kParity[line.Parity];
}

// Unsigned subtraction, so the result stays right across the wrap of the millisecond counter.
DWORD Elapsed(DWORD now, DWORD since) { return now - since; }

// The total time-out of a transfer of n bytes, none when both parts are 0.
std::optional<DWORD> TotalTimeout(ULONG multiplier, ULONG constant, size_t n)
{
    if (multiplier == 0 && constant == 0) return std::nullopt;
    // Computed in 64 bits so the product cannot overflow. For example, multiplier 10, constant 50
    // and 100 bytes give 1050 ms.
    uint64_t total = uint64_t{multiplier} * n + constant;
    // Capped below MAXDWORD.
    return static_cast<DWORD>(std::min<uint64_t>(total, MAXDWORD - 1));
}

} // namespace

// Each channel's registers start 0x100 bytes after the previous channel's.
SerialPort::SerialPort(std::shared_ptr<sim::Board> board, uint32_t channel)
    : board_(std::move(board)), channel_(channel), base_(0x480000 + 0x100 * channel)
{ }

SerialPort::~SerialPort() { Stop(); }

// Called at unload and from the destructor. It stops both the line's hook and the millisecond
// clock, the two things that call Tick.
void SerialPort::Stop()
{
    if (sim::UartLine* line = Line()) line->SetActivityHook(nullptr);
    clock_.Stop();
}

// Registers are 4 bytes apart and accessed as 32-bit words.
bool SerialPort::ReadUart(uint32_t index, uint32_t& value)
{
    return board_->pci->RegisterRead(base_ + 4 * index, 4, value);
}

bool SerialPort::WriteUart(uint32_t index, uint32_t value)
{
    return board_->pci->RegisterWrite(base_ + 4 * index, 4, value);
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------
DWORD SerialPort::Create(dev::FileObject* file)
{
    {
        std::lock_guard<std::mutex> l(lock_);
        // Only one open at a time.
        if (owner_ != nullptr) return ERROR_ACCESS_DENIED;
        owner_ = file;
        // Queued input, errors, events, wait mask and time-outs start fresh for each open. Baud
        // rate, line control, special characters, handflow and modem control carry over from the
        // previous open.
        input_.clear();
        errors_ = events_ = waitMask_ = 0;
        timeouts_ = SERIAL_TIMEOUTS{};
        // Reprograms the baud rate, which also rewrites line control. Then it enables and clears
        // both FIFOs, turns off the UART's interrupts and restores modem control. Any failure
        // undoes the claim.
        if (SetBaudRate(baud_.BaudRate).error != ERROR_SUCCESS || !WriteUart(kFifoControl, 0x07) ||
            !WriteUart(kInterruptEnable, 0) || !WriteUart(kModemControl, mcr_)) {
            owner_ = nullptr;
            return ERROR_GEN_FAILURE;
        }
        uint32_t msr = 0;
        ReadUart(kModemStatus, msr);
        // Baseline for change detection, so the first poll reports only modem changes after the
        // open.
        lastModem_ = static_cast<uint8_t>(msr);
    }
    // A 1 ms clock drives the time-outs through Tick.
    if (!clock_.Start(1, [this](uint64_t) { Tick(); })) {
        std::lock_guard<std::mutex> l(lock_);
        owner_ = nullptr;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // The UART's line calls when its transmit FIFO runs empty or characters
    // arrive: the port is served then, at the line's pace.
    if (sim::UartLine* line = Line()) {
        // A weak pointer keeps the hook from holding the port alive. Once the port is gone, the
        // hook does nothing.
        std::weak_ptr<SerialPort> self = weak_from_this();
        line->SetActivityHook([self] {
            if (auto port = self.lock()) port->Tick();
        });
    }
    return ERROR_SUCCESS;
}

sim::UartLine* SerialPort::Line()
{
    // Returns null when the board has no first-family parts, in which case no hook is set.
    sim::Family1Parts* parts = sim::Family1PartsOf(*board_);
    return parts != nullptr ? parts->Line(channel_) : nullptr;
}

// Stops serving the port. The claim itself ends only at Close.
void SerialPort::Cleanup(dev::FileObject*)
{
    if (sim::UartLine* line = Line()) line->SetActivityHook(nullptr);
    clock_.Stop();
}

void SerialPort::Close(dev::FileObject* file)
{
    std::lock_guard<std::mutex> l(lock_);
    if (owner_ == file) owner_ = nullptr;
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------
void SerialPort::Dispatch(const dev::RequestPtr& request)
{
    // Completions are collected while lock_ is held and completed only after it is released.
    // Service runs after every request, so a new read can be satisfied at once from queued input.
    Completions done;
    {
        std::lock_guard<std::mutex> l(lock_);
        switch (request->Kind()) {
        case dev::RequestKind::Read:
            StartRead(request, done);
            break;
        case dev::RequestKind::Write:
            StartWrite(request);
            break;
        case dev::RequestKind::Flush:
            Keep(flushes_, Pending{request});
            break;
        case dev::RequestKind::Control: {
            Answer answer = Control(request, done);
            // ERROR_IO_PENDING means the request was kept, or was already completed by Keep.
            if (answer.error != ERROR_IO_PENDING) done.emplace_back(request, answer);
            break;
        }
        }
        Service(done);
    }
    CompleteAll(done);
}

// Completes in the order collected and empties the list.
void SerialPort::CompleteAll(Completions& done)
{
    for (auto& [request, answer] : done) request->Complete(answer.error, answer.information);
    done.clear();
}

// The request joins the list before it is made cancelable. If it can no longer be made cancelable,
// it is taken back out and aborted at once. The cancel routine holds only a weak pointer to the
// port.
void SerialPort::Keep(std::deque<Pending>& list, Pending pending)
{
    std::weak_ptr<SerialPort> self = weak_from_this();
    dev::RequestPtr request = pending.request;
    list.push_back(std::move(pending));
    bool kept = request->MarkCancelable([self](const dev::RequestPtr& r) {
        if (auto port = self.lock()) port->Cancel(r);
    });
    if (!kept) {
        list.pop_back();
        request->Complete(ERROR_OPERATION_ABORTED, 0); // no lock of ours is needed for it
    }
}

// Removes the request from whichever queue holds it, or from the wait slot, then completes it as
// aborted.
void SerialPort::Cancel(const dev::RequestPtr& request)
{
    {
        std::lock_guard<std::mutex> l(lock_);
        for (auto* list : {&reads_, &writes_, &flushes_}) {
            auto it = std::find_if(list->begin(), list->end(), [&](const Pending& p) { return p.request == request; });
            if (it != list->end()) list->erase(it);
        }
        if (wait_ == request) wait_.reset();
    }
    request->Complete(ERROR_OPERATION_ABORTED, 0);
}

void SerialPort::StartRead(const dev::RequestPtr& request, Completions& now)
{
    const SERIAL_TIMEOUTS& t = timeouts_;
    const size_t n = request->OutLength();
    Pending p(request, timeGetTime());
    // A zero-length read succeeds at once.
    if (n == 0) {
        now.emplace_back(request, Answer{ERROR_SUCCESS, 0});
        return;
    }
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
        // A total of 0 means the elapsed-time test in ServiceReads is true on the first service,
        // so the read ends with whatever is already queued.
        p.totalMs = 0; // at once
    } else if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
               t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD) {
        // Completes as soon as any byte is queued, or after the constant.
        p.anyByte = true;
        p.totalMs = t.ReadTotalTimeoutConstant;
    } else {
        // For example, multiplier 2, constant 100 and a 10-byte read give 120 ms.
        p.totalMs = TotalTimeout(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, n);
        // An interval of MAXDWORD here counts as no interval.
        p.intervalMs = t.ReadIntervalTimeout == MAXDWORD ? 0 : t.ReadIntervalTimeout;
    }
    Keep(reads_, std::move(p));
}

void SerialPort::StartWrite(const dev::RequestPtr& request)
{
    const size_t n = request->InLength();
    Pending p(request, timeGetTime());
    // A write with no total time-out waits until all its bytes are in the UART.
    p.totalMs = TotalTimeout(timeouts_.WriteTotalTimeoutMultiplier, timeouts_.WriteTotalTimeoutConstant, n);
    Keep(writes_, std::move(p));
}

SerialPort::Answer SerialPort::SetBaudRate(uint32_t baud)
{
    // Accepted rates give a divisor from 1 to 0xFFFF. 115200 gives 8 and 9600 gives 96, while 14
    // gives 65828 and is refused.
    if (baud == 0 || baud > kUartClockHz / 16) return {ERROR_INVALID_PARAMETER, 0};
    uint32_t divisor = kUartClockHz / (16 * baud);
    if (divisor > 0xFFFF) return {ERROR_INVALID_PARAMETER, 0};
    uint32_t lcr = LineControlBits(line_);
    // Opens the divisor registers with bit 0x80, writes the divisor low byte then high byte, and
    // restores the plain line-control bits.
    if (!WriteUart(kLineControl, lcr | 0x80) || !WriteUart(kDivisorLow, divisor & 0xFF) ||
        !WriteUart(kDivisorHigh, divisor >> 8) || !WriteUart(kLineControl, lcr))
        return {ERROR_GEN_FAILURE, 0};
    // Stored only once the UART has accepted it, so GET_BAUD_RATE reports what was programmed.
    baud_.BaudRate = baud;
    return {ERROR_SUCCESS, 0};
}

SerialPort::Answer SerialPort::SetLineControl(const SERIAL_LINE_CONTROL& line)
{
    // Allowed combinations: 5 to 8 data bits, 1.5 stop bits only with 5 data bits, and 2 stop bits
    // only with 6 to 8.
    if (line.WordLength < 5 || line.WordLength > 8 || line.Parity > SPACE_PARITY || line.StopBits > STOP_BITS_2 ||
        (line.StopBits == STOP_BITS_1_5 && line.WordLength != 5) ||
        (line.StopBits == STOP_BITS_2 && line.WordLength == 5))
        return {ERROR_INVALID_PARAMETER, 0};
    if (!WriteUart(kLineControl, LineControlBits(line))) return {ERROR_GEN_FAILURE, 0};
    line_ = line;
    return {ERROR_SUCCESS, 0};
}

SerialPort::Answer SerialPort::Purge(ULONG flags, Completions& later)
{
    // Only the four purge bits are allowed.
    if (flags & ~0x0Fu) return {ERROR_INVALID_PARAMETER, 0};
    auto abort = [&](std::deque<Pending>& list) {
        for (Pending& p : list)
            if (p.request->UnmarkCancelable()) later.emplace_back(p.request, Answer{ERROR_OPERATION_ABORTED, 0});
        list.clear();
    };
    if (flags & SERIAL_PURGE_TXABORT) abort(writes_);
    if (flags & SERIAL_PURGE_RXABORT) abort(reads_);
    if (flags & SERIAL_PURGE_RXCLEAR) input_.clear();
    uint32_t fifo = 0x01 | ((flags & SERIAL_PURGE_RXCLEAR) ? 0x02 : 0) | ((flags & SERIAL_PURGE_TXCLEAR) ? 0x04 : 0);
    // The FIFO register is written only when at least one FIFO is to be cleared.
    if (fifo != 0x01 && !WriteUart(kFifoControl, fifo)) return {ERROR_GEN_FAILURE, 0};
    return {ERROR_SUCCESS, 0};
}

SerialPort::Answer SerialPort::Control(const dev::RequestPtr& request, Completions& later)
{
    dev::Request& r = *request;
    size_t info = 0;
    auto in = [&](auto* value) { return GetIn(r, value); };
    // Copies the value to the output and reports its size, or ERROR_INSUFFICIENT_BUFFER.
    auto out = [&](const auto& value) { return Answer{PutOut(r, value, &info), info}; };
    // mcr_ keeps the modem-control bits between calls and across opens.
    auto modem = [&](uint32_t set, uint32_t clear) {
        mcr_ = (mcr_ | set) & ~clear;
        return Answer{WriteUart(kModemControl, mcr_) ? ERROR_SUCCESS : ERROR_GEN_FAILURE, 0};
    };
    const Answer bad{ERROR_INVALID_PARAMETER, 0};
    switch (r.Code()) {
    case IOCTL_SERIAL_SET_BAUD_RATE: {
        SERIAL_BAUD_RATE v;
        return in(&v) ? SetBaudRate(v.BaudRate) : bad;
    }
    case IOCTL_SERIAL_GET_BAUD_RATE:
        return out(baud_);
    case IOCTL_SERIAL_SET_LINE_CONTROL: {
        SERIAL_LINE_CONTROL v;
        return in(&v) ? SetLineControl(v) : bad;
    }
    case IOCTL_SERIAL_GET_LINE_CONTROL:
        return out(line_);
    case IOCTL_SERIAL_SET_CHARS:
        return in(&chars_) ? Answer{ERROR_SUCCESS, 0} : bad;
    case IOCTL_SERIAL_GET_CHARS:
        return out(chars_);
    case IOCTL_SERIAL_SET_HANDFLOW: {
        SERIAL_HANDFLOW v;
        // Negative limits are refused.
        if (!in(&v) || v.XonLimit < 0 || v.XoffLimit < 0) return bad;
        handflow_ = v;
        return {ERROR_SUCCESS, 0};
    }
    case IOCTL_SERIAL_GET_HANDFLOW:
        return out(handflow_);
    case IOCTL_SERIAL_SET_TIMEOUTS: {
        SERIAL_TIMEOUTS v;
        // Interval MAXDWORD together with a read constant of MAXDWORD is refused.
        if (!in(&v) || (v.ReadIntervalTimeout == MAXDWORD && v.ReadTotalTimeoutConstant == MAXDWORD)) return bad;
        timeouts_ = v;
        return {ERROR_SUCCESS, 0};
    }
    case IOCTL_SERIAL_GET_TIMEOUTS:
        return out(timeouts_);
    case IOCTL_SERIAL_SET_QUEUE_SIZE: {
        SERIAL_QUEUE_SIZE v;
        return in(&v) ? Answer{ERROR_SUCCESS, 0} : bad; // the queues keep their sizes
    }
    case IOCTL_SERIAL_SET_DTR:
        return modem(0x01, 0);
    case IOCTL_SERIAL_CLR_DTR:
        return modem(0, 0x01);
    case IOCTL_SERIAL_SET_RTS:
        return modem(0x02, 0);
    case IOCTL_SERIAL_CLR_RTS:
        return modem(0, 0x02);
    case IOCTL_SERIAL_SET_BREAK_ON:
    case IOCTL_SERIAL_SET_BREAK_OFF: {
        // Break sets 0x40 on top of the current line bits. BREAK_OFF writes the line bits without
        // it.
        uint32_t lcr = LineControlBits(line_) | (r.Code() == IOCTL_SERIAL_SET_BREAK_ON ? 0x40u : 0u);
        return {WriteUart(kLineControl, lcr) ? ERROR_SUCCESS : ERROR_GEN_FAILURE, 0};
    }
    case IOCTL_SERIAL_SET_XOFF:
    case IOCTL_SERIAL_SET_XON:
    case IOCTL_SERIAL_RESET_DEVICE:
        return {ERROR_SUCCESS, 0};
    case IOCTL_SERIAL_PURGE: {
        ULONG v = 0;
        return in(&v) ? Purge(v, later) : bad;
    }
    case IOCTL_SERIAL_GET_MODEMSTATUS: {
        uint32_t msr = 0;
        if (!ReadUart(kModemStatus, msr)) return {ERROR_GEN_FAILURE, 0};
        // Only the low byte of the register is the modem status.
        return out(ULONG{msr & 0xFF});
    }
    case IOCTL_SERIAL_GET_COMMSTATUS: {
        // Serving first moves bytes waiting in the UART into the counts. The error bits are
        // reported once and then cleared.
        Service(later); // the counts as of now
        SERIAL_STATUS s{};
        s.Errors = errors_;
        s.AmountInInQueue = static_cast<ULONG>(input_.size());
        s.AmountInOutQueue = static_cast<ULONG>(OutQueueBytes());
        errors_ = 0;
        return out(s);
    }
    case IOCTL_SERIAL_SET_WAIT_MASK: {
        ULONG v = 0;
        // Mask bits above the low 13 are refused.
        if (!in(&v) || (v & ~0x1FFFu)) return bad;
        waitMask_ = v;
        events_ = 0;
        // A waiting WAIT_ON_MASK completes with no events when the mask changes.
        if (wait_ && wait_->UnmarkCancelable()) {
            ULONG none = 0;
            std::memcpy(wait_->Out().data(), &none, sizeof none);
            later.emplace_back(wait_, Answer{ERROR_SUCCESS, sizeof none});
        }
        wait_.reset();
        return {ERROR_SUCCESS, 0};
    }
    case IOCTL_SERIAL_GET_WAIT_MASK:
        return out(waitMask_);
    case IOCTL_SERIAL_WAIT_ON_MASK: {
        if (r.OutLength() < sizeof(ULONG)) return {ERROR_INSUFFICIENT_BUFFER, 0};
        // Only one wait at a time, and only with a nonzero mask.
        if (wait_ || waitMask_ == 0) return bad;
        std::deque<Pending> one;
        // A temporary deque reuses Keep's cancel setup. It comes back empty when Keep already
        // aborted the request, which is why ERROR_IO_PENDING is still returned.
        Keep(one, Pending{request});
        if (!one.empty()) wait_ = request;
        return {ERROR_IO_PENDING, 0};
    }
    default:
        return {ERROR_INVALID_FUNCTION, 0};
    }
}

// ---------------------------------------------------------------------------
// The poll
// ---------------------------------------------------------------------------
void SerialPort::Tick()
{
    Completions done;
    {
        std::lock_guard<std::mutex> l(lock_);
        // Nothing is served while the port is closed.
        if (owner_ == nullptr) return;
        Service(done);
    }
    CompleteAll(done);
}

size_t SerialPort::OutQueueBytes() const
{
    size_t n = 0;
    // Bytes of pending writes not yet handed to the UART.
    for (const Pending& p : writes_) n += p.request->InLength() - p.done;
    return n;
}

// One pass in this order: drain received bytes, fill an empty transmit FIFO, complete writes and
// flushes, note modem changes, then complete reads and waits. A failed register access ends the
// pass at that point.
void SerialPort::Service(Completions& done)
{
    const DWORD now = timeGetTime();
    ULONG events = 0;
    uint32_t lsr = 0;
    // Bounded, so a UART that keeps showing data cannot hold the driver.
    for (uint32_t k = 0; k < kMaxReadsPerPoll; ++k) {
        if (!ReadUart(kLineStatus, lsr)) return;
        if (lsr & kOverrun) errors_ |= SERIAL_ERROR_OVERRUN;
        if (!(lsr & kDataReady)) break;
        uint32_t byte = 0;
        if (!ReadUart(kData, byte)) return;
        // A byte that arrives while the queue is full is dropped and flagged as a queue overrun.
        if (input_.size() < kInputQueueBytes) {
            input_.push_back(static_cast<uint8_t>(byte));
        } else {
            errors_ |= SERIAL_ERROR_QUEUEOVERRUN;
        }
        // Time of the latest byte, used for the read interval.
        lastByte_ = now;
        events |= EV_RXCHAR | (byte == chars_.EventChar ? EV_RXFLAG : 0);
    }
    if (!writes_.empty() && (lsr & kTxEmpty)) {
        // Up to one FIFO's worth of bytes, taken from the pending writes in order.
        uint32_t room = kUartFifoBytes;
        for (Pending& p : writes_) {
            const std::vector<uint8_t>& data = p.request->In();
            while (room != 0 && p.done < data.size()) {
                if (!WriteUart(kData, data[p.done])) return;
                ++p.done;
                --room;
            }
            if (room == 0) break;
        }
        // Bytes were just written, so this pass completes no flush.
        lsr &= ~(kTxEmpty | kTxIdle);
    }
    ServiceWrites(done, now);
    if (writes_.empty() && (lsr & kTxIdle)) {
        // Flushes complete oldest first, only with no writes pending and the transmitter idle.
        // They stop at the first one whose cancel is already running.
        while (!flushes_.empty() && flushes_.front().request->UnmarkCancelable()) {
            done.emplace_back(flushes_.front().request, Answer{ERROR_SUCCESS, 0});
            flushes_.pop_front();
        }
    }
    uint32_t msr = 0;
    if (ReadUart(kModemStatus, msr)) {
        // Modem status bits 0x10, 0x20 and 0x80 report CTS, DSR and RLSD changes. Bit 0x04 gives
        // EV_RING whenever it is set, not only on a change.
        uint32_t changed = (msr ^ lastModem_) & 0xF0;
        events |= ((changed & 0x10) ? EV_CTS : 0) | ((changed & 0x20) ? EV_DSR : 0) | ((changed & 0x80) ? EV_RLSD : 0) |
                  ((msr & 0x04) ? EV_RING : 0);
        lastModem_ = static_cast<uint8_t>(msr);
    }
    ServiceReads(done, now);
    ServiceWaits(done, events);
}

void SerialPort::ServiceReads(Completions& done, DWORD now)
{
    // Reads complete oldest first. A read is due when it is full, when it takes any byte and one
    // is queued, when its total has passed, or when its interval has passed since the last byte.
    // For example, a 10-byte read with interval 50 and 4 bytes queued completes with 4 bytes 50 ms
    // after the last byte.
    while (!reads_.empty()) {
        Pending& p = reads_.front();
        const size_t n = p.request->OutLength();
        const size_t have = input_.size();
        bool due = have >= n || (p.anyByte && have != 0) || (p.totalMs && Elapsed(now, p.start) >= *p.totalMs) ||
                   (p.intervalMs != 0 && have != 0 && Elapsed(now, lastByte_) >= p.intervalMs);
        // The first read that is not due holds back every later one.
        if (!due || !p.request->UnmarkCancelable()) return;
        const size_t k = std::min(n, have);
        std::copy_n(input_.begin(), k, p.request->Out().begin());
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(k));
        done.emplace_back(p.request, Answer{ERROR_SUCCESS, k});
        reads_.pop_front();
    }
}

void SerialPort::ServiceWrites(Completions& done, DWORD now)
{
    // Writes may complete in any order. A late write still succeeds, with the count of bytes
    // handed over.
    for (auto it = writes_.begin(); it != writes_.end();) {
        bool finished = it->done == it->request->InLength();
        bool late = it->totalMs && Elapsed(now, it->start) >= *it->totalMs;
        if ((finished || late) && it->request->UnmarkCancelable()) {
            done.emplace_back(it->request, Answer{ERROR_SUCCESS, it->done});
            it = writes_.erase(it);
        } else {
            ++it;
        }
    }
}

void SerialPort::ServiceWaits(Completions& done, ULONG events)
{
    // Events in the mask collect even with no wait pending. They are reported together and cleared
    // when a wait completes.
    events_ |= events & waitMask_;
    if (!wait_ || events_ == 0 || !wait_->UnmarkCancelable()) return;
    std::memcpy(wait_->Out().data(), &events_, sizeof events_);
    done.emplace_back(wait_, Answer{ERROR_SUCCESS, sizeof events_});
    wait_.reset();
    events_ = 0;
}

} // namespace qvl::qvlser
