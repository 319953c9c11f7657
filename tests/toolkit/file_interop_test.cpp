// The toolkit's TIFF and BMP files against the standard tools: every format
// the writers take is read back by libtiff's tools and ImageMagick and
// compared pixel by pixel; files those tools make are read by the toolkit
// or refused with a clear code. Each test is skipped when its tool is
// missing (Debian: libtiff-tools, imagemagick).
#include "file_test_support.h"

#include <cstring>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// The writers' YUV rule: red (1024 Y + 1436 v) >> 10, green (1024 Y - 731 v -
// 352 u) >> 10, blue (1024 Y + 1815 u) >> 10, each limited to 0..255.
Rgb yuvToRgb(int y, int u, int v)
{
    // Centring U and V on 128 makes 128 neutral. Example: Y 200 with V 255 gives v = 127 and red
    // (204800 + 182372) >> 10 = 378, limited to 255; Y 128 with U and V at 128 gives grey 128.
    u -= 128;
    v -= 128;
    auto clamp = [](int x) { return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x); };
    return {clamp((1024 * y + 1436 * v) >> 10), clamp((1024 * y - 731 * v - 352 * u) >> 10),
            clamp((1024 * y + 1815 * u) >> 10)};
}

// Writes toolkit images and compares them with what outside tools make of the files: patterned
// builds the inputs, magick turns a file into PNM, and rgbOf with expectSamePicture turns toolkit
// pixels into the RGB the files should show.
class InteropTest : public FileTest {
protected:
    // An image with a pattern in its lines.
    uint32_t patterned(uint16_t format, uint32_t w, uint32_t h, uint16_t dataWidth = 0)
    {
        uint32_t image = makeImage(format, w, h, 2, dataWidth);
        IMK_image_malloc_a_strip(image);
        // Seeding the pattern with format plus data width gives each case its own bytes.
        auto bytes = files::pattern(size_t(IMK_get_bytes_per_line(image)) * h, format + dataWidth);
        if (format == IMK_Y16) {
            // Keeps every sample within dataWidth bits by masking each odd byte: with 0x0F for 12,
            // and with 0xFF, a no-op, for 16.
            for (size_t i = 1; i < bytes.size(); i += 2) bytes[i] &= uint8_t((1u << (dataWidth - 8)) - 1);
        }
        std::memcpy(IMK_image_get_ptr(image, IMK_PTR_DATA), bytes.data(), bytes.size());
        // Every image gets the table, though only paletted ones show it; entry i is (7i, 255 - i,
        // 3i) cut to a byte, so entry 40 has red 280 - 256 = 24.
        for (uint32_t i = 0; i < 256; ++i) {
            IMK_cmap_set_RGB_colour(image, uint16_t(i), uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3));
        }
        return image;
    }

    // ImageMagick's reading of a file as PNM (`pnm` is "ppm" or "pgm"); use
    // under ASSERT_NO_FATAL_FAILURE.
    void magick(const std::string& name, const std::string& pnm, files::Pnm& picture, int depth = 8)
    {
        std::string out = path("magick." + pnm);
        // -depth sets the bits per sample of the PNM that ImageMagick writes.
        ASSERT_TOOL_RUNS({"convert", path(name), "-depth", std::to_string(depth), pnm + ":" + out});
        ASSERT_TRUE(files::readPnm(out, picture)) << name;
    }

    // The RGB of pixel (x, y) of a toolkit image as the files store it.
    static Rgb rgbOf(uint32_t image, uint32_t x, uint32_t y)
    {
        // Lines are reached through the image's bytes per line, padding included.
        auto* line =
            static_cast<uint8_t*>(IMK_image_get_ptr(image, IMK_PTR_DATA)) + size_t(IMK_get_bytes_per_line(image)) * y;
        auto* cmap = static_cast<uint8_t*>(IMK_image_get_ptr(image, IMK_PTR_CMAP));
        switch (IMK_image_get_parameter(image, IMK_PARAM_FORMAT)) {
        case IMK_RGB24:
            return {line[3 * x], line[3 * x + 1], line[3 * x + 2]};
        case IMK_BGR24:
            return {line[3 * x + 2], line[3 * x + 1], line[3 * x]};
        case IMK_BGRX32:
            return {line[4 * x + 2], line[4 * x + 1], line[4 * x]};
        case IMK_PALETTED:
            return {cmap[4 * line[x]], cmap[4 * line[x] + 1], cmap[4 * line[x] + 2]};
        // Each pair of pixels is four bytes, Y0, U, Y1, V, and pair[2 * (x % 2)] picks the pixel's
        // own Y.
        case IMK_YUV422: {
            const uint8_t* pair = line + 4 * (x / 2);
            // An odd last pixel takes the V of the pair before it.
            bool lone = x % 2 == 0 && x + 1 == IMK_get_width(image);
            // Example for width 9: pixel 8 is lone, so its V is line[15], the V of the pair at
            // bytes 12..15; a one-pixel line has no earlier pair and uses 128.
            return yuvToRgb(pair[2 * (x % 2)], pair[1], lone ? (x ? pair[-1] : 128) : pair[3]);
        }
        default:
            // Grey formats give the same value in all three channels.
            return {line[x], line[x], line[x]};
        }
    }

    void expectSamePicture(uint32_t image, const files::Pnm& picture)
    {
        ASSERT_EQ(picture.width, IMK_get_width(image));
        ASSERT_EQ(picture.height, IMK_get_height(image));
        for (uint32_t y = 0; y < picture.height; ++y) {
            for (uint32_t x = 0; x < picture.width; ++x) {
                Rgb c = rgbOf(image, x, y);
                uint8_t expected[3] = {c.r, c.g, c.b};
                // Only the channels the PNM has are compared, so a PGM checks red, which for grey
                // images equals the other two.
                for (uint32_t k = 0; k < picture.channels; ++k) {
                    ASSERT_EQ(picture.at(x, y, k), expected[k]) << x << "," << y << " channel " << k;
                }
            }
        }
    }
};

TEST_F(InteropTest, TiffFilesOfEveryFormatReadInLibtiffAndImageMagick)
{
    REQUIRE_TOOL("tiffinfo");
    REQUIRE_TOOL("convert");
    struct Case {
        uint16_t format;
        const char* pnm;
    };
    // Widths 9 (odd, with padding) and 4 lines.
    for (Case c : {Case{IMK_Y8, "pgm"}, Case{IMK_RGB24, "ppm"}, Case{IMK_BGR24, "ppm"}, Case{IMK_BGRX32, "ppm"},
                   Case{IMK_YUV422, "ppm"}, Case{IMK_PALETTED, "ppm"}}) {
        SCOPED_TRACE(c.format);
        uint32_t image = patterned(c.format, 9, 4);
        ASSERT_EQ(writeTo(image, "t.tif", IMK_write_TIFF_file), 0u);
        // tiffinfo -D reads the image data as well, so a file libtiff cannot decode makes the tool
        // run fail.
        ASSERT_TOOL_RUNS({"tiffinfo", "-D", path("t.tif")});
        files::Pnm picture;
        ASSERT_NO_FATAL_FAILURE(magick("t.tif", c.pnm, picture));
        expectSamePicture(image, picture);
    }
}

TEST_F(InteropTest, SixteenBitAndBilevelTiffFiles)
{
    REQUIRE_TOOL("convert");
    // 12 checks samples limited by patterned to 12 bits; 16 uses the whole range.
    for (uint16_t dataWidth : {uint16_t(16), uint16_t(12)}) {
        SCOPED_TRACE(dataWidth);
        uint32_t image = patterned(IMK_Y16, 5, 3, dataWidth);
        ASSERT_EQ(writeTo(image, "d.tif", IMK_write_TIFF_file), 0u);
        files::Pnm picture;
        ASSERT_NO_FATAL_FAILURE(magick("d.tif", "pgm", picture, 16));
        auto* s = static_cast<uint16_t*>(IMK_image_get_ptr(image, IMK_PTR_DATA));
        // Bytes per line halved gives the stride in samples, padding included.
        uint32_t stride = IMK_get_bytes_per_line(image) / 2;
        // The samples as they are, whatever the data width.
        for (uint32_t y = 0; y < 3; ++y) {
            for (uint32_t x = 0; x < 5; ++x) ASSERT_EQ(picture.at(x, y), s[y * stride + x]) << x << "," << y;
        }
    }
    uint32_t bits = makeImage(IMK_BILEVEL, 10, 2, 2);
    // Two bytes per line for 10 pixels, the first pixel in the top bit: 0xA5 is 10100101, so pixel
    // 0 of row 0 is white (255) and pixel 1 black.
    std::vector<uint8_t> packed = {0xA5, 0xC0, 0x3C, 0x40};
    IMK_image_set_ptr(bits, IMK_PTR_DATA, packed.data());
    IMK_image_set_flags(bits, IMK_FLAG_LOCKED, 1);
    ASSERT_EQ(writeTo(bits, "b.tif", IMK_write_TIFF_file), 0u);
    // Detaches packed so the image no longer points at it after the write.
    IMK_image_set_ptr(bits, IMK_PTR_DATA, nullptr);
    files::Pnm picture;
    ASSERT_NO_FATAL_FAILURE(magick("b.tif", "pgm", picture));
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 10; ++x) {
            bool set = packed[2 * y + x / 8] >> (7 - x % 8) & 1;
            ASSERT_EQ(picture.at(x, y), set ? 255u : 0u) << x << "," << y;
        }
    }
}

TEST_F(InteropTest, CmykTiffKeepsItsInks)
{
    REQUIRE_TOOL("convert");
    uint32_t image = patterned(IMK_CMYK32, 3, 2);
    ASSERT_EQ(writeTo(image, "k.tif", IMK_write_TIFF_file), 0u);
    // Raw cmyk output has four bytes per pixel and no header, so it must equal the image's rows of
    // 12 bytes.
    ASSERT_TOOL_RUNS({"convert", path("k.tif"), "-depth", "8", "cmyk:" + path("k.cmyk")});
    EXPECT_EQ(files::readBytes(path("k.cmyk")), pixelsOf(image, 12));
}

TEST_F(InteropTest, TiffcmpFindsTheToolkitFileEqualToLibtiffs)
{
    REQUIRE_TOOL("tiffcmp");
    REQUIRE_TOOL("convert");
    for (uint16_t format : {IMK_Y8, IMK_RGB24}) {
        SCOPED_TRACE(format);
        uint32_t image = patterned(format, 7, 5);
        ASSERT_EQ(writeTo(image, "ours.tif", IMK_write_TIFF_file), 0u);
        uint32_t channels = format == IMK_Y8 ? 1 : 3;
        // The same pixels go to ImageMagick as a PNM, which it turns into the uncompressed TIFF
        // compared below.
        files::writePnm(path("p.pnm"), 7, 5, channels, pixelsOf(image, 7 * channels));
        ASSERT_TOOL_RUNS({"convert", path("p.pnm"), "-compress", "none", path("theirs.tif")});
        // tiffcmp exits with 1 when the files differ.
        EXPECT_EQ(outside::run({"tiffcmp", "-t", path("ours.tif"), path("theirs.tif")}), 0);
    }
}

TEST_F(InteropTest, TiffFilesOfTheStandardToolsRead)
{
    REQUIRE_TOOL("convert");
    REQUIRE_TOOL("tiffcp");
    std::vector<uint8_t> rgb = files::pattern(11 * 7 * 3, 3), grey = files::pattern(11 * 7, 4);
    files::writePnm(path("c.ppm"), 11, 7, 3, rgb);
    files::writePnm(path("g.pgm"), 11, 7, 1, grey);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        uint16_t format;
        const std::vector<uint8_t>* pixels;
    };
    const Case cases[] = {
        {"rgb strips of 3, big-endian",
         {"c.ppm", "-compress", "none", "-endian", "MSB", "-define", "tiff:rows-per-strip=3"},
         IMK_RGB24,
         &rgb},
        {"rgb one strip, little-endian", {"c.ppm", "-compress", "none", "-endian", "LSB"}, IMK_RGB24, &rgb},
        {"grey strips of 2", {"g.pgm", "-compress", "none", "-define", "tiff:rows-per-strip=2"}, IMK_Y8, &grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first argument names the input and becomes its full path; the rest pass unchanged
        // and the output m.tif comes last.
        std::vector<std::string> args = {"convert", path(c.args[0])};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        args.push_back(path("m.tif"));
        ASSERT_TOOL_RUNS(args);
        uint32_t h = readBack("m.tif", IMK_read_TIFF_file, c.format, 11, 7);
        // Rows are 11 bytes for grey and 33 for RGB.
        EXPECT_EQ(pixelsOf(h, c.format == IMK_Y8 ? 11 : 33), *c.pixels);
    }
    // libtiff restrips a toolkit file into strips of one line.
    uint32_t image = patterned(IMK_RGB24, 11, 7);
    ASSERT_EQ(writeTo(image, "ours.tif", IMK_write_TIFF_file), 0u);
    // -r 1 gives one row per strip, so the reader must walk seven strips.
    ASSERT_TOOL_RUNS({"tiffcp", "-c", "none", "-r", "1", path("ours.tif"), path("restrip.tif")});
    uint32_t h = readBack("restrip.tif", IMK_read_TIFF_file, IMK_RGB24, 11, 7);
    EXPECT_EQ(pixelsOf(h, 33), pixelsOf(image, 33));
    // Compressed files are refused with their code.
    ASSERT_TOOL_RUNS({"convert", path("c.ppm"), "-compress", "lzw", path("lzw.tif")});
    uint32_t code = 0;
    // The code is compared whole here, and the message names the compression.
    readFrom("lzw.tif", IMK_read_TIFF_file, &code);
    EXPECT_EQ(code, IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "compressed TIFF images not supported");
}

TEST_F(InteropTest, BmpFilesOfEveryFormatReadInImageMagick)
{
    REQUIRE_TOOL("convert");
    struct Case {
        uint16_t format;
        const char* pnm;
    };
    for (Case c : {Case{IMK_Y8, "pgm"}, Case{IMK_PALETTED, "ppm"}, Case{IMK_RGB24, "ppm"}, Case{IMK_BGR24, "ppm"},
                   Case{IMK_BGRX32, "ppm"}}) {
        SCOPED_TRACE(c.format);
        uint32_t image = patterned(c.format, 9, 4);
        ASSERT_EQ(writeTo(image, "b.bmp", IMK_write_BMP_file), 0u);
        files::Pnm picture;
        ASSERT_NO_FATAL_FAILURE(magick("b.bmp", c.pnm, picture));
        expectSamePicture(image, picture);
    }
}

TEST_F(InteropTest, BmpFilesOfImageMagickReadOrAreRefused)
{
    REQUIRE_TOOL("convert");
    std::vector<uint8_t> rgb = files::pattern(6 * 5 * 3, 8);
    files::writePnm(path("c.ppm"), 6, 5, 3, rgb);
    files::writePnm(path("g.pgm"), 6, 5, 1, files::pattern(6 * 5, 9));
    for (const char* kind : {"BMP3:", "BMP:"}) { // 40-byte and 124-byte headers
        SCOPED_TRACE(kind);
        // The kind prefix chooses the header size, and both sizes must read.
        ASSERT_TOOL_RUNS({"convert", path("c.ppm"), "-compress", "none", std::string(kind) + path("c.bmp")});
        uint32_t h = readBack("c.bmp", IMK_read_BMP_file, IMK_RGB24, 6, 5);
        EXPECT_EQ(pixelsOf(h, 18), rgb);
        ASSERT_TOOL_RUNS(
            {"convert", path("g.pgm"), "-type", "Palette", "-compress", "none", std::string(kind) + path("g.bmp")});
        h = readBack("g.bmp", IMK_read_BMP_file, IMK_PALETTED, 6, 5);
        files::Pnm picture;
        // The paletted file is compared with ImageMagick's own reading of it rather than with the
        // grey source.
        ASSERT_NO_FATAL_FAILURE(magick("g.bmp", "pgm", picture));
        expectSamePicture(h, picture);
    }
    struct Refused {
        std::vector<std::string> args;
        const char* message;
    };
    const Refused refused[] = {
        {{"-type", "Palette", "BMP3:"}, "Compressed images not supported"}, // RLE8 by default
        {{"-alpha", "on", "BMP:"}, "Unsupported image depth"},              // 32 bits
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.message);
        // The -alpha case starts from the colour picture, the other from the grey one; the last
        // argument is the format prefix, joined to the output path.
        std::vector<std::string> args = {"convert", r.args[0] == "-alpha" ? path("c.ppm") : path("g.pgm")};
        args.insert(args.end(), r.args.begin(), r.args.end() - 1);
        args.push_back(r.args.back() + path("r.bmp"));
        ASSERT_TOOL_RUNS(args);
        uint32_t code = 0;
        readFrom("r.bmp", IMK_read_BMP_file, &code);
        // Both refusals share this code and differ only in their message.
        EXPECT_EQ(code, IMK_ERR_NOT_SUPPORTED);
        EXPECT_EQ(lastReport().message, r.message);
    }
}

} // namespace
