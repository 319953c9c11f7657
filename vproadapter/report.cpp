#include <cstring>

#include "adapter_channel.h"
#include "win32.h"

namespace vpro {

void TraceLine(const std::string& line) { OutputDebugStringA((line + "\n").c_str()); }

void ReportError(eStat status, const std::string& prefix, char* hostText)
{
    char decoded[256] = "";
    QVL_ErrCodeDecode(decoded, status);
    const std::string text = (prefix + decoded).substr(0, 255);
    TraceLine(text);
    if (hostText != nullptr) std::memcpy(hostText, text.c_str(), text.size() + 1);
}

void ShowBox(const std::string& text) { MessageBoxA(nullptr, text.c_str(), "QuorvelVPRO", MB_OK | MB_ICONERROR); }

} // namespace vpro
