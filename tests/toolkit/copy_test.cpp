// Parameter copies, strip copies, moves, filled images and line buffers.
#include "toolkit_fixture.h"

#include <cstdlib>
#include <cstring>

namespace {

using CopyTest = ToolkitTest;

TEST_F(CopyTest, ParameterCopyCarriesTheDescriptionAndTheLock)
{
    // Seven RGB24 pixels are 21 bytes, which rounds up to 24 bytes per line at an alignment of 4.
    uint32_t src = makeImage(IMK_RGB24, 7, 5, 4);
    IMK_image_set_outfilename(src, "out.bmp");
    IMK_image_set_flags(src, IMK_FLAG_LOCKED | IMK_FLAG_FIELD, 1);
    IMK_cmap_set_type(src, 1);
    uint32_t dst = IMK_image_create();
    EXPECT_EQ(IMK_image_copy_parameters(src, dst), 0u);
    EXPECT_EQ(IMK_get_width(dst), 7u);
    EXPECT_EQ(IMK_get_height(dst), 5u);
    EXPECT_EQ(IMK_get_bytes_per_line(dst), 24u);
    EXPECT_EQ(IMK_image_get_parameter(dst, IMK_PARAM_FORMAT), uint32_t(IMK_RGB24));
    EXPECT_EQ(IMK_image_get_flags(dst, IMK_FLAG_LOCKED), 1u);
    // Colour map type 1 gives 16 entries, the last of them white. The parameter copy carries these
    // entries, the lock and the output name, but no pixel data.
    EXPECT_EQ(IMK_image_get_parameter(dst, IMK_PARAM_CMAP_SIZE), 16u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(dst, 15), 0xFFFFFFu);
    EXPECT_STREQ(IMK_image_get_outfilename(dst), "out.bmp");
    EXPECT_EQ(IMK_image_get_ptr(dst, IMK_PTR_DATA), nullptr);
}

TEST_F(CopyTest, MissingImagesAreNamed)
{
    uint32_t h = IMK_image_create();
    // Handle 99 was never created. Each message names the missing side, and the raw variant
    // reports its own name.
    EXPECT_EQ(IMK_image_copy_parameters(99, h), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastReport().message, "Input image does not exist");
    EXPECT_EQ(IMK_image_copy_parameters_raw(h, 99), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastReport().message, "Output image does not exist");
    EXPECT_EQ(lastReport().function, "IMK_image_copy_parameters_raw");
}

TEST_F(CopyTest, CopyOfAnEmptyStripCopiesOnlyTheDescription)
{
    uint32_t src = makeImage(IMK_Y8, 4, 4);
    // A strip of 0 lines leaves nothing to copy, so only the width and the other parameters
    // arrive.
    IMK_image_set_parameter(src, IMK_PARAM_STRIP_LINES, 0);
    uint32_t dst = IMK_image_create();
    EXPECT_EQ(IMK_image_copy(src, dst), 0u);
    EXPECT_EQ(IMK_get_width(dst), 4u);
    EXPECT_EQ(IMK_image_get_ptr(dst, IMK_PTR_DATA), nullptr);
}

TEST_F(CopyTest, CopyTakesOnlyTheCurrentStrip)
{
    uint32_t src = makeImage(IMK_Y8, 16, 480);
    // The image has 16 × 480 pixels in 8-line strips. Only one strip of 128 bytes is allocated,
    // holding 0 to 127, and the copy takes just those 8 lines.
    IMK_image_set_parameter(src, IMK_PARAM_STRIP_LINES, 8);
    IMK_image_check(src);
    IMK_image_malloc_a_strip(src);
    auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(src, IMK_PTR_DATA));
    for (int i = 0; i < 16 * 8; ++i) data[i] = uint8_t(i);
    uint32_t dst = IMK_image_create();
    EXPECT_EQ(IMK_image_copy(src, dst), 0u);
    EXPECT_EQ(IMK_get_lines_this_strip(dst), 8u);
    EXPECT_EQ(dataOf(dst), dataOf(src));
}

TEST_F(CopyTest, CopyIntoCallerMemoryWritesItInPlace)
{
    std::vector<uint8_t> pixels{1, 2, 3, 4, 5, 6, 7, 8};
    // Whether or not the source is locked, a locked destination that points at caller memory keeps
    // its pointer and its lock and is written in place.
    for (bool sourceLocked : {true, false}) {
        SCOPED_TRACE(sourceLocked);
        uint32_t src = makeImageWith(IMK_Y8, 4, 2, pixels);
        uint8_t own[8] = {};
        uint32_t dst = makeImage(IMK_Y8, 4, 2); // described as the caller's memory is
        IMK_image_set_ptr(dst, IMK_PTR_DATA, own);
        IMK_image_set_flags(dst, IMK_FLAG_LOCKED, 1);
        IMK_image_set_flags(src, IMK_FLAG_LOCKED, sourceLocked ? 1 : 0);
        EXPECT_EQ(IMK_image_copy(src, dst), 0u);
        EXPECT_EQ(IMK_image_get_ptr(dst, IMK_PTR_DATA), own);
        EXPECT_EQ(IMK_image_get_flags(dst, IMK_FLAG_LOCKED), 1u);
        EXPECT_EQ(std::vector<uint8_t>(own, own + 8), pixels);
        // The caller's array is detached and the source unlocked before the next round, since own
        // goes out of scope at the end of each iteration.
        IMK_image_set_ptr(dst, IMK_PTR_DATA, nullptr);
        IMK_image_set_flags(src, IMK_FLAG_LOCKED, 0);
    }
}

TEST_F(CopyTest, LockedSourceLeavesTheDestinationItsOwnMemory)
{
    // The source wraps caller memory; the destination holds a smaller toolkit
    // buffer, which the copy replaces rather than keeps.
    std::vector<uint8_t> pixels(16 * 16);
    // The value i × 7 wraps modulo 256 in the byte.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
    uint32_t src = makeImage(IMK_Y8, 16, 16);
    IMK_image_set_ptr(src, IMK_PTR_DATA, pixels.data());
    IMK_image_set_flags(src, IMK_FLAG_LOCKED, 1);
    // The destination's 4-byte toolkit buffer is smaller than the 256-byte source, so the copy
    // must replace it.
    uint32_t dst = makeImageWith(IMK_Y8, 2, 2, {9, 9, 9, 9});
    EXPECT_EQ(IMK_image_copy(src, dst), 0u);
    // The source's lock does not pass to the destination, whose new buffer belongs to the toolkit.
    EXPECT_EQ(IMK_image_get_flags(dst, IMK_FLAG_LOCKED), 0u);
    EXPECT_EQ(dataOf(dst), pixels);
    // A locked destination without memory gets toolkit memory, its own.
    uint32_t empty = IMK_image_create();
    IMK_image_set_flags(empty, IMK_FLAG_LOCKED, 1);
    EXPECT_EQ(IMK_image_copy(src, empty), 0u);
    EXPECT_EQ(IMK_image_get_flags(empty, IMK_FLAG_LOCKED), 0u);
    EXPECT_EQ(dataOf(empty), pixels);
    // The vector's memory is detached from the source before the vector is freed.
    IMK_image_set_ptr(src, IMK_PTR_DATA, nullptr);
}

TEST_F(CopyTest, CallerMemoryTooSmallForTheStripIsRefused)
{
    uint32_t src = makeImageWith(IMK_Y8, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<uint8_t> own(8, 0x5A);
    // The 2-line strip needs 8 bytes, but the destination is described as one 4-byte line. The
    // copy is refused by that description, so the real 8-byte buffer stays untouched.
    uint32_t dst = makeImage(IMK_Y8, 4, 1); // the caller describes 4 bytes
    IMK_image_set_ptr(dst, IMK_PTR_DATA, own.data());
    IMK_image_set_flags(dst, IMK_FLAG_LOCKED, 1);
    EXPECT_EQ(IMK_image_copy(src, dst), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(lastReport().function, "IMK_image_copy");
    EXPECT_EQ(IMK_image_get_ptr(dst, IMK_PTR_DATA), own.data());
    EXPECT_EQ(own, std::vector<uint8_t>(8, 0x5A));
    IMK_image_set_ptr(dst, IMK_PTR_DATA, nullptr);
}

TEST_F(CopyTest, CopyOfACorruptSourceIsReported)
{
    // An image that has been created but never described cannot be copied.
    uint32_t src = IMK_image_create();
    EXPECT_EQ(IMK_image_copy(src, IMK_image_create()), 0x10050010u);
    EXPECT_EQ(lastReport().function, "IMK_image_copy");
    EXPECT_EQ(lastReport().message, "Corrupt image");
}

TEST_F(CopyTest, MoveHandsTheBufferOver)
{
    uint32_t src = makeImageWith(IMK_Y8, 2, 2, {9, 8, 7, 6});
    void* buffer = IMK_image_get_ptr(src, IMK_PTR_DATA);
    uint32_t dst = IMK_image_create();
    // The move hands over the same pointer and leaves the source without data.
    EXPECT_EQ(IMK_image_move(src, dst), 0u);
    EXPECT_EQ(IMK_image_get_ptr(src, IMK_PTR_DATA), nullptr);
    EXPECT_EQ(IMK_image_get_ptr(dst, IMK_PTR_DATA), buffer);
    EXPECT_EQ(IMK_get_width(dst), 2u);
}

TEST_F(CopyTest, MoveRefusesLockedImages)
{
    struct Case {
        bool lockSource, lockDestination;
        const char* message;
    } cases[] = {
        {true, false, "locked memory can't be moved (in source image)"},
        {false, true, "Can't free locked memory (in destination image)"},
    };
    for (const Case& c : cases) {
        uint32_t src = makeImageWith(IMK_Y8, 2, 1, {1, 2});
        uint32_t dst = IMK_image_create();
        IMK_image_set_flags(src, IMK_FLAG_LOCKED, c.lockSource ? 1 : 0);
        IMK_image_set_flags(dst, IMK_FLAG_LOCKED, c.lockDestination ? 1 : 0);
        EXPECT_EQ(IMK_image_move(src, dst), IMK_ERR_NOT_SUPPORTED);
        EXPECT_EQ(lastReport().message, c.message);
        // The source is unlocked so that its memory can be freed when the test ends.
        IMK_image_set_flags(src, IMK_FLAG_LOCKED, 0);
    }
}

TEST_F(CopyTest, ImageMakeRefusesBadSizesAndNeedsDrawing)
{
    uint32_t h = IMK_image_create();
    // A negative width is refused. A height of 0 succeeds with nothing drawn, and format 99 is not
    // supported.
    EXPECT_EQ(IMK_ImageMake(h, -1, 4, IMK_RGB24, 1), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(IMK_ImageMake(h, 4, 0, IMK_RGB24, 1), 0u); // no pixel to draw
    EXPECT_EQ(IMK_get_height(h), 0u);
    EXPECT_EQ(IMK_ImageMake(h, 4, 4, 99, 1), IMK_ERR_NOT_SUPPORTED);
}

TEST_F(CopyTest, LineBuffersHoldWholeLines)
{
    // Five RGB24 pixels are 15 bytes, padded to 16 at an alignment of 4, so three lines fill 48
    // bytes. The block is cleared in full and released with std::free.
    uint32_t h = makeImage(IMK_RGB24, 5, 10, 4);
    void* lines = IMK_malloc_N_lines(h, 3);
    ASSERT_NE(lines, nullptr);
    std::memset(lines, 0, 3 * 16);
    std::free(lines);
    // An unknown handle gives no buffer.
    EXPECT_EQ(IMK_malloc_N_lines(99, 3), nullptr);
}

} // namespace
