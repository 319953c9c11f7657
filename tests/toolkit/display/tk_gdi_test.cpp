// Images painted by the GDI roads of a toolkit display (a DIB, a device
// bitmap fed strip by strip) on 8-, 16- and 32-bit desktops, and printed on
// the page printer.
#include "tk_fixture.h"

#include "test_dir.h"

namespace {

using tktest::reports;
using tktest::ToolkitDisplayTest;

// Golden pictures live here; compareGolden takes names such as tk_dib_16 or tk_ddb_24.
constexpr const char* kGolden = "tests/toolkit/display/golden";

// Unlike TkDirectDraw, every test here makes its own windows and displays, since several need
// particular window sizes, styles or desktops.
class TkGdi : public ToolkitDisplayTest {
protected:
    uitest::Picture shown(HWND w) { return uitest::capture(w, uitest::Capture::Alone); }
    // A window on a desktop of the given mode and a display on it that paints
    // through its device bitmap.
    uint32_t bitmapDisplay(const char* mode, HWND& w)
    {
        // These are EXPECT rather than ASSERT checks because ASSERT can only be used in functions
        // that return void.
        EXPECT_TRUE(uitest::setDesktop(mode));
        w = makeWindow(20, 20, 120, 90);
        const uint32_t d = makeDisplay(w);
        // With DirectDraw off, non-DIB images go through the device-bitmap road, fed strip by
        // strip.
        EXPECT_EQ(IMK_display_set_flags(d, IMK_DISPLAY_FLAG_DIRECTDRAW, 0), 0u);
        return d;
    }
};

TEST_F(TkGdi, ADibPaintedOnEachDesktop)
{
    for (const char* desk : {"32", "16", "8p"}) {
        SCOPED_TRACE(desk);
        ASSERT_TRUE(uitest::setDesktop(std::string("640x480x") + desk));
        HWND w = makeWindow(20, 20, 120, 90);
        const uint32_t d = IMK_display_create();
        IMK_display_init(d, w); // 8p: unsupported for device bitmaps, still paints DIBs
        ASSERT_EQ(IMK_display_set_ROI(d, 1, 10, 5, IMK_DISPLAY_AUTO, IMK_DISPLAY_AUTO), 0u);
        // A DIB image is painted by the DIB road even with DirectDraw left as init sets it; the
        // failure test below reports IMK_display_DIB from such a display.
        const uint32_t dib = makeDib(64, 48);
        reports().clear();
        ASSERT_EQ(IMK_display_image(d, dib, IMK_STRIP_PROCESS), 0u);
        EXPECT_TRUE(reports().empty());
        const uitest::Picture p = shown(w);
        if (std::string(desk) == "32") {
            EXPECT_EQ(showsPattern(p, 10, 5, 64, 48), "");
        }
        // As in the DirectDraw test, the "8p" desktop maps to the golden name tk_dib_8.
        EXPECT_EQ(uitest::compareGolden(p, std::string("tk_dib_") + (desk[0] == '8' ? "8" : desk), kGolden), "");
        IMK_display_destroy(d);
        DestroyWindow(w);
    }
}

TEST_F(TkGdi, ARegionHeightShowsTheDibsTopLines)
{
    HWND w = makeWindow(0, 0, 200, 200);
    const uint32_t d = makeDisplay(w);
    // The region is 100 lines high while the DIB has 480, so only part of the image fits.
    ASSERT_EQ(IMK_display_set_ROI(d, 1, 0, 0, 64, 100), 0u);
    const uint32_t dib = makeDib(64, 480);
    // Called directly with 0 as the last argument, the strip value passed elsewhere as
    // IMK_STRIP_PROCESS.
    ASSERT_EQ(IMK_display_DIB(d, dib, 0), 0u);
    const uitest::Picture p = shown(w);
    EXPECT_EQ(showsPattern(p, 0, 0, 64, 100), "") << "image lines 0..99 (source row 380 of the bottom-up DIB)";
    // In the pattern, row 100 would have green uint8(400) = 144, so a green of 0 there shows
    // nothing was drawn below the region.
    EXPECT_EQ(p.At(0, 100).g, 0) << "nothing below the region";
}

TEST_F(TkGdi, StretchingWithAspectKeepsTheImagesProportions)
{
    // A 400x300 image in an 800x300 window gives the aspect scale min(800 / 400, 300 / 300) = 1,
    // so the image stays at its own size.
    HWND w = makeWindow(0, 0, 800, 300);
    const uint32_t d = makeDisplay(w);
    ASSERT_EQ(IMK_display_set_flags(d, IMK_DISPLAY_FLAG_STRETCH | IMK_DISPLAY_FLAG_ASPECT, 1), 0u);
    const uint32_t dib = makeDib(400, 300);
    ASSERT_EQ(IMK_display_image(d, dib, IMK_STRIP_PROCESS), 0u);
    const uitest::Picture p = shown(w);
    EXPECT_EQ(showsPattern(p, 0, 0, 64, 64), "") << "s = 1: drawn at its own size";
    // Blue is 0 at x = 400, one column past the 400-wide image.
    EXPECT_EQ(p.At(400, 10).b, 0) << "nothing right of 400";
    // Without the aspect flag the image fills the window's outer size.
    ASSERT_EQ(IMK_display_set_flags(d, IMK_DISPLAY_FLAG_ASPECT, 0), 0u);
    ASSERT_EQ(IMK_display_image(d, dib, IMK_STRIP_PROCESS), 0u);
    // Blue 0x80 at the last column, x = 799, shows the image now spans the full 800 width.
    EXPECT_EQ(shown(w).At(799, 10).b, 0x80);
}

TEST_F(TkGdi, TheStretchedRoadsUseTheOuterRectangleSoAFramedWindowCrops)
{
    // WS_OVERLAPPEDWINDOW adds a frame and caption, so the 208x126 outer size is larger than the
    // client area.
    HWND w = CreateWindowExA(0, "DisplayTestWindow", "framed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 208, 126,
                             nullptr, nullptr, nullptr, nullptr);
    // Registered in the base fixture's window list, as windows from makeWindow are.
    windows_.push_back(w);
    uitest::pump();
    const uint32_t d = makeDisplay(w);
    ASSERT_EQ(IMK_display_set_flags(d, IMK_DISPLAY_FLAG_STRETCH, 1), 0u);
    const uint32_t dib = makeDib(208, 126); // the outer size: one image pixel per screen pixel
    ASSERT_EQ(IMK_display_image(d, dib, IMK_STRIP_PROCESS), 0u);
    const RECT client = uitest::clientRect(w);
    const uitest::Picture p = shown(w);
    // The capture covers only the client area, which is narrower than the 208-pixel outer width.
    EXPECT_EQ(p.width, client.right - client.left);
    // Stretching to the outer 208x126 size maps one image pixel to one screen pixel from the
    // client's origin, so the whole client area shows the pattern unscaled and the rest is
    // cropped.
    EXPECT_EQ(showsPattern(p, 0, 0, p.width, p.height), "") << "the image's right and bottom parts are cut off";
}

// Each desktop depth is paired with the image format it is fed, plus the golden name suffix.
struct DdbDesk {
    const char* mode;
    uint16_t format;
    const char* name;
};

TEST_F(TkGdi, ADeviceBitmapFedInStripsOnEachDesktop)
{
    const DdbDesk desks[] = {
        {"640x480x32", IMK_BGRX32, "32"}, {"640x480x24", IMK_BGR24, "24"}, {"640x480x16", IMK_RGB16, "16"}};
    for (const DdbDesk& desk : desks) {
        SCOPED_TRACE(desk.mode);
        HWND w = nullptr;
        const uint32_t d = bitmapDisplay(desk.mode, w);
        // 63 wide: 24-bit lines of 189 bytes, device rows padded to 190.
        const uint32_t whole = makeImage(desk.format, 63, 48);
        // Same pattern as whole, but with 16 strip lines, so each display call consumes one third
        // of the 48 lines.
        const uint32_t strip = makeImage(desk.format, 63, 48);
        IMK_image_set_parameter(strip, IMK_PARAM_STRIP_LINES, 16);
        auto* all = static_cast<uint8_t*>(IMK_image_get_ptr(whole, IMK_PTR_DATA));
        auto* part = static_cast<uint8_t*>(IMK_image_get_ptr(strip, IMK_PTR_DATA));
        // Both images share one pitch, since they have the same format and width.
        const uint32_t pitch = IMK_get_bytes_per_line(whole);
        for (int s = 0; s < 3; ++s) {
            std::memcpy(part, all + size_t(s) * 16 * pitch, size_t(16) * pitch);
            ASSERT_EQ(IMK_display_image(d, strip, IMK_STRIP_PROCESS), 0u) << "strip " << s;
        }
        // The display holds a paint DC only while a device-bitmap image is in progress.
        EXPECT_EQ(IMK_display_get_paint_hDC(d), nullptr) << "the last strip finished the image";
        const uitest::Picture p = shown(w);
        // RGB16 drops the low bits of each channel (r >> 3, g >> 2), so the 16-bit desktop is
        // checked only against its golden picture.
        if (desk.format != IMK_RGB16) {
            EXPECT_EQ(showsPattern(p, 0, 0, 63, 48), "");
        }
        EXPECT_EQ(uitest::compareGolden(p, std::string("tk_ddb_") + desk.name, kGolden), "");
        IMK_display_destroy(d);
        DestroyWindow(w);
    }
}

// Frames through one display's device bitmap: whole, in strips, and in
// another size. Each strip shows the frame's lines so far and black below, as
// a new bitmap would, whatever the frames before showed there.
TEST_F(TkGdi, ADeviceBitmapShowsEachFrameAloneAcrossFramesAndSizes)
{
    struct Frame {
        uint32_t width, height, stripLines;
    };
    struct Case {
        const char* mode;
        uint16_t format;
        Frame frames[4];
    };
    // 32 bits: whole frames go into the bitmap as they are; 24 bits with odd
    // widths: rows padded, always through the staging rows.
    const Case cases[] = {
        {"640x480x32", IMK_BGRX32, {{64, 48, 48}, {64, 48, 16}, {80, 60, 16}, {40, 30, 30}}},
        {"640x480x24", IMK_BGR24, {{63, 48, 48}, {63, 48, 16}, {81, 60, 16}, {41, 30, 30}}},
    };
    // Each desktop gets one display reused for all four frames, so leftovers from an earlier frame
    // or size would show.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        HWND w = nullptr;
        const uint32_t d = bitmapDisplay(c.mode, w);
        for (const Frame& f : c.frames) {
            SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height) + " by " +
                         std::to_string(f.stripLines));
            const uint32_t whole = makeImage(c.format, f.width, f.height);
            const uint32_t strip = makeImage(c.format, f.width, f.height);
            IMK_image_set_parameter(strip, IMK_PARAM_STRIP_LINES, f.stripLines);
            const auto* all = static_cast<const uint8_t*>(IMK_image_get_ptr(whole, IMK_PTR_DATA));
            auto* part = static_cast<uint8_t*>(IMK_image_get_ptr(strip, IMK_PTR_DATA));
            const uint32_t pitch = IMK_get_bytes_per_line(whole);
            // For 60 lines by 16, strips start at 0, 16, 32 and 48, and the last one carries 12
            // lines.
            for (uint32_t done = 0; done < f.height; done += f.stripLines) {
                // The last strip of a frame whose height is not a whole number of strips is short.
                const size_t lines = std::min(f.stripLines, f.height - done);
                // Strip data always lands at the start of the strip image's buffer.
                std::memcpy(part, all + size_t(done) * pitch, lines * pitch);
                ASSERT_EQ(IMK_display_image(d, strip, IMK_STRIP_PROCESS), 0u) << "from line " << done;
                const uitest::Picture p = shown(w);
                const int shown = int(std::min(done + f.stripLines, f.height));
                EXPECT_EQ(showsPattern(p, 0, 0, int(f.width), shown), "") << "from line " << done;
                // Every line not yet fed must be black. Pattern pixels have blue 0x80, so blue 0
                // means no earlier frame shows through. The ASSERT stops the test at the first bad
                // pixel.
                for (int y = shown; y < int(f.height); ++y)
                    for (int x = 0; x < int(f.width); ++x)
                        ASSERT_EQ(p.At(x, y).b, 0) << "(" << x << ", " << y << ") after line " << done;
            }
            // Every frame, whole or in strips, must end with the paint DC released.
            EXPECT_EQ(IMK_display_get_paint_hDC(d), nullptr) << "the last strip finished the frame";
            IMK_image_destroy(whole);
            IMK_image_destroy(strip);
        }
        IMK_display_destroy(d);
        DestroyWindow(w);
    }
}

TEST_F(TkGdi, DeviceBitmapRefusals)
{
    HWND w = makeWindow(20, 20, 120, 90);
    const uint32_t a = makeDisplay(w);
    const uint32_t b = makeDisplay(w);
    // IMK_ALL_IMAGES is passed as the display handle; the refusals below come from the
    // device-bitmap road for both a and b.
    IMK_display_set_flags(IMK_ALL_IMAGES, IMK_DISPLAY_FLAG_DIRECTDRAW, 0);
    // RGB16 is not this desktop's format, while BGRX32 is accepted; `right` is 32 lines in two
    // 16-line strips.
    const uint32_t wrong = makeImage(IMK_RGB16, 16, 16);
    const uint32_t right = makeImage(IMK_BGRX32, 16, 32);
    IMK_image_set_parameter(right, IMK_PARAM_STRIP_LINES, 16);
    reports().clear();
    EXPECT_EQ(IMK_display_image(a, wrong, IMK_STRIP_PROCESS), 0x10070000u) << "not in the desktop's format";
    EXPECT_EQ(last().message, "Unsupported image format");
    ASSERT_EQ(IMK_display_image(a, right, IMK_STRIP_PROCESS), 0u); // first of two strips
    // While a is partway through `right`, a second display on the device-bitmap road is refused.
    EXPECT_EQ(IMK_display_image(b, right, IMK_STRIP_PROCESS), 0x100B0000u) << "one display fed at a time";
    // IMK_STRIP_FINISH ends a's image early, which frees the road for b.
    EXPECT_EQ(IMK_display_DDB(a, right, IMK_STRIP_FINISH), 0u);
    EXPECT_EQ(IMK_display_image(b, right, IMK_STRIP_PROCESS), 0u);
    IMK_display_destroy(b); // mid-image: its objects are released with it
    // Destroying b mid-image frees the road again, and a starts `right` anew from its first strip.
    EXPECT_EQ(IMK_display_image(a, right, IMK_STRIP_PROCESS), 0u);
    // A shorter image in the middle of a taller one ends it, never writing
    // past the bitmap's lines.
    const uint32_t shorter = makeImage(IMK_BGRX32, 16, 8);
    // The 8-line image arrives while a is halfway through a 32-line one and finishes it.
    EXPECT_EQ(IMK_display_image(a, shorter, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(IMK_display_get_paint_hDC(a), nullptr) << "finished";
    // Finishing when no image is in progress still returns 0.
    EXPECT_EQ(IMK_display_DDB(a, right, IMK_STRIP_FINISH), 0u);
    // A taller and wider one ends at the bitmap's own lines, its lines cut to
    // the bitmap's width.
    ASSERT_EQ(IMK_display_image(a, right, IMK_STRIP_PROCESS), 0u); // lines 0..15 of 32
    // 40 wide and 64 high with 16-line strips, against a bitmap made for the 16x32 `right`, of
    // which 16 lines are already filled.
    const uint32_t larger = makeImage(IMK_BGRX32, 40, 64);
    IMK_image_set_parameter(larger, IMK_PARAM_STRIP_LINES, 16);
    EXPECT_EQ(IMK_display_image(a, larger, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(IMK_display_get_paint_hDC(a), nullptr) << "finished at the bitmap's 32 lines";
    // Device bitmaps are refused on the 8-bit palette desktop, even for a format accepted on the
    // others.
    ASSERT_TRUE(uitest::setDesktop("640x480x8p"));
    HWND w8 = makeWindow(20, 20, 120, 90);
    const uint32_t c = IMK_display_create();
    IMK_display_init(c, w8);
    IMK_display_set_flags(c, IMK_DISPLAY_FLAG_DIRECTDRAW, 0);
    EXPECT_EQ(IMK_display_image(c, right, IMK_STRIP_PROCESS), 0x10070000u) << "8-bit desktop";
}

struct DibFailure {
    const char* call;
    int64_t result;
    uint32_t flags;
};

TEST_F(TkGdi, ADibDrawingFailureIsReportedWhateverTheFailureValue)
{
    HWND w = makeWindow(20, 20, 120, 90);
    const uint32_t d = makeDisplay(w);
    const uint32_t dib = makeDib(32, 32);
    // Zero and GDI_ERROR are both failures. GDI_ERROR is widened through int32_t so it keeps its
    // sign in the int64_t that failCall takes.
    const DibFailure cases[] = {
        {"SetDIBitsToDevice", 0, 0},
        {"StretchDIBits", 0, IMK_DISPLAY_FLAG_STRETCH},
        {"StretchDIBits", int64_t(int32_t(GDI_ERROR)), IMK_DISPLAY_FLAG_STRETCH},
    };
    for (const DibFailure& c : cases) {
        // The stretch flag selects which GDI call draws: StretchDIBits when on, SetDIBitsToDevice
        // when off.
        IMK_display_set_flags(d, IMK_DISPLAY_FLAG_STRETCH, c.flags ? 1 : 0);
        uitest::failCall(c.call, 1, c.result);
        reports().clear();
        EXPECT_EQ(IMK_display_image(d, dib, IMK_STRIP_PROCESS), 0x100D0000u) << c.call << " " << c.result;
        EXPECT_EQ(last().function, "IMK_display_DIB");
        EXPECT_EQ(last().message, "Failed to display image");
    }
}

TEST_F(TkGdi, ImageAndDisplayChecksOfThePaths)
{
    HWND w = makeWindow(20, 20, 120, 90);
    const uint32_t d = makeDisplay(w);
    const uint32_t empty = IMK_image_create();
    const uint32_t dib = makeDib(16, 16);
    IMK_image_set_flags(empty, IMK_FLAG_DIB, 1);
    struct Row {
        const char* what;
        uint32_t result, code;
        const char* function;
        const char* message;
    };
    reports().clear();
    // Braced initialisers run their calls left to right, so reports()[i] belongs to rows[i], with
    // each call reporting once.
    const Row rows[] = {
        {"bad display", IMK_DRV_display_image(0, dib, 3), 0x10040000, "IMK_DRV_display_image",
         "Display handle not valid"},
        {"bad image", IMK_DRV_display_image(d, 7777, 3), 0x10040000, "IMK_DRV_display_image", "Image handle not valid"},
        {"empty DIB", IMK_display_image(d, empty, 3), 0x10050000, "IMK_display_DIB", "Image is empty (Pdata NULL)"},
        {"DDB bad display", IMK_display_DDB(31, dib, 3), 0x10040000, "IMK_display_DDB", "Display handle not valid"},
    };
    // The size check must pass before reports() is indexed by row.
    ASSERT_EQ(reports().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(rows[i].result, rows[i].code) << rows[i].what;
        EXPECT_EQ(reports()[i].function, rows[i].function) << rows[i].what;
        EXPECT_EQ(reports()[i].message, rows[i].message) << rows[i].what;
    }
    // A DIB image whose header disagrees with its size is refused, not read past.
    auto* header = static_cast<BITMAPINFOHEADER*>(IMK_image_get_ptr(dib, IMK_PTR_DATA));
    // The DIB's data begins with its BITMAPINFOHEADER. A height of 5000 claims far more rows than
    // the 16 stored, and is refused with the same code as the empty DIB.
    header->biHeight = 5000;
    EXPECT_EQ(IMK_display_DIB(d, dib, 3), 0x10050000u);
}

// The default printer spools its pages into the temporary folder: here, the
// test's own.
class TkPrint : public ToolkitDisplayTest {
protected:
    void SetUp() override
    {
        ToolkitDisplayTest::SetUp();
        // The display gets no window, only this page DC as its paint DC.
        page = CreateDCA("PAGE", nullptr, nullptr, nullptr);
        ASSERT_NE(page, nullptr);
        display = IMK_display_create();
        // The print tests need the display's paint DC; without one printing is refused, as
        // PrintingRefusals shows with a second display.
        ASSERT_EQ(IMK_display_set_paint_hDC(display, page), 0u);
    }
    void TearDown() override
    {
        IMK_display_destroy(display);
        DeleteDC(page);
        ToolkitDisplayTest::TearDown();
    }
    // The member is built when the fixture is, before SetUp creates the DC, so pages are spooled
    // into the test's own folder.
    testfiles::TmpdirHere spool;
    HDC page = nullptr;
    uint32_t display = 0;
};

TEST_F(TkPrint, AnImageIsFittedScaledAndCentredOnThePage)
{
    // These are the printer dimensions the print road checks for; without them printing is
    // refused.
    ASSERT_EQ(IMK_display_set_parameter(display, IMK_PARAM_WIDTH, 400), 0u);
    ASSERT_EQ(IMK_display_set_parameter(display, IMK_PARAM_HEIGHT, 300), 0u);
    DOCINFOA doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = "display";
    // A document and a page are open before printing, and the page is ended afterwards, so the
    // page is spooled and printedPages can read it.
    ASSERT_GT(StartDocA(page, &doc), 0);
    ASSERT_GT(StartPage(page), 0);
    const uint32_t dib = makeDib(100, 50);
    ASSERT_EQ(IMK_display_print_DIB(display, dib, 50), 0u);
    ASSERT_GT(EndPage(page), 0);
    EndDoc(page);
    const auto pages = uitest::printedPages();
    ASSERT_FALSE(pages.empty());
    const auto& printed = pages.back();
    // f = 4: 400 x 200 at 50 percent is 200 x 100, at ((400 - 200) / 2, (300 - 100) / 2).
    auto at = [&](int x, int y) {
        // Printed pages are row-major, 3 bytes per pixel.
        const uint8_t* p = printed.rgb.data() + (size_t(y) * printed.width + x) * 3;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // Only blue is checked at the two corners, since every image pixel has blue 0x80.
    EXPECT_EQ(at(100, 100)[2], 0x80) << "the image's first pixel";
    EXPECT_EQ(at(299, 199)[2], 0x80) << "its last";
    // The pixels just left of, right of and below the 200x100 area are white page: x = 99, x = 300
    // and y = 200.
    EXPECT_EQ(at(99, 100), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(at(300, 100), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(at(100, 200), (std::array<int, 3>{255, 255, 255}));
}

TEST_F(TkPrint, PrintingRefusals)
{
    const uint32_t dib = makeDib(100, 50);
    const uint32_t plain = makeImage(IMK_BGR24, 10, 10);
    reports().clear();
    // The DIB is refused first for the missing width and height.
    EXPECT_EQ(IMK_display_print_DIB(display, dib, 50), 0x10030000u);
    EXPECT_EQ(last().message, "Printer dimensions not set up");
    // The image check applies even without dimensions: a non-DIB BGR24 image gets its own message,
    // not the dimension one.
    EXPECT_EQ(IMK_display_print_DIB(display, plain, 50), 0x10070000u);
    EXPECT_EQ(last().message, "24 bit DIBs (BGR24 pixel format) must be supplied to the DIB print function");
    IMK_display_set_parameter(display, IMK_PARAM_WIDTH, 400);
    IMK_display_set_parameter(display, IMK_PARAM_HEIGHT, 300);
    // Each of the three injected StretchDIBits results is reported the same way.
    for (int64_t failure : {int64_t(0), int64_t(0x10000), int64_t(int32_t(GDI_ERROR))}) {
        uitest::failCall("StretchDIBits", 1, failure);
        EXPECT_EQ(IMK_display_print_DIB(display, dib, 200), 0x100D0000u) << failure;
        EXPECT_EQ(last().message, "Failed to print image");
    }
    // A display with no paint DC is refused after width and height were set on the first display
    // only.
    const uint32_t other = IMK_display_create();
    EXPECT_EQ(IMK_display_print_DIB(other, dib, 50), 0x10040000u);
    EXPECT_EQ(last().message, "Printer device context not set");
    EXPECT_EQ(last().function, "IMK_display_print_DIB");
    IMK_display_destroy(other);
}

} // namespace
