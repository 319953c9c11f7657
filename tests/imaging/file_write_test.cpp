// Raw and TIFF files: their bytes, and every failure path (the file is always
// closed and a short or failed write is never reported as success).
#include "file_test_util.h"
#include "qvb_fault.h"
#include "test_buffers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Reads a big-endian 32-bit value, since the TIFF files checked here start with the "MM" byte
// order.
u32 be32(const std::vector<uint8_t>& f, size_t at)
{
    return u32(f[at]) << 24 | u32(f[at + 1]) << 16 | u32(f[at + 2]) << 8 | f[at + 3];
}
u32 be16(const std::vector<uint8_t>& f, size_t at) { return u32(f[at]) << 8 | f[at + 1]; }

// Value of a directory entry (by tag) of one of our files.
u32 entryValue(const std::vector<uint8_t>& f, u32 tag)
{
    // The directory starts at offset 8 with a 16-bit entry count, followed by 12-byte entries of
    // tag, type, count and value. A single SHORT (type 3) sits in the first two bytes of the value
    // field; anything else is read as a 32-bit value or offset.
    for (u32 i = 0; i < be16(f, 8); ++i) {
        size_t e = 10 + 12 * i;
        if (be16(f, e) == tag) return be16(f, e + 2) == 3 && be32(f, e + 4) == 1 ? be16(f, e + 8) : be32(f, e + 8);
    }
    // A missing tag fails the test and yields 0, so the caller's comparison also fails.
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

void expectEntries(const std::vector<uint8_t>& f, std::initializer_list<std::pair<u32, u32>> tagValues)
{
    for (auto [tag, value] : tagValues) EXPECT_EQ(entryValue(f, tag), value) << "tag " << tag;
}

TEST(RawFile, HoldsHeightTimesStrideBytesAndReplacesAnOldFile)
{
    const std::string path = tempPath("raw.bin");
    // A 1 MiB file of 0x55 exists first. The result must equal the 480 × 1024 buffer bytes
    // exactly, so the old content is cut off, and the padding past 640 pixels is written too.
    writeFile(path, std::vector<uint8_t>(1024 * 1024, 0x55));
    TestBuffer b(QVL_DST_FORMAT_MONO8, 640, 480, 1024);
    for (size_t i = 0; i < b.bytes().size(); ++i) b.bytes()[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(QVI_FileWrite(b.handle(), path.c_str(), QVI_FILE_RAW), QVL_OK);
    EXPECT_EQ(readFile(path), b.bytes());
}

TEST(RawFile, RefusalsTouchNoFile)
{
    const std::string path = tempPath("refused.bin");
    TestBuffer b(QVL_DST_FORMAT_MONO8, 4, 2, 4);
    // File types 0, 1, -1 and 4 are not-implemented and leave no file, as do failures of each
    // buffer parameter read. A null path, or one inside a missing folder, fails on open.
    for (i32 type : {0, 1, -1, 4}) {
        EXPECT_EQ(QVI_FileWrite(b.handle(), path.c_str(), type), QVL_ERR_NOT_IMPLEMENTED) << type;
        EXPECT_FALSE(fileExists(path));
    }
    for (etQvbParam id : {QVB_BUF_ADDRESS, QVB_BUF_STRIDE, QVB_BUF_HEIGHT, QVB_BUF_READY}) {
        TestBuffer faulty(QVL_DST_FORMAT_MONO8, 4, 2, 4);
        ASSERT_EQ(QVB_FaultFailGet(faulty.handle(), id), QVL_OK);
        EXPECT_EQ(QVI_FileWrite(faulty.handle(), path.c_str(), QVI_FILE_RAW), QVL_ERR_INTERNAL) << id;
        EXPECT_FALSE(fileExists(path));
    }
    EXPECT_EQ(QVI_FileWrite(b.handle(), nullptr, QVI_FILE_RAW), QVL_ERR_OPEN_FAILED);
    EXPECT_EQ(QVI_FileWrite(b.handle(), (tempPath("no-such-dir") + "/x.bin").c_str(), QVI_FILE_RAW),
              QVL_ERR_OPEN_FAILED);
}

TEST(RawFile, AFullDeviceIsAShortWriteOrAFailedClose)
{
    TestBuffer big(QVL_DST_FORMAT_MONO8, 1024, 256, 1024);
    // /dev/full opens but fails every write. 256 KiB fails while writing, while 8 bytes fit the
    // stream's buffer and only fail when the close flushes them.
    EXPECT_EQ(QVI_FileWrite(big.handle(), "/dev/full", QVI_FILE_RAW), QVL_ERR_SYSTEM_CALL_FAILED);
    TestBuffer small(QVL_DST_FORMAT_MONO8, 4, 2, 4);
    EXPECT_EQ(QVI_FileWrite(small.handle(), "/dev/full", QVI_FILE_RAW), QVL_ERR_FILE_CLOSE_FAILED);
}

TEST(TiffFile, MonoLayoutOffsetsAndPixels)
{
    const std::string path = tempPath("mono8.tif");
    TestBuffer b(QVL_DST_FORMAT_MONO8, 3, 2, 4);
    b.fill({1, 2, 3, 0xEE, 4, 5, 6, 0xEE});
    ASSERT_EQ(QVI_FileWrite(b.handle(), path.c_str(), QVI_FILE_TIFF), QVL_OK);
    auto f = readFile(path);
    // 192 bytes in all: the 8-byte header, the entry count, 13 × 12 entry bytes and a 4-byte
    // next-directory offset end at 170. Two 8-byte resolution rationals follow at 170 and 178,
    // then 6 pixel bytes at 186; the 0xEE padding of each 4-byte line is left out.
    ASSERT_EQ(f.size(), 192u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 8), (std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8}));
    EXPECT_EQ(be16(f, 8), 13u);
    EXPECT_EQ(std::vector<uint8_t>(f.end() - 6, f.end()), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    expectEntries(f, {{282, 170}, {283, 178}, {273, 186}, {279, 6}, {256, 3}, {257, 2}, {258, 8}, {262, 1}, {277, 1}});
    // XResolution holds 300/1 at offset 170.
    EXPECT_EQ(be32(f, 170), 300u);
    EXPECT_EQ(be32(f, 174), 1u);
}

TEST(TiffFile, SixteenBitSamplesAreBigEndian)
{
    const std::string path = tempPath("mono16.tif");
    TestBuffer b(QVL_DST_FORMAT_MONO16, 3, 2, 6);
    b.words({0x0801, 0x0802, 0x0803, 0x0804, 0x0805, 0x0806});
    ASSERT_EQ(QVI_FileWrite(b.handle(), path.c_str(), QVI_FILE_TIFF), QVL_OK);
    auto f = readFile(path);
    // 3 × 2 words give 12 data bytes after the same 186-byte start, 198 in all, and 0x0801 is
    // stored as 08 01.
    ASSERT_EQ(f.size(), 198u);
    expectEntries(f, {{279, 12}, {258, 16}});
    EXPECT_EQ(f[186], 0x08);
    EXPECT_EQ(f[187], 0x01);
}

TEST(TiffFile, ColourPixelsAreWrittenRedGreenBlue)
{
    struct Case {
        u32 format;
        std::vector<uint8_t> stored;
    };
    for (const Case& c :
         {Case{QVL_DST_FORMAT_RGB24, {0x01, 0x08, 0x0F}}, Case{QVL_DST_FORMAT_BGR24, {0x0F, 0x08, 0x01}}}) {
        const std::string path = tempPath("rgb.tif");
        TestBuffer b(c.format, 1, 1, 3);
        std::copy(c.stored.begin(), c.stored.end(), b.bytes().begin());
        ASSERT_EQ(QVI_TiffWrite(b.handle(), path.c_str()), QVL_OK);
        auto f = readFile(path);
        // With 14 entries the directory ends at 8 + 2 + 168 + 4 = 182. The three 8-bit
        // BitsPerSample shorts take 182 to 187, the rationals 188 and 196, and the 3 pixel bytes
        // 204 to 206, for 207 in all.
        ASSERT_EQ(f.size(), 207u);
        EXPECT_EQ(be16(f, 8), 14u);
        expectEntries(f, {{258, 182}, {282, 188}, {283, 196}, {273, 204}, {284, 1}, {262, 2}, {277, 3}});
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 182, f.begin() + 188), (std::vector<uint8_t>{0, 8, 0, 8, 0, 8}));
        // RGB24 bytes 01 08 0F are written reversed and BGR24 bytes 0F 08 01 as stored, so both
        // formats give the same file bytes.
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 204, f.end()), (std::vector<uint8_t>{0x0F, 0x08, 0x01}));
    }
}

TEST(TiffFile, OtherFormatsGive12AndLeaveTheHeaderOnly)
{
    const std::string path = tempPath("bgrx.tif");
    TestBuffer b(QVL_DST_FORMAT_BGRX32, 2, 2, 8);
    EXPECT_EQ(QVI_FileWrite(b.handle(), path.c_str(), QVI_FILE_TIFF), QVL_ERR_NOT_SUPPORTED);
    // The header is already written when BGRX32 is refused, so an 8-byte file remains.
    EXPECT_EQ(readFile(path).size(), 8u);
}

TEST(TiffFile, BadBuffersAreRefusedBeforeAFileIsCreated)
{
    const std::string path = tempPath("refused.tif");
    TestBuffer noFormat(0, 2, 2, 2);
    // Format 0, an RGB24 line of 4 × 3 = 12 bytes in an 11-byte stride, and each failed parameter
    // read are all refused before the file is opened, so none of them creates a file.
    EXPECT_EQ(QVI_TiffWrite(noFormat.handle(), path.c_str()), QVL_ERR_INTERNAL);
    TestBuffer narrow(QVL_DST_FORMAT_RGB24, 4, 2, 11);
    EXPECT_EQ(QVI_TiffWrite(narrow.handle(), path.c_str()), QVL_ERR_INTERNAL);
    for (etQvbParam id : {QVB_BUF_WIDTH, QVB_BUF_ADDRESS, QVB_BUF_FORMAT}) {
        TestBuffer faulty(QVL_DST_FORMAT_MONO8, 4, 2, 4);
        ASSERT_EQ(QVB_FaultFailGet(faulty.handle(), id), QVL_OK);
        EXPECT_EQ(QVI_TiffWrite(faulty.handle(), path.c_str()), QVL_ERR_INTERNAL) << id;
    }
    EXPECT_FALSE(fileExists(path));
}

TEST(TiffFile, AFullDeviceIsNeverSuccess)
{
    TestBuffer big(QVL_DST_FORMAT_MONO8, 1024, 256, 1024);
    EXPECT_EQ(QVI_TiffWrite(big.handle(), "/dev/full"), QVL_ERR_SYSTEM_CALL_FAILED);
    TestBuffer small(QVL_DST_FORMAT_MONO8, 2, 2, 2);
    // The small case may fail on a write or at close, and either is accepted, but OK never is.
    eStat st = QVI_TiffWrite(small.handle(), "/dev/full");
    EXPECT_TRUE(st == QVL_ERR_SYSTEM_CALL_FAILED || st == QVL_ERR_FILE_CLOSE_FAILED) << st;
}

TEST(BigEndianWrites, ByteOrderAndFailure)
{
    const std::string path = tempPath("be.bin");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Each call writes its value most significant byte first and returns the last byte written,
    // 0x04 and 0xB0 here. On a stream opened for reading the write fails and EOF comes back.
    EXPECT_EQ(QVI_PutU32BE(f, 0x01020304), 0x04);
    EXPECT_EQ(QVI_PutU16BE(f, 0xA0B0), 0xB0);
    std::fclose(f);
    EXPECT_EQ(readFile(path), (std::vector<uint8_t>{1, 2, 3, 4, 0xA0, 0xB0}));
    std::FILE* readOnly = std::fopen(path.c_str(), "rb");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(QVI_PutU32BE(readOnly, 1), EOF);
    EXPECT_EQ(QVI_PutU16BE(readOnly, 1), EOF);
    std::fclose(readOnly);
}

} // namespace
