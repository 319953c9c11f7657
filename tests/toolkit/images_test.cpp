// Image records: handles, defaults, parameters, the check table, strips,
// flags, file names and destruction.
#include "allocation_fault.h"
#include "toolkit_fixture.h"

#include "platform_messagebox.h"

#include <cstdlib>
#include <cstring>

namespace {

using ImagesTest = ToolkitTest;

// Handles are numbered from 1, and a freed slot is handed out again before any higher one.
TEST_F(ImagesTest, HandlesAreReusedFromTheLowestFreeSlot)
{
    uint32_t a = IMK_image_create();
    uint32_t b = IMK_image_create();
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    IMK_image_destroy(a);
    EXPECT_EQ(IMK_image_create(), 1u);
    // a now names the re-created image in slot 1, so this destroy succeeds.
    EXPECT_EQ(IMK_image_destroy(a), 0u);
    EXPECT_EQ(IMK_image_destroy(a), 0u); // empty slot: 0, no report
    EXPECT_TRUE(reports().empty());
}

TEST_F(ImagesTest, RunningOutOfHandlesIsReported)
{
    // Handles 1 to IMK_MAX_IMAGES come out in order. The next create returns IMK_ERR_NO_HANDLES in
    // place of a handle, so callers must check the value before using it.
    for (uint32_t i = 0; i < IMK_MAX_IMAGES; ++i) ASSERT_EQ(IMK_image_create(), i + 1);
    EXPECT_EQ(IMK_image_create(), IMK_ERR_NO_HANDLES);
    EXPECT_EQ(lastReport().message, "Run out of image handles");
}

TEST_F(ImagesTest, NewImageHasTheDefaults)
{
    uint32_t h = IMK_image_create();
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_HEIGHT), 32767u);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_ALIGNMENT), 2u);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_STRIP_LINES), 8u);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_CURRENT_FRAME), 1u);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_CMAP_SIZE), 0u);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_VERSION), 0x44200u);
    auto* cmap = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_CMAP));
    ASSERT_NE(cmap, nullptr);
    // A new image already has a colour map with every byte 0xAA, even though its size parameter is
    // 0.
    for (int i = 0; i < IMK_CMAP_BYTES; ++i) ASSERT_EQ(cmap[i], 0xAA);
}

struct Geometry {
    uint16_t format;
    uint32_t width, alignment;
    uint32_t skip, bytesPerLine;
};

TEST_F(ImagesTest, CheckComputesSkipAndLineLength)
{
    // Skip bytes pad a line to a multiple of the alignment. RGB24 width 3 is 9 bytes, padded by 3
    // to 12 with alignment 4. Bilevel width 9 is 2 bytes, padded by 2 to 4. Alignment 0 adds
    // nothing, so RGB24 width 5 stays 15.
    const Geometry cases[] = {
        {IMK_Y8, 640, 2, 0, 640},   {IMK_RGB24, 3, 4, 3, 12},  {IMK_RGB15, 3, 4, 2, 8},  {IMK_BILEVEL, 9, 4, 2, 4},
        {IMK_BILEVEL, 16, 2, 0, 2}, {IMK_BILEVEL, 1, 1, 0, 1}, {IMK_RGB24, 5, 0, 0, 15}, {IMK_BGRX32, 3, 8, 4, 16},
    };
    for (const Geometry& g : cases) {
        uint32_t h = makeImage(g.format, g.width, 4, g.alignment);
        EXPECT_EQ(IMK_image_calc_skip_bytes(g.width, uint16_t(IMK_get_depth(h)), g.alignment), g.skip);
        EXPECT_EQ(IMK_get_bytes_per_line(h), g.bytesPerLine) << g.format << " " << g.width;
        // For these 4-line images the strip size is 4 × bytesPerLine.
        EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_STRIP_SIZE), 4 * g.bytesPerLine);
    }
}

TEST_F(ImagesTest, FormatSetsDepthAndDataWidth)
{
    uint32_t h = IMK_image_create();
    // The data width set first is overwritten when the format is set: Y8 makes it 8 and the depth
    // 8.
    IMK_image_set_parameter(h, IMK_PARAM_DATA_WIDTH, 16);
    IMK_image_set_parameter(h, IMK_PARAM_FORMAT, IMK_Y8);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_DATA_WIDTH), 8u);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_DEPTH), 8u);
    IMK_image_set_parameter(h, IMK_PARAM_FORMAT, IMK_RGB24);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_DATA_WIDTH), 8u);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_DEPTH), 24u);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_SAMPLES_PER_PIXEL), 3u);
    // Paletted sets the colour map size to 256.
    IMK_image_set_parameter(h, IMK_PARAM_FORMAT, IMK_PALETTED);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_CMAP_SIZE), 256u);
    IMK_image_set_flags(h, IMK_FLAG_DIB, 1);
    // An unknown format is refused yet still stored, and the DIB flag set just before it is
    // cleared.
    EXPECT_EQ(IMK_image_set_parameter(h, IMK_PARAM_FORMAT, 99), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Unrecognized image type");
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_FORMAT), 99u);
    EXPECT_EQ(IMK_image_get_flags(h, IMK_FLAG_DIB), 0u);
}

struct CheckCase {
    uint16_t format;
    uint16_t depth;
    uint16_t dataWidth;
    uint32_t code;
    const char* message;
};

TEST_F(ImagesTest, CheckRefusesWrongDepthsWithTheirCodes)
{
    // Each row gives a format with a depth or data width that does not match it, and the check
    // answers with that row's code. Format 14 needs a data width from 1 to 16 and then depth 16.
    // So 0 and 17 fail on the width, and 12 with depth 8 fails on the depth.
    const CheckCase cases[] = {
        {1, 8, 0, 0x10050001, "Depth not 1"},
        {2, 16, 0, 0x10050002, "Depth not 8"},
        {3, 16, 0, 0x10050008, "Depth not 8"},
        {4, 16, 0, 0x1005000D, "Depth not 8"},
        {5, 16, 0, 0x1005000C, "Depth not 15"},
        {6, 8, 0, 0x10050009, "Depth not 16"},
        {12, 8, 0, 0x10050009, "Depth not 16"},
        {7, 32, 0, 0x10050003, "Depth not 24"},
        {9, 24, 0, 0x10050004, "Depth not 32"},
        {14, 16, 0, 0x1005000A, "Data width not between 1 and 16"},
        {14, 16, 17, 0x1005000A, "Data width not between 1 and 16"},
        {14, 8, 12, 0x1005000B, "Depth not 16"},
        {16, 8, 0, 0x1005000E, "Depth not 32"},
        {17, 32, 0, 0x1005000F, "Depth not 64"},
        {101, 16, 0, 0x10050005, "Depth not 32"},
        {104, 32, 0, 0x10050006, "Depth not 16"},
        {0, 8, 0, 0x10050010, "Unrecognised image"},
        {50, 8, 0, 0x10050010, "Unrecognised image"},
    };
    for (const CheckCase& c : cases) {
        uint32_t h = IMK_image_create();
        IMK_image_set_parameter(h, IMK_PARAM_WIDTH, 4);
        IMK_image_set_parameter(h, IMK_PARAM_FORMAT, c.format);
        IMK_image_set_parameter(h, IMK_PARAM_DEPTH, c.depth);
        IMK_image_set_parameter(h, IMK_PARAM_DATA_WIDTH, c.dataWidth);
        // Reports from the setters are cleared so that lastReport is the check's own.
        clearReports();
        EXPECT_EQ(IMK_image_check(h), c.code) << c.format;
        EXPECT_EQ(lastReport().message, c.message) << c.format;
        EXPECT_EQ(lastReport().function, "IMK_image_check");
        IMK_image_destroy(h);
    }
}

TEST_F(ImagesTest, CheckOfAPalettedImageNeedsAColourMapSize)
{
    uint32_t h = makeImage(IMK_PALETTED, 4, 4);
    // A paletted image with colour map size 0 fails the check.
    IMK_image_set_parameter(h, IMK_PARAM_CMAP_SIZE, 0);
    EXPECT_EQ(IMK_image_check(h), 0x10050007u);
    EXPECT_EQ(IMK_image_check(9999), IMK_ERR_CORRUPT_IMAGE); // silently
    // The one report is from the colour map check above; the unknown handle added none.
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(ImagesTest, WorkingFormatsFixTheirLineLength)
{
    // Formats 101 and 104 use 8 and 4 bytes per pixel, so width 10 gives 80 and 40.
    uint32_t h = makeImage(101, 10, 2);
    EXPECT_EQ(IMK_get_bytes_per_line(h), 80u);
    uint32_t k = makeImage(104, 10, 2);
    EXPECT_EQ(IMK_get_bytes_per_line(k), 40u);
}

TEST_F(ImagesTest, UnknownIdentifiersAreRefused)
{
    uint32_t h = IMK_image_create();
    // Unknown parameter and pointer identifiers give IMK_ERR_BAD_PARAMETER with a report, and
    // VERSION cannot be set.
    EXPECT_EQ(IMK_image_get_parameter(h, 99), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(lastReport().message, "Unknown parameter");
    EXPECT_EQ(IMK_image_set_parameter(h, IMK_PARAM_VERSION, 1), IMK_ERR_BAD_PARAMETER);
    // JPEG fields of an image with no JPEG part give IMK_ERR_INVALID_HANDLE instead.
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_JPEG_LENGTH), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastReport().message, "JPEG structure does not exist");
    EXPECT_EQ(IMK_image_set_ptr(h, 99, nullptr), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(lastReport().message, "Unrecognized pointer type");
    EXPECT_EQ(IMK_image_set_ptr(h, IMK_PTR_JPEG_DATA, nullptr), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastReport().message, "Not a JPEG image");
    // The pointer getter has no code to return, so every failure gives nullptr.
    EXPECT_EQ(IMK_image_get_ptr(h, IMK_PTR_JPEG_DATA), nullptr);
    EXPECT_EQ(IMK_image_get_ptr(h, 99), nullptr);
    EXPECT_EQ(IMK_image_get_ptr(77, IMK_PTR_DATA), nullptr);
    // Colour map sizes above 256 are refused.
    EXPECT_EQ(IMK_image_set_parameter(h, IMK_PARAM_CMAP_SIZE, 257), IMK_ERR_BAD_PARAMETER);
}

TEST_F(ImagesTest, InvalidHandlesGiveTheInvalidHandleCode)
{
    // Handle 5 was never created; the code comes back with an empty report message.
    EXPECT_EQ(IMK_image_get_parameter(5, IMK_PARAM_WIDTH), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastReport().message, "");
    EXPECT_EQ(IMK_image_get_flags(5, 1), IMK_ERR_INVALID_HANDLE);
    // The far out-of-range handle 0x20000 also gives the invalid-handle code.
    EXPECT_EQ(IMK_image_free_data(0x20000), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(IMK_image_calc_total_strips(5), IMK_ERR_INVALID_HANDLE);
    // Getters that return plain values give 0 or nullptr for a bad handle rather than an error
    // code.
    EXPECT_EQ(IMK_get_width(5), 0u);
    EXPECT_EQ(IMK_image_get_infilename(5), nullptr);
}

TEST_F(ImagesTest, FlagsSetClearAndTest)
{
    uint32_t a = IMK_image_create();
    uint32_t b = IMK_image_create();
    // Value 1 sets every bit in the mask. Reading with a mask gives 1 if any of its bits is set,
    // so LOCKED | FIELD reads 1 through FIELD alone.
    IMK_image_set_flags(a, IMK_FLAG_LUT | IMK_FLAG_FIELD, 1);
    EXPECT_EQ(IMK_image_get_flags(a, IMK_FLAG_LOCKED | IMK_FLAG_FIELD), 1u);
    EXPECT_EQ(IMK_image_get_flags(a, IMK_FLAG_LOCKED), 0u);
    // Value 2 clears the bits in the mask and leaves the others set.
    IMK_image_set_flags(a, IMK_FLAG_LUT, 2);
    EXPECT_EQ(IMK_image_get_flags(a, IMK_FLAG_LUT), 0u);
    EXPECT_EQ(IMK_image_get_flags(a, IMK_FLAG_FIELD), 1u);
    // IMK_ALL_IMAGES applies the change to every live image.
    IMK_image_set_flags(IMK_ALL_IMAGES, IMK_FLAG_JPEG, 1);
    EXPECT_EQ(IMK_image_get_flags(a, IMK_FLAG_JPEG), 1u);
    EXPECT_EQ(IMK_image_get_flags(b, IMK_FLAG_JPEG), 1u);
}

TEST_F(ImagesTest, StripsAreCountedAndAllocated)
{
    uint32_t h = makeImage(IMK_RGB24, 5, 10, 4);
    IMK_image_set_parameter(h, IMK_PARAM_STRIP_LINES, 4);
    // Strips round up: 10 lines at 4 per strip make 3 strips, the last one of 2 lines.
    EXPECT_EQ(IMK_image_calc_total_strips(h), 3u);
    IMK_image_set_parameter(h, IMK_PARAM_STRIP_LINES, 0);
    // Zero lines per strip gives 0 strips.
    EXPECT_EQ(IMK_image_calc_total_strips(h), 0u);
    IMK_image_set_parameter(h, IMK_PARAM_STRIP_LINES, 4);
    EXPECT_EQ(IMK_image_malloc_a_strip(h), 0u);
    EXPECT_NE(IMK_image_get_ptr(h, IMK_PTR_DATA), nullptr);
    EXPECT_EQ(IMK_image_free_data(h), 0u);
    EXPECT_EQ(IMK_image_get_ptr(h, IMK_PTR_DATA), nullptr);
}

TEST_F(ImagesTest, BilevelStripsHoldTheirPackedLines)
{
    uint32_t h = makeImage(IMK_BILEVEL, 10, 3, 4);
    ASSERT_EQ(IMK_image_malloc_a_strip(h), 0u);
    // Width 10 packs into 2 bytes, padded to 4 by alignment 4, and 3 lines make 12.
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_STRIP_SIZE), 12u);
    auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_DATA));
    ASSERT_NE(data, nullptr);
    std::memset(data, 0xFF, 12); // every byte of the strip is the image's
}

TEST_F(ImagesTest, LockedDataIsKeptByStripAllocationAndFree)
{
    uint32_t h = makeImage(IMK_Y8, 4, 4);
    uint8_t own[16];
    IMK_image_set_ptr(h, IMK_PTR_DATA, own);
    IMK_image_set_flags(h, IMK_FLAG_LOCKED, 1);
    // Locked data is neither replaced by strip allocation nor released by free_data, and both
    // calls return 0.
    EXPECT_EQ(IMK_image_malloc_a_strip(h), 0u);
    EXPECT_EQ(IMK_image_get_ptr(h, IMK_PTR_DATA), own);
    EXPECT_EQ(IMK_image_free_data(h), 0u);
    EXPECT_EQ(IMK_image_get_ptr(h, IMK_PTR_DATA), own);
    IMK_image_set_ptr(h, IMK_PTR_DATA, nullptr); // the owner takes it back
    EXPECT_EQ(IMK_image_destroy(h), 0u);
}

TEST_F(ImagesTest, DestroyFreesLockedDataUnlessTheOwnerTookItBack)
{
    uint32_t h = makeImage(IMK_Y8, 4, 4);
    // The block comes from malloc because IMK_ImageUnlockAndDestroy frees it.
    void* block = std::malloc(16);
    IMK_image_set_ptr(h, IMK_PTR_DATA, block);
    IMK_image_set_flags(h, IMK_FLAG_LOCKED, 1);
    EXPECT_EQ(IMK_ImageUnlockAndDestroy(h), 0u); // frees `block` (a leak checker would see it)
}

TEST_F(ImagesTest, StripAllocationFailureReportsTheSize)
{
    uint32_t h = makeImage(IMK_RGB24, 100, 700); // 210000 bytes = 0x33450
    // The armed fault makes the strip allocation fail, so the call returns its failure code and
    // the data pointer stays null.
    AllocationFault fault(1);
    EXPECT_EQ(IMK_image_malloc_a_strip(h), 0x10063450u);
    EXPECT_EQ(lastReport().function, "IMK_image_malloc_a_strip");
    EXPECT_EQ(IMK_image_get_ptr(h, IMK_PTR_DATA), nullptr);
}

TEST_F(ImagesTest, StripAllocationReportsACorruptImage)
{
    uint32_t h = IMK_image_create();
    // A new image has no format, so strip allocation fails with the unrecognised-image code of the
    // check table but reports "Corrupt image".
    EXPECT_EQ(IMK_image_malloc_a_strip(h), 0x10050010u);
    EXPECT_EQ(lastReport().function, "IMK_image_malloc_a_strip");
    EXPECT_EQ(lastReport().message, "Corrupt image");
}

TEST_F(ImagesTest, TidyUpRefusesWhileImagesLive)
{
    uint32_t h = IMK_image_create();
    // IMK_TIDY_UP is refused with IMK_ERR_INTERNAL, and no report, while any image lives. It
    // succeeds once the last one is destroyed.
    EXPECT_EQ(IMK_image_destroy(IMK_TIDY_UP), IMK_ERR_INTERNAL);
    EXPECT_TRUE(reports().empty());
    IMK_image_destroy(h);
    EXPECT_EQ(IMK_image_destroy(IMK_TIDY_UP), 0u);
}

TEST_F(ImagesTest, FileNamesAreBoundedToTheirFields)
{
    uint32_t a = IMK_image_create();
    uint32_t b = IMK_image_create();
    // Input and output names are kept in separate fields.
    EXPECT_EQ(IMK_image_set_outfilename(a, "frame.tif"), 0u);
    EXPECT_EQ(IMK_image_set_infilename(a, "in.jpg"), 0u);
    EXPECT_STREQ(IMK_image_get_outfilename(a), "frame.tif");
    EXPECT_STREQ(IMK_image_get_infilename(a), "in.jpg");
    // The destination handle comes first, so b receives a's output name.
    EXPECT_EQ(IMK_copy_outfilename(b, a), 0u);
    EXPECT_STREQ(IMK_image_get_outfilename(b), "frame.tif");
    std::string longName(128, 'x');
    // 128 characters do not fit, so the call fails and the old name stays; 127 is the longest
    // accepted.
    EXPECT_EQ(IMK_image_set_outfilename(a, longName.c_str()), IMK_ERR_BAD_PARAMETER);
    EXPECT_STREQ(IMK_image_get_outfilename(a), "frame.tif");
    EXPECT_EQ(IMK_image_set_outfilename(a, std::string(127, 'y').c_str()), 0u);
}

TEST_F(ImagesTest, RecordPointerAcceptsOnlyLiveRecords)
{
    uint32_t a = IMK_image_create();
    uint32_t b = IMK_image_create();
    IMK_image_set_parameter(b, IMK_PARAM_WIDTH, 77);
    // A zeroed buffer the size of a record is not one of the library's records, so it is refused.
    char foreign[sizeof(tIMK_Image)] = {};
    EXPECT_EQ(IMK_image_set_ptr(a, IMK_PTR_RECORD, foreign), IMK_ERR_BAD_PARAMETER);
    // Handle a now shares b's record and reads b's width of 77.
    EXPECT_EQ(IMK_image_set_ptr(a, IMK_PTR_RECORD, IMK_image_get_ptr(b, IMK_PTR_RECORD)), 0u);
    EXPECT_EQ(IMK_get_width(a), 77u);
    IMK_image_destroy(b); // the record stays behind handle a
    EXPECT_EQ(IMK_get_width(a), 77u);
    void* shared = IMK_image_get_ptr(a, IMK_PTR_RECORD);
    EXPECT_EQ(IMK_image_set_ptr(a, IMK_PTR_RECORD, shared), 0u); // its own record: kept
    EXPECT_EQ(IMK_get_width(a), 77u);
    uint32_t c = IMK_image_create();
    // Destroying a, the last handle on the shared record, frees it, so c may not adopt the stale
    // pointer.
    IMK_image_destroy(a); // the last handle frees it: no longer a record of the library
    EXPECT_EQ(IMK_image_set_ptr(c, IMK_PTR_RECORD, shared), IMK_ERR_BAD_PARAMETER);
    IMK_image_destroy(c);
}

TEST_F(ImagesTest, InitialisationReplacesAnEarlierHandler)
{
    // Turned off again at the end so later tests keep the usual setting.
    QvlMessageBoxQuiet(TRUE);
    IMK_ErrHandlerInstall(&ReportLog::handler);
    // IMK_InitLibrary installs its default handler over the test's ReportLog handler, so later
    // reports no longer reach the log.
    IMK_InitLibrary(); // the default handler takes over
    EXPECT_EQ(IMK_image_get_parameter(12345, IMK_PARAM_WIDTH), IMK_ERR_INVALID_HANDLE);
    EXPECT_TRUE(reports().empty());
    IMK_ErrHandlerInstall(nullptr); // silences every report; codes still come back
    EXPECT_EQ(IMK_image_get_parameter(12345, IMK_PARAM_WIDTH), IMK_ERR_INVALID_HANDLE);
    EXPECT_TRUE(reports().empty());
    QvlMessageBoxQuiet(FALSE);
}

} // namespace
