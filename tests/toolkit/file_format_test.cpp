// Format detection, the read and write dispatch, and raw data files.
#include "file_test_support.h"

namespace {

class FileFormatTest : public FileTest { };

// A file's leading bytes and the format detection must report for them.
struct DetectCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t format;
};

TEST_F(FileFormatTest, DetectionByLeadingBytes)
{
    // II*\0, directory at 8: one entry of tag 256, type 3.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0};
    // Offset 12 is the low byte of the directory entry's type field; changing it alone must make
    // detection give up.
    std::vector<uint8_t> badType = tiff;
    badType[12] = 12;
    // In the bmp cases offsets 6..9 are the reserved words, which must be zero, and offset 10
    // holds 54; files cut short before the checked fields, down to an empty one, are not
    // recognised.
    const DetectCase cases[] = {
        {"tiff", tiff, IMK_FILE_TIFF},
        {"tiff with an unknown field type", badType, IMK_FILE_NONE},
        {"MM without 42", {'M', 'M', 0, 43, 0, 0, 0, 8}, IMK_FILE_NONE},
        {"jpeg", {0xFF, 0xD8, 0xFF}, IMK_FILE_JPEG},
        {"eps", {'%', '!', 'P', 'S', '-'}, IMK_FILE_EPS},
        {"bmp", {'B', 'M', 1, 2, 3, 4, 0, 0, 0, 0, 54}, IMK_FILE_BMP},
        {"bmp with reserved words set", {'B', 'M', 1, 2, 3, 4, 0, 1, 0, 0, 54}, IMK_FILE_NONE},
        {"short bmp", {'B', 'M', 1, 2, 3, 4, 0}, IMK_FILE_NONE},
        {"short tiff", {'I', 'I', 42}, IMK_FILE_NONE},
        {"one byte", {0xFF}, IMK_FILE_NONE},
        {"empty", {}, IMK_FILE_NONE},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.name);
        files::writeBytes(path("d.bin"), c.bytes);
        EXPECT_EQ(IMK_image_find_file_format(path("d.bin").c_str()), c.format);
    }
}

TEST_F(FileFormatTest, ReadDispatchAndItsFailures)
{
    uint32_t image = makeImageWith(IMK_RGB24, 2, 2, files::pattern(12));
    // Each format is written to the same name x, then read once with format 0, left to detection,
    // and once by name; both must return the 2 by 2 pixels, 6 bytes per row.
    for (uint16_t format : {IMK_FILE_TIFF, IMK_FILE_BMP, IMK_FILE_EPS}) {
        SCOPED_TRACE(format);
        IMK_image_set_outfilename(image, path("x").c_str());
        ASSERT_EQ(IMK_image_write(image, 0, format, IMK_STRIP_PROCESS), 0u);
        for (uint16_t how : {uint16_t(0), format}) { // detected, or named
            uint32_t back = IMK_image_create();
            IMK_image_set_infilename(back, path("x").c_str());
            ASSERT_EQ(IMK_image_read(back, how, IMK_STRIP_PROCESS), 0u);
            EXPECT_EQ(pixelsOf(back, 6), pixelsOf(image, 6));
        }
    }
    uint32_t other = IMK_image_create();
    IMK_image_set_infilename(other, path("missing").c_str());
    // A missing file fails at detection, so the code is the open failure while the message is the
    // recognition one.
    EXPECT_EQ(IMK_image_read(other, 0, IMK_STRIP_PROCESS), IMK_ERR_OPEN_FAILED);
    EXPECT_EQ(lastReport().function, "IMK_image_read");
    EXPECT_EQ(lastReport().message, "Failed to recognise file format");

    // MM followed by 41 rather than 42 is no TIFF header, so detection finds nothing and the read
    // is refused.
    files::writeBytes(path("junk"), {'M', 'M', 0, 41, 1, 2, 3});
    IMK_image_set_infilename(other, path("junk").c_str());
    EXPECT_EQ(IMK_image_read(other, 0, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Unsupported/unrecognized image format");
    // Naming the raw format for reading is refused as well.
    EXPECT_EQ(IMK_image_read(other, IMK_FILE_RAW, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
}

TEST_F(FileFormatTest, WriteDispatchRefusesUnknownFormats)
{
    uint32_t image = makeImageWith(IMK_Y8, 1, 1, {1});
    IMK_image_set_outfilename(image, path("none").c_str());
    // 12 is not a known format number; the write is refused before any file is created.
    EXPECT_EQ(IMK_image_write(image, 0, 12, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Unsupported/unrecognized image format");
    EXPECT_FALSE(files::fs::exists(path("none")));
    EXPECT_EQ(IMK_ImageCheck2(1, 2), 0u);
}

TEST_F(FileFormatTest, RawFilesCopyTheStrip)
{
    // 641 bytes per line padded to 642 by alignment 2.
    uint32_t grey = makeImageWith(IMK_Y8, 641, 2, files::pattern(1284), 2);
    ASSERT_EQ(writeTo(grey, "g.raw", IMK_write_raw_data_file), 0u);
    EXPECT_EQ(files::readBytes(path("g.raw")), dataOf(grey));

    // 16-bit samples little-endian, the padding stepped over.
    uint32_t deep = makeImage(IMK_Y16, 3, 2, 4, 12);
    IMK_image_malloc_a_strip(deep);
    auto* s = static_cast<uint16_t*>(IMK_image_get_ptr(deep, IMK_PTR_DATA));
    for (int i = 0; i < 8; ++i) s[i] = uint16_t(0x100 * i + 1);
    ASSERT_EQ(writeTo(deep, "d.raw", IMK_write_raw_data_file), 0u);
    // Samples 0x0001, 0x0101, 0x0201, then 0x0401 after the skipped 0x0301, each written low byte
    // first.
    EXPECT_EQ(files::readBytes(path("d.raw")), (std::vector<uint8_t>{1, 0, 1, 1, 1, 2, 1, 4, 1, 5, 1, 6}));
}

TEST_F(FileFormatTest, RawFileModesAndRefusals)
{
    uint32_t image = makeImageWith(IMK_Y8, 4, 2, files::pattern(8));
    files::writeBytes(path("old.raw"), {1, 2, 3});
    // In the finish mode the old three bytes are gone and no strip data is added.
    ASSERT_EQ(writeTo(image, "old.raw", IMK_write_raw_data_file, IMK_STRIP_FINISH), 0u);
    EXPECT_EQ(files::readBytes(path("old.raw")).size(), 0u);

    // With no strip lines the write succeeds and creates no file.
    IMK_image_set_parameter(image, IMK_PARAM_STRIP_LINES, 0);
    EXPECT_EQ(writeTo(image, "none.raw", IMK_write_raw_data_file), 0u);
    EXPECT_FALSE(files::fs::exists(path("none.raw")));

    uint32_t cmyk = makeImageWith(IMK_CMYK32, 1, 1, {1, 2, 3, 4});
    // CMYK is refused by the raw writer with its own message.
    EXPECT_EQ(writeTo(cmyk, "c.raw", IMK_write_raw_data_file), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Unsupported image format");
}

} // namespace
