// The reader of a sequence's frame files on its own: a JPEG file is read
// into the frame only when its header has the frame's size, and one that
// does not is refused before it is decompressed (a small file may declare
// an image of gigabytes).
#include "imk.h"
#include "sequence_frame_file.h"
#include "test_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// The file of a fuzz input of the sequence reader: its first five bytes
// choose the frame, the rest is the file.
std::string FileOfFuzzInput(const char* input)
{
    std::ifstream in(std::filesystem::path(QVL_FUZZ_CORPUS_DIR) / "sequence_file" / input, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_GT(bytes.size(), 5u) << input;
    std::string const name = testfiles::path(std::string(input) + ".jpg");
    std::ofstream(name, std::ios::binary).write(bytes.data() + 5, std::streamsize(bytes.size()) - 5);
    return name;
}

TEST(SequenceFrameFile, AJpegIsReadOnlyIntoAFrameOfItsSize)
{
    IMK_InitLibrary();
    struct Case {
        const char* input; // an 8 x 4 grey JPEG, or one declaring 65280 x 65288
        u32 width, height;
        eQvwFrameRead result;
    } const cases[] = {
        {"grey_jpeg_as_mono8", 8, 4, eQvwFrameRead::Read},
        {"grey_jpeg_as_mono8", 9, 4, eQvwFrameRead::DoesNotFit},
        {"grey_jpeg_as_mono8", 8, 3, eQvwFrameRead::DoesNotFit},
        {"grey_jpeg_as_mono8", 4, 8, eQvwFrameRead::DoesNotFit},
        {"jpeg_larger_than_the_frame", 8, 4, eQvwFrameRead::DoesNotFit},
        {"jpeg_larger_than_the_frame", 64, 64, eQvwFrameRead::DoesNotFit},
    };
    CQvwFrameReader reader;
    ASSERT_TRUE(reader.Ready());
    for (const Case& c : cases) {
        tQvwFrame frame;
        frame.format = kQvwFormatRows[0].format;
        frame.width = c.width;
        frame.height = c.height;
        const tQvwFileLayout layout = QvwFileLayout(frame.format, frame.width);
        frame.stride = layout.lineBytes;
        std::vector<uint8_t> memory(size_t(frame.stride) * frame.height, 0xA5);
        frame.address = memory.data();
        EXPECT_EQ(reader.Read(FileOfFuzzInput(c.input), kQvwFrameJpeg, frame, layout), c.result)
            << c.input << " into " << c.width << " x " << c.height;
        if (c.result != eQvwFrameRead::Read) {
            EXPECT_EQ(memory, std::vector<uint8_t>(memory.size(), 0xA5)) << "the frame is left as it was";
        }
    }
}

} // namespace
