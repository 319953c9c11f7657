// Reading a channel's error record the way a client of the library does.
#pragma once

#include <string>
#include <utility>

#include "common/err_info.h"

namespace qvltest {

// The last error code and text stored in info (empty text when the record
// gives none), read through the record's own accessor.
inline std::pair<u32, std::string> LastError(ErrInfo* info)
{
    char* text = nullptr;
    u32 code = 0;
    QVL_ErrInfoGet(info, QVL_ERRINFO_LAST, &text, &code);
    return {code, text != nullptr ? text : ""};
}

} // namespace qvltest
