// Continuous and single-shot acquisition through the core library, into the
// library's buffers and the caller's, for regions and pixel formats; every
// frame's content is checked against the camera's pattern.
#include "e2e_fixture.h"

#include <cstdlib>
#include <memory>

namespace e2e {
namespace {

using qvl::sim::BoardDma;
using qvl::sim::CameraColour;

class Acquisition : public EndToEnd { };

TEST_F(Acquisition, ContinuousIntoLibraryBuffersDeliversEveryFrameInOrder)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    // Streaming 3 * ring + 1 frames walks the ring three whole times and one buffer more; with a
    // ring of 4 that gives 13 addresses, and index 12 is checked against 8, which was checked
    // against 4, and so on back to 0.
    ASSERT_TRUE(Stream(r, 3 * s.ring + 1)) << ErrorLog::All();
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
    // The ring is walked in order and wraps: buffer k and k + ring are one.
    std::lock_guard<std::mutex> hold(r.lock);
    // The recorder's vectors are read under its lock. The first loop proves the wrap. The second
    // loop only proves that no other buffer of the first round shares buffer 0's address.
    for (size_t k = s.ring; k < r.addresses.size(); ++k) EXPECT_EQ(r.addresses[k], r.addresses[k - s.ring]) << k;
    for (size_t k = 1; k < s.ring; ++k) EXPECT_NE(r.addresses[k], r.addresses[0]) << k;
}

TEST_F(Acquisition, ContinuousIntoCallerBuffers)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_EQ(Open(0, &r.camera), QVL_OK) << ErrorLog::All();
    const u32 stride = s.LineBytes() + 64; // a caller's line may be longer than the region's
    std::vector<std::unique_ptr<uint8_t, decltype(&std::free)>> memory;
    std::vector<tQvlBufferEntry> entries;
    // Each buffer gets its own context address from this array, so the ring here may hold at most
    // four buffers.
    static int contexts[4];
    for (u32 b = 0; b < s.ring; ++b) {
        // The size is rounded up to whole 4096-byte pages and is always larger than stride *
        // height; 8192 bytes of lines give 12288. It is a multiple of the alignment, as
        // aligned_alloc requires.
        memory.emplace_back(static_cast<uint8_t*>(std::aligned_alloc(4096, 4096 * ((stride * s.Height()) / 4096 + 1))),
                            &std::free);
        entries.push_back({memory.back().get(), &contexts[b]});
    }
    // The null entry marks the end of the list handed to QVL_DST_PTRS_VIRT, since no count is
    // passed.
    entries.push_back({nullptr, nullptr});
    ASSERT_EQ(Set(r.camera, QVL_DST_PTR_TYPE, QVL_DST_PTR_USER_VIRT), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_DST_PTRS_VIRT, entries.data()), QVL_OK) << ErrorLog::All();
    // The padded stride is given as the destination line length, so the library writes each line
    // at that pitch within the caller's memory.
    ASSERT_EQ(Set(r.camera, QVL_BUF_DST_XLENGTH, stride), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Set(r.camera, QVL_BUF_DST_YLENGTH, s.Height()), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Configure(r.camera, 0, s), QVL_OK) << ErrorLog::All();
    // Without OpenConfigured the recorder is filled by hand. Its setup and stride are what frames
    // are checked against, and firstFrame is the camera's count so far, so the first delivered
    // frame is compared with the right pattern.
    r.setup = s;
    r.stride = stride;
    r.firstFrame = Dma().CameraOf(0).FramesSent();
    ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_EVENT_CONTEXT, &r), QVL_OK);
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(Stream(r, 2 * s.ring)) << ErrorLog::All();
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
    // The caller's own entries come back, address and context.
    std::lock_guard<std::mutex> hold(r.lock);
    for (size_t k = 0; k < r.addresses.size(); ++k) {
        // Delivery order maps onto the entry list modulo the ring; with 2 * ring frames every
        // entry comes back twice.
        EXPECT_EQ(r.addresses[k], entries[k % s.ring].pAddress) << k;
        EXPECT_EQ(r.contexts[k], entries[k % s.ring].pContext) << k;
    }
}

TEST_F(Acquisition, SingleShotFillsTheRingOnceAndARestartFillsItAgain)
{
    Scene s;
    s.continuous = false;
    s.ring = 2;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    // Exactly one pass over the ring: in single-shot mode no further buffer is programmed after
    // the last.
    ASSERT_TRUE(Stream(r, s.ring)) << ErrorLog::All();
    // The program ended with the last buffer: the next frame finds the engine stopped.
    EXPECT_EQ(Dma().PushFrame(0), BoardDma::FrameOutcome::Lost);
    EXPECT_EQ(Get(r.camera, QVL_STATUS), 0xC0025F01u); // idle again
    {
        std::lock_guard<std::mutex> hold(r.lock);
        r.firstFrame += 1; // the camera's numbers go on after the lost frame
    }
    // A restart needs the callback again, passed as an untyped pointer like the start's.
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_RESTART, reinterpret_cast<void*>(&Recorder::Callback)), QVL_OK)
        << ErrorLog::All();
    // The buffer count is taken before the push, so the wait proves that this one frame was
    // delivered after the restart.
    u32 before = r.Buffers();
    Dma().PushFrame(0);
    ASSERT_TRUE(r.AwaitBuffers(before + 1));
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
}

struct FormatCase {
    const char* name;
    Scene setup;
};

// All other Scene fields keep their defaults, so each case differs only in camera, colour and
// destination format.
Scene Format(qvl::sim::CameraConfig camera, u32 colour, u32 format)
{
    Scene s;
    s.camera = camera;
    s.colour = colour;
    s.format = format;
    return s;
}

Scene Region(u32 x, u32 y, u32 w, u32 h)
{
    Scene s;
    // Every region case crops the same 96 by 40 mono 8-bit camera.
    s.camera = {96, 40, 8, CameraColour::Mono};
    s.roiX = x, s.roiY = y, s.roiW = w, s.roiH = h;
    return s;
}

// Lets googletest print a case by its name rather than by its bytes.
inline void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class Geometries : public EndToEnd, public ::testing::WithParamInterface<FormatCase> { };

TEST_P(Geometries, EveryFrameHoldsTheCamerasPattern)
{
    const Scene& s = GetParam().setup;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    // Two frames beyond the ring make every geometry wrap at least once.
    ASSERT_TRUE(Stream(r, s.ring + 2)) << ErrorLog::All();
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
}

const FormatCase kGeometries[] = {
    {"Mono8", Format({64, 32, 8, CameraColour::Mono}, kMonoColour, QVL_DST_FORMAT_MONO8)},
    {"Mono12IntoMono16", Format({64, 32, 12, CameraColour::Mono}, kMonoColour, QVL_DST_FORMAT_MONO16)},
    {"Mono16", Format({64, 32, 16, CameraColour::Mono}, kMonoColour, QVL_DST_FORMAT_MONO16)},
    {"Bayer8", Format({64, 32, 8, CameraColour::Bayer}, kBayerColour, QVL_DST_FORMAT_BAYER8)},
    {"Bayer12", Format({64, 32, 12, CameraColour::Bayer}, kBayerColour, QVL_DST_FORMAT_BAYER12)},
    {"RegionAtTheOrigin", Region(0, 0, 48, 20)},
    {"RegionOffsetInBothDirections", Region(16, 8, 64, 24)},
    {"RegionToTheFarCorner", Region(32, 16, 0, 0)},
    {"OddRegionWidth", Region(8, 3, 40, 17)},
};

// Each instance is named after its case, so the names must be unique and valid test-name
// characters.
INSTANTIATE_TEST_SUITE_P(Formats, Geometries, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
