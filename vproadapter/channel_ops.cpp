// The channel operations the host calls through the descriptor.
#include <chrono>
#include <cstring>
#include <thread>

#include "adapter_channel.h"
#include "video_channel.h"

namespace vpro {
namespace {

// GetImage gives up when no frame comes for this long.
constexpr auto kFrameWait = std::chrono::milliseconds(2000);
// The interval at which AwaitFrame checks the counters, the stop flag and the deadline.
constexpr auto kPoll = std::chrono::milliseconds(10);

// The context is the AdapterChannel the host passes back with each operation.
AdapterChannel& ChannelOf(void* context) { return *static_cast<AdapterChannel*>(context); }

// Reads a 32-bit word at a byte offset in a host record, using memcpy so that alignment does not
// matter.
u32 Word(const void* record, size_t offset)
{
    u32 value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

void PutWord(void* record, size_t offset, u32 value)
{
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof value);
}

// Reads a parameter; a failure is reported with its text (into the host's
// buffer when given) and leaves *value as it was.
bool Read(AdapterChannel& c, eParam param, u32* value, const char* failure, char* hostText)
{
    const eStat status = QVL_ParameterGet(c.camera, param, value);
    if (status == QVL_OK) return true;
    ReportError(status, failure, hostText);
    return false;
}

bool SetWord(AdapterChannel& c, eParam param, u32 value, const char* failure, char* hostText)
{
    // The parameter is set from the value's address, as QVL_ParameterSet takes it.
    const eStat status = QVL_ParameterSet(c.camera, param, &value);
    if (status == QVL_OK) return true;
    ReportError(status, failure, hostText);
    return false;
}

// Releases count delivered buffers; false when a release failed.
bool Release(AdapterChannel& c, u32 count, char* errorText)
{
    bool ok = true;
    // Every release is attempted even after one fails. For example, with a count of 3 and the
    // second release failing, all three are still tried and false is returned.
    for (u32 k = 0; k < count; ++k) {
        const eStat status = QVL_StreamRead(c.camera, QVL_BUFFER_RELEASE, nullptr);
        if (status != QVL_OK) {
            ReportError(status, "ERROR:GetImage QVL_BUFFER_RELEASE ", errorText);
            ok = false;
        }
    }
    return ok;
}

// Waits until a frame was signalled that GetImage has not taken; false when
// the acquisition was stopped or no frame came in time.
bool AwaitFrame(AdapterChannel& c, char* errorText)
{
    // The deadline is fixed on entry. framesSignalled is raised by OnAcquisitionEvent, while
    // framesTaken changes only in GetImage.
    const auto until = std::chrono::steady_clock::now() + kFrameWait;
    while (c.framesSignalled.load() == c.framesTaken) {
        // Stop is checked before the deadline, so a stopped acquisition reports as stopped even
        // when the deadline has also passed.
        if (c.stopped.load()) {
            ReportError(QVL_OK, "ERROR:GetImage acquisition stopped ", errorText);
            return false;
        }
        if (std::chrono::steady_clock::now() >= until) {
            ReportError(QVL_ERR_TIMEOUT, "ERROR:GetImage no frame ", errorText);
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

} // namespace

u32 SetupCommonParams(char*, void* context, void* triggerRecord)
{
    AdapterChannel& c = ChannelOf(context);
    Trace("SetupCommonParams: ", c.name);
    // Without a record, the trigger settings from the last call stay in force.
    if (triggerRecord != nullptr) {
        c.triggered = Word(triggerRecord, kTriggerTriggered) != 0;
        c.risingEdge = Word(triggerRecord, kTriggerRisingEdge) != 0;
    }
    constexpr u32 kAcquisitionTrigger = QVL_EXPTRIG_SRC + 2, kNoTrigger = QVL_EXPTRIG_SRC + 3;
    constexpr u32 kPositiveEdge = QVL_ACQTRIG_TYPE + 4, kNegativeEdge = QVL_ACQTRIG_TYPE + 5,
                  kNoAcquisitionTrigger = QVL_ACQTRIG_TYPE + 1;
    const u32 source = c.triggered ? kAcquisitionTrigger : kNoTrigger;
    // Triggered and rising gives kPositiveEdge, triggered and falling gives kNegativeEdge, and
    // untriggered gives kNoAcquisitionTrigger whatever the edge setting.
    const u32 type = !c.triggered ? kNoAcquisitionTrigger : c.risingEdge ? kPositiveEdge : kNegativeEdge;
    // Failures here are traced only, and the operation still returns 0.
    SetWord(c, QVL_EXPTRIG_SRC, source, "Error : QVL_ParameterSet QVL_EXPTRIG_SRC : ", nullptr);
    SetWord(c, QVL_ACQTRIG_TYPE, type, "Error : QVL_ParameterSet QVL_ACQTRIG_TYPE : ", nullptr);
    return 0;
}

u32 GetImageInfo(char* errorText, void* context, void* record, int32_t* status)
{
    AdapterChannel& c = ChannelOf(context);
    if (c.camera == kNotOpen) {
        ReportError(QVL_OK, "Quorvel not initialised", errorText);
        return 1;
    }
    u32 result = 0, width = 0, height = 0, stride = 0;
    // Each read is tried even after an earlier one fails, and any failure makes the result 1.
    if (!Read(c, QVL_ROI_XLENGTH, &width, "Error : QVL_ParameterGet QVL_ROI_XLENGTH : ", errorText)) result = 1;
    if (!Read(c, QVL_ROI_YLENGTH, &height, "Error : QVL_ParameterGet QVL_ROI_YLENGTH : ", errorText)) result = 1;
    if (!Read(c, QVL_BUF_DST_XLENGTH, &stride, "Error : QVL_ParameterGet QVL_BUF_DST_XLENGTH : ", errorText))
        result = 1;
    const eStat formatStatus = QVL_ParameterGet(c.camera, QVL_DST_FORMAT, &c.captureFormat);
    if (formatStatus != QVL_OK) ReportError(formatStatus, "Error : QVL_ParameterGet QVL_DST_FORMAT : ", nullptr);
    u32 bytesPerPixel = 0;
    // The return value is ignored: a null copy routine is what marks the format as unsupported.
    PixelFormatOf(c.captureFormat, &c.hostPixelFormat, &c.copy, &bytesPerPixel);
    // The host's buffer holds width x height pixels: lines are copied
    // without the capture buffer's padding.
    c.lines = height;
    // For example, width 640 at 2 bytes per pixel gives 1280 bytes per line, and with height 480
    // imageSize is 614400. The source stride may be larger than the line.
    c.lineBytes = width * bytesPerPixel;
    c.sourceStride = stride;
    c.imageSize = c.lineBytes * height;
    if (record != nullptr) {
        PutWord(record, kInfoWidth, width);
        PutWord(record, kInfoHeight, height);
        // The line field gets the width in pixels, not bytes.
        PutWord(record, kInfoLine, width);
        PutWord(record, kInfoPixelFormat, c.hostPixelFormat);
    }
    if (c.copy == nullptr) {
        ReportError(formatStatus, "Error : specified QVL_DST_FORMAT is not supported : ", errorText);
        result = 1;
    }
    if (status != nullptr) *status = 0;
    return result;
}

u32 GetAcquisitionStatus(char*, void* context, int32_t* status)
{
    AdapterChannel& c = ChannelOf(context);
    // Reports idle when every signalled frame has been taken.
    if (status != nullptr) *status = c.framesSignalled.load() == c.framesTaken ? kAcquisitionIdle : 0;
    return 0;
}

u32 GetImage(char* errorText, void* context, void* destination, int32_t* status)
{
    AdapterChannel& c = ChannelOf(context);
    if (status != nullptr) *status = 0;
    if (c.camera == kNotOpen) {
        ReportError(QVL_OK, "Quorvel not initialised", errorText);
        return 1;
    }
    if (!AwaitFrame(c, errorText)) return 1;
    // Every waiting frame is claimed at once. For example, 5 signalled and 2 taken gives n = 3:
    // two buffers are released and the third is read.
    const u32 n = c.framesSignalled.load() - c.framesTaken;
    c.framesTaken += n;
    u32 result = 0;
    if (n >= 2) {
        Trace("*** GetImage: Dropped ", n - 1, " Frames ***");
        if (!Release(c, n - 1, errorText)) result = 1;
    }
    tQvlBufferEntry entry{};
    const eStat got = QVL_StreamRead(c.camera, QVL_BUFFER_GET, &entry);
    if (got != QVL_OK) {
        ReportError(got, "ERROR:GetImage QVL_BUFFER_GET ", errorText);
        return 1; // nothing was delivered, so nothing is given back
    }
    // A source line shorter than the packed line would mean copying past each source line, so the
    // copy is skipped and the call fails.
    if (c.copy != nullptr && c.sourceStride < c.lineBytes) {
        ReportError(QVL_ERR_BAD_PARAMETER_VALUE, "ERROR:GetImage capture lines shorter than the image's ", errorText);
        result = 1;
    } else if (c.copy != nullptr && destination != nullptr && entry.pAddress != nullptr) {
        c.copy(destination, entry.pAddress, c.lines, c.lineBytes, c.sourceStride);
    }
    // The buffer read above is always given back, whether or not it was copied.
    if (!Release(c, 1, errorText)) result = 1;
    return result;
}

u32 StartAcquisition(char* errorText, void* context)
{
    AdapterChannel& c = ChannelOf(context);
    Trace("StartAcquisition: ", c.name);
    u32 result = 0;
    // The channel becomes the event context, so OnAcquisitionEvent can reach its counters.
    eStat status = QVL_ParameterSet(c.camera, QVL_EVENT_CONTEXT, &c);
    if (status != QVL_OK) {
        ReportError(status, "QVL_ParameterSet QVL_EVENT_CONTEXT : ", errorText);
        result = 1;
    }
    if (!SetWord(c, QVL_ACQ_NUM_IMAGES, c.bufferCount, "QVL_ParameterSet QVL_ACQ_NUM_IMAGES : ", errorText)) result = 1;
    // The counters are reset before QVL_START so that frames from the new stream are counted from
    // zero.
    c.framesSignalled = 0;
    c.framesTaken = 0;
    c.stopped = false;
    status = QVL_StreamRead(c.camera, QVL_START, reinterpret_cast<void*>(&OnAcquisitionEvent));
    if (status != QVL_OK) {
        ReportError(status, "QVL_StreamRead :", errorText);
        // A start failure returns at once, so the line stride is not re-read.
        return 1;
    }
    // The ring is built now: its line length is the one GetImage copies from.
    u32 stride = 0;
    if (QVL_ParameterGet(c.camera, QVL_BUF_DST_XLENGTH, &stride) == QVL_OK) c.sourceStride = stride;
    return result;
}

u32 StopAcquisition(char* errorText, void* context)
{
    AdapterChannel& c = ChannelOf(context);
    Trace("StopAcquisition: ", c.name);
    // Set before the abort, so a GetImage waiting in AwaitFrame gives up within one poll interval.
    // The operation returns 0 even when the abort fails.
    c.stopped = true;
    const eStat status = QVL_StreamRead(c.camera, QVL_ABORT, nullptr);
    if (status != QVL_OK) ReportError(status, "QVL_StreamRead :", errorText);
    return 0;
}

void OnAcquisitionEvent(hQvl, u32 events, void* context)
{
    // Only buffer-ready events are counted, and a null context is ignored.
    if ((events & QVL_INTRPT_BUFFER_READY) != 0 && context != nullptr) ++ChannelOf(context).framesSignalled;
}

} // namespace vpro
