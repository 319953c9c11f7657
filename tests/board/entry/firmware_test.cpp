// The firmware check at open: the design loaded into on-board RAM, the
// load-only-when-different bit, the forced flash rewrite, and the failures
// of a model or flash the catalogue does not know.
#include "board_open_fixture.h"

#include "flash/firmware_catalogue.h"

namespace {

// The design expected on the board after a load: the hardware revision reads back this id, and the
// reference image is generated from it at this size.
constexpr u32 kDogwoodDesign = 0x111005;
constexpr u32 kDogwoodDesignSize = 0x1595D0;

class FirmwareTest : public BoardOpenTest {
protected:
    void BootBoard(const std::string& keys) { Boot("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\n" + keys); }
};

TEST_F(FirmwareTest, LoadIfDifferentComparesTheIdAboveItsLowByte)
{
    // A running id equal to the design, or one that differs only in the low byte (kDogwoodDesign -
    // 4 is 0x111001), skips the load; 0x110900 and 0x100000 differ above that byte and each cause
    // one reload.
    struct Case {
        u32 running;
        uint64_t reloads;
    } cases[] = {{kDogwoodDesign, 0}, {kDogwoodDesign - 4, 0}, {0x110900, 1}, {0x100000, 1}};
    for (const Case& c : cases) {
        char keys[64];
        std::snprintf(keys, sizeof keys, "fpga_id = 0x%x\n", c.running);
        // Each case boots a fresh machine whose FPGA starts with that case's id.
        BootBoard(keys);
        hQvl h = 0;
        ASSERT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelA, &h), QVL_OK) << std::hex << c.running;
        EXPECT_EQ(Parts(0).ReloadCount(), c.reloads) << std::hex << c.running;
        // Whether the design was loaded or not, the running id matches it above the low byte.
        EXPECT_EQ(Parts(0).HwRevision() & 0xFFFFFF00u, kDogwoodDesign & 0xFFFFFF00u);
        ASSERT_EQ(Release(h), QVL_OK);
    }
}

TEST_F(FirmwareTest, WithoutTheBitEveryFirstOpenLoadsTheCataloguesDesignIntoRam)
{
    hQvl a = 0, b = 0;
    ASSERT_EQ(Open(kDogwoodPe4 | 1 | kChannelA, &a), QVL_OK);
    EXPECT_EQ(Parts(0).ReloadCount(), 1u);
    // Mode 2 is the load into RAM; the reload from flash in flash_test reports mode 1.
    EXPECT_EQ(Parts(0).LastReloadMode(), 2u);
    std::vector<u8> image(kDogwoodDesignSize);
    QVF_ImageGenerate(image.data(), kDogwoodDesignSize, kDogwoodDesign);
    EXPECT_EQ(Parts(0).RamBytes(0, kDogwoodDesignSize), image); // four bytes per register on four lanes
    EXPECT_EQ(Parts(0).HwRevision(), kDogwoodDesign);
    ASSERT_EQ(Open(kDogwoodPe4 | 1 | kChannelB, &b), QVL_OK);
    EXPECT_EQ(Parts(0).ReloadCount(), 1u); // the board was already open
}

TEST_F(FirmwareTest, AForcedRewriteProgramsTheFlashWithoutReloading)
{
    hQvl h = 0;
    ASSERT_EQ(Open(kDogwoodPe4 | QVD_BOARD_WORD_FORCE_REWRITE | 1 | kChannelA, &h), QVL_OK);
    EXPECT_EQ(Parts(0).ReloadCount(), 0u);
    std::vector<u8> image(kDogwoodDesignSize);
    QVF_ImageGenerate(image.data(), kDogwoodDesignSize, kDogwoodDesign);
    // The forced rewrite places the image at flash offset 0x210000.
    EXPECT_EQ(Parts(0).Flash().Dump(0x210000, kDogwoodDesignSize), image);
    EXPECT_EQ(Parts(0).Flash().Dump(0, 4)[0] != 0xFF, true); // the property block is not touched
}

TEST_F(FirmwareTest, AForcedRewriteWithoutTheJumperFails)
{
    BootBoard("flash_jumper = 0\n");
    // With the jumper off the erase fails, the open is refused and no board is left in the table.
    EXPECT_EQ(Open(kDogwoodPe4 | QVD_BOARD_WORD_FORCE_REWRITE | 1 | kChannelA), QVL_ERR_HARDWARE_PROBLEM);
    EXPECT_TRUE(HandlerLog::Has("Failed to erase Flash memory during firmware update - is the flash jumper fitted?"));
    EXPECT_EQ(OpenBoards(), 0);
}

TEST_F(FirmwareTest, AModelOrFlashTheCatalogueDoesNotKnowFailsTheOpen)
{
    Boot("[board0]\nmodel = TW-QVL-ELDER-PE4\n");
    // An unknown model gives QVL_ERR_INTERNAL; an unknown flash id on a known model is reported as
    // a hardware problem.
    EXPECT_EQ(Open(0xC001D008u | kLoadIfDifferent | 1 | kChannelA), QVL_ERR_INTERNAL);
    EXPECT_TRUE(HandlerLog::Has("Firmware info not found for model [TW-QVL-ELDER-PE4]"));
    BootBoard("flash_id = 0x8901\n");
    EXPECT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelA), QVL_ERR_HARDWARE_PROBLEM);
    EXPECT_TRUE(HandlerLog::Has("Unrecognised flash device detected"));
    EXPECT_EQ(OpenBoards(), 0);
}

TEST(FirmwareImages, DependOnlyOnIdAndSizeAndCarryTheirId)
{
    std::vector<u8> a(64), b(64), c(64);
    QVF_ImageGenerate(a.data(), 64, 0x80905);
    QVF_ImageGenerate(b.data(), 64, 0x80905);
    QVF_ImageGenerate(c.data(), 64, 0x70803);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Every image starts with these four bytes and carries its id little-endian in bytes 4 to 6:
    // for 0x80905 those bytes read 0x05, 0x09 and 0x08.
    EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "QVFD");
    EXPECT_EQ(a[4] | a[5] << 8 | a[6] << 16, 0x80905);
}

} // namespace
