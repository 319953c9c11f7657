// Error-info record of a channel and the library's common reporter.
#include "err_info.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "cda/cda.h"
#include "qvd_memory.h"
#include "qvk.h"
#include "version.h"

namespace {

// Writes at most QVL_TEXT_SIZE - 1 characters plus a terminator, so long texts are cut. A null
// source reads as empty.
void CopyText(char* dst, const char* src) { std::snprintf(dst, QVL_TEXT_SIZE, "%s", src != nullptr ? src : ""); }

void ReportCreateFailure(tQvlErrHandler handler)
{
    if (handler != nullptr) {
        handler("QVL_ErrInfoCreate", QVL_ERR_MALLOC_FAILED, QVD_StatusText(QVL_ERR_MALLOC_FAILED));
    }
}

} // namespace

// Placement-constructs a zeroed record in a device-layer block, then creates its lock. A lock
// failure frees the block again. Failures go to handler, because no record exists yet to report
// into. The record starts armed.
eStat QVL_ErrInfoCreate(ErrInfo** out, tQvlErrHandler handler)
{
    if (out == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    *out = nullptr;
    void* block = nullptr;
    if (CDA_MemoryAlloc(0, &block, sizeof(ErrInfo), 0, 0) != 0) {
        ReportCreateFailure(handler);
        return QVL_ERR_MALLOC_FAILED;
    }
    ErrInfo* info = new (block) ErrInfo{};
    if (QVK_MutexCreate(&info->psMutex, "ErrorMutex", nullptr) != QVL_OK) {
        QVL_FreeAndNull(&block);
        ReportCreateFailure(handler);
        return QVL_ERR_MALLOC_FAILED;
    }
    info->dwFirstCode = QVL_OK;
    CopyText(info->szFirstText, "No Error");
    info->dwLastCode = QVL_OK;
    CopyText(info->szLastText, "No Error");
    info->dwArmed = 1;
    info->pfnReport = QVL_ErrReport;
    info->pfnUserHandler = handler;
    *out = info;
    return QVL_OK;
}

eStat QVL_ErrInfoDestroy(ErrInfo** info)
{
    if (info == nullptr || *info == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    // Destroys the mutex before the block is freed. Its status is returned, yet the block is freed
    // whatever that status is.
    eStat status = QVK_MutexDestroy(&(*info)->psMutex, nullptr);
    void* block = *info;
    QVL_FreeAndNull(&block);
    *info = nullptr;
    return status;
}

void QVL_ErrInfoGet(ErrInfo* info, u32 which, char** text, u32* code)
{
    if (info == nullptr) {
        return;
    }
    // A lock not taken within the timeout leaves *text and *code untouched.
    QvkMutexGuard lock(info->psMutex, QVL_ERRINFO_LOCK_TIMEOUT_MS, nullptr);
    if (!lock.Held()) {
        return;
    }
    // Reading the first error re-arms the record, so the next Set records a new first error. A
    // which other than the two hands back the previous result.
    if (which == QVL_ERRINFO_FIRST) {
        info->dwResultCode = info->dwFirstCode;
        CopyText(info->szResultText, info->szFirstText);
        info->dwArmed = 1;
    } else if (which == QVL_ERRINFO_LAST) {
        info->dwResultCode = info->dwLastCode;
        CopyText(info->szResultText, info->szLastText);
    }
    if (text != nullptr) {
        *text = info->szResultText;
    }
    if (code != nullptr) {
        *code = info->dwResultCode;
    }
}

eStat QVL_ErrInfoSet(ErrInfo* info, const char* text, u32 code)
{
    if (info == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    QvkMutexGuard lock(info->psMutex, QVL_ERRINFO_LOCK_TIMEOUT_MS, nullptr);
    if (lock.Status() != QVL_OK) {
        return lock.Status();
    }
    info->dwLastCode = code;
    CopyText(info->szLastText, text);
    // Only the first error after arming is kept as first; later ones replace only the last.
    if (info->dwArmed == 1) {
        info->dwFirstCode = code;
        CopyText(info->szFirstText, text);
        info->dwArmed = 0;
    }
    return lock.Release();
}

void QVL_ErrReport(const char* functionName, eStat code, const char* message, ErrInfo* info)
{
    if (info == nullptr) {
        return;
    }
    char text[QVL_TEXT_SIZE];
    std::snprintf(text, sizeof(text), "\n%20s:  Failed with error code 0x%08x.\n",
                  functionName != nullptr ? functionName : "", code);
    QVD_ErrCodeDecode(text, code);
    if (message != nullptr && message[0] != '\0') {
        // Quotes the message and appends the library version. Each part is appended by
        // QVL_ErrStrCat, bounded by the buffer.
        for (const char* part : {"\n\n\"", message, "\"\n", "\n(Quorvel Library v", QVL_LIBRARY_VERSION_TEXT, ")"}) {
            QVL_ErrStrCat(text, part, sizeof(text));
        }
    }
    text[QVL_TEXT_SIZE - 1] = '\0';
    QVL_ErrInfoSet(info, text, code);
    // Read once, atomically. The handler gets the bare message, not the formatted report.
    tQvlErrHandler handler = info->pfnUserHandler.load();
    if (handler != nullptr) {
        handler(functionName, code, message);
    }
}

eStat QVD_Fail(const char* functionName, eStat code, const char* message, ErrInfo* info)
{
    QVL_ErrReport(functionName, code, message, info);
    return code;
}

// Sends a literal null to the ErrInfo overload, where QVL_ErrReport does nothing.
eStat QVD_Fail(const char* functionName, eStat code, const char* message, std::nullptr_t)
{
    return QVD_Fail(functionName, code, message, static_cast<ErrInfo*>(nullptr));
}

// Nothing is formatted when info is null. The message is cut to QVL_TEXT_SIZE.
void QVL_ErrReportFormat(const char* functionName, eStat code, ErrInfo* info, const char* format, ...)
{
    if (info == nullptr) {
        return;
    }
    char message[QVL_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    QVL_ErrReport(functionName, code, message, info);
}
