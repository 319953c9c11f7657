// Toolkit displays: the handle table, creation with each DirectDraw failure,
// initialisation per desktop, parameters, region and flags.
#include "case_names.h"
#include "tk_fixture.h"

namespace {

using tktest::reports;
using tktest::ToolkitDisplayTest;

// Uses the base fixture as it is; every display and window is made inside the tests.
class TkTable : public ToolkitDisplayTest { };

TEST_F(TkTable, ThirtyOneHandlesThenNoneAndAFreedSlotIsReused)
{
    std::vector<uint32_t> handles;
    for (int i = 0; i < 31; ++i) handles.push_back(IMK_display_create());
    // Handles are slot numbers counted from 1, so the i-th create returns i + 1.
    for (uint32_t i = 0; i < 31; ++i) EXPECT_EQ(handles[i], i + 1);
    reports().clear();
    // The 32nd create fails with one report that carries an empty message.
    EXPECT_EQ(IMK_display_create(), 0x10080000u);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(last().function, "IMK_display_create");
    EXPECT_EQ(last().message, "");
    EXPECT_EQ(IMK_display_destroy(5), 0u);
    // Slot 5 is now the only free one. Allocation failure is on for this one create.
    imk_test_fail_allocation(1);
    reports().clear();
    EXPECT_EQ(IMK_display_create(), 0x10060000u) << "no memory for the record";
    imk_test_fail_allocation(0);
    EXPECT_EQ(last().message, "");
    // The failed create did not keep slot 5, so the next create gets it.
    EXPECT_EQ(IMK_display_create(), 5u);
    EXPECT_EQ(IMK_display_destroy(IMK_ALL_IMAGES), 0u);
    // After destroy-all, numbering starts again at 1.
    EXPECT_EQ(IMK_display_create(), 1u);
    EXPECT_EQ(IMK_image_destroy(IMK_ALL_IMAGES), 0u) << "destroying all images destroys the displays too";
    EXPECT_EQ(IMK_display_get_hWnd(1), nullptr);
    // Destroying an empty slot still returns 0.
    EXPECT_EQ(IMK_display_destroy(1), 0u) << "an empty slot";
}

// `call` names the faked call, `result` is what it returns, and `message` is the report text,
// which must match character for character.
struct CreateFailure {
    const char* call;
    HRESULT result;
    const char* message;
};

// A result not listed for a call gets "Unknown error" with that call's prefix, e.g.
// DDERR_SURFACELOST from DirectDrawCreate and DDERR_GENERIC from the other two calls.
const CreateFailure kCreateFailures[] = {
    {"DirectDrawCreate", DDERR_GENERIC, "DirectDrawCreate - DirectDraw undefined error"},
    {"DirectDrawCreate", DDERR_OUTOFMEMORY, "DirectDrawCreate - Out of memory"},
    {"DirectDrawCreate", DDERR_INVALIDPARAMS, "DirectDrawCreate - Invalid parameters"},
    {"DirectDrawCreate", DDERR_INVALIDDIRECTDRAWGUID, "DirectDrawCreate - Invalid GUID"},
    {"DirectDrawCreate", DDERR_DIRECTDRAWALREADYCREATED, "DirectDrawCreate - Object already created"},
    {"DirectDrawCreate", DDERR_NODIRECTDRAWHW, "DirectDrawCreate - No DirectDraw hardware"},
    {"DirectDrawCreate", DDERR_SURFACELOST, "DirectDrawCreate - Unknown error"},
    {"IDirectDraw::SetCooperativeLevel", DDERR_OUTOFMEMORY, "IDirectDraw_SetCooperativeLevel - Out of memory"},
    {"IDirectDraw::SetCooperativeLevel", DDERR_INVALIDPARAMS, "IDirectDraw_SetCooperativeLevel - Invalid parameters"},
    {"IDirectDraw::SetCooperativeLevel", DDERR_INVALIDOBJECT, "IDirectDraw_SetCooperativeLevel - Invalid DD object"},
    {"IDirectDraw::SetCooperativeLevel", DDERR_HWNDSUBCLASSED, "IDirectDraw_SetCooperativeLevel - HWnd Subclassed"},
    {"IDirectDraw::SetCooperativeLevel", DDERR_HWNDALREADYSET, "IDirectDraw_SetCooperativeLevel - HWnd already set"},
    {"IDirectDraw::SetCooperativeLevel", DDERR_EXCLUSIVEMODEALREADYSET,
     "IDirectDraw_SetCooperativeLevel - Exclusive mode already set"},
    {"IDirectDraw::SetCooperativeLevel", DDERR_GENERIC, "IDirectDraw_SetCooperativeLevel - Unknown error"},
    {"IDirectDraw::CreateSurface", DDERR_OUTOFMEMORY, "IDirectDraw_CreateSurface - Out of memory"},
    {"IDirectDraw::CreateSurface", DDERR_INVALIDPARAMS, "IDirectDraw_CreateSurface - Invalid parameters"},
    {"IDirectDraw::CreateSurface", DDERR_INCOMPATIBLEPRIMARY, "IDirectDraw_CreateSurface - Incompatible primary"},
    {"IDirectDraw::CreateSurface", DDERR_INVALIDCAPS, "IDirectDraw_CreateSurface - Invalid caps flags"},
    {"IDirectDraw::CreateSurface", DDERR_INVALIDOBJECT, "IDirectDraw_CreateSurface - Invalid object"},
    {"IDirectDraw::CreateSurface", DDERR_INVALIDPIXELFORMAT, "IDirectDraw_CreateSurface - Inalid pixel format"},
    {"IDirectDraw::CreateSurface", DDERR_NOALPHAHW, "IDirectDraw_CreateSurface - No alpha HW"},
    {"IDirectDraw::CreateSurface", DDERR_NOCOOPERATIVELEVELSET, "IDirectDraw_CreateSurface - No cooperative level set"},
    {"IDirectDraw::CreateSurface", DDERR_NOEXCLUSIVEMODE, "IDirectDraw_CreateSurface - No exclusive mode"},
    {"IDirectDraw::CreateSurface", DDERR_NOFLIPHW, "IDirectDraw_CreateSurface - No flip HW"},
    {"IDirectDraw::CreateSurface", DDERR_NOZBUFFERHW, "IDirectDraw_CreateSurface - No Z-Buffer HW"},
    {"IDirectDraw::CreateSurface", DDERR_OUTOFVIDEOMEMORY, "IDirectDraw_CreateSurface - Out of video memory"},
    {"IDirectDraw::CreateSurface", DDERR_NODIRECTDRAWHW, "IDirectDraw_CreateSurface - No Direct Draw HW"},
    {"IDirectDraw::CreateSurface", DDERR_PRIMARYSURFACEALREADYEXISTS,
     "IDirectDraw_CreateSurface - Primary surface already exists"},
    {"IDirectDraw::CreateSurface", DDERR_NOEMULATION, "IDirectDraw_CreateSurface - No emulation"},
    {"IDirectDraw::CreateSurface", DDERR_UNSUPPORTEDMODE, "IDirectDraw_CreateSurface - Unsupported mode"},
    {"IDirectDraw::CreateSurface", DDERR_NOMIPMAPHW, "IDirectDraw_CreateSurface - DDERR_NOMIPMAPHW"},
    {"IDirectDraw::CreateSurface", DDERR_GENERIC, "IDirectDraw_CreateSurface - Unknown error"},
};

class TkCreateFailure : public ToolkitDisplayTest, public ::testing::WithParamInterface<CreateFailure> { };

TEST_P(TkCreateFailure, ReportsTheCallsMessageAndFreesTheSlot)
{
    const CreateFailure& c = GetParam();
    // Every failure is checked on the 32-bit, 16-bit and 8p desktops.
    for (const char* desktop : {"640x480x32", "640x480x16", "640x480x8p"}) {
        SCOPED_TRACE(desktop);
        ASSERT_TRUE(uitest::setDesktop(desktop));
        reports().clear();
        // The named call is made to return c.result during the create that follows.
        uitest::failCall(c.call, 1, c.result);
        // Whichever call fails, create returns this one code and the report carries it too. Only
        // the message differs.
        EXPECT_EQ(IMK_display_create(), 0x10020000u);
        ASSERT_EQ(reports().size(), 1u);
        EXPECT_EQ(last().function, "IMK_display_create");
        EXPECT_EQ(last().code, 0x10020000u);
        EXPECT_EQ(last().message, c.message);
        // Getting 1 shows the failed display gave its slot back. Destroying it leaves the table
        // empty for the next desktop.
        EXPECT_EQ(IMK_display_create(), 1u) << "the failed display did not keep its slot";
        IMK_display_destroy(1);
    }
}

// Each case is named from its message, so a failing case shows which result it was.
INSTANTIATE_TEST_SUITE_P(EachResult, TkCreateFailure, ::testing::ValuesIn(kCreateFailures),
                         [](const auto& info) { return casenames::Identifier(info.param.message); });

// `code` is what init returns, `format` and `depth` the parameters read back, and `bits` the
// DeviceCaps bit count.
struct InitCase {
    const char* desktop;
    uint32_t code;
    uint32_t format, depth, bits;
};

TEST_F(TkTable, InitialisationReadsTheDesktop)
{
    // A 15-bit desktop reports depth 15 but 16 bits. The 8p, 8g and 4p desktops are refused, yet
    // their depth, bits and size are still recorded.
    const InitCase cases[] = {
        {"800x600x32", 0, IMK_BGRX32, 32, 32}, {"800x600x24", 0, IMK_BGR24, 24, 24},
        {"800x600x16", 0, IMK_RGB16, 16, 16},  {"800x600x15", 0, IMK_RGB15, 15, 16},
        {"800x600x8p", 0x10070000, 0, 8, 8},   {"800x600x8g", 0x10070000, 0, 8, 8},
        {"800x600x4p", 0x10070000, 0, 4, 4},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.desktop);
        ASSERT_TRUE(uitest::setDesktop(c.desktop));
        HWND w = makeWindow(10, 10, 100, 100);
        const uint32_t d = IMK_display_create();
        reports().clear();
        EXPECT_EQ(IMK_display_init(d, w), c.code);
        if (c.code != 0) {
            EXPECT_EQ(last().function, "IMK_display_init");
            EXPECT_EQ(last().message, "Unsupported graphics mode");
        }
        // After a refused init, format reads 0 while width, height and depth still hold the
        // desktop's values.
        EXPECT_EQ(IMK_display_get_parameter(d, IMK_PARAM_FORMAT), c.format);
        EXPECT_EQ(IMK_display_get_parameter(d, IMK_PARAM_DEPTH), c.depth);
        EXPECT_EQ(IMK_display_get_parameter(d, IMK_PARAM_WIDTH), 800u);
        EXPECT_EQ(IMK_display_get_parameter(d, IMK_PARAM_HEIGHT), 600u);
        EXPECT_EQ(IMK_display_get_DeviceCaps(d, IMK_DISPLAY_CAPS_BITS), c.bits);
        EXPECT_EQ(IMK_display_get_DeviceCaps(d, IMK_DISPLAY_CAPS_PLANES), 1u);
        EXPECT_EQ(IMK_display_get_flags(d, IMK_DISPLAY_FLAG_DIRECTDRAW), 1u);
        EXPECT_EQ(IMK_display_get_hWnd(d), w);
        // Init takes a context to read the desktop and gives it back, leaving no paint context.
        EXPECT_EQ(IMK_display_get_paint_hDC(d), nullptr) << "the context init took is given back";
        IMK_display_destroy(d);
        DestroyWindow(w);
    }
}

TEST_F(TkTable, InitialisationKeepsAPaintContextTheApplicationSet)
{
    HWND w = makeWindow(10, 10, 100, 100);
    const uint32_t d = IMK_display_create();
    HDC dc = GetDC(w);
    // A paint context set before init must survive it, unlike the case above where none was set.
    ASSERT_EQ(IMK_display_set_paint_hDC(d, dc), 0u);
    ASSERT_EQ(IMK_display_init(d, w), 0u);
    EXPECT_EQ(IMK_display_get_paint_hDC(d), dc);
    ReleaseDC(w, dc);
    reports().clear();
    // No display has handle 9 here.
    EXPECT_EQ(IMK_display_init(9, w), 0x10040000u);
    EXPECT_EQ(last().message, "Display handle not valid");
}

TEST_F(TkTable, ParametersRegionFlagsAndCapsWithTheirFailures)
{
    HWND w = makeWindow(10, 10, 100, 100);
    const uint32_t d = makeDisplay(w);
    struct Row {
        const char* what;
        uint32_t result, expected;
    };
    // Starting at 1 means get_ROI has to overwrite each value for the checks to pass.
    uint16_t x = 1, y = 1, rw = 1, rh = 1;
    reports().clear();
    // A braced list evaluates its elements left to right, so each "get" row sees the effect of the
    // "set" row before it. Parameters 401 and 404 keep 16 bits (0x12345 becomes 0x2345, 0x10000
    // becomes 0), and so does 11 (0x10000 + 4000 becomes 4000). DeviceCaps index 1 returns
    // parameter 11. get_flags returns 1 if any asked bit is set, and the all-displays handle sets
    // flags on d.
    const Row rows[] = {
        {"400 at creation", IMK_display_get_parameter(d, 400), 0x800000},
        {"401 at creation", IMK_display_get_parameter(d, 401), 32768},
        {"404 at creation", IMK_display_get_parameter(d, 404), 1},
        {"402 the caps word", IMK_display_get_parameter(d, 402) & DDCAPS_OVERLAY, DDCAPS_OVERLAY},
        {"set 400", IMK_display_set_parameter(d, 400, 0x12345678), 0},
        {"get 400", IMK_display_get_parameter(d, 400), 0x12345678},
        {"set 401 keeps 16 bits", IMK_display_set_parameter(d, 401, 0x12345), 0},
        {"get 401", IMK_display_get_parameter(d, 401), 0x2345},
        {"set 404 keeps 16 bits", IMK_display_set_parameter(d, 404, 0x10000), 0},
        {"get 404", IMK_display_get_parameter(d, 404), 0},
        {"set 11", IMK_display_set_parameter(d, 11, 0x10000 + 4000), 0},
        {"get 11", IMK_display_get_parameter(d, 11), 4000},
        {"set 402 refused", IMK_display_set_parameter(d, 402, 1), 0x10030000},
        {"get 14 refused", IMK_display_get_parameter(d, 14), 0x10030000},
        {"region set", IMK_display_set_ROI(d, 1, 5, 6, 70, 80), 0},
        {"region read", IMK_display_get_ROI(d, &x, &y, &rw, &rh), 0},
        {"region mode 2", IMK_display_set_ROI(d, 2, 0, 0, 0, 0), 0x10030000},
        {"flags set", IMK_display_set_flags(d, IMK_DISPLAY_FLAG_STRETCH | IMK_DISPLAY_FLAG_ASPECT, 1), 0},
        {"any bit", IMK_display_get_flags(d, IMK_DISPLAY_FLAG_ASPECT | 0x100), 1},
        {"flags clear", IMK_display_set_flags(d, IMK_DISPLAY_FLAG_DIRECTDRAW, 0), 0},
        {"cleared", IMK_display_get_flags(d, IMK_DISPLAY_FLAG_DIRECTDRAW), 0},
        {"all displays", IMK_display_set_flags(IMK_ALL_IMAGES, IMK_DISPLAY_FLAG_DIRECTDRAW, 1), 0},
        {"set by all", IMK_display_get_flags(d, IMK_DISPLAY_FLAG_DIRECTDRAW), 1},
        {"caps width is parameter 11", IMK_display_get_DeviceCaps(d, 1), 4000},
        {"caps height", IMK_display_get_DeviceCaps(d, 2), 480},
        {"caps colour resolution", IMK_display_get_DeviceCaps(d, 7), 24},
    };
    for (const Row& r : rows) EXPECT_EQ(r.result, r.expected) << r.what;
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(rw, 70);
    EXPECT_EQ(rh, 80);
    // Only the three refused rows report anything (set 402, get 14 and region mode 2), all with
    // the same message and in row order.
    ASSERT_EQ(reports().size(), 3u);
    for (const auto& r : reports()) EXPECT_EQ(r.message, "Unknown parameter");
    EXPECT_EQ(reports()[0].function, "IMK_display_set_parameter");
    EXPECT_EQ(reports()[1].function, "IMK_display_get_parameter");
    EXPECT_EQ(reports()[2].function, "IMK_display_set_ROI");

    // Quiet failures.
    reports().clear();
    // These fail without a report. Even an unknown caps index on a valid display returns the
    // bad-handle code.
    EXPECT_EQ(IMK_display_get_DeviceCaps(d, 5), 0x10040000u);
    EXPECT_EQ(IMK_display_set_hWnd(0, w), 0x10040000u);
    EXPECT_EQ(IMK_display_set_paint_hDC(32, nullptr), 0x10040000u);
    EXPECT_EQ(IMK_display_get_hWnd(40), nullptr);
    EXPECT_TRUE(reports().empty());

    // Reported bad handles, with empty messages.
    const std::pair<const char*, uint32_t> bad[] = {
        {"IMK_display_get_parameter", IMK_display_get_parameter(30, 10)},
        {"IMK_display_set_parameter", IMK_display_set_parameter(30, 10, 0)},
        {"IMK_display_set_ROI", IMK_display_set_ROI(30, 0, 0, 0, 0, 0)},
        {"IMK_display_get_flags", IMK_display_get_flags(30, 1)},
        {"IMK_display_set_flags", IMK_display_set_flags(30, 1, 1)},
        {"IMK_display_get_DeviceCaps", IMK_display_get_DeviceCaps(30, 1)},
    };
    ASSERT_EQ(reports().size(), std::size(bad));
    for (size_t i = 0; i < std::size(bad); ++i) {
        EXPECT_EQ(bad[i].second, 0x10040000u) << bad[i].first;
        EXPECT_EQ(reports()[i].function, bad[i].first);
        EXPECT_EQ(reports()[i].message, "");
    }
}

} // namespace
