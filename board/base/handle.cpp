// Camera handles, the table of open boards and the holds that keep its
// records alive while calls use them.
#include "handle.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "call_guard.h"
#include "common/err_info.h"

namespace {

// One use count and one closing flag per channel, plus a last entry, kBoardPart, for calls that
// name the board without a channel.
constexpr u32 kParts = QVD_CHANNELS + 1; // channel 0, channel 1, the board alone
constexpr u32 kBoardPart = QVD_CHANNELS;

// An open board's table entry: its record, the holds that live calls have on each part, the parts
// that are closing, and the routine that frees the record once the last hold ends.
struct Slot {
    Qvd* record = nullptr;
    u32 uses[kParts] = {};
    bool closing[kParts] = {}; // closing[kBoardPart]: the whole board
    QvdBoardFree freeOnLastUse = nullptr;
};

std::mutex g_tableLock;
std::condition_variable g_holdEnded;
Slot g_slots[QVD_BOARD_SLOTS];

// t_scope is this thread's innermost call scope; scopes link outward through Outer(). t_outside is
// true while a QvdOutsideHolds is alive.
QVD_THREAD_LOCAL QvdCallScope* t_scope = nullptr;
QVD_THREAD_LOCAL bool t_outside = false;

// Slot 0 is never used, so a handle whose slot bits are 0 decodes to nothing.
bool ValidSlot(u32 slot) { return slot > 0 && slot < QVD_BOARD_SLOTS; }

u32 TotalUses(const Slot& s)
{
    u32 total = 0;
    for (u32 use : s.uses) {
        total += use;
    }
    return total;
}

// Holds of this thread's scopes on part of slot.
u32 OwnHolds(u32 slot, u32 part)
{
    u32 n = 0;
    for (const QvdCallScope* scope = t_scope; scope != nullptr; scope = scope->Outer()) {
        n += scope->Count(slot, part);
    }
    return n;
}

bool Served(const Slot& s, u32 part)
{
    // The board part ignores the channel flags; a channel is served only while neither it nor the
    // whole board is closing.
    return s.record != nullptr && !s.closing[kBoardPart] && (part == kBoardPart || !s.closing[part]);
}

// The record in slot as a call that names part sees it; held for the
// current scope when there is one. Null when the slot is empty or closing.
Qvd* LookUp(u32 slot, u32 part)
{
    if (!ValidSlot(slot)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_tableLock);
    Slot& s = g_slots[slot];
    // Open and release see the channels they are closing themselves.
    if (!Served(s, t_outside ? kBoardPart : part)) {
        return nullptr;
    }
    // Outside holds, the record is returned without being counted. A scope already holding
    // kMaxHolds refuses the lookup instead of handing out a record it does not count.
    if (t_scope != nullptr && !t_outside) {
        if (!t_scope->Add({slot, part})) {
            return nullptr;
        }
        ++s.uses[part];
    }
    return s.record;
}

// Frees the closing board of slot with its free routine, then empties the
// slot: until then no open takes the slot.
void FreeSlot(u32 slot)
{
    Qvd* record = nullptr;
    QvdBoardFree freeBoard = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        record = g_slots[slot].record;
        freeBoard = g_slots[slot].freeOnLastUse;
        g_slots[slot].freeOnLastUse = nullptr; // freed once
    }
    // The free routine runs without the table lock; meanwhile the slot keeps its record and
    // closing flag, so lookups still fail and QVD_BoardSlotEmpty reports the slot as taken.
    if (freeBoard != nullptr && record != nullptr) {
        freeBoard(record);
    }
    std::lock_guard<std::mutex> lock(g_tableLock);
    g_slots[slot] = Slot{};
}

u32 PartOf(hQvl handle)
{
    u32 channel = QVD_hQvl2dwChan(handle);
    return channel < QVD_CHANNELS ? channel : kBoardPart;
}

} // namespace

// ---- scopes and holds -------------------------------------------------------

QvdCallScope::QvdCallScope() : outer_(t_scope) { t_scope = this; }

QvdCallScope::~QvdCallScope()
{
    // t_scope is restored first, so any lookup made while boards are freed below is held by the
    // outer scope and not by this one. Each hold drops one use, and a slot whose total reaches 0
    // with a free routine pending is freed after the lock is released.
    t_scope = outer_;
    u32 toFree[kMaxHolds];
    u32 frees = 0;
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        for (u32 i = 0; i < count_; ++i) {
            Slot& s = g_slots[holds_[i].slot];
            --s.uses[holds_[i].part];
            if (TotalUses(s) == 0 && s.freeOnLastUse != nullptr) {
                toFree[frees++] = holds_[i].slot;
            }
        }
    }
    // Wakes QVD_HoldsDrain, which then recounts the holds.
    g_holdEnded.notify_all();
    for (u32 i = 0; i < frees; ++i) {
        FreeSlot(toFree[i]);
    }
}

bool QvdCallScope::Add(Hold hold)
{
    if (count_ == kMaxHolds) {
        return false;
    }
    holds_[count_++] = hold;
    return true;
}

u32 QvdCallScope::Count(u32 slot, u32 part) const
{
    u32 n = 0;
    for (u32 i = 0; i < count_; ++i) {
        // For the board part every hold on the slot counts, whatever its part; for a channel, only
        // holds on that channel count.
        n += (holds_[i].slot == slot && (part == kBoardPart || holds_[i].part == part)) ? 1 : 0;
    }
    return n;
}

// The previous value is saved, so these objects can nest.
QvdOutsideHolds::QvdOutsideHolds() : previous_(t_outside) { t_outside = true; }
QvdOutsideHolds::~QvdOutsideHolds() { t_outside = previous_; }

bool QVD_HoldRecord(const Qvd* record, u32* slot)
{
    for (u32 s = 1; s < QVD_BOARD_SLOTS; ++s) {
        // The board part is used, so channels that are closing do not hide the record.
        if (record != nullptr && LookUp(s, kBoardPart) == record) {
            *slot = s;
            return true;
        }
    }
    // A record held by mistake in another slot is given back with the scope.
    return false;
}

void QVD_HoldsClose(u32 slot, u32 part)
{
    if (ValidSlot(slot)) {
        std::lock_guard<std::mutex> lock(g_tableLock);
        g_slots[slot].closing[part] = true;
    }
}

// Marks part as closing so no new lookup is served, then waits until only this thread's own holds
// remain. Example: for channel 0 with uses 3 and own 1, it waits until uses is 1. nudge runs
// without the lock on each pass, and each wait lasts at most 1 ms. Returns own.
u32 QVD_HoldsDrain(u32 slot, u32 part, QvdNudge nudge)
{
    if (!ValidSlot(slot)) {
        return 0;
    }
    std::unique_lock<std::mutex> lock(g_tableLock);
    Slot& s = g_slots[slot];
    s.closing[part] = true;
    u32 own = OwnHolds(slot, part);
    auto others = [&] {
        u32 n = part == kBoardPart ? TotalUses(s) : s.uses[part];
        return n > own ? n - own : 0;
    };
    while (others() != 0) {
        Qvd* record = s.record;
        lock.unlock();
        if (nudge != nullptr) {
            nudge(record, part);
        }
        lock.lock();
        g_holdEnded.wait_for(lock, std::chrono::milliseconds(1));
    }
    return own;
}

// Clears only the closing flag that QVD_HoldsClose or QVD_HoldsDrain set for this part.
void QVD_HoldsReopen(u32 slot, u32 part)
{
    if (ValidSlot(slot)) {
        std::lock_guard<std::mutex> lock(g_tableLock);
        g_slots[slot].closing[part] = false;
    }
}

// Closes the whole board and records the free routine: the board is freed at once when nothing
// holds it, otherwise by the scope destructor that brings the total uses to 0.
void QVD_BoardFreeWhenUnheld(u32 slot, QvdBoardFree freeBoard)
{
    if (!ValidSlot(slot)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        Slot& s = g_slots[slot];
        s.closing[kBoardPart] = true;
        s.freeOnLastUse = freeBoard;
        if (TotalUses(s) != 0) {
            return;
        }
    }
    FreeSlot(slot);
}

// True from QVD_BoardFreeWhenUnheld until FreeSlot empties the slot.
bool QVD_BoardBeingFreed()
{
    std::lock_guard<std::mutex> lock(g_tableLock);
    for (const Slot& s : g_slots) {
        if (s.record != nullptr && s.closing[kBoardPart]) {
            return true;
        }
    }
    return false;
}

bool QVD_ThreadHolds()
{
    for (const QvdCallScope* scope = t_scope; scope != nullptr; scope = scope->Outer()) {
        if (scope->Size() != 0) {
            return true;
        }
    }
    return false;
}

bool QVD_BoardSlotEmpty(u32 slot)
{
    std::lock_guard<std::mutex> lock(g_tableLock);
    return ValidSlot(slot) && g_slots[slot].record == nullptr;
}

// ---- the board table ----------------------------------------------------------

ErrInfo* QVD_ScopeErrInfo()
{
    // Only the innermost scope is read, hold by hold; a board-part hold uses channel 0's record.
    const QvdCallScope* scope = t_scope;
    for (u32 i = 0; scope != nullptr && i < scope->Size(); ++i) {
        const QvdCallScope::Hold hold = scope->At(i);
        Qvd* record = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_tableLock);
            record = ValidSlot(hold.slot) ? g_slots[hold.slot].record : nullptr;
        }
        // Held, so the record stays while the report is made.
        const QvdChan* channel =
            record != nullptr ? record->psQvdChan[hold.part < QVD_CHANNELS ? hold.part : 0] : nullptr;
        if (channel != nullptr && channel->psErrInfo != nullptr) {
            return channel->psErrInfo;
        }
    }
    return nullptr;
}

// Unlike LookUp, this takes no hold and ignores the channel closing flags.
Qvd* QVD_BoardTableGet(u32 slot)
{
    if (!ValidSlot(slot)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_tableLock);
    const Slot& s = g_slots[slot];
    return s.closing[kBoardPart] ? nullptr : s.record;
}

void QVD_BoardTableSet(u32 slot, Qvd* record)
{
    if (ValidSlot(slot)) {
        std::lock_guard<std::mutex> lock(g_tableLock);
        // Replacing the whole entry clears its use counts, closing flags and pending free routine.
        g_slots[slot] = Slot{};
        g_slots[slot].record = record;
    }
}

// Every channel is closing but the board part is served, so lookups by channel handles fail while
// board-only lookups and QVD_HoldRecord still find the record.
void QVD_BoardTablePublishClosed(u32 slot, Qvd* record)
{
    if (ValidSlot(slot)) {
        std::lock_guard<std::mutex> lock(g_tableLock);
        g_slots[slot] = Slot{};
        g_slots[slot].record = record;
        for (u32 c = 0; c < QVD_CHANNELS; ++c) {
            g_slots[slot].closing[c] = true;
        }
    }
}

// ---- decoding -----------------------------------------------------------------

eStat QVD_hQvl2psQvd(hQvl handle, Qvd** out)
{
    constexpr const char* kName = "QVD_hQvl2psQvd";
    // A zero handle is reported; a handle of another class is returned as an error without a
    // report.
    if (handle == 0) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid camera handle", nullptr);
    }
    if ((handle & QVD_HANDLE_TOP_MASK) != QVL_HANDLE_CLASS) {
        return QVL_ERR_BAD_CAMERA_HANDLE;
    }
    Qvd* record = LookUp(handle & QVD_HANDLE_SLOT_MASK, PartOf(handle));
    if (record == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL psQvd structure pointer inserted", nullptr);
    }
    *out = record;
    return QVL_OK;
}

// The channel field is 1-based: field 1 gives channel 0, and field 0 wraps to 0xFFFFFFFF, which
// PartOf maps to the board part.
u32 QVD_hQvl2dwChan(hQvl handle) { return ((handle & QVD_HANDLE_CHANNEL_MASK) >> QVD_HANDLE_CHANNEL_SHIFT) - 1; }

eStat QVD_hQvl2psQvdChan(hQvl handle, QvdChan** out)
{
    constexpr const char* kName = "QVD_hQvl2psQvdChan";
    Qvd* record = nullptr;
    eStat status = QVD_hQvl2psQvd(handle, &record);
    if (status != QVL_OK) {
        return status;
    }
    u32 channel = QVD_hQvl2dwChan(handle);
    // A board-only handle passes the lookup but fails here, since its channel index is out of
    // range.
    if (channel >= QVD_CHANNELS) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Channel index out of range", nullptr);
    }
    *out = record->psQvdChan[channel];
    return QVL_OK;
}

eStat QVD_hQvl2psErrInfo(hQvl handle, ErrInfo** out)
{
    // The other handle class is checked first, so it answers QVL_ERR_NOT_IMPLEMENTED instead of a
    // bad-handle error.
    if (QVD_HandleHasClass(handle, QVL_HANDLE_CLASS_OTHER)) {
        return QVL_ERR_NOT_IMPLEMENTED;
    }
    if (!QVD_HandleHasClass(handle, QVL_HANDLE_CLASS)) {
        return QVL_ERR_BAD_CAMERA_HANDLE;
    }
    QvdChan* channel = nullptr;
    eStat status = QVD_hQvl2psQvdChan(handle, &channel);
    if (status != QVL_OK) {
        return status;
    }
    if (channel == nullptr) {
        return QVD_Fail("QVD_hQvl2psErrInfo", QVL_ERR_INTERNAL, "NULL psQvdChan structure pointer", nullptr);
    }
    *out = channel->psErrInfo;
    return QVL_OK;
}

eStat QVD_SetHandle(hQvl handle, u32 flags)
{
    return QVD_Guard([&]() -> eStat {
        QvdChan* channel = nullptr;
        eStat status = QVD_hQvl2psQvdChan(handle, &channel);
        if (status != QVL_OK) {
            return status;
        }
        if (channel == nullptr) {
            return QVD_Fail("QVD_SetHandle", QVL_ERR_INTERNAL, "NULL psQvdChan structure pointer", nullptr);
        }
        // fetch_or sets the flag bits atomically and keeps bits that other threads have set.
        channel->hQvl.fetch_or(flags);
        return QVL_OK;
    });
}
