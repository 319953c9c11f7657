// Post-processing by configuration: which routines run, in which order and
// with which words, for a channel's settings, its board and the buffer's
// region and marks; and a hand-out whose post-processing fails, tried again.
#include "buffers.h"

#include <memory>
#include <string>
#include <utility>

#include "capture/post_process.h"
#include "params/param_ops.h"
#include "base/value_words.h"

namespace {

using R = QvdPostRoutine;
constexpr u32 kReorder = QVD_HTAP_REORDER;
constexpr u32 kLinear = QVL_CAM_HTAP_LINEAR;

// A channel record on a board record, both zeroed as open makes them.
struct Channel {
    std::unique_ptr<QvdBoard> board = std::make_unique<QvdBoard>();
    std::unique_ptr<QvdChan> chan = std::make_unique<QvdChan>();
    Channel()
    {
        chan->psQvdBoard = board.get();
        // The flag is set to 1 so the high-clock shift stays off by default. Only cases with
        // pciHighClock clear it.
        board->sCaps.dwPciExpress = 1;
        // Each hardware word and its camera word start equal: one linear tap read left to right,
        // 8-bit mono in and out, progressive, LUT in use. With these defaults the "nothing to do"
        // case plans no step at all.
        u32* log = Set(chan.get()).adwLog;
        log[L_HW_HTAP_NUM] = log[L_CAM_HTAP_NUM] = 1;
        log[L_HW_HTAP_TYPE] = log[L_CAM_HTAP_TYPE] = kLinear;
        log[L_HW_HTAP_DIR] = log[L_CAM_HTAP_DIR] = QVD_HTAP_LEFT_RIGHT;
        log[L_DST_FORMAT] = log[L_HW_DST_FORMAT] = QVL_DST_FORMAT_MONO8;
        log[L_HW_DEPTH] = log[L_CAM_SRC_DEPTH] = 8;
        log[L_CAM_FORMAT] = QVD_CAM_PROGRESSIVE;
        log[L_LUT_BYPASS_EFFECTIVE] = QVL_DISABLE;
    }
    // Writes go through Set on every call, so a case's settings are applied over the constructor's
    // defaults in the order they are listed.
    u32& operator[](QvdLogWord w) { return Set(chan.get()).adwLog[w]; }
};

// One wanted step. Every field after routine defaults, so a short brace list in a case sets only
// the leading fields.
struct Expected {
    R routine;
    u32 x0 = 0, xl = 0;
    i32 shift = 0;
    u32 type = 0, word = 0, depth = 0;
    u32 yl = 8; // the region's lines; a spread field covers the frame, twice them
};

// Renders a step as one string so that a mismatch prints every field together. y0 and yl are left
// out, and only the low 16 bits of type are compared.
std::string Describe(const QvdPostStep& s)
{
    return "routine " + std::to_string(static_cast<u32>(s.routine)) + " x " + std::to_string(s.x0) + "+" +
           std::to_string(s.xl) + " shift " + std::to_string(s.shift) + " type " + std::to_string(s.type & 0xFFFF) +
           " word " + std::to_string(s.word) + " depth " + std::to_string(s.depth);
}

// A planning case. Its settings override the Channel defaults, and its marks are set on the buffer
// record before planning.
struct Case {
    const char* name;
    std::vector<std::pair<QvdLogWord, u32>> settings;
    std::vector<Expected> steps;
    std::vector<QvkStepMark> marks = {}; // already set on the record
    bool pciHighClock = false;           // a PCI board at the high camera clock
    // Copied to the record's fFieldOdd. The "record's parity" case sets it to 1 and expects 1 as
    // the LineDouble word.
    u32 fieldOdd = 0;
    u32 design = 0; // the running design's revision
};

// The region: pixels 0 .. 63 of lines 0 .. 7.
constexpr u32 kX = 0, kW = 64;

TEST(PostProcessPlan, ConfigurationsGiveTheirRoutinesInOrder)
{
    // The acquisition-type words in the cases are written as T plus an offset. The table takes the
    // sums as given values.
    constexpr u32 T = QVL_ACQ_TYPE;
    const Case cases[] = {
        {"nothing to do", {}, {}},
        {"12-bit camera into MONO10 with the LUT bypassed",
         {{L_HW_DEPTH, 12}, {L_DST_FORMAT, QVL_DST_FORMAT_MONO10}, {L_LUT_BYPASS_EFFECTIVE, QVL_ENABLE}},
         {{R::Shift, kX, kW, -6}}},
        {"12-bit camera into MONO16 with the LUT bypassed",
         {{L_HW_DEPTH, 12}, {L_DST_FORMAT, QVL_DST_FORMAT_MONO16}, {L_LUT_BYPASS_EFFECTIVE, QVL_ENABLE}},
         {{R::Shift, kX, kW, -4}}},
        {"10-bit camera into BAYER10, LUT shift 2",
         {{L_HW_DEPTH, 10},
          {L_DST_FORMAT, QVL_DST_FORMAT_BAYER10},
          {L_LUT_SHIFT, 2},
          {L_LUT_BYPASS_EFFECTIVE, QVL_ENABLE}},
         {{R::Shift, kX, kW, -4}}},
        {"LUT in use: no shift", {{L_HW_DEPTH, 12}, {L_DST_FORMAT, QVL_DST_FORMAT_MONO16}}, {}},
        {"PCI board at the high clock into MONO16",
         {{L_HW_DEPTH, 12}, {L_DST_FORMAT, QVL_DST_FORMAT_MONO16}},
         {{R::Shift, kX, kW, -4}},
         {},
         true},
        {"shift already done",
         {{L_HW_DEPTH, 12}, {L_DST_FORMAT, QVL_DST_FORMAT_MONO10}, {L_LUT_BYPASS_EFFECTIVE, QVL_ENABLE}},
         {},
         {QVK_STEP_SHIFT}},
        {"one tap right to left", {{L_HW_HTAP_DIR, QVD_HTAP_RIGHT_LEFT}}, {{R::Flip, kX, kW}}},
        {"two linear taps, converging",
         {{L_HW_HTAP_NUM, 2},
          {L_CAM_HTAP_NUM, 2},
          {L_CAM_HTAP_TYPE, kReorder},
          {L_CAM_HTAP_DIR, QVL_CAM_HTAP_CONVERGE}},
         {{R::Taps2, kX, kW, 0, kReorder, QVL_CAM_HTAP_CONVERGE}}},
        {"two taps put in order by the board, diverging",
         {{L_HW_HTAP_NUM, 2}, {L_HW_HTAP_TYPE, kReorder}, {L_HW_HTAP_DIR, QVL_CAM_HTAP_DIVERGE}},
         {{R::Flip, kX, kW / 2}}},
        {"two taps right to left", {{L_HW_HTAP_NUM, 2}, {L_HW_HTAP_DIR, QVD_HTAP_RIGHT_LEFT}}, {{R::Flip, kX, kW}}},
        {"two offset taps laid out by the board's design, converging: the right half turned",
         {{L_CAM_HTAP_NUM, 2}, {L_CAM_HTAP_TYPE, kReorder}, {L_HW_HTAP_DIR, QVL_CAM_HTAP_CONVERGE}},
         {{R::Flip, kX + kW / 2, kW / 2}}},
        {"two offset taps laid out by the board's design, diverging: the left half turned",
         {{L_CAM_HTAP_NUM, 2}, {L_CAM_HTAP_TYPE, kReorder}, {L_HW_HTAP_DIR, QVL_CAM_HTAP_DIVERGE}},
         {{R::Flip, kX, kW / 2}}},
        {"two offset taps laid out by the board's design, right to left: the line mirrored",
         {{L_CAM_HTAP_NUM, 2}, {L_CAM_HTAP_TYPE, kReorder}, {L_HW_HTAP_DIR, QVD_HTAP_RIGHT_LEFT}},
         {{R::Flip, kX, kW}}},
        {"two taps done already", {{L_HW_HTAP_NUM, 2}, {L_CAM_HTAP_TYPE, kReorder}}, {}, {QVK_STEP_TAPS2}},
        {"four taps offset 1, converging",
         {{L_HW_HTAP_NUM, 4},
          {L_CAM_HTAP_NUM, 4},
          {L_CAM_HTAP_TYPE, kReorder},
          {L_CAM_HTAP_DIR, QVL_CAM_HTAP_CONVERGE}},
         {{R::Taps4, kX, kW, 0, kReorder}, {R::Flip, kX + kW / 2, kW / 2}}},
        {"four 8-bit taps offset 2, diverging",
         {{L_HW_HTAP_NUM, 4},
          {L_CAM_HTAP_NUM, 4},
          {L_CAM_HTAP_TYPE, QVD_HTAP_QUAD},
          {L_CAM_HTAP_DIR, QVL_CAM_HTAP_DIVERGE}},
         {{R::Taps4, kX, kW, 0, QVD_HTAP_QUAD}, {R::Flip, kX, kW / 2}}},
        {"four 12-bit taps offset 2 (an apply refuses them): not paired, the converging half turned",
         {{L_HW_HTAP_NUM, 4},
          {L_CAM_HTAP_NUM, 4},
          {L_CAM_HTAP_TYPE, QVD_HTAP_QUAD},
          {L_CAM_HTAP_DIR, QVL_CAM_HTAP_CONVERGE},
          {L_HW_DEPTH, 12},
          {L_CAM_SRC_DEPTH, 12},
          {L_DST_FORMAT, QVL_DST_FORMAT_MONO16},
          {L_HW_DST_FORMAT, QVL_DST_FORMAT_MONO16}},
         {{R::Flip, kX + kW / 2, kW / 2}}},
        {"four 8-bit taps offset 2, right to left: the camera's direction mirrors the line",
         {{L_HW_HTAP_NUM, 4},
          {L_CAM_HTAP_NUM, 4},
          {L_CAM_HTAP_TYPE, QVD_HTAP_QUAD},
          {L_CAM_HTAP_DIR, QVD_HTAP_RIGHT_LEFT}},
         {{R::Taps4, kX, kW, 0, QVD_HTAP_QUAD}, {R::Flip, kX, kW}}},
        {"four taps right to left: laid out in place, then the line mirrored",
         {{L_HW_HTAP_NUM, 4},
          {L_CAM_HTAP_NUM, 4},
          {L_CAM_HTAP_TYPE, kReorder},
          {L_HW_HTAP_DIR, QVD_HTAP_RIGHT_LEFT},
          {L_CAM_HTAP_DIR, QVD_HTAP_RIGHT_LEFT}},
         {{R::Taps4, kX, kW, 0, kReorder}, {R::Flip, kX, kW}}},
        {"eight taps, converging",
         {{L_HW_HTAP_NUM, 8},
          {L_CAM_HTAP_NUM, 8},
          {L_CAM_HTAP_TYPE, kReorder},
          {L_CAM_HTAP_DIR, QVL_CAM_HTAP_CONVERGE}},
         {{R::Taps8, kX, kW, 0, kReorder}, {R::Flip, kX + kW / 2, kW / 2}}},
        {"three taps right to left, descending: the whole flip leaves no half flip",
         {{L_HW_HTAP_NUM, 3},
          {L_CAM_HTAP_NUM, 3},
          {L_CAM_HTAP_TYPE, kReorder},
          {L_HW_HTAP_DIR, QVD_HTAP_RIGHT_LEFT},
          {L_CAM_HTAP_DIR, QVL_CAM_HTAP_CONVERGE},
          {L_CAM_HTAP_ORDER, QVD_HTAP_ORDER_SWAPPED}},
         {{R::Flip, kX, kW}, {R::Taps3, kX, kW, 0, kReorder, QVD_HTAP_ORDER_SWAPPED}}},
        {"single field of the record's parity",
         {{L_CAM_FORMAT, QVD_CAM_INTERLACED}, {L_ACQ_TYPE, T + 0x08}, {L_HW_ACQ_TYPE, T + 0x03}},
         {{R::LineDouble, kX, kW, 0, 0, 1, 0, 16}},
         {},
         false,
         1},
        {"single field, parity fixed at 0",
         {{L_CAM_FORMAT, QVD_CAM_INTERLACED}, {L_ACQ_TYPE, T + 0x0C}, {L_HW_ACQ_TYPE, T + 0x06}},
         {{R::LineDouble, kX, kW, 0, 0, 0, 0, 16}},
         {},
         false,
         1},
        {"progressive camera: no doubling", {{L_ACQ_TYPE, T + 0x0B}, {L_HW_ACQ_TYPE, T + 0x05}}, {}},
        {"RGB camera into planes",
         {{L_DST_FORMAT, QVL_DST_FORMAT_RGB8_PLANAR}, {L_HW_DST_FORMAT, QVL_DST_FORMAT_RGB24}, {L_HW_COL, 3}},
         {{R::Planes, kX, kW}}},
        {"Bayer camera into planes, region at an odd column and line",
         {{L_DST_FORMAT, QVL_DST_FORMAT_RGB8_PLANAR},
          {L_HW_DST_FORMAT, QVL_DST_FORMAT_RGB24},
          {L_HW_COL, QVD_COL_BAYER_RGGB},
          {L_HW_DEPTH, 12},
          {L_ROI_SRC_XOFFSET, 3},
          {L_ROI_SRC_YOFFSET, 5}},
         {{R::BayerPlanes, kX, kW, 0, 0, QVD_COL_BAYER_BGGR, 12}}},
        {"shift, taps and flip together in order",
         {{L_HW_DEPTH, 12},
          {L_DST_FORMAT, QVL_DST_FORMAT_MONO16},
          {L_LUT_BYPASS_EFFECTIVE, QVL_ENABLE},
          {L_HW_HTAP_NUM, 4},
          {L_CAM_HTAP_NUM, 4},
          {L_CAM_HTAP_TYPE, kReorder},
          {L_CAM_HTAP_DIR, QVL_CAM_HTAP_DIVERGE}},
         {{R::Shift, kX, kW, -4}, {R::Taps4, kX, kW, 0, kReorder}, {R::Flip, kX, kW / 2}}},
        {"two vertical taps in halves, both taken by a design that lays out taps: the lines put in place",
         {{L_HW_VTAP_NUM, 2}, {L_HW_VTAP_TYPE, QVD_VTAP_SPLIT}, {L_HW_VTAP_DIR, QVL_CAM_VTAP_TOP}},
         {{R::VTaps, kX, kW, 0, 0, QVL_CAM_VTAP_TOP}},
         {},
         false,
         0,
         0x110000},
        {"two vertical taps from both ends, both taken by a design that lays out taps",
         {{L_HW_VTAP_NUM, 2}, {L_HW_VTAP_TYPE, QVD_VTAP_SPLIT}, {L_HW_VTAP_DIR, QVD_VTAP_BOTH_ENDS}},
         {{R::VTaps, kX, kW, 0, 0, QVD_VTAP_BOTH_ENDS}},
         {},
         false,
         0,
         0x111005},
        {"two interleaved vertical taps on such a design: their lines are in image order",
         {{L_HW_VTAP_NUM, 2}, {L_HW_VTAP_TYPE, QVL_CAM_VTAP_LINEAR}, {L_HW_VTAP_DIR, QVL_CAM_VTAP_TOP}},
         {},
         {},
         false,
         0,
         0x110000},
        {"two vertical taps in halves on an older design: each channel writes its own lines",
         {{L_HW_VTAP_NUM, 2}, {L_HW_VTAP_TYPE, QVD_VTAP_SPLIT}, {L_HW_VTAP_DIR, QVL_CAM_VTAP_TOP}},
         {},
         {},
         false,
         0,
         0x100500},
    };
    // Each case gets a fresh Channel and record, so no setting or mark carries over into the next
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Channel ch;
        for (const auto& [word, value] : c.settings) ch[word] = value;
        // The design revision is written for every case and is 0 unless given. Only the
        // vertical-tap cases give one: 0x110000 and 0x111005 plan VTaps, while 0x100500 plans
        // nothing.
        ch.board->sReadBack.dwHwRevision = c.design;
        // Clearing the PCI Express flag and raising the maximum camera clock makes the planner
        // shift even though the LUT is in use, as the "PCI board at the high clock" case expects.
        if (c.pciHighClock) {
            ch.board->sCaps.dwPciExpress = 0;
            ch.board->sSettings.dwCamClockMax = QVD_CAM_CLOCK_HIGH;
        }
        // The record is zeroed, then given the region: kW pixels from kX on 8 lines.
        QvkBuffInfo record{};
        record.dwRoiXStart = kX, record.dwRoiXLength = kW, record.dwRoiYLength = 8;
        record.fFieldOdd = c.fieldOdd;
        // A set mark tells the planner that step is already done. For example, "shift already
        // done" plans nothing even though its settings alone give a shift.
        for (QvkStepMark m : c.marks) record.dwStepDone[m] = 1;
        // The planner fills at most QVD_POST_MAX_STEPS entries and returns how many it wrote.
        QvdPostStep steps[QVD_POST_MAX_STEPS];
        const u32 count = QVD_PostProcessPlan(ch.chan.get(), &record, steps);
        // ASSERT rather than EXPECT, so that a wrong count stops the case before c.steps is
        // indexed past its end.
        ASSERT_EQ(count, c.steps.size());
        for (u32 i = 0; i < count; ++i) {
            const Expected& e = c.steps[i];
            // The positional order is routine, x0, xl, y0 (always 0), yl, shift, type, word,
            // depth. Describe does not print y0, so y0 is never compared.
            const QvdPostStep want{e.routine, e.x0, e.xl, 0, e.yl, e.shift, e.type, e.word, e.depth};
            EXPECT_EQ(Describe(steps[i]), Describe(want)) << "step " << i;
            // yl is checked on its own because Describe leaves it out. Line-doubling steps expect
            // 16, twice the region's 8 lines.
            EXPECT_EQ(steps[i].yl, e.yl);
        }
    }
}

TEST(PostProcessPlan, BayerPatternsFollowTheRegionsFirstPixel)
{
    const u32 rggb = QVD_COL_BAYER_RGGB, grbg = QVD_COL_BAYER_GRBG, gbrg = QVD_COL_BAYER_GBRG,
              bggr = QVD_COL_BAYER_BGGR;
    // Each row is: pattern, x offset, y offset, expected. An odd x swaps the columns (RGGB to
    // GRBG) and an odd y swaps the rows (RGGB to GBRG). The last row, GBRG at (2, 3), acts like
    // (0, 1) and gives RGGB, so only the parity of each offset counts.
    const u32 cases[][4] = {{rggb, 0, 0, rggb}, {rggb, 1, 0, grbg}, {rggb, 0, 1, gbrg}, {rggb, 1, 1, bggr},
                            {grbg, 1, 0, rggb}, {gbrg, 1, 0, bggr}, {bggr, 1, 1, rggb}, {gbrg, 2, 3, rggb}};
    for (const auto& c : cases) EXPECT_EQ(QVD_BayerPatternAt(c[0], c[1], c[2]), c[3]) << c[0] << " " << c[1] << c[2];
    // A colour value that is not one of the four Bayer patterns comes back unchanged, whatever the
    // offsets.
    EXPECT_EQ(QVD_BayerPatternAt(1, 1, 1), 1u) << "mono stays mono";
}

// A step that fails is reported and the buffer handed out with the failure;
// the steps done keep their marks, so the next hand-out runs only the rest.
TEST(PostProcess, AFailedStepIsTriedAgainWithoutRepeatingTheOthers)
{
    Channel ch;
    // Depth 12 into MONO16 with the LUT bypassed plans a shift first, as in the planning table.
    ch[L_HW_DEPTH] = 12;
    ch[L_DST_FORMAT] = QVL_DST_FORMAT_MONO16;
    ch[L_LUT_BYPASS_EFFECTIVE] = QVL_ENABLE;
    // Two hardware taps whose camera type is kReorder plan a Taps2 step after the shift.
    ch[L_HW_HTAP_NUM] = 2;
    ch[L_CAM_HTAP_TYPE] = kReorder;
    ch[L_CAM_HTAP_DIR] = 0xC0021309u; // not a direction
    // 16 bytes per line at 16 bits is 8 words a line, on 2 lines. The region is then narrowed to
    // all 8 words of both lines.
    TestBuffer b(16, 2, 16);
    b.record.dwRoiXLength = 8;
    b.record.dwRoiYLength = 2;
    for (u32 y = 0; y < 2; ++y)
        for (u32 x = 0; x < 8; ++x) b.SetWord(y, x, static_cast<u16>(x << 8 | 0xF0));
    // The hand-out reads its region and marks from the channel's next buffer record, not from the
    // data pointer it is given.
    ch.chan->psQvkBufferNext = &b.record;

    // First hand-out: the shift runs and is marked, then the two-tap step refuses the bad
    // direction, so the whole call reports an internal error.
    EXPECT_EQ(QVD_BufferPostProcess(ch.chan.get(), b.Data()), QVL_ERR_INTERNAL);
    EXPECT_TRUE(b.Marked(QVK_STEP_SHIFT));
    EXPECT_FALSE(b.Marked(QVK_STEP_TAPS2));
    // Second hand-out: the shift mark is already set, so only the taps are tried again and fail
    // again. A second shift would have turned 0x1F into 0x01.
    EXPECT_EQ(QVD_BufferPostProcess(ch.chan.get(), b.Data()), QVL_ERR_INTERNAL);
    EXPECT_EQ(b.Word(0, 1), 0x1F) << "shifted once only";
    // The first hand-out left a scratch line on the channel. It is kept for the retry.
    void* line = ch.chan->pvPostScratchLine;
    EXPECT_NE(line, nullptr);

    // With a valid direction, the third hand-out runs only the remaining two-tap step.
    ch[L_CAM_HTAP_DIR] = QVD_HTAP_LEFT_RIGHT;
    EXPECT_EQ(QVD_BufferPostProcess(ch.chan.get(), b.Data()), QVL_OK);
    EXPECT_TRUE(b.Marked(QVK_STEP_TAPS2));
    const u32 order[8] = {0, 2, 4, 6, 1, 3, 5, 7};
    for (u32 x = 0; x < 8; ++x) EXPECT_EQ(b.Word(1, x), order[x] << 4 | 0xF) << x;
    // The retry reuses the channel's scratch line rather than allocating a new one.
    EXPECT_EQ(ch.chan->pvPostScratchLine, line) << "the scratch line is the channel's, kept";
    // Releasing frees the scratch line and clears the pointer.
    QVD_PostProcessRelease(ch.chan.get());
    EXPECT_EQ(ch.chan->pvPostScratchLine, nullptr);
}

} // namespace
