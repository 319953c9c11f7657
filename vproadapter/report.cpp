/*
 * Sends adapter messages to the debugger output and, when the host gave a buffer, copies them into
 * its error text. Library status codes are decoded to text first. ShowBox shows a modal error box.
 */
#include <cstring>

#include <cstdio>

#include "adapter_channel.h"
#include "barrier.h"
#include "win32.h"

namespace vpro {

void TraceLine(const std::string& line) { OutputDebugStringA((line + "\n").c_str()); }

void ReportError(eStat status, const std::string& prefix, char* hostText)
{
    char decoded[256] = "";
    QVL_ErrCodeDecode(decoded, status);
    // Cut at 255 characters so that, with its terminator, the text fits the host's 256-byte
    // buffer.
    const std::string text = (prefix + decoded).substr(0, 255);
    TraceLine(text);
    if (hostText != nullptr) std::memcpy(hostText, text.c_str(), text.size() + 1);
}

void Barrier::Report(const char* call, Status, const char* what) const
{
    // Without allocating: the failure may be the lack of memory.
    char text[256];
    // snprintf also stops at 255 characters plus the terminator.
    std::snprintf(text, sizeof text, "%s: exception caught: %s", call, what);
    if (hostText != nullptr) std::memcpy(hostText, text, std::strlen(text) + 1);
    char line[sizeof text + 1];
    std::snprintf(line, sizeof line, "%s\n", text);
    OutputDebugStringA(line);
}

void ShowBox(const std::string& text) { MessageBoxA(nullptr, text.c_str(), "QuorvelVPRO", MB_OK | MB_ICONERROR); }

} // namespace vpro
