// Single fields of an interlaced camera delivered as frames through the core
// library: the board captures one field per buffer and the library spreads
// it over the frame, each field line on two consecutive frame lines, into a
// buffer that holds the whole frame.
#include "e2e_fixture.h"

#include <cstdlib>
#include <string>

namespace e2e {
namespace {

constexpr u32 kInterlaced = QVL_CAM_FORMAT + 1;

// Spreading of a field of n lines over 2n frame lines: the field line that
// frame line r shows. Parity 1 starts and ends with a single line; any other
// parity doubles every field line.
u32 FieldLineOf(u32 r, u32 n, u32 parity)
{
    if (parity != 1) return r / 2;
    return r == 0 ? 0 : r == 2 * n - 1 ? n - 1 : (r + 1) / 2;
}

class Fields : public EndToEnd {
protected:
    // Opens channel A for the scene with an interlaced camera and the
    // acquisition type; before the apply, prepare may set more (caller
    // buffers).
    eStat OpenInterlaced(Recorder& r, const Scene& s, u32 type, const std::function<void()>& prepare = {})
    {
        eStat status = Open(0, &r.camera);
        if (status != QVL_OK) return status;
        r.takeBuffers = false;
        r.setup = s;
        if ((status = Set(r.camera, QVL_CAM_FORMAT, kInterlaced)) != QVL_OK) return status;
        if ((status = Set(r.camera, QVL_ACQ_TYPE, type)) != QVL_OK) return status;
        if (prepare) prepare();
        status = Configure(r.camera, 0, s);
        if (status == QVL_OK) status = QVL_ParameterSet(r.camera, QVL_EVENT_CONTEXT, &r);
        return status;
    }

    // Starts, sends one frame and takes the first buffer.
    const uint8_t* FirstBuffer(Recorder& r, u32& frame)
    {
        frame = Dma().CameraOf(0).FramesSent();
        EXPECT_EQ(Start(r), QVL_OK) << ErrorLog::All();
        Dma().PushFrame(0);
        EXPECT_TRUE(r.AwaitEvent(QVL_INTRPT_BUFFER_READY)) << ErrorLog::All();
        tQvlBufferEntry entry{};
        EXPECT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_GET, &entry), QVL_OK) << ErrorLog::All();
        return static_cast<const uint8_t*>(entry.pAddress);
    }

    // Stops and closes the camera, so that the next case opens the channel.
    void Close(Recorder& r)
    {
        QVL_Acquire(r.camera, QVL_ABORT, nullptr);
        QVL_Close(&r.camera);
        QVL_Destroy(&r.camera);
        cameras_.clear();
    }

    // Checks the frame lines from line y0 on: every one shows the field
    // line the parity word gives, the field being the camera lines of the
    // region from roiY on whose parity line y0 shows. Returns the field's
    // parity (0 or 1) or -1 when line y0 is neither.
    static int ExpectSpreadField(const Scene& s, const uint8_t* bytes, u32 stride, u32 y0, u32 frameLines, u32 parity,
                                 u32 frame)
    {
        const u32 x = 8, n = frameLines / 2;
        auto cameraLine = [&](u32 line) { return qvl::sim::Camera::PatternSample(s.camera, x, line, 0, frame); };
        const uint8_t first = bytes[size_t(y0) * stride + x];
        const int p = first == cameraLine(s.roiY) ? 0 : first == cameraLine(s.roiY + 1) ? 1 : -1;
        if (p < 0) return p;
        for (u32 r = 0; r < frameLines; ++r) {
            const u32 k = FieldLineOf(r, n, parity);
            EXPECT_EQ(bytes[size_t(y0 + r) * stride + x], cameraLine(s.roiY + 2 * k + u32(p)))
                << "frame line " << r << " (field line " << k << ")";
        }
        return p;
    }
};

// Every single-field type, from a whole frame and from a region placed
// lower in the buffer, with an odd height whose last line belongs to no
// whole field pair: the buffer holds the frame, the whole field is in it,
// and the reported scaled height is the buffer's.
TEST_F(Fields, EachSingleFieldTypeSpreadsTheWholeFieldOverTheFrame)
{
    struct Case {
        u32 type;   // QVL_ACQ_TYPE
        u32 parity; // the parity word of the first buffer after a start
        int field;  // the field the board sends first (-1: either)
    };
    const Case cases[] = {
        {QVL_ACQ_TYPE + 0x08, 1, -1}, // the buffer's field: the first after a start counts as odd
        {QVL_ACQ_TYPE + 0x09, 1, -1}, {QVL_ACQ_TYPE + 0x0A, 1, -1}, {QVL_ACQ_TYPE + 0x0B, 1, 0}, // the first field only
        {QVL_ACQ_TYPE + 0x0C, 0, 1}, // the second field only
    };
    struct Region {
        u32 roiY, roiH, dstY;
        u32 frameLines; // twice the field's lines
    };
    const Region regions[] = {{0, 0, 0, 32}, {2, 27, 3, 26}};
    for (const Region& g : regions) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << c.type << std::dec << " region from " << g.roiY << " into line " << g.dstY);
            Scene s;
            s.continuous = false;
            s.roiY = g.roiY, s.roiH = g.roiH;
            Recorder& r = NewRecorder();
            ASSERT_EQ(
                OpenInterlaced(r, s, c.type, [&] { ASSERT_EQ(Set(r.camera, QVL_ROI_DST_YOFFSET, g.dstY), QVL_OK); }),
                QVL_OK)
                << ErrorLog::All();
            const u32 stride = Get(r.camera, QVL_BUF_DST_XLENGTH);
            EXPECT_EQ(Get(r.camera, QVL_BUF_DST_YLENGTH), g.dstY + g.frameLines);
            EXPECT_EQ(Get(r.camera, QVL_ROI_YLENGTH_SCALED), g.frameLines);
            u32 frame = 0;
            const uint8_t* bytes = FirstBuffer(r, frame);
            ASSERT_NE(bytes, nullptr);
            const int p = ExpectSpreadField(s, bytes, stride, g.dstY, g.frameLines, c.parity, frame);
            ASSERT_GE(p, 0) << "line " << g.dstY << " holds no line of the region";
            if (c.field >= 0) {
                EXPECT_EQ(p, c.field);
            }
            Close(r);
        }
    }
}

// Caller memory must hold the frame, not only the field: a buffer of the
// field's lines is refused at the apply with a clear status; one of the
// frame's lines receives the spread field.
TEST_F(Fields, CallerBuffersHoldTheFrameTheFieldIsSpreadOver)
{
    Scene s;
    s.continuous = false;
    s.ring = 2;
    const u32 stride = s.LineBytes(), frameLines = s.camera.height;
    std::vector<std::unique_ptr<uint8_t, decltype(&std::free)>> memory;
    std::vector<tQvlBufferEntry> entries;
    for (u32 b = 0; b < s.ring; ++b) {
        memory.emplace_back(static_cast<uint8_t*>(std::aligned_alloc(4096, 4096 * (stride * frameLines / 4096 + 1))),
                            &std::free);
        entries.push_back({memory.back().get(), nullptr});
    }
    entries.push_back({nullptr, nullptr});
    for (u32 lines : {frameLines / 2, frameLines}) {
        SCOPED_TRACE(lines);
        ErrorLog::Clear();
        Recorder& r = NewRecorder();
        const eStat status = OpenInterlaced(r, s, QVL_ACQ_TYPE + 0x0B, [&] {
            ASSERT_EQ(Set(r.camera, QVL_DST_PTR_TYPE, QVL_DST_PTR_USER_VIRT), QVL_OK);
            ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_DST_PTRS_VIRT, entries.data()), QVL_OK);
            ASSERT_EQ(Set(r.camera, QVL_BUF_DST_XLENGTH, stride), QVL_OK);
            ASSERT_EQ(Set(r.camera, QVL_BUF_DST_YLENGTH, lines), QVL_OK);
        });
        if (lines < frameLines) {
            EXPECT_EQ(status, QVL_ERR_OUT_OF_RANGE);
            EXPECT_NE(ErrorLog::All().find("does not fit a buffer of 16 lines"), std::string::npos) << ErrorLog::All();
        } else {
            ASSERT_EQ(status, QVL_OK) << ErrorLog::All();
            u32 frame = 0;
            const uint8_t* bytes = FirstBuffer(r, frame);
            ASSERT_EQ(bytes, entries[0].pAddress);
            EXPECT_EQ(ExpectSpreadField(s, bytes, stride, 0, frameLines, 1, frame), 0);
        }
        Close(r);
    }
}

} // namespace
} // namespace e2e
