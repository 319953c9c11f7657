// Status texts and bounded text appends.
#include "status.h"

#include <cstring>

namespace {

struct StatusText {
    eStat code;
    const char* text;
};

// The statuses with a text, from the one list of statuses.
constexpr StatusText kStatusTexts[] = {
#define QVL_STATUS_CODE(name, value, text) {name, text},
#define QVL_STATUS_CODE_NO_TEXT(name, value)
#include "qvl_status.def"
#undef QVL_STATUS_CODE
#undef QVL_STATUS_CODE_NO_TEXT
};

} // namespace

const char* QVD_StatusText(eStat code)
{
    // Linear search of the statuses that carry a text; codes listed with QVL_STATUS_CODE_NO_TEXT
    // fall through to the fallback text.
    for (const StatusText& row : kStatusTexts) {
        if (row.code == code) {
            return row.text;
        }
    }
    return "(Error Code Not Recognised)";
}

eStat QVD_ErrCodeDecode(char* text, eStat code)
{
    QVL_ErrStrCat(text, QVD_StatusText(code), QVL_TEXT_SIZE);
    return QVL_OK;
}

void QVL_ErrStrCat(char* dst, const char* src, size_t size)
{
    if (dst == nullptr || src == nullptr || size == 0) {
        return;
    }
    size_t length = strnlen(dst, size);
    // A dst that is already full, or has no terminator in its first size bytes, is cut to size - 1
    // characters and nothing is appended.
    if (length >= size - 1) {
        dst[size - 1] = '\0';
        return;
    }
    // With size 256 and a 250-character dst, room is 5, so appending "abcdefgh" adds "abcde" and
    // puts the terminator at index 255.
    size_t room = size - 1 - length;
    size_t count = strnlen(src, room);
    std::memcpy(dst + length, src, count);
    dst[length + count] = '\0';
}
