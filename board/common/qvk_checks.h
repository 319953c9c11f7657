// Argument checks shared by the create and destroy operations of the QVK
// records.
#pragma once

#include "err_info.h"

enum class QvkRecordExpected { Empty, Set };

// Reports a failed system call and returns QVL_ERR_SYSTEM_CALL_FAILED.
inline eStat QvkSystemCallFailed(const char* functionName, const char* message, ErrInfo* info)
{
    QVL_ErrReport(functionName, QVL_ERR_SYSTEM_CALL_FAILED, message, info);
    return QVL_ERR_SYSTEM_CALL_FAILED;
}

// Reports and returns QVL_ERR_INTERNAL with message when record is null.
inline eStat QvkCheckNotNull(const void* record, const char* functionName, const char* message, ErrInfo* info)
{
    if (record == nullptr) {
        QVL_ErrReport(functionName, QVL_ERR_INTERNAL, message, info);
        return QVL_ERR_INTERNAL;
    }
    return QVL_OK;
}

// Checks the record pointer of a create (expected Empty: *pointer must be
// null) or a destroy (expected Set: *pointer must not be null). Reports and
// returns QVL_ERR_INTERNAL with nullMessage when pointer is null and with
// wrongMessage when *pointer is not as expected.
template <typename T>
eStat QvkCheckRecordPointer(T** pointer, QvkRecordExpected expected, const char* functionName, const char* nullMessage,
                            const char* wrongMessage, ErrInfo* info)
{
    if (QvkCheckNotNull(pointer, functionName, nullMessage, info) != QVL_OK) {
        return QVL_ERR_INTERNAL;
    }
    bool set = *pointer != nullptr;
    if (set != (expected == QvkRecordExpected::Set)) {
        QVL_ErrReport(functionName, QVL_ERR_INTERNAL, wrongMessage, info);
        return QVL_ERR_INTERNAL;
    }
    return QVL_OK;
}
