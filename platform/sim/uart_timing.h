// The time of a serial line between a board UART and the camera's peer, as
// a UART keeps it: each character takes its own time on the line (start,
// data, parity and stop bits at the programmed rate), on the platform clock
// in nanoseconds.
//
// Nothing ticks. The UART model works out what has left its transmit FIFO
// and what has arrived in its receive FIFO by now whenever it is touched (a
// register access, the far side sending), through Carry; and it asks for a
// call at the next time something it must signal is due (the transmit FIFO
// running empty, the next character arriving) through Plan, on a fine timer
// of the platform's timer queue. So a FIFO interrupt comes when it is due,
// to the host timer's resolution, and under the manual clock an advance
// finds everything due by then done.
//
// The transmit side keeps a departure time per character in the FIFO; a
// character written while others wait leaves one character time after the
// one before it. The receive side carries the far side's characters one
// after another while it has some and the receive FIFO has room; while the
// FIFO is full the camera holds its characters (hardware flow control), and
// an idle or held line saves no time for later.
//
// Every call but the constructor, Stop and the destructor is made under the
// owner's lock; the due callback is called with no lock held.
#pragma once

#include "device_io.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>

namespace qvl::sim {

class QVL_PLAT_CXX LineTiming {
public:
    static constexpr uint64_t kNever = UINT64_MAX;

    explicit LineTiming(std::function<void()> due);
    ~LineTiming() { Stop(); }
    LineTiming(const LineTiming&) = delete;
    LineTiming& operator=(const LineTiming&) = delete;
    // No due call after it returns; never call it from the due callback or
    // under the owner's lock.
    void Stop();

    static uint64_t Now();
    // The time of one character (0: the line is stopped). A change restarts
    // the characters in the transmit FIFO and the receive line from now.
    void SetCharacterTime(uint64_t ns, uint64_t now);
    uint64_t CharacterTime() const { return charNs_; }

    // A character has entered the transmit FIFO / the FIFO was emptied.
    void Queued(uint64_t now);
    void ClearTransmit() { departures_.clear(); }
    // When the transmit FIFO holds `level` characters or fewer (kNever while
    // it is there already or the line is stopped).
    uint64_t TransmitDownTo(size_t level) const
    {
        return departures_.size() <= level ? kNever : departures_[departures_.size() - level - 1];
    }
    // The far side has characters to send from now (after a while with none).
    void Incoming(uint64_t now);

    // Moves what the line has carried by now, in time order: deliver() hands
    // the oldest transmit-FIFO character to the far side; receive() takes the
    // far side's next character into the receive FIFO and says whether it
    // had one; room() whether the receive FIFO takes another. Returns the
    // characters received.
    template <typename Deliver, typename Room, typename Receive>
    size_t Carry(uint64_t now, Deliver deliver, Room room, Receive receive)
    {
        if (charNs_ == 0) return 0;
        while (!departures_.empty() && departures_.front() <= now) {
            uint64_t left = departures_.front();
            departures_.pop_front();
            deliver();
            if (rxIdle_) rxCursor_ = std::max(rxCursor_, left); // an answer starts after what it answers
        }
        size_t received = 0;
        for (;;) {
            if (!room()) { // held: the camera waits for room
                rxCursor_ = std::max(rxCursor_, now);
                break;
            }
            if (rxCursor_ + charNs_ > now) break; // the next one is still on its way
            if (!receive()) {                     // idle
                rxIdle_ = true;
                rxCursor_ = now;
                break;
            }
            rxIdle_ = false;
            rxCursor_ += charNs_;
            ++received;
        }
        return received;
    }
    // When the next character arrives, if one is on its way (kNever otherwise).
    uint64_t NextArrival(bool room, bool sending) const
    {
        return charNs_ == 0 || !room || !sending ? kNever : rxCursor_ + charNs_;
    }

    // Asks for the due call at `when` (kNever: none); an earlier request
    // stands. The owner calls Fired first thing in its due callback.
    void Plan(uint64_t when);
    void Fired() { armedAt_ = kNever; }

private:
    static void Timer(void* self, unsigned char);

    std::function<void()> due_;
    std::atomic<void*> timer_{nullptr};
    uint64_t armedAt_ = kNever;
    uint64_t charNs_ = 0;
    std::deque<uint64_t> departures_; // of the transmit FIFO's characters
    uint64_t rxCursor_ = 0;           // the receive line has carried what it could up to here
    bool rxIdle_ = true;              // the far side had nothing to send
};

// The time of a character of `bits` bits at `baud`, in nanoseconds (0 at 0 baud).
inline uint64_t CharacterNs(uint32_t baud, uint32_t bits)
{
    return baud == 0 ? 0 : (uint64_t{bits} * 1000000000u + baud - 1) / baud;
}

} // namespace qvl::sim
