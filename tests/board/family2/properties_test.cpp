// The property block in page 252 and the second family's property parse.
#include "family2_fixture.h"

#include <cstring>

#include "common/qvd_memory.h"
#include "base/models.h"
#include "family2/platform_flash.h"
#include "family2/properties_family2.h"

namespace {

// After SetUp, tests read and parse through the fixture's channel_ and board_, which LoneChannel
// sets up on the opened board.
class Family2Properties : public Family2Test {
protected:
    void SetUp() override
    {
        Family2Test::SetUp();
        context_ = OpenBoard(Family2Machine({"TW-KST-TEAK-2PE8"}));
        LoneChannel(context_);
    }
    // Writes a block of length and checksum words and the text.
    void Block(u32 length, u32 checksum, const std::string& text)
    {
        // Length and checksum each take four flash words holding one byte each, least significant
        // first. A length of 0x17, for example, gives 0x17, 0, 0, 0. Each text character follows
        // in its own word, and the block is loaded at word 0x3F0000.
        std::vector<u16> words;
        for (u32 value : {length, checksum})
            for (int k = 0; k < 4; ++k) words.push_back(static_cast<u16>((value >> (8 * k)) & 0xFF));
        for (unsigned char c : text) words.push_back(c);
        Model(0).Flash().Load(0x3F0000, words);
    }
    static u32 Sum(const std::string& text)
    {
        // The sum is a plain byte sum that wraps in 32 bits. The checksum case shows that a block
        // is accepted only when its checksum word equals this sum for its text.
        u32 sum = 0;
        for (unsigned char c : text) sum += c;
        return sum;
    }
    QvdEnum* context_ = nullptr;
};

TEST_F(Family2Properties, TheBlockWrittenAtPowerUpReadsBackTerminated)
{
    // No block is written here, so the block that is present from power-up must read and
    // null-terminate, with the user string the same length as the internal one.
    ASSERT_EQ(qvd2::QVD_FlashReadProp(&channel_), QVL_OK);
    ASSERT_NE(board_.pszPropInternal, nullptr);
    std::string text = board_.pszPropInternal;
    EXPECT_NE(text.find("Model=TW-KST-TEAK-2PE8"), std::string::npos);
    EXPECT_EQ(std::strlen(board_.pszPropUser), text.size());
}

TEST_F(Family2Properties, BadBlocksAreRefusedAndFreeTheirStrings)
{
    const std::string text = "Model=TW-KST-TEAK-2PE8\n";
    struct Case {
        const char* what;
        u32 length, checksum;
        const char* message;
    };
    const Case cases[] = {
        {"empty", 0, 0, "Invalid flash property string length [0x00000000]"},
        {"too long", 0x10000, 0, "Invalid flash property string length [0x00010000]"},
        {"checksum", static_cast<u32>(text.size()), Sum(text) + 1, "Invalid flash property string checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Family2Log::Messages().clear();
        Block(c.length, c.checksum, text);
        EXPECT_EQ(qvd2::QVD_FlashReadProp(&channel_), QVL_ERR_INVALID_FLASH_PROPERTIES);
        EXPECT_TRUE(Family2Log::Has(c.message));
        // A refused block must leave both string pointers null rather than holding a partial
        // parse.
        EXPECT_EQ(board_.pszPropInternal, nullptr);
        EXPECT_EQ(board_.pszPropUser, nullptr);
    }
    QvdChan lone{};
    // A zero-initialized channel has no board to reach an enumerator through.
    EXPECT_EQ(qvd2::QVD_FlashReadProp(&lone), QVL_ERR_INTERNAL) << "no board, no enumerator";
}

TEST_F(Family2Properties, ParseCases)
{
    struct Case {
        const char* what;
        std::string text;
        const char* model;
        bool coaxpress;
        eStat status;
        const char* message;
        u32 pcb;
        u32 cameraLink;
    };
    const std::string clock = "SysClk Crystal Freq=33333333\n";
    const Case cases[] = {
        {"CoaXPress board", clock + "PCB Revision=1\n", "TW-KST-TEAK-2PE8", true, QVL_OK, nullptr, 1, 0},
        {"revision 2", clock + "PCB Revision=2\n", "TW-KST-ROWAN-2PE8", true, QVL_OK, nullptr, 0, 0},
        {"revision not a number", clock + "PCB Revision=x\n", "TW-KST-TEAK-2PE8", true,
         QVL_ERR_INVALID_FLASH_PROPERTIES, "Invalid PCB Revision property", 0, 0},
        {"revision missing", clock, "TW-KST-TEAK-2PE8", true, QVL_ERR_INVALID_FLASH_PROPERTIES,
         "Board property not found", 0, 0},
        {"Camera Link build reads no revision", clock, "TW-KST-OAK-2PE8", false, QVL_OK, nullptr, 0, 1},
        {"clock missing", "PCB Revision=1\n", "TW-KST-TEAK-2PE8", true, QVL_ERR_INVALID_FLASH_PROPERTIES,
         "Board property not found", 0, 0},
        {"unlisted model", clock + "PCB Revision=1\n", "TW-QVL-FIR-PE4", true, QVL_ERR_INVALID_FLASH_PROPERTIES,
         "Unrecognised Quorvel Model TW-QVL-FIR-PE4", 1, 0},
        {"first family row", clock, "TW-QVL-ALDER-PCI32", false, QVL_OK, nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Family2Log::Messages().clear();
        // The model appears both in the block and as the parse argument, so an unlisted model
        // fails in the parse, not in the read.
        std::string text = "Model=" + std::string(c.model) + "\n" + c.text;
        // Each block carries a correct length and checksum, so the read succeeds and only the
        // parse result varies between cases.
        Block(static_cast<u32>(text.size()), Sum(text), text);
        ASSERT_EQ(qvd2::QVD_FlashReadProp(&channel_), QVL_OK);
        // The capabilities are cleared so a field set by an earlier case cannot satisfy this one.
        board_.sCaps = {};
        EXPECT_EQ(qvd2::QVD_PropertiesParse(&board_, &channel_, c.model, c.coaxpress), c.status);
        if (c.message != nullptr) {
            EXPECT_TRUE(Family2Log::Has(c.message));
        }
        if (c.status != QVL_OK) continue;
        EXPECT_EQ(board_.sCaps.dwPcbRevision, c.pcb);
        EXPECT_EQ(board_.sCaps.dwCameraLink, c.cameraLink);
        EXPECT_EQ((board_.dwBusInfo & 0x80u) != 0, c.cameraLink == 1) << "bus information: Camera Link bit";
        // 33,333,333 Hz is 33 whole MHz, which is stored minus one as 32.
        EXPECT_EQ(board_.dwSysClkMHzMinus1, 32u);
    }
}

} // namespace
