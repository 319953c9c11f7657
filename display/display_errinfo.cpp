// The display's error-info record and its report routine.
#include "display_errinfo.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The report routine: the display library hands each failure to the user's
// handler, when there is one, with the message or null.
void Report(const char* function, eStat code, const char* message, QvsErrInfo* info)
{
    if (info != nullptr && info->userHandler != nullptr) {
        info->userHandler(function, code, message);
    }
}

} // namespace

eStat QvsErrInfoCreate(QvsErrInfo** out, tQvlErrHandler handler)
{
    *out = nullptr;
    void* block = nullptr;
    if (QVL_MemoryAlloc(0, &block, sizeof(QvsErrInfo), 0, 0) != 0 || block == nullptr) {
        if (handler != nullptr) {
            char text[kQvsErrTextSize] = "";
            QVL_ErrCodeDecode(text, QVL_ERR_MALLOC_FAILED);
            handler("QVS_ErrInfoCreate", QVL_ERR_MALLOC_FAILED, text);
        }
        return QVL_ERR_MALLOC_FAILED;
    }
    auto* info = new (block) QvsErrInfo{};
    info->firstCode = 0;
    std::snprintf(info->firstText, sizeof info->firstText, "No Error");
    info->lastCode = 0;
    std::snprintf(info->lastText, sizeof info->lastText, "No Error");
    info->read = 1;
    info->report = Report;
    info->userHandler = handler;
    *out = info;
    return 0;
}

void QvsErrInfoDestroy(QvsErrInfo** info)
{
    if (*info != nullptr) {
        void* block = *info;
        QVL_MemoryFreeAndNull(0, &block);
        *info = nullptr;
    }
}
