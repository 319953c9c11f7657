// grab: opens a frame-grabber channel through the core library, acquires
// frames continuously with an event callback, checks the frame counters for
// loss and writes the last frame to a file.
//
//   grab [-n frames] [-c camera.qcf] [-o last.tif] [-b board] [--channel A|B]
//        [-r ring] [-t timeout-ms] [-m machine.ini] [-q]
//
// Exit status: 0 all frames acquired in order, 1 a failure, 2 a bad command
// line, 3 frames acquired but some lost or delivered twice.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "frame_check.h"
#include "frame_file.h"
#include "grab_options.h"
#include "qvl.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitFailure = 1;
constexpr int kExitFramesLost = 3;

// The events grab asks for: buffer ready, FIFO overflow and DMA time-out,
// delivered to the callback.
constexpr u32 kEvents = QVL_INTRPT_GLOBAL_ENABLE | QVL_INTRPT_BUFFER_READY | QVL_INTRPT_FIFO_OVERFLOW |
                        QVL_INTRPT_TIMEOUT;

// The built-in camera: 640 x 480 8-bit monochrome, one tap, whole frame.
constexpr std::pair<eParam, u32> kBuiltInCamera[] = {
    {QVL_CAM_SRC_COL, 1},           {QVL_CAM_SRC_DEPTH, 8},          {QVL_CAM_HTAP_NUM, 1},
    {QVL_CAM_ACTIVE_XLENGTH, 640},  {QVL_CAM_ACTIVE_YLENGTH, 480},   {QVL_ROI_SRC_XOFFSET, 0},
    {QVL_ROI_SRC_YOFFSET, 0},       {QVL_ROI_XLENGTH, 640},          {QVL_ROI_YLENGTH, 480},
    {QVL_DST_FORMAT, QVL_DST_FORMAT_MONO8},
};

void ReportError(const char* function, eStat code, const char* message)
{
    char text[256] = "";
    QVL_ErrCodeDecode(text, code);
    std::fprintf(stderr, "grab: %s failed with 0x%X %s%s%s\n", function != nullptr ? function : "?", code, text,
                 message != nullptr && *message != '\0' ? ": " : "", message != nullptr ? message : "");
}

// What the event callback shares with the main thread.
struct Acquisition {
    u32 wanted = 0;
    bool checkCounters = true;
    CapturedFrame frame; // geometry set before the start; bytes of the last frame

    std::mutex lock;
    std::condition_variable changed;
    FrameCounterCheck counters;
    uint64_t delivered = 0;
    uint64_t overflows = 0;
    uint64_t timeouts = 0;
    eStat failure = QVL_OK;
    Clock::time_point lastFrame = Clock::now();

    void TakeBuffer(hQvl camera);
    void Fail(eStat status)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (failure == QVL_OK)
            failure = status;
    }
};

// One buffer-ready event: take the oldest buffer, look at it and give it back.
void Acquisition::TakeBuffer(hQvl camera)
{
    tQvlBufferEntry entry{};
    eStat status = QVL_Acquire(camera, QVL_BUFFER_GET, &entry);
    if (status != QVL_OK || entry.pAddress == nullptr) {
        Fail(status != QVL_OK ? status : eStat(QVL_ERR_INTERNAL));
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        if (delivered < wanted) {
            if (checkCounters)
                counters.Add(FrameCounterOf(entry.pAddress));
            if (++delivered == wanted) {
                const auto* first = static_cast<const uint8_t*>(entry.pAddress);
                frame.bytes.assign(first, first + frame.bytes.size());
            }
            lastFrame = Clock::now();
        }
    }
    status = QVL_Acquire(camera, QVL_BUFFER_RELEASE, nullptr);
    if (status != QVL_OK)
        Fail(status);
}

// Runs on the board library's event thread: short work only.
void OnEvents(hQvl camera, u32 events, void* context)
{
    auto* acquisition = static_cast<Acquisition*>(context);
    if ((events & QVL_INTRPT_BUFFER_READY) != 0)
        acquisition->TakeBuffer(camera);
    {
        std::lock_guard<std::mutex> hold(acquisition->lock);
        acquisition->overflows += (events & QVL_INTRPT_FIFO_OVERFLOW) != 0;
        acquisition->timeouts += (events & QVL_INTRPT_TIMEOUT) != 0;
    }
    acquisition->changed.notify_all();
}

// The machine file: the option, else QVL_MACHINE, else the example's file
// beside the program (the simulated machine reads QVL_MACHINE at boot).
void ChooseMachine(const GrabOptions& options)
{
    if (!options.machine.empty()) {
        setenv("QVL_MACHINE", options.machine.c_str(), 1);
        return;
    }
    if (std::getenv("QVL_MACHINE") != nullptr)
        return;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    std::string path(self, size_t(n));
    path = path.substr(0, path.find_last_of('/') + 1) + "grab_machine.ini";
    if (access(path.c_str(), R_OK) == 0)
        setenv("QVL_MACHINE", path.c_str(), 1);
}

eStat SetU32(hQvl camera, eParam param, u32 value) { return QVL_ParameterSet(camera, param, &value); }

u32 GetU32(hQvl camera, eParam param)
{
    u32 value = 0;
    return QVL_ParameterGet(camera, param, &value) == QVL_OK ? value : 0;
}

eStat OpenCamera(const GrabOptions& options, hQvl* camera)
{
    eStat status = QVL_Create(camera, ReportError);
    if (status != QVL_OK)
        return status;
    const char* config = options.config.empty() ? nullptr : options.config.c_str();
    const std::pair<eParam, u32> open[] = {
        {QVL_BOARD_TYPE, QVL_BOARD_TYPE_ANY},
        {QVL_BOARD_NUMBER, QVL_BOARD_NUMBER_1 - 1 + options.boardNumber},
        {QVL_CHANNEL, options.channel == 0 ? QVL_CHANNEL_A : QVL_CHANNEL_B},
        // The channel is used for images only: no camera serial link.
        {QVL_BOARD_MODE, QVL_MODE_ACQ_ONLY},
    };
    if ((status = QVL_ParameterSet(*camera, QVL_CONFIG_FILE, &config)) != QVL_OK)
        return status;
    for (const auto& [param, value] : open)
        if ((status = SetU32(*camera, param, value)) != QVL_OK)
            return status;
    return QVL_Open(*camera);
}

// The camera settings, the ring and the events; then an apply, so that the
// buffers exist and their geometry can be read before the start.
eStat Configure(const GrabOptions& options, hQvl camera, Acquisition* acquisition)
{
    eStat status = QVL_OK;
    if (options.config.empty())
        for (const auto& [param, value] : kBuiltInCamera)
            if ((status = SetU32(camera, param, value)) != QVL_OK)
                return status;
    if ((options.config.empty() || options.ringGiven) &&
        (status = SetU32(camera, QVL_ACQ_NUM_IMAGES, options.ring)) != QVL_OK)
        return status;
    if ((status = SetU32(camera, QVL_ACQ_CONTINUOUS, QVL_ENABLE)) != QVL_OK ||
        (status = SetU32(camera, QVL_INTRPT_SET, kEvents)) != QVL_OK ||
        (status = QVL_ParameterSet(camera, QVL_EVENT_CONTEXT, acquisition)) != QVL_OK ||
        (status = QVL_ParameterSet(camera, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr)) != QVL_OK)
        return status;
    CapturedFrame& f = acquisition->frame;
    f.width = GetU32(camera, QVL_ROI_XLENGTH_SCALED);
    f.height = GetU32(camera, QVL_ROI_YLENGTH_SCALED);
    f.stride = GetU32(camera, QVL_BUF_DST_XLENGTH);
    f.format = GetU32(camera, QVL_DST_FORMAT);
    u32 lines = GetU32(camera, QVL_BUF_DST_YLENGTH);
    if (f.width == 0 || f.height == 0 || f.stride == 0 || lines < f.height) {
        std::fprintf(stderr, "grab: the channel reports no usable buffer geometry (%u x %u, line %u bytes)\n",
                     f.width, f.height, f.stride);
        return QVL_ERR_INTERNAL;
    }
    f.bytes.resize(size_t(f.stride) * f.height);
    // The counter lies in the camera's first pixels: it is only seen when the
    // region starts there and nothing is skipped.
    acquisition->checkCounters = GetU32(camera, QVL_ROI_SRC_XOFFSET) == 0 &&
                                 GetU32(camera, QVL_ROI_SRC_YOFFSET) == 0 &&
                                 GetU32(camera, QVL_ROI_DST_XOFFSET) == 0 &&
                                 GetU32(camera, QVL_ROI_DST_YOFFSET) == 0;
    return QVL_OK;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits until every frame arrived, the callback failed, or no frame came
// for the time-out. Prints a progress line at every tenth of the way.
eStat AwaitFrames(const GrabOptions& options, Acquisition& a, Clock::time_point start)
{
    std::unique_lock<std::mutex> hold(a.lock);
    uint64_t shown = 0;
    const uint64_t step = options.frames >= 10 ? options.frames / 10 : 1;
    while (a.delivered < a.wanted && a.failure == QVL_OK) {
        a.changed.wait_for(hold, std::chrono::milliseconds(100));
        if (!options.quiet && a.delivered >= shown + step && a.delivered < a.wanted) {
            shown = a.delivered - a.delivered % step;
            double s = Seconds(Clock::now() - start);
            std::printf("  %8llu / %u frames  %8.1f frames/s\n", (unsigned long long)a.delivered, options.frames,
                        s > 0 ? double(a.delivered) / s : 0.0);
            std::fflush(stdout);
        }
        if (a.delivered < a.wanted && Clock::now() - a.lastFrame > std::chrono::milliseconds(options.timeoutMs)) {
            std::fprintf(stderr,
                         "grab: no frame for %u ms after %llu of %u (DMA time-outs: %llu): is the camera running?\n",
                         options.timeoutMs, (unsigned long long)a.delivered, options.frames,
                         (unsigned long long)a.timeouts);
            return QVL_ERR_TIMEOUT;
        }
    }
    return a.failure;
}

int Summarise(const GrabOptions& options, Acquisition& a, double seconds)
{
    std::lock_guard<std::mutex> hold(a.lock);
    const CapturedFrame& f = a.frame;
    double rate = seconds > 0 ? double(a.delivered) / seconds : 0.0;
    std::printf("grab: %llu frames of %u x %u in %.3f s: %.1f frames/s, %.1f MB/s\n",
                (unsigned long long)a.delivered, f.width, f.height, seconds, rate,
                rate * double(f.stride) * f.height / 1e6);
    if (a.overflows != 0 || a.timeouts != 0)
        std::printf("grab: %llu FIFO overflow and %llu DMA time-out events\n", (unsigned long long)a.overflows,
                    (unsigned long long)a.timeouts);
    if (!a.checkCounters) {
        std::printf("grab: frame counters not checked (the region does not start at the camera's first pixel)\n");
        return 0;
    }
    std::printf("grab: frame counters %u..%u: %llu lost, %llu repeated\n", a.counters.First(), a.counters.Last(),
                (unsigned long long)a.counters.Lost(), (unsigned long long)a.counters.Repeated());
    (void)options;
    return a.counters.Clean() ? 0 : kExitFramesLost;
}

int Fail(const char* what, eStat status)
{
    char text[256] = "";
    QVL_ErrCodeDecode(text, status);
    std::fprintf(stderr, "grab: %s (status 0x%X %s)\n", what, status, text);
    return kExitFailure;
}

int Run(const GrabOptions& options)
{
    ChooseMachine(options);
    hQvl camera = 0;
    Acquisition acquisition;
    acquisition.wanted = options.frames;
    eStat status = OpenCamera(options, &camera);
    if (status != QVL_OK) {
        QVL_Destroy(&camera);
        return Fail("cannot open the board", status);
    }
    int result = kExitFailure;
    if ((status = Configure(options, camera, &acquisition)) != QVL_OK) {
        Fail("cannot configure the channel", status);
    } else {
        if (!options.quiet)
            std::printf("grab: acquiring %u frames of %u x %u into a ring of %u buffers\n", options.frames,
                        acquisition.frame.width, acquisition.frame.height, GetU32(camera, QVL_ACQ_NUM_IMAGES));
        Clock::time_point start = Clock::now();
        acquisition.lastFrame = start;
        status = QVL_Acquire(camera, QVL_START, reinterpret_cast<void*>(&OnEvents));
        if (status == QVL_OK)
            status = AwaitFrames(options, acquisition, start);
        double seconds = Seconds(Clock::now() - start);
        eStat stopped = QVL_Acquire(camera, QVL_ABORT, nullptr);
        if (status != QVL_OK) {
            Fail("acquisition failed", status);
        } else if (stopped != QVL_OK) {
            Fail("cannot stop the acquisition", stopped);
        } else {
            result = Summarise(options, acquisition, seconds);
            std::string written;
            status = WriteFrameFile(acquisition.frame, options.output, &written, ReportError);
            if (status != QVL_OK)
                result = Fail(("cannot write " + written).c_str(), status);
            else if (!options.quiet)
                std::printf("grab: last frame written to %s\n", written.c_str());
        }
    }
    QVL_Close(&camera);
    QVL_Destroy(&camera);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    GrabOptions options;
    int parsed = ParseGrabOptions(argc, argv, &options);
    if (parsed != 0)
        return parsed < 0 ? 0 : parsed;
    return Run(options);
}
