// Key-and-value lookup in property texts (the board's flash properties).
#include <cstdio>
#include <cstring>

#include "qvd_memory.h"
#include "qvk.h"
#include "qvk_checks.h"

namespace {

constexpr const char* kPropertyGet = "QVK_PropertyGet";
constexpr const char* kSeparators = "=\n";

// Walks the tokens of text, which it cuts in place. A key followed directly by
// a newline has no value token: the next key is then taken as its value.
eStat LookUp(char* value, char* text, const char* key, ErrInfo* info)
{
    char* cursor = nullptr;
    for (char* token = strtok_r(text, kSeparators, &cursor); token != nullptr;
         token = strtok_r(nullptr, kSeparators, &cursor)) {
        bool match = std::strcmp(token, key) == 0;
        char* next = strtok_r(nullptr, kSeparators, &cursor);
        if (!match) {
            continue; // next is this key's value
        }
        if (next == nullptr) {
            QVL_ErrReport(kPropertyGet, QVL_ERR_BAD_PARAMETER, "Invalid board property found in FLASH", info);
            return QVL_ERR_BAD_PARAMETER;
        }
        std::snprintf(value, QVL_TEXT_SIZE, "%s", next);
        return QVL_OK;
    }
    return QVL_OK;
}

} // namespace

eStat QVK_PropertyGet(char* value, const char* properties, const char* key, ErrInfo* info)
{
    if (QvkCheckNotNull(value, kPropertyGet, "NULL PropValue Pointer", info) != QVL_OK ||
        QvkCheckNotNull(properties, kPropertyGet, "NULL PropString", info) != QVL_OK ||
        QvkCheckNotNull(key, kPropertyGet, "NULL Prop Pointer", info) != QVL_OK) {
        return QVL_ERR_INTERNAL;
    }
    size_t length = std::strlen(properties);
    void* copy = nullptr;
    if (length >= 0xFFFFFFFFu || CDA_MemoryAlloc(0, &copy, static_cast<u32>(length + 1), 0, 0) != 0) {
        QVL_ErrReport(kPropertyGet, QVL_ERR_MALLOC_FAILED, "Failed to allocate temporary flash property buffer", info);
        return QVL_ERR_MALLOC_FAILED;
    }
    std::memcpy(copy, properties, length + 1);
    value[0] = '\0';
    eStat status = LookUp(value, static_cast<char*>(copy), key, info);
    QVL_FreeAndNull(&copy);
    return status;
}
