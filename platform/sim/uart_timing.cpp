// The time of a serial line (uart_timing.h).
#include "uart_timing.h"

#include "platform_clock.h"
#include "win32.h"

namespace qvl::sim {

// Implements the timer side of LineTiming. The constructor creates a platform fine timer whose
// callback runs the owner's due function; if creation fails, timer_ stays null and Plan never arms
// it. Stop deletes the timer exactly once through the exchange. Plan arms it only for a time
// earlier than the one already armed, and SetCharacterTime re-spaces the waiting departures after
// a rate change.
LineTiming::LineTiming(std::function<void()> due) : due_(std::move(due))
{
    HANDLE timer = nullptr;
    if (QvlCreateFineTimer(&timer, &LineTiming::Timer, this)) timer_ = timer;
}

void LineTiming::Stop()
{
    if (void* timer = timer_.exchange(nullptr)) DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
}

uint64_t LineTiming::Now() { return QvlClockNowNs(); }

void LineTiming::Timer(void* self, unsigned char) { static_cast<LineTiming*>(self)->due_(); }

void LineTiming::SetCharacterTime(uint64_t ns, uint64_t now)
{
    if (ns == charNs_) return;
    charNs_ = ns;
    size_t waiting = departures_.size();
    departures_.clear();
    // Waiting characters are rescheduled back to back from now: three waiting at 1000 ns each
    // leave at now+1000, now+2000 and now+3000; at character time 0 all become kNever.
    for (size_t k = 0; k < waiting; ++k) Queued(now);
    rxCursor_ = now;
}

void LineTiming::Queued(uint64_t now)
{
    if (charNs_ == 0) {
        departures_.push_back(kNever);
        return;
    }
    uint64_t start = departures_.empty() ? now : std::max(now, departures_.back());
    departures_.push_back(start + charNs_);
}

void LineTiming::Incoming(uint64_t now)
{
    if (rxIdle_) rxCursor_ = std::max(rxCursor_, now);
}

void LineTiming::Plan(uint64_t when)
{
    void* timer = timer_.load();
    if (timer == nullptr || when == kNever || when >= armedAt_) return;
    armedAt_ = when;
    QvlArmFineTimer(timer, when);
}

} // namespace qvl::sim
