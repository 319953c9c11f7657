// A libFuzzer target of one of the toolkit's file readers: the input is
// held in a file, which the reader then reads (the readers take names).
#include "fuzz_input_file.h"
#include "imk.h"

namespace {

uint32_t silent(uint32_t, const char*, uint32_t, const char*) { return 0; }

#if !FUZZ_READER_mraw && !FUZZ_READER_mjpeg
void readImage(const char* path)
{
    uint32_t image = IMK_image_create();
    IMK_image_set_infilename(image, path);
#if FUZZ_READER_tiff
    IMK_read_TIFF_file(image, IMK_STRIP_PROCESS);
#elif FUZZ_READER_bmp
    IMK_read_BMP_file(image, IMK_STRIP_PROCESS);
#elif FUZZ_READER_eps
    IMK_read_EPS_file(image, IMK_STRIP_PROCESS);
#elif FUZZ_READER_detect
    IMK_image_read(image, 0, IMK_STRIP_PROCESS);
#endif
    IMK_image_destroy(image);
}
#endif

// Opens the sequence and reads frames in each direction.
template <class Open, class Read, class Close>
void readSequence(const char* path, uint32_t image, Open open, Read read, Close close)
{
    uint32_t handle = 0;
    uint32_t code = open(&handle, path);
    if (code == 0) {
        for (int32_t n : {0, 0, -1, 2, 1, 0, 100}) read(handle, image, n);
    }
    if (handle) close(handle);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        IMK_InitLibrary();
        IMK_ErrHandlerInstall(silent);
        return true;
    }();
    (void)ready;
    FuzzInputFile& input = FuzzInputFile::get();
    if (!input.hold(data, size)) return 0;
    const char* path = input.path();
#if FUZZ_READER_mraw
    uint32_t image = IMK_image_create();
    readSequence(path, image, IMK_MRAW_Open, IMK_MRAW_ImageRead, IMK_MRAW_Close);
    IMK_image_destroy(image);
#elif FUZZ_READER_mjpeg
    uint32_t image = IMK_JPEG_image_create();
    readSequence(path, image, IMK_MJPEG_Open, IMK_MJPEG_ImageRead, IMK_MJPEG_Close);
    IMK_image_set_ptr(image, IMK_PTR_JPEG_DATA, nullptr);
    IMK_image_destroy(image);
#else
    readImage(path);
#endif
    return 0;
}
