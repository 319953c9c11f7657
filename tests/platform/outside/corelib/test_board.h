// A scripted board library for the core library's tests: it exports the
// board library's entry and an operation table that records every call, and
// a control block through which a test scripts it and reads what it saw.
#pragma once

#include "qvd.h"

struct TestBoardCall {
    char op[24];
    hQvl handle;
    u32 a, b, c, d; // the call's words (parameter, value, command, open fields, ...)
    void* pointer;  // the call's pointer argument
};

struct TestBoardControl {
    void (*reset)();
    int (*callCount)();
    bool (*call)(int index, TestBoardCall* out);
    // The next opens fail with this status (0: they succeed) after a report.
    void (*setOpenStatus)(eStat status);
    // Releases fail with this status (0: they succeed).
    void (*setReleaseStatus)(eStat status);
    // Sets of this parameter fail with this status after a report.
    void (*failParameter)(u32 id, eStat status);
    void (*setValue)(u32 id, u32 value);
    u32 (*value)(u32 id);
    tQvlErrHandler (*handler)();
    void* (*context)();
    tQvlEventCallback (*callback)();
    // Calls the stored callback on a thread of its own and waits for it.
    void (*fireEvent)(u32 events);
    int (*liveBlocks)();
    // Gets of this parameter fail with this status after a report.
    void (*failGet)(u32 id, eStat status);
    // The text of the failed opens' report (copied; "No board answers" after a reset).
    void (*setOpenMessage)(const char* message);
};

// Exported by every test board library.
extern "C" const TestBoardControl* TestBoard_Control();
