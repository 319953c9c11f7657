// End to end through the core library: an application opens each
// second-family model, reads its properties and firmware version and
// releases it; QVL_BOARD_TYPE_ANY finds boards of both families.
#include "family2_fixture.h"

#include <memory>

#include "clock_ticker.h"

#include <cstdlib>
#include <cstring>

namespace {

// These tests run the core library end to end against simulated second-family boards. Each test
// boots a simulated machine, fakes its boards, then opens cameras through OpenCamera, which
// creates a handle, sets the board type, channel, mode and, optionally, the board number, and then
// opens it. Every handle OpenCamera makes is recorded in cameras_, so TearDown closes and destroys
// whatever a failed assertion left open. A test that releases a handle itself pops it from that
// list. The library path variable is set before the base fixture's set-up and removed after its
// tear-down, so it spans every open.
constexpr u32 kTeak = 0xC001500Au;
constexpr u32 kOak = 0xC0015009u;

class Family2CoreLibrary : public Family2Test {
protected:
    void SetUp() override
    {
        // Exported first, so it is already in the environment when the base fixture boots and when
        // any camera is opened.
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        Family2Test::SetUp();
        // The ticker is made after the base set-up and is reset in TearDown before the base
        // tear-down runs, so it never outlives the simulated machine.
        ticker_ = std::make_unique<qvltest::ClockTicker>();
    }
    void TearDown() override
    {
        // Only nonzero handles are released, each closed before it is destroyed; handles a test
        // already released were popped from cameras_ and are not touched again.
        for (hQvl& camera : cameras_)
            if (camera != 0) {
                QVL_Close(&camera);
                QVL_Destroy(&camera);
            }
        ticker_.reset();
        Family2Test::TearDown();
        unsetenv("QVL_LIBRARY_PATH");
    }
    // A board of zero leaves QVL_BOARD_NUMBER unset, so the library chooses the board. A nonzero
    // board is ORed into 0xC0010000, so board 2 becomes 0xC0010002. The set-up calls use EXPECT
    // rather than ASSERT, so a failure is recorded and the open still runs.
    eStat OpenCamera(u32 type, u32 channel, hQvl* out, u32 board = 0)
    {
        hQvl camera = 0;
        EXPECT_EQ(QVL_Create(&camera, Family2Log::Handler), QVL_OK);
        u32 mode = QVL_MODE_ACQ_ONLY;
        if (board != 0) {
            u32 number = 0xC0010000u | board;
            EXPECT_EQ(QVL_ParameterSet(camera, QVL_BOARD_NUMBER, &number), QVL_OK);
        }
        EXPECT_EQ(QVL_ParameterSet(camera, QVL_BOARD_TYPE, &type), QVL_OK);
        EXPECT_EQ(QVL_ParameterSet(camera, QVL_CHANNEL, &channel), QVL_OK);
        EXPECT_EQ(QVL_ParameterSet(camera, QVL_BOARD_MODE, &mode), QVL_OK);
        // The status is returned rather than asserted, so tests can expect an open to fail.
        eStat status = QVL_Open(camera);
        // Recorded even when the open fails, so TearDown still releases the created handle.
        cameras_.push_back(camera);
        *out = camera;
        return status;
    }
    std::vector<hQvl> cameras_;
    std::unique_ptr<qvltest::ClockTicker> ticker_;
};

TEST_F(Family2CoreLibrary, EachModelOpensIdentifiesAndCloses)
{
    // One firmware line serves both models, yet the Teak case below expects 0xB0107 while the Oak
    // expects the configured 0xA1700.
    Boot(Family2Machine({"TW-KST-TEAK-2PE8", "TW-KST-OAK-2PE8"}) + "firmware = 0xA1700\n");
    Fake(0, 0);
    Fake(1, 1);
    struct Case {
        u32 type;
        const char* model;
        u32 firmware;
    };
    for (const Case& c :
         {Case{kTeak, "Model=TW-KST-TEAK-2PE8", 0xB0107}, Case{kOak, "Model=TW-KST-OAK-2PE8", 0xA1700}}) {
        SCOPED_TRACE(c.model);
        hQvl camera = 0;
        // On failure, the last logged library message is shown to explain it.
        ASSERT_EQ(OpenCamera(c.type, QVL_CHANNEL_A, &camera), QVL_OK)
            << (Family2Log::Messages().empty() ? "" : Family2Log::Messages().back());
        const char* properties = nullptr;
        ASSERT_EQ(QVL_ParameterGet(camera, QVL_BOARD_PROPERTIES, &properties), QVL_OK);
        ASSERT_NE(properties, nullptr);
        EXPECT_NE(std::strstr(properties, c.model), nullptr);
        u32 firmware = 0;
        EXPECT_EQ(QVL_ParameterGet(camera, QVL_REV_HW, &firmware), QVL_OK);
        EXPECT_EQ(firmware, c.firmware);
        EXPECT_EQ(QVL_Close(&camera), QVL_OK);
        EXPECT_EQ(QVL_Destroy(&camera), QVL_OK);
        // The handle just destroyed is the last one pushed, so popping it keeps TearDown from
        // releasing it a second time.
        cameras_.pop_back();
    }
}

TEST_F(Family2CoreLibrary, TheFirmwareIsUpdatedOnRequest)
{
    Boot(Family2Machine({"TW-KST-TEAK-2PE8"}) + "firmware = 0xA1700\n");
    Fake(0, 0);
    hQvl camera = 0;
    ASSERT_EQ(OpenCamera(kTeak, QVL_CHANNEL_A, &camera), QVL_OK);
    auto& flash = Model(0).Flash();
    // Opening alone must not touch the flash; only the update request below erases it.
    EXPECT_EQ(flash.EraseCount(), 0u) << "no update at open";
    u32 request = 1;
    ASSERT_EQ(QVL_ParameterSet(camera, QVL_BOARD_FIRMWARE_UPDATE, &request), QVL_OK)
        << (Family2Log::Messages().empty() ? "" : Family2Log::Messages().back());
    // The first unit dumped at 0x400000 holds 'Q' in its high byte and 'V' in its low byte.
    EXPECT_EQ(flash.Dump(0x400000, 1)[0], 'Q' << 8 | 'V') << "the image's header in flash";
    EXPECT_GT(flash.EraseCount(), 0u);
}

TEST_F(Family2CoreLibrary, AnyBoardTypeFindsBothFamilies)
{
    // The first-family board is board0 and the second family's boards start at index 1. Two
    // unnumbered opens get the DOGWOOD board first and the TEAK board second.
    Boot("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\n" + Family2Machine({"TW-KST-TEAK-2PE8"}, 1));
    Fake(0, 0);
    hQvl first = 0, second = 0;
    ASSERT_EQ(OpenCamera(QVL_BOARD_TYPE_ANY, QVL_CHANNEL_A, &first), QVL_OK);
    ASSERT_EQ(OpenCamera(QVL_BOARD_TYPE_ANY, QVL_CHANNEL_A, &second), QVL_OK)
        << (Family2Log::Messages().empty() ? "" : Family2Log::Messages().back());
    const char* a = nullptr;
    const char* b = nullptr;
    ASSERT_EQ(QVL_ParameterGet(first, QVL_BOARD_PROPERTIES, &a), QVL_OK);
    ASSERT_EQ(QVL_ParameterGet(second, QVL_BOARD_PROPERTIES, &b), QVL_OK);
    EXPECT_NE(std::strstr(a, "TW-QVL-DOGWOOD-PE4"), nullptr);
    EXPECT_NE(std::strstr(b, "TW-KST-TEAK-2PE8"), nullptr);
}

// With any board type, board numbers count the first family's boards, then
// the second family's; a board in use is never swapped for another family's
// board of the same number.
TEST_F(Family2CoreLibrary, AnyBoardTypeNumbersTheFamiliesInTurn)
{
    Boot("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\n" + Family2Machine({"TW-KST-TEAK-2PE8"}, 1));
    Fake(0, 0);
    // Returns "other" both for a non-TEAK board and when no properties string comes back.
    auto model = [](hQvl camera) {
        const char* properties = nullptr;
        EXPECT_EQ(QVL_ParameterGet(camera, QVL_BOARD_PROPERTIES, &properties), QVL_OK);
        return std::string(properties != nullptr && std::strstr(properties, "TEAK") != nullptr ? "TEAK" : "other");
    };
    hQvl first = 0, again = 0, second = 0, third = 0;
    // Board 1 is the first-family board; board 2 is the TEAK.
    ASSERT_EQ(OpenCamera(QVL_BOARD_TYPE_ANY, QVL_CHANNEL_A, &first, 1), QVL_OK);
    EXPECT_EQ(model(first), "other");
    EXPECT_NE(OpenCamera(QVL_BOARD_TYPE_ANY, QVL_CHANNEL_A, &again, 1), QVL_OK) << "board 1's channel A is in use";
    ASSERT_EQ(OpenCamera(QVL_BOARD_TYPE_ANY, QVL_CHANNEL_A, &second, 2), QVL_OK)
        << (Family2Log::Messages().empty() ? "" : Family2Log::Messages().back());
    EXPECT_EQ(model(second), "TEAK");
    EXPECT_NE(OpenCamera(QVL_BOARD_TYPE_ANY, QVL_CHANNEL_A, &third, 3), QVL_OK) << "there is no third board";
}

} // namespace
