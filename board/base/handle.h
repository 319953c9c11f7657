// Camera handles: 0xDA000000 | 0x80 without acquisition | (channel + 1) << 4 |
// board slot; decoding to the board and channel records, and how long the
// records a handle leads to stay valid.
#pragma once

#include "qvd_records.h"

#define QVD_HANDLE_TOP_MASK 0xFF000000u
#define QVD_HANDLE_NO_ACQUISITION 0x00000080u
#define QVD_HANDLE_CHANNEL_MASK 0x00000070u
#define QVD_HANDLE_CHANNEL_SHIFT 4
#define QVD_HANDLE_SLOT_MASK 0x00000007u

// Builds the camera handle of a channel of the board in slot.
constexpr hQvl QVD_MakeHandle(u32 slot, u32 channel, bool withoutAcquisition)
{
    return QVL_HANDLE_CLASS | (withoutAcquisition ? QVD_HANDLE_NO_ACQUISITION : 0u) |
           ((channel + 1) << QVD_HANDLE_CHANNEL_SHIFT) | (slot & QVD_HANDLE_SLOT_MASK);
}

// Whether every bit of classBits is set in handle.
constexpr bool QVD_HandleHasClass(hQvl handle, u32 classBits) { return (handle & classBits) == classBits; }

eStat QVD_hQvl2psQvd(hQvl handle, Qvd** out);
eStat QVD_hQvl2psQvdChan(hQvl handle, QvdChan** out);
u32 QVD_hQvl2dwChan(hQvl handle);
eStat QVD_hQvl2psErrInfo(hQvl handle, ErrInfo** out);

// ---------------------------------------------------------------------------
// Lifetime of the board records
//
// A board record is freed only when no call uses it. Every call that enters
// the library (an export, an operation-table slot, an event delivery) runs
// inside a QvdCallScope (see call_guard.h); a handle decoded inside a scope
// holds its board record, counted against the channel the handle names (or
// against the board when it names none), until the scope ends. A record
// delivered to the event handler is held the same way (QVD_HoldRecord).
//
// Release goes the other way round: it marks the channel, or the whole board
// with its last channel, closing, so that no new call can hold it (decoding
// then fails as for an empty slot), waits until the calls that hold it have
// returned (QVD_HoldsDrain), and only then resets the channel or frees the
// board. Holds of the releasing thread itself (a release made from a client
// callback inside the library) are not waited for: the board is then freed
// by the end of the last scope that holds it (QVD_BoardFreeWhenUnheld).
//
// Open and release run outside any hold (QvdOutsideHolds) and reach the
// table directly, under the library's open lock.
// ---------------------------------------------------------------------------

// Holds of one call into the library; scopes nest.
class QvdCallScope {
public:
    QvdCallScope();
    ~QvdCallScope();
    QvdCallScope(const QvdCallScope&) = delete;
    QvdCallScope& operator=(const QvdCallScope&) = delete;

    struct Hold {
        u32 slot;
        u32 part; // channel 0 or 1, or QVD_CHANNELS for the board alone
    };
    static constexpr u32 kMaxHolds = 8;

    bool Add(Hold hold);
    u32 Count(u32 slot, u32 part) const;
    u32 Size() const { return count_; }
    Hold At(u32 i) const { return holds_[i]; }
    const QvdCallScope* Outer() const { return outer_; }

private:
    QvdCallScope* outer_;
    Hold holds_[kMaxHolds];
    u32 count_ = 0;
};

// While one lives, decoding on this thread holds nothing (open and release).
class QvdOutsideHolds {
public:
    QvdOutsideHolds();
    ~QvdOutsideHolds();
    QvdOutsideHolds(const QvdOutsideHolds&) = delete;
    QvdOutsideHolds& operator=(const QvdOutsideHolds&) = delete;

private:
    bool previous_;
};

// Holds record for the current scope when it is open and not closing.
// *slot receives its slot. False: the record is not (or no longer) served.
bool QVD_HoldRecord(const Qvd* record, u32* slot);

// Marks part of the board in slot closing: a channel, or the whole board
// with QVD_CHANNELS. Nothing new can hold it; open no longer finds a closing
// board.
void QVD_HoldsClose(u32 slot, u32 part);
// Marks part closing as QVD_HoldsClose does and waits until no other thread holds it; nudge(slot,
// part) runs every millisecond meanwhile, to wake calls that wait for an
// event. Returns the holds this thread has on it itself.
using QvdNudge = void (*)(Qvd* record, u32 part);
u32 QVD_HoldsDrain(u32 slot, u32 part, QvdNudge nudge);
// A channel released while its board stays is served again.
void QVD_HoldsReopen(u32 slot, u32 part);
// Frees the board in slot (closing) with freeBoard now when no call holds it,
// else when its last hold ends. The slot stays taken until freeBoard has
// returned.
using QvdBoardFree = void (*)(Qvd* record);
void QVD_BoardFreeWhenUnheld(u32 slot, QvdBoardFree freeBoard);
// Puts a new board record in slot with neither channel served yet: each is
// served once its open has succeeded (QVD_HoldsReopen).
void QVD_BoardTablePublishClosed(u32 slot, Qvd* record);
// Whether a board is being freed (closing with its last channel).
bool QVD_BoardBeingFreed();
// Whether a call on this thread holds a board record.
bool QVD_ThreadHolds();
// Whether slot holds no board record at all, not even one being freed.
bool QVD_BoardSlotEmpty(u32 slot);
// The error record of the first channel the innermost call scope of this
// thread holds (the board's first channel for a hold of the board alone);
// null when it holds none.
ErrInfo* QVD_ScopeErrInfo();
