// Counted strings and multi-strings.
#include "vbc_common.h"

USHORT VbcCommonStrLength(PCUNICODE_STRING string)
{
    // A maximum under one character gives 0 without touching the buffer.
    if (string == nullptr || string->Buffer == nullptr || string->MaximumLength < sizeof(WCHAR)) return 0;
    // The scan is bounded by MaximumLength, not Length, so it finds the first NUL anywhere in the
    // buffer: with MaximumLength 10 holding "ab" then a NUL, the result is 4 bytes.
    USHORT limit = string->MaximumLength / sizeof(WCHAR);
    USHORT n = 0;
    while (n < limit && string->Buffer[n] != 0) ++n;
    return static_cast<USHORT>(n * sizeof(WCHAR));
}

BOOLEAN VbcCommonMultiSzGetString(PCUNICODE_STRING multiSz, PUNICODE_STRING out, ULONG index)
{
    if (out == nullptr) return FALSE;
    *out = UNICODE_STRING{0, 0, nullptr};
    if (multiSz == nullptr || multiSz->Buffer == nullptr) return FALSE;
    const size_t end = multiSz->MaximumLength / sizeof(WCHAR);
    size_t start = 0;
    ULONG nuls = 0;
    // Counts the NULs between strings up to the index-th one: for "ab", NUL, "cd", NUL, NUL, index
    // 1 stops at the NUL at 2 and starts at 3, while index 2 meets the double NUL at 5 and fails.
    for (size_t i = 0; index != 0 && i < end; ++i) {
        if (multiSz->Buffer[i] != 0) continue;
        if (i + 1 >= end || multiSz->Buffer[i + 1] == 0) break; // the end of the list
        if (++nuls == index) {
            start = i + 1;
            break;
        }
    }
    if (nuls < index) return FALSE;
    if (start * sizeof(WCHAR) >= multiSz->MaximumLength) return FALSE;
    out->Buffer = multiSz->Buffer + start;
    // The result may reach to the end of the whole buffer; its Length stops at its own NUL.
    out->MaximumLength = static_cast<USHORT>(multiSz->MaximumLength - start * sizeof(WCHAR));
    out->Length = VbcCommonStrLength(out);
    return TRUE;
}

NTSTATUS VbcCommonStrAppendStringMultiSz(PUNICODE_STRING multiSz, PCUNICODE_STRING string)
{
    if (multiSz == nullptr || string == nullptr || multiSz->Buffer == nullptr ||
        (string->Buffer == nullptr && string->Length != 0))
        return STATUS_INVALID_PARAMETER;
    // Signed: a maximum under 6 bytes leaves no room at all.
    long room = static_cast<long>(multiSz->MaximumLength) - 6;
    // Six bytes are the separator NUL plus the closing pair; an odd string length is rounded down.
    // With MaximumLength 10 and an empty list, a 4-byte string just fits, leaving two characters
    // and two NULs.
    if (static_cast<long>(multiSz->Length) + static_cast<long>(string->Length & ~1u) > room)
        return STATUS_BUFFER_TOO_SMALL;
    size_t at = multiSz->Length / sizeof(WCHAR);
    if (multiSz->Length != 0) {
        // Length counts the strings and separators but not the closing pair, so the first NUL of
        // that pair becomes the separator.
        multiSz->Buffer[at++] = 0;
        multiSz->Length += sizeof(WCHAR);
    }
    size_t chars = string->Length / sizeof(WCHAR);
    for (size_t i = 0; i < chars; ++i) multiSz->Buffer[at + i] = string->Buffer[i];
    multiSz->Length = static_cast<USHORT>(multiSz->Length + chars * sizeof(WCHAR));
    multiSz->Buffer[at + chars] = 0;
    multiSz->Buffer[at + chars + 1] = 0;
    return STATUS_SUCCESS;
}
