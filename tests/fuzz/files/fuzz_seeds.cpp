// Writes a small file of each format into the folder given, as seeds for
// the fuzz targets.
#include "imk.h"

#include <cstring>
#include <string>

namespace {

// Ignores every report, so the seeds are written without error output.
uint32_t silent(uint32_t, const char*, uint32_t, const char*) { return 0; }

// A picture of one strip holding every line, so the whole image lies in one buffer.
uint32_t picture(uint16_t format, uint32_t width, uint32_t height)
{
    uint32_t h = IMK_image_create();
    IMK_image_set_parameter(h, IMK_PARAM_WIDTH, width);
    IMK_image_set_parameter(h, IMK_PARAM_HEIGHT, height);
    IMK_image_set_parameter(h, IMK_PARAM_FORMAT, format);
    IMK_image_set_parameter(h, IMK_PARAM_STRIP_LINES, height);
    IMK_image_check(h);
    IMK_image_malloc_a_strip(h);
    auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_DATA));
    // Fills every byte of the strip with i * 37 mod 256 (0, 37, 74, ...), so neighbouring samples
    // differ.
    for (uint32_t i = 0; i < IMK_get_bytes_per_line(h) * height; ++i) data[i] = uint8_t(i * 37);
    return h;
}

} // namespace

int main(int argc, char** argv)
{
    // Without a folder nothing is written and the status is 2.
    if (argc < 2) return 2;
    std::string dir = argv[1];
    IMK_InitLibrary();
    IMK_ErrHandlerInstall(silent);
    struct Seed {
        uint16_t format;
        uint16_t file;
        const char* name;
    };
    const Seed seeds[] = {
        {IMK_RGB24, IMK_FILE_TIFF, "rgb.tif"},   {IMK_PALETTED, IMK_FILE_TIFF, "pal.tif"},
        {IMK_Y16, IMK_FILE_TIFF, "y16.tif"},     {IMK_Y8, IMK_FILE_BMP, "grey.bmp"},
        {IMK_RGB24, IMK_FILE_BMP, "rgb.bmp"},    {IMK_RGB24, IMK_FILE_EPS, "rgb.eps"},
        {IMK_PALETTED, IMK_FILE_EPS, "pal.eps"},
    };
    for (const Seed& s : seeds) {
        // A 5 x 3 picture keeps each seed small.
        uint32_t h = picture(s.format, 5, 3);
        IMK_image_set_outfilename(h, (dir + "/" + s.name).c_str());
        IMK_image_write(h, 0, s.file, IMK_STRIP_PROCESS);
    }
    uint32_t handle = 0;
    // An MRAW sequence of three identical 6 x 4 grey frames.
    IMK_MRAW_Create(&handle, (dir + "/seq.mraw").c_str());
    uint32_t grey = picture(IMK_Y8, 6, 4);
    for (int k = 0; k < 3; ++k) IMK_MRAW_ImageWrite(handle, grey);
    IMK_MRAW_Close(handle);
    IMK_MJPEG_Create(&handle, (dir + "/seq.mjpg").c_str(), 0, 0);
    // A 16 x 8 grey picture, compressed once, then written as all three frames of the MJPEG
    // sequence.
    uint32_t block = picture(IMK_Y8, 16, 8);
    uint32_t jpeg = IMK_JPEG_image_create();
    IMK_JPEG_compress(block, jpeg, IMK_STRIP_PROCESS);
    for (int k = 0; k < 3; ++k) IMK_MJPEG_ImageWrite(handle, jpeg);
    IMK_MJPEG_Close(handle);
    return 0;
}
