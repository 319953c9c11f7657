// The register table per board family: each logical register's address in
// the first family's map and in the second family's, and the family this
// build's library uses.
#include <gtest/gtest.h>

#include "family2/cxp_params.h"
#include "base/registers.h"

namespace {

constexpr u32 kNone = QVD_NO_REG;
constexpr QvdRegFamily kFirst = QvdRegFamily::First, kSecond = QvdRegFamily::Second;

template <typename Reg> struct Row {
    Reg reg;
    u32 first;
    u32 second;
};

TEST(RegisterMap, ChannelImageWordsPerFamily)
{
    const Row<QvdChanReg> rows[] = {
        {CR_ROI_SIZE, 0x18, 0x20000},        {CR_ROI_START, 0x14, 0x20004},        {CR_TIMER_IO1, 0x180004, 0x20008},
        {CR_TIMER_LINE, 0x180000, 0x2000C},  {CR_TIMER_IO2, 0x180014, 0x20010},    {CR_CC_CONTROL, 0x24, 0x2000},
        {CR_DMA_CONTROL, 0x280004, 0x40000}, // the engine word, read for the engine's state
        {CR_PROGRAM_LOW, 0x28000C, 0x40008}, {CR_PROGRAM_HIGH, 0x28002C, 0x4000C}, {CR_TRIGGER_CONTROL, 0x10, kNone},
        {CR_EXPOSURE_CONTROL, 0x0C, kNone},  {CR_IMAGE_COUNT, 0x280018, kNone},    {CR_BUFFER_RELEASE, 0x280008, kNone},
        {CR_TTL_OUT, 0x480220, kNone},       {CR_DMA_ABORT, 0x280000, kNone},      {CR_DATA_PATH, 0x20, kNone},
        {CR_ACQ_CONTROL, 0x08, kNone},       {CR_TIMER_DELAY, 0x180008, kNone},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(QVD_RegName(r.reg));
        EXPECT_EQ(QVD_RegOffsetIn(kFirst, r.reg), r.first);
        EXPECT_EQ(QVD_RegOffsetIn(kSecond, r.reg), r.second);
    }
}

TEST(RegisterMap, BoardWordsPerFamily)
{
    const Row<QvdBoardReg> image[] = {
        {BR_EVENT_ENABLE, 0x00, 0x1000}, {BR_CHANNEL_CONTROL, 0x13C, 0x13C}, {BR_INPUT_CONFIG, 0x38, 0x38},
        {BR_TTL_OUT_ENABLE, 0x28, 0x28}, {BR_OPTO_CONTROL, 0x128, 0x128},    {BR_EVENT_CLEAR, 0x04, kNone},
        {BR_ACQ_START, 0x2C, kNone},     {BR_LUT_CONTROL, 0x1C, kNone},      {BR_TIMER_CONTROL, 0x30, kNone},
        {BR_AUX_CONTROL, 0x130, kNone},  {BR_BOARD_RESET, 0x34, kNone},
    };
    for (const auto& r : image) {
        SCOPED_TRACE(QVD_RegName(r.reg));
        EXPECT_EQ(QVD_RegOffsetIn(kFirst, r.reg), r.first);
        EXPECT_EQ(QVD_RegOffsetIn(kSecond, r.reg), r.second);
    }
    const Row<QvdBoardDirect> direct[] = {
        {BD_HW_REVISION, 0x100, 0x4},
        {BD_CXP_DISCOVERY_CONTROL, kNone, 0x11000},
        {BD_CXP_LINK_MAP, kNone, 0x11008},
        {BD_CXP_DISCOVERY_STATUS, kNone, 0x1100C},
        {BD_CXP_SECOND_STATUS, kNone, 0x11010},
        {BD_CXP_SERDES, kNone, 0x13000},
        {BD_CXP_POWER_STATUS, kNone, 0x16000},
        {BD_CXP_POWER_CONTROL, kNone, 0x16004},
        {BD_CXP_POWER_SUPPLY, kNone, 0x16008},
        {BD_MEMORY_WINDOW, 0x800000, kNone}, // the first family's flash window is UART A's here
        {BD_FLASH_PAGE, 0x3C, kNone},
    };
    for (const auto& r : direct) {
        SCOPED_TRACE(QVD_RegName(r.reg));
        EXPECT_EQ(QVD_RegOffsetIn(kFirst, r.reg), r.first);
        EXPECT_EQ(QVD_RegOffsetIn(kSecond, r.reg), r.second);
    }
    const Row<QvdChanDirect> channel[] = {{CD_DATA_SOURCE, kNone, 0x21000},
                                          {CD_FIFO_FILL, 0x30, kNone},
                                          {CD_EVENT_COUNT, 0x18000C, kNone},
                                          {CD_UART_BLOCK, 0x480000, 0x480000}};
    for (const auto& r : channel) {
        SCOPED_TRACE(QVD_RegName(r.reg));
        EXPECT_EQ(QVD_RegOffsetIn(kFirst, r.reg), r.first);
        EXPECT_EQ(QVD_RegOffsetIn(kSecond, r.reg), r.second);
    }
}

TEST(RegisterMap, ASecondFamilyLibraryAddressesTheSecondFamilysMap)
{
    EXPECT_EQ(QVD_RegisterFamily(), kSecond);
    EXPECT_EQ(QVD_RegOffset(CR_DMA_CONTROL), 0x40000u);
    EXPECT_EQ(QVD_RegOffset(BD_HW_REVISION), 0x4u);
}

// QVL_PCIE_LINK_INFO from the two configuration words: link status in bits
// 16-25 of 0x70 (speed 16-19, width 20-25), capability in bits 0-9 of 0x6C.
TEST(PcieLinkInfo, CodesFromTheConfigurationWords)
{
    auto status = [](u32 speed, u32 width) { return speed << 16 | width << 20; };
    auto caps = [](u32 speed, u32 width) { return speed | width << 4; };
    const struct {
        u32 caps, status, info;
    } cases[] = {
        {caps(2, 8), status(2, 4), 0x120E},              // x4 5 GT/s of an x8 5 GT/s board
        {caps(1, 1), status(1, 1), 0x0505},              // x1 2.5 GT/s
        {caps(2, 16), status(2, 16), 0x0000},            // x16: no code
        {caps(2, 16), status(2, 8), 0x0012},             // x8 link of an x16 capability
        {caps(1, 32), status(1, 12), 0x1D15},            // x32 board on an x12 link
        {caps(2, 8), status(2, 3), 0x1200},              // x3: no code
        {caps(3, 8), status(2, 8), 0x0012},              // 8 GT/s: no code
        {caps(2, 4), status(2, 4) | 0xFC00FFFF, 0x0E0E}, // other bits ignored
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.caps << " " << c.status);
        EXPECT_EQ(qvd2::QVD_PcieLinkInfo(c.caps, c.status), c.info);
    }
}

} // namespace
