// libFuzzer target of the JFIF readers and the sequence operations: any
// input is read from memory and from a file, positioned, split into frames,
// decompressed, written back and read again; nothing may fault.
//
// Its corpus (corpus/jpeg/) holds streams made by the encoder and the inputs
// that once failed; every test run replays it.
#include <cstdint>
#include <vector>

#include "fuzz_input_file.h"
#include "imk.h"

namespace {

// Images made once and used for every input (destroying images is slow).
struct Images {
    uint32_t jpeg, frame, decoded, again, opened, read;
};

const Images& images()
{
    static const Images all = [] {
        IMK_InitLibrary();
        IMK_ErrHandlerInstall(nullptr);
        return Images{IMK_JPEG_image_create(), IMK_JPEG_image_create(), IMK_image_create(),
                      IMK_JPEG_image_create(), IMK_JPEG_image_create(), IMK_JPEG_image_create()};
    }();
    return all;
}

constexpr uint64_t kMaxPixels = uint64_t{4} << 20; // keeps decoding quick and small

void decode(uint32_t jpeg, uint16_t format)
{
    if (uint64_t{IMK_get_width(jpeg)} * IMK_get_height(jpeg) > kMaxPixels) return;
    const uint32_t d = images().decoded;
    IMK_image_set_parameter(d, IMK_PARAM_FORMAT, format);
    IMK_JPEG_decompress(jpeg, d, IMK_STRIP_PROCESS);
}

void splitFrames(uint32_t seq)
{
    const uint32_t frames = IMK_image_get_parameter(seq, IMK_PARAM_FRAME_COUNT);
    if (frames > 1) IMK_JPEG_sequence_set_start_frame(seq, frames);
    for (uint32_t n = 1; n <= frames && n <= 3; ++n) {
        const uint32_t g = images().frame;
        if (IMK_JPEG_sequence_extract_frame(seq, g, n) == 0) decode(g, IMK_BGR24);
    }
}

void rewrite(uint32_t jpeg)
{
    std::vector<uint8_t> out(700 + IMK_image_get_parameter(jpeg, IMK_PARAM_JPEG_LENGTH));
    uint32_t count = 0;
    if (IMK_JPEG_buffer_write(jpeg, out.data(), &count) != 0) return;
    IMK_JPEG_buffer_read(images().again, out.data(), count);
}

void fromFile(const uint8_t* data, size_t size)
{
    FuzzInputFile& input = FuzzInputFile::get();
    if (!input.hold(data, size)) return;
    const uint32_t opened = images().opened;
    IMK_image_set_infilename(opened, input.path());
    if (IMK_JPEG_file_open(opened) == 0 && IMK_JPEG_get_file_ptr(opened)) {
        IMK_JPEG_sequence_calc_length(opened);
        IMK_JPEG_sequence_set_start_frame(opened, IMK_image_get_parameter(opened, IMK_PARAM_FRAME_COUNT));
    }
    IMK_JPEG_file_close(opened);
    const uint32_t read = images().read;
    IMK_image_set_infilename(read, input.path());
    if (IMK_JPEG_file_read(read) == 0) splitFrames(read);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    const uint32_t j = images().jpeg;
    if (IMK_JPEG_buffer_read(j, data, static_cast<uint32_t>(size)) == 0) {
        decode(j, size % 2 ? IMK_YUV422 : IMK_RGB24);
        splitFrames(j);
        rewrite(j);
    }
    fromFile(data, size);
    return 0;
}
