// Board events. The device layer's event thread hands every event word of
// the board to QVD_InterruptHandler (the polling forms of the acquisition
// commands do the same on the caller's thread). Each channel's half goes
// through QVD_ChannelEventHandler: a buffer completion moves the ring's fill
// pointer one record, counts down to the next buffer-ready event and
// re-arms the DMA time-out; the rest is merged with the other channel where
// the channels are merged, and delivered to the channel's callback or event
// semaphore.
//
// The second family's engine does not wait for the host: it goes round the
// ring whether or not the completions were handled. The fill pointer moves
// with it also for a completion that copy mode drops, and a completion
// dropped because the client holds the buffer reaches the client as a lost
// frame. The board tells the library nothing more of where its engine is,
// so an event thread held up longer than the ring lasts finds the ring's
// buffers written again and hands their newer frames out again.
//
// Locks: the channel's "QvkBuffer Mutex" guards the ring pointers,
// fBuffersValid and the DMA timer; the master's "Merge Mutex" guards the
// merge counters. The two are never held together, and neither is held
// while a client's callback runs.
#include "events.h"
#include "base/lock_asserts.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "acquire.h"
#include "base/board_registers.h"
#include "base/call_guard.h"
#include "capture_buffers.h"
#include "copy_buffers.h"
#include "base/handle.h"
#include "base/operations.h"
#include "serial/comms.h"
#include "common/qvk.h"
#include "base/value_words.h"

namespace {

constexpr u32 kMergeLockMs = 100;

u32* Log(QvdChan* channel) { return channel->sSettings.adwLog; }

u32 Half(u32 word, u32 channel) { return (word >> (QVD_EVENT_CHANNEL_SHIFT * channel)) & 0xFFFFu; }

bool HasAll(u32 value, u32 bits) { return (value & bits) == bits; }

bool TimeoutEnabled(QvdChan* channel) { return (Log(channel)[L_INTRPT_MASK] & QVL_INTRPT_TIMEOUT) != 0; }

// The ring lock is waited for without a time limit (see QvdRingLock). It
// fails only for a lock that is missing, abandoned or already held by this
// thread.
bool RingLocked(const QvdRingLock& lock) { return lock.Held(); }

bool BuffersValid(QvdChan* channel)
{
    QvdRingLock lock(channel, INFINITE);
    return RingLocked(lock) && channel->fBuffersValid == 1;
}

// The completed buffer at the fill pointer becomes filled.
void MarkFilled(QvdChan* channel, QvkBuffInfo* done)
{
    std::fill(std::begin(done->dwStepDone), std::end(done->dwStepDone), 0u);
    done->fFlushed = 0;
    done->dwAddressMode = channel->psQvdBoard->sCaps.dwPciExpress == 1 ? 1 : 0;
    done->dwPostState = QVK_POST_FILLED;
}

// The fill pointer moves on to the next record of the ring, whose field
// parity is the other one, as the DMA engine goes on with the next program
// whether or not the completion was kept.
void AdvanceFill(QvdChan* channel)
{
    QvkBuffInfo* done = channel->psQvkBufferFill;
    QvkBuffInfo* next = QVK_BufferRingNext(channel->psQvkBufferFirst, done);
    next->fFieldOdd = done->fFieldOdd == 0 ? 1 : 0;
    channel->psQvkBufferFill = next;
}

// One buffer-ready event per QVL_BUFFER_READY_COUNT completions: true when
// this completion delivers one. A countdown found at 0 (never started)
// delivers at once instead of wrapping.
bool CountDown(QvdChan* channel)
{
    if (channel->dwReadyCountdown > 1) {
        --channel->dwReadyCountdown;
        return false;
    }
    channel->dwReadyCountdown = Log(channel)[L_BUFFER_READY_COUNT];
    return true;
}

// The time-out runs again while the DMA engine goes on, so that it fires
// only when no buffer completes within QVL_TIMEOUT_DMA.
void RearmWhileRunning(QvdChan* channel)
{
    u32 control = 0;
    if (QVD_DRV_RegReadNoFlushUi32(channel, QVD_RegAddress(channel, CR_DMA_CONTROL), &control) != QVL_OK) {
        return;
    }
    channel->sSettings.adwReadBack[RB_ACQ_ENABLE] = control;
    if (control & QVD_DMA_RUN) {
        QVD_DmaTimerStartLocked(channel);
    }
}

// Ring work of a buffer completion, the record at the fill pointer's: the
// buffer-ready event it delivers (none while counting down to the next, or
// when copy mode drops it) is added to events, and a drop because the client
// holds the buffer adds the lost frame where the client asks for it. None
// is added for buffers a ring rebuild has invalidated (the delivery drops
// the event's whole mask then). False when nothing may be delivered: the
// ring lock could not be taken or there is no ring.
bool CompleteBuffer(QvdChan* channel, u32* events)
{
    QvdRingLock lock(channel, INFINITE);
    if (!RingLocked(lock)) {
        return false;
    }
    const bool timeout = TimeoutEnabled(channel);
    if (timeout) {
        QVD_DmaTimerStopLocked(channel);
    }
    const bool ring = channel->psQvkBufferFill != nullptr && channel->psQvkBufferFirst != nullptr;
    if (ring && channel->fBuffersValid == 1) {
        *events &= ~QVL_INTRPT_BUFFER_READY;
        QvkBuffInfo* done = channel->psQvkBufferFill;
        const QvkCopyOutcome outcome = QVK_CopyCompletion(channel, done);
        if (outcome == QvkCopyOutcome::Filled) {
            MarkFilled(channel, done);
            *events |= CountDown(channel) ? QVL_INTRPT_BUFFER_READY : 0u;
        } else if (outcome == QvkCopyOutcome::Held) {
            *events |= Log(channel)[L_INTRPT_MASK] & QVL_INTRPT_FRAME_LOST;
        }
        AdvanceFill(channel);
        if (timeout) {
            RearmWhileRunning(channel);
        }
    }
    return ring;
}

// The channels whose events this thread is processing, innermost last.
QVD_THREAD_LOCAL std::vector<const QvdChan*> t_entered;

u32 OwnEntries(const QvdChan* channel)
{
    return static_cast<u32>(std::count(t_entered.begin(), t_entered.end(), channel));
}

// The processing of a channel's events, counted so that the channel's
// release can wait for it. Counted before the release flag is looked at: a
// release that sets the flag and then waits for the count misses none, and
// none enters after it.
class ChannelEntry {
public:
    explicit ChannelEntry(QvdChan* channel) : channel_(channel)
    {
        if (channel_ == nullptr) {
            return;
        }
        ++channel_->dwDeliveries;
        entered_ = channel_->fReleasing == 0;
        if (entered_) {
            t_entered.push_back(channel_);
        }
    }
    ~ChannelEntry()
    {
        if (channel_ == nullptr) {
            return;
        }
        if (entered_) {
            t_entered.pop_back();
        }
        --channel_->dwDeliveries;
        channel_->dwDeliveries.notify_all();
    }
    ChannelEntry(const ChannelEntry&) = delete;
    ChannelEntry& operator=(const ChannelEntry&) = delete;
    bool Entered() const { return entered_; }

private:
    QvdChan* channel_;
    bool entered_ = false;
};

void Deliver(QvdChan* channel, u32 events)
{
    // The callback and its context are stored by client threads without a lock.
    tQvlEventCallback callback = std::atomic_ref<tQvlEventCallback>(channel->pfnEventCallback).load();
    if (callback != nullptr) {
        callback(channel->hQvl.load(), events, std::atomic_ref<void*>(channel->pvEventContext).load());
        return;
    }
    std::atomic_ref<u32>(channel->dwLastEvents).store(events);
    QVK_SemaphoreSignal(channel->psEventSem, 1, channel->psErrInfo);
}

QvdChan* ChannelOf(Qvd* record, u32 c) { return record->psQvdChan[c]; }

// The channel's events, merged with the other channel's where they are.
void Notify(QvdChan* channel, u32 events)
{
    QvdChan* master = channel->psMaster != nullptr ? channel->psMaster : channel;
    u32 merged = 0;
    QVD_MergeEventCount(master, channel, &merged, &events);
    QVD_EventNotify(master, merged);
    QVD_EventNotify(channel, events);
}

// The driver's report that its event FIFO overflowed ({0xFFFFFFFF, count
// with bit 31}) is no word of events: events were lost. Each channel is told
// of the overflow (when it asks for it); no completion is taken from it.
constexpr u32 kLostEventsWord = 0xFFFFFFFFu;
constexpr u32 kLostEventsFlag = 0x80000000u;

u32 LostEventsWord(Qvd* record)
{
    u32 word = 0;
    for (u32 c = 0; c < QVD_CHANNELS; ++c) {
        QvdChan* channel = ChannelOf(record, c);
        if (channel == nullptr) {
            continue;
        }
        const u32 half = Log(channel)[L_INTRPT_MASK] & QVL_INTRPT_FIFO_OVERFLOW;
        word |= half << (QVD_EVENT_CHANNEL_SHIFT * c);
    }
    return word;
}

void ServiceUarts(Qvd* record, u32* word)
{
    for (u32 c = 0; c < QVD_CHANNELS; ++c) {
        const u32 bit = QVD_EVENT_UART_SERVICE << (QVD_EVENT_CHANNEL_SHIFT * c);
        if (*word & bit) {
            QVD_CommsUartEventHandler(ChannelOf(record, c));
            *word &= ~bit;
        }
    }
}

bool RestartDue(QvdChan* channel, u32 events)
{
    if (channel == nullptr || (events & (QVD_EVENT_AUTO_RESTART | QVL_INTRPT_FIFO_OVERFLOW)) == 0 ||
        channel->dwState == QVD_CHAN_FREE || channel->fReleasing) {
        return false;
    }
    const u32 restart = Log(channel)[L_ACQ_AUTO_RESTART];
    return ((events & QVD_EVENT_AUTO_RESTART) && HasAll(restart, QVD_RESTART_ON_CONDITION)) ||
           ((events & QVL_INTRPT_FIFO_OVERFLOW) && HasAll(restart, QVD_RESTART_ON_OVERFLOW));
}

// Restarts the channel record itself, not through the handle word: the bits
// clients OR into that word must not change which channel is restarted.
void Restart(Qvd* record, u32 c) { QVD_AcquireOn(record, ChannelOf(record, c), QVL_ABORT_AND_RESTART, nullptr); }

// Automatic restarts of the word. Buffer completions of the word belong to
// the run that ends: they are handled first, so that the restarted ring
// starts in step with the board. Returns the word without them.
u32 RestartChannels(Qvd* record, u32 word)
{
    bool due[QVD_CHANNELS] = {};
    bool any = false;
    for (u32 c = 0; c < QVD_CHANNELS; ++c) {
        due[c] = RestartDue(ChannelOf(record, c), Half(word, c));
        any = any || due[c];
    }
    if (!any) {
        return word;
    }
    for (u32 c = 0; c < QVD_CHANNELS; ++c) {
        QVD_ChannelEventHandler(ChannelOf(record, c), Half(word, c) & QVL_INTRPT_BUFFER_READY);
        word &= ~(QVL_INTRPT_BUFFER_READY << (QVD_EVENT_CHANNEL_SHIFT * c));
    }
    for (u32 c = 0; c < QVD_CHANNELS; ++c) {
        if (due[c]) {
            Restart(record, c);
        }
    }
    return word;
}

} // namespace

// The board record is held while its events are handled; the events of a
// board being released are dropped.
void QVD_InterruptHandler(u32 /*device*/, u32 word0, u32 word1, void* board)
{
    QVD_Guard([&] {
        Qvd* record = static_cast<Qvd*>(board);
        u32 slot = 0;
        if (!QVD_HoldRecord(record, &slot) || record->dwGuardStart != QVD_GUARD_START ||
            record->dwGuardEnd != QVD_GUARD_END) {
            return;
        }
        // A channel being released gets nothing of the word.
        const ChannelEntry entries[QVD_CHANNELS] = {ChannelEntry(ChannelOf(record, 0)),
                                                    ChannelEntry(ChannelOf(record, 1))};
        u32 word = word0 == kLostEventsWord && (word1 & kLostEventsFlag) ? LostEventsWord(record) : word0;
        for (u32 c = 0; c < QVD_CHANNELS; ++c) {
            if (!entries[c].Entered()) {
                word &= ~(0xFFFFu << (QVD_EVENT_CHANNEL_SHIFT * c));
            }
        }
        ServiceUarts(record, &word);
        word = RestartChannels(record, word);
        for (u32 c = 0; c < QVD_CHANNELS; ++c) {
            QVD_ChannelEventHandler(ChannelOf(record, c), Half(word, c));
        }
    });
}

void QVD_ChannelEventHandler(QvdChan* channel, u32 events)
{
    if (channel == nullptr || (events & QVD_EVENT_CHANNEL_MASK) == 0) {
        return;
    }
    const ChannelEntry entry(channel);
    if (!entry.Entered() || channel->dwState == QVD_CHAN_FREE) {
        return;
    }
    if ((events & QVL_INTRPT_BUFFER_READY) && !CompleteBuffer(channel, &events)) {
        return;
    }
    Notify(channel, events);
}

eStat QVD_MergeEventCount(QvdChan* master, QvdChan* channel, u32* merged, u32* events)
{
    if (merged == nullptr || events == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    *merged = 0;
    if (master == nullptr || channel == nullptr || master->psSlave == nullptr) {
        return QVL_OK;
    }
    QvdChan* slave = master->psSlave;
    QvkMutexGuard merge(master->psMergeMutex, kMergeLockMs, channel->psErrInfo);
    if (merge.Status() != QVL_OK) {
        return merge.Status();
    }
    const u32 mergeMask = Log(master)[L_MERGE_INTRPT_MASK];
    // Counter 0 counts 0x400, counter 10 counts 0x1; FIFO overflow is never merged.
    for (u32 index = 0; index < QVD_MERGE_COUNTERS; ++index) {
        const u32 bit = 0x400u >> index;
        if (bit == QVL_INTRPT_FIFO_OVERFLOW || !(*events & bit) || !(mergeMask & bit)) {
            continue;
        }
        ++channel->dwMergeCount[index];
        *events &= ~bit;
        if (master->dwMergeCount[index] != 0 && slave->dwMergeCount[index] != 0) {
            --master->dwMergeCount[index];
            --slave->dwMergeCount[index];
            *merged |= bit;
        }
    }
    return QVL_OK;
}

void QVD_EventNotify(QvdChan* channel, u32 events)
{
    if (channel == nullptr || events == 0) {
        return;
    }
    const ChannelEntry entry(channel);
    // A buffer-ready event for buffers a ring rebuild has invalidated is
    // dropped with everything that came with it.
    if (!entry.Entered() || ((events & QVL_INTRPT_BUFFER_READY) && !BuffersValid(channel))) {
        return;
    }
    Deliver(channel, events);
}

void QVD_EventDeliveriesWait(QvdChan* channel)
{
    const u32 own = OwnEntries(channel);
    for (u32 running = channel->dwDeliveries.load(); running > own; running = channel->dwDeliveries.load()) {
        channel->dwDeliveries.wait(running);
    }
}

eStat QVD_DmaTimerStartLocked(QvdChan* channel)
{
    QVD_AssertRingLockHeld(channel);
    QvkTimerInfo* timer = channel->psTimer[QVD_TIMER_DMA];
    if (timer == nullptr) {
        QVL_ErrReport("QVD_DmaTimerStartLocked", QVL_ERR_INTERNAL, "NULL DMA timer pointer", channel->psErrInfo);
        return QVL_ERR_INTERNAL;
    }
    if (timer->hTimer != nullptr) {
        return QVK_TimerStart(timer, channel->psErrInfo); // refused: a running timer keeps its words
    }
    timer->dwDevice = channel->psQvdBoard->dwDevice;
    timer->dwPeriod = Log(channel)[L_TIMEOUT_DMA];
    timer->dwValue = QVL_INTRPT_TIMEOUT << (QVD_EVENT_CHANNEL_SHIFT * channel->dwChannel);
    return QVK_TimerStart(timer, channel->psErrInfo);
}
