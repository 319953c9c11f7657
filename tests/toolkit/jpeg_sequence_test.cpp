// JPEG sequences: appending frames, positioning, extraction, counting in a
// file, and compressed-data copies.
#include "jpeg_test_support.h"
#include "test_dir.h"

#include <cstring>
#include <string>

namespace {

class JpegSequenceTest : public JpegTest {
protected:
    // A JPEG image `j` whose data is `length` bytes of a fixed pattern (no
    // 0xFF); use under ASSERT_NO_FATAL_FAILURE.
    void frameOfLength(uint32_t length, uint8_t fill, uint32_t& j)
    {
        // The image gets valid 16 × 8 Y8 header parameters, but its data is a fill pattern, not a
        // decodable stream. The sequence tests that use it only count, copy and locate these
        // bytes.
        j = IMK_JPEG_image_create();
        IMK_image_set_parameter(j, IMK_PARAM_WIDTH, 16);
        IMK_image_set_parameter(j, IMK_PARAM_HEIGHT, 8);
        IMK_image_set_parameter(j, IMK_PARAM_FORMAT, IMK_Y8);
        IMK_image_set_parameter(j, IMK_PARAM_STRIP_LINES, 8);
        // A failed ASSERT returns from this helper only, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test.
        ASSERT_EQ(IMK_JPEG_malloc_N_bytes_data(j, length), 0u);
        std::memset(jpegOf(j).data, fill, length);
        // Marks all `length` filled bytes as the image's content.
        jpegOf(j).length = length;
    }

    // Frames compressed from different pictures of one size.
    std::vector<uint32_t> frames(unsigned count, std::vector<std::vector<uint8_t>>& sources)
    {
        // Seeds 1 to count give distinct pictures. They are kept in `sources` for PSNR checks, and
        // each is compressed at the default factor.
        std::vector<uint32_t> out;
        for (unsigned i = 0; i < count; ++i) {
            sources.push_back(testPicture(32, 16, 3, i + 1));
            out.push_back(compress(picture(IMK_BGR24, 32, 16, sources.back())));
        }
        return out;
    }
};

TEST_F(JpegSequenceTest, AppendingPutsSeparatorsBetweenFrames)
{
    uint32_t seq = 0, second = 0;
    ASSERT_NO_FATAL_FAILURE(frameOfLength(1000, 0x11, seq));
    // The first image is marked as a sequence of one frame before anything is appended.
    IMK_image_set_parameter(seq, IMK_PARAM_FRAME_COUNT, 1);
    ASSERT_NO_FATAL_FAILURE(frameOfLength(1200, 0x22, second));
    // Appends `second` to `seq`.
    ASSERT_EQ(IMK_JPEG_sequence_build(second, seq), 0u);
    const Tjpeg& s = jpegOf(seq);
    // 2202 = 1000 bytes of the first frame + 2 separator bytes (0xFF 0xD0) + 1200 bytes of the
    // second.
    EXPECT_EQ(s.length, 2202u);
    EXPECT_EQ(IMK_image_get_parameter(seq, IMK_PARAM_FRAME_COUNT), 2u);
    EXPECT_EQ(s.data[1000], 0xFF);
    EXPECT_EQ(s.data[1001], 0xD0);
    EXPECT_EQ(s.data[1002], 0x22);
    // Building with frame 0 appends nothing. It shrinks the allocation to the used 2202 bytes and
    // rewinds the read position to the start.
    ASSERT_EQ(IMK_JPEG_sequence_build(0, seq), 0u);
    EXPECT_EQ(s.allocated_size, 2202u);
    EXPECT_EQ(s.position, s.data);

    // Frame numbers are 1-based, so with two frames both 0 and 3 are refused.
    EXPECT_EQ(IMK_JPEG_sequence_set_start_frame(seq, 3), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(lastReport().message, "starting frame > number of frames");
    EXPECT_EQ(IMK_JPEG_sequence_set_start_frame(seq, 0), IMK_ERR_BAD_PARAMETER);
    ASSERT_EQ(IMK_JPEG_sequence_set_start_frame(seq, 2), 0u);
    EXPECT_EQ(IMK_image_get_parameter(seq, IMK_PARAM_CURRENT_FRAME), 2u);
    // Frame 2 starts at byte 1002: past the 1000-byte first frame and its 2-byte separator.
    EXPECT_EQ(s.position - s.data, 1002);

    const uint32_t g = IMK_JPEG_image_create();
    // Extraction copies one frame without its separator and reuses `g` each time. The extracted
    // image counts as a single frame.
    ASSERT_EQ(IMK_JPEG_sequence_extract_frame(seq, g, 1), 0u);
    EXPECT_EQ(jpegOf(g).length, 1000u);
    ASSERT_EQ(IMK_JPEG_sequence_extract_frame(seq, g, 2), 0u);
    EXPECT_EQ(jpegOf(g).length, 1200u);
    EXPECT_EQ(jpegOf(g).data[0], 0x22);
    EXPECT_EQ(IMK_image_get_parameter(g, IMK_PARAM_FRAME_COUNT), 1u);
    EXPECT_EQ(IMK_JPEG_sequence_extract_frame(seq, g, 3), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(lastReport().function, "IMK_sequence_JPEG_extract_frame");
    EXPECT_EQ(lastReport().message, "frame number > number of frames");
}

TEST_F(JpegSequenceTest, AppendingBeyondTheBufferGrowsItOrIsRefused)
{
    uint32_t seq = 0, big = 0;
    ASSERT_NO_FATAL_FAILURE(frameOfLength(10, 0x11, seq));
    ASSERT_NO_FATAL_FAILURE(frameOfLength(5000, 0x22, big));
    // 10 + 2 + 5000 = 5012. The last byte, at 5011, being the big frame's fill shows that the
    // buffer grew to hold it.
    ASSERT_EQ(IMK_JPEG_sequence_build(big, seq), 0u);
    EXPECT_EQ(jpegOf(seq).length, 5012u);
    EXPECT_EQ(jpegOf(seq).data[5011], 0x22);

    // A locked sequence's buffer is the caller's: never written beyond.
    std::vector<uint8_t> mine(64, 0);
    const uint32_t locked = IMK_JPEG_image_create();
    // The locked image's data is the caller's 64-byte vector, with 10 bytes in use.
    IMK_image_set_ptr(locked, IMK_PTR_JPEG_DATA, mine.data());
    IMK_image_set_parameter(locked, IMK_PARAM_JPEG_LENGTH, 10);
    IMK_image_set_flags(locked, IMK_FLAG_LOCKED, 1);
    uint32_t frame = 0;
    ASSERT_NO_FATAL_FAILURE(frameOfLength(100, 0x33, frame));
    // 10 + 2 + 100 = 112 bytes would exceed the 64 bytes owned by the caller, so the append is
    // refused with IMK_ERR_NO_MEMORY.
    EXPECT_EQ(IMK_JPEG_sequence_build(frame, locked), IMK_ERR_NO_MEMORY);
    EXPECT_EQ(lastReport().message, "Frame does not fit the sequence buffer");
    EXPECT_EQ(IMK_JPEG_sequence_build(0, locked), 0u); // trimming keeps the caller's buffer
    EXPECT_EQ(IMK_image_get_ptr(locked, IMK_PTR_JPEG_DATA), mine.data());
    // Clears the pointer so that the image no longer refers to `mine`, a vector that ends with the
    // test.
    IMK_image_set_ptr(locked, IMK_PTR_JPEG_DATA, nullptr);
}

TEST_F(JpegSequenceTest, FramesRoundTripThroughAFile)
{
    std::vector<std::vector<uint8_t>> sources;
    const std::vector<uint32_t> f = frames(3, sources);
    // The sequence holds the first frame, compressed into it.
    const uint32_t seq = compress(picture(IMK_BGR24, 32, 16, sources[0]));
    ASSERT_EQ(IMK_JPEG_sequence_build(f[1], seq), 0u);
    ASSERT_EQ(IMK_JPEG_sequence_build(f[2], seq), 0u);
    ASSERT_EQ(IMK_JPEG_sequence_build(0, seq), 0u);
    const uint32_t length = jpegOf(seq).length;
    // The sequence's first frame is compressed from sources[0] at the same factor as f[0], so it
    // has f[0]'s length. The +4 is two 2-byte separators.
    EXPECT_EQ(length, jpegOf(f[0]).length + jpegOf(f[1]).length + jpegOf(f[2]).length + 4);
    EXPECT_EQ(IMK_image_get_parameter(seq, IMK_PARAM_FRAME_COUNT), 3u);

    const std::string file = testfiles::path("seq.jpg");
    IMK_image_set_outfilename(seq, file.c_str());
    ASSERT_EQ(IMK_JPEG_file_write(seq, IMK_STRIP_PROCESS), 0u);

    const uint32_t back = IMK_JPEG_image_create();
    IMK_image_set_infilename(back, file.c_str());
    // Reading the file back recounts three frames and loads all of its bytes.
    ASSERT_EQ(IMK_JPEG_file_read(back), 0u);
    EXPECT_EQ(IMK_image_get_parameter(back, IMK_PARAM_FRAME_COUNT), 3u);
    EXPECT_EQ(jpegOf(back).length, length);
    // Each frame extracted from the file must decode byte for byte like the frame it was built
    // from, and stay close to its source picture.
    for (uint32_t n = 1; n <= 3; ++n) {
        const uint32_t g = IMK_JPEG_image_create();
        ASSERT_EQ(IMK_JPEG_sequence_extract_frame(back, g, n), 0u);
        uint32_t d = 0;
        ASSERT_NO_FATAL_FAILURE(decompress(g, IMK_BGR24, d));
        uint32_t expected = 0;
        ASSERT_NO_FATAL_FAILURE(decompress(f[n - 1], IMK_BGR24, expected));
        EXPECT_EQ(dataOf(d), dataOf(expected)) << n;
        EXPECT_GT(psnr(sources[n - 1], pixels(d, 3)), 28) << n;
    }

    // Opened for frame access: counted in the file, positioned by seeking,
    // and not extracted (its data stays in the file).
    const uint32_t opened = IMK_JPEG_image_create();
    IMK_image_set_infilename(opened, file.c_str());
    ASSERT_EQ(IMK_JPEG_file_open(opened), 0u);
    FILE* fp = IMK_JPEG_get_file_ptr(opened);
    // `before` is the file position after opening. Counting frames must leave that position
    // unchanged.
    const long before = std::ftell(fp);
    ASSERT_EQ(IMK_JPEG_sequence_calc_length(opened), 0u);
    EXPECT_EQ(IMK_image_get_parameter(opened, IMK_PARAM_FRAME_COUNT), 3u);
    EXPECT_EQ(std::ftell(fp), before);
    ASSERT_EQ(IMK_JPEG_sequence_set_start_frame(opened, 2), 0u);
    // Starting at frame 2 seeks past frame 1 and its 2-byte separator.
    EXPECT_EQ(std::ftell(fp), before + long(jpegOf(f[0]).length) + 2);
    const uint32_t g = IMK_JPEG_image_create();
    // Extraction needs the sequence data in memory. An image that is only opened holds a file
    // position, so extraction is refused.
    EXPECT_EQ(IMK_JPEG_sequence_extract_frame(opened, g, 2), IMK_ERR_INVALID_STATE);
    EXPECT_EQ(lastReport().message, "Sequence data not in memory");
    IMK_JPEG_file_close(opened);
    // Once the file is closed, counting is refused for want of an open file.
    EXPECT_EQ(IMK_JPEG_sequence_calc_length(opened), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastReport().message, "JPEG file not opened");
}

TEST_F(JpegSequenceTest, CopyingAJpegImageCopiesItsData)
{
    std::vector<std::vector<uint8_t>> sources;
    const uint32_t a = frames(1, sources)[0];
    const uint32_t b = IMK_JPEG_image_create();
    ASSERT_EQ(IMK_image_copy(a, b), 0u);
    EXPECT_EQ(jpegOf(b).length, jpegOf(a).length);
    // The data pointers differ, so the copy has its own buffer, sized exactly to the data's
    // length.
    EXPECT_NE(jpegOf(b).data, jpegOf(a).data);
    EXPECT_EQ(jpegOf(b).allocated_size, jpegOf(a).length);
    uint32_t ours = 0, expected = 0;
    ASSERT_NO_FATAL_FAILURE(decompress(b, IMK_YUV422, ours));
    ASSERT_NO_FATAL_FAILURE(decompress(a, IMK_YUV422, expected));
    EXPECT_EQ(dataOf(ours), dataOf(expected));
    EXPECT_EQ(IMK_JPEG_build_image(a, IMK_image_create(), IMK_STRIP_PROCESS), IMK_ERR_INVALID_HANDLE);
}

} // namespace
