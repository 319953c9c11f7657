// Error-info record of a channel and the library's common reporter.
#pragma once

#include <atomic>
#include <cstddef>

#include "qvd.h"
#include "words/status.h"

using QvlErrReporter = void (*)(const char* functionName, eStat code, const char* message, ErrInfo* info);

// One per channel: the first error since the first error was last read, the
// most recent error, the copy handed out by QVL_ErrInfoGet, and the user's
// handler. Client threads and the event thread report into the same record.
struct ErrInfo {
    u32 dwFirstCode;
    char szFirstText[QVL_TEXT_SIZE];
    u32 dwLastCode;
    char szLastText[QVL_TEXT_SIZE];
    u32 dwResultCode;
    char szResultText[QVL_TEXT_SIZE];
    u32 dwArmed; // 1: the next error is also stored as the first error
    QvlErrReporter pfnReport;
    std::atomic<tQvlErrHandler> pfnUserHandler; // may be null
    QvkMutexInfo* psMutex;                      // "ErrorMutex"
};

// Wait for the record's lock, in milliseconds.
constexpr u32 QVL_ERRINFO_LOCK_TIMEOUT_MS = 100;

// Which error QVL_ErrInfoGet copies out.
constexpr u32 QVL_ERRINFO_FIRST = 0;
constexpr u32 QVL_ERRINFO_LAST = 1;

eStat QVL_ErrInfoCreate(ErrInfo** out, tQvlErrHandler handler);
eStat QVL_ErrInfoDestroy(ErrInfo** info);
// Copies the first (which 0, re-arming the record) or last (which 1) error
// into the record's result fields and points *text / *code at them.
void QVL_ErrInfoGet(ErrInfo* info, u32 which, char** text, u32* code);
eStat QVL_ErrInfoSet(ErrInfo* info, const char* text, u32 code);

// Formats the report of a failure, stores it in info and calls the user's
// handler with the bare message. Does nothing when info is null.
void QVL_ErrReport(const char* functionName, eStat code, const char* message, ErrInfo* info);

// The one way a routine of the library fails with a message: the failure is
// reported as QVL_ErrReport does, into info or the channel's record (null:
// no record, no report), and code is returned for the routine to return.
struct QvdChan;
eStat QVD_Fail(const char* functionName, eStat code, const char* message, ErrInfo* info);
eStat QVD_Fail(const char* functionName, eStat code, const char* message, QvdChan* channel);
eStat QVD_Fail(const char* functionName, eStat code, const char* message, std::nullptr_t);

// QVL_ErrReport with a printf-style message, formatted into a report-sized
// text.
void QVL_ErrReportFormat(const char* functionName, eStat code, ErrInfo* info, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
