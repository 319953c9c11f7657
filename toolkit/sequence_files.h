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
inline void copyText(char* field, const char* text, size_t size) {
    size_t n = strnlen(text, size - 1);
    std::memcpy(field, text, n);
    std::memset(field + n, 0, size - n);
}

}  // namespace imk
