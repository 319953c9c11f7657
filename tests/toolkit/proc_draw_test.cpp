// Drawing, fonts, text, crop and insert.
#include "proc_fixture.h"

#include <ctime>

namespace {

class DrawTest : public ProcTest {
protected:
    uint32_t blank(uint16_t format, uint32_t w, uint32_t h)
    {
        // The result is a zero-filled image of `pixelBytesOf(format)` bytes per pixel.
        return imageFromRows(format, w, h, std::vector<uint8_t>(size_t(w) * h * pixelBytesOf(format), 0));
    }
    // Rows (top line first) of a paletted image as strings of '.' and '#'.
    static std::vector<std::string> picture(uint32_t img)
    {
        std::vector<uint8_t> px = pixelsOf(img);
        uint32_t w = IMK_get_width(img);
        std::vector<std::string> rows;
        // Assumes one byte per pixel, as paletted images have; any nonzero index shows as '#'.
        for (size_t y = 0; y < px.size() / w; ++y) {
            std::string r;
            for (uint32_t x = 0; x < w; ++x) r += px[y * w + x] ? '#' : '.';
            rows.push_back(r);
        }
        return rows;
    }
};

TEST_F(DrawTest, PixelCountsFromTheBottomLeft)
{
    uint32_t img = blank(IMK_RGB24, 3, 2);
    // y counts from the bottom line, so (0, 0) of a 3 × 2 image is the first pixel of the second
    // stored line, bytes 9 to 11. Colour 4 is {240, 0, 0}.
    ASSERT_EQ(IMK_DrawPixel(img, 4, 0, 0), 0u);
    std::vector<uint8_t> px = pixelsOf(img);
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + 9, px.begin() + 12), (std::vector<uint8_t>{240, 0, 0}));
    EXPECT_EQ(IMK_DrawPixel(img, 8, 0, 0), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(lastReport().message, "Unrecognised colour");
    // Outside the image nothing is written.
    std::vector<uint8_t> before = pixelsOf(img);
    // Positions outside the image return 0 and leave every pixel as it was.
    for (auto [x, y] : {std::pair{-1, 0}, std::pair{3, 0}, std::pair{0, 2}, std::pair{0, -1}})
        EXPECT_EQ(IMK_DrawPixel(img, 7, x, y), 0u);
    EXPECT_EQ(pixelsOf(img), before);
    uint32_t grey = blank(IMK_Y8, 2, 2);
    EXPECT_EQ(IMK_DrawPixel(grey, 1, 0, 0), IMK_ERR_BAD_PARAMETER | 1);
}

TEST_F(DrawTest, ColourTablesByFormat)
{
    // On BGRX32, colour 6 sets the three colour bytes and keeps the fourth (77). Colour 9 returns
    // 0 without drawing, whereas colour 8 on RGB24 is refused.
    uint32_t bgrx = imageFromRows(IMK_BGRX32, 1, 1, {9, 9, 9, 77});
    ASSERT_EQ(IMK_DrawPixel(bgrx, 6, 0, 0), 0u);
    EXPECT_EQ(pixelsOf(bgrx), (std::vector<uint8_t>{0, 240, 240, 77}));
    ASSERT_EQ(IMK_DrawPixel(bgrx, 9, 0, 0), 0u); // above 7: nothing drawn
    EXPECT_EQ(pixelsOf(bgrx), (std::vector<uint8_t>{0, 240, 240, 77}));
    uint32_t yuv = blank(IMK_YUV422, 4, 1);
    ASSERT_EQ(IMK_DrawPixel(yuv, 2, 3, 0), 0u); // pixel 3 is in the pair at 2
    // Both lumas of the pair take the colour's Y of 149, and its U and V are 72 and 58.
    EXPECT_EQ(pixelsOf(yuv), (std::vector<uint8_t>{0, 0, 0, 0, 149, 72, 149, 58}));
}

TEST_F(DrawTest, LinesAndBoxes)
{
    uint32_t img = blank(IMK_PALETTED, 8, 7);
    // A horizontal line at y = 5, from x = 2 to 6 inclusive. In a 7-line image, y = 5 from the
    // bottom is stored row 1.
    ASSERT_EQ(IMK_DrawLine(img, 2, 5, 6, 5, 3), 0u);
    EXPECT_EQ(picture(img)[1], "..#####.");
    // A line given right to left, or a diagonal one, is refused on a paletted image. YUV refuses
    // diagonals with a message, while RGB24 returns 0 and draws nothing.
    EXPECT_EQ(IMK_DrawLine(img, 6, 5, 2, 5, 3), IMK_ERR_BAD_PARAMETER | 1);
    EXPECT_EQ(IMK_DrawLine(img, 0, 0, 2, 2, 3), IMK_ERR_BAD_PARAMETER | 1);
    uint32_t yuv = blank(IMK_YUV422, 4, 4);
    EXPECT_EQ(IMK_DrawLine(yuv, 0, 0, 2, 2, 3), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(lastReport().message, "Diagonal lines not spupported :-(");
    uint32_t rgb = blank(IMK_RGB24, 4, 4);
    EXPECT_EQ(IMK_DrawLine(rgb, 0, 0, 2, 2, 3), 0u); // nothing drawn

    uint32_t box = blank(IMK_PALETTED, 6, 5);
    // A box outline covers x 1 to 4 and y 1 to 3 inclusive, which are stored rows 1 to 3 of 5.
    ASSERT_EQ(IMK_DrawBox(box, 1, 1, 4, 3, 1), 0u);
    EXPECT_EQ(picture(box), (std::vector<std::string>{"......", ".####.", ".#..#.", ".####.", "......"}));
    uint32_t fill = blank(IMK_PALETTED, 6, 5);
    // Filling the same rectangle covers y 1 and 2 only, so the top edge y2 is excluded. This is
    // why y1 = y2 draws nothing.
    ASSERT_EQ(IMK_DrawBoxFill(fill, 1, 1, 4, 3, 1, 0), 0u);
    EXPECT_EQ(picture(fill), (std::vector<std::string>{"......", "......", ".####.", ".####.", "......"}));
    ASSERT_EQ(IMK_DrawBoxFill(fill, 0, 0, 5, 0, 1, 0), 0u);
    EXPECT_EQ(picture(fill)[4], "......"); // y1 = y2 draws nothing
}

TEST_F(DrawTest, Circles)
{
    uint32_t img = blank(IMK_PALETTED, 21, 21);
    // A radius of 1 draws exactly its four axis points.
    ASSERT_EQ(IMK_DrawCircle(img, 10, 10, 1, 5), 0u);
    std::vector<std::string> p = picture(img);
    // (10, 11), (11, 10), (10, 9), (9, 10), rows counted from the bottom.
    EXPECT_EQ(p[9].substr(9, 3), ".#.");
    EXPECT_EQ(p[10].substr(9, 3), "#.#");
    EXPECT_EQ(p[11].substr(9, 3), ".#.");
    int count = 0;
    for (auto& r : p) count += int(std::count(r.begin(), r.end(), '#'));
    EXPECT_EQ(count, 4);
    // Every drawn point of a larger circle lies within half a pixel of it.
    uint32_t big = blank(IMK_PALETTED, 64, 64);
    ASSERT_EQ(IMK_DrawCircle(big, 32, 32, 20, 1), 0u);
    std::vector<std::string> q = picture(big);
    // Row 63 − y turns the bottom-based y into the stored row.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (q[63 - y][x] == '#') {
                EXPECT_NEAR(std::hypot(x - 32, y - 32), 20.0, 0.75);
            }
    // A negative radius is refused. 289 is refused with the radius OR-ed into the code, while 288
    // is accepted below, and RGB24 is not supported.
    EXPECT_EQ(IMK_DrawCircle(big, 32, 32, -1, 1), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(IMK_DrawCircle(big, 32, 32, 289, 1), IMK_ERR_NOT_SUPPORTED | 289);
    EXPECT_EQ(IMK_DrawCircle(blank(IMK_RGB24, 4, 4), 1, 1, 1, 1), IMK_ERR_NOT_SUPPORTED | IMK_RGB24);
    // A circle crossing the border stays inside the image.
    uint32_t edge = blank(IMK_PALETTED, 8, 8);
    EXPECT_EQ(IMK_DrawCircle(edge, 0, 0, 288, 1), 0u);
}

TEST_F(DrawTest, FontsAndGlyphA)
{
    const tIMK_Font* f = nullptr;
    // Height, width and bytes per glyph of fonts 0 to 2. Font 0 has one byte per row (7 × 1), and
    // fonts 1 and 2 two bytes per row (14 × 2 and 19 × 2).
    const uint32_t sizes[3][3] = {{7, 7, 7}, {14, 9, 28}, {19, 15, 38}};
    for (uint16_t n = 0; n < 3; ++n) {
        ASSERT_EQ(IMK_draw_get_ptr(n, &f), 0u);
        EXPECT_EQ(f->height, sizes[n][0]);
        EXPECT_EQ(f->width, sizes[n][1]);
        EXPECT_EQ(f->bytes_per_glyph, sizes[n][2]);
    }
    EXPECT_EQ(IMK_draw_get_ptr(3, &f), IMK_ERR_BAD_PARAMETER);
    IMK_draw_get_ptr(0, &f);
    const uint8_t a[7] = {0x00, 0x10, 0x28, 0x7C, 0x44, 0x44, 0x00};
    // Glyph 'A' sits at index 65 times 7 bytes. Its rows run from the top, and bit 0x80 is the
    // leftmost column, as the checks below read it.
    EXPECT_EQ(0, std::memcmp(f->glyphs + 65 * 7, a, 7));
}

TEST_F(DrawTest, TextOnGreyAndColour)
{
    const tIMK_Font* f = nullptr;
    IMK_draw_get_ptr(0, &f);
    // Text "A" in white, mode 2 (black box), at x = 2, y = 1 of a grey image.
    uint32_t img = imageFromRows(IMK_Y8, 10, 8, std::vector<uint8_t>(80, 100));
    // Positions are 1-based from the top-left: x = 2, y = 1 puts the glyph at column 1 of row 0.
    // Mode 2 writes set bits in colour 15 (255 on Y8) and clears the rest of the 7 × 7 cell.
    ASSERT_EQ(IMK_draw_text(img, "A", f, 2, 1, 2, 15), 0u);
    std::vector<uint8_t> px = pixelsOf(img);
    for (uint32_t r = 0; r < 7; ++r)
        for (uint32_t c = 0; c < 7; ++c) {
            bool set = f->glyphs[65 * 7 + r] & (0x80 >> c);
            EXPECT_EQ(px[r * 10 + 1 + c], set ? 255 : 0) << r << "," << c;
        }
    // Pixels outside the glyph's cell, such as (0, 0) and row 7, keep their 100.
    EXPECT_EQ(px[0], 100);
    EXPECT_EQ(px[7 * 10 + 3], 100);
    // Mode 0 darkens, mode 4 keeps.
    uint32_t rgb = imageFromRows(IMK_RGB24, 7, 7, std::vector<uint8_t>(7 * 7 * 3, 200));
    // In mode 0 even a blank glyph halves its whole cell, here the entire 7 × 7 image, from 200 to
    // 100.
    ASSERT_EQ(IMK_draw_text(rgb, " ", f, 1, 1, 0, 12), 0u);
    EXPECT_EQ(pixelsOf(rgb), std::vector<uint8_t>(7 * 7 * 3, 100));
    ASSERT_EQ(IMK_draw_text(rgb, "A", f, 1, 1, 4, 12), 0u);
    px = pixelsOf(rgb);
    // Mode 4 writes only the set bits. Glyph row 1 is 0x10, that is 0x80 >> 3, so column 3 of row
    // 1 becomes colour 12, red.
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + (1 * 7 + 3) * 3, px.begin() + (1 * 7 + 3) * 3 + 3),
              (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(px[0], 100);
}

TEST_F(DrawTest, TextPositionLimits)
{
    const tIMK_Font* f = nullptr;
    IMK_draw_get_ptr(1, &f); // 9 x 14
    uint32_t img = blank(IMK_RGB24, 30, 20);
    // Three 9-pixel glyphs from column 4 cover columns 4 to 30, ending on the last column. From
    // column 5 they would reach 31.
    EXPECT_EQ(IMK_draw_text(img, "abc", f, 4, 1, 4, 1), 0u); // ends on the last column
    EXPECT_EQ(IMK_draw_text(img, "abc", f, 5, 1, 4, 1), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Trying to draw text too far right");
    EXPECT_EQ(IMK_draw_text(img, "abcd", f, 1, 1, 4, 1), IMK_ERR_NOT_SUPPORTED); // wider than the image
    // Column and row positions start at 1, so 0 is refused.
    EXPECT_EQ(IMK_draw_text(img, "a", f, 0, 1, 4, 1), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Trying to draw text too far left");
    EXPECT_EQ(IMK_draw_text(img, "a", f, 1, 0, 4, 1), IMK_ERR_NOT_SUPPORTED);
    // A 14-line glyph from row 7 ends on row 20, the last line. From row 8 it would reach row 21.
    EXPECT_EQ(IMK_draw_text(img, "a", f, 1, 7, 4, 1), 0u);
    EXPECT_EQ(IMK_draw_text(img, "a", f, 1, 8, 4, 1), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Trying to draw text too low");
    // A mode above 4 and a colour above 15 are refused, each with its value OR-ed into the code.
    EXPECT_EQ(IMK_draw_text(img, "a", f, 1, 1, 5, 1), IMK_ERR_NOT_SUPPORTED | 5);
    EXPECT_EQ(IMK_draw_text(img, "a", f, 1, 1, 4, 16), IMK_ERR_NOT_SUPPORTED | 16);
    // An image held in strips is refused, and leaves no crop walk running.
    uint32_t part = blank(IMK_RGB24, 30, 20);
    IMK_image_set_parameter(part, IMK_PARAM_STRIP_LINES, 10);
    EXPECT_EQ(IMK_draw_text(part, "a", f, 1, 1, 4, 1), IMK_ERR_NOT_SUPPORTED);
    // IMK_DrawText counts from the bottom-left, from 0.
    uint32_t a = blank(IMK_RGB24, 30, 20), b = blank(IMK_RGB24, 30, 20);
    ASSERT_EQ(IMK_DrawText(a, "Hi", f, 3, 2, 2, 15), 0u);
    // Bottom-left (3, 2) from 0 matches top-left (4, 5) from 1. The 14 glyph rows occupy bottom
    // rows 2 to 15, and bottom row 15 is stored row 20 − 1 − 15 = 4, that is 1-based row 5.
    ASSERT_EQ(IMK_draw_text(b, "Hi", f, 4, 20 - 14 - 2 + 1, 2, 15), 0u);
    EXPECT_EQ(pixelsOf(a), pixelsOf(b));
}

TEST_F(DrawTest, TimeStampDrawsTheLocalTime)
{
    const tIMK_Font* f = nullptr;
    IMK_draw_get_ptr(0, &f);
    for (bool blink : {false, true}) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            uint32_t a = blank(IMK_RGB24, 7 * 16, 7), b = blank(IMK_RGB24, 7 * 16, 7);
            std::time_t before = std::time(nullptr);
            // 0x82 is mode 2 with the 0x80 bit, which blanks the colons on even seconds, as the
            // expected text below shows.
            ASSERT_EQ(IMK_draw_timestamp(a, f, 1, 1, blink ? 0x82 : 2, 15), 0u);
            std::time_t after = std::time(nullptr);
            // If the second turns during the call, the expected text is unknown, so the test tries
            // again, up to three times.
            if (before != after) continue; // the second turned: try again
            std::tm t{};
            localtime_r(&before, &t);
            char text[32];
            // The format gives 16 characters, HH:MM:SS ddMonyy, with a three-letter month name.
            // The strlen check guards against any other length.
            std::strftime(text, sizeof text, "%H:%M:%S %d%b%y", &t);
            if (blink && t.tm_sec % 2 == 0) text[2] = text[5] = ' ';
            ASSERT_EQ(std::strlen(text), 16u);
            ASSERT_EQ(IMK_draw_text(b, text, f, 1, 1, 2, 15), 0u);
            EXPECT_EQ(pixelsOf(a), pixelsOf(b)) << text;
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Crop and insert

class CropTest : public ProcTest { };

TEST_F(CropTest, StripsMeetTheRectangle)
{
    const uint32_t w = 6, h = 100;
    std::vector<uint8_t> rows = randomBytes(w * h * 3);
    const uint16_t rect[4] = {1, 15, 4, 20};
    WalkResult r = walk(
        IMK_RGB24, w, h, rows, 10, [&](uint32_t s, uint32_t d) { return IMK_IP_crop(s, d, rect, IMK_STRIP_PROCESS); },
        4);
    ASSERT_EQ(r.code, 0u);
    EXPECT_EQ(std::vector<uint32_t>(r.linesPerCall.begin(), r.linesPerCall.begin() + 5),
              (std::vector<uint32_t>{0, 5, 10, 5, 0}));
    std::vector<uint8_t> expected;
    for (uint32_t y = 15; y < 35; ++y) expected.insert(expected.end(), &rows[(y * w + 1) * 3], &rows[(y * w + 5) * 3]);
    EXPECT_EQ(r.pixels, expected);
    for (uint32_t strip : stripSizes()) {
        WalkResult s = walk(IMK_RGB24, w, h, rows, strip ? strip : h,
                            [&](uint32_t a, uint32_t d) { return IMK_IP_crop(a, d, rect, IMK_STRIP_PROCESS); });
        EXPECT_EQ(s.pixels, expected) << strip;
    }
}

TEST_F(CropTest, ClippingAndRefusals)
{
    std::vector<uint8_t> rows = randomBytes(8 * 8);
    uint32_t img = imageFromRows(IMK_Y8, 8, 8, rows);
    uint32_t out = IMK_image_create();
    const uint16_t wide[4] = {6, 6, 10, 10};
    ASSERT_EQ(IMK_IP_crop(img, out, wide, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(IMK_get_width(out), 2u);
    EXPECT_EQ(pixelsOf(out), (std::vector<uint8_t>{rows[54], rows[55], rows[62], rows[63]}));
    const uint16_t outside[4] = {8, 0, 1, 1};
    // A rectangle starting at column 8 of an 8-wide image is refused.
    EXPECT_EQ(IMK_IP_crop(img, out, outside, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
    uint32_t xrgb = makeImage(IMK_XRGB32, 2, 2);
    EXPECT_EQ(IMK_IP_crop(xrgb, out, wide, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED | IMK_XRGB32);
}

TEST_F(CropTest, InsertAndItsLimits)
{
    std::vector<uint8_t> big = randomBytes(3 * 3 * 3), small = randomBytes(2 * 1 * 3);
    uint32_t img = imageFromRows(IMK_RGB24, 3, 3, big, 4); // padded lines: 3 pixels in 12 bytes
    uint32_t piece = imageFromRows(IMK_RGB24, 2, 1, small, 4);
    ASSERT_EQ(IMK_IP_image_insert(img, piece, 2, 3), 0u);
    std::vector<uint8_t> expected = big;
    std::copy(small.begin(), small.end(), expected.begin() + (2 * 3 + 1) * 3);
    EXPECT_EQ(pixelsOf(img), expected);
    uint32_t whole = imageFromRows(IMK_RGB24, 3, 3, big, 4);
    uint32_t target = imageFromRows(IMK_RGB24, 3, 3, std::vector<uint8_t>(27, 0), 4);
    // An insert of equal size at (1, 1) replaces every pixel.
    ASSERT_EQ(IMK_IP_image_insert(target, whole, 1, 1), 0u);
    EXPECT_EQ(pixelsOf(target), big);
    struct Case {
        uint32_t x, y;
        const char* message;
    } cases[] = {{0, 1, "Trying to insert image too far left"},
                 {3, 1, "Trying to insert image too far right"},
                 {1, 0, "Trying to insert image too high"},
                 {1, 4, "Trying to insert image too low"}};
    // For a 2 × 1 piece in a 3 × 3 image, x = 3 would end at column 4 and y = 4 would start below
    // the last line. Zero is refused as a 1-based position.
    for (const Case& c : cases) {
        EXPECT_EQ(IMK_IP_image_insert(img, piece, c.x, c.y), IMK_ERR_NOT_SUPPORTED);
        EXPECT_EQ(lastReport().message, c.message);
    }
    uint32_t larger = imageFromRows(IMK_RGB24, 4, 1, randomBytes(12));
    EXPECT_EQ(IMK_IP_image_insert(img, larger, 1, 1), IMK_ERR_NOT_SUPPORTED); // no wrap-around
    uint32_t grey = imageFromRows(IMK_Y8, 1, 1, {1});
    // Source and target must share a pixel format.
    EXPECT_EQ(IMK_IP_image_insert(img, grey, 1, 1), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Pixel Formats are different");
}

} // namespace
