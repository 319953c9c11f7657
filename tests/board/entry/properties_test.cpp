// Board identification: the board word, the model table, the property
// block in flash with its legacy names and the generic boards' rewrite, the
// clock property and the choice of design region.
#include "board_open_fixture.h"

#include <cstring>

#include "flash/firmware_catalogue.h"
#include "base/models.h"

namespace {

constexpr u32 kNeither = kCommsOnly | kAcqOnly; // identify the board, check no firmware

// QVD_BoardWordToSubsystem tells whether a board word names an open row of the table and writes
// that row's subsystem id.
TEST(BoardWord, SelectsTheSubsystemOfEachOpenRowAndRefusesTheRest)
{
    struct Case {
        u32 word;
        bool accepted;
        u16 subsystem;
    } cases[] = {
        {0xC0010011u, true, 0},      {0xC0014000u, true, 0x0001}, {0xC001F008u, true, 0x03D0},
        {0xC001D008u, true, 0x03F0}, {0xC0015008u, true, 0x0120}, {0xC0016800u | 0x17u, true, 0x0050},
        {0xC001C000u, false, 0},     {0xC001C808u, false, 0},
    };
    for (const Case& c : cases) {
        // 0xFFFF is set first so that an accepted word that writes nothing shows up as a mismatch.
        u16 subsystem = 0xFFFF;
        EXPECT_EQ(QVD_BoardWordToSubsystem(c.word, &subsystem), c.accepted) << std::hex << c.word;
        if (c.accepted) {
            EXPECT_EQ(subsystem, c.subsystem) << std::hex << c.word;
        }
    }
    // Every open row of the table maps back to its own subsystem id.
    for (const QvdBoardTableRow* row = QvdBoardTable; row->pszName != nullptr && row->wSubsystemId != 0x01FF; ++row) {
        u16 subsystem = 0;
        ASSERT_TRUE(QVD_BoardWordToSubsystem(row->dwBoardType, &subsystem)) << row->pszName;
        EXPECT_EQ(subsystem, row->wSubsystemId) << row->pszName;
    }
}

// QVD_ModelLookup finds a model by its exact name and fills in its capability block and bus bits.
TEST(ModelTable, CapabilityWordsAndBusBitsOfOneModelPerGroup)
{
    struct Case {
        const char* model;
        u32 cameraLink, busWidth, channels, lanes, memory, bits;
    } cases[] = {
        {"TW-QVL-ALDER-PC104P32-B", 1, 4, 1, 1, 0x40000, 0x120880},
        {"TW-QVL-CEDAR-PCI64U", 0, 8, 2, 1, 0x40000, 0x3A0040},
        {"TW-QVL-B-DOGWOOD-3CPCI32", 1, 8, 2, 1, 0x40000, 0x181080},
        {"TW-QVL-DOGWOOD-PE4H", 1, 8, 2, 4, 0x40000, 0x1080},
        {"TW-QVL-ELDER-PE4", 1, 8, 1, 4, 0x80000, 0x2080},
        {"TW-QVL-GINKGO-PE4", 0, 8, 2, 4, 0x80000, 0x40},
    };
    for (const Case& c : cases) {
        QvdModelCaps caps{};
        u32 bits = 0;
        ASSERT_TRUE(QVD_ModelLookup(c.model, &caps, &bits)) << c.model;
        EXPECT_EQ(caps.dwCameraLink, c.cameraLink) << c.model;
        EXPECT_EQ(caps.dwBusWidth, c.busWidth) << c.model;
        EXPECT_EQ(caps.dwChannelCount, c.channels) << c.model;
        EXPECT_EQ(caps.dwLaneCount, c.lanes) << c.model;
        EXPECT_EQ(caps.dwMemorySize, c.memory) << c.model;
        EXPECT_EQ(bits, c.bits) << c.model;
    }
    QvdModelCaps caps{};
    u32 bits = 0;
    // The name must match exactly, so one trailing blank makes the lookup fail.
    EXPECT_FALSE(QVD_ModelLookup("TW-QVL-DOGWOOD-PE4 ", &caps, &bits)); // a trailing blank
    EXPECT_FALSE(QVD_ModelLookup("TW-QVL-JUNIPER-PE4", &caps, &bits));
}

TEST(DesignRegion, ChosenByTheBusCapabilities)
{
    // Every region gets the same non-null image so that each one can be chosen; clearing region 6
    // below shows a chosen region without an image fails the open.
    static u8 image[16];
    QvfFpgaModelInfo row{};
    for (QvfDesignRegion& r : row.asRegion) r.pbImage = image;
    struct Case {
        u32 bus64, bus66, volts33, clock85, region;
    } cases[] = {{0, 0, 1, 0, 0}, {0, 0, 0, 1, 1}, {0, 1, 0, 0, 2}, {0, 1, 1, 1, 2}, {1, 0, 1, 0, 3},
                 {1, 0, 0, 0, 4}, {1, 1, 0, 0, 5}, {1, 1, 1, 0, 5}, {1, 1, 0, 1, 5}, {1, 1, 1, 1, 6}};
    QvdChan channel{};
    for (const Case& c : cases) {
        const QvfDesignRegion* region = nullptr;
        ASSERT_EQ(
            QVD_PropertiesToFpgaBoardInfo(&channel, &row, &region, "M", 0, c.bus64, c.bus66, c.volts33, c.clock85),
            QVL_OK);
        // The pointer difference gives the index of the chosen region in asRegion.
        EXPECT_EQ(region - row.asRegion, static_cast<long>(c.region));
    }
    row.asRegion[6].pbImage = nullptr;
    const QvfDesignRegion* region = nullptr;
    EXPECT_EQ(QVD_PropertiesToFpgaBoardInfo(&channel, &row, &region, "M", 0, 1, 1, 1, 1), QVL_ERR_HARDWARE_PROBLEM);
}

// Opens a board whose flash property block is text written by the test, not one from a known
// model.
class PropertiesTest : public BoardOpenTest {
protected:
    // One board whose flash holds text as its property block.
    void BootWithProperties(const std::string& board, const std::string& text)
    {
        Boot("[board0]\n" + board + "properties = none\n");
        // The block is loaded at flash offset 0 after Boot, so the open reads text as the board's
        // properties.
        Parts(0).Flash().Load(0, qvl::sim::PropertyBlock(text));
    }
    QvdBoard* Board(hQvl h) { return Channel(h)->psQvdBoard; }
};

TEST_F(PropertiesTest, AGenericBoardBecomesTheModelOfItsDaughterCardAlsoWhenModelIsTheLastLine)
{
    // The second text puts Model last with no newline after it, and the rewrite must still find
    // it.
    for (const char* text : {"Model=TW-QVL-JUNIPER-PE4\nFamily=QVL-JUNIPER\nSysClk Crystal Freq=50000000\n",
                             "Family=QVL-JUNIPER\nSysClk Crystal Freq=50000000\nModel=TW-QVL-JUNIPER-PE4"}) {
        BootWithProperties("model = TW-QVL-JUNIPER-PE4\nsubsystem = 0x03FF\ndaughter_card = 0x50\n", text);
        hQvl h = 0;
        ASSERT_EQ(Open(0xC0010000u | 1 | kChannelA | kNeither, &h), QVL_OK) << text;
        QvdBoard* board = Board(h);
        std::string props = board->pszPropInternal;
        // The rewritten block names the daughter card's model, family and name in that order, and
        // nothing of the flashed model is left in it.
        EXPECT_NE(props.find("Model=TW-QVL-GINKGO-PE4\nFamily=QVL-GINKGO\nName=Quorvel GINKGO\n"), std::string::npos)
            << props;
        EXPECT_EQ(props.find("JUNIPER-PE4"), std::string::npos) << props;
        // The user copy of the properties is the rewritten block too.
        EXPECT_STREQ(board->pszPropUser, board->pszPropInternal);
        // The capabilities are those of the rewritten model, not the flashed one.
        EXPECT_EQ(board->sCaps.dwHdSdi, 1u);
        EXPECT_EQ(board->sCaps.dwChannelCount, 2u);
        EXPECT_EQ(board->sCaps.dwTapWidth, 10u);
        ASSERT_EQ(Release(h), QVL_OK);
    }
}

TEST_F(PropertiesTest, AnOldCedarTakesItsClockFromTheUartAndTheCapabilitiesOfItsNewName)
{
    BootWithProperties("model = TW-QVL-CEDAR-PCI32\n", "Model=QVL-PCI-CEDAR-STD\nUART Crystal Freq=33333333\n");
    hQvl h = 0;
    ASSERT_EQ(Open(0xC0015800u | 1 | kChannelA | kNeither, &h), QVL_OK);
    QvdBoard* board = Board(h);
    // With no SysClk line, the UART frequency sets the clock: 33333333 Hz gives 33 MHz, stored
    // minus 1 as 32, and a ratio of 33333333 / 33000000, about 1.0101.
    EXPECT_EQ(board->dwSysClkMHzMinus1, 32u);
    EXPECT_NEAR(board->fSysClkRatio, 1.0101f, 1e-4f);
    // Bus width and input bits come from the board's newer model name, not from the legacy name in
    // flash.
    EXPECT_EQ(board->sCaps.dwBusWidth, 4u);
    EXPECT_EQ(board->sCaps.dwInputBits, 36u);
    EXPECT_EQ(board->dwBusInfo & 0x40u, 0x40u);
}

TEST_F(PropertiesTest, BadPropertyBlocksFailTheOpenWith21)
{
    const std::string good = "Model=TW-QVL-DOGWOOD-PE4\nSysClk Crystal Freq=50000000\n";
    struct Case {
        std::string text;
        std::function<void(qvl::sim::FlashChip&)> damage;
        const char* message;
    } cases[] = {
        {good, [](qvl::sim::FlashChip& f) { f.Load(8, {'X'}); }, "Invalid flash property string checksum [0x"},
        {good,
         [](qvl::sim::FlashChip& f) {
             // The length field reads these four bytes as 0x00010000, the value the message shows,
             // and that length is refused.
             f.Load(0, {0x00, 0x00, 0x01, 0x00});
         },
         "Invalid flash property string length [0x00010000]"},
        {good,
         [](qvl::sim::FlashChip& f) {
             // A zero length is refused with its own message.
             f.Load(0, {0, 0, 0, 0});
         },
         "Invalid flash property string length [0x00000000]"},
        {"Model=TW-QVL-DOGWOOD-PE4\nSysClk Crystal Freq=1000\n", nullptr,
         "Invalid SysClk Crystal Freq property string"},
        {"Model=TW-QVL-DOGWOOD-PE4\nSysClk Crystal Freq=-5\n", nullptr, "Invalid SysClk Crystal Freq property string"},
        {"Model=TW-QVL-DOGWOOD-PE4\nSysClk Crystal Freq=0\n", nullptr, "SysClk Crystal Freq property is zero!"},
        {"Model=TW-QVL-DOGWOOD-PE4 \nSysClk Crystal Freq=50000000\n", nullptr,
         "Unrecognised Quorvel Model TW-QVL-DOGWOOD-PE4 "},
        {"Model=TW-QVL-DOGWOOD-PE4\n", nullptr, "Board property not found in Quorvel flash memory"},
    };
    for (const Case& c : cases) {
        HandlerLog::Clear();
        BootWithProperties("model = TW-QVL-DOGWOOD-PE4\n", c.text);
        // Cases with no damage function leave the flash exactly as BootWithProperties wrote it.
        if (c.damage) c.damage(Parts(0).Flash());
        EXPECT_EQ(Open(kDogwoodPe4 | 1 | kChannelA | kNeither), QVL_ERR_INVALID_FLASH_PROPERTIES) << c.message;
        EXPECT_TRUE(HandlerLog::Has(c.message)) << c.message;
        // Every failed open leaves no board record behind.
        EXPECT_EQ(OpenBoards(), 0);
    }
}

} // namespace
