// EPS files: the image fitted on a letter-size page as PostScript level 1
// (grey, bilevel, RGB) or level 2 (paletted), and a reader of that layout
// through a small keyword scanner (not a PostScript interpreter).
#include "barrier.h"
#include "image_file.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>

namespace {

using imk::CFile;
using imk::fail;

constexpr const char* kWriteName = "IMK_write_EPS_file";
constexpr const char* kReadName = "IMK_read_EPS_file";

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// The image's place on the page: a 522 x 720 point box at (18, 10), the
// longer side along the box's height, centred the other way.
struct PageBox {
    uint64_t x0, y0, x1, y1;
    uint64_t scaleX, scaleY;
    bool landscape;
};

// Both sides are divisors, so callers must pass non-zero sizes; the writer refuses empty images
// before calling.
PageBox pageBox(uint64_t width, uint64_t height)
{
    uint64_t longSide = width > height ? width : height;
    uint64_t shortSide = width > height ? height : width;
    PageBox box{};
    box.landscape = width > height;
    uint64_t along, across; // extents of the long and the short side
    // The test picks the side that limits the fit. For 1000 x 500, 34209792 / 500 = 68419 is at
    // least 47185920 / 1000 = 47185, so the long side takes the full 720 points and the short side
    // gets 500 * 720 / 1000 = 360. The box then runs over x 99..459 and y 10..730.
    if (34209792 / shortSide >= 47185920 / longSide) {
        along = 720;
        across = shortSide * 720 / longSide;
        box = {(522 - across) / 2 + 18, 10, (across + 522) / 2 + 18, 730, 0, 0, box.landscape};
    } else {
        // Otherwise the short side fills the 522-point width. For 600 x 580, 58982 < 78643, so the
        // long side gets 600 * 522 / 580 = 540 points and the box spans y 100..640.
        across = 522;
        along = longSide * 522 / shortSide;
        box = {18, (720 - along) / 2 + 10, 540, (along + 720) / 2 + 10, 0, 0, box.landscape};
    }
    // A landscape image is turned a quarter by its matrix [0 w h 0 0 0],
    // which maps its w x h pixels onto the unit square scaled by (L, S)
    // into the upright box (checked by rendering with Ghostscript).
    box.scaleX = box.landscape ? along : across;
    box.scaleY = box.landscape ? across : along;
    return box;
}

// Builds the whole file as text in memory, which the writer hands to writeWholeFile in one write.
class EpsText {
public:
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[512];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        // A formatted line longer than the buffer's 511 characters is cut to them, and a
        // formatting error adds nothing.
        text_.append(line, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof line - 1));
    }
    void hexLine(const uint8_t* bytes, uint64_t count)
    {
        static const char kDigits[] = "0123456789abcdef";
        for (uint64_t i = 0; i < count; ++i) {
            text_ += kDigits[bytes[i] >> 4];
            text_ += kDigits[bytes[i] & 15];
            // A line break after every 39th byte keeps text lines at 78 digits; the reader skips
            // breaks like any other non-hexadecimal character.
            if (i % 39 == 38) text_ += '\n';
        }
        text_ += '\n';
    }
    std::string& text() { return text_; }

private:
    std::string text_;
};

// The creator comment holds the record's text on one line: control
// characters would start new PostScript lines.
std::string creatorOf(const tIMK_Image& image)
{
    std::string creator(image.text, strnlen(image.text, IMK_NAME_LENGTH));
    for (char& c : creator) {
        if (std::iscntrl(static_cast<unsigned char>(c))) c = ' ';
    }
    return creator;
}

void writeHeader(EpsText& out, const tIMK_Image& image, const PageBox& box)
{
    // Through printf each %% becomes one percent sign, so the file starts with the bytes %!PS that
    // format detection tests, and the header comments start with %%.
    out.add("%%!PS-Adobe-3.0 EPSF-3.0\n");
    out.add("%%%%BoundingBox: %lu %lu %lu %lu\n", (unsigned long)box.x0, (unsigned long)box.y0, (unsigned long)box.x1,
            (unsigned long)box.y1);
    out.add("%%%%Creator: %s\n", creatorOf(image).c_str());
    if (image.format == IMK_RGB24) out.add("%%%%Extensions: CMYK\n");
    // The reader switches to its level-2 scan when an upper-cased header line contains
    // LANGUAGELEVEL: 2.
    if (image.format == IMK_PALETTED) out.add("%%%%LanguageLevel: 2\n");
    out.add("%%%%EndComments\n%%%%EndProlog\n");
    // This is the first line not starting with %. The reader's header loop consumes it, and the
    // level-1 scan counts its fixed line positions from the line after.
    out.add("%lu %lu translate\n", (unsigned long)box.x0, (unsigned long)box.y0);
    out.add("0 rotate\n");
}

void writeMatrix(EpsText& out, const tIMK_Image& image, const PageBox& box, const char* prefix)
{
    // The portrait matrix [w 0 0 -h 0 h] maps the first data line to the top of the unit square.
    // The prefix places the same array behind /ImageMatrix in the level-2 dictionary.
    unsigned long w = image.width, h = image.height;
    if (box.landscape)
        out.add("%s[0 %lu %lu 0 0 0]\t%% Landscape Orientation\n", prefix, w, h);
    else
        out.add("%s[%lu 0 0 -%lu 0 %lu]\t%% Portrait Orientation\n", prefix, w, h, h);
}

// The order of these lines is read back by position in scanLevel1, so adding or removing a line
// here shifts where the reader looks.
void writeLevel1(EpsText& out, const tIMK_Image& image, const PageBox& box)
{
    out.add("/picstr %lu string def\n", (unsigned long)image.width);
    out.add("%lu %lu scale\n", (unsigned long)box.scaleX, (unsigned long)box.scaleY);
    out.add("%lu %lu %d\n", (unsigned long)image.width, (unsigned long)image.height,
            image.format == IMK_BILEVEL ? 1 : 8);
    writeMatrix(out, image, box, "");
    out.add("{currentfile\n picstr readhexstring pop}\n");
    // With one data source (false) and three components, colorimage reads red, green and blue
    // interleaved from the same hex stream.
    out.add(image.format == IMK_RGB24 ? "false 3\ncolorimage\n" : "image\n");
}

void writeLevel2(EpsText& out, const tIMK_Image& image, const PageBox& box)
{
    out.add("%lu %lu scale\n", (unsigned long)box.scaleX, (unsigned long)box.scaleY);
    uint32_t size = image.cmap_size;
    // The Indexed space names its highest index, cmap_size - 1, before the table; 16 entries give
    // 15, and the reader adds 1 back.
    out.add("[/Indexed /DeviceRGB %d\n <", int(size) - 1);
    for (uint32_t i = 0; i < size; ++i) {
        // Table entries lie 4 bytes apart and only their first three bytes are written, eleven
        // six-digit entries to a text line.
        const uint8_t* e = image.cmap + 4 * i;
        out.add("%02x%02x%02x", e[0], e[1], e[2]);
        if (i % 11 == 10)
            out.add("\n  ");
        else if (i + 1 < size)
            out.add(" ");
    }
    out.add(">\n] setcolorspace\n");
    out.add("<<\n  /ImageType 1\n");
    out.add("  /Width %d\n", int(image.width));
    out.add("  /Height %d\n", int(image.height));
    out.add("  /BitsPerComponent %d\n", int(image.depth));
    // An indexed image decodes each sample to its own index: one pair
    // [0 2^depth-1] (a pair per RGB component is refused by PostScript).
    out.add("  /Decode [0 %d]\n", (1 << image.depth) - 1);
    writeMatrix(out, image, box, "  /ImageMatrix");
    out.add("  /DataSource currentfile\n");
    out.add("  /ASCIIHexDecode filter\n");
    out.add(">>\nimage\n");
}

// Bytes of one image line in the file.
uint64_t lineBytes(const tIMK_Image& image)
{
    // Reader and writer share this count, so the hex data read back fills exactly what was
    // written. It is 3 bytes per RGB pixel, the packed bilevel bytes without alignment padding,
    // and one byte per pixel otherwise.
    switch (image.format) {
    case IMK_RGB24:
        return 3ull * image.width;
    case IMK_BILEVEL:
        return imk::packedLineBytes(image.width);
    default:
        return image.width;
    }
}

void writePixels(EpsText& out, const tIMK_Image& image)
{
    uint64_t stride = imk::memoryLineBytes(image);
    // The memory stride may include alignment padding; only lineBytes of each line reach the file,
    // so the padding is never written.
    for (uint32_t y = 0; y < image.height; ++y) out.hexLine(image.data + stride * y, lineBytes(image));
    out.add("showpage\n%%%%EOF\n");
}

bool writable(uint16_t format)
{
    return format == IMK_RGB24 || format == IMK_Y8 || format == IMK_PALETTED || format == IMK_BILEVEL;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

constexpr size_t kLineLength = 256;

// The line, word and hex readers here and fread_word_ascii share one C stream, each continuing
// where the last stopped; ended records that a read met the end.
struct TextReader {
    FILE* file;
    bool ended = false;

    // One line up to its line feed, upper-cased, at most 256 characters
    // (the rest of a longer line is dropped).
    std::string line()
    {
        std::string s;
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
            if (s.size() < kLineLength) s += char(std::toupper(c));
        }
        // A last line without a line feed is still returned, but with ended set, so loops on
        // !ended stop after it.
        if (c == EOF) ended = true;
        return s;
    }
    void skipLines(int n)
    {
        for (int i = 0; i < n && !ended; ++i) line();
    }
    // The next byte given as two hexadecimal digits; other characters are
    // skipped. The end of the file gives 0.
    uint8_t hexByte()
    {
        uint32_t v = 0;
        for (int digits = 0; digits < 2;) {
            int c = std::fgetc(file);
            if (c == EOF) {
                ended = true;
                return 0;
            }
            if (!std::isxdigit(c)) continue;
            v = v << 4 | uint32_t(std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
            ++digits;
        }
        return uint8_t(v);
    }
    void hexBytes(uint8_t* out, uint64_t n)
    {
        // Once the end is met, the remaining bytes are left as they were; the reader zeroes its
        // strip first so they read as 0.
        for (uint64_t i = 0; i < n && !ended; ++i) out[i] = hexByte();
    }
};

struct EpsLayout {
    bool level2 = false;
    // depth starts at 8, so a level-2 file that never names BitsPerComponent counts as 8 bits.
    uint16_t width = 0, height = 0, depth = 8;
    uint16_t format = 0;
};

// Level 2: words up to the one starting with IMAGE give the colour table
// and the geometry.
void scanLevel2(TextReader& in, tIMK_Image& image, EpsLayout& layout)
{
    char word[IMK_EPS_WORD_LENGTH + 1];
    layout.format = IMK_PALETTED;
    while (!in.ended) {
        uint32_t code = fread_word_ascii(in.file, word);
        // A failed read at the end of the file ends the scan. A word cut at IMK_EPS_WORD_LENGTH
        // fails without reaching the end, and the scan carries on with its truncated start.
        if (code && std::feof(in.file)) break;
        // The image operator ends the geometry; /ImageType does not match because its word starts
        // with a slash.
        if (std::strncmp(word, "IMAGE", 5) == 0) break;
        uint16_t* target = nullptr;
        // /DeviceRGB is followed by the highest index: 255 gives 256 entries, and anything above
        // is capped at 256. The entries are read three bytes each, skipping the < and spaces, and
        // the table past them is zeroed.
        if (std::strstr(word, "DEVICERGB")) {
            if (fread_word_ascii(in.file, word)) break;
            uint16_t highest = 0;
            IMK_sscanf(word, &highest);
            uint32_t entries = highest < 256 ? highest + 1u : 256u;
            image.cmap_size = uint16_t(entries);
            for (uint32_t i = 0; i < 256; ++i) {
                if (i < entries)
                    in.hexBytes(image.cmap + 4 * i, 3);
                else
                    std::memset(image.cmap + 4 * i, 0, 3);
            }
            continue;
        }
        // Matches are substrings of the upper-cased word, so /Width followed by 640 sets the width
        // to 640; a failed read of the value leaves the field as it was.
        if (std::strstr(word, "WIDTH"))
            target = &layout.width;
        else if (std::strstr(word, "HEIGHT"))
            target = &layout.height;
        else if (std::strstr(word, "BITSPERCOMPONENT"))
            target = &layout.depth;
        if (target && fread_word_ascii(in.file, word) == 0) IMK_sscanf(word, target);
    }
}

// Level 1: the geometry line and the colour line stand at fixed places
// after the first line that is not a comment.
void scanLevel1(TextReader& in, EpsLayout& layout)
{
    // Positions follow writeLevel1. The header loop already took the translate line, so this skips
    // rotate, picstr and scale. The geometry line, e.g. 640 480 8, comes next, then the matrix and
    // the two read-procedure lines are skipped.
    in.skipLines(3);
    std::string geometry = in.line();
    const char* p = IMK_sscanf(geometry.c_str(), &layout.width);
    p = IMK_sscanf(p, &layout.height);
    IMK_sscanf(p, &layout.depth);
    in.skipLines(3);
    // RGB files have a false 3 line followed by colorimage, which is skipped so the hex data comes
    // next. Otherwise the line just read was image, and depth picks bilevel or grey.
    if (in.line().find("FALSE 3") != std::string::npos) {
        layout.format = IMK_RGB24;
        in.skipLines(1);
    } else {
        layout.format = layout.depth == 1 ? IMK_BILEVEL : IMK_Y8;
    }
}

// The record from the layout read; 0 or the failure's code (reported).
uint32_t describe(uint32_t handle, tIMK_Image& image, const EpsLayout& layout, uint64_t fileSize)
{
    // Only depth 1 for bilevel and 8 for every other format is accepted, so a level-2 file
    // declaring /BitsPerComponent 4 is refused.
    if (layout.depth != (layout.format == IMK_BILEVEL ? 1 : 8)) {
        return fail(kReadName, IMK_ERR_NOT_SUPPORTED, "Unsupported image depth");
    }
    image.width = layout.width;
    image.height = layout.height;
    imk::setFormat(handle, layout.format);
    if (!imk::geometryFits(image.width, image.height, image.depth, image.alignment)) {
        return fail(kReadName, IMK_ERR_NOT_SUPPORTED, "Image too large");
    }
    image.lines_in_strip = image.height;
    if (uint32_t code = IMK_image_check(handle)) return fail(kReadName, code, "IMK_image_check failed");
    // Two hexadecimal digits per byte: a file cannot hold more.
    if (2 * lineBytes(image) * image.height > fileSize) {
        return fail(kReadName, IMK_ERR_UNEXPECTED, "File shorter than its image data");
    }
    return 0;
}

} // namespace

IMK_API const char* IMK_sscanf(const char* text, uint16_t* value)
{
    // Skips leading white space, reads the run of decimal digits and keeps its low 16 bits, so
    // 70000 is stored as 4464; a word without leading digits gives 0. The result points past the
    // word, so calls chain along a line, and value may be null to skip a word.
    return imk::Guarded("IMK_sscanf", [&]() -> const char* {
        while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
        uint32_t v = 0;
        for (const char* p = text; std::isdigit(static_cast<unsigned char>(*p)); ++p) v = v * 10 + uint32_t(*p - '0');
        if (value) *value = uint16_t(v);
        while (*text && !std::isspace(static_cast<unsigned char>(*text))) ++text;
        return text;
    });
}

IMK_API uint32_t fread_word_ascii(FILE* file, char* word)
{
    // Skips white space, then copies the word upper-cased into word, which needs
    // IMK_EPS_WORD_LENGTH + 1 bytes; the white-space character ending the word is consumed.
    return imk::Guarded("fread_word_ascii", [&]() -> uint32_t {
        int c;
        do {
            c = std::fgetc(file);
        } while (c != EOF && std::isspace(c));
        size_t n = 0;
        word[0] = '\0';
        if (c == EOF) return fail("fread_word_ascii", IMK_ERR_INTERNAL, "Unexpected EOF read");
        while (c != EOF && !std::isspace(c)) {
            // A longer word is cut here and IMK_ERR_INTERNAL is returned unreported; its remaining
            // characters stay in the stream and come back as the next word.
            if (n == IMK_EPS_WORD_LENGTH) {
                word[n] = '\0';
                return IMK_ERR_INTERNAL;
            }
            word[n++] = char(std::toupper(c));
            c = std::fgetc(file);
        }
        word[n] = '\0';
        return 0;
    });
}

IMK_API uint32_t IMK_write_EPS_file(uint32_t image, int16_t mode)
{
    return imk::Guarded("IMK_write_EPS_file", [&]() -> uint32_t {
        uint32_t code = IMK_image_check(image);
        if (code) return fail(kWriteName, code, "Corrupt image");
        tIMK_Image& rec = *imk::record(image);
        if (!writable(rec.format))
            return fail(kWriteName, IMK_ERR_NOT_SUPPORTED | rec.format, "Unsupported image format");
        // A record with no lines in its strip returns success without creating a file.
        if (rec.lines_in_strip == 0) return 0;
        // Only IMK_STRIP_PROCESS writes the hex pixel data and requires image data; other modes
        // write just the header and the image operators.
        bool pixels = mode == IMK_STRIP_PROCESS;
        if ((code = imk::checkWholeImage(image, kWriteName, pixels))) return code;
        if (rec.width == 0 || rec.height == 0) return fail(kWriteName, IMK_ERR_NOT_SUPPORTED, "Empty image");
        PageBox box = pageBox(rec.width, rec.height);
        EpsText out;
        writeHeader(out, rec, box);
        if (rec.format == IMK_PALETTED)
            writeLevel2(out, rec, box);
        else
            writeLevel1(out, rec, box);
        if (pixels) writePixels(out, rec);
        return imk::writeWholeFile(rec.out_filename, "w", out.text().data(), out.text().size(), kWriteName);
    });
}

IMK_API uint32_t IMK_read_EPS_file(uint32_t image, int16_t mode)
{
    return imk::Guarded("IMK_read_EPS_file", [&]() -> uint32_t {
        CFile file;
        uint32_t failure = 0;
        tIMK_Image* rec = imk::openInput(image, "r", file, kReadName, &failure);
        if (rec == nullptr) return failure;
        rec->format = 0;
        rec->width = rec->height = 0;
        rec->depth = 8;
        TextReader in{file.get()};
        EpsLayout layout;
        // Reads comment lines and stops at the first empty or non-% line, which it consumes; the
        // level-1 scan counts on that.
        for (std::string line = in.line(); !in.ended && !line.empty() && line[0] == '%'; line = in.line()) {
            if (line.find("LANGUAGELEVEL: 2") != std::string::npos) layout.level2 = true;
        }
        if (layout.level2)
            scanLevel2(in, *rec, layout);
        else
            scanLevel1(in, layout);
        if (uint32_t code = describe(image, *rec, layout, file.size())) return code;
        if (mode == IMK_STRIP_PROCESS && rec->height) {
            if (uint32_t code = imk::allocateWholeImage(image, *rec)) return code;
            uint64_t stride = imk::memoryLineBytes(*rec);
            std::memset(rec->data, 0, size_t(stride * rec->height));
            // Each line takes lineBytes hex bytes into its memory stride, leaving any alignment
            // padding at zero.
            for (uint32_t y = 0; y < rec->height; ++y) in.hexBytes(rec->data + stride * y, lineBytes(*rec));
        }
        if (!file.close()) return fail(kReadName, IMK_ERR_CLOSE_FAILED, "Failed to close file");
        return 0;
    });
}
