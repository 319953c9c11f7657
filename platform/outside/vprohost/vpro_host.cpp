/*
 * Loads an acquisition plug-in with dlopen, resolves its GetVideoChannel entry, then lists the
 * channel descriptors it fills and forwards each operation to that descriptor's function pointers
 * along with the descriptor's context. Every call gets a freshly zeroed error-text buffer from
 * Text(), and Channel, Info, Image and Start copy that text into error_ afterwards for LastError.
 * Trigger and info records are fixed-size byte arrays whose 4-byte fields sit at the k-offsets
 * from video_channel.h. Load has to succeed before ListChannels, and the per-channel calls use
 * channels_.at, so an index past Count() throws std::out_of_range.
 */
#include "vpro_host.h"

#include <dlfcn.h>

#include <cstring>

namespace vprohost {

// RTLD_NOW resolves every symbol at load time, so a plug-in with unresolved dependencies fails
// here with dlerror's text rather than on first use; the handle itself is not kept, and a later
// Load simply replaces getVideoChannel_.
bool Host::Load(const std::string& path, std::string* error)
{
    // The host keeps its plug-ins loaded for the life of the process.
    void* plugin = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (plugin == nullptr) {
        if (error != nullptr) *error = dlerror();
        return false;
    }
    getVideoChannel_ = reinterpret_cast<tGetVideoChannel>(dlsym(plugin, "GetVideoChannel"));
    // A library without the entry point stays loaded but Load returns false, with error naming the
    // path.
    if (getVideoChannel_ == nullptr && error != nullptr) *error = path + " has no GetVideoChannel";
    return getVideoChannel_ != nullptr;
}

// Zeroes the whole buffer before each call, so any text the plug-in leaves behind belongs to that
// call alone.
char* Host::Text()
{
    std::memset(errorText_, 0, sizeof errorText_);
    return errorText_;
}

uint32_t Host::Channel(int32_t index, VideoChannelDescriptor* descriptor)
{
    // The descriptor starts zeroed, so members the plug-in leaves unset come out as null pointers
    // and zero.
    std::memset(descriptor, 0, sizeof *descriptor);
    const uint32_t result = getVideoChannel_(Text(), index, descriptor);
    error_ = errorText_;
    return result;
}

size_t Host::ListChannels()
{
    channels_.clear();
    if (getVideoChannel_ == nullptr) return 0;
    VideoChannelDescriptor d;
    // Stops at the first non-zero result: a plug-in answering 0 for indexes 0 and 1 and failing at
    // 2 leaves two channels, and the failing call's descriptor is not kept.
    for (int32_t index = 0; Channel(index, &d) == 0; ++index) channels_.push_back(d);
    return channels_.size();
}

uint32_t Host::SetupTrigger(size_t k, bool triggered, bool risingEdge)
{
    // Zero-filled, so every byte other than the two flags reaches the plug-in as 0; each flag is a
    // 4-byte uint32_t in host byte order.
    uint8_t record[kTriggerRecordSize] = {};
    const uint32_t t = triggered ? 1 : 0, r = risingEdge ? 1 : 0;
    std::memcpy(record + kTriggerTriggered, &t, 4);
    std::memcpy(record + kTriggerRisingEdge, &r, 4);
    const VideoChannelDescriptor& d = channels_.at(k);
    return d.setupCommonParams(Text(), d.context, record);
}

uint32_t Host::Info(size_t k, ImageInfo* info)
{
    uint8_t record[kInfoRecordSize] = {};
    // If the plug-in writes nothing into the record, the four fields come back as 0 whatever the
    // result.
    int32_t status = -1;
    const VideoChannelDescriptor& d = channels_.at(k);
    const uint32_t result = d.getImageInfo(Text(), d.context, record, &status);
    error_ = errorText_;
    std::memcpy(&info->width, record + kInfoWidth, 4);
    std::memcpy(&info->height, record + kInfoHeight, 4);
    std::memcpy(&info->line, record + kInfoLine, 4);
    std::memcpy(&info->pixelFormat, record + kInfoPixelFormat, 4);
    return result;
}

bool Host::FrameWaiting(size_t k)
{
    // Starts at -1 so a plug-in that never writes the status reports no frame waiting; the call's
    // own result is ignored.
    int32_t status = -1;
    const VideoChannelDescriptor& d = channels_.at(k);
    d.getAcquisitionStatus(Text(), d.context, &status);
    return status == 0;
}

uint32_t Host::Image(size_t k, void* destination)
{
    int32_t status = -1;
    const VideoChannelDescriptor& d = channels_.at(k);
    const uint32_t result = d.getImage(Text(), d.context, destination, &status);
    error_ = errorText_;
    return result;
}

uint32_t Host::Start(size_t k)
{
    const VideoChannelDescriptor& d = channels_.at(k);
    const uint32_t result = d.startAcquisition(Text(), d.context);
    error_ = errorText_;
    return result;
}

uint32_t Host::Stop(size_t k)
{
    const VideoChannelDescriptor& d = channels_.at(k);
    return d.stopAcquisition(Text(), d.context);
}

} // namespace vprohost
