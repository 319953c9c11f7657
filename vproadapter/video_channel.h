// The vision host's acquisition interface as the adapter plug-in meets it:
// the channel descriptor the host owns and the plug-in fills, the records
// the host passes to the channel operations, and the plug-in's one export.
// Offsets are those of the 64-bit host.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Every operation gets the host's error-text buffer (the plug-in writes at
// most kVideoErrorTextSize bytes into it) and the descriptor's context
// first; it returns 0 for success, 1 for failure.
typedef uint32_t (*tSetupCommonParams)(char* errorText, void* context, void* triggerRecord);
typedef uint32_t (*tGetImageInfo)(char* errorText, void* context, void* infoRecord, int32_t* status);
typedef uint32_t (*tGetAcquisitionStatus)(char* errorText, void* context, int32_t* status);
typedef uint32_t (*tGetImage)(char* errorText, void* context, void* destination, int32_t* status);
typedef uint32_t (*tStartAcquisition)(char* errorText, void* context);
typedef uint32_t (*tStopAcquisition)(char* errorText, void* context);

struct VideoChannelDescriptor {
    uint8_t hostHeader[8];
    void* context;
    tSetupCommonParams setupCommonParams;
    tGetImageInfo getImageInfo;
    tGetAcquisitionStatus getAcquisitionStatus;
    tGetImage getImage;
    tStartAcquisition startAcquisition;
    tStopAcquisition stopAcquisition;
    uint8_t hostFields1[88 - 64];
    char name[256];
    uint8_t hostFields2[624 - 344];
    int32_t width;  // -1 when it cannot be read
    int32_t height; // -1 when it cannot be read
};

// GetVideoChannel(error text, channel index, descriptor): 0 when the
// descriptor was filled, 1 for no such channel or a board that failed to open.
typedef uint32_t (*tGetVideoChannel)(char* errorText, int32_t index, VideoChannelDescriptor* descriptor);
}

static_assert(offsetof(VideoChannelDescriptor, context) == 8);
static_assert(offsetof(VideoChannelDescriptor, setupCommonParams) == 16);
static_assert(offsetof(VideoChannelDescriptor, stopAcquisition) == 56);
static_assert(offsetof(VideoChannelDescriptor, name) == 88);
static_assert(offsetof(VideoChannelDescriptor, width) == 624);
static_assert(offsetof(VideoChannelDescriptor, height) == 628);

constexpr size_t kVideoErrorTextSize = 256;

// Image-information record: 32-bit words at these byte offsets.
constexpr size_t kInfoWidth = 4, kInfoHeight = 8, kInfoLine = 12, kInfoPixelFormat = 16, kInfoRecordSize = 20;
// Trigger record: 32-bit words at these byte offsets (non-zero: set).
constexpr size_t kTriggerTriggered = 36, kTriggerRisingEdge = 40, kTriggerRecordSize = 44;
// GetAcquisitionStatus: no new frame waiting.
constexpr int32_t kAcquisitionIdle = 0x1000;
