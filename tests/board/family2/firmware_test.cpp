// The second family's firmware update against the CoaXPress build's
// catalogue: which versions are rewritten, the warning below the minimum,
// the checks before the flash is touched, a program failure mid-way.
#include "family2_fixture.h"

#include "family2/family2_build.h"
#include "family2/firmware_family2.h"
#include "family2/platform_flash.h"
#include "flash/firmware_catalogue.h"
#include "entry/open_release.h"
#include "error_report.h"

namespace {

// Byte offset of the image in flash. Dump and FailProgramAt take 16-bit word addresses, so they
// use kImageOffset / 2.
constexpr u32 kImageOffset = 0x800000;
constexpr u32 kImageBytes = 0x320C2C;

class Family2Firmware : public Family2Test {
protected:
    // The base SetUp runs first so the log is cleared before the board opens. The required QVF
    // version equals the library's own, so the compatibility check passes unless a test raises it.
    void SetUp() override
    {
        Family2Test::SetUp();
        context_ = OpenBoard(Family2Machine({"TW-KST-TEAK-2PE8"}));
        LoneChannel(context_);
        board_.dwRequiredQvfVersion = QVF_VERSION;
    }
    qvl::sim::Family2Flash& Flash() { return Model(0).Flash(); }
    // The image's first flash word, as programmed ("QV" of the header).
    bool ImageWritten() { return Flash().Dump(kImageOffset / 2, 1)[0] == ('Q' << 8 | 'V'); }

    QvdEnum* context_ = nullptr;
};

TEST_F(Family2Firmware, VersionsAgainstTheBuildsImage)
{
    struct Case {
        const char* what;
        u32 version;
        u32 forced;
        bool written;
        bool warned;
    };
    // The case for current firmware relies on the build's image id being 0xB0107.
    ASSERT_EQ(g_sQvdFamily2Build.dwImageId, 0xB0107u);
    const Case cases[] = {
        {"current firmware is left alone", 0xB0107, 1, false, false},
        {"not forced: only the checks", 0xA1700, 0, false, false},
        {"older firmware is updated", 0xA1700, 1, true, false},
        {"below the minimum: a warning, then the update", 0xA0500, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Family2Log::Messages().clear();
        Family2Log::Codes().clear();
        // Erases the image's first word before each case, so ImageWritten is true only if this
        // case programmed it.
        qvd2::QVD_PlatformFlashErase(context_, kImageOffset, kImageOffset + 2, qvd2::QVD_PlatformFlashFind(0x506B));
        board_.dwFirmwareVersion = c.version;
        EXPECT_EQ(qvd2::QVD_UpdateFirmware(&channel_, "TW-KST-TEAK-2PE8", c.forced), QVL_OK);
        EXPECT_EQ(ImageWritten(), c.written);
        if (c.written) {
            std::vector<u8> image(kImageBytes);
            // The expected image is generated for id 0xB0107 and compared with the flash over its
            // full length.
            QVF_ImageGenerate(image.data(), kImageBytes, 0xB0107);
            EXPECT_EQ(qvd2::QVD_PlatformFlashVerify(context_, image.data(), kImageOffset, kImageBytes), QVL_OK);
            u32 length = 0;
            ASSERT_EQ(qvd2::QVD_FlashReadUi32(context_, 0x3F0000, &length), QVL_OK);
            EXPECT_NE(length, 0u) << "the property block lies outside the image's blocks";
        }
        EXPECT_EQ(Family2Log::Has("Expected FW version 0x000a0603 or later"), c.warned);
        // The complaint is reported as a failure is; the update's result stays 0.
        EXPECT_EQ(Family2Log::Codes(), c.warned ? std::vector<eStat>{QVL_ERR_HARDWARE_PROBLEM} : std::vector<eStat>{});
    }
}

// Without a handler the complaint is still kept in the error record.
TEST_F(Family2Firmware, TheOldFirmwareComplaintIsRecordedWithoutAHandler)
{
    // With the user handler removed, the complaint must still land in the channel's error record.
    channel_.psErrInfo->pfnUserHandler = nullptr;
    board_.dwFirmwareVersion = 0xA0500;
    EXPECT_EQ(qvd2::QVD_UpdateFirmware(&channel_, "TW-KST-TEAK-2PE8", 1), QVL_OK);
    EXPECT_TRUE(ImageWritten());
    auto [code, text] = qvltest::LastError(channel_.psErrInfo);
    EXPECT_EQ(code, static_cast<u32>(QVL_ERR_HARDWARE_PROBLEM));
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("Main flash memory version is incompatible"), std::string::npos) << text;
}

TEST_F(Family2Firmware, RefusalsBeforeTheFlashIsTouched)
{
    board_.dwFirmwareVersion = 0xA1700;
    // An unknown model is refused with QVL_ERR_INTERNAL and a message naming it.
    EXPECT_EQ(qvd2::QVD_UpdateFirmware(&channel_, "TW-KST-PINE-2PE8", 1), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Family2Log::Has("Firmware info not found for model [TW-KST-PINE-2PE8]"));
    // A required QVF version above the library's own fails the compatibility check.
    board_.dwRequiredQvfVersion = QVF_VERSION + 0x10000;
    EXPECT_EQ(qvd2::QVD_UpdateFirmware(&channel_, "TW-KST-TEAK-2PE8", 1), QVL_ERR_HARDWARE_PROBLEM);
    EXPECT_TRUE(Family2Log::Has("The QVF firmware library is incompatible"));
    // Checked after both refusals: neither one erased anything.
    EXPECT_EQ(Flash().EraseCount(), 0u);
    EXPECT_EQ(qvd2::QVD_UpdateFirmware(nullptr, "TW-KST-TEAK-2PE8", 1), QVL_ERR_INTERNAL);
}

TEST_F(Family2Firmware, AFailedProgramSaysWhatIsLeftErased)
{
    board_.dwFirmwareVersion = 0xA1700;
    // Fails programming 0x1000 words (0x2000 bytes) into the image. The report names region 1 at
    // 0x00800000 as left erased.
    Flash().FailProgramAt(kImageOffset / 2 + 0x1000);
    EXPECT_EQ(qvd2::QVD_UpdateFirmware(&channel_, "TW-KST-TEAK-2PE8", 1), QVL_ERR_HARDWARE_PROBLEM);
    EXPECT_TRUE(Family2Log::Has("Region 1 at 0x00800000 is left erased"));
    Family2Log::Messages().clear();
    // UINT32_MAX takes the injected program failure away. The jumper is then removed, so the
    // update fails another way and asks about the jumper.
    Flash().FailProgramAt(UINT32_MAX);
    Flash().SetJumper(false);
    EXPECT_EQ(qvd2::QVD_UpdateFirmware(&channel_, "TW-KST-TEAK-2PE8", 1), QVL_ERR_HARDWARE_PROBLEM);
    EXPECT_TRUE(Family2Log::Has("is the flash jumper fitted?"));
}

} // namespace
