// The one-shot white balance: one image of a Bayer camera is captured with
// the LUT at the identity, the means of its red, green and blue sites are
// measured, and every colour LUT of the channel gets the gain and offset
// that bring its colour to the mean of the three.
#include <algorithm>
#include <atomic>

#include "acquire.h"
#include "capture_buffers.h"
#include "base/settings.h"
#include "base/value_words.h"
#include "post_process.h"
#include "postproc/postproc.h"

namespace {

constexpr const char* kName = "QVD_Acquire";
// How long the capture of the measured image may take, on the platform clock.
constexpr u32 kImageWaitMs = 5000;

u32 Log(QvdChan* chan, QvdLogWord word) { return Set(chan).adwLog[word]; }

eStat IdentityLuts(QvdChan* chan)
{
    for (u32 colour = 0; colour < QVD_LUT_COLOURS; ++colour) {
        QvdLutInfo info{};
        info.dwColour = colour;
        QVD_ParameterGetOn(chan, QVL_LUT_INFO, &info);
        info.dwOffset = info.dwGain = info.dwGamma = 100;
        QVD_ParameterSetOn(chan, QVL_LUT_INFO | QVL_PARAM_APPLY, &info);
    }
    return QVL_OK;
}

// No record of the ring counts as filled before the white balance's own
// start fills it.
eStat ForgetFills(QvdChan* chan)
{
    return QVD_UnderBufferLock(chan, [&] {
        for (QvkBuffInfo* b = chan->psQvkBufferFirst; b != nullptr; b = b->psBuffNext) {
            b->dwPostState = QVK_POST_CREATED;
        }
        return eStat{QVL_OK};
    });
}

bool ImageReady(QvdChan* chan)
{
    bool ready = false;
    QVD_UnderBufferLock(chan, [&] {
        const QvkBuffInfo* next = chan->psQvkBufferNext;
        ready = chan->fBuffersValid == 1 && next != nullptr && next->dwPostState == QVK_POST_FILLED;
        return eStat{QVL_OK};
    });
    return ready;
}

// Takes any buffer-ready signal left for a client's wait.
void DrainEvents(QvdChan* chan)
{
    if (chan->psEventSem != nullptr) {
        while (QVK_SemaphoreWaitWithTimeout(chan->psEventSem, 0, nullptr) == QVL_OK) { }
    }
}

// Starts an acquisition without callback and waits until the first buffer
// of that start is filled; the engine is aborted and the client's callback
// given back whatever happens.
eStat CaptureOne(Qvd* record, QvdChan* chan)
{
    const tQvlEventCallback callback = std::atomic_ref<tQvlEventCallback>(chan->pfnEventCallback).load();
    eStat status = ForgetFills(chan);
    DrainEvents(chan);
    if (status == QVL_OK) {
        status = QVD_AcquireOn(record, chan, QVL_START, nullptr);
    }
    const DWORD start = timeGetTime();
    while (status == QVL_OK && !ImageReady(chan)) {
        if (chan->fClosing) {
            status = QVL_ERR_BAD_CAMERA_HANDLE;
            break;
        }
        if (timeGetTime() - start >= kImageWaitMs) {
            status = QVD_Fail(kName, QVL_ERR_TIMEOUT, "Auto white balancing received no image from the camera", chan);
            break;
        }
        // Runs the event handling here when the channel polls; takes the
        // signal when it uses the event semaphore.
        u32 events = 0;
        status = QVD_AcquireOn(record, chan, QVL_CHECK_AND_RETURN, &events);
        if (status == QVL_OK && !ImageReady(chan)) {
            Sleep(1);
        }
    }
    eStat aborted = QVD_AcquireOn(record, chan, QVL_ABORT, nullptr);
    DrainEvents(chan);
    QVD_AcquireOn(record, chan, QVL_REGISTER_CALLBACK, reinterpret_cast<void*>(callback));
    return status != QVL_OK ? status : aborted;
}

// The means of the four phases of the captured image.
eStat Measure(QvdChan* chan, u32 means[4])
{
    return QVD_UnderBufferLock(chan, [&] {
        QvkBuffInfo* next = chan->psQvkBufferNext;
        if (next == nullptr) {
            return QVD_Fail(kName, QVL_ERR_INTERNAL, "Next QVK Buffer pointer not set", chan);
        }
        const u32 device = chan->psQvdBoard->dwDevice;
        eStat status = QVK_BufferCheck(device, next, chan->psErrInfo);
        if (status != QVL_OK) {
            return status;
        }
        tQvlBufferEntry entry{};
        if (const char* missing = QVD_BufferEntryOf(next, 0, &entry)) {
            return QVD_Fail(kName, QVL_ERR_INTERNAL, missing, chan);
        }
        CdaBuffer* image = next->psImage[0];
        if (next->fFlushed == 0 && image->fRegion == 0 && CDA_MemoryFlush(device, image, CDA_LOCK_IMAGE) != 0) {
            return QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED,
                            "CDA_MemoryFlush: failed to Flush CDA DMA buffer into physical memory", chan);
        }
        next->fFlushed = 1;
        return QVK_GetMeanRGB_Buffer(next, entry.pAddress, &means[0], &means[1], &means[2], &means[3], chan->psErrInfo);
    });
}

// Red, green and blue from the phase means of a buffer whose pixel (0, 0)
// has the Bayer pattern given.
void Colours(u32 pattern, const u32 m[4], u32 rgb[3])
{
    switch (pattern) {
    case QVD_COL_BAYER_RGGB:
        rgb[0] = m[0], rgb[1] = (m[1] + m[2]) / 2, rgb[2] = m[3];
        break;
    case QVD_COL_BAYER_GRBG:
        rgb[0] = m[1], rgb[1] = (m[0] + m[3]) / 2, rgb[2] = m[2];
        break;
    case QVD_COL_BAYER_GBRG:
        rgb[0] = m[2], rgb[1] = (m[0] + m[3]) / 2, rgb[2] = m[1];
        break;
    default:
        rgb[0] = m[3], rgb[1] = (m[1] + m[2]) / 2, rgb[2] = m[0];
        break;
    }
}

// Every colour LUT record of the channel's active area takes the gain and
// offset for its band's colour; a band already at the target stays.
eStat Balance(QvdChan* chan, const u32 rgb[3], u32 target)
{
    return QVD_UnderLock<QvdBoardLock>(chan, [&] {
        const u32 taps = std::min<u32>(Log(chan, L_HW_VTAP_NUM), QVD_LUT_TAPS);
        const u32 luts = std::min<u32>(Log(chan, L_LUT_COUNT), QVD_LUT_COUNT_MAX);
        const u32 bands = std::min<u32>(Log(chan, L_HW_BAND_COUNT), QVD_LUT_COLOURS);
        const u32 depth = Log(chan, L_HW_DEPTH);
        for (u32 t = 0; t < taps; ++t) {
            for (u32 l = 0; l < luts; ++l) {
                for (u32 c = 0; c < bands; ++c) {
                    if (rgb[c] == target) {
                        continue;
                    }
                    QvdLutLog& rec = Set(chan).asLut[QvdLutIndex(t, l, c)];
                    if (QVD_LutWhiteBalance(rgb[c], target, &rec, depth) != QVL_OK) {
                        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Auto white balancing found a LUT without its curve",
                                        chan);
                    }
                    rec.fClientSettings = 1; // kept like a client's settings
                }
            }
        }
        return eStat{QVL_OK};
    });
}

} // namespace

eStat QVD_AutoWhiteBalance(Qvd* record, QvdChan* chan)
{
    u32 state = 0;
    eStat status = QVD_ParameterGetOn(chan, QVL_STATUS, &state);
    if (status != QVL_OK) {
        return status;
    }
    if (state != QVD_STATUS_IDLE) {
        return QVD_Fail(kName, QVL_ERR_ACQUISITION_IN_PROGRESS,
                        "Cannot perform auto white balancing while acquisition is in progress", chan);
    }
    const u32 colour = Log(chan, L_CAM_SRC_COL);
    if (!QVD_IsBayerColour(colour)) {
        return QVD_Fail(kName, QVL_ERR_NOT_SUPPORTED, "Auto white balancing requires a Bayer camera source", chan);
    }
    IdentityLuts(chan);
    status = CaptureOne(record, chan);
    u32 means[4] = {};
    if (status == QVL_OK) {
        status = Measure(chan, means);
    }
    if (status != QVL_OK) {
        return status;
    }
    // One LUT for every pixel (a grey destination) would take the red gain
    // for the whole image.
    if (Log(chan, L_HW_BAND_COUNT) < 3) {
        return QVD_Fail(kName, QVL_ERR_NOT_SUPPORTED,
                        "Auto white balancing needs a LUT per colour: a Bayer destination format", chan);
    }
    u32 rgb[3];
    Colours(QVD_BayerPatternAt(colour, Log(chan, L_ROI_SRC_XOFFSET), Log(chan, L_ROI_SRC_YOFFSET)), means, rgb);
    if (*std::max_element(rgb, rgb + 3) == *std::min_element(rgb, rgb + 3)) {
        return QVL_OK;
    }
    status = Balance(chan, rgb, (rgb[0] + rgb[1] + rgb[2]) / 3);
    if (status != QVL_OK) {
        return status;
    }
    // The update cycle regenerates the changed curves and writes them to the board.
    return QVD_ParameterSetOn(chan, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr);
}
