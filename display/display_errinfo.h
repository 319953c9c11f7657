// The display's error-info record: the layout the libraries share (first and
// last error, the read flag, the report routine and the user's handler). The
// display library reports through the routine, which uses only the handler.
#pragma once

#include "qvl.h"

struct QvsErrInfo;
using QvsErrReporter = void (*)(const char* function, eStat code, const char* message, QvsErrInfo* info);

inline constexpr u32 kQvsErrTextSize = 256;

struct QvsErrInfo {
    u32 firstCode;
    char firstText[kQvsErrTextSize];
    u32 lastCode;
    char lastText[kQvsErrTextSize];
    u32 read; // 1: the first error has been read (the next one is stored as first)
    QvsErrReporter report;
    tQvlErrHandler userHandler; // may be null
};

// Makes a record with the user's handler. When it cannot be allocated the
// handler (if any) hears ("QVS_ErrInfoCreate", 14, the decoded text of 14),
// *out stays null and 14 is returned.
eStat QvsErrInfoCreate(QvsErrInfo** out, tQvlErrHandler handler);
void QvsErrInfoDestroy(QvsErrInfo** info);
