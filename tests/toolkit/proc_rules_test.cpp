// Rules every image-producing operation keeps: a locked destination is never
// written beyond the memory it described, a locked source does not make the
// destination locked, and a refused call leaves nothing running.
#include "proc_fixture.h"

namespace {

// One image-producing call to check: a label for traces, the format of the source to build, and
// the call itself on source and destination ids.
struct Operation {
    const char* name;
    uint16_t format; // source format
    std::function<uint32_t(uint32_t src, uint32_t dst)> run;
};

// All-ones 3 x 3 kernel for the filter entry.
const int32_t kBox[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
// A 30 x 30 rectangle at the origin, inside the 32 x 32 sources.
const uint16_t kRect[4] = {0, 0, 30, 30};

// Each entry runs on a 32 x 32 random source of its format. Rotation, field to frame and the
// shading entries take no strip mode.
std::vector<Operation> operations()
{
    auto mode = IMK_STRIP_PROCESS;
    return {
        {"threshold", IMK_Y8, [=](uint32_t s, uint32_t d) { return IMK_IP_threshold_grayscale(s, d, 9, 3, mode); }},
        {"data32", IMK_RGBX32, [=](uint32_t s, uint32_t d) { return IMK_SPL_Data32_to_Y8(s, d, 8, mode); }},
        {"xxxx32", IMK_RGBX32, [=](uint32_t s, uint32_t d) { return IMK_SPL_XXXX32_to_Y8(s, d, 1, mode); }},
        {"y8 pseudo", IMK_Y8, [=](uint32_t s, uint32_t d) { return IMK_SPL_Y8_to_pseudo_colour(s, d, 0, mode); }},
        {"yuv pseudo", IMK_YUV422,
         [=](uint32_t s, uint32_t d) { return IMK_SPL_YUV422_to_RGB_pseudo_colour(s, d, mode); }},
        {"hsi pseudo", IMK_HSI, [=](uint32_t s, uint32_t d) { return IMK_SPL_HSI_to_RGB_pseudo_colour(s, d, mode); }},
        {"filter", IMK_Y8, [=](uint32_t s, uint32_t d) { return IMK_IP_filter_3x3(s, d, kBox, mode); }},
        {"region", IMK_YUV422,
         [=](uint32_t s, uint32_t d) { return IMK_IP_extract_region(s, d, 0, 16, 16, 15, mode); }},
        {"mirror", IMK_RGB24, [=](uint32_t s, uint32_t d) { return IMK_IP_mirror_image(s, d, mode); }},
        {"rotate", IMK_BGRX32, [](uint32_t s, uint32_t d) { return IMK_IP_rotate_image(s, d, 270); }},
        {"rotate 0", IMK_BGRX32, [](uint32_t s, uint32_t d) { return IMK_IP_rotate_image(s, d, 0); }},
        {"scale", IMK_RGB24, [=](uint32_t s, uint32_t d) { return IMK_IP_scale(s, d, 40, 20, mode); }},
        {"scale copy", IMK_Y8, [=](uint32_t s, uint32_t d) { return IMK_IP_scale(s, d, 32, 32, mode); }},
        {"crop", IMK_Y8, [=](uint32_t s, uint32_t d) { return IMK_IP_crop(s, d, kRect, mode); }},
        {"chroma key", IMK_YUV422,
         [=](uint32_t s, uint32_t d) {
             // A fresh set is created and destroyed around each call, so no run carries a set into
             // the next.
             uint32_t set = IMK_CK_create();
             uint32_t rc = IMK_CK_chroma_key(s, d, 0, 2, set, 1, mode);
             IMK_CK_destroy(set);
             return rc;
         }},
        {"shading gain", IMK_Y16,
         [](uint32_t s, uint32_t d) {
             uint32_t offset = IMK_image_create();
             // The same source serves as both black and white reference. The destination under
             // check is the gain image here and the offset image in the next entry.
             return IMK_IP_ShadingCorrection_Generate(s, s, offset, d);
         }},
        {"shading offset", IMK_Y16,
         [](uint32_t s, uint32_t d) {
             uint32_t gain = IMK_image_create();
             return IMK_IP_ShadingCorrection_Generate(s, s, d, gain);
         }},
        {"two fields", IMK_Y8, [=](uint32_t s, uint32_t d) { return IMK_SPL_2fields_to_frame(s, s, d, mode); }},
        {"field to frame", IMK_RGB24, [](uint32_t s, uint32_t d) { return IMK_SPL_field_to_frame(s, d, 3); }},
        {"interlace", IMK_Y8,
         [=](uint32_t s, uint32_t d) {
             // Sets the source's field parameter to 5 before every run of this entry.
             IMK_image_set_parameter(s, IMK_PARAM_FIELD, 5);
             return IMK_SPL_interlace_frame(s, d, mode);
         }},
    };
}

class RulesTest : public ProcTest {
protected:
    // Builds a 32 x 32 image of random bytes in the given format.
    uint32_t source(uint16_t format)
    {
        return imageFromRows(format, 32, 32, randomBytes(32 * 32 * pixelBytesOf(format)));
    }
};

TEST_F(RulesTest, LockedDestinationIsNeverWrittenBeyondItsMemory)
{
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        uint32_t src = source(op.format);
        uint32_t dst = makeImage(IMK_Y8, 4, 4); // describes 16 bytes
        std::vector<uint8_t> memory(16, 0xC3);
        IMK_image_set_ptr(dst, IMK_PTR_DATA, memory.data());
        IMK_image_set_flags(dst, IMK_FLAG_LOCKED, 1);
        // Each operation must refuse with this one message rather than write into the caller's 16
        // bytes, whose 0xC3 fill must survive.
        EXPECT_EQ(op.run(src, dst), IMK_ERR_BAD_PARAMETER);
        EXPECT_EQ(lastReport().message, "Locked output image is too small for the result");
        EXPECT_EQ(memory, std::vector<uint8_t>(16, 0xC3));
        // Detaches the vector before it is destroyed at the end of the iteration.
        IMK_image_set_ptr(dst, IMK_PTR_DATA, nullptr);
    }
}

TEST_F(RulesTest, LockedDestinationLargeEnoughIsWrittenInPlace)
{
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        uint32_t src = source(op.format);
        uint32_t dst = makeImage(IMK_Y8, 256, 64); // 16 KiB, larger than every result
        std::vector<uint8_t> memory(256 * 64, 0);
        IMK_image_set_ptr(dst, IMK_PTR_DATA, memory.data());
        IMK_image_set_flags(dst, IMK_FLAG_LOCKED, 1);
        ASSERT_EQ(op.run(src, dst), 0u);
        // The data pointer must still be the caller's vector, and the lock flag must still be set.
        EXPECT_EQ(IMK_image_get_ptr(dst, IMK_PTR_DATA), memory.data());
        EXPECT_EQ(IMK_image_get_flags(dst, IMK_FLAG_LOCKED), 1u);
        IMK_image_set_ptr(dst, IMK_PTR_DATA, nullptr);
    }
}

TEST_F(RulesTest, LockedSourceDoesNotLockTheDestination)
{
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        uint32_t src = source(op.format);
        // Only the source is locked; the fresh destination must come out unlocked.
        IMK_image_set_flags(src, IMK_FLAG_LOCKED, 1);
        uint32_t dst = IMK_image_create();
        ASSERT_EQ(op.run(src, dst), 0u);
        EXPECT_EQ(IMK_image_get_flags(dst, IMK_FLAG_LOCKED), 0u);
        IMK_image_set_flags(src, IMK_FLAG_LOCKED, 0);
    }
}

// A walk left after its first strip, then a refused call: the next image is
// processed from its own start, as from an idle operation.
TEST_F(RulesTest, RefusedCallLeavesNothingRunning)
{
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        uint32_t whole = source(op.format);
        uint32_t dst = IMK_image_create();
        ASSERT_EQ(op.run(whole, dst), 0u);
        const std::vector<uint8_t> expected = pixelsOf(dst);

        uint32_t part = source(op.format);
        // Five-line strips make the next run stop after the first strip, leaving the operation
        // part way through the image.
        IMK_image_set_parameter(part, IMK_PARAM_STRIP_LINES, 5);
        IMK_image_check(part);
        // The result is ignored; only the state the run leaves behind matters.
        op.run(part, dst);
        const uint32_t noImage = 65000; // refused by every operation's first check
        EXPECT_TRUE(IMK_IS_ERROR(op.run(noImage, dst)));
        // The whole image must then reproduce the first result exactly, so the refused call must
        // have dropped the half-done walk.
        ASSERT_EQ(op.run(whole, dst), 0u);
        EXPECT_EQ(pixelsOf(dst), expected);
    }
}

} // namespace
