// Multi-tap cameras through the core library: the camera sends each line
// as its taps deliver it, and the frame the client gets is the camera's
// image, as a one-tap camera's. Who puts the taps in place depends on the
// board's design: from 0x110000 on the board lays out a two-tap offset
// camera's taps itself; otherwise, and for four taps, it captures them side
// by side and the library reorders them when it hands the buffer out.
#include "e2e_fixture.h"

#include <string>

namespace e2e {
namespace {

using qvl::sim::CameraTapDirection;
using qvl::sim::CameraTapLayout;
using qvl::sim::CameraVTapLayout;

// A board model of the first family, with the design its library loads.
struct BoardModel {
    const char* name;
    const char* model;
    u32 type; // QVL_BOARD_TYPE
};
// Design 0x111005: lays out two taps, and packs by the combined tap count.
constexpr BoardModel kDogwood{"Dogwood", "TW-QVL-DOGWOOD-PE4", kDogwoodPe4};
// Design 0x110700: lays out two taps, packs by the tap count alone.
constexpr BoardModel kFir{"Fir", "TW-QVL-FIR-PE4", 0xC001E808u};
// Design 0x100500: lays out no taps.
constexpr BoardModel kElder{"Elder", "TW-QVL-ELDER-PE4", 0xC001D008u};

struct TapCase {
    const BoardModel* board;
    u32 channel;
    u32 taps;
    CameraTapLayout layout;
    CameraTapDirection direction;
    bool descending;
    u32 bits = 8; // 8 into mono 8, deeper into mono 16
    // Two vertical taps (with one horizontal tap), or none.
    bool vertical = false;
    CameraVTapLayout vlayout = CameraVTapLayout::Interleaved;
    bool vdescending = false;
};

// Settings of a camera's taps.
std::vector<std::pair<eParam, u32>> TapSettings(const TapCase& c)
{
    if (c.vertical) {
        const bool interleaved = c.vlayout == CameraVTapLayout::Interleaved;
        return {{QVL_CAM_HTAP_NUM, 1},
                {QVL_CAM_HTAP_TYPE, QVL_CAM_HTAP_LINEAR},
                {QVL_CAM_VTAP_NUM, 2},
                {QVL_CAM_VTAP_TYPE, interleaved ? QVL_CAM_VTAP_LINEAR : 0xC0021702u},
                {QVL_CAM_VTAP_DIR, c.vlayout == CameraVTapLayout::BothEnds ? 0xC0021603u : QVL_CAM_VTAP_TOP},
                {QVL_CAM_VTAP_ORDER, c.vdescending ? 0xC0027D02u : 0xC0027D01u}};
    }
    return {{QVL_CAM_HTAP_NUM, c.taps},
            {QVL_CAM_HTAP_TYPE, c.layout == CameraTapLayout::Offset ? 0xC0021402u : 0xC0021404u},
            {QVL_CAM_HTAP_DIR, 0xC0021301u + static_cast<u32>(c.direction)},
            {QVL_CAM_HTAP_ORDER, c.descending ? 0xC0027C02u : 0xC0027C01u}};
}

std::string Name(const TapCase& c)
{
    static const char* kDirections[] = {"LeftRight", "RightLeft", "Converging", "Diverging"};
    static const char* kVLayouts[] = {"Interleaved", "Halves", "BothEnds"};
    if (c.vertical) {
        return std::string(c.board->name) + (c.channel == 0 ? "A_" : "B_") + "2VTaps" +
               kVLayouts[static_cast<int>(c.vlayout)] + (c.vdescending ? "Descending" : "Ascending") +
               std::to_string(c.bits) + "Bits";
    }
    return std::string(c.board->name) + (c.channel == 0 ? "A_" : "B_") + std::to_string(c.taps) + "Taps" +
           (c.layout == CameraTapLayout::Offset ? "Offset" : "Offset2") + kDirections[static_cast<int>(c.direction)] +
           (c.descending ? "Descending" : "Ascending") + std::to_string(c.bits) + "Bits";
}

class Taps : public EndToEnd, public ::testing::WithParamInterface<TapCase> {
protected:
    std::string MachineText() const override
    {
        // Four taps deeper than 8 bits fill 64 bits a clock: a 64-bit slot.
        const TapCase& c = GetParam();
        const bool wide = c.taps == 4 && c.bits > 8;
        return std::string("[board0]\nfamily = 1\nmodel = ") + c.board->model + "\n" +
               (wide ? "bus_status = 0x8\n" : "");
    }
    u32 BoardType() const override { return GetParam().board->type; }
};

// Opens the case's channel for a mono camera of its taps, the channel set
// for the same taps, and streams two frames: each must be the camera's
// image, counter included.
TEST_P(Taps, DeliverTheOneTapFrame)
{
    const TapCase& c = GetParam();
    Scene s;
    s.camera.bits = c.bits;
    s.format = c.bits == 8 ? QVL_DST_FORMAT_MONO8 : QVL_DST_FORMAT_MONO16;
    s.camera.taps = c.taps;
    s.camera.tapLayout = c.layout;
    s.camera.tapDirection = c.direction;
    s.camera.tapsDescending = c.descending;
    s.camera.vtaps = c.vertical ? 2 : 1;
    s.camera.vtapLayout = c.vlayout;
    s.camera.vtapsDescending = c.vdescending;
    Recorder& r = NewRecorder();
    ASSERT_EQ(Open(c.channel, &r.camera), QVL_OK) << ErrorLog::All();
    for (const auto& [param, value] : TapSettings(c))
        ASSERT_EQ(Set(r.camera, param, value), QVL_OK) << std::hex << param;
    ASSERT_EQ(Configure(r.camera, c.channel, s), QVL_OK) << ErrorLog::All();
    r.setup = s;
    r.stride = Get(r.camera, QVL_BUF_DST_XLENGTH);
    r.firstFrame = Dma().CameraOf(c.channel).FramesSent();
    ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_EVENT_CONTEXT, &r), QVL_OK);
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(Stream(r, 2, c.channel)) << ErrorLog::All();
    const std::vector<std::string> problems = r.Problems();
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
    EXPECT_EQ(ErrorLog::All(), "");
}

constexpr CameraTapLayout kOffset = CameraTapLayout::Offset, kOffset2 = CameraTapLayout::Offset2;
constexpr CameraTapDirection kLeftRight = CameraTapDirection::LeftRight, kRightLeft = CameraTapDirection::RightLeft,
                             kConverging = CameraTapDirection::Converging, kDiverging = CameraTapDirection::Diverging;
constexpr CameraTapDirection kDirections[] = {kLeftRight, kRightLeft, kConverging, kDiverging};

// Every direction in both orders of a layout of taps on a channel.
std::vector<TapCase> EveryDirectionAndOrder(const BoardModel& board, u32 channel, u32 taps, CameraTapLayout layout,
                                            u32 bits = 8)
{
    std::vector<TapCase> cases;
    for (CameraTapDirection direction : kDirections)
        for (bool descending : {false, true})
            cases.push_back({&board, channel, taps, layout, direction, descending, bits});
    return cases;
}

std::vector<TapCase> Cases()
{
    std::vector<TapCase> all;
    auto add = [&all](const std::vector<TapCase>& more) { all.insert(all.end(), more.begin(), more.end()); };
    // Two taps laid out by the board, on both designs that do it and on
    // both channels, at 8 bits and deeper (the order bit of each depth).
    add(EveryDirectionAndOrder(kDogwood, 0, 2, kOffset));
    add(EveryDirectionAndOrder(kDogwood, 0, 2, kOffset, 12));
    add(EveryDirectionAndOrder(kFir, 0, 2, kOffset));
    add({{&kFir, 0, 2, kOffset, kConverging, true, 12}, {&kDogwood, 1, 2, kOffset, kDiverging, true}});
    // Two taps on a design that lays out none: channel B captures them side
    // by side and the library reorders them.
    add(EveryDirectionAndOrder(kElder, 1, 2, kOffset));
    add({{&kElder, 1, 2, kOffset, kConverging, true, 12}});
    // Four taps, which every design captures side by side.
    add(EveryDirectionAndOrder(kDogwood, 0, 4, kOffset));
    add(EveryDirectionAndOrder(kDogwood, 0, 4, kOffset2));
    add(EveryDirectionAndOrder(kElder, 0, 4, kOffset));
    add(EveryDirectionAndOrder(kElder, 0, 4, kOffset2));
    // Four offset taps deeper than 8 bits, into 16-bit words, at each depth
    // (offset-2 taps that deep are refused, see below).
    add({{&kDogwood, 0, 4, kOffset, kDiverging, true, 10},
         {&kDogwood, 0, 4, kOffset, kLeftRight, false, 12},
         {&kElder, 0, 4, kOffset, kRightLeft, true, 16}});
    // Two vertical taps, which the designs that lay out taps take on one
    // channel: every layout in both orders, at 8 bits and deeper.
    for (const BoardModel* board : {&kDogwood, &kFir})
        for (u32 bits : {8u, 12u})
            for (CameraVTapLayout v :
                 {CameraVTapLayout::Interleaved, CameraVTapLayout::Halves, CameraVTapLayout::BothEnds})
                for (bool descending : {false, true}) {
                    TapCase c{board, 0, 1, kOffset, kLeftRight, false, bits};
                    c.vertical = true, c.vlayout = v, c.vdescending = descending;
                    all.push_back(c);
                }
    return all;
}

// A two-tap offset camera whose taps each fill a buffer of their own
// (QVL_CAM_HTAP_TYPE 0xC0021405), on a design that lays out taps: the
// merged hand-out gives both buffers, the first holding the left part of
// every line and the second the right part, so that together they are the
// one-tap frame, counter included.
TEST_F(EndToEnd, PerBufferTapsFillABufferEach)
{
    Scene s;
    s.camera.taps = 2;
    Recorder& r = NewRecorder();
    r.takeBuffers = false;
    ASSERT_EQ(Open(0, &r.camera), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Set(r.camera, QVL_CAM_HTAP_NUM, 2), QVL_OK);
    ASSERT_EQ(Set(r.camera, QVL_CAM_HTAP_TYPE, 0xC0021405u), QVL_OK);
    ASSERT_EQ(Configure(r.camera, 0, s), QVL_OK) << ErrorLog::All();
    const u32 part = s.Width() / 2, stride = Get(r.camera, QVL_BUF_DST_XLENGTH) / 2;
    ASSERT_GE(stride, part);
    ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_EVENT_CONTEXT, &r), QVL_OK);
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    const u32 frame = Dma().CameraOf(0).FramesSent();
    Dma().PushFrame(0);
    ASSERT_TRUE(r.AwaitEvent(QVL_INTRPT_BUFFER_READY)) << ErrorLog::All();
    tQvlBufferEntry* entries = nullptr;
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_GET_MERGED, &entries), QVL_OK) << ErrorLog::All();
    ASSERT_NE(entries, nullptr);
    for (u32 t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        ASSERT_NE(entries[t].pAddress, nullptr);
        Scene tap = s;
        tap.roiX = t * part;
        tap.roiW = part;
        EXPECT_EQ(FrameDifference(tap, static_cast<const uint8_t*>(entries[t].pAddress), stride, frame), "");
    }
    EXPECT_EQ(entries[2].pAddress, nullptr);
    EXPECT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_RELEASE, nullptr), QVL_OK);
    EXPECT_EQ(ErrorLog::All(), "");
}

// Four offset-2 taps deeper than 8 bits pass the parameter check and are
// refused at apply, on a design that lays out taps and on one that does
// not: the board's LUT has no placement for them.
class RefusedTaps : public Taps { };

TEST_P(RefusedTaps, AreRefusedAtApply)
{
    const TapCase& c = GetParam();
    Scene s;
    s.camera.bits = c.bits;
    s.format = QVL_DST_FORMAT_MONO16;
    s.camera.taps = c.taps;
    s.camera.tapLayout = c.layout;
    Recorder& r = NewRecorder();
    ASSERT_EQ(Open(c.channel, &r.camera), QVL_OK) << ErrorLog::All();
    for (const auto& [param, value] : TapSettings(c))
        ASSERT_EQ(Set(r.camera, param, value), QVL_OK) << std::hex << param;
    ErrorLog::Clear();
    EXPECT_EQ(Configure(r.camera, c.channel, s), QVL_ERR_INTERNAL);
    EXPECT_NE(ErrorLog::All().find("Invalid SliceCount"), std::string::npos) << ErrorLog::All();
}

INSTANTIATE_TEST_SUITE_P(Cameras, RefusedTaps,
                         ::testing::Values(TapCase{&kDogwood, 0, 4, kOffset2, kConverging, true, 10},
                                           TapCase{&kDogwood, 0, 4, kOffset2, kLeftRight, false, 12},
                                           TapCase{&kElder, 0, 4, kOffset2, kDiverging, false, 16}),
                         [](const ::testing::TestParamInfo<TapCase>& info) { return Name(info.param); });

INSTANTIATE_TEST_SUITE_P(Cameras, Taps, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TapCase>& info) { return Name(info.param); });

} // namespace
} // namespace e2e
