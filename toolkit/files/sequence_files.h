// Shared by the MRAW and MJPEG sequence files: their contexts are cleared
// (open files closed, a held MJPEG frame written) by the library's
// initialisation.
#pragma once

#include "imk_internal.h"

#include <cstring>
#include <ctime>

namespace imk {

void clearMrawContexts();
void clearMjpegContexts();

// The per-frame time stamp: seconds since 1970.
inline int64_t secondsNow() { return int64_t(std::time(nullptr)); }

// Copies a caller's text into a context's fixed field, always terminated.
inline void copyText(char* field, const char* text, size_t size)
{
    size_t n = strnlen(text, size - 1);
    std::memcpy(field, text, n);
    std::memset(field + n, 0, size - n);
}

// The context table of a sequence format: slots 1..8 (0 unused), each a
// record with its public information `info` first.
template <class Context> using ContextTable = Context[IMK_SEQUENCE_CONTEXTS + 1];

// The context of a handle in use, or null (the operations answer 0x10030000
// without a report).
template <class Context> Context* findContext(ContextTable<Context>& table, uint32_t handle)
{
    if (handle < 1 || handle > IMK_SEQUENCE_CONTEXTS || !table[handle].info.in_use) return nullptr;
    return &table[handle];
}

// Takes the lowest free context (the caller holds the library lock) and
// names it: 0, or the reported code.
template <class Context>
uint32_t takeContext(ContextTable<Context>& table, uint32_t* handle, const char* path, const char* function,
                     const char* noHandles)
{
    if (handle == nullptr || path == nullptr) return fail(function, IMK_ERR_BAD_PARAMETER, "No handle or file name");
    if (std::strlen(path) >= IMK_SEQUENCE_NAME_LENGTH)
        return fail(function, IMK_ERR_BAD_PARAMETER, "File name too long");
    for (uint32_t h = 1; h <= IMK_SEQUENCE_CONTEXTS; ++h) {
        Context& c = table[h];
        if (c.info.in_use) continue;
        c = Context{};
        c.info.in_use = 1;
        c.info.handle = h;
        c.info.self = &c.info;
        std::strcpy(c.info.file_name, path);
        *handle = h;
        return 0;
    }
    return fail(function, IMK_ERR_NO_HANDLES | 9, noHandles);
}

// Copies a context's information out.
template <class Context, class Info> uint32_t copyInfoOut(ContextTable<Context>& table, uint32_t handle, Info* info)
{
    Context* c = findContext(table, handle);
    if (c == nullptr || info == nullptr) return IMK_ERR_BAD_PARAMETER;
    *info = c->info;
    return 0;
}

// The per-frame fields both formats take from a caller's record.
template <class Info> void copyFrameFields(Info& to, const Info& from)
{
    to.time_stamp = from.time_stamp;
    to.keep_time_stamp = from.keep_time_stamp;
    copyText(to.text1, from.text1, IMK_SEQUENCE_TEXT_LENGTH);
    copyText(to.text2, from.text2, IMK_SEQUENCE_TEXT_LENGTH);
}

} // namespace imk
