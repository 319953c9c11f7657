// MRAW sequence files: layout, long sequences read in every direction,
// per-frame information, handles and hostile files.
#include "file_test_support.h"

#include <cstring>
#include <random>

namespace {

using files::be16;
using files::be32;

class MrawFileTest : public FileTest {
protected:
    void TearDown() override
    {
        // Closes every sequence context number and ignores the codes, so that a test stopped by a
        // failed assertion leaves nothing open.
        for (uint32_t h = 1; h <= IMK_SEQUENCE_CONTEXTS; ++h) IMK_MRAW_Close(h);
        FileTest::TearDown();
    }

    // A Y8 image whose pixels are a pattern of frame `k`.
    uint32_t frameImage(uint32_t k, uint32_t w = 33, uint32_t h = 7)
    {
        uint32_t image = makeImage(IMK_Y8, w, h, 2);
        // Fills whole lines from IMK_get_bytes_per_line, not just the width, so the pattern also
        // covers the line padding. For the default width of 33, the tests size a line at 34 bytes.
        IMK_image_malloc_a_strip(image);
        auto bytes = files::pattern(size_t(IMK_get_bytes_per_line(image)) * h, k);
        std::memcpy(IMK_image_get_ptr(image, IMK_PTR_DATA), bytes.data(), bytes.size());
        return image;
    }

    // Writes `frames` frames, frame k with user word 1 = k and text 1 "frame k".
    void writeSequence(const std::string& name, uint32_t frames)
    {
        uint32_t handle = 0;
        ASSERT_EQ(IMK_MRAW_Create(&handle, path(name).c_str()), 0u);
        // One image is reused for every frame, and its bytes are rewritten with frame k's pattern
        // before each write.
        uint32_t image = frameImage(1);
        for (uint32_t k = 1; k <= frames; ++k) {
            auto bytes = files::pattern(size_t(IMK_get_bytes_per_line(image)) * IMK_get_height(image), k);
            std::memcpy(IMK_image_get_ptr(image, IMK_PTR_DATA), bytes.data(), bytes.size());
            tIMK_MrawInfo info;
            ASSERT_EQ(IMK_MRAW_GetInfo(handle, &info), 0u);
            info.user_word[0] = k;
            // keep_time_stamp makes the file hold 1000 + k; without it, the write takes its own
            // time stamp.
            info.keep_time_stamp = 1;
            info.time_stamp = 1000 + k;
            std::snprintf(info.text1, sizeof info.text1, "frame %u", k);
            ASSERT_EQ(IMK_MRAW_SetInfo(handle, &info), 0u);
            ASSERT_EQ(IMK_MRAW_ImageWrite(handle, image), 0u);
        }
        ASSERT_EQ(IMK_MRAW_Close(handle), 0u);
        IMK_image_destroy(image);
    }

    // Reads frame n and checks it is frame `expected` with its index data.
    void expectFrame(uint32_t handle, uint32_t image, int32_t n, uint32_t expected)
    {
        ASSERT_EQ(IMK_MRAW_ImageRead(handle, image, n), 0u) << "n = " << n;
        tIMK_MrawInfo info;
        IMK_MRAW_GetInfo(handle, &info);
        EXPECT_EQ(info.current_frame, expected);
        EXPECT_EQ(info.user_word[0], expected);
        EXPECT_EQ(info.time_stamp, int64_t(1000 + expected));
        EXPECT_EQ(std::string(info.text1), "frame " + std::to_string(expected));
        // Compares whole lines, so the padding bytes must also come back as written.
        auto bytes = files::pattern(size_t(IMK_get_bytes_per_line(image)) * IMK_get_height(image), expected);
        EXPECT_EQ(dataOf(image), bytes) << "frame " << expected;
    }
};

TEST_F(MrawFileTest, ThreeFramesOfVga)
{
    uint32_t handle = 0;
    ASSERT_EQ(IMK_MRAW_Create(&handle, path("vga.mraw").c_str()), 0u);
    // The first context created in a test is number 1.
    EXPECT_EQ(handle, 1u);
    uint32_t image = frameImage(1, 640, 480);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(IMK_MRAW_ImageWrite(handle, image), 0u);
    ASSERT_EQ(IMK_MRAW_Close(handle), 0u);
    std::vector<uint8_t> f = files::readBytes(path("vga.mraw"));
    // 64 bytes of file header, then per frame 320 bytes of frame header plus 640 * 480 = 307200
    // pixel bytes.
    ASSERT_EQ(f.size(), 64u + 3u * (320u + 307200u));
    EXPECT_EQ(std::string(f.begin(), f.begin() + 27), "MRAW image sequence format ");
    // The file header starts with a 27-byte signature, then 16-bit header length and format, and
    // 32-bit width and height.
    EXPECT_EQ(be16(f, 27), 64u);
    EXPECT_EQ(be16(f, 29), uint32_t(IMK_Y8));
    EXPECT_EQ(be32(f, 33), 640u);
    EXPECT_EQ(be32(f, 37), 480u);
    EXPECT_EQ(be32(f, 57), 640u);
    for (uint32_t k = 0; k < 3; ++k) {
        // Frame k starts at 64 + k * 307520. Its header holds the 320 header length, the frame
        // number k + 1 at +2, and at +10 the stride 307520, the distance to the next frame.
        size_t at = 64 + k * 307520;
        EXPECT_EQ(be16(f, at), 320u);
        EXPECT_EQ(be32(f, at + 2), k + 1);
        EXPECT_EQ(be32(f, at + 10), 307520u);
    }
}

TEST_F(MrawFileTest, LongSequenceReadForwardsBackwardsAndAtRandom)
{
    constexpr uint32_t kFrames = 300;
    writeSequence("long.mraw", kFrames);
    uint32_t handle = 0;
    ASSERT_EQ(IMK_MRAW_Open(&handle, path("long.mraw").c_str()), 0u);
    tIMK_MrawInfo info;
    IMK_MRAW_GetInfo(handle, &info);
    EXPECT_EQ(info.frames, kFrames);
    // Open leaves frame 1 current, so the next-frame reads start at 2.
    EXPECT_EQ(info.current_frame, 1u);
    EXPECT_EQ(info.width, 33u);
    uint32_t image = IMK_image_create();
    for (uint32_t k = 2; k <= kFrames; ++k) expectFrame(handle, image, 0, k);
    expectFrame(handle, image, 0, kFrames); // past the end: the last again
    // Reads 300 down to 1 by number; at k = 0 the unsigned test fails and the loop ends.
    for (uint32_t k = kFrames; k >= 1; --k) expectFrame(handle, image, int32_t(k), k);
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        uint32_t k = 1 + rng() % kFrames;
        expectFrame(handle, image, int32_t(k), k);
    }
    expectFrame(handle, image, -1, kFrames);
    // -1 and any number past the end both give the last frame, with code 0.
    expectFrame(handle, image, 100000, kFrames);
    ASSERT_EQ(IMK_MRAW_ImageRead(handle, image, 10), 0u);
    // A skip of s makes the next read give current + s + 1: from 10, a skip of 5 gives 16, and
    // then a skip of -3 gives 16 - 3 + 1 = 14.
    ASSERT_EQ(IMK_MRAW_SkipFrames(handle, 5), 0u);
    expectFrame(handle, image, 0, 16);
    ASSERT_EQ(IMK_MRAW_SkipFrames(handle, -3), 0u);
    expectFrame(handle, image, 0, 14);
    // A skip below frame 1 is refused and leaves the position alone, so the next read gives 15.
    EXPECT_EQ(IMK_MRAW_SkipFrames(handle, -100), IMK_ERR_BAD_PARAMETER);
    expectFrame(handle, image, 0, 15);
}

TEST_F(MrawFileTest, TimeStampsAreTakenOrKept)
{
    uint32_t handle = 0;
    ASSERT_EQ(IMK_MRAW_Create(&handle, path("t.mraw").c_str()), 0u);
    uint32_t image = frameImage(1);
    ASSERT_EQ(IMK_MRAW_ImageWrite(handle, image), 0u);
    tIMK_MrawInfo info;
    IMK_MRAW_GetInfo(handle, &info);
    // Without keep_time_stamp the first write takes its own clock reading, which must exceed
    // 1600000000.
    EXPECT_GT(info.time_stamp, 1600000000);
    info.keep_time_stamp = 1;
    info.time_stamp = 42;
    IMK_MRAW_SetInfo(handle, &info);
    ASSERT_EQ(IMK_MRAW_ImageWrite(handle, image), 0u);
    ASSERT_EQ(IMK_MRAW_ImageWrite(handle, image), 0u);
    IMK_MRAW_Close(handle);
    std::vector<uint8_t> f = files::readBytes(path("t.mraw"));
    // The stride is read from frame 1's header. The 32-bit time stamp at +6 is 42 in both later
    // frames, so the kept value persists across writes.
    uint32_t stride = be32(f, 64 + 10);
    EXPECT_EQ(be32(f, 64 + stride + 6), 42u);
    EXPECT_EQ(be32(f, 64 + 2 * stride + 6), 42u);
}

TEST_F(MrawFileTest, SetInfoTakesOnlyTheFrameFields)
{
    uint32_t handle = 0;
    ASSERT_EQ(IMK_MRAW_Create(&handle, path("s.mraw").c_str()), 0u);
    tIMK_MrawInfo info;
    IMK_MRAW_GetInfo(handle, &info);
    info.file = reinterpret_cast<FILE*>(0x1234);
    info.in_use = 0;
    info.current_frame = 77;
    info.user_word[2] = 9;
    // text2 is filled to its end with no terminator.
    std::memset(info.text2, 'x', sizeof info.text2); // not terminated
    ASSERT_EQ(IMK_MRAW_SetInfo(handle, &info), 0u);
    tIMK_MrawInfo now;
    IMK_MRAW_GetInfo(handle, &now);
    // SetInfo leaves file, in_use and current_frame as they were. It takes the user word, and
    // stores the unterminated text cut to one byte less than the field, with a terminator.
    EXPECT_NE(now.file, info.file);
    EXPECT_EQ(now.in_use, 1u);
    EXPECT_EQ(now.current_frame, 0u);
    EXPECT_EQ(now.user_word[2], 9u);
    EXPECT_EQ(std::strlen(now.text2), sizeof now.text2 - 1);
    uint32_t image = frameImage(1);
    EXPECT_EQ(IMK_MRAW_ImageWrite(handle, image), 0u);
}

TEST_F(MrawFileTest, RefusedFramesLeaveTheFileAsItWas)
{
    uint32_t handle = 0;
    ASSERT_EQ(IMK_MRAW_Create(&handle, path("r.mraw").c_str()), 0u);
    uint32_t first = frameImage(1);
    ASSERT_EQ(IMK_MRAW_ImageWrite(handle, first), 0u);
    uint32_t other = frameImage(2, 34, 7);
    // A frame 34 pixels wide differs from the sequence's 33 and is refused, as is an image of
    // three-line strips.
    EXPECT_EQ(IMK_MRAW_ImageWrite(handle, other), IMK_ERR_NOT_SUPPORTED);
    uint32_t band = frameImage(3);
    IMK_image_set_parameter(band, IMK_PARAM_STRIP_LINES, 3);
    EXPECT_EQ(IMK_MRAW_ImageWrite(handle, band), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(IMK_MRAW_ImageWrite(handle, first), 0u);
    tIMK_MrawInfo info;
    IMK_MRAW_GetInfo(handle, &info);
    EXPECT_EQ(info.current_frame, 2u);
    IMK_MRAW_Close(handle);
    std::vector<uint8_t> f = files::readBytes(path("r.mraw"));
    uint32_t stride = be32(f, 64 + 10);
    // The refused frames wrote nothing: the file is the header plus two frames, and the second is
    // numbered 2.
    EXPECT_EQ(f.size(), 64u + 2 * stride);
    EXPECT_EQ(be32(f, 64 + stride + 2), 2u);
}

TEST_F(MrawFileTest, HandlesRunOutAfterEight)
{
    uint32_t handles[8];
    for (uint32_t i = 0; i < 8; ++i) {
        ASSERT_EQ(IMK_MRAW_Create(&handles[i], path("h" + std::to_string(i)).c_str()), 0u);
        EXPECT_EQ(handles[i], i + 1);
    }
    uint32_t ninth = 0;
    EXPECT_EQ(IMK_MRAW_Create(&ninth, path("h9").c_str()), 0x10080009u);
    EXPECT_EQ(lastReport().message, "Run out of MRAW handles");
    // Closing context 3 frees it, and the next create gets number 3 back.
    EXPECT_EQ(IMK_MRAW_Close(3), 0u);
    EXPECT_EQ(IMK_MRAW_Create(&ninth, path("h9").c_str()), 0u);
    EXPECT_EQ(ninth, 3u);
    for (uint32_t bad : {0u, 9u, 100u}) EXPECT_EQ(IMK_MRAW_Close(bad), IMK_ERR_BAD_PARAMETER);
}

TEST_F(MrawFileTest, CloseDestroysTheImageOpenMade)
{
    writeSequence("c.mraw", 2);
    auto openedImage = [&](uint32_t& handle) {
        EXPECT_EQ(IMK_MRAW_Open(&handle, path("c.mraw").c_str()), 0u);
        tIMK_MrawInfo info;
        IMK_MRAW_GetInfo(handle, &info);
        return info.image_handle;
    };
    uint32_t handle = 0;
    uint32_t image = openedImage(handle);
    ASSERT_NE(IMK_image_get_ptr(image, IMK_PTR_RECORD), nullptr);
    ASSERT_EQ(IMK_MRAW_Close(handle), 0u);
    // Close destroys the image Open made, so its record is gone.
    EXPECT_EQ(IMK_image_get_ptr(image, IMK_PTR_RECORD), nullptr);
    // An image that took the handle after the caller destroyed Open's image
    // is not the context's and survives the close.
    image = openedImage(handle);
    // Destroying Open's image frees its handle, and frameImage takes the same number. Close must
    // then leave this image and its seven lines of data intact.
    IMK_image_destroy(image);
    uint32_t other = frameImage(5);
    ASSERT_EQ(other, image);
    ASSERT_EQ(IMK_MRAW_Close(handle), 0u);
    EXPECT_EQ(dataOf(other).size(), size_t(IMK_get_bytes_per_line(other)) * 7);
}

TEST_F(MrawFileTest, HostileFilesGetAClearCode)
{
    writeSequence("good.mraw", 3);
    std::vector<uint8_t> good = files::readBytes(path("good.mraw"));
    struct Case {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes;
        // at and bytes give the bytes pasted over the good file before it is cut.
        size_t cut; // 0 = keep the whole file
    };
    const Case cases[] = {
        {"signature", 0, {'N'}, 0},
        {"file header length 10", 27, {0, 10}, 0},
        {"file header length 2000", 27, {0x07, 0xD0}, 0},
        {"frame header length 1", 64, {0, 1}, 0},
        {"frame header length 60000", 64, {0xEA, 0x60}, 0},
        {"frame stride 0", 64 + 10, {0, 0, 0, 0}, 0},
        {"huge width", 33, {0x7F, 0xFF, 0xFF, 0xFF}, 0},
        {"unknown format", 29, {0, 99}, 0},
        {"header only", 0, {}, 64},
        {"cut inside the first frame", 0, {}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = good;
        std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + long(c.at));
        if (c.cut) f.resize(c.cut);
        files::writeBytes(path("bad.mraw"), f);
        uint32_t handle = 0;
        uint32_t code = IMK_MRAW_Open(&handle, path("bad.mraw").c_str());
        EXPECT_TRUE(IMK_IS_ERROR(code)) << std::hex << code;
        // Close must return 0 even after a failed Open, while Close(0) is a bad parameter. Each
        // failed Open must therefore still give back a number that Close accepts.
        EXPECT_EQ(IMK_MRAW_Close(handle), 0u);
    }
    // A file cut inside its last frame gives the complete frames.
    std::vector<uint8_t> f(good.begin(), good.end() - 10);
    files::writeBytes(path("cut.mraw"), f);
    uint32_t handle = 0;
    ASSERT_EQ(IMK_MRAW_Open(&handle, path("cut.mraw").c_str()), 0u);
    tIMK_MrawInfo info;
    IMK_MRAW_GetInfo(handle, &info);
    EXPECT_EQ(info.frames, 2u);
}

TEST_F(MrawFileTest, ReadingIntoCallerMemoryKeepsIt)
{
    writeSequence("m.mraw", 2);
    uint32_t handle = 0;
    ASSERT_EQ(IMK_MRAW_Open(&handle, path("m.mraw").c_str()), 0u);
    uint32_t image = makeImage(IMK_Y8, 33, 7, 2);
    std::vector<uint8_t> memory(34 * 7, 0);
    IMK_image_set_ptr(image, IMK_PTR_DATA, memory.data());
    // The locked flag keeps the caller's 34 * 7 = 238 bytes. The read must fill them with frame
    // 2's pattern, padding included, and leave the data pointer unchanged.
    IMK_image_set_flags(image, IMK_FLAG_LOCKED, 1);
    ASSERT_EQ(IMK_MRAW_ImageRead(handle, image, 2), 0u);
    EXPECT_EQ(IMK_image_get_ptr(image, IMK_PTR_DATA), memory.data());
    EXPECT_EQ(memory, files::pattern(memory.size(), 2));
    // Clears the pointer before the vector's memory goes away at the end of the test.
    IMK_image_set_ptr(image, IMK_PTR_DATA, nullptr);
}

} // namespace
