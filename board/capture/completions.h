// Which completions a buffer-complete event stands for, and whether a
// completed buffer still holds its frame.
//
// The first family's engine waits for buffers the host has released, so
// each buffer-complete event is one completion whose buffer keeps its
// frame. The second family's engine goes round the ring without waiting:
// when the event handling falls behind it (a slow callback, a busy
// machine), the engine writes a buffer again before the completion of its
// last frame is handled. Such a board counts the buffers it has completed
// and begun; with those counts each event handles every completion the
// engine has made since the last one handled (an event that finds none
// left handles none), and a completion whose buffer the engine has begun to
// write again is lost: its frame is gone and the later frame in the buffer
// has a completion of its own.
#pragma once

#include "base/qvd_records.h"

// What the next completions of the channel are.
struct QvdCompletions {
    u32 due;      // completions to handle now
    bool counted; // the board's counts are known (begun is valid)
    u32 begun;    // buffers the engine has begun, by the board's count
    bool unread;  // the counts could not be read: the event's completions wait
};

// An acquisition (re)starts its ring with the engine stopped: the board's
// count of completed buffers so far is the point from which completions
// count. Called with the ring lock held.
void QVD_CompletionsStart(QvdChan* channel);
// The completions a buffer-complete event stands for (ring lock held).
QvdCompletions QVD_CompletionsDue(QvdChan* channel);
// The buffer of the next completion still holds its frame: the engine has
// not begun to write it again since.
bool QVD_CompletionIntact(const QvdChan* channel, const QvdCompletions& c);
// Reads the begun count again, after a copy out of the buffer: false when
// the engine may have written the buffer meanwhile (or the count cannot
// be read).
bool QVD_CompletionStillIntact(QvdChan* channel, QvdCompletions* c);
// The next completion is handled: counts it.
void QVD_CompletionHandled(QvdChan* channel);

// The completion of the record at the fill pointer is lost. A record the
// client holds, or whose earlier frame it has not yet taken, keeps what it
// has (as a dropped completion); any other holds no frame for the client:
// the read pointer passes it.
void QVD_CompletionLost(QvdChan* channel, QvkBuffInfo* record);
// The read pointer moves on to b: past records whose completion was lost,
// up to the fill pointer. Returns where it stops.
QvkBuffInfo* QVD_ReadPointerFrom(QvdChan* channel, QvkBuffInfo* b);
