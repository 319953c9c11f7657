// grab's frame-counter unit: the counter read from the first samples of a
// buffer in each format the board delivers, and the lost and repeated
// frames of counter sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_counter.h"
#include "qvl.h"

namespace {

// One case for the counter check: the counters fed to Add in order, the seconds handed to Counts,
// and the lost, repeated, first and last values and the counter verdict expected after all of
// them.
struct Sequence {
    const char* name;
    std::vector<uint32_t> counters;
    double seconds;
    uint64_t lost;
    uint64_t repeated;
    uint32_t first, last;
    bool counts;
};

TEST(FrameCounterCheck, SequencesGiveTheirLostAndRepeatedFrames)
{
    // Lost and repeated are measured from the newest counter seen. For {10, 11, 3, 14}, the 3 is
    // behind 11 and counts as one repeat, and 14 is compared with 11, so 12 and 13 are two lost.
    // Differences wrap at 2^32: from 0xFFFFFFFF to 2, the frames 0 and 1 are lost. In "large
    // values", 0x12347 is one lost frame and the jump to 0x01000000 loses 0x01000000 - 0x12349
    // more, which sums to the expected value.
    const Sequence cases[] = {
        {"in order", {5, 6, 7, 8}, 1, 0, 0, 5, 8, true},
        {"gap", {5, 6, 9, 10}, 1, 2, 0, 5, 10, true},
        {"repeat", {5, 6, 6, 7}, 1, 0, 1, 5, 7, true},
        {"step back", {5, 6, 7, 4, 8}, 1, 0, 1, 5, 8, true},
        {"step back then a gap from the newest", {10, 11, 3, 14}, 1, 2, 1, 10, 14, true},
        {"wrap past 2^32", {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1}, 1, 0, 0, 0xFFFFFFFEu, 1, true},
        {"gap across the wrap", {0xFFFFFFFFu, 2}, 1, 2, 0, 0xFFFFFFFFu, 2, true},
        {"large values",
         {0x00012345u, 0x00012346u, 0x00012348u, 0x01000000u},
         1,
         0x01000000u - 0x12348u,
         0,
         0x12345u,
         0x01000000u,
         false},
        {"large values, third byte", {0x00FFFFFFu, 0x01000000u, 0x01000001u}, 1, 0, 0, 0xFFFFFFu, 0x01000001u, true},
        {"a loss a camera can make", {0, 1000001}, 1.5, 1000000, 0, 0, 1000001, true},
        {"more loss than a camera makes", {0, 0x01010101u, 0x02020202u}, 0.02, 0x02020200u, 0, 0, 0x02020202u, false},
        {"one frame", {42}, 0, 0, 0, 42, 42, true},
        {"one frame handed out twice", {42, 42}, 1, 0, 1, 42, 42, true},
        {"a number that never moves is no counter", {42, 42, 42}, 1, 0, 2, 42, 42, false},
        {"a double hand-out among moving numbers", {42, 42, 43}, 1, 0, 1, 42, 43, true},
    };
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.name);
        FrameCounterCheck check;
        for (uint32_t counter : c.counters) check.Add(counter);
        // Frames counts every Add, including repeats, so it always equals the sequence length.
        EXPECT_EQ(check.Frames(), c.counters.size());
        EXPECT_EQ(check.Lost(), c.lost);
        EXPECT_EQ(check.Repeated(), c.repeated);
        EXPECT_EQ(check.First(), c.first);
        EXPECT_EQ(check.Last(), c.last);
        // In every case here, Clean holds exactly when nothing was lost and nothing was repeated.
        EXPECT_EQ(check.Clean(), c.lost == 0 && c.repeated == 0);
        // Counts depends on the time given. A million lost over 1.5 s still counts as a camera's
        // counter, while a larger jump over 0.02 s, or one value that never moves, does not.
        EXPECT_EQ(check.Counts(c.seconds), c.counts);
    }
}

TEST(FrameCounterCheck, AnUnreadableCounterIsNeitherCleanNorACounter)
{
    FrameCounterCheck check;
    check.Add(1);
    // An unreadable frame between 1 and 2 is tallied apart and is not a gap, so Lost stays 0. It
    // still spoils Clean and Counts, even over ten seconds.
    check.AddUnreadable();
    check.Add(2);
    EXPECT_EQ(check.Unreadable(), 1u);
    EXPECT_EQ(check.Lost(), 0u);
    EXPECT_FALSE(check.Clean());
    EXPECT_FALSE(check.Counts(10));
}

// Every Read case places the camera's samples 1, 2, 3 and 4 first in sending order, so each must
// yield this same value.
constexpr uint32_t kCounter = 0x04030201u; // bytes 1, 2, 3, 4, least significant first

// One buffer case: the source's format and camera, the buffer's bytes, and the ReadFrameCounter
// result expected for them.
struct Layout {
    const char* name;
    CounterSource source;
    std::vector<uint8_t> bytes;
    CounterRead read;
};

// Arguments go into CounterSource in this order. The defaults describe a mono, non-Bayer camera
// whose words are not swapped.
CounterSource Source(uint32_t format, uint32_t depth, bool rgb = false, bool bayer = false, bool swapped = false)
{
    return {format, depth, rgb, bayer, swapped};
}

// 10-10-10 words of two pixels, red at `redShift`, blue at `blueShift`.
std::vector<uint8_t> Words30(uint32_t redShift, uint32_t blueShift)
{
    // w0 holds pixel 0 with red 1, green 2 at bit 12 and blue 3. w1 holds pixel 1 with red 4 and
    // green filled with all ten bits, so the samples in sending order are 1, 2, 3, 4. For example,
    // Words30(22, 0) gives w0 = 0x00402003.
    const uint32_t w0 = 1u << redShift | 2u << 12 | 3u << blueShift, w1 = 4u << redShift | 0x3FFu << 12;
    std::vector<uint8_t> out;
    // Each word is stored least significant byte first.
    for (uint32_t w : {w0, w1})
        for (int b = 0; b < 4; ++b) out.push_back(uint8_t(w >> (8 * b)));
    return out;
}

TEST(FrameCounterRead, EachFormatGivesTheCameraSamplesInSendingOrder)
{
    // The 9s are samples that lie after the counter's four, and they must not affect it. A sample
    // above 255, such as the first mono-16 word 0x0101, makes the case NotBytes.
    const Layout cases[] = {
        {"mono 8", Source(QVL_DST_FORMAT_MONO8, 8), {1, 2, 3, 4, 9}, CounterRead::Read},
        {"Bayer 8", Source(QVL_DST_FORMAT_BAYER8, 8, false, true), {1, 2, 3, 4}, CounterRead::Read},
        {"mono 16", Source(QVL_DST_FORMAT_MONO16, 16), {1, 0, 2, 0, 3, 0, 4, 0}, CounterRead::Read},
        {"mono 16 swapped",
         Source(QVL_DST_FORMAT_MONO16, 16, false, false, true),
         {0, 1, 0, 2, 0, 3, 0, 4},
         CounterRead::Read},
        {"mono 12 in words", Source(QVL_DST_FORMAT_MONO12, 12), {1, 0, 2, 0, 3, 0, 4, 0}, CounterRead::Read},
        {"Bayer 10", Source(QVL_DST_FORMAT_BAYER10, 10, false, true), {1, 0, 2, 0, 3, 0, 4, 0}, CounterRead::Read},
        {"mono 12 packed", Source(QVL_DST_FORMAT_MONO12B, 12), {0x00, 0x10, 0x02, 0x00, 0x30, 0x04}, CounterRead::Read},
        // RGB cameras: r0, g0, b0, r1.
        {"RGB24 (b, g, r)", Source(QVL_DST_FORMAT_RGB24, 8, true), {3, 2, 1, 9, 9, 4}, CounterRead::Read},
        {"BGR24 (r, g, b)", Source(QVL_DST_FORMAT_BGR24, 8, true), {1, 2, 3, 4, 9, 9}, CounterRead::Read},
        {"BGRX32", Source(QVL_DST_FORMAT_BGRX32, 8, true), {3, 2, 1, 0, 9, 9, 4, 0}, CounterRead::Read},
        {"RGBX32", Source(QVL_DST_FORMAT_RGBX32, 8, true), {1, 2, 3, 0, 4, 9, 9, 0}, CounterRead::Read},
        {"XBGR32", Source(QVL_DST_FORMAT_XBGR32, 8, true), {0, 3, 2, 1, 0, 9, 9, 4}, CounterRead::Read},
        {"XRGB32", Source(QVL_DST_FORMAT_XRGB32, 8, true), {0, 1, 2, 3, 0, 4, 9, 9}, CounterRead::Read},
        {"RGB48 (b, g, r words)",
         Source(QVL_DST_FORMAT_RGB48, 12, true),
         {3, 0, 2, 0, 1, 0, 9, 0, 9, 0, 4, 0},
         CounterRead::Read},
        {"BGR48 (r, g, b words)",
         Source(QVL_DST_FORMAT_BGR48, 10, true),
         {1, 0, 2, 0, 3, 0, 4, 0, 9, 0, 9, 0},
         CounterRead::Read},
        {"RGB32 10-10-10", Source(QVL_DST_FORMAT_RGB32, 10, true), Words30(22, 0), CounterRead::Read},
        {"BGR32 10-10-10", Source(QVL_DST_FORMAT_BGR32, 10, true), Words30(0, 22), CounterRead::Read},
        // A mono camera on a colour format: its sample in every component.
        {"mono camera as RGB24",
         Source(QVL_DST_FORMAT_RGB24, 8),
         {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4},
         CounterRead::Read},
        // Samples that are not counter bytes.
        {"mono 16 above 255", Source(QVL_DST_FORMAT_MONO16, 16), {1, 1, 2, 0, 3, 0, 4, 0}, CounterRead::NotBytes},
        {"RGB48 above 255",
         Source(QVL_DST_FORMAT_RGB48, 12, true),
         {3, 0, 2, 0, 1, 1, 0, 0, 0, 0, 4, 0},
         CounterRead::NotBytes},
        // Formats that do not keep the samples whole.
        {"12-bit camera in MONO8", Source(QVL_DST_FORMAT_MONO8, 12), {1, 2, 3, 4}, CounterRead::NotKept},
        {"12-bit RGB in RGB24", Source(QVL_DST_FORMAT_RGB24, 12, true), {3, 2, 1, 9, 9, 4}, CounterRead::NotKept},
        {"RGB32 of a 12-bit camera", Source(QVL_DST_FORMAT_RGB32, 12, true), Words30(22, 0), CounterRead::NotKept},
        {"RGB16", Source(QVL_DST_FORMAT_RGB16, 8, true), {1, 2, 3, 4, 5, 6, 7, 8}, CounterRead::NotKept},
        {"YUV", Source(QVL_DST_FORMAT_YUV422, 8), {1, 2, 3, 4, 5, 6, 7, 8}, CounterRead::NotKept},
        {"Bayer camera in RGB24",
         Source(QVL_DST_FORMAT_RGB24, 8, false, true),
         {1, 2, 3, 4, 5, 6},
         CounterRead::NotKept},
        {"unknown format", Source(0, 8), {1, 2, 3, 4}, CounterRead::NotKept},
        // Buffers shorter than the samples.
        {"mono 8, 3 bytes", Source(QVL_DST_FORMAT_MONO8, 8), {1, 2, 3}, CounterRead::TooShort},
        {"mono 16, 7 bytes", Source(QVL_DST_FORMAT_MONO16, 16), {1, 0, 2, 0, 3, 0, 4}, CounterRead::TooShort},
        {"BGRX32, 7 bytes", Source(QVL_DST_FORMAT_BGRX32, 8, true), {3, 2, 1, 0, 9, 9, 4}, CounterRead::TooShort},
    };
    for (const Layout& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting value shows whether ReadFrameCounter wrote the counter. It must stay
        // unchanged for every result but Read.
        uint32_t counter = 0xDEADBEEFu;
        const CounterRead read = ReadFrameCounter(c.source, c.bytes.data(), c.bytes.size(), &counter);
        EXPECT_EQ(read, c.read);
        // CounterReadable looks at the source alone. Only NotKept formats make it false; TooShort
        // and NotBytes come from the buffer itself.
        EXPECT_EQ(CounterReadable(c.source), c.read != CounterRead::NotKept);
        EXPECT_EQ(counter, c.read == CounterRead::Read ? kCounter : 0xDEADBEEFu);
    }
}

TEST(FrameCounterRead, ANullBufferIsTooShort)
{
    uint32_t counter = 0;
    // A null buffer counts as too short even when its stated length of 64 bytes would be enough.
    EXPECT_EQ(ReadFrameCounter(Source(QVL_DST_FORMAT_MONO8, 8), nullptr, 64, &counter), CounterRead::TooShort);
}

} // namespace
