// The adapter's channels: one per board the scan found.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <sstream>
#include <string>

#include "qvl.h"

namespace vpro {

constexpr hQvl kNotOpen = 0xFFFFFFFFu;
constexpr u32 kMaxChannels = 7;
constexpr u32 kDefaultBufferCount = 5, kMaxBufferCount = 64;
constexpr size_t kPathSize = 260;

// Copies lines of lineBytes from a source whose lines lie sourceStride apart
// into packed lines.
using CopyRoutine = void (*)(void* destination, const void* source, u32 lines, u32 lineBytes, u32 sourceStride);

struct AdapterChannel {
    std::string name;       // "Quorvel Channel %d": INI section and host name
    u32 boardNumber = 0;    // the board number that opened in the scan
    hQvl camera = kNotOpen; // open camera once GetVideoChannel opened it
    std::atomic<u32> framesSignalled{0};
    u32 framesTaken = 0;
    std::atomic<bool> stopped{false}; // set by StopAcquisition: GetImage gives up
    char configFile[kPathSize] = "";
    bool triggered = false, risingEdge = false;
    u32 bufferCount = kDefaultBufferCount;
    u32 hostPixelFormat = 0;
    u32 captureFormat = 0;
    CopyRoutine copy = nullptr;
    // What GetImage copies: lines of lineBytes from lines sourceStride apart.
    u32 lines = 0, lineBytes = 0, sourceStride = 0;
    u32 imageSize = 0;
};

// One trace line of the parts (texts as they are, numbers in decimal) to
// the debugger output.
void TraceLine(const std::string& line);
template <class... Parts> void Trace(const Parts&... parts)
{
    std::ostringstream line;
    (line << ... << parts);
    TraceLine(line.str());
}

// prefix followed by the core's text of status, at most 255 characters:
// traced and copied into the host's buffer when there is one.
void ReportError(eStat status, const std::string& prefix, char* hostText);
// A message box with the error icon, titled "QuorvelVPRO".
void ShowBox(const std::string& text);

// The capture formats the host can take: host code and copy routine; false
// for a format without a row (or a row without a routine).
bool PixelFormatOf(u32 captureFormat, u32* hostCode, CopyRoutine* copy, u32* bytesPerPixel);

// The six operations and the event callback.
u32 SetupCommonParams(char* errorText, void* context, void* triggerRecord);
u32 GetImageInfo(char* errorText, void* context, void* infoRecord, int32_t* status);
u32 GetAcquisitionStatus(char* errorText, void* context, int32_t* status);
u32 GetImage(char* errorText, void* context, void* destination, int32_t* status);
u32 StartAcquisition(char* errorText, void* context);
u32 StopAcquisition(char* errorText, void* context);
void OnAcquisitionEvent(hQvl camera, u32 events, void* context);

} // namespace vpro
