// The DirectDraw road of a toolkit display: pictures on 8-, 16- and 32-bit
// desktops by both fills, the destination rectangle, and every message of
// the road's DirectDraw calls.
#include "case_names.h"
#include "tk_fixture.h"

namespace {

using tktest::reports;
using tktest::ToolkitDisplayTest;

// Golden pictures live here; compareGolden takes names such as tk_ddraw_32 or tk_ddraw_8, built
// from the desktop being tested.
constexpr const char* kGolden = "tests/toolkit/display/golden";

// Every test starts with a 160x120 window at (20, 20), a display initialised on it, and a 64x48
// BGRX32 test image. The handles are fields so a test can destroy the display and rebuild it on
// the same window, as the desktop loop does.
class TkDirectDraw : public ToolkitDisplayTest {
protected:
    void SetUp() override
    {
        ToolkitDisplayTest::SetUp();
        window = makeWindow(20, 20, 160, 120);
        display = IMK_display_create();
        IMK_display_init(display, window);
        // makeImage fills pixel (x, y) with red 4x, green 4y and blue 0x80, so a blue of 0x80
        // marks image pixels in a captured picture.
        image = makeImage(IMK_BGRX32, 64, 48);
    }
    // Captures only this window's client area, so the region's coordinates can be used directly as
    // picture coordinates.
    uitest::Picture shown() { return uitest::capture(window, uitest::Capture::Alone); }
    HWND window = nullptr;
    uint32_t display = 0;
    uint32_t image = 0;
};

TEST_F(TkDirectDraw, AnImageBlittedOnEachDesktopByEitherFill)
{
    // The 8-bit entry keeps its suffix for setDesktop, but its golden name drops it: "8p" becomes
    // tk_ddraw_8, while "16" stays tk_ddraw_16.
    for (const char* desk : {"32", "16", "8p"}) {
        SCOPED_TRACE(desk);
        ASSERT_TRUE(uitest::setDesktop(std::string("640x480x") + desk));
        // The display made before the desktop changed is destroyed and remade, so it is
        // initialised against the current mode. The first pass destroys the one SetUp made.
        IMK_display_destroy(display);
        display = IMK_display_create();
        IMK_display_init(display, window);
        // Region 1 at (10, 5) with AUTO width and height, so the image is drawn at its own 64x48
        // size from that corner.
        ASSERT_EQ(IMK_display_set_ROI(display, 1, 10, 5, IMK_DISPLAY_AUTO, IMK_DISPLAY_AUTO), 0u);
        // Init must leave the DirectDraw flag on; otherwise this loop would be testing a GDI road.
        ASSERT_EQ(IMK_display_get_flags(display, IMK_DISPLAY_FLAG_DIRECTDRAW), 1u);
        // Cleared right before the display, so any report from the display itself fails the empty
        // check below.
        reports().clear();
        ASSERT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0u);
        EXPECT_TRUE(reports().empty());
        const uitest::Picture client = shown();
        // Exact pattern values are checked only on the 32-bit desktop. The 16- and 8-bit desktops
        // are checked only against their golden pictures.
        if (std::string(desk) == "32") {
            EXPECT_EQ(showsPattern(client, 10, 5, 64, 48), "") << "the image at its own size at the region's corner";
        }
        EXPECT_EQ(uitest::compareGolden(client, std::string("tk_ddraw_") + (desk[0] == '8' ? "8" : desk), kGolden), "");
        // The window is erased and its messages pumped before the second fill. Without this the
        // first picture would still be on screen, and the comparison would pass whatever the
        // second fill drew.
        InvalidateRect(window, nullptr, TRUE);
        uitest::pump();
        // Client-memory 0 selects the system-memory fill, whose failures the message table
        // attributes to UpdateDirectDrawSurface rather than UpdateDirectDrawClientSurface.
        ASSERT_EQ(IMK_display_set_parameter(display, IMK_DISPLAY_PARAM_CLIENT_MEMORY, 0), 0u);
        ASSERT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0u);
        // The system-memory picture is compared against the client-memory capture of the same
        // desktop.
        EXPECT_EQ(shown(), client) << "the system-memory copy shows the same";
    }
}

// Each row gives flags, a region as (x, y, width, height), and the expected bounding box of blue
// 0x80 pixels. For "aspect, wide", the space from (0, 60) to the client edge is 160x60; the 64x48
// image keeps its 4:3 shape, so its height limits it to 60 and its width is 60 * 64 / 48 = 80.
TEST_F(TkDirectDraw, TheDestinationFollowsRegionStretchAndAspect)
{
    struct Row {
        const char* what;
        uint32_t flags;
        uint16_t region[4];
        RECT expected; // in the client area
    } rows[] = {
        {"region size", 0, {10, 5, 32, 24}, {10, 5, 42, 29}},
        {"stretched to the client", IMK_DISPLAY_FLAG_STRETCH, {10, 5, 1, 1}, {10, 5, 160, 120}},
        {"stretched, aspect", IMK_DISPLAY_FLAG_STRETCH | IMK_DISPLAY_FLAG_ASPECT, {0, 0, 1, 1}, {0, 0, 160, 120}},
        {"aspect, wide", IMK_DISPLAY_FLAG_STRETCH | IMK_DISPLAY_FLAG_ASPECT, {0, 60, 1, 1}, {0, 60, 80, 120}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        InvalidateRect(window, nullptr, TRUE);
        uitest::pump();
        // Both flags are cleared before the row's own flags are set, so no flag carries over from
        // an earlier row.
        IMK_display_set_flags(display, IMK_DISPLAY_FLAG_STRETCH | IMK_DISPLAY_FLAG_ASPECT, 0);
        IMK_display_set_flags(display, r.flags, 1);
        // In the stretched rows the 1x1 region size does not limit the destination; only the
        // corner counts, as the expected rectangles show.
        IMK_display_set_ROI(display, 1, r.region[0], r.region[1], r.region[2], r.region[3]);
        ASSERT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0u);
        const uitest::Picture p = shown();
        // The box starts inverted, with left and top at the picture's size and right and bottom at
        // 0. Each found pixel widens it; if none is found, the inverted box fails the comparison.
        int left = p.width, top = p.height, right = 0, bottom = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                if (p.At(x, y).b == 0x80) {
                    left = std::min(left, x), top = std::min(top, y);
                    // Right and bottom are one past the last pixel, matching RECT's exclusive
                    // edges, so the region (10, 5, 32, 24) gives 42 and 29.
                    right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
                }
        EXPECT_EQ(dtest::rectText(RECT{left, top, right, bottom}), dtest::rectText(r.expected));
    }
}

// The count of live DirectDraw objects shows whether the system-memory fill keeps its work surface
// between images.
TEST_F(TkDirectDraw, TheSystemMemorySurfaceIsKeptWhileTheImageStaysAlike)
{
    ASSERT_EQ(IMK_display_set_parameter(display, IMK_DISPLAY_PARAM_CLIENT_MEMORY, 0), 0u);
    // Taken before the first system-memory display, so the difference counts only what that
    // display creates.
    const size_t before = uitest::liveDirectDrawObjects();
    ASSERT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0u);
    const size_t kept = uitest::liveDirectDrawObjects();
    EXPECT_EQ(kept, before + 2) << "the clipper and the work surface";
    // A second display of the same image must reuse both objects.
    ASSERT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(uitest::liveDirectDrawObjects(), kept);
    // A different format and size must swap the work surface for a new one, leaving the count
    // unchanged.
    const uint32_t other = makeImage(IMK_RGB16, 30, 20);
    ASSERT_EQ(IMK_display_image(display, other, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(uitest::liveDirectDrawObjects(), kept) << "replaced, not added";
    // Each of the five formats goes; others are refused.
    for (uint16_t format : {IMK_Y8, IMK_RGB15, IMK_RGB16, IMK_BGR24, IMK_BGRX32})
        EXPECT_EQ(IMK_display_direct_draw_w95(display, makeImage(format, 8, 8)), 0u) << format;
}

TEST_F(TkDirectDraw, OnlyTheFiveFormatsAndWholeImagesAreTaken)
{
    reports().clear();
    // The client-memory fill is the default after init, so RGB24 is refused there, by
    // UpdateDirectDrawClientSurface.
    EXPECT_EQ(IMK_display_image(display, makeImage(IMK_RGB24, 8, 8), IMK_STRIP_PROCESS), 0x10020000u);
    EXPECT_EQ(last().function, "UpdateDirectDrawClientSurface");
    EXPECT_EQ(last().message, "Unsupported image type");
    // After switching to system memory, YUV422 is refused by the other fill with the same code.
    IMK_display_set_parameter(display, IMK_DISPLAY_PARAM_CLIENT_MEMORY, 0);
    EXPECT_EQ(IMK_display_image(display, makeImage(IMK_YUV422, 8, 8), IMK_STRIP_PROCESS), 0x10020000u);
    EXPECT_EQ(last().function, "UpdateDirectDrawSurface");
    const uint32_t band = makeImage(IMK_BGRX32, 8, 8);
    // Four strip lines on an 8-line image make two strips. The DirectDraw road returns a different
    // code for these, since it takes only whole images.
    IMK_image_set_parameter(band, IMK_PARAM_STRIP_LINES, 4);
    EXPECT_EQ(IMK_display_image(display, band, IMK_STRIP_PROCESS), 0x10070000u) << "a strip is not a whole image";
    // A refusal leaves the display usable for the next whole image.
    EXPECT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0u) << "the display goes on";
}

TEST_F(TkDirectDraw, ALostPrimaryIsRestoredAndPaintingGoesOn)
{
    ASSERT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0u);
    // The primary is lost only after a first display, so the next display must restore it.
    uitest::loseSurfaces();
    reports().clear();
    EXPECT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0u);
    EXPECT_TRUE(reports().empty());
    // No region is set in this test, so the image is expected at the client's origin.
    EXPECT_EQ(showsPattern(shown(), 0, 0, 64, 48), "");
}

// How a message is reached.
enum class Reach {
    Fresh,       // the first display of an image
    Lost,        // after the primary was lost
    SystemKept,  // the system-memory road with a work surface kept from a first image
    SystemFresh, // the system-memory road, no work surface yet
    ClientLeft,  // the client-memory road with a work surface left by a failed display
    ClientFresh, // the client-memory road, no work surface yet
};

// The call is the name given to failCall, and result is the HRESULT it is made to return. Reach
// says how prepare sets up the display; function and message are what the single report must hold.
struct Message {
    const char* call;
    HRESULT result;
    Reach reach;
    const char* function;
    const char* message;
};

// Failures in the clipper, IsLost, Restore and SetClipper calls are reported under the road's own
// name; the work-surface calls are reported under one of the two fill names.
constexpr const char* kRoad = "IMK_display_direct_draw_w95";
constexpr const char* kClient = "UpdateDirectDrawClientSurface";
constexpr const char* kSystem = "UpdateDirectDrawSurface";

// CreateSurface results are split between the two fills, each reached with no work surface yet.
// GetSurfaceDesc is reached only with a surface kept from a first system-memory image, and
// SetSurfaceDesc only with a surface left by a failed client-memory display.
const Message kMessages[] = {
    {"IDirectDraw::CreateClipper", DDERR_OUTOFMEMORY, Reach::Fresh, kRoad, "IDirectDraw_CreateClipper - Out of memory"},
    {"IDirectDraw::CreateClipper", DDERR_INVALIDPARAMS, Reach::Fresh, kRoad,
     "IDirectDraw_CreateClipper - Invalid parameters"},
    {"IDirectDraw::CreateClipper", DDERR_INVALIDOBJECT, Reach::Fresh, kRoad,
     "IDirectDraw_CreateClipper - Invalid object"},
    {"IDirectDraw::CreateClipper", DDERR_NOCOOPERATIVELEVELSET, Reach::Fresh, kRoad,
     "IDirectDraw_CreateClipper - No Cooperative level set"},
    {"IDirectDraw::CreateClipper", DDERR_GENERIC, Reach::Fresh, kRoad,
     "IDirectDraw_CreateClipper - Unrecognised error return"},
    {"IDirectDrawClipper::SetHWnd", DDERR_OUTOFMEMORY, Reach::Fresh, kRoad,
     "IDirectDrawClipper_SetHWnd - Out of memory"},
    {"IDirectDrawClipper::SetHWnd", DDERR_INVALIDPARAMS, Reach::Fresh, kRoad,
     "IDirectDrawClipper_SetHWnd - Invalid parameters"},
    {"IDirectDrawClipper::SetHWnd", DDERR_INVALIDCLIPLIST, Reach::Fresh, kRoad,
     "IDirectDrawClipper_SetHWnd - Invalid cliplist"},
    {"IDirectDrawClipper::SetHWnd", DDERR_INVALIDOBJECT, Reach::Fresh, kRoad,
     "IDirectDrawClipper_SetHWnd - Invalid object"},
    {"IDirectDrawClipper::SetHWnd", DDERR_GENERIC, Reach::Fresh, kRoad,
     "IDirectDrawClipper_SetHWnd - Unrecognised error return"},
    {"IDirectDrawSurface::IsLost", DDERR_INVALIDPARAMS, Reach::Fresh, kRoad,
     "IDirectDrawSurface_IsLost - Invalid parameters"},
    {"IDirectDrawSurface::IsLost", DDERR_INVALIDOBJECT, Reach::Fresh, kRoad,
     "IDirectDrawSurface_IsLost - Invalid object"},
    {"IDirectDrawSurface::IsLost", DDERR_GENERIC, Reach::Fresh, kRoad,
     "IDirectDrawSurface_IsLost - Unrecognised error return"},
    {"IDirectDrawSurface::Restore", DDERR_UNSUPPORTED, Reach::Lost, kRoad, "lDirectDraw_Restore - Unsupported"},
    {"IDirectDrawSurface::Restore", DDERR_GENERIC, Reach::Lost, kRoad, "lDirectDraw_Restore - Generic"},
    {"IDirectDrawSurface::Restore", DDERR_OUTOFMEMORY, Reach::Lost, kRoad, "lDirectDraw_Restore - Out of memory"},
    {"IDirectDrawSurface::Restore", DDERR_INVALIDPARAMS, Reach::Lost, kRoad,
     "lDirectDraw_Restore - Invalid parameters"},
    {"IDirectDrawSurface::Restore", DDERR_INCOMPATIBLEPRIMARY, Reach::Lost, kRoad,
     "lDirectDraw_Restore - Incompatible primary surface"},
    {"IDirectDrawSurface::Restore", DDERR_INVALIDOBJECT, Reach::Lost, kRoad, "lDirectDraw_Restore - Invalid object"},
    {"IDirectDrawSurface::Restore", DDERR_NOEXCLUSIVEMODE, Reach::Lost, kRoad,
     "lDirectDraw_Restore - No exclusive mode"},
    {"IDirectDrawSurface::Restore", DDERR_WRONGMODE, Reach::Lost, kRoad, "lDirectDraw_Restore - Wrong mode"},
    {"IDirectDrawSurface::Restore", DDERR_IMPLICITLYCREATED, Reach::Lost, kRoad,
     "lDirectDraw_Restore - Implicitly created"},
    {"IDirectDrawSurface::Restore", DDERR_SURFACEBUSY, Reach::Lost, kRoad,
     "Unrecognised error return from 'IDirectDrawClipper_Release'"},
    {"IDirectDrawSurface::SetClipper", DDERR_INVALIDPARAMS, Reach::Fresh, kRoad,
     "IDirectDrawSurface_SetClipper - Invalid parameters"},
    {"IDirectDrawSurface::SetClipper", DDERR_INVALIDOBJECT, Reach::Fresh, kRoad,
     "IDirectDrawSurface_SetClipper - Invalid object"},
    {"IDirectDrawSurface::SetClipper", DDERR_NOCLIPPERATTACHED, Reach::Fresh, kRoad,
     "IDirectDrawSurface_SetClipper - No clipper attached"},
    {"IDirectDrawSurface::SetClipper", DDERR_INVALIDSURFACETYPE, Reach::Fresh, kRoad,
     "IDirectDrawSurface_SetClipper - Invalid surface type"},
    {"IDirectDrawSurface::SetClipper", DDERR_GENERIC, Reach::Fresh, kRoad,
     "IDirectDrawSurface_SetClipper - Unrecognised error return"},
    {"IDirectDrawSurface4::SetSurfaceDesc", DDERR_INVALIDPARAMS, Reach::ClientLeft, kClient,
     "IDirectDrawSurface4_SetSurfaceDesc - Invalid parameters"},
    {"IDirectDrawSurface4::SetSurfaceDesc", DDERR_INVALIDCAPS, Reach::ClientLeft, kClient,
     "IDirectDrawSurface4_SetSurfaceDesc - Invalid caps"},
    {"IDirectDrawSurface4::SetSurfaceDesc", DDERR_INVALIDOBJECT, Reach::ClientLeft, kClient,
     "IDirectDrawSurface4_SetSurfaceDesc - Invalid object"},
    {"IDirectDrawSurface4::SetSurfaceDesc", DDERR_INVALIDPIXELFORMAT, Reach::ClientLeft, kClient,
     "IDirectDrawSurface4_SetSurfaceDesc - Invalid pixel format"},
    {"IDirectDrawSurface4::SetSurfaceDesc", DDERR_GENERIC, Reach::ClientLeft, kClient,
     "IDirectDrawSurface4_SetSurfaceDesc - Unrecognised error return"},
    {"IDirectDrawSurface::GetSurfaceDesc", DDERR_INVALIDPARAMS, Reach::SystemKept, kSystem,
     "IDirectDrawSurface_GetSurfaceDesc - Invalid parameters"},
    {"IDirectDrawSurface::GetSurfaceDesc", DDERR_INVALIDCAPS, Reach::SystemKept, kSystem,
     "IDirectDrawSurface_GetSurfaceDesc - Invalid caps"},
    {"IDirectDrawSurface::GetSurfaceDesc", DDERR_INVALIDOBJECT, Reach::SystemKept, kSystem,
     "IDirectDrawSurface_GetSurfaceDesc - Invalid object"},
    {"IDirectDrawSurface::GetSurfaceDesc", DDERR_INVALIDPIXELFORMAT, Reach::SystemKept, kSystem,
     "IDirectDrawSurface_GetSurfaceDesc - Invalid pixel format"},
    {"IDirectDrawSurface::GetSurfaceDesc", DDERR_GENERIC, Reach::SystemKept, kSystem,
     "IDirectDrawSurface_GetSurfaceDesc - Unrecognised error return"},
    {"IDirectDraw::CreateSurface", DDERR_OUTOFMEMORY, Reach::ClientFresh, kClient,
     "IDirectDraw_CreateSurface - Out of memory"},
    {"IDirectDraw::CreateSurface", DDERR_INVALIDPARAMS, Reach::SystemFresh, kSystem,
     "IDirectDraw_CreateSurface - Invalid parameters"},
    {"IDirectDraw::CreateSurface", DDERR_INVALIDCAPS, Reach::ClientFresh, kClient,
     "IDirectDraw_CreateSurface - Invalid caps"},
    {"IDirectDraw::CreateSurface", DDERR_INVALIDOBJECT, Reach::SystemFresh, kSystem,
     "IDirectDraw_CreateSurface - Invalid object"},
    {"IDirectDraw::CreateSurface", DDERR_INVALIDPIXELFORMAT, Reach::ClientFresh, kClient,
     "IDirectDraw_CreateSurface - Invalid pixel format"},
    {"IDirectDraw::CreateSurface", DDERR_GENERIC, Reach::SystemFresh, kSystem,
     "IDirectDraw_CreateSurface - Unrecognised error return"},
    {"IDirectDrawSurface::Lock", DDERR_SURFACEBUSY, Reach::SystemFresh, kSystem, "IDirectDrawSurface_Lock failed"},
};

// Runs one table row per test on a fresh TkDirectDraw setup, so each row starts from a display
// that has shown nothing.
class TkDirectDrawMessage : public TkDirectDraw, public ::testing::WithParamInterface<Message> {
protected:
    // Brings the display to the state the row needs.
    void prepare(Reach reach)
    {
        // Fresh, Lost, ClientLeft and ClientFresh all set client memory to 1; only the two system
        // reaches set it to 0.
        const bool system = reach == Reach::SystemKept || reach == Reach::SystemFresh;
        IMK_display_set_parameter(display, IMK_DISPLAY_PARAM_CLIENT_MEMORY, system ? 0 : 1);
        // One successful display creates the work surface, so the row's failure hits
        // GetSurfaceDesc on the kept surface rather than CreateSurface.
        if (reach == Reach::SystemKept) {
            ASSERT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0u);
        }
        // A single SetClipper failure makes the first display fail after the work surface exists,
        // leaving it behind for the next display. The same sequence opens
        // AWorkSurfaceWithoutTheFourthInterfaceIsRefused.
        if (reach == Reach::ClientLeft) {
            uitest::failCall("IDirectDrawSurface::SetClipper", 1, DDERR_GENERIC);
            ASSERT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0x10020000u);
        }
        // Surfaces are lost without any display first, so Restore is reached inside the display
        // under test.
        if (reach == Reach::Lost) uitest::loseSurfaces();
    }
};

TEST_P(TkDirectDrawMessage, IsReportedAndTheNextImageShows)
{
    const Message& m = GetParam();
    prepare(m.reach);
    // Cleared after prepare, so the report from the ClientLeft preparation is not counted.
    reports().clear();
    // The count of 1 makes only the next call of this kind fail.
    uitest::failCall(m.call, 1, m.result);
    EXPECT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0x10020000u);
    // Exactly one report: the failure is reported once, not again by each caller up the road.
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(last().function, m.function);
    EXPECT_EQ(last().code, 0x10020000u);
    EXPECT_EQ(last().message, m.message);
    // A count of 0 removes the injected failure, and the next display must recover and show the
    // pattern at the client's origin.
    uitest::failCall(m.call, 0, 0);
    EXPECT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(showsPattern(shown(), 0, 0, 64, 48), "");
}

// Test names join each row's function and message; every pair in the table differs.
INSTANTIATE_TEST_SUITE_P(EachCall, TkDirectDrawMessage, ::testing::ValuesIn(kMessages), [](const auto& info) {
    return casenames::Identifier(std::string(info.param.function) + "_" + info.param.message);
});

TEST_F(TkDirectDraw, AWorkSurfaceWithoutTheFourthInterfaceIsRefused)
{
    // As in the ClientLeft preparation, a failed client-memory display leaves a work surface
    // behind.
    uitest::failCall("IDirectDrawSurface::SetClipper", 1, DDERR_GENERIC);
    ASSERT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0x10020000u);
    // With this knob off, the kept surface cannot be used by the client-memory fill, which refuses
    // it with its own message.
    uitest::setKnob("surface4", "no");
    reports().clear();
    EXPECT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0x10020000u);
    EXPECT_EQ(last().function, "UpdateDirectDrawClientSurface");
    EXPECT_EQ(last().message, "IDirectDrawSurface4 required");
    // Client memory is not switched here; turning the ddraw4 knob off alone makes the display
    // succeed.
    uitest::setKnob("ddraw4", "no"); // the system-memory road instead
    EXPECT_EQ(IMK_display_image(display, image, IMK_STRIP_PROCESS), 0u);
}

} // namespace
