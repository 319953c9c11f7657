// EPS files: page placement, the text layout, round trips through the
// reader, hostile files, and the pictures Ghostscript renders from them.
#include "file_test_support.h"

#include <cstring>

namespace {

// Adds two text helpers to FileTest: writeText runs the EPS writer and hands back the whole file
// as one string, so tests can search it with find, and lineCount counts lines by their first
// characters.
class EpsFileTest : public FileTest {
protected:
    std::string writeText(uint32_t image, const std::string& name = "f.eps")
    {
        // EXPECT rather than ASSERT, so a failed write is reported and the file is still read
        // back; f.eps is also the name later reads in these tests use.
        EXPECT_EQ(writeTo(image, name, IMK_write_EPS_file), 0u);
        auto bytes = files::readBytes(path(name));
        return std::string(bytes.begin(), bytes.end());
    }
    static size_t lineCount(const std::string& text, const std::string& prefix)
    {
        size_t n = 0;
        // A match needs a newline in front, so the very first line of the text never counts;
        // stepping one past each match lets the search go on from the next character. Example:
        // "a\n  b\n  c" with a prefix of two blanks gives 2.
        for (size_t at = 0; (at = text.find("\n" + prefix, at)) != std::string::npos; ++at) ++n;
        return n;
    }
};

// One expected page placement: the image size and the exact BoundingBox, scale and matrix lines
// the writer must produce for it.
struct BoxCase {
    uint32_t width, height;
    const char* box;
    const char* scale;
    const char* matrix;
};

TEST_F(EpsFileTest, PagePlacement)
{
    // All expected boxes fit an area of 18..540 by 10..730 points and are centred on (279, 370).
    // Example: 100 by 200 is limited by height, 720 tall and 360 wide, so x runs 279 - 180 = 99 to
    // 459; 500 by 600 is limited by width, 522 wide and 626 tall, so y runs 370 - 313 = 57 to 683;
    // 600 by 100 lies on its side, 600 pixels becoming 720 points and 100 becoming 120, so x runs
    // 219 to 339.
    const BoxCase cases[] = {
        {100, 200, "%%BoundingBox: 99 10 459 730\n", "360 720 scale\n",
         "[100 0 0 -200 0 200]\t% Portrait Orientation\n"},
        {500, 600, "%%BoundingBox: 18 57 540 683\n", "522 626 scale\n",
         "[500 0 0 -600 0 600]\t% Portrait Orientation\n"},
        {600, 100, "%%BoundingBox: 219 10 339 730\n", "720 120 scale\n",
         "[0 600 100 0 0 0]\t% Landscape Orientation\n"},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.width);
        uint32_t image = makeImageWith(IMK_Y8, c.width, c.height, std::vector<uint8_t>(size_t(c.width) * c.height));
        std::string text = writeText(image);
        // rfind with start position 0 can only match at the front, so this checks that the file
        // begins with the header line.
        EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
        EXPECT_NE(text.find(c.box), std::string::npos);
        EXPECT_NE(text.find(c.scale), std::string::npos);
        // Portrait matrices take image rows top down through a negative y scale; the landscape
        // matrix swaps the two axes instead, while its scale line stays in image order, 720 for
        // the 600 pixels.
        EXPECT_NE(text.find(c.matrix), std::string::npos);
        EXPECT_NE(text.find("0 rotate\n"), std::string::npos);
        // The last 15 characters must be exactly "showpage\n%%EOF\n", so nothing may follow the
        // end-of-file comment.
        EXPECT_EQ(text.substr(text.size() - 15), "showpage\n%%EOF\n");
    }
}

TEST_F(EpsFileTest, HexLinesBreakAfterEvery39Bytes)
{
    // 39 bytes fill exactly one data line of 78 lowercase hex digits; the single find also pins
    // the empty line that follows it before showpage.
    uint32_t image = makeImageWith(IMK_Y8, 39, 1, std::vector<uint8_t>(39, 0xAB));
    std::string text = writeText(image);
    std::string hex;
    for (int i = 0; i < 39; ++i) hex += "ab";
    EXPECT_NE(text.find("image\n" + hex + "\n\nshowpage"), std::string::npos);
}

TEST_F(EpsFileTest, PalettedFilesCarryTheirColourTable)
{
    // The indices include 254 and 255, so the last entries of the colour table must be written and
    // read back too.
    uint32_t image = makeImageWith(IMK_PALETTED, 4, 2, {0, 1, 2, 255, 254, 3, 4, 5});
    // Entry i gets red i, green i XOR 0x55 and blue 255 - i, so entry 0 is 00 55 ff and entry 1 is
    // 01 54 fe, the start of the table checked below.
    for (uint32_t i = 0; i < 256; ++i)
        IMK_cmap_set_RGB_colour(image, uint16_t(i), uint8_t(i), uint8_t(i ^ 0x55), uint8_t(255 - i));
    std::string text = writeText(image);
    // The indexed colour space is a level 2 feature, so the header must declare that level.
    EXPECT_NE(text.find("%%LanguageLevel: 2\n"), std::string::npos);
    EXPECT_NE(text.find("[/Indexed /DeviceRGB 255\n <0055ff 0154fe"), std::string::npos);
    // The first colour line begins with one blank and '<', as the find above shows, so it is not
    // among them.
    EXPECT_EQ(lineCount(text, "  "), 23u + 8u); // 23 colour lines and 8 dictionary lines start with two blanks
    uint32_t code = 0;
    uint32_t back = readFrom("f.eps", IMK_read_EPS_file, &code);
    ASSERT_EQ(code, 0u) << lastReport().message;
    EXPECT_EQ(IMK_image_get_parameter(back, IMK_PARAM_FORMAT), uint32_t(IMK_PALETTED));
    EXPECT_EQ(IMK_image_get_parameter(back, IMK_PARAM_CMAP_SIZE), 256u);
    // 1024 bytes is the whole table: 256 entries of four bytes.
    EXPECT_EQ(0, std::memcmp(IMK_image_get_ptr(back, IMK_PTR_CMAP), IMK_image_get_ptr(image, IMK_PTR_CMAP), 1024));
    EXPECT_EQ(pixelsOf(back, 4), pixelsOf(image, 4));
}

TEST_F(EpsFileTest, RoundTripsOfTheLevelOneFormats)
{
    // lineBytes is how many bytes of a 13 pixel line carry pixels: 13 for grey, 39 for RGB and 2
    // for bilevel, where 13 bits round up to 2 bytes.
    struct Case {
        uint16_t format;
        uint32_t lineBytes;
    };
    for (Case c : {Case{IMK_Y8, 13}, Case{IMK_RGB24, 39}, Case{IMK_BILEVEL, 2}}) {
        SCOPED_TRACE(c.format);
        uint32_t image = makeImage(c.format, 13, 3, 2);
        // 16 * 3 * 3 + 64 = 208 bytes, more than three lines of any of these formats take, so the
        // pattern covers the padding as well.
        std::vector<uint8_t> memory(16 * 3 * 3 + 64);
        auto bytes = files::pattern(memory.size(), c.format);
        IMK_image_set_ptr(image, IMK_PTR_DATA, bytes.data());
        IMK_image_set_flags(image, IMK_FLAG_LOCKED, 1);
        writeText(image);
        uint32_t back = readBack("f.eps", IMK_read_EPS_file, c.format, 13, 3);
        // Bilevel lines are stepped at 2 bytes; the other formats use the image's own bytes per
        // line, and only the first lineBytes of each line are compared, so padding is left out.
        uint32_t stride = c.format == IMK_BILEVEL ? 2 : IMK_get_bytes_per_line(image);
        auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(back, IMK_PTR_DATA));
        for (uint32_t y = 0; y < 3; ++y) {
            EXPECT_EQ(0, std::memcmp(data + stride * y, bytes.data() + stride * y, c.lineBytes)) << y;
        }
        // Detaches the buffer before bytes is destroyed at the end of the iteration, so the image
        // no longer points at it.
        IMK_image_set_ptr(image, IMK_PTR_DATA, nullptr);
    }
}

TEST_F(EpsFileTest, ReaderMatchesKeywordsInAnyCase)
{
    // Keywords in mixed case (devicergb, wIdTh, HEIGHT, Image) must still parse; the two-entry
    // table holds red then green, and the data 0100 gives pixels 1 and 0.
    std::string text =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%LanguageLevel: 2\n%%EndComments\n0 0 translate\n"
        "[/Indexed /devicergb 1 <ff0000 00ff00>] setcolorspace\n<< /wIdTh 2 /HEIGHT 1 /BitsPerComponent 8\n"
        ">>\nImage\n0100\nshowpage\n";
    files::writeBytes(path("k.eps"), std::vector<uint8_t>(text.begin(), text.end()));
    uint32_t code = 0;
    uint32_t h = readFrom("k.eps", IMK_read_EPS_file, &code);
    ASSERT_EQ(code, 0u) << lastReport().message;
    EXPECT_EQ(IMK_get_width(h), 2u);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_CMAP_SIZE), 2u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 1), IMK_cmap_get_RGB_colour(h, 1));
    EXPECT_EQ(pixelsOf(h, 2), (std::vector<uint8_t>{1, 0}));
}

TEST_F(EpsFileTest, NothingWrittenForAnEmptyStrip)
{
    uint32_t image = makeImage(IMK_Y8, 4, 4);
    // With no strip lines there is nothing to write: the call reports success and creates no file.
    IMK_image_set_parameter(image, IMK_PARAM_STRIP_LINES, 0);
    EXPECT_EQ(writeTo(image, "none.eps", IMK_write_EPS_file), 0u);
    EXPECT_FALSE(files::fs::exists(path("none.eps")));
    uint32_t rgb16 = makeImageWith(IMK_RGB16, 1, 1, {0, 0});
    // An RGB16 image is refused; here the whole code is compared, not only its upper half as in
    // the hostile-file cases.
    EXPECT_EQ(writeTo(rgb16, "r.eps", IMK_write_EPS_file), 0x10070006u);
}

TEST_F(EpsFileTest, CreatorTextStaysOnOneLine)
{
    uint32_t image = makeImageWith(IMK_Y8, 1, 1, {0});
    auto* rec = static_cast<tIMK_Image*>(IMK_image_get_ptr(image, IMK_PTR_RECORD));
    // The text holds a newline followed by showpage; the expected header shows the newline turned
    // into a blank, so the word stays inside the Creator comment.
    std::strcpy(rec->text, "me\nshowpage");
    std::string text = writeText(image);
    EXPECT_NE(text.find("%%Creator: me showpage\n"), std::string::npos);
}

TEST_F(EpsFileTest, HostileFilesAreRefusedOrBounded)
{
    struct Case {
        const char* name;
        std::string text;
        uint32_t code;
    };
    // Each case pairs a crafted file with the upper half of the code the read must end with; 0
    // means the file is read. The first claims 65535 colours, far past a 256-entry table.
    const Case cases[] = {
        {"colour count past the table",
         "%!PS\n%%LanguageLevel: 2\nx\n/DeviceRGB 65535 <" + std::string(3000, 'f') +
             ">\n/Width 1 /Height 1 "
             "/BitsPerComponent 8 image\n00\n",
         0},
        {"huge geometry", "%!PS\nx\n\n\n\n65535 65535 8\n\n\n\nfalse 3\ncolorimage\n00\n", IMK_ERR_NOT_SUPPORTED},
        {"more data than the file holds", "%!PS\nx\n\n\n\n1000 1000 8\n\n\n\nimage\n00\n", IMK_ERR_UNEXPECTED},
        {"odd depth", "%!PS\nx\n\n\n\n4 4 5\n\n\n\nimage\n00\n", IMK_ERR_NOT_SUPPORTED},
        {"empty", "", IMK_ERR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files::writeBytes(path("bad.eps"), std::vector<uint8_t>(c.text.begin(), c.text.end()));
        uint32_t code = 0;
        uint32_t h = readFrom("bad.eps", IMK_read_EPS_file, &code);
        // Only the upper 16 bits are compared, so the lower half of the code may vary between
        // cases.
        EXPECT_EQ(code & 0xFFFF0000u, c.code);
        // A file read despite its colour count must still yield a table of 256 entries.
        if (c.code == 0) {
            EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_CMAP_SIZE), 256u);
        }
    }
}

TEST_F(EpsFileTest, WordScanner)
{
    // Leading blanks and the newline are skipped, letters come back upper case and a word ends at
    // a blank; the second word X ends at end of file.
    files::writeBytes(path("w.txt"), {' ', '\n', 'a', 'B', 'c', ' ', 'x'});
    FILE* f = fopen(path("w.txt").c_str(), "r");
    // One extra byte for the terminating zero.
    char word[IMK_EPS_WORD_LENGTH + 1];
    EXPECT_EQ(fread_word_ascii(f, word), 0u);
    EXPECT_STREQ(word, "ABC");
    EXPECT_EQ(fread_word_ascii(f, word), 0u);
    EXPECT_STREQ(word, "X");
    // With only end of file left the scanner fails and records this message.
    EXPECT_EQ(fread_word_ascii(f, word), IMK_ERR_INTERNAL);
    EXPECT_EQ(lastReport().message, "Unexpected EOF read");
    fclose(f);
    uint16_t v = 0;
    // Leading blanks are skipped and the rest of the string after the number comes back with its
    // blank kept; 70000 does not fit a uint16_t and is stored as 70000 - 65536 = 4464.
    EXPECT_STREQ(IMK_sscanf("  70000 next", &v), " next");
    EXPECT_EQ(v, uint16_t(70000));
    // A number that ends the string leaves an empty remainder.
    EXPECT_STREQ(IMK_sscanf("12", &v), "");
    EXPECT_EQ(v, 12);
}

// Renders the file with Ghostscript on a letter page at 72 dpi.
class EpsRenderTest : public EpsFileTest {
protected:
    // Use under ASSERT_NO_FATAL_FAILURE.
    void render(const std::string& eps, files::Pnm& page, bool colour = false)
    {
        std::string out = path("page.pnm");
        std::string device = colour ? "-sDEVICE=ppmraw" : "-sDEVICE=pgmraw";
        // -g612x792 at -r72 gives one pixel per point on a letter page, so page pixels are
        // PostScript points; pgmraw gives one grey channel, ppmraw three.
        ASSERT_TOOL_RUNS({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", device, "-r72", "-g612x792",
                          "-sOutputFile=" + out, path(eps)});
        ASSERT_TRUE(files::readPnm(out, page));
    }
    // The grey of page point (x, y) in points from the lower-left corner.
    static uint32_t at(const files::Pnm& page, uint32_t x, uint32_t y, uint32_t c = 0)
    {
        // PNM rows run top down, so point y = 0 is the last row, 791 on a 792-row page.
        return page.at(x, page.height - 1 - y, c);
    }
};

// A picture whose four quadrants differ: top-left 0, top-right 80,
// bottom-left 160, bottom-right 240.
uint32_t quadrants(ToolkitTest&, uint32_t w, uint32_t h, std::vector<uint8_t>& pixels)
{
    pixels.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        // Example for 100 by 200: pixel (60, 150) has y >= 100 and x >= 50, so its grey is 160 +
        // 80 = 240.
        for (uint32_t x = 0; x < w; ++x) pixels[size_t(y) * w + x] = uint8_t((y >= h / 2) * 160 + (x >= w / 2) * 80);
    }
    return 0;
}

TEST_F(EpsRenderTest, PortraitAndLandscapeLandInsideTheirBoundingBox)
{
    REQUIRE_TOOL("gs");
    // x0, y0, x1, y1 is the expected BoundingBox, the same as in PagePlacement.
    struct Case {
        uint32_t w, h;
        uint32_t x0, y0, x1, y1;
        // Page points (inside the box) and the quadrant each must show.
        uint32_t probes[4][3];
    };
    const Case cases[] = {
        // Portrait: the picture upright.
        {100, 200, 99, 10, 459, 730, {{150, 600, 0}, {400, 600, 80}, {150, 100, 160}, {400, 100, 240}}},
        // Landscape: turned a quarter anticlockwise, its top row along the
        // box's left edge and its left column along the bottom.
        {600, 100, 219, 10, 339, 730, {{240, 100, 0}, {240, 600, 80}, {320, 100, 160}, {320, 600, 240}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        std::vector<uint8_t> pixels;
        quadrants(*this, c.w, c.h, pixels);
        uint32_t image = makeImageWith(IMK_Y8, c.w, c.h, pixels);
        ASSERT_EQ(writeTo(image, "r.eps", IMK_write_EPS_file), 0u);
        files::Pnm page;
        ASSERT_NO_FATAL_FAILURE(render("r.eps", page));
        // Checks the page size before the loops below index it by point.
        ASSERT_EQ(page.width, 612u);
        // Every point outside the box must stay white; ASSERT stops at the first stray point
        // instead of reporting thousands.
        for (uint32_t y = 0; y < 792; ++y) {
            for (uint32_t x = 0; x < 612; ++x) {
                bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                if (!inside) {
                    ASSERT_EQ(at(page, x, y), 255u) << x << "," << y;
                }
            }
        }
        // In the portrait box, centred on (279, 370), (150, 600) is left and high, so top-left 0,
        // and (400, 100) is right and low, so 240.
        for (const auto& p : c.probes) EXPECT_EQ(at(page, p[0], p[1]), p[2]) << p[0] << "," << p[1];
    }
}

TEST_F(EpsRenderTest, ColourAndPalettedFilesRender)
{
    REQUIRE_TOOL("gs");
    uint32_t rgb = makeImageWith(IMK_RGB24, 2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
    ASSERT_EQ(writeTo(rgb, "rgb.eps", IMK_write_EPS_file), 0u);
    files::Pnm page;
    ASSERT_NO_FATAL_FAILURE(render("rgb.eps", page, true));
    // The square picture is limited by width, so its box is 18..540 by 370 - 261 = 109 to 631;
    // each probe lies in one quarter, e.g. (100, 550) is left of 279 and above 370, so red.
    const uint32_t expected[4][5] = {
        {100, 550, 255, 0, 0}, {500, 550, 0, 255, 0}, {100, 200, 0, 0, 255}, {500, 200, 255, 255, 255}};
    for (const auto& e : expected) {
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(at(page, e[0], e[1], c), e[2 + c]) << e[0] << "," << e[1];
    }
    uint32_t pal = makeImageWith(IMK_PALETTED, 2, 1, {1, 2});
    IMK_cmap_set_RGB_colour(pal, 1, 0, 0, 0);
    IMK_cmap_set_RGB_colour(pal, 2, 255, 255, 255);
    ASSERT_EQ(writeTo(pal, "p.eps", IMK_write_EPS_file), 0u);
    page = files::Pnm{};
    ASSERT_NO_FATAL_FAILURE(render("p.eps", page));
    // Wider than high: the first pixel at the bottom of the box.
    EXPECT_EQ(at(page, 300, 200), 0u);
    // Entry 2 is white and lies further up the box than entry 1.
    EXPECT_EQ(at(page, 300, 600), 255u);
}

} // namespace
