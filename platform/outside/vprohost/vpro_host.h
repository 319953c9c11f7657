// Stand-in for the vision host: loads an acquisition plug-in by its file
// name, lists its channels with GetVideoChannel and drives each channel
// through the operations of its descriptor, in the host's order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video_channel.h"

namespace vprohost {

struct ImageInfo {
    uint32_t width = 0, height = 0, line = 0, pixelFormat = 0;
};

class Host {
public:
    // Loads the plug-in and finds GetVideoChannel; false with *error.
    bool Load(const std::string& path, std::string* error);
    // Calls GetVideoChannel with 0, 1, 2 ... until it fails; the channels
    // whose descriptors were filled. The error text of the last call is kept.
    size_t ListChannels();
    // GetVideoChannel for one index (a descriptor of the host's).
    uint32_t Channel(int32_t index, VideoChannelDescriptor* descriptor);

    const VideoChannelDescriptor& At(size_t k) const { return channels_.at(k); }
    size_t Count() const { return channels_.size(); }
    const std::string& LastError() const { return error_; }

    // The operations on channel k.
    uint32_t SetupTrigger(size_t k, bool triggered, bool risingEdge);
    uint32_t Info(size_t k, ImageInfo* info);
    // True when a frame waits (GetAcquisitionStatus said 0).
    bool FrameWaiting(size_t k);
    // GetImage into the host's buffer of the last Info's width x height x
    // bytesPerPixel bytes.
    uint32_t Image(size_t k, void* destination);
    uint32_t Start(size_t k);
    uint32_t Stop(size_t k);

private:
    char* Text();
    tGetVideoChannel getVideoChannel_ = nullptr;
    std::vector<VideoChannelDescriptor> channels_;
    char errorText_[kVideoErrorTextSize] = "";
    std::string error_;
};

} // namespace vprohost
