// The property-text lookup, on a copy of the text split at '=' and line feeds.
#include "property_text.h"

#include <cstring>

eStat QvwPropertyLookup(u8* value, const u8* properties, const u8* key)
{
    if (value == nullptr || properties == nullptr || key == nullptr) return QVL_ERR_BAD_PARAMETER;
    size_t const length = strlen(reinterpret_cast<const char*>(properties));
    void* block = nullptr;
    // Refuses a text so long that length + 256 would not fit in the u32 size of the allocation.
    if (length > 0xFFFFFFFFu - 256u) return QVL_ERR_BAD_PARAMETER;
    if (QVL_MemoryAlloc(0, &block, (u32)(length + 256), 0, 0) != QVL_OK || block == nullptr)
        return QVL_ERR_BAD_PARAMETER;
    char* work = static_cast<char*>(block);
    // Copies the terminator too, so strtok_r, which writes into its text, works on the copy.
    memcpy(work, properties, length + 1);
    eStat result = QVL_OK;
    bool found = false;
    char* rest = nullptr;
    // Tokens pair by position, key then value; strtok_r skips empty tokens, so a run of '=' and
    // line feeds acts as one separator.
    for (char* k = strtok_r(work, "=\n", &rest); k != nullptr && !found;) {
        char* v = strtok_r(nullptr, "=\n", &rest);
        if (strcmp(k, reinterpret_cast<const char*>(key)) == 0) {
            found = true;
            if (v == nullptr) {
                value[0] = '\0';
                result = 2;
            } else {
                strncpy(reinterpret_cast<char*>(value), v, 255);
                value[255] = '\0';
            }
        } else {
            // Without a value token the text has ended. Example: for lines a=b and b=2, key b
            // skips the value b and matches the second key, giving 2.
            k = v ? strtok_r(nullptr, "=\n", &rest) : nullptr;
        }
    }
    if (!found) value[0] = '\0';
    QVL_MemoryFreeAndNull(0, &block);
    return result;
}
