// Pictures of surfaces and their files.
#include "picture.h"

#include "gdi/gdi/region.h"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace qvl::gdi {

Picture PictureOf(const Surface& surface, const RECT& rect)
{
    Picture picture;
    // Clipped to the surface; a rectangle wholly outside gives a 0×0 picture with no pixels.
    const RECT r = RectIntersection(rect, RECT{0, 0, surface.width, surface.height});
    if (RectIsEmpty(r)) return picture;
    picture.width = r.right - r.left;
    picture.height = r.bottom - r.top;
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    // The colour table is taken before the pixel lock is held.
    const TableSnapshot colours = ColoursOf(surface);
    std::vector<Rgb> row(picture.width);
    std::lock_guard<std::mutex> lock(surface.pixels);
    for (int y = 0; y < picture.height; ++y) {
        // Decodes picture.width pixels of the source row starting at the clipped left edge, then
        // copies them as 3-byte triples into row y of the top-down buffer.
        DecodeRow(surface.format, surface.Row(r.top + y), r.left, picture.width, colours.Table(), row.data());
        std::memcpy(picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3, row.data(), row.size() * 3);
    }
    return picture;
}

bool WritePpm(const Picture& picture, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // A binary PPM header, then the raw RGB bytes.
    std::fprintf(f, "P6\n%d %d\n255\n", picture.width, picture.height);
    const bool ok = std::fwrite(picture.rgb.data(), 1, picture.rgb.size(), f) == picture.rgb.size();
    // The file is closed even after a short write; true only if both the write and the close
    // succeeded.
    return std::fclose(f) == 0 && ok;
}

bool WritePng(const Picture& picture, const std::string& path, std::string* error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    // A row stride of width × 3 matches the packed top-down buffer.
    if (png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), picture.width * 3, nullptr) == 0) {
        if (error != nullptr) *error = std::string("cannot write ") + path + ": " + image.message;
        return false;
    }
    return true;
}

bool ReadPng(const std::string& path, Picture& picture, std::string* error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        if (error != nullptr) *error = std::string("cannot read ") + path + ": " + image.message;
        return false;
    }
    // Asking for RGB makes libpng convert grey, palette or alpha images to 3 bytes per pixel.
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    // PNG_IMAGE_SIZE gives the buffer size for the requested RGB format.
    picture.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), picture.width * 3, nullptr) == 0) {
        if (error != nullptr) *error = std::string("cannot read ") + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

} // namespace qvl::gdi
