// What the call guard reports, and the names of the operations it guards.
#include "call_guard.h"

#include <cstdio>
#include <cstring>

#include "common/err_info.h"
#include "win32.h"

// The error record of the current call scope comes first, so the report reaches that channel's
// error handler; with no record, the line goes to the debugger output with the status in hex.
void QVD_GuardReport(const char* call, eStat status, const char* what)
{
    ErrInfo* info = QVD_ScopeErrInfo();
    if (info != nullptr) {
        QVL_ErrReportFormat(call, status, info, "Exception caught: %s", what);
        return;
    }
    char line[QVL_TEXT_SIZE];
    std::snprintf(line, sizeof line, "%s: exception caught: %s (error code 0x%08x)\n", call, what, status);
    OutputDebugStringA(line);
}

// Takes the text after "F = ", drops a leading '&' and stops at ';', ']' or ','; "[with auto F =
// &QVD_Acquire]" gives "QVD_Acquire". A missing marker or an empty name, or one of 64 characters
// or more, leaves "operation".
QvdCallName QVD_CallNameIn(const char* signature)
{
    QvdCallName name{"operation"};
    const char* start = std::strstr(signature, "F = ");
    if (start == nullptr) {
        return name;
    }
    start += 4;
    if (*start == '&') {
        ++start;
    }
    const size_t length = std::strcspn(start, ";],");
    if (length > 0 && length < sizeof name.text) {
        std::memcpy(name.text, start, length);
        name.text[length] = '\0';
    }
    return name;
}
