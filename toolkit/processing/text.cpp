// Text and time stamps drawn into images with a bitmap font: the rectangle
// under the text is cut out, turned into RGB24, drawn on with a named colour
// and a background mode, turned back into the image's format and put back.
#include "barrier.h"
#include "fonts.h"
#include "convert/named_colours.h"
#include "proc_frame.h"

#include <cstring>
#include <ctime>
#include <string>

namespace imk::proc {
namespace {

// Name under which every failure of the shared drawing path is reported, whichever export called
// it.
constexpr const char* kText = "IMK_draw_text";

// Background modes: what a byte under a clear glyph bit becomes.
inline uint8_t background(uint8_t byte, uint32_t mode)
{
    // Mode 2 blacks the background out, mode 4 leaves it as it is, and every other mode halves it;
    // for example, 200 becomes 100.
    switch (mode) {
    case 1:
        return uint8_t((byte >> 1) | 0x7F);
    case 2:
        return 0;
    case 4:
        return byte;
    default:
        return uint8_t(byte / 2); // 0 and 3 darken
    }
}

// Glyph rows are padded to bytes_per_glyph / height bytes, with the leftmost column in the top
// bit. For example, an 8-pixel-wide glyph of height 16 stored in 16 bytes has 1 byte per row, and
// column 3 tests mask 0x10.
inline bool glyphBit(const tIMK_Font& font, unsigned char code, uint32_t row, uint32_t column)
{
    const uint32_t rowBytes = font.bytes_per_glyph / font.height;
    const uint8_t* bits = font.glyphs + size_t(code) * font.bytes_per_glyph + size_t(row) * rowBytes;
    return bits[column / 8] & (0x80u >> (column % 8));
}

bool validFont(const tIMK_Font* font)
{
    // Each padded row must hold all the columns: a width of 10 needs at least 2 bytes per row.
    return font && font->glyphs && font->height && font->width &&
           font->bytes_per_glyph / font->height >= (font->width + 7) / 8;
}

// Draws the text over an RGB24 image of exactly its size.
void drawGlyphs(tIMK_Image* rgb, const std::string& text, const tIMK_Font& font, uint32_t mode, const uint8_t colour[3])
{
    // Within a row, px advances 3 bytes per font column across the whole text, so the image must
    // be exactly font.width times the text length pixels wide; lineOf restarts each row to allow
    // for line padding.
    for (uint32_t r = 0; r < font.height; ++r) {
        uint8_t* px = lineOf(rgb, r);
        for (unsigned char ch : text) {
            // Codes of 128 and above are drawn as '?'.
            const unsigned char code = ch < 128 ? ch : '?';
            for (uint32_t c = 0; c < font.width; ++c, px += 3) {
                if (glyphBit(font, code, r, c))
                    std::memcpy(px, colour, 3);
                else
                    for (int i = 0; i < 3; ++i) px[i] = background(px[i], mode);
            }
        }
    }
}

// The text drawing proper, between the cut and the paste.
uint32_t drawThroughRgb(uint32_t image, const std::string& text, const tIMK_Font& font, int32_t x, int32_t y,
                        uint32_t mode, const uint8_t colour[3], uint32_t cut, uint32_t rgb)
{
    // x and y are 1-based, so the cut starts one pixel left and one pixel up from them; drawText
    // has already checked that every field fits 16 bits.
    const uint16_t rect[4] = {uint16_t(x - 1), uint16_t(y - 1), uint16_t(font.width * text.size()),
                              uint16_t(font.height)};
    uint32_t rc = IMK_IP_crop(image, cut, rect, IMK_STRIP_PROCESS);
    if (rc == 0) rc = IMK_image_convert(cut, rgb, IMK_RGB24, 0, IMK_STRIP_PROCESS);
    if (rc == 0) rc = checkOrReport(rgb, kText, "Colour cropped image is corrupt");
    if (rc != 0) return rc;
    drawGlyphs(record(rgb), text, font, mode, colour);
    // The drawn RGB24 copy is converted back into the cut in the image's own format before being
    // inserted.
    rc = IMK_image_convert(rgb, cut, record(image)->format, 0, IMK_STRIP_PROCESS);
    if (rc == 0) rc = IMK_IP_image_insert(image, cut, uint32_t(x), uint32_t(y));
    return rc;
}

} // namespace

uint32_t drawText(uint32_t image, const char* text, const tIMK_Font* font, int32_t x, int32_t y, uint32_t mode,
                  uint32_t colour)
{
    uint32_t rc = checkOrReport(image, kText, "Image is corrupt");
    if (rc != 0) return rc;
    // The rejected mode or colour number is ORed into the error code.
    if (mode > 4) return fail(kText, IMK_ERR_NOT_SUPPORTED | mode, "Invalid background mode");
    if (colour > 15) return fail(kText, IMK_ERR_NOT_SUPPORTED | colour, "Unrecognised colour");
    if (!text) return fail(kText, IMK_ERR_BAD_PARAMETER, "Text pointer is NULL");
    if (!validFont(font)) return fail(kText, IMK_ERR_BAD_PARAMETER, "Invalid font");
    const std::string s(text);
    const tIMK_Image* img = record(image);
    const int64_t fw = font->width, fh = font->height, L = int64_t(s.size());
    if (x < 1) return fail(kText, IMK_ERR_NOT_SUPPORTED, "Trying to draw text too far left");
    // The text must end inside the image. For example, a width of 100 with an 8-pixel font and 5
    // characters allows x up to 61, whose cut covers columns 60 to 99.
    if (x > int64_t(img->width) - fw * L + 1)
        return fail(kText, IMK_ERR_NOT_SUPPORTED, "Trying to draw text too far right");
    if (y < 1) return fail(kText, IMK_ERR_NOT_SUPPORTED, "Trying to draw text too high");
    if (y > int64_t(img->height) - fh + 1) return fail(kText, IMK_ERR_NOT_SUPPORTED, "Trying to draw text too low");
    // Empty text passes the bounds checks and draws nothing.
    if (L == 0) return 0;
    if (fw * L > 0xFFFF || x - 1 > 0xFFFF || y - 1 > 0xFFFF)
        return fail(kText, IMK_ERR_NOT_SUPPORTED, "Trying to draw text too far right");
    // The cut reads the whole image, so all its lines must be in the current strip.
    if (img->lines_in_strip < img->height || !img->data)
        return fail(kText, IMK_ERR_NOT_SUPPORTED, "Image must be held whole in one strip");
    uint8_t rgb[3];
    namedColourRGB(colour, rgb);
    uint32_t cut = IMK_image_create();
    if (isError(cut)) return cut;
    uint32_t work = IMK_image_create();
    if (isError(work)) {
        IMK_image_destroy(cut);
        return work;
    }
    rc = drawThroughRgb(image, s, *font, x, y, mode, rgb, cut, work);
    // Both work images are unlocked before they are destroyed, on success and on failure alike.
    IMK_image_set_flags(cut, IMK_FLAG_LOCKED, 0);
    IMK_image_set_flags(work, IMK_FLAG_LOCKED, 0);
    IMK_image_destroy(work);
    IMK_image_destroy(cut);
    return rc;
}

// The 16 characters of a time stamp: "hh:mm:ss ddMonyy"; with blinking
// colons they are blanks on even seconds.
std::string timestampText(const std::tm& t, bool blink)
{
    static const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[32];
    // Each field is taken modulo 100 to keep it two digits, the month index is folded into 0 to 11
    // even for negative values, and the year is printed as two digits.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d %02d%s%02d", t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100,
                  t.tm_mday % 100, kMonths[(t.tm_mon % 12 + 12) % 12], (t.tm_year + 1900) % 100);
    std::string s(buf);
    // Positions 2 and 5 are the two colons.
    if (blink && t.tm_sec % 2 == 0) s[2] = s[5] = ' ';
    return s;
}

} // namespace imk::proc

using namespace imk::proc;

IMK_API uint32_t IMK_draw_text(uint32_t image, const char* text, const tIMK_Font* font, int32_t x, int32_t y,
                               uint16_t mode, uint16_t colour)
{
    return imk::Guarded("IMK_draw_text", [&]() -> uint32_t { return drawText(image, text, font, x, y, mode, colour); });
}

IMK_API uint32_t IMK_DrawText(uint32_t image, const char* text, const tIMK_Font* font, int32_t x, int32_t y,
                              uint16_t mode, uint16_t colour)
{
    return imk::Guarded("IMK_DrawText", [&]() -> uint32_t {
        tIMK_Image* img = imk::record(image);
        if (!img) return imk::fail("IMK_DrawText", IMK_ERR_INVALID_HANDLE, "");
        int64_t fh = font ? font->height : 0;
        // This export takes 0-based coordinates with y counted up from the bottom edge. For
        // example, with a height of 480, a font of height 16 and y of 0, drawText gets y = 465, so
        // the text fills rows 464 to 479. A null font gives a height of 0 here and is then refused
        // by drawText.
        return drawText(image, text, font, x + 1, int32_t(int64_t(img->height) - fh - y + 1), mode, colour);
    });
}

IMK_API uint32_t IMK_draw_timestamp(uint32_t image, const tIMK_Font* font, int32_t x, int32_t y, uint16_t mode,
                                    uint16_t colour)
{
    return imk::Guarded("IMK_draw_timestamp", [&]() -> uint32_t {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // Bit 0x80 of the mode selects blinking colons and is cleared before the mode is checked.
        const bool blink = mode & 0x80;
        const std::string text = timestampText(local, blink);
        return drawText(image, text.c_str(), font, x, y, mode & ~0x80u, colour);
    });
}
