// An application's view of the simulated machine: cameras opened through the
// core library on a first-family board, an event recorder that takes and
// checks every buffer the way a client's callback does, and the machine's
// cameras driven frame by frame so that every outcome is deterministic.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clock_ticker.h"
#include "corelib_open.h"
#include "platform_clock.h"
#include "qvl.h"
#include "qvl_width.h"
#include "sim/board_dma.h"
#include "sim/faults.h"
#include "sim/machine.h"
#include "sim_boot.h"

namespace e2e {

// Board-type word of the Dogwood PE4 (PCI Express, 64-bit DMA addresses).
constexpr u32 kDogwoodPe4 = 0xC001F008u;
constexpr u32 kMonoColour = 1;
constexpr u32 kBayerColour = 0xC0021201u; // first pixel green, red line
constexpr u32 kAutoRestartOnOverflow = 0xC0029F04u;

inline const char* kMachine = "[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n";

// Bounds for waits on the event thread: only reached when something is
// broken, so they are generous.
constexpr auto kEventWait = std::chrono::seconds(10);

// The record of QVL_LUT_INFO as the board library reads it.
struct LutInfo {
    u32 lut, colour, tap, offset, gain, gamma, min, max;
    u16* table;
};
static_assert(sizeof(LutInfo) == QVL_BY_WIDTH(40, 36));

// The camera of a channel and the region and format the channel captures.
struct Scene {
    qvl::sim::CameraConfig camera{64, 32, 8, qvl::sim::CameraColour::Mono};
    u32 colour = kMonoColour;                   // QVL_CAM_SRC_COL
    u32 format = QVL_DST_FORMAT_MONO8;          // QVL_DST_FORMAT
    u32 roiX = 0, roiY = 0, roiW = 0, roiH = 0; // 0 width/height: the whole frame
    u32 ring = 4;                               // QVL_ACQ_NUM_IMAGES
    bool continuous = true;

    u32 Width() const { return roiW != 0 ? roiW : camera.width - roiX; }
    u32 Height() const { return roiH != 0 ? roiH : camera.height - roiY; }
    u32 BytesPerSample() const { return camera.bits <= 8 ? 1 : 2; }
    u32 Samples() const { return camera.colour == qvl::sim::CameraColour::Rgb ? 3 : 1; }
    u32 LineBytes() const { return Width() * Samples() * BytesPerSample(); }
};

// The channel's settings for a scene: camera, region, format and ring.
inline std::vector<std::pair<eParam, u32>> SceneSettings(const Scene& s)
{
    return {
        {QVL_CAM_SRC_COL, s.colour},
        {QVL_CAM_SRC_DEPTH, s.camera.bits},
        {QVL_CAM_ACTIVE_XLENGTH, s.camera.width},
        {QVL_CAM_ACTIVE_YLENGTH, s.camera.height},
        {QVL_ROI_SRC_XOFFSET, s.roiX},
        {QVL_ROI_SRC_YOFFSET, s.roiY},
        {QVL_ROI_XLENGTH, s.Width()},
        {QVL_ROI_YLENGTH, s.Height()},
        {QVL_DST_FORMAT, s.format},
        {QVL_ACQ_NUM_IMAGES, s.ring},
        {QVL_ACQ_CONTINUOUS, s.continuous ? QVL_ENABLE : QVL_DISABLE},
    };
}

// Compares a delivered frame with the camera's pattern for frame number f:
// pixel (x, y) of the buffer is pixel (roiX + x, roiY + y) of the camera, and
// the camera's first four bytes carry f. Returns "" or the first difference.
inline std::string FrameDifference(const Scene& s, const uint8_t* buffer, u32 stride, u32 f)
{
    const u32 bytes = s.BytesPerSample(), samples = s.Samples();
    for (u32 y = 0; y < s.Height(); ++y) {
        const uint8_t* line = buffer + size_t(y) * stride;
        for (u32 x = 0; x < s.Width(); ++x)
            for (u32 c = 0; c < samples; ++c) {
                u32 cx = s.roiX + x, cy = s.roiY + y;
                size_t cameraByte = (size_t(cy) * s.camera.width + cx) * samples * bytes + c * bytes;
                const uint8_t* at = line + (size_t(x) * samples + c) * bytes;
                for (u32 b = 0; b < bytes; ++b) {
                    u32 want = cameraByte + b < 4
                                   ? (f >> (8 * (cameraByte + b))) & 0xFF
                                   : (qvl::sim::Camera::PatternSample(s.camera, cx, cy, c, f) >> (8 * b)) & 0xFF;
                    if (at[b] != want)
                        return "frame " + std::to_string(f) + " pixel (" + std::to_string(x) + ", " +
                               std::to_string(y) + ") sample " + std::to_string(c) + " byte " + std::to_string(b) +
                               ": " + std::to_string(at[b]) + " instead of " + std::to_string(want);
                }
            }
    }
    return {};
}

// What a client's callback saw: every event mask, and every buffer it took,
// checked against the camera's pattern, before it gave the buffer back.
struct Recorder {
    hQvl camera = 0;
    Scene setup;
    u32 stride = 0;
    u32 firstFrame = 0; // camera frame number of the first buffer expected
    std::atomic<bool> release{true};
    std::atomic<bool> takeBuffers{true};    // false: only record the event masks
    std::atomic<bool> followCounter{false}; // true: frames may be skipped, never repeated
    u32 lastCounter = 0;
    // Called after each buffer is checked and released; may act on the camera.
    std::function<void(Recorder&)> afterBuffer;
    // Called with each event mask before anything else is done with it.
    std::function<void(Recorder&, u32 events)> beforeEvents;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<u32> masks;
    std::vector<void*> addresses;
    std::vector<void*> contexts;
    std::vector<u32> frames;           // the camera frame number of each buffer taken
    std::vector<std::string> problems; // content and status failures
    std::vector<eStat> actions;        // results of what afterBuffer did
    u32 buffers = 0;

    static void Callback(hQvl handle, u32 events, void* context)
    {
        static_cast<Recorder*>(context)->OnEvents(handle, events);
    }

    void OnEvents(hQvl handle, u32 events)
    {
        if (beforeEvents) beforeEvents(*this, events);
        {
            std::lock_guard<std::mutex> hold(lock);
            masks.push_back(events);
            if (handle != camera) problems.push_back("callback handle " + std::to_string(handle));
        }
        if ((events & QVL_INTRPT_BUFFER_READY) != 0 && takeBuffers) TakeBuffer();
        changed.notify_all();
    }

    void TakeBuffer()
    {
        tQvlBufferEntry entry{};
        eStat status = QVL_Acquire(camera, QVL_BUFFER_GET, &entry);
        std::unique_lock<std::mutex> hold(lock);
        if (status != QVL_OK || entry.pAddress == nullptr) {
            problems.push_back("QVL_BUFFER_GET: " + std::to_string(status));
            return;
        }
        const auto* pixels = static_cast<const uint8_t*>(entry.pAddress);
        u32 frame = firstFrame + buffers;
        if (followCounter) {
            // The frame carries its own number: it must be newer than the last.
            frame = u32(pixels[0]) | u32(pixels[1]) << 8 | u32(pixels[2]) << 16 | u32(pixels[3]) << 24;
            if (buffers != 0 && frame - lastCounter - 1 >= 0x80000000u)
                problems.push_back("frame " + std::to_string(frame) + " after " + std::to_string(lastCounter));
            lastCounter = frame;
        }
        std::string difference = FrameDifference(setup, pixels, stride, frame);
        if (!difference.empty()) problems.push_back(difference);
        addresses.push_back(entry.pAddress);
        contexts.push_back(entry.pContext);
        frames.push_back(frame);
        ++buffers;
        hold.unlock();
        if (release && (status = QVL_Acquire(camera, QVL_BUFFER_RELEASE, nullptr)) != QVL_OK) {
            std::lock_guard<std::mutex> again(lock);
            problems.push_back("QVL_BUFFER_RELEASE: " + std::to_string(status));
        }
        if (afterBuffer) afterBuffer(*this);
    }

    // Waits until the callback has taken count buffers; false on the bound.
    bool AwaitBuffers(u32 count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kEventWait, [&] { return buffers >= count; });
    }
    // The event masks so far with any of bits (MasksWithHeld: the lock held).
    u32 MasksWithHeld(u32 bits) const
    {
        u32 n = 0;
        for (u32 m : masks) n += (m & bits) != 0 ? 1 : 0;
        return n;
    }
    u32 MasksWith(u32 bits)
    {
        std::lock_guard<std::mutex> hold(lock);
        return MasksWithHeld(bits);
    }
    // Waits until count event masks with any of bits arrived; false on the bound.
    bool AwaitMasks(u32 bits, u32 count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kEventWait, [&] { return MasksWithHeld(bits) >= count; });
    }
    bool AwaitEvent(u32 bits) { return AwaitMasks(bits, 1); }
    bool AwaitActions(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kEventWait, [&] { return actions.size() >= count; });
    }
    void AddAction(eStat status)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            actions.push_back(status);
        }
        changed.notify_all();
    }
    u32 Buffers()
    {
        std::lock_guard<std::mutex> hold(lock);
        return buffers;
    }
    std::vector<std::string> Problems()
    {
        std::lock_guard<std::mutex> hold(lock);
        return problems;
    }
};

// The verdict on a stream of frames: every frame reached the client once,
// whole and in order (lost, repeated or torn frames show as content that is
// not the camera's frame of that number), and the buffers came round the
// ring in turn.
inline void ExpectEveryFrameOnceRoundTheRing(Recorder& r, u32 frames, u32 ring)
{
    std::vector<std::string> problems = r.Problems();
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
    EXPECT_EQ(r.Buffers(), frames);
    std::lock_guard<std::mutex> hold(r.lock);
    for (u32 k = ring; k < r.addresses.size(); ++k)
        if (r.addresses[k] != r.addresses[k - ring]) FAIL() << "buffer " << k << " is not the ring's " << k % ring;
}

// Holds the machine's interrupts for its lifetime (a busy machine).
struct InterruptsHeld {
    InterruptsHeld() { qvl::sim::HoldInterrupts(); }
    ~InterruptsHeld() { qvl::sim::LetInterruptsGo(); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// The messages of the error handler given to every camera.
class ErrorLog {
public:
    static void Handler(const char* function, eStat code, const char* message)
    {
        std::lock_guard<std::mutex> hold(lock_);
        all_ +=
            std::string(function ? function : "") + " " + std::to_string(code) + ": " + (message ? message : "") + "\n";
    }
    static std::string All()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return all_;
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> hold(lock_);
        all_.clear();
    }

private:
    static inline std::mutex lock_;
    static inline std::string all_;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        ErrorLog::Clear();
        ASSERT_TRUE(qvltest::Booted(MachineText()));
        machine_ = qvl::sim::Current();
    }
    void TearDown() override
    {
        for (hQvl& camera : cameras_)
            if (camera != 0) {
                QVL_Acquire(camera, QVL_ABORT, nullptr);
                QVL_Close(&camera);
                QVL_Destroy(&camera);
            }
        if (machine_ != nullptr) {
            std::vector<std::string> faults = Dma().Faults();
            EXPECT_TRUE(faults.empty()) << faults.front();
        }
        machine_.reset();
        qvl::sim::Shutdown();
        unsetenv("QVL_LIBRARY_PATH");
    }

    qvl::sim::BoardDma& Dma() { return *qvl::sim::BoardDma::Of(*machine_->Boards().at(0)); }
    // The machine a test boots, and the board-type word its opens name.
    virtual std::string MachineText() const { return kMachine; }
    virtual u32 BoardType() const { return kDogwoodPe4; }

    // Opens a channel for acquisition only. The board's design load waits
    // on the platform clock: a manual clock moved by a helper thread lets
    // those waits pass at once; acquisition then runs on the real clock.
    // create makes the camera (an application library's create may stand in
    // for the core's).
    eStat Open(u32 channel, hQvl* camera, eStat (*create)(hQvl*, tQvlErrHandler) = QVL_Create)
    {
        EXPECT_EQ(create(camera, ErrorLog::Handler), QVL_OK);
        cameras_.push_back(*camera);
        EXPECT_TRUE(qvltest::SetOpenWords(*camera, BoardType(), qvltest::ChannelWord(channel), QVL_MODE_ACQ_ONLY));
        return qvltest::OpenTicking(*camera);
    }

    static eStat Set(hQvl camera, eParam param, u32 value) { return QVL_ParameterSet(camera, param, &value); }
    static u32 Get(hQvl camera, eParam param)
    {
        u32 value = 0;
        EXPECT_EQ(QVL_ParameterGet(camera, param, &value), QVL_OK) << std::hex << param;
        return value;
    }

    // Sets the channel's camera, region, format and ring, and the simulated
    // camera to match; applies.
    eStat Configure(hQvl camera, u32 channel, const Scene& s)
    {
        Dma().CameraOf(channel).Configure(s.camera);
        for (const auto& [param, value] : SceneSettings(s)) {
            eStat status = Set(camera, param, value);
            if (status != QVL_OK) return status;
        }
        return QVL_ParameterSet(camera, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr);
    }

    // Opens channel A, configures it and readies a recorder for it.
    void OpenConfigured(const Scene& s, Recorder& recorder, u32 channel = 0)
    {
        ASSERT_EQ(Open(channel, &recorder.camera), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(Configure(recorder.camera, channel, s), QVL_OK) << ErrorLog::All();
        recorder.setup = s;
        recorder.stride = Get(recorder.camera, QVL_BUF_DST_XLENGTH);
        recorder.firstFrame = Dma().CameraOf(channel).FramesSent();
        ASSERT_GE(recorder.stride, s.LineBytes());
        ASSERT_EQ(QVL_ParameterSet(recorder.camera, QVL_EVENT_CONTEXT, &recorder), QVL_OK);
    }

    eStat Start(Recorder& recorder)
    {
        return QVL_Acquire(recorder.camera, QVL_START, reinterpret_cast<void*>(&Recorder::Callback));
    }

    // Sends count frames, each after the callback has dealt with the one
    // before; true when every frame reached the callback.
    bool Stream(Recorder& recorder, u32 count, u32 channel = 0)
    {
        for (u32 i = 0; i < count; ++i) {
            u32 before = recorder.Buffers();
            Dma().PushFrame(channel);
            if (!recorder.AwaitBuffers(before + 1)) return false;
        }
        return true;
    }

    // A recorder that outlives the test's cameras: events may still arrive
    // until the tear-down has closed them.
    Recorder& NewRecorder() { return *recorders_.emplace_back(std::make_unique<Recorder>()); }

    std::shared_ptr<qvl::sim::Machine> machine_;
    std::vector<hQvl> cameras_;
    std::vector<std::unique_ptr<Recorder>> recorders_;
};

} // namespace e2e
