// grab: opens a frame-grabber channel through the core library, acquires
// frames continuously with an event callback, checks the frame counters for
// loss and writes the last frame to a file.
//
//   grab [-n frames] [-c camera.qcf] [-s NAME=value ...] [-o last.tif]
//        [--bayer dup|avg|median|raw] [-b board] [--channel A|B] [-r ring]
//        [--trigger] [-t timeout-ms] [-m machine.ini] [-q] [-v]
//
// Exit status: 0 all frames acquired in order, 1 a failure, 2 a bad command
// line, 3 frames acquired but some lost or delivered twice, 130 stopped by
// Ctrl-C (the summary printed and the last frame written). Frames whose
// first samples hold no frame counter are not checked for loss, and grab
// says so.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "frame_counter.h"
#include "frame_file.h"
#include "frame_picture.h"
#include "grab.h"
#include "grab_config.h"
#include "grab_open.h"
#include "grab_options.h"
#include "qvl.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set by Ctrl-C (SIGINT): the acquisition stops at the next frame, which is
// the one written.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// The events grab asks for: buffer ready, FIFO overflow and DMA time-out,
// delivered to the callback.
constexpr u32 kEvents =
    QVL_INTRPT_GLOBAL_ENABLE | QVL_INTRPT_BUFFER_READY | QVL_INTRPT_FIFO_OVERFLOW | QVL_INTRPT_TIMEOUT;
constexpr u32 kBigEndian = 0xC0029102u; // QVL_DST_ENDIAN: bytes of each word swapped

// What the event callback shares with the main thread.
struct Acquisition {
    u32 wanted = 0;
    bool checkCounters = true;
    std::string uncheckedBecause; // why the counters are not checked
    CounterSource counterSource;
    CapturedFrame frame; // geometry set before the start; bytes of the last frame

    std::mutex lock;
    std::condition_variable changed;
    FrameCounterCheck counters;
    uint64_t delivered = 0;
    uint64_t overflows = 0;
    uint64_t timeouts = 0;
    bool lastTaken = false; // the frame to write is in `frame`
    uint64_t exposures = 0; // software exposures sent (--trigger)
    uint64_t emptyEnds = 0; // frames whose last line holds nothing
    eStat failure = QVL_OK;
    Clock::time_point lastFrame = Clock::now();

    void TakeBuffer(hQvl camera);
    void Fail(eStat status)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (failure == QVL_OK) failure = status;
    }
};

// Whether a buffer's last line holds only zeros: the board filled the frame
// up where the camera's data ended before the frame did.
bool EndsEmpty(const uint8_t* buffer, const CapturedFrame& f)
{
    const uint8_t* last = buffer + size_t(f.stride) * (f.height - 1);
    return std::all_of(last, last + f.stride, [](uint8_t b) { return b == 0; });
}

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
            const auto* first = static_cast<const uint8_t*>(entry.pAddress);
            uint32_t counter = 0;
            if (checkCounters) {
                if (ReadFrameCounter(counterSource, first, frame.bytes.size(), &counter) == CounterRead::Read)
                    counters.Add(counter);
                else
                    counters.AddUnreadable();
            }
            emptyEnds += EndsEmpty(first, frame);
            if (++delivered == wanted || g_interrupted) {
                frame.bytes.assign(first, first + frame.bytes.size());
                lastTaken = true;
                wanted = delivered; // an interrupted run ends with this frame
            }
            lastFrame = Clock::now();
        }
    }
    status = QVL_Acquire(camera, QVL_BUFFER_RELEASE, nullptr);
    if (status != QVL_OK) Fail(status);
}

// Runs on the board library's event thread: short work only.
void OnEvents(hQvl camera, u32 events, void* context)
{
    auto* acquisition = static_cast<Acquisition*>(context);
    if ((events & QVL_INTRPT_BUFFER_READY) != 0) acquisition->TakeBuffer(camera);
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
    if (std::getenv("QVL_MACHINE") != nullptr) return;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    std::string path(self, size_t(n));
    path = path.substr(0, path.find_last_of('/') + 1) + "grab_machine.ini";
    if (access(path.c_str(), R_OK) == 0) setenv("QVL_MACHINE", path.c_str(), 1);
}

eStat SetU32(hQvl camera, eParam param, u32 value) { return QVL_ParameterSet(camera, param, &value); }

u32 GetU32(hQvl camera, eParam param)
{
    u32 value = 0;
    return QVL_ParameterGet(camera, param, &value) == QVL_OK ? value : 0;
}

// What the counter reader needs of the buffers, and whether the counters
// can be checked: the counter lies in the camera's first samples, so it is
// only seen when the region starts there, nothing is skipped and the
// format keeps the samples whole.
void ChooseCounterCheck(hQvl camera, Acquisition* acquisition)
{
    const CapturedFrame& f = acquisition->frame;
    CounterSource& s = acquisition->counterSource;
    s.format = f.format;
    s.depth = GetU32(camera, QVL_CAM_SRC_DEPTH);
    s.rgbCamera = f.colour == 3;
    s.bayerCamera = IsBayerColour(f.colour);
    s.swapped = GetU32(camera, QVL_DST_ENDIAN) == kBigEndian;
    uint32_t counter = 0;
    const CounterRead layout = ReadFrameCounter(s, f.bytes.data(), f.bytes.size(), &counter);
    if (f.firstX != 0 || f.firstY != 0 || GetU32(camera, QVL_ROI_DST_XOFFSET) != 0 ||
        GetU32(camera, QVL_ROI_DST_YOFFSET) != 0)
        acquisition->uncheckedBecause = "the region does not start at the camera's first pixel";
    else if (layout == CounterRead::NotKept)
        acquisition->uncheckedBecause = "the format does not keep the camera's samples whole";
    else if (layout == CounterRead::TooShort)
        acquisition->uncheckedBecause = "the frame is smaller than the counter";
    acquisition->checkCounters = acquisition->uncheckedBecause.empty();
}

// The frame's geometry, read back after the apply.
eStat DescribeFrame(hQvl camera, Acquisition* acquisition)
{
    CapturedFrame& f = acquisition->frame;
    f.width = GetU32(camera, QVL_ROI_XLENGTH_SCALED);
    f.height = GetU32(camera, QVL_ROI_YLENGTH_SCALED);
    f.stride = GetU32(camera, QVL_BUF_DST_XLENGTH);
    f.format = GetU32(camera, QVL_DST_FORMAT);
    f.colour = GetU32(camera, QVL_CAM_SRC_COL);
    f.firstX = GetU32(camera, QVL_ROI_SRC_XOFFSET);
    f.firstY = GetU32(camera, QVL_ROI_SRC_YOFFSET);
    u32 lines = GetU32(camera, QVL_BUF_DST_YLENGTH);
    if (f.width == 0 || f.height == 0 || f.stride == 0 || lines < f.height) {
        std::fprintf(stderr, "grab: the channel reports no usable buffer geometry (%u x %u, line %u bytes)\n", f.width,
                     f.height, f.stride);
        return QVL_ERR_INTERNAL;
    }
    f.bytes.resize(size_t(f.stride) * f.height);
    ChooseCounterCheck(camera, acquisition);
    return QVL_OK;
}

eStat Apply(hQvl camera) { return QVL_ParameterSet(camera, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr); }

// Says that a ring of `count` buffers of the frame's size, refused by the
// library, does not fit in the machine's memory.
void SayRingTooLarge(const CapturedFrame& f, u32 count)
{
    const double ring = double(f.stride) * double(f.height) * count;
    std::fprintf(stderr,
                 "grab: a ring of %u buffers of %u x %u (%.1f GiB) does not fit in the machine's memory: use a "
                 "smaller -r or region\n",
                 count, f.width, f.height, ring / 1073741824.0);
}

// A second-family board's engine goes round the ring without waiting for
// grab: a buffer whose event waits longer than the ring lasts is written
// again, and its newer frame handed out twice. There grab's default ring
// rides out a busy machine's delays (256 frames: 2.5 s at 100 frames a
// second), within 256 MiB of frames and never shorter than elsewhere.
constexpr u32 kFreeRunningRing = 256;
constexpr double kFreeRunningRingBytes = 256.0 * 1024 * 1024;

u32 DefaultRing(hQvl camera, const CapturedFrame& f, u32 ring)
{
    if (BoardModel(camera).rfind("TW-KST-", 0) != 0) return ring;
    const double bytes = std::max(1.0, double(f.stride) * double(f.height));
    return std::max(ring, u32(std::min(double(kFreeRunningRing), kFreeRunningRingBytes / bytes)));
}

// The ring and the events; then an apply, so that the buffers exist and
// their geometry can be read before the start. The geometry is read with a
// ring of one buffer first, so that a ring the library refuses as too large
// for the machine's memory (before it allocates any) can be described.
eStat Configure(const GrabOptions& options, const GrabConfig& config, hQvl camera, Acquisition* acquisition)
{
    eStat status = QVL_OK;
    // -r, else the configuration's length, else grab's default for the board.
    const bool setRing = options.ringGiven || !config.SetsRing();
    u32 ring = setRing ? options.ring : GetU32(camera, QVL_ACQ_NUM_IMAGES);
    if ((status = SetU32(camera, QVL_ACQ_NUM_IMAGES, 1)) != QVL_OK ||
        (status = SetU32(camera, QVL_ACQ_CONTINUOUS, QVL_ENABLE)) != QVL_OK ||
        (status = SetU32(camera, QVL_INTRPT_SET, kEvents)) != QVL_OK ||
        (status = QVL_ParameterSet(camera, QVL_EVENT_CONTEXT, acquisition)) != QVL_OK ||
        (status = Apply(camera)) != QVL_OK || (status = DescribeFrame(camera, acquisition)) != QVL_OK)
        return status;
    if (!options.ringGiven && !config.SetsRing()) ring = DefaultRing(camera, acquisition->frame, ring);
    if (ring == 1) return QVL_OK;
    if ((status = SetU32(camera, QVL_ACQ_NUM_IMAGES, ring)) != QVL_OK) return status;
    if ((status = Apply(camera)) != QVL_OK) {
        if (status == QVL_ERR_MALLOC_FAILED) SayRingTooLarge(acquisition->frame, ring);
        return status;
    }
    return DescribeFrame(camera, acquisition);
}

// "frame" or "frames", for a count.
const char* FramesWord(uint64_t n) { return n == 1 ? "frame" : "frames"; }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The progress line: time, frames, the rate since the last line, losses.
struct Progress {
    Clock::time_point start;
    Clock::time_point shownAt;
    uint64_t shownFrames = 0;

    void Show(const Acquisition& a, Clock::time_point now)
    {
        const double interval = Seconds(now - shownAt);
        std::printf("  %7.1f s  %10llu frames  %9.1f frames/s  %llu lost  %llu overflows\n", Seconds(now - start),
                    (unsigned long long)a.delivered, double(a.delivered - shownFrames) / interval,
                    (unsigned long long)a.counters.Lost(), (unsigned long long)a.overflows);
        std::fflush(stdout);
        shownAt = now;
        shownFrames = a.delivered;
    }
};

void ReportTimeout(const GrabOptions& options, hQvl camera, const Acquisition& a)
{
    const char* why = CoaxpressCameraMissing(camera) ? "no camera is connected to the board's CoaXPress links"
                      : options.trigger              ? "is the camera running?"
                                                     : "is the camera running? (a triggered camera needs --trigger)";
    std::fprintf(stderr, "grab: no frame for %u ms after %llu of %u (DMA time-outs: %llu): %s\n", options.timeoutMs,
                 (unsigned long long)a.delivered, options.frames, (unsigned long long)a.timeouts, why);
}

// How long an interrupted run waits for its last frame: at most half a
// second, so that Ctrl-C ends grab within a second whatever the camera does.
std::chrono::milliseconds InterruptGrace(const GrabOptions& options)
{
    return std::chrono::milliseconds(std::min<u32>(options.timeoutMs, 500));
}

// Waits until every frame arrived, the callback failed, or no frame came
// for the time-out; prints a progress line every second.
eStat AwaitFrames(const GrabOptions& options, hQvl camera, Acquisition& a, Clock::time_point start)
{
    Progress progress{start, start, 0};
    uint64_t exposures = 0;
    Clock::time_point interrupted{};
    auto interruptedAt = [&] {
        if (interrupted == Clock::time_point{}) interrupted = Clock::now();
        return interrupted;
    };
    std::unique_lock<std::mutex> hold(a.lock);
    while (a.delivered < a.wanted && a.failure == QVL_OK) {
        // A software exposure once the frame of the one before has arrived.
        if (options.trigger && !g_interrupted && exposures <= a.delivered && exposures < a.wanted) {
            ++exposures;
            hold.unlock(); // the exposure's frame reaches the callback, which takes the lock
            eStat status = QVL_Acquire(camera, QVL_EXPOSE, nullptr);
            hold.lock();
            if (status != QVL_OK) return status;
        }
        a.changed.wait_for(hold, std::chrono::milliseconds(options.trigger ? 10 : 100));
        const Clock::time_point now = Clock::now();
        if (!options.quiet && now - progress.shownAt >= std::chrono::seconds(1) && a.delivered < a.wanted)
            progress.Show(a, now);
        if (g_interrupted) {
            // Ctrl-C ends the run with the next frame, or at once when none
            // comes soon: the time-out no longer applies.
            if (now - interruptedAt() > InterruptGrace(options)) {
                a.wanted = a.delivered;
                break;
            }
            continue;
        }
        if (a.delivered < a.wanted && now - a.lastFrame > std::chrono::milliseconds(options.timeoutMs)) {
            hold.unlock(); // the question goes to the board
            ReportTimeout(options, camera, a);
            hold.lock();
            return QVL_ERR_TIMEOUT;
        }
    }
    a.exposures = exposures;
    return a.failure;
}

// Says, as a guess, what a last line that is empty in every frame may mean:
// the board fills a frame up where the camera's data ends, but a dark scene
// (a lens cap) looks the same.
void RemarkEmptyEnds(const Acquisition& a)
{
    const CapturedFrame& f = a.frame;
    std::printf("grab: the last line of every frame is black: a dark scene, or a camera that sends less than the "
                "configuration (%u x %u, format 0x%X, %u-bit samples, colour 0x%X) asks for\n",
                f.width, f.height, f.format, a.counterSource.depth, f.colour);
}

// Why numbers read where the counter lies do not behave as a frame counter.
std::string NotACounter(const Acquisition& a, double seconds)
{
    const FrameCounterCheck& c = a.counters;
    char reason[160];
    if (c.Unreadable() != 0)
        std::snprintf(reason, sizeof reason, "%llu of %llu frames carry samples above 255 there",
                      (unsigned long long)c.Unreadable(), (unsigned long long)a.delivered);
    else if (c.Still())
        std::snprintf(reason, sizeof reason, "the number read is %u in every one of %llu frames", c.First(),
                      (unsigned long long)c.Frames());
    else
        std::snprintf(reason, sizeof reason, "the numbers read skip %llu frames in %.3f s, more than a camera sends",
                      (unsigned long long)c.Lost(), seconds);
    return reason;
}

// Whether the counters were read and behave as a frame counter.
bool CountersCount(const Acquisition& a, double seconds) { return a.checkCounters && a.counters.Counts(seconds); }

// The verdict on the frame counters; returns the exit status. Only numbers
// that behave as a frame counter are judged: a camera whose first samples
// hold none (any real scene) is said to be unchecked, never wrong.
int JudgeCounters(Acquisition& a, double seconds)
{
    const FrameCounterCheck& c = a.counters;
    if (a.delivered == 0) return kExitDone; // nothing to judge (an interrupted wait)
    if (a.emptyEnds == a.delivered) RemarkEmptyEnds(a);
    if (!a.checkCounters) {
        std::printf("grab: frame counters not checked: %s\n", a.uncheckedBecause.c_str());
        return kExitDone;
    }
    if (!CountersCount(a, seconds)) {
        std::printf("grab: frame counters not checked: the first samples hold no frame counter (%s)\n",
                    NotACounter(a, seconds).c_str());
        return kExitDone;
    }
    std::printf("grab: frame counters %u..%u: %llu lost, %llu repeated\n", c.First(), c.Last(),
                (unsigned long long)c.Lost(), (unsigned long long)c.Repeated());
    return c.Clean() ? kExitDone : kExitFramesLost;
}

int Summarise(Acquisition& a, double seconds)
{
    std::lock_guard<std::mutex> hold(a.lock);
    const CapturedFrame& f = a.frame;
    double rate = seconds > 0 ? double(a.delivered) / seconds : 0.0;
    std::printf("grab: %llu %s of %u x %u in %.3f s: %.1f frames/s, %.1f MB/s\n", (unsigned long long)a.delivered,
                FramesWord(a.delivered), f.width, f.height, seconds, rate, rate * double(f.stride) * f.height / 1e6);
    if (a.overflows != 0 || a.timeouts != 0)
        std::printf("grab: %llu FIFO overflow and %llu DMA time-out events\n", (unsigned long long)a.overflows,
                    (unsigned long long)a.timeouts);
    return JudgeCounters(a, seconds);
}

int Fail(const char* what, eStat status)
{
    char text[256] = "";
    QVL_ErrCodeDecode(text, status);
    std::fprintf(stderr, "grab: %s (status 0x%X %s)\n", what, status, text);
    return kExitFailure;
}

// Writes the last frame; returns the exit status to keep or a failure.
int WriteLastFrame(const GrabOptions& options, const Acquisition& a, int result)
{
    const CapturedFrame& frame = a.frame;
    if (!a.lastTaken) {
        std::fprintf(stderr, "grab: no frame arrived: nothing written to %s\n", options.output.c_str());
        return result;
    }
    Picture picture;
    std::string why;
    eStat status =
        options.outputKind == OutputKind::Raw ? eStat(QVL_OK) : MakePicture(frame, options.bayer, &picture, &why);
    if (status == QVL_OK) status = WriteFrameFile(frame, picture, options.outputKind, options.output, &why);
    if (status != QVL_OK) {
        std::fprintf(stderr, "grab: cannot write %s: %s\n", options.output.c_str(), why.c_str());
        return kExitFailure;
    }
    if (!options.quiet) std::printf("grab: last frame written to %s\n", options.output.c_str());
    return result;
}

// Frames of a format no image file takes are refused before acquiring.
bool Writable(const GrabOptions& options, const CapturedFrame& f)
{
    if (options.outputKind == OutputKind::Raw || PictureFormatKnown(f.format, f.colour)) return true;
    std::fprintf(stderr, "grab: frames of format 0x%X cannot be written to %s: use an output file ending in .raw\n",
                 f.format, options.output.c_str());
    return false;
}

int Acquire(const GrabOptions& options, hQvl camera, Acquisition& acquisition)
{
    if (!options.quiet)
        std::printf("grab: acquiring %u %s of %u x %u into a ring of %u buffers\n", options.frames,
                    FramesWord(options.frames), acquisition.frame.width, acquisition.frame.height,
                    GetU32(camera, QVL_ACQ_NUM_IMAGES));
    std::fflush(stdout); // seen at once where the output goes to a file
    Clock::time_point start = Clock::now();
    acquisition.lastFrame = start;
    eStat status = QVL_Acquire(camera, QVL_START, reinterpret_cast<void*>(&OnEvents));
    if (status == QVL_OK) status = AwaitFrames(options, camera, acquisition, start);
    double seconds = Seconds(Clock::now() - start);
    eStat stopped = QVL_Acquire(camera, QVL_ABORT, nullptr);
    if (status != QVL_OK) return Fail("acquisition failed", status);
    if (stopped != QVL_OK) return Fail("cannot stop the acquisition", stopped);
    if (g_interrupted)
        std::printf("grab: interrupted after %llu %s\n", (unsigned long long)acquisition.delivered,
                    FramesWord(acquisition.delivered));
    // A triggered camera numbers its frames from its first exposure: a
    // counter beyond the exposures sent came from a camera that runs free.
    if (options.trigger && CountersCount(acquisition, seconds) && acquisition.counters.Last() >= acquisition.exposures)
        std::printf("grab: frames arrive without exposures: the camera runs free and --trigger has no effect\n");
    const int judged = Summarise(acquisition, seconds);
    const int result = WriteLastFrame(options, acquisition, judged);
    return g_interrupted && result != kExitFailure ? kExitInterrupted : result;
}

// Ctrl-C ends the acquisition as its last frame, instead of the process.
void CatchInterrupt()
{
    g_interrupted = 0;
    struct sigaction action { };
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

int Run(const GrabOptions& options)
{
    ChooseMachine(options);
    GrabConfig config;
    std::string why;
    if (!config.Prepare(options, &why)) {
        std::fprintf(stderr, "grab: %s\n", why.c_str());
        return kExitFailure;
    }
    if (!OutputWritable(options.output, options.outputKind, &why)) {
        std::fprintf(stderr, "grab: cannot write %s: %s\n", options.output.c_str(), why.c_str());
        return kExitFailure;
    }
    hQvl camera = 0;
    if (!OpenChannel(options, config, &camera)) return kExitFailure;
    Acquisition acquisition;
    acquisition.wanted = options.frames;
    int result = kExitFailure;
    eStat status = Configure(options, config, camera, &acquisition);
    if (status != QVL_OK)
        Fail("cannot configure the channel", status);
    else if (Writable(options, acquisition.frame)) {
        CatchInterrupt();
        result = Acquire(options, camera, acquisition);
        signal(SIGINT, SIG_DFL);
    }
    QVL_Close(&camera);
    QVL_Destroy(&camera);
    return result;
}

} // namespace

int GrabMain(int argc, char** argv)
{
    GrabOptions options;
    int parsed = ParseGrabOptions(argc, argv, &options);
    if (parsed != 0) return parsed < 0 ? kExitDone : parsed;
    return Run(options);
}
