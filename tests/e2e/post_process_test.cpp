// Post-processing and the one-shot white balance through the core library:
// a Bayer camera whose red, green and blue sites hold fixed levels, captured
// as colour planes and balanced through the colour LUTs.
#include "e2e_fixture.h"

#include <algorithm>
#include <string>

#include "sim/board_family1_registers.h"

namespace e2e {
namespace {

using qvl::sim::CameraColour;
using qvl::sim::CameraScene;

// Output of an 8-bit LUT curve of gain and offset (gamma 100) for input x.
int CurveAt(const LutInfo& info, int x)
{
    const int v = (x - 128) * static_cast<int>(info.gain) / 100 + (static_cast<int>(info.offset) - 100) + 128;
    return std::clamp(v, static_cast<int>(info.min), static_cast<int>(info.max));
}

Scene LevelsScene(u32 r, u32 g, u32 b, u32 format)
{
    Scene s;
    s.camera = {64, 32, 8, CameraColour::Bayer};
    s.camera.scene = CameraScene::Levels;
    s.camera.levels[0] = r, s.camera.levels[1] = g, s.camera.levels[2] = b;
    s.colour = kBayerColour;
    s.format = format;
    s.ring = 2;
    return s;
}

class PostProcess : public EndToEnd {
protected:
    // Runs the white balance while another thread sends frames, as a
    // free-running camera would.
    eStat WhiteBalance(hQvl camera)
    {
        std::atomic<bool> done{false};
        std::thread frames([&] {
            while (!done) {
                Dma().PushFrame(0);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        eStat status = QVL_Acquire(camera, QVL_AUTO_WHITE_BALANCE, nullptr);
        done = true;
        frames.join();
        return status;
    }
    LutInfo Lut(hQvl camera, u32 colour)
    {
        LutInfo info{};
        info.colour = colour;
        EXPECT_EQ(QVL_ParameterGet(camera, QVL_LUT_INFO, &info), QVL_OK);
        return info;
    }
};

TEST_F(PostProcess, WhiteBalanceBringsRedGreenAndBlueWithinOneStep)
{
    struct Case {
        u32 r, g, b;
        u32 roiX, roiY; // an odd offset moves the colours of the buffer's first pixel
    };
    // Levels a gain of 0 to 200 percent can reach: none below half the mean.
    for (const Case& c :
         {Case{60, 120, 90, 0, 0}, Case{80, 100, 120, 1, 0}, Case{150, 110, 70, 0, 3}, Case{90, 200, 130, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + " at " +
                     std::to_string(c.roiX) + "," + std::to_string(c.roiY));
        Scene s = LevelsScene(c.r, c.g, c.b, QVL_DST_FORMAT_BAYER8);
        s.roiX = c.roiX, s.roiY = c.roiY;
        s.roiW = 48, s.roiH = 24;
        hQvl camera = 0;
        ASSERT_EQ(Open(0, &camera), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(Configure(camera, 0, s), QVL_OK) << ErrorLog::All();
        auto* regs = qvl::sim::RegistersOf(*machine_->Boards().at(0)->Family1());
        const uint64_t writes = regs->LutWrites();
        ASSERT_EQ(WhiteBalance(camera), QVL_OK) << ErrorLog::All();
        EXPECT_GT(regs->LutWrites(), writes) << "the balanced curves reach the board";
        EXPECT_EQ(Get(camera, QVL_STATUS), 0xC0025F01u) << "idle again";
        const int target = static_cast<int>((c.r + c.g + c.b) / 3);
        const u32 levels[3] = {c.r, c.g, c.b};
        for (u32 band = 0; band < 3; ++band) {
            const LutInfo info = Lut(camera, band);
            EXPECT_LE(std::abs(CurveAt(info, static_cast<int>(levels[band])) - target), 1)
                << "band " << band << " gain " << info.gain << " offset " << info.offset;
        }
        QVL_Close(&camera);
        QVL_Destroy(&camera);
        cameras_.clear();
    }
}

// The gains and offsets of the balance's formula, for the camera colour the
// client names: the mosaic's sites (red, green, green, blue from the top
// left) are read as that colour's red, green and blue.
TEST_F(PostProcess, WhiteBalanceGivesTheFormulasGainsOnEachBayerPhase)
{
    const int r = 60, g = 120, b = 90;
    struct Case {
        u32 colour;
        int red, green, blue; // what the balance measures
    } cases[] = {
        {0xC0021201u, r, g, b},           // RGGB: the mosaic as it is
        {0xC0021202u, g, (r + b) / 2, g}, // GRBG
        {0xC0021203u, g, (r + b) / 2, g}, // GBRG
        {0xC0021204u, b, g, r},           // BGGR
    };
    // Gain and offset for a measured m and a target t on the identity curve
    // of an 8-bit camera (n = 256, gamma 100): the curve reaches m at x = m,
    // and n (x / n)^1 is x itself.
    auto balanced = [](int m, int t) {
        const int y = m;
        const int gain = std::clamp(t * 100 / y, 0, 200);
        const int offset = std::clamp((128 * t / y - 128) + 100, 0, 200);
        return std::pair{gain, offset};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.colour);
        Scene s = LevelsScene(r, g, b, QVL_DST_FORMAT_BAYER8);
        s.colour = c.colour;
        s.roiY = 2; // the frame counter's line is not measured
        hQvl camera = 0;
        ASSERT_EQ(Open(0, &camera), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(Configure(camera, 0, s), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(WhiteBalance(camera), QVL_OK) << ErrorLog::All();
        const int measured[3] = {c.red, c.green, c.blue};
        const int target = (c.red + c.green + c.blue) / 3;
        for (u32 band = 0; band < 3; ++band) {
            const LutInfo info = Lut(camera, band);
            const auto [gain, offset] =
                measured[band] == target ? std::pair{100, 100} : balanced(measured[band], target);
            EXPECT_EQ(info.gain, u32(gain)) << "band " << band;
            EXPECT_EQ(info.offset, u32(offset)) << "band " << band;
        }
        QVL_Close(&camera);
        QVL_Destroy(&camera);
        cameras_.clear();
    }
}

TEST_F(PostProcess, WhiteBalanceGainsStopAtTwoHundredPercent)
{
    Scene s = LevelsScene(200, 97, 31, QVL_DST_FORMAT_BAYER8);
    hQvl camera = 0;
    ASSERT_EQ(Open(0, &camera), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Configure(camera, 0, s), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(WhiteBalance(camera), QVL_OK) << ErrorLog::All();
    const LutInfo dark = Lut(camera, 2);
    EXPECT_EQ(dark.gain, 200u);
    EXPECT_EQ(dark.offset, 200u);
    EXPECT_EQ(Lut(camera, 0).gain, 54u); // 109 x 100 / 200
}

TEST_F(PostProcess, WhiteBalanceOfAGreySceneChangesNoLut)
{
    Scene s = LevelsScene(100, 100, 100, QVL_DST_FORMAT_BAYER8);
    hQvl camera = 0;
    ASSERT_EQ(Open(0, &camera), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Configure(camera, 0, s), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(WhiteBalance(camera), QVL_OK) << ErrorLog::All();
    for (u32 band = 0; band < 3; ++band) {
        const LutInfo info = Lut(camera, band);
        EXPECT_EQ(info.gain, 100u) << band;
        EXPECT_EQ(info.offset, 100u) << band;
    }
}

TEST_F(PostProcess, WhiteBalanceRefusesAMonoCameraAndAnImageThatNeverComes)
{
    Scene mono;
    hQvl camera = 0;
    ASSERT_EQ(Open(0, &camera), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Configure(camera, 0, mono), QVL_OK) << ErrorLog::All();
    EXPECT_EQ(QVL_Acquire(camera, QVL_AUTO_WHITE_BALANCE, nullptr), QVL_ERR_NOT_SUPPORTED);
    EXPECT_NE(ErrorLog::All().find("requires a Bayer camera source"), std::string::npos) << ErrorLog::All();

    // No frame comes: the wait ends on the platform clock, the engine idle.
    ASSERT_EQ(Configure(camera, 0, LevelsScene(10, 20, 30, QVL_DST_FORMAT_BAYER8)), QVL_OK) << ErrorLog::All();
    QvlClockUseManual(QvlClockNowMs());
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            QvlClockAdvance(100);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    eStat status = QVL_Acquire(camera, QVL_AUTO_WHITE_BALANCE, nullptr);
    done = true;
    ticker.join();
    QvlClockUseReal();
    EXPECT_EQ(status, QVL_ERR_TIMEOUT);
    EXPECT_NE(ErrorLog::All().find("received no image"), std::string::npos) << ErrorLog::All();
    EXPECT_EQ(Get(camera, QVL_STATUS), 0xC0025F01u);
}

// The buffer handed out holds the region as red, green and blue planes,
// demosaiced once: a second hand-out of the same fill gives it unchanged.
TEST_F(PostProcess, ABayerCameraIsDeliveredAsColourPlanesOnce)
{
    Scene s = LevelsScene(60, 120, 90, QVL_DST_FORMAT_RGB8_PLANAR);
    s.camera.height = 30; // the mosaic of an 8-bit camera fills a third of the buffer's lines
    s.continuous = false;
    Recorder& r = NewRecorder();
    r.takeBuffers = false;
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    Dma().PushFrame(0);
    ASSERT_TRUE(r.AwaitEvent(QVL_INTRPT_BUFFER_READY)) << ErrorLog::All();
    tQvlBufferEntry first{}, second{};
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_GET, &first), QVL_OK) << ErrorLog::All();
    const u32 stride = r.stride, w = s.Width(), h = s.Height();
    ASSERT_GE(stride, 3 * w);
    const auto* bytes = static_cast<const uint8_t*>(first.pAddress);
    // The planes stream through the region's lines of 3 w bytes each; the
    // first line of each plane is left out (the frame counter's pixels).
    auto planeByte = [&](u32 plane, u32 k) {
        const size_t at = size_t(plane) * w * h + k;
        return bytes[at / (3 * w) * stride + at % (3 * w)];
    };
    const uint8_t levels[3] = {60, 120, 90};
    for (u32 plane = 0; plane < 3; ++plane)
        for (u32 k = 2 * w; k < w * h; ++k) ASSERT_EQ(planeByte(plane, k), levels[plane]) << plane << " " << k;
    const std::vector<uint8_t> once(bytes, bytes + size_t(stride) * h);
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_GET, &second), QVL_OK) << ErrorLog::All();
    EXPECT_EQ(second.pAddress, first.pAddress);
    EXPECT_TRUE(std::equal(once.begin(), once.end(), bytes)) << "post-processed once";
}

// Every line of the mosaic lands, whatever the camera's height: the last
// lines of the planes are demosaiced from the camera's last lines, as the
// others are (uniform levels give uniform planes).
TEST_F(PostProcess, EveryMosaicLineReachesThePlanes)
{
    for (u32 bits : {8u, 12u}) {
        for (u32 height : {479u, 480u, 481u}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << height << " lines");
            const u32 shift = bits - 8;
            Scene s = LevelsScene(60u << shift, 120u << shift, 90u << shift, QVL_DST_FORMAT_RGB8_PLANAR);
            s.camera.bits = bits;
            s.camera.height = height;
            s.continuous = false;
            Recorder& r = NewRecorder();
            r.takeBuffers = false;
            ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
            ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
            Dma().PushFrame(0);
            ASSERT_TRUE(r.AwaitEvent(QVL_INTRPT_BUFFER_READY)) << ErrorLog::All();
            tQvlBufferEntry entry{};
            ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_GET, &entry), QVL_OK) << ErrorLog::All();
            const u32 stride = r.stride, w = s.Width(), h = s.Height();
            ASSERT_EQ(h, height);
            const auto* bytes = static_cast<const uint8_t*>(entry.pAddress);
            auto planeByte = [&](u32 plane, u32 k) {
                const size_t at = size_t(plane) * w * h + k;
                return bytes[at / (3 * w) * stride + at % (3 * w)];
            };
            const uint8_t levels[3] = {60, 120, 90};
            for (u32 plane = 0; plane < 3; ++plane) {
                const uint8_t level = planeByte(plane, 2 * w);
                if (bits == 8) {
                    EXPECT_EQ(level, levels[plane]);
                }
                for (u32 k = 2 * w; k < w * h; ++k)
                    ASSERT_EQ(planeByte(plane, k), level) << "plane " << plane << " line " << k / w;
            }
            QVL_Acquire(r.camera, QVL_ABORT, nullptr);
            QVL_Close(&r.camera);
            QVL_Destroy(&r.camera);
            cameras_.clear();
        }
    }
}

// A camera sending one field of each frame: the field's lines are spread
// over the buffer, each twice (the fixed second field: parity 1, first and
// last line once; the first field: parity 0).
TEST_F(PostProcess, ASingleFieldIsSpreadOverTheFrame)
{
    struct Case {
        u32 type; // QVL_ACQ_TYPE
        u32 parity;
    };
    for (const Case& c : {Case{QVL_ACQ_TYPE + 0x0B, 1}, Case{QVL_ACQ_TYPE + 0x0C, 0}}) {
        SCOPED_TRACE(c.parity);
        Scene s;
        s.continuous = false;
        Recorder& r = NewRecorder();
        r.takeBuffers = false;
        ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
        ASSERT_EQ(Set(r.camera, QVL_CAM_FORMAT, QVL_CAM_FORMAT + 1), QVL_OK) << ErrorLog::All(); // interlaced
        ASSERT_EQ(Set(r.camera, QVL_ACQ_TYPE, c.type), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr), QVL_OK) << ErrorLog::All();
        const u32 frame = Dma().CameraOf(0).FramesSent();
        ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
        Dma().PushFrame(0);
        ASSERT_TRUE(r.AwaitEvent(QVL_INTRPT_BUFFER_READY)) << ErrorLog::All();
        tQvlBufferEntry entry{};
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_GET, &entry), QVL_OK) << ErrorLog::All();
        const auto* bytes = static_cast<const uint8_t*>(entry.pAddress);
        const u32 stride = Get(r.camera, QVL_BUF_DST_XLENGTH), m = Get(r.camera, QVL_BUF_DST_YLENGTH), n = m / 2;
        ASSERT_GE(m, 4u);
        // Field line k is a camera line of the field's parity p; line 0 of
        // the buffer is always field line 0.
        const u32 x = 8;
        auto cameraLine = [&](u32 line) { return qvl::sim::Camera::PatternSample(s.camera, x, line, 0, frame); };
        const u32 p = bytes[x] == cameraLine(0) ? 0 : 1;
        ASSERT_EQ(bytes[x], cameraLine(p));
        for (u32 line = 0; line < m; ++line) {
            u32 k = line / 2; // parity 0: each field line twice
            if (c.parity == 1) k = line == 0 ? 0 : line == m - 1 ? n - 1 : (line + 1) / 2;
            EXPECT_EQ(bytes[size_t(line) * stride + x], cameraLine(2 * k + p)) << "line " << line;
        }
        QVL_Acquire(r.camera, QVL_ABORT, nullptr);
        QVL_Close(&r.camera);
        QVL_Destroy(&r.camera);
        cameras_.clear();
    }
}

} // namespace
} // namespace e2e
