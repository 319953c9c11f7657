// The data path of a channel: the hardware view of the camera and the
// data-path register bits for representative geometries (taps, colours,
// packing), and the widths copied back into the API words, set and applied
// through camera handles on the simulated machine.
#include "../../params/params_fixture.h"

namespace {

constexpr u32 kMono = 1;
constexpr u32 kRgb = 3;
constexpr u32 kBayerGr = 0xC0021201;
constexpr u32 kDstMono8 = 0xC0022601;
constexpr u32 kDstY16 = 0xC0022602;
constexpr u32 kDstBgr24 = 0xC0022612;
constexpr u32 kDstRgb24 = 0xC0022611;
constexpr u32 kDstMono12Packed = 0xC002261F;

// A camera and destination set on channel A before one apply.
struct Camera {
    u32 colour = kMono;
    u32 depth = 8;
    u32 taps = 1;
    u32 tapType = 0xC0021401;
    u32 dst = kDstMono8;
};

class DataPath : public ParamsBoard {
protected:
    eStat Configure(const Camera& c)
    {
        const std::pair<u32, u32> values[] = {{QVL_CAM_SRC_COL, c.colour},
                                              {QVL_CAM_SRC_DEPTH, c.depth},
                                              {QVL_CAM_HTAP_NUM, c.taps},
                                              {QVL_CAM_HTAP_TYPE, c.tapType},
                                              {QVL_DST_FORMAT, c.dst}};
        for (const auto& [param, value] : values) {
            eStat status = SetValue(param, value);
            if (status != QVL_OK) {
                return status;
            }
        }
        return Apply();
    }
    u32 Path() { return chans[0]->sSettings.adwReg[CR_DATA_PATH]; }
};

TEST_F(DataPath, RegisterBitsForRepresentativeGeometries)
{
    struct Case {
        const char* name;
        Camera camera;
        u32 mask;     // bits the case checks
        u32 expected; // their values
    };
    // Fields: bit 0 colour, 1..2 tap order, 3..5 depth, 7..8 colour, 9 and
    // 11..14 packing kind, 10 8-bit, 16..18 packing depth.
    constexpr u32 kMask = 0x7FFFF;
    const Case cases[] = {
        {"mono 8 one tap", {kMono, 8, 1, 0xC0021401, kDstMono8}, kMask, 0x400},
        {"mono 10 into Y16", {kMono, 10, 1, 0xC0021401, kDstY16}, kMask, (1u << 3) | (1u << 16)},
        {"mono 8 two linear taps", {kMono, 8, 2, 0xC0021401, kDstMono8}, kMask, 0x400 | 0x6000 | 0x2 | (1u << 16)},
        {"rgb 8 into BGR24", {kRgb, 8, 1, 0xC0021401, kDstBgr24}, kMask, 0x1 | 0x100 | 0x400 | 0x4A00 | (2u << 16)},
        {"bayer 8 into RGB24", {kBayerGr, 8, 1, 0xC0021401, kDstRgb24}, kMask, 0x400},
        {"bayer 12 into RGB24", {kBayerGr, 12, 1, 0xC0021401, kDstRgb24}, kMask, (3u << 3) | (1u << 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Configure(c.camera), QVL_OK) << LastError();
        EXPECT_EQ(Path() & c.mask, c.expected) << std::hex << Path();
        u32 written = 0;
        ASSERT_TRUE(LastWrite(0x20, written));
        EXPECT_EQ(written, Path());
    }
}

TEST_F(DataPath, PackingFollowsAColourChangeAlone)
{
    ASSERT_EQ(Configure({kBayerGr, 8, 1, 0xC0021401, kDstRgb24}), QVL_OK) << LastError();
    constexpr u32 kPacking = 0x77A00; // bits 9, 11..14 and 16..18
    EXPECT_EQ(Path() & kPacking, 0u);
    ASSERT_EQ(SetValue(QVL_CAM_SRC_COL | QVL_PARAM_APPLY, kRgb), QVL_OK) << LastError();
    EXPECT_EQ(Path() & kPacking, 0x4200u | (2u << 16)) << std::hex << Path();
}

TEST_F(DataPath, PackingBeyondTheBusIsRefused)
{
    // Eight 8-bit linear taps pack 64 bits: a 32-bit bus refuses them.
    board.sReadBack.dwBusStatus &= ~0x8u;
    EXPECT_EQ(Configure({kMono, 8, 8, 0xC0021401, kDstMono8}), QVL_ERR_NOT_SUPPORTED);
    EXPECT_NE(LastError().find("A packing depth of 64 is not currently supported on a 32-bit PCI bus"),
              std::string::npos);
    // A 64-bit bus takes them.
    board.sReadBack.dwBusStatus |= 0x8u;
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    EXPECT_EQ((Path() >> 16) & 7, 5u);
}

TEST_F(DataPath, RefusedApplyDoesNotBlockTheNextOne)
{
    ASSERT_EQ(Configure({kMono, 8, 1, 0xC0021401, kDstMono8}), QVL_OK);
    // RGB sources cannot go into a monochrome destination.
    ASSERT_EQ(SetValue(QVL_CAM_SRC_COL | QVL_PARAM_APPLY, kRgb), QVL_ERR_NOT_SUPPORTED);
    EXPECT_NE(LastError().find("Monochrome output formats are not currently supported for RGB sources"),
              std::string::npos);
    ASSERT_EQ(SetValue(QVL_DST_FORMAT | QVL_PARAM_APPLY, kDstBgr24), QVL_OK) << LastError();
    EXPECT_EQ(Path() & 0x7FFFF, 0x1u | 0x100 | 0x400 | 0x4A00 | (2u << 16));
    EXPECT_EQ(Log(L_API_BANDS), 3u);
}

TEST_F(DataPath, TwoOffsetTapsTheDesignLaysOutCarryTheirOrder)
{
    // A design that lays out two offset taps itself sees one tap of twice
    // the taps per clock; the tap-order bit of the depth tells it which tap
    // of a clock comes first.
    machine->Boards()[0]->Family1()->Write(0x100, 4, 0x110700);
    board.sReadBack.dwHwRevision = 0x110700;
    struct Case {
        const char* name;
        u32 depth, dst, order;
        u32 orderBits; // bits 1..2 of base + 0x20
    };
    const Case cases[] = {
        {"8 bits ascending", 8, kDstMono8, 0xC0027C01, 0},
        {"8 bits descending", 8, kDstMono8, 0xC0027C02, 0x2},
        {"12 bits ascending", 12, kDstY16, 0xC0027C01, 0},
        {"12 bits descending", 12, kDstY16, 0xC0027C02, 0x4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetValue(QVL_CAM_HTAP_ORDER, c.order), QVL_OK);
        ASSERT_EQ(Configure({kMono, c.depth, 2, 0xC0021402, c.dst}), QVL_OK) << LastError();
        EXPECT_EQ(Log(L_HW_HTAP_NUM), 1u);
        EXPECT_EQ((board.sReg[BR_CHANNEL_CONTROL] >> 8) & 7, 1u); // two taps a clock
        EXPECT_EQ(Path() & 0x6u, c.orderBits) << std::hex << Path();
    }
}

TEST_F(DataPath, FourOffsetTwoTapsAreCapturedSideBySideAt8BitsOnly)
{
    // At 8 bits the board captures the four taps as linear ones, left to
    // right, and post-processing pairs them; on this design, which does not
    // combine taps, the other channel's inputs stay free.
    board.sReadBack.dwBusStatus |= 0x8u; // four 16-bit taps fill 64 bits
    ASSERT_EQ(SetValue(QVL_CAM_HTAP_DIR, QVL_CAM_HTAP_CONVERGE), QVL_OK);
    ASSERT_EQ(Configure({kMono, 8, 4, 0xC0021404, kDstMono8}), QVL_OK) << LastError();
    EXPECT_EQ(Log(L_HW_HTAP_NUM), 4u);
    EXPECT_EQ(Log(L_HW_HTAP_TYPE), u32{QVL_CAM_HTAP_LINEAR});
    EXPECT_EQ(Log(L_HW_HTAP_DIR), 0xC0021301u);
    EXPECT_NE(chans[1]->dwState, u32{QVD_CHAN_INPUTS_LENT});
    // Deeper offset-2 taps pass the parameter check and are refused at
    // apply: the LUT has no placement for them.
    for (u32 depth : {10u, 12u, 16u}) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(Configure({kMono, depth, 4, 0xC0021404, kDstY16}), QVL_ERR_INTERNAL);
        EXPECT_NE(LastError().find("Invalid SliceCount"), std::string::npos) << LastError();
        EXPECT_EQ(Log(L_HW_HTAP_TYPE), 0xC0021404u);
    }
}

TEST_F(DataPath, MonoThreeTapsCaptureAsRgbOfAThirdOfTheWidth)
{
    ASSERT_EQ(SetValue(QVL_ROI_XLENGTH, 1920), QVL_OK);
    ASSERT_EQ(SetValue(QVL_CAM_ACTIVE_XLENGTH, 1920), QVL_OK);
    ASSERT_EQ(Configure({kMono, 8, 3, 0xC0021401, kDstMono8}), QVL_OK) << LastError();
    EXPECT_EQ(Log(L_HW_COL), kRgb);
    EXPECT_EQ(Log(L_HW_HTAP_NUM), 1u);
    EXPECT_EQ(Log(L_HW_DST_FORMAT), kDstBgr24);
    EXPECT_EQ(Log(L_HW_BANDS), 3u);
    EXPECT_EQ(Log(L_HW_ROI_XLENGTH), 640u);
    EXPECT_EQ(Get(QVL_ROI_XLENGTH), 1920u);
    EXPECT_EQ(Log(L_API_BANDS), 1u);
}

TEST_F(DataPath, HardwareViewOfTapsAndFormats)
{
    // Ten taps run as eight; frame acquisition types map to field types.
    board.sReadBack.dwBusStatus |= 0x8u; // a 64-bit bus carries eight packed taps
    ASSERT_EQ(SetValue(QVL_ACQ_TYPE, 0xC0020608), QVL_OK);
    ASSERT_EQ(Configure({kMono, 8, 10, 0xC0021401, kDstMono8}), QVL_OK) << LastError();
    EXPECT_EQ(Log(L_HW_HTAP_NUM), 8u);
    EXPECT_EQ(Log(L_HW_ACQ_TYPE), 0xC0020603u);
    EXPECT_EQ((Path() >> 3) & 7, 2u); // 8-bit depth code of ten taps
    // Packed 12-bit lines: the board writes three quarters of the line, and
    // the API word gets the line back. Library buffers take the region's
    // line: 640 pixels of 12 bits.
    ASSERT_EQ(SetValue(QVL_ACQ_TYPE, 0xC0020601), QVL_OK);
    ASSERT_EQ(SetValue(QVL_BUF_DST_XLENGTH, 1200), QVL_OK);
    ASSERT_EQ(Configure({kMono, 12, 1, 0xC0021401, kDstMono12Packed}), QVL_OK) << LastError();
    EXPECT_EQ(Log(L_HW_DST_LINE_LENGTH), 960u);
    EXPECT_EQ(Log(L_BUF_DST_XLENGTH), 1280u);
}

TEST_F(DataPath, RegionIsClippedToTheActiveArea)
{
    ASSERT_EQ(SetValue(QVL_ROI_SRC_XOFFSET, 100), QVL_OK);
    ASSERT_EQ(SetValue(QVL_ROI_XLENGTH, 1000), QVL_OK);
    ASSERT_EQ(SetValue(QVL_CAM_ACTIVE_XLENGTH | QVL_PARAM_APPLY, 640), QVL_OK) << LastError();
    EXPECT_EQ(Get(QVL_ROI_XLENGTH), 540u);
    // An offset at the active width leaves no region.
    ASSERT_EQ(SetValue(QVL_ROI_SRC_XOFFSET | QVL_PARAM_APPLY, 640), QVL_ERR_INCOMPATIBLE);
    EXPECT_NE(LastError().find("Source ROI X offset exceeds active area"), std::string::npos);
    // The next good apply goes through.
    ASSERT_EQ(SetValue(QVL_ROI_SRC_XOFFSET | QVL_PARAM_APPLY, 40), QVL_OK) << LastError();
    EXPECT_EQ(Get(QVL_ROI_XLENGTH), 540u);
}

TEST_F(DataPath, RegionRegistersForTapsDirectionAndSubSampling)
{
    struct Case {
        const char* name;
        u32 taps, dir, xsub, ysub, colour;
        u32 size, start; // base + 0x18, base + 0x14
        u32 subBits;     // bits 16..18 and 24..26 of base + 0x08
        u32 scaledX, scaledY;
    };
    // Region 1001 x 401 at (8, 4) of an active area 1200 x 600 at (2, 3).
    const Case cases[] = {
        {"one tap", 1, 0xC0021301, 0xC0020701, 0xC0020701, kMono, (401u << 16) | 1001, (7u << 16) | 10, 0, 1001, 401},
        {"two taps", 2, 0xC0021301, 0xC0020701, 0xC0020701, kMono, (401u << 16) | 500, (7u << 16) | 10, 0, 1001, 401},
        {"right to left", 1, 0xC0021302, 0xC0020701, 0xC0020701, kMono, (401u << 16) | 1001,
         (7u << 16) | (2 + 1200 - 1001 - 8), 0, 1001, 401},
        {"bayer by 4 and 2", 1, 0xC0021301, 0xC0020703, 0xC0020702, kBayerGr, (401u << 16) | 1001, (7u << 16) | 10,
         (2u << 16) | (1u << 18) | (1u << 24) | (1u << 26), 251, 201},
    };
    const std::pair<u32, u32> region[] = {{QVL_CAM_ACTIVE_XLENGTH, 1200}, {QVL_CAM_ACTIVE_YLENGTH, 600},
                                          {QVL_CAM_ACTIVE_XOFFSET, 2},    {QVL_CAM_ACTIVE_YOFFSET, 3},
                                          {QVL_ROI_SRC_XOFFSET, 8},       {QVL_ROI_SRC_YOFFSET, 4},
                                          {QVL_ROI_XLENGTH, 1001},        {QVL_ROI_YLENGTH, 401}};
    for (const auto& [param, value] : region) {
        ASSERT_EQ(SetValue(param, value), QVL_OK) << std::hex << param;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetValue(QVL_CAM_HTAP_DIR, c.dir), QVL_OK);
        ASSERT_EQ(SetValue(QVL_ACQ_XSUB, c.xsub), QVL_OK);
        ASSERT_EQ(SetValue(QVL_ACQ_YSUB, c.ysub), QVL_OK);
        ASSERT_EQ(Configure({c.colour, 8, c.taps, 0xC0021401, c.colour == kMono ? kDstMono8 : kDstRgb24}), QVL_OK)
            << LastError();
        const u32* reg = chans[0]->sSettings.adwReg;
        EXPECT_EQ(reg[CR_ROI_SIZE], c.size) << std::hex << reg[CR_ROI_SIZE];
        EXPECT_EQ(reg[CR_ROI_START], c.start) << std::hex << reg[CR_ROI_START];
        EXPECT_EQ(reg[CR_ACQ_CONTROL] & 0x7070000u, c.subBits) << std::hex << reg[CR_ACQ_CONTROL];
        EXPECT_EQ(Get(QVL_ROI_XLENGTH_SCALED), c.scaledX);
        EXPECT_EQ(Log(L_ROI_YLENGTH_SCALED), c.scaledY);
        u32 written = 0;
        ASSERT_TRUE(LastWrite(0x18, written));
        EXPECT_EQ(written, c.size);
    }
}

TEST_F(DataPath, RegionFieldsDoNotSpillIntoEachOther)
{
    // A line-scan camera takes lines of 0x10000 pixels and more: the pixel
    // field keeps its low 16 bits and leaves the line field alone.
    ASSERT_EQ(SetValue(QVL_CAM_TYPE, 0xC0021902), QVL_OK);
    ASSERT_EQ(SetValue(QVL_CAM_ACTIVE_XLENGTH, 0x20000), QVL_OK) << LastError();
    ASSERT_EQ(SetValue(QVL_ROI_XLENGTH, 0x10005), QVL_OK) << LastError();
    ASSERT_EQ(SetValue(QVL_ROI_YLENGTH, 2), QVL_OK);
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    EXPECT_EQ(chans[0]->sSettings.adwReg[CR_ROI_SIZE], (2u << 16) | 5u);
}

} // namespace
