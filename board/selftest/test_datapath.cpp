// Data-path self-test: the channel is set up for the test box's pattern
// generator, and one image is taken in each colour destination format the
// board has and compared with the pattern as that format stores it.
#include "self_test.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "capture/acquire.h"
#include "common/err_info.h"
#include "common/qvk.h"
#include "params/param_ops.h"
#include "test_pattern.h"

namespace {

constexpr const char* kName = "QVD_RGBDataTest";
constexpr u32 kBusCameraLink = 0x80;
constexpr u32 kBusCameraLinkBase = 0x800;
constexpr u32 kBusNarrow = 0x10;
constexpr DWORD kWaitMs = 100;
constexpr u32 kWaits = 3;

// Completion flag of the image in flight: set by the event callback,
// read by the test thread without the lock.
enum : u32 { kWaiting = 0, kArrived = 1, kStartFailed = 2, kTimedOut = 3 };
std::atomic<u32> g_dwCompletion{kWaiting};

// QVD_EventMutex exists only while a data-path test runs. The guard keeps
// the record alive while the event callback uses it.
std::mutex g_eventMutexGuard;
QvkMutexInfo* QVD_EventMutex = nullptr;

struct Setting {
    eParam param;
    u32 value;
};

// The test box's camera: 512 x 384 active, RGB on one tap, one image a run.
constexpr Setting kConfiguration[] = {
    {QVL_CAM_TYPE, QVL_CAM_TYPE + 3},
    {QVL_DATASTREAM_VALID, QVL_DATASTREAM_VALID + 4},
    {QVL_CAM_ACTIVE_XOFFSET, 0},
    {QVL_CAM_ACTIVE_YOFFSET, 1},
    {QVL_CAM_ACTIVE_XLENGTH, 512},
    {QVL_CAM_ACTIVE_YLENGTH, 384},
    {QVL_ROI_SRC_XOFFSET, 0},
    {QVL_ROI_SRC_YOFFSET, 0},
    {QVL_ROI_DST_XOFFSET, 0},
    {QVL_ROI_DST_YOFFSET, 0},
    {QVL_ROI_XLENGTH, 256},
    {QVL_ACQ_NUM_IMAGES, 1},
    {QVL_CAM_HTAP_DIR, QVL_CAM_HTAP_DIR + 1},
    {QVL_CAM_HTAP_TYPE, QVL_CAM_HTAP_TYPE + 1},
    {QVL_CAM_HTAP_NUM, 1},
    {QVL_CAM_VTAP_DIR, QVL_CAM_VTAP_DIR + 1},
    {QVL_CAM_VTAP_TYPE, QVL_CAM_VTAP_TYPE + 1},
    {QVL_CAM_VTAP_NUM, 1},
    {QVL_INTRPT_SET, QVL_INTRPT_BUFFER_READY},
    {QVL_INTRPT_SET, QVL_INTRPT_GLOBAL_ENABLE},
    {QVL_DATASRC, QVL_DATASRC + 1},
    {QVL_ACQ_XSUB, QVL_ACQ_XSUB + 1},
    {QVL_ACQ_YSUB, QVL_ACQ_XSUB + 1},
    {QVL_ACQTRIG_TYPE, QVL_ACQTRIG_TYPE + 1},
    {QVL_ACQ_CONTINUOUS | QVL_PARAM_APPLY, QVL_DISABLE},
    {QVL_CAM_CLOCK_POLARITY | QVL_PARAM_APPLY, QVL_CAM_CLOCK_POLARITY + 1},
};

eStat SetValue(QvdChan* chan, eParam param, u32 value) { return QVD_ParameterSetOn(chan, param, &value); }

// The board cannot produce the format.
bool Refused(eStat status) { return status == QVL_ERR_NOT_SUPPORTED || status == QVL_ERR_INCOMPATIBLE; }

void QVD_TestDataPathConfigure(QvdChan* chan)
{
    for (const Setting& s : kConfiguration) {
        if (SetValue(chan, s.param, s.value) != QVL_OK) {
            return;
        }
    }
}

eStat SetDepth(QvdChan* chan, u32 depth)
{
    const Setting settings[] = {
        {QVL_CAM_SRC_BANDS, 3}, {QVL_ROI_YLENGTH, 384}, {QVL_ROI_SRC_YOFFSET, 1}, {QVL_CAM_SRC_DEPTH, depth}};
    for (const Setting& s : settings) {
        eStat status = SetValue(chan, s.param, s.value);
        if (status != QVL_OK) {
            return QVD_Fail(kName, status, "Failed to set up the channel for the test box", chan);
        }
    }
    return QVL_OK;
}

// Fails while another data-path test runs: its lock exists.
eStat CreateEventMutex(QvdChan* chan)
{
    std::lock_guard<std::mutex> guard(g_eventMutexGuard);
    if (QVD_EventMutex == nullptr && QVK_MutexCreate(&QVD_EventMutex, "QVD_EventMutex", nullptr) == QVL_OK) {
        return QVL_OK;
    }
    return QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to create QVD_EventMutex", chan);
}

void DestroyEventMutex()
{
    std::lock_guard<std::mutex> guard(g_eventMutexGuard);
    QVK_MutexDestroy(&QVD_EventMutex, nullptr);
    QVD_EventMutex = nullptr;
}

// The next completed buffer against the pattern: *text says what was
// found, *failed whether it differs.
eStat QVD_TestPatternCheck(const QvdTestTarget& target, u32 depth, const QvdPatternLayout& layout, std::string* text,
                           bool* failed)
{
    QvdChan* chan = target.psQvdChan;
    *failed = false;
    tQvlBufferEntry entry{};
    eStat status = QVD_AcquireOn(target.psQvd, chan, QVL_BUFFER_GET, &entry);
    if (status != QVL_OK) {
        *text = "Error getting pointer :-(";
        return status;
    }
    const struct {
        eParam param;
        const char* error;
    } reads[] = {{QVL_ROI_XLENGTH, "Error getting RoiXLength :-("},
                 {QVL_ROI_YLENGTH, "Error getting RoiYLength :-("},
                 {QVL_CAM_SRC_DEPTH, "Error getting CamSrcDepth :-("}};
    u32 values[3] = {};
    for (u32 i = 0; i < 3 && status == QVL_OK; ++i) {
        status = QVD_ParameterGetOn(chan, reads[i].param, &values[i]);
        if (status != QVL_OK) {
            *text = reads[i].error;
        }
    }
    if (status == QVL_OK) {
        // The compared units must lie inside the buffer.
        if (entry.pAddress == nullptr || uint64_t(values[0]) * values[1] < QVD_PatternCount(layout, depth)) {
            *text = "Buffer too small for the pattern :-(\n";
            *failed = true;
        } else {
            *failed = QVD_PatternCompare(layout, depth, static_cast<const u8*>(entry.pAddress), text);
        }
    }
    QVD_AcquireOn(target.psQvd, chan, QVL_BUFFER_RELEASE, nullptr);
    return status;
}

// Starts one image with the test's callback and waits for it: the status
// of the start (a refusal is handed back) and the completion flag.
eStat TakeImage(const QvdTestTarget& target, u32* completion)
{
    g_dwCompletion = kWaiting;
    eStat status =
        QVD_AcquireOn(target.psQvd, target.psQvdChan, QVL_START, reinterpret_cast<void*>(&QVD_EventCallback));
    if (status == QVL_OK) {
        for (u32 i = 0; i < kWaits && g_dwCompletion.load() == kWaiting; ++i) {
            Sleep(kWaitMs);
        }
        u32 waiting = kWaiting;
        g_dwCompletion.compare_exchange_strong(waiting, kTimedOut);
    } else if (!Refused(status)) {
        g_dwCompletion = kStartFailed;
        status = QVL_OK;
    }
    *completion = g_dwCompletion.load();
    return status;
}

// One format: applied, one image taken and checked; the line of the
// result text in *result. *mismatch is set when the image differs.
eStat TestFormat(const QvdTestTarget& target, u32 depth, const QvdPatternLayout& layout, std::string* result,
                 bool* mismatch)
{
    QvdChan* chan = target.psQvdChan;
    char label[64];
    std::snprintf(label, sizeof(label), layout.pszLabel, depth);
    u32 completion = kWaiting;
    eStat status = SetValue(chan, QVL_DST_FORMAT | QVL_PARAM_APPLY, layout.dwFormat);
    if (status == QVL_OK) {
        status = TakeImage(target, &completion);
    } else if (!Refused(status)) {
        return QVD_Fail(kName, status, "Failed to set the destination format", chan);
    }
    if (Refused(status)) {
        QVD_AcquireOn(target.psQvd, chan, QVL_ABORT, nullptr);
        *result += std::string(label) + "\tMode not supported :-(\n";
        return QVL_OK;
    }
    if (completion == kTimedOut) {
        QVD_AcquireOn(target.psQvd, chan, QVL_ABORT, nullptr);
        return QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED, "Timeout during acquisition", chan);
    }
    if (completion == kStartFailed) {
        return QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED, "Error starting acquisition", chan);
    }
    std::string text;
    bool failed = false;
    QVD_TestPatternCheck(target, depth, layout, &text, &failed);
    *result += std::string(label) + "\t" + text;
    *mismatch = *mismatch || failed;
    return QVL_OK;
}

// Every format of the list the depth and the bus allow, in order.
eStat TestFormats(const QvdTestTarget& target, u32 depth, bool narrow)
{
    std::string result;
    bool mismatch = false;
    u32 count = 0;
    const QvdPatternLayout* layouts = QVD_PatternLayouts(&count);
    for (u32 i = 0; i < count; ++i) {
        const QvdPatternLayout& layout = layouts[i];
        if ((layout.fDeep && depth == 8) || (layout.fWide && narrow)) {
            continue;
        }
        eStat status = TestFormat(target, depth, layout, &result, &mismatch);
        if (status != QVL_OK) {
            return status;
        }
    }
    QVD_TestMessage(result.c_str(), kName);
    return mismatch ? QVL_ERR_HARDWARE_PROBLEM : QVL_OK;
}

} // namespace

// The event callback of the data-path test's images.
void QVD_EventCallback(hQvl, u32 events, void*)
{
    if (!(events & QVL_INTRPT_BUFFER_READY)) {
        return;
    }
    const char* problem = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_eventMutexGuard);
        if (QVD_EventMutex == nullptr) {
            problem = "Event thread mutex is NULL";
        } else if (QvkMutexGuard arrival(QVD_EventMutex, 0, nullptr); arrival.Held()) {
            g_dwCompletion = kArrived;
            if (arrival.Release() != QVL_OK) {
                problem = "Failed to release event thread mutex";
            }
        }
    }
    if (problem != nullptr) {
        QVD_TestMessage(problem, "QVD_EventCallback");
    }
}

eStat QVD_RGBDataTest(const QvdTestTarget& target, u32 depth)
{
    QvdChan* chan = target.psQvdChan;
    const bool narrow = (QVD_TestBusInfo(chan) & kBusNarrow) != 0;
    eStat status = CreateEventMutex(chan);
    if (status != QVL_OK) {
        return status;
    }
    QVD_TestDataPathConfigure(chan);
    status = SetDepth(chan, depth);
    if (status == QVL_OK) {
        status = TestFormats(target, depth, narrow);
    }
    // The channel keeps no callback of the test, and the lock goes.
    QVD_AcquireOn(target.psQvd, chan, QVL_REGISTER_CALLBACK, nullptr);
    DestroyEventMutex();
    return status;
}

eStat QVD_TestDataPath(const QvdTestTarget& target)
{
    const u32 bus = QVD_TestBusInfo(target.psQvdChan);
    const char* caption = "QVD_TestDataPath";
    if ((bus & kBusCameraLink) && (bus & kBusCameraLinkBase)) {
        QVD_TestMessage("Please ensure Testbox Auto Mode Select switch is set to '3' (Camera Link)", caption);
        return QVD_RGBDataTest(target, 8);
    }
    if (bus & kBusCameraLink) {
        QVD_TestMessage("Please ensure Testbox Auto Mode Select switch is set to '4' (Camera Link)", caption);
        return QVD_RGBDataTest(target, 12);
    }
    QVD_TestMessage("Please ensure Testbox Auto Mode Select switch is set to '1' (LVDS)", caption);
    return QVD_RGBDataTest(target, 12);
}
