// Debug print: filtered by level and category before anything is formatted.
#include "vbc_common.h"

#include <cstdarg>
#include <cstdio>

ULONG VbcDebugLevel = VBC_DBG_ERROR;
ULONG VbcDebugMask = 0xFFFFFFFFu;

namespace {

constexpr size_t kMessage = 1024;

bool Passes(ULONG level, ULONG category)
{
    if (level == VBC_DBG_BANNER) return true;
    return level >= VBC_DBG_ERROR && level <= VBC_DBG_ENTRY && level <= VbcDebugLevel && (category & VbcDebugMask) != 0;
}

// The device name narrowed to 8 bits (low byte of each character), at most
// 1023 characters, stopping at a NUL.
size_t NarrowName(const UNICODE_STRING& name, char* out, size_t room)
{
    size_t n = 0;
    size_t chars = name.Buffer == nullptr ? 0 : name.Length / sizeof(WCHAR);
    while (n < chars && n + 1 < room && name.Buffer[n] != 0) {
        out[n] = static_cast<char>(name.Buffer[n] & 0xFF);
        ++n;
    }
    out[n] = 0;
    return n;
}

} // namespace

BOOLEAN VbcDebugPasses(ULONG level, ULONG category) { return Passes(level, category) ? TRUE : FALSE; }

void VbcDebugPrint(const VBC_COMMON_CONTEXT* context, ULONG level, ULONG category, PCSTR format, ...)
{
    if (level == 0) {
        KdRefreshDebuggerNotPresent();
        return;
    }
    if (!Passes(level, category) || format == nullptr) return;
    char message[kMessage];
    va_list args;
    va_start(args, format);
    RtlStringCbVPrintfA(message, sizeof message, format, args); // cut at 1023 characters
    va_end(args);
    if (context == nullptr || KeGetCurrentIrql() >= DISPATCH_LEVEL || context->DeviceName.Length == 0) {
        DbgPrint("%s", message);
        return;
    }
    // "name: message", cut to the buffer: the name is text, never a format.
    char text[kMessage];
    size_t n = NarrowName(context->DeviceName, text, sizeof text);
    for (const char* p = ": "; *p != 0 && n + 1 < sizeof text; ++p) text[n++] = *p;
    for (const char* p = message; *p != 0 && n + 1 < sizeof text; ++p) text[n++] = *p;
    text[n] = 0;
    DbgPrint("%s", text);
}
