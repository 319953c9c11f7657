// Delivery in the application's format: pass-through while the formats
// agree, conversion into every format the conversion library offers, a list
// set again while acquiring, two channels of one board, a buffer the library
// does not know, and the geometry answers.
#include <set>

#include "applib_fixture.h"
#include "formats.h"

namespace applib_test {
namespace {

using qvl::sim::CameraColour;

// A 64 by 32 Bayer camera captured at 8 bits per pixel; the other tests start from it or from a
// default mono Scene.
Scene BayerScene()
{
    Scene s;
    s.camera = {64, 32, 8, CameraColour::Bayer};
    s.colour = e2e::kBayerColour;
    s.format = QVL_DST_FORMAT_BAYER8;
    return s;
}

u32 UserLine(const Scene& s, u32 userFormat)
{
    // Returns 0 for a format without a line size, after failing the test through EXPECT.
    u32 line = 0;
    EXPECT_TRUE(qva::LineBytes(userFormat, s.Width(), &line));
    return line;
}

class Delivering : public AppLib { };

TEST_F(Delivering, PassesThroughWhileTheFormatsAgree)
{
    struct Case {
        const char* name;
        Scene scene;
        u32 userFormat; // 0: never set
    };
    Scene mono;
    // The second case sets user format 0x01, the number used as the mono capture format in the
    // reference conversions below, so no conversion is needed.
    const Case cases[] = {{"mono, no user format", mono, 0},
                          {"mono, user format mono", mono, 0x01},
                          {"Bayer, no user format", BayerScene(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hQvl camera = 0;
        ASSERT_NO_FATAL_FAILURE(OpenQva(0, c.scene, &camera));
        // Sized for the captured image, since the frame passes through unconverted.
        UserBuffers buffers(3, size_t(c.scene.LineBytes()) * c.scene.Height());
        Deliveries& d = NewDeliveries();
        d.bytes = size_t(c.scene.LineBytes()) * c.scene.Height();
        // The application's own buffers: it gives the board their geometry.
        ASSERT_EQ(Set(camera, QVL_BUF_DST_XLENGTH, c.scene.LineBytes()), QVL_OK);
        ASSERT_EQ(Set(camera, QVL_BUF_DST_YLENGTH, c.scene.Height()), QVL_OK);
        ASSERT_EQ(StartInto(camera, c.userFormat, buffers, d), QVL_OK) << e2e::ErrorLog::All();
        // Four frames into a ring of three: the fourth wraps back to the first buffer, hence k %
        // 3.
        for (u32 k = 0; k < 4; ++k) {
            const u32 f = SendFrame(d);
            const Delivery got = d.At(k);
            ASSERT_EQ(got.status, QVL_OK);
            EXPECT_EQ(got.entry.pAddress, buffers.entries[k % 3].pAddress) << k;
            EXPECT_EQ(got.entry.pContext, buffers.entries[k % 3].pContext) << k;
            // An empty difference means the delivered bytes match frame f as the camera sent it.
            EXPECT_EQ(e2e::FrameDifference(c.scene, got.bytes.data(), c.scene.LineBytes(), f), "");
        }
        CloseQva(&camera);
    }
}

// Every user format the conversion library converts the capture format into
// is delivered pixel for pixel as the conversion library converts the frame.
TEST_F(Delivering, ConvertsIntoEveryOfferedUserFormat)
{
    Scene mono;
    struct Case {
        Scene scene;
        u32 bayerColour;
        size_t atLeast; // user formats the conversion library offers
    };
    // Mono must offer at least 20 conversions, and Bayer with first colour RGGB at least 5.
    const Case cases[] = {{mono, 0, 20}, {BayerScene(), QVB_BAYER_RGGB, 5}};
    for (const Case& c : cases) {
        const u32 capture = qva::FormatNumber(c.scene.format);
        SCOPED_TRACE(capture);
        hQvl camera = 0;
        ASSERT_NO_FATAL_FAILURE(OpenQva(0, c.scene, &camera));
        std::set<u32> converted;
        for (u32 user = 1; user <= qva::kLastUserFormat; ++user) {
            // Skips the capture format itself and numbers with no bits per pixel.
            if (user == capture || qva::BitsPerPixel(user) == 0) continue;
            std::vector<uint8_t> want;
            const u32 line = UserLine(c.scene, user);
            // A trial conversion of frame 0 shows whether the conversion library offers this
            // format; QVL_ERR_NOT_IMPLEMENTED skips it.
            if (ReferenceConversion(c.scene, CameraFrame(c.scene, 0), capture, c.bayerColour, user, line, &want) ==
                QVL_ERR_NOT_IMPLEMENTED)
                continue;
            SCOPED_TRACE(user);
            // Two buffers and two frames, so frame k lands in buffer k without wrapping.
            UserBuffers buffers(2, size_t(line) * c.scene.Height());
            Deliveries& d = NewDeliveries();
            d.bytes = want.size();
            ASSERT_EQ(StartInto(camera, user, buffers, d), QVL_OK) << e2e::ErrorLog::All();
            for (u32 k = 0; k < 2; ++k) {
                const u32 f = SendFrame(d);
                const Delivery got = d.At(k);
                ASSERT_EQ(got.status, QVL_OK);
                EXPECT_EQ(got.entry.pAddress, buffers.entries[k].pAddress);
                EXPECT_EQ(got.entry.pContext, buffers.entries[k].pContext);
                // The expected bytes are rebuilt from the frame number actually sent.
                ASSERT_EQ(
                    ReferenceConversion(c.scene, CameraFrame(c.scene, f), capture, c.bayerColour, user, line, &want),
                    QVL_OK);
                EXPECT_TRUE(got.bytes == want) << "frame " << f;
            }
            // Abort ends the acquisition so the next StartInto can set another format and list on
            // the same camera.
            ASSERT_EQ(QVA_Acquire(camera, QVL_ABORT, nullptr), QVL_OK);
            converted.insert(user);
        }
        EXPECT_GE(converted.size(), c.atLeast);
        CloseQva(&camera);
    }
}

// A region starting on an odd column and line starts the mosaic on the
// fourth colour of the camera's pattern.
TEST_F(Delivering, BayerRegionOffsetChoosesTheFirstColour)
{
    Scene s = BayerScene();
    // An odd column and line offset, with the region at 32 by 16.
    s.roiX = 1;
    s.roiY = 1;
    s.roiW = 32;
    s.roiH = 16;
    hQvl camera = 0;
    ASSERT_NO_FATAL_FAILURE(OpenQva(0, s, &camera));
    const u32 user = 0x11, line = UserLine(s, user);
    UserBuffers buffers(2, size_t(line) * s.Height());
    Deliveries& d = NewDeliveries();
    d.bytes = size_t(line) * s.Height();
    ASSERT_EQ(StartInto(camera, user, buffers, d), QVL_OK) << e2e::ErrorLog::All();
    const u32 f = SendFrame(d);
    std::vector<uint8_t> want, wrong;
    // Capture format 0x16 with first colour BGGR is the expected result; RGGB, the colour the
    // unshifted scenes use, serves as the contrast.
    ASSERT_EQ(ReferenceConversion(s, CameraFrame(s, f), 0x16, QVB_BAYER_BGGR, user, line, &want), QVL_OK);
    ASSERT_EQ(ReferenceConversion(s, CameraFrame(s, f), 0x16, QVB_BAYER_RGGB, user, line, &wrong), QVL_OK);
    // The two orders must give different images, or the check below could pass whichever colour
    // the library chose.
    ASSERT_NE(want, wrong);
    EXPECT_TRUE(d.At(0).bytes == want);
}

// A list set again while acquiring: the board goes on filling the capture
// buffers of the old list, which stay alive and keep delivering into the old
// application buffers; the next start moves to the new list.
TEST_F(Delivering, ListSetAgainWhileAcquiring)
{
    const Scene s = BayerScene();
    hQvl camera = 0;
    ASSERT_NO_FATAL_FAILURE(OpenQva(0, s, &camera));
    const u32 user = 0x11, line = UserLine(s, user);
    UserBuffers first(2, size_t(line) * s.Height()), second(3, size_t(line) * s.Height());
    Deliveries& d = NewDeliveries();
    d.bytes = size_t(line) * s.Height();
    ASSERT_EQ(StartInto(camera, user, first, d), QVL_OK) << e2e::ErrorLog::All();
    std::vector<u32> frames;
    frames.push_back(SendFrame(d));
    // The new list is set while the old acquisition still runs.
    ASSERT_EQ(QVA_ParameterSet(camera, QVL_DST_PTRS_VIRT, second.entries.data()), QVL_OK) << e2e::ErrorLog::All();
    // A ring size matching the three buffers of the new list.
    ASSERT_EQ(Set(camera, QVL_ACQ_NUM_IMAGES, 3), QVL_OK) << e2e::ErrorLog::All();
    // These three frames still go into first's two buffers, at indices 1, 0 and 1.
    for (int k = 0; k < 3; ++k) frames.push_back(SendFrame(d));
    ASSERT_EQ(QVA_Acquire(camera, QVL_ABORT, nullptr), QVL_OK);
    // The restart takes the new list; the event context set by StartInto is still d.
    ASSERT_EQ(QVA_Acquire(camera, QVL_START, reinterpret_cast<void*>(&Deliveries::Callback)), QVL_OK)
        << e2e::ErrorLog::All();
    for (int k = 0; k < 3; ++k) frames.push_back(SendFrame(d));
    for (size_t k = 0; k < frames.size(); ++k) {
        const Delivery got = d.At(k);
        ASSERT_EQ(got.status, QVL_OK) << k;
        // Deliveries 0 to 3 come from the old list, cycling through its 2 buffers; deliveries 4 to
        // 6 come from the new list, cycling through its 3.
        const UserBuffers& into = k < 4 ? first : second;
        const size_t index = k < 4 ? k % 2 : (k - 4) % 3;
        EXPECT_EQ(got.entry.pAddress, into.entries[index].pAddress) << k;
        EXPECT_EQ(got.entry.pContext, into.entries[index].pContext) << k;
        std::vector<uint8_t> want;
        ASSERT_EQ(ReferenceConversion(s, CameraFrame(s, frames[k]), 0x16, QVB_BAYER_RGGB, user, line, &want), QVL_OK);
        EXPECT_TRUE(got.bytes == want) << k;
    }
}

TEST_F(Delivering, TwoChannelsOfOneBoardKeepTheirOwnBuffers)
{
    const Scene bayer = BayerScene();
    Scene mono;
    hQvl a = 0, b = 0;
    ASSERT_NO_FATAL_FAILURE(OpenQva(0, bayer, &a));
    ASSERT_NO_FATAL_FAILURE(OpenQva(1, mono, &b));
    ASSERT_NE(a, b);
    const u32 userA = 0x11, userB = 0x02, lineA = UserLine(bayer, userA), lineB = UserLine(mono, userB);
    UserBuffers buffersA(2, size_t(lineA) * bayer.Height()), buffersB(2, size_t(lineB) * mono.Height());
    Deliveries& da = NewDeliveries();
    Deliveries& db = NewDeliveries();
    da.bytes = size_t(lineA) * bayer.Height();
    db.bytes = size_t(lineB) * mono.Height();
    ASSERT_EQ(StartInto(a, userA, buffersA, da), QVL_OK) << e2e::ErrorLog::All();
    ASSERT_EQ(StartInto(b, userB, buffersB, db), QVL_OK) << e2e::ErrorLog::All();
    for (u32 k = 0; k < 3; ++k) {
        // Each channel has its own Deliveries, so k indexes each list separately and k % 2 walks
        // each ring of two.
        const u32 fa = SendFrame(da, 0), fb = SendFrame(db, 1);
        std::vector<uint8_t> wantA, wantB;
        ASSERT_EQ(ReferenceConversion(bayer, CameraFrame(bayer, fa), 0x16, QVB_BAYER_RGGB, userA, lineA, &wantA),
                  QVL_OK);
        // Channel 1 is mono, so its reference uses capture format 0x01 and no Bayer colour.
        ASSERT_EQ(ReferenceConversion(mono, CameraFrame(mono, fb), 0x01, 0, userB, lineB, &wantB), QVL_OK);
        const Delivery gotA = da.At(k), gotB = db.At(k);
        ASSERT_EQ(gotA.status, QVL_OK);
        ASSERT_EQ(gotB.status, QVL_OK);
        EXPECT_EQ(gotA.entry.pAddress, buffersA.entries[k % 2].pAddress);
        EXPECT_EQ(gotB.entry.pAddress, buffersB.entries[k % 2].pAddress);
        EXPECT_TRUE(gotA.bytes == wantA) << k;
        EXPECT_TRUE(gotB.bytes == wantB) << k;
    }
}

// A user format chosen after the list was set does not rebuild it: the
// delivered buffer is the application's own, which the library cannot
// convert from, and the get says so.
TEST_F(Delivering, BufferThatIsNotACaptureBufferOfTheLibraryGives8)
{
    Scene s;
    hQvl camera = 0;
    ASSERT_NO_FATAL_FAILURE(OpenQva(0, s, &camera));
    // d.bytes stays 0, so nothing is copied and only the status is checked.
    UserBuffers buffers(2, size_t(s.LineBytes()) * s.Height());
    Deliveries& d = NewDeliveries();
    ASSERT_EQ(Set(camera, QVL_BUF_DST_XLENGTH, s.LineBytes()), QVL_OK);
    // No user format at start, so the list is made of the application's own buffers.
    ASSERT_EQ(StartInto(camera, 0, buffers, d), QVL_OK) << e2e::ErrorLog::All();
    u32 user = QVL_USER_FORMAT | 0x11;
    ASSERT_EQ(QVA_ParameterSet(camera, QVL_USER_FORMAT, &user), QVL_OK) << e2e::ErrorLog::All();
    SendFrame(d);
    EXPECT_EQ(d.At(0).status, QVL_ERR_INTERNAL);
}

TEST_F(Delivering, GeometryAnswersForTheReceivedImage)
{
    Scene s = BayerScene();
    // A 1000-pixel line at 3 bytes per pixel in format 0x11 gives a 3000-byte line; 16 lines give
    // 48000 bytes.
    s.camera.width = 1000;
    s.camera.height = 16;
    hQvl camera = 0;
    ASSERT_NO_FATAL_FAILURE(OpenQva(0, s, &camera));
    u32 user = QVL_USER_FORMAT | 0x11;
    ASSERT_EQ(QVA_ParameterSet(camera, QVL_USER_FORMAT, &user), QVL_OK);
    // One buffer of exactly the converted image size.
    UserBuffers buffers(1, 3000 * 16);
    ASSERT_EQ(QVA_ParameterSet(camera, QVL_DST_PTRS_VIRT, buffers.entries.data()), QVL_OK) << e2e::ErrorLog::All();
    EXPECT_EQ(Get(camera, QVL_BUF_DST_XLENGTH), 1000u); // the capture buffers' lines
    const std::pair<u32, u32> answers[] = {
        {QVA_CVB_XLENGTH, 1000},     {QVA_CVB_YLENGTH, 16},    {QVA_CVB_PLANES, 3},
        {QVA_CVB_COMPONENT_BITS, 8}, {QVA_CVB_PIXEL_BYTES, 3}, {QVA_CVB_PIXEL_BYTES_2, 3},
        {QVA_CVB_LINE_PITCH, 3000},  {QVA_CVB_PLANE_KIND, 1},  {QVA_CVB_IMAGE_SIZE, 3000 * 16}};
    for (const auto& [selector, want] : answers) {
        // word goes in holding the selector and comes back holding the answer.
        u32 word = selector;
        ASSERT_EQ(QVA_ParameterGet(camera, QVL_CVB_PARAM, &word), QVL_OK) << std::hex << selector;
        EXPECT_EQ(word, want) << std::hex << selector;
    }
    // An unknown selector is refused and word is left unchanged.
    u32 word = 0xC0029D0Au;
    EXPECT_EQ(QVA_ParameterGet(camera, QVL_CVB_PARAM, &word), QVL_ERR_BAD_PARAMETER);
    EXPECT_EQ(word, 0xC0029D0Au);
    EXPECT_EQ(QVA_ParameterGet(camera, QVL_CVB_PARAM, nullptr), QVL_ERR_INVALID_POINTER);
    // Other parameters pass to the core.
    u32 width = 0;
    EXPECT_EQ(QVA_ParameterGet(camera, QVL_ROI_XLENGTH, &width), QVL_OK);
    // The region width equals the camera width of 1000.
    EXPECT_EQ(width, 1000u);
}

} // namespace
} // namespace applib_test
