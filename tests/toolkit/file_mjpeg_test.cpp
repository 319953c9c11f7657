// MJPEG sequence files: layout and links, long sequences read in every
// direction, per-frame information, handles and hostile files.
#include "file_test_support.h"

#include <cstring>
#include <random>

namespace {

using files::be32;

// Dereferences the pointer from IMK_image_get_ptr without a check, so the handle must name a live
// JPEG image.
Tjpeg& jpegOf(uint32_t handle) { return *static_cast<Tjpeg*>(IMK_image_get_ptr(handle, IMK_PTR_JPEG)); }

class MjpegFileTest : public FileTest {
protected:
    void TearDown() override
    {
        // Closes every sequence context number from 1 up to IMK_SEQUENCE_CONTEXTS and ignores the
        // codes. A test that stops early on a failed assertion therefore leaves no open context
        // behind for the next test.
        for (uint32_t h = 1; h <= IMK_SEQUENCE_CONTEXTS; ++h) IMK_MJPEG_Close(h);
        FileTest::TearDown();
    }

    // A JPEG image of a 16 x 8 grey (or colour) picture particular to `k`.
    uint32_t compressed(uint32_t k, bool colour = false)
    {
        // Bytes per pixel: 3 for BGR24 and 1 for Y8. The pattern is 16 * 8 * 3 = 384 bytes for
        // colour and 128 for grey.
        uint32_t bpp = colour ? 3 : 1;
        // The pattern is seeded with k, so each frame compresses to different bytes and a read can
        // be matched to the frame that was written.
        uint32_t source = makeImageWith(colour ? IMK_BGR24 : IMK_Y8, 16, 8, files::pattern(16 * 8 * bpp, k));
        uint32_t jpeg = IMK_JPEG_image_create();
        // EXPECT rather than ASSERT, because the helper returns a value. On failure the JPEG
        // handle is still returned to the caller.
        EXPECT_EQ(IMK_JPEG_compress(source, jpeg, IMK_STRIP_PROCESS), 0u) << lastReport().message;
        // Only the compressed image outlives the call, and the caller destroys it.
        IMK_image_destroy(source);
        return jpeg;
    }

    static std::vector<uint8_t> dataOfJpeg(uint32_t jpeg)
    {
        const Tjpeg& tj = jpegOf(jpeg);
        // Gives an empty vector when the data pointer is null, which is the state expectFrame
        // leaves after each check.
        return tj.data ? std::vector<uint8_t>(tj.data, tj.data + tj.length) : std::vector<uint8_t>{};
    }

    // Writes `frames` frames; frame k carries word 2 = k and text 1 "frame k"
    // followed by the bytes of a comment marker, which must not mislead the
    // reader (unless `plainTexts`).
    std::vector<std::vector<uint8_t>> writeSequence(const std::string& name, uint32_t frames, bool colour = false,
                                                    bool plainTexts = false)
    {
        // data[k - 1] holds frame k's compressed bytes. Tests use these sizes to locate frames in
        // the file and to compare what is read back.
        std::vector<std::vector<uint8_t>> data;
        uint32_t handle = 0;
        // The layout test finds 0xB10C again as the block word of frame 1's index fields.
        EXPECT_EQ(IMK_MJPEG_Create(&handle, path(name).c_str(), 0xB10C, 0xC0DE), 0u);
        for (uint32_t k = 1; k <= frames; ++k) {
            uint32_t jpeg = compressed(k, colour);
            tIMK_MjpegInfo info;
            // Fetches the whole record first, so that SetInfo gets back every field and only the
            // ones changed below differ.
            IMK_MJPEG_GetInfo(handle, &info);
            info.word2 = k;
            // With keep_time_stamp set, the stored time stamp is 5000 + k, which is the value
            // expectFrame checks.
            info.keep_time_stamp = 1;
            info.time_stamp = 5000 + k;
            // Appends the two bytes FF FE, the same pair that begins each frame's index block. A
            // reader that scans text for marker bytes would be misled by them. plainTexts leaves
            // them out for tests that scan raw bytes.
            std::snprintf(info.text1, sizeof info.text1, plainTexts ? "frame %u" : "frame %u\xFF\xFE", k);
            IMK_MJPEG_SetInfo(handle, &info);
            EXPECT_EQ(IMK_MJPEG_ImageWrite(handle, jpeg), 0u) << lastReport().message;
            data.push_back(dataOfJpeg(jpeg));
            IMK_image_destroy(jpeg);
        }
        EXPECT_EQ(IMK_MJPEG_Close(handle), 0u);
        return data;
    }

    // Reads with number n and checks that frame `expected` arrived with its word 2, time stamp,
    // text and compressed bytes.
    void expectFrame(uint32_t handle, uint32_t jpeg, int32_t n, uint32_t expected, uint32_t frames,
                     const std::vector<std::vector<uint8_t>>& data)
    {
        uint32_t result = IMK_MJPEG_ImageRead(handle, jpeg, n);
        // ASSERT here returns only from this helper, so the caller's loop goes on to the next
        // frame.
        ASSERT_FALSE(IMK_IS_ERROR(result)) << lastReport().message;
        tIMK_MjpegInfo info;
        IMK_MJPEG_GetInfo(handle, &info);
        EXPECT_EQ(info.current_frame, expected) << "n = " << n;
        EXPECT_EQ(info.word2, expected);
        EXPECT_EQ(info.time_stamp, int64_t(5000 + expected));
        EXPECT_EQ(std::string(info.text1), "frame " + std::to_string(expected) + "\xFF\xFE");
        EXPECT_EQ(dataOfJpeg(jpeg), data[expected - 1]) << "frame " << expected;
        // The return code is checked only when the library had to pick the frame: n = 0 (next),
        // negative or out of range. It must then be 1 on the last frame and 0 elsewhere. For
        // example, n = -1 of 250 expects frame 250 and code 1. A plain read of k = k is not
        // checked.
        if (n != int32_t(expected) || n == 0) {
            EXPECT_EQ(result, expected == frames ? 1u : 0u);
        }
        // Clears the pointer the read set, so a later dataOfJpeg on this image sees no bytes until
        // another read sets it.
        jpegOf(jpeg).data = nullptr;
    }
};

TEST_F(MjpegFileTest, ThreeFramesAndTheirLinks)
{
    auto data = writeSequence("three.mjpg", 3);
    std::vector<uint8_t> f = files::readBytes(path("three.mjpg"));
    ASSERT_GT(f.size(), 400u);
    // Frame 1 begins like a plain JFIF file: FF D8 and then an APP0 segment whose identifier sits
    // at bytes 6 to 9.
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    EXPECT_EQ(std::string(f.begin() + 6, f.begin() + 10), "JFIF");
    // 0x012A is 298, a segment length that counts its own two bytes. The segment starting with FF
    // FE therefore spans 2 + 298 = 300 bytes, and FF DA is found at frame2 + 300 right after it.
    EXPECT_EQ(be32(f, 20), 0xFFFE012Au);
    EXPECT_EQ(be32(f, 24), 1u);                 // frame number
    EXPECT_EQ(be32(f, 24 + 4), data[0].size()); // data length
    EXPECT_EQ(be32(f, 24 + 12), 0xB10Cu);       // block word
    EXPECT_EQ(be32(f, 24 + 16), 0u);            // frame 1's links
    EXPECT_EQ(be32(f, 24 + 28), 0u);
    // Every frame after the first is 304 bytes of headers plus its compressed data, so frame
    // offsets are found from the end of the file. Frame 1 runs from byte 0 up to frame 2, so its
    // length equals frame 2's offset.
    size_t frame3 = f.size() - (304 + data[2].size());
    size_t frame2 = frame3 - (304 + data[1].size());
    size_t frame1Length = frame2;
    // Frame 1 ends with FF D9 right before frame 2's FF FE.
    EXPECT_EQ(f[frame1Length - 2], 0xFF);
    EXPECT_EQ(f[frame1Length - 1], 0xD9);
    EXPECT_EQ(be32(f, frame2), 0xFFFE012Au);
    EXPECT_EQ(be32(f, frame2 + 4), 2u);
    EXPECT_EQ(be32(f, frame2 + 20), 304u + data[1].size()); // forward: its own length
    EXPECT_EQ(be32(f, frame2 + 32), frame1Length);          // backward: frame 1's length
    EXPECT_EQ(f[frame2 + 300], 0xFF);
    EXPECT_EQ(f[frame2 + 301], 0xDA);
    EXPECT_EQ(be32(f, frame3 + 4), 3u);
    EXPECT_EQ(be32(f, frame3 + 20), 0u); // the last frame has no next
    // The backward link of frame 3 is frame 2's whole length, 304 plus its data.
    EXPECT_EQ(be32(f, frame3 + 32), 304u + data[1].size());
}

TEST_F(MjpegFileTest, OneFrameIsACompleteJfifImage)
{
    // Reads the sequence with the plain JPEG file reader: a one-frame colour sequence must be
    // readable and decodable as a single image.
    auto data = writeSequence("one.mjpg", 1, true);
    uint32_t jpeg = IMK_JPEG_image_create();
    IMK_image_set_infilename(jpeg, path("one.mjpg").c_str());
    ASSERT_EQ(IMK_JPEG_file_read(jpeg), 0u) << lastReport().message;
    EXPECT_EQ(IMK_get_width(jpeg), 16u);
    EXPECT_EQ(dataOfJpeg(jpeg), data[0]);
    uint32_t picture = IMK_image_create();
    IMK_image_set_parameter(picture, IMK_PARAM_FORMAT, IMK_BGR24);
    EXPECT_EQ(IMK_JPEG_decompress(jpeg, picture, IMK_STRIP_PROCESS), 0u) << lastReport().message;
}

TEST_F(MjpegFileTest, LongSequenceReadForwardsBackwardsAndAtRandom)
{
    constexpr uint32_t kFrames = 250;
    auto data = writeSequence("long.mjpg", kFrames);
    uint32_t handle = 0;
    ASSERT_EQ(IMK_MJPEG_Open(&handle, path("long.mjpg").c_str()), 0u) << lastReport().message;
    tIMK_MjpegInfo info;
    IMK_MJPEG_GetInfo(handle, &info);
    EXPECT_EQ(info.frames, kFrames);
    // Open leaves frame 1 as the current frame, so the first read with n = 0 yields frame 2 and
    // the loop starts at 2.
    EXPECT_EQ(info.current_frame, 1u);
    EXPECT_EQ(info.width, 16u);
    uint32_t jpeg = IMK_JPEG_image_create();
    for (uint32_t k = 2; k <= kFrames; ++k) expectFrame(handle, jpeg, 0, k, kFrames, data);
    // Counts 249 down to 1 by number. When k reaches 0 the unsigned test k >= 1 fails, so the loop
    // ends without wrapping.
    for (uint32_t k = kFrames - 1; k >= 1; --k) expectFrame(handle, jpeg, int32_t(k), k, kFrames, data);
    // A fixed seed gives the same 200 frame numbers on every run.
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        uint32_t k = 1 + rng() % kFrames;
        expectFrame(handle, jpeg, int32_t(k), k, kFrames, data);
    }
    // -1 is expected to give the last frame (with code 1), and -7 to give frame 1.
    expectFrame(handle, jpeg, -1, kFrames, kFrames, data);
    expectFrame(handle, jpeg, -7, 1, kFrames, data);
    // The frame read decodes.
    ASSERT_EQ(IMK_MJPEG_ImageRead(handle, jpeg, 17), 0u);
    uint32_t picture = IMK_image_create();
    IMK_image_set_parameter(picture, IMK_PARAM_FORMAT, IMK_Y8);
    EXPECT_EQ(IMK_JPEG_decompress(jpeg, picture, IMK_STRIP_PROCESS), 0u) << lastReport().message;
    EXPECT_EQ(IMK_get_width(picture), 16u);
    jpegOf(jpeg).data = nullptr;
}

TEST_F(MjpegFileTest, ReadingNextAndBeyondTheEnd)
{
    auto data = writeSequence("five.mjpg", 5);
    uint32_t handle = 0;
    ASSERT_EQ(IMK_MJPEG_Open(&handle, path("five.mjpg").c_str()), 0u);
    uint32_t jpeg = IMK_JPEG_image_create();
    // Next reads move from frame 2 to frame 4.
    for (uint32_t k = 2; k <= 4; ++k) expectFrame(handle, jpeg, 0, k, 5, data);
    ASSERT_EQ(IMK_MJPEG_ImageRead(handle, jpeg, 1), 0u);
    // Out of range does not fail: after frame 1, asking for 9 of 5 lands on frame 5, as
    // current_frame confirms.
    EXPECT_EQ(IMK_MJPEG_ImageRead(handle, jpeg, 9), 1u); // frame 5, the last
    tIMK_MjpegInfo info;
    IMK_MJPEG_GetInfo(handle, &info);
    EXPECT_EQ(info.current_frame, 5u);
    jpegOf(jpeg).data = nullptr;
}

TEST_F(MjpegFileTest, SkipsAndScansLandOnFrameStarts)
{
    // Scans look at bytes only: the texts hold no marker bytes here.
    auto data = writeSequence("s.mjpg", 4, false, true);
    std::vector<uint8_t> f = files::readBytes(path("s.mjpg"));
    // Frame offsets from the end, as in the layout test, for comparing with the FILE position the
    // context reports.
    long frame4 = long(f.size() - (304 + data[3].size()));
    long frame3 = frame4 - long(304 + data[2].size());
    long frame2 = frame3 - long(304 + data[1].size());
    uint32_t handle = 0;
    ASSERT_EQ(IMK_MJPEG_Open(&handle, path("s.mjpg").c_str()), 0u);
    tIMK_MjpegInfo info;
    IMK_MJPEG_GetInfo(handle, &info);
    // info.file is the context's own FILE, so ftell on this copy follows every later skip and
    // scan.
    EXPECT_EQ(ftell(info.file), frame2); // just after frame 1
    // Skipping two frames forward from frame 2's start lands on frame 4's start.
    ASSERT_EQ(IMK_MJPEG_SkipForwards(handle, 2), 0u);
    EXPECT_EQ(ftell(info.file), frame4);
    ASSERT_EQ(IMK_MJPEG_ScanBackwards(handle, 2), 0u);
    EXPECT_EQ(ftell(info.file), frame2);
    ASSERT_EQ(IMK_MJPEG_ScanForwards(handle, 1), 0u);
    // Scanning forward by one from frame 2's start ends two bytes on, just past the FF FE that
    // begins frame 2.
    EXPECT_EQ(ftell(info.file), frame2 + 2);
}

TEST_F(MjpegFileTest, RefusedFramesAreNotNumbered)
{
    uint32_t handle = 0;
    ASSERT_EQ(IMK_MJPEG_Create(&handle, path("r.mjpg").c_str(), 0, 0), 0u);
    uint32_t first = compressed(1);
    ASSERT_EQ(IMK_MJPEG_ImageWrite(handle, first), 0u);
    uint32_t big = compressed(2);
    tIMK_MjpegInfo info;
    IMK_MJPEG_GetInfo(handle, &info);
    // Sets the frame's length equal to the context's buffer_size, which is already too large.
    IMK_image_set_parameter(big, IMK_PARAM_JPEG_LENGTH, info.buffer_size);
    // Only the upper 16 bits of the code are compared with IMK_ERR_NO_MEMORY.
    EXPECT_EQ(IMK_MJPEG_ImageWrite(handle, big) & 0xFFFF0000u, IMK_ERR_NO_MEMORY);
    EXPECT_EQ(lastReport().message, "Internal: IMK_MJPEG_DATA_BUFFER_SIZE not large enough.");
    uint32_t colour = compressed(3, true);
    // A colour frame in a sequence begun with grey is refused.
    EXPECT_EQ(IMK_MJPEG_ImageWrite(handle, colour), IMK_ERR_NOT_SUPPORTED);
    // After the two refusals the next good write is numbered 2, and the reopened file counts 2
    // frames.
    ASSERT_EQ(IMK_MJPEG_ImageWrite(handle, first), 0u);
    IMK_MJPEG_GetInfo(handle, &info);
    EXPECT_EQ(info.current_frame, 2u);
    ASSERT_EQ(IMK_MJPEG_Close(handle), 0u);
    ASSERT_EQ(IMK_MJPEG_Open(&handle, path("r.mjpg").c_str()), 0u);
    IMK_MJPEG_GetInfo(handle, &info);
    EXPECT_EQ(info.frames, 2u);
}

TEST_F(MjpegFileTest, HandlesAndInfoCopies)
{
    uint32_t handles[8];
    for (uint32_t i = 0; i < 8; ++i)
        ASSERT_EQ(IMK_MJPEG_Create(&handles[i], path("h" + std::to_string(i)).c_str(), 0, 0), 0u);
    uint32_t ninth = 0;
    // The ninth create fails with code 0x10080009. Context numbers 0 and 9 are rejected by Close
    // below.
    EXPECT_EQ(IMK_MJPEG_Create(&ninth, path("h9").c_str(), 0, 0), 0x10080009u);
    EXPECT_EQ(lastReport().message, "Run out of MJPEG handles");
    for (uint32_t bad : {0u, 9u}) EXPECT_EQ(IMK_MJPEG_Close(bad), IMK_ERR_BAD_PARAMETER);

    tIMK_MjpegInfo info;
    IMK_MJPEG_GetInfo(1, &info);
    // Offers bogus values for the buffer, file and in_use fields. After SetInfo, GetInfo still
    // shows a FILE and in_use 1, while word5 and text2 are taken.
    info.buffers[0] = reinterpret_cast<uint8_t*>(0x10);
    info.file = nullptr;
    info.in_use = 0;
    info.word5 = 55;
    std::strcpy(info.text2, "two");
    ASSERT_EQ(IMK_MJPEG_SetInfo(1, &info), 0u);
    // Copies context 1's parameters into context 2, carrying text2 across.
    ASSERT_EQ(IMK_MJPEG_CopyParams(1, 2), 0u);
    tIMK_MjpegInfo other;
    IMK_MJPEG_GetInfo(2, &other);
    EXPECT_STREQ(other.text2, "two");
    IMK_MJPEG_GetInfo(1, &info);
    EXPECT_NE(info.file, nullptr);
    EXPECT_EQ(info.in_use, 1u);
    EXPECT_EQ(info.word5, 55u);
    // Context 1 must still write after the bogus buffer pointer was offered to it.
    EXPECT_EQ(IMK_MJPEG_ImageWrite(1, compressed(1)), 0u);
}

TEST_F(MjpegFileTest, CloseLeavesAnImageThatTookTheContextImagesHandle)
{
    writeSequence("c.mjpg", 2);
    uint32_t handle = 0;
    ASSERT_EQ(IMK_MJPEG_Open(&handle, path("c.mjpg").c_str()), 0u);
    tIMK_MjpegInfo info;
    IMK_MJPEG_GetInfo(handle, &info);
    // Destroying Open's image frees its handle. The next JPEG image created takes the same number,
    // as the assert checks.
    IMK_image_destroy(info.jpeg_image);
    uint32_t other = IMK_JPEG_image_create();
    ASSERT_EQ(other, info.jpeg_image);
    uint32_t source = makeImageWith(IMK_Y8, 16, 8, files::pattern(16 * 8, 4));
    ASSERT_EQ(IMK_JPEG_compress(source, other, IMK_STRIP_PROCESS), 0u);
    const std::vector<uint8_t> before = dataOfJpeg(other);
    // Close must leave that image alone: its record survives and its compressed bytes are
    // unchanged.
    ASSERT_EQ(IMK_MJPEG_Close(handle), 0u);
    ASSERT_NE(IMK_image_get_ptr(other, IMK_PTR_RECORD), nullptr);
    EXPECT_EQ(dataOfJpeg(other), before);
}

TEST_F(MjpegFileTest, HostileFilesGetAClearCodeOrTheirGoodFrames)
{
    auto data = writeSequence("good.mjpg", 4);
    std::vector<uint8_t> good = files::readBytes(path("good.mjpg"));
    size_t frame4 = good.size() - (304 + data[3].size());
    size_t frame3 = frame4 - (304 + data[2].size());
    // at and bytes give the bytes pasted over the good file, and cut, when non-zero, gives the new
    // size. frames is the count Open must report, or 0 when Open must fail.
    struct Case {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes;
        size_t cut;
        uint32_t frames; // 0 = refused
    };
    const Case cases[] = {
        {"huge length in frame 3", frame3 + 4 + 4, {0x7F, 0xFF, 0xFF, 0xFF}, 0, 2},
        {"frame 3 without its end marker", frame4 - 1, {0x00}, 0, 2},
        {"cut inside frame 4", 0, {}, frame4 + 100, 3},
        {"huge length in frame 1", 24 + 4, {0xFF, 0xFF, 0xFF, 0xF0}, 0, 0},
        {"no index block", 20, {0xFF, 0xFD}, 0, 0},
        {"cut inside the first frame's headers", 0, {}, 200, 0},
        {"huge geometry", 0, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = good;
        // Cases with no bytes paste nothing, and the cut is applied after pasting.
        std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + long(c.at));
        if (c.cut) f.resize(c.cut);
        if (std::string(c.name) == "huge geometry") {
            // The search starts at 320, the end of frame 1's index block (20 + 300). The first FF
            // C0 found starts a baseline frame header, where bytes 5 to 8 after the marker are the
            // height and the width. Both become 0xFFFF.
            for (size_t i = 320; i + 8 < f.size(); ++i) {
                if (f[i] == 0xFF && f[i + 1] == 0xC0) {
                    f[i + 5] = f[i + 6] = f[i + 7] = f[i + 8] = 0xFF;
                    break;
                }
            }
        }
        files::writeBytes(path("bad.mjpg"), f);
        uint32_t handle = 0;
        uint32_t code = IMK_MJPEG_Open(&handle, path("bad.mjpg").c_str());
        if (c.frames == 0) {
            EXPECT_TRUE(IMK_IS_ERROR(code));
        } else {
            ASSERT_EQ(code, 0u) << lastReport().message;
            tIMK_MjpegInfo info;
            IMK_MJPEG_GetInfo(handle, &info);
            EXPECT_EQ(info.frames, c.frames);
        }
        // After a refused Open, handle stays 0 unless Open set it, so Close runs only on a number
        // it was given.
        if (handle) IMK_MJPEG_Close(handle);
    }
    // Found by fuzzing: a stream that ends before its scan.
    files::writeBytes(path("eoi.mjpg"), {0xFF, 0xD8, 0xFF, 0xD9});
    uint32_t handle = 0;
    EXPECT_EQ(IMK_MJPEG_Open(&handle, path("eoi.mjpg").c_str()), IMK_ERR_UNEXPECTED);
    EXPECT_EQ(IMK_MJPEG_Close(handle), 0u);
}

} // namespace
