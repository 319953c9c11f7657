// Fuzz target of the files the panel loads a sequence from: the input's
// first bytes choose the file kind (JPEG, TIFF, BMP or raw), the capture
// format and the frame's size and line stride; the rest is the file, read
// into a frame of exactly that size. Nothing may be written outside it.
#include "fuzz_input_file.h"
#include "imk.h"
#include "sequence_frame_file.h"

#include <cstdint>
#include <vector>

namespace {

uint32_t Silent(uint32_t, const char*, uint32_t, const char*) { return 0; }

constexpr size_t kHeader = 5;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        IMK_InitLibrary();
        IMK_ErrHandlerInstall(Silent);
        return true;
    }();
    (void)ready;
    if (size < kHeader || size > (1u << 20)) return 0;
    const u32 kind = 1 + data[0] % 4;
    tQvwFrame frame;
    frame.format = kQvwFormatRows[data[1] % kQvwFormatRowCount].format;
    frame.width = 1 + data[2] % 64;
    frame.height = 1 + data[3] % 64;
    const tQvwFileLayout layout = QvwFileLayout(frame.format, frame.width);
    frame.stride = layout.lineBytes + data[4] % 16;
    std::vector<uint8_t> memory(size_t(frame.stride) * frame.height);
    frame.address = memory.data();
    FuzzInputFile& file = FuzzInputFile::get();
    if (!file.hold(data + kHeader, size - kHeader)) return 0;
    static CQvwFrameReader reader;
    if (reader.Ready()) reader.Read(file.path(), kind, frame, layout);
    return 0;
}
