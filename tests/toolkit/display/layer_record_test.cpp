// The display layer's record: argument checks, flags, settings from the
// registry, the colour key, and the window side (subclassing, property,
// atom) over the record's lifetime.
#include "display_fixture.h"
#include "operator_new_fault.h"

namespace {

using dtest::DisplayTest;

class LayerRecord : public DisplayTest {
protected:
    // Makes a 64 × 48 display with the fixture's single format. The result is null if the creation
    // fails.
    tKVR_Display* make(HWND window, uint32_t buffers = 1)
    {
        tKVR_Display* d = nullptr;
        EXPECT_EQ(KVR_DisplayCreate(window, 64, 48, buffers, 1, formats_, &d), 0u);
        return d;
    }
    tKVR_DisplayFormat formats_[1] = {dtest::rgb32()};
};

// formats, window and out choose whether the real format list, the real window and a result
// pointer are passed.
struct CreateCase {
    const char* what;
    int32_t width, height;
    uint32_t buffers, count;
    bool formats, window, out;
    uint32_t code;
};

TEST_F(LayerRecord, CreateChecksItsArgumentsInOrderAndLeavesTheResultNull)
{
    HWND w = makeWindow(0, 0, 100, 100);
    // Each row breaks one argument and keeps the rest valid. Zero and negative widths share a
    // code, and so do 0 and 3 buffers, because only 1 or 2 buffers are accepted.
    const CreateCase cases[] = {
        {"no result", 64, 48, 1, 1, true, true, false, 0x4000EF01},
        {"no format list", 64, 48, 1, 1, false, true, true, 0x4000F401},
        {"no formats", 64, 48, 1, 0, true, true, true, 0x4000F701},
        {"width 0", 0, 48, 1, 1, true, true, true, 0x4000FA01},
        {"negative width", -5, 48, 1, 1, true, true, true, 0x4000FA01},
        {"height 0", 64, 0, 1, 1, true, true, true, 0x4000FD01},
        {"three buffers", 64, 48, 3, 1, true, true, true, 0x40010001},
        {"no buffers", 64, 48, 0, 1, true, true, true, 0x40010001},
        {"not a window", 64, 48, 1, 1, true, false, true, 0x40010301},
    };
    for (const CreateCase& c : cases) {
        // Starting from a non-null pointer shows that a failed creation writes null into the
        // result.
        tKVR_Display* d = reinterpret_cast<tKVR_Display*>(uintptr_t(0x1234));
        const uint32_t r = KVR_DisplayCreate(c.window ? w : reinterpret_cast<HWND>(uintptr_t(0x777)), c.width, c.height,
                                             c.buffers, c.count, c.formats ? formats_ : nullptr, c.out ? &d : nullptr);
        EXPECT_EQ(r, c.code) << c.what;
        if (c.out) {
            EXPECT_EQ(d, nullptr) << c.what;
        }
    }
}

TEST_F(LayerRecord, ASecondDisplayOnOneWindowIsRefused)
{
    HWND w = makeWindow(0, 0, 100, 100);
    tKVR_Display* first = make(w);
    tKVR_Display* second = nullptr;
    // A second display on a window that already has one gets the same code as a handle that is not
    // a window.
    EXPECT_EQ(KVR_DisplayCreate(w, 64, 48, 1, 1, formats_, &second), 0x40010301u);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(KVR_DisplayDestroy(first), 0u);
    // Once the first is gone the window takes a new one.
    second = make(w);
    EXPECT_EQ(KVR_DisplayDestroy(second), 0u);
}

struct FailCase {
    const char* call;
    uint32_t code;
};

TEST_F(LayerRecord, EachFailedDirectDrawStepOfCreationHasItsCodeAndLeavesNothingBehind)
{
    HWND w = makeWindow(0, 0, 100, 100);
    const FailCase cases[] = {
        {"DirectDrawCreate", 0x40012B02},
        {"IDirectDraw::GetCaps", 0x40013502},
        {"IDirectDraw::SetCooperativeLevel", 0x40019902},
        {"IDirectDraw::CreateSurface", 0x4001A502},
        {"IDirectDraw::CreateClipper", 0x4001AD02},
        {"IDirectDrawClipper::SetHWnd", 0x4001B502},
        {"IDirectDrawSurface::SetClipper", 0x4001BD02},
    };
    // The test holds its own reference to the layer's atom, so a failed creation must leave the
    // count at exactly 1: it must neither drop the atom nor leave an extra reference.
    const ATOM atom = GlobalAddAtomA("TarnwellDisplayAtom"); // another display's reference
    for (const FailCase& c : cases) {
        uitest::failCall(c.call, 1, DDERR_GENERIC);
        tKVR_Display* d = nullptr;
        EXPECT_EQ(KVR_DisplayCreate(w, 64, 48, 1, 1, formats_, &d), c.code) << c.call;
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(uitest::atomReferences(atom), 1) << c.call;
        // Clears the armed failure so the next case fails only its own call.
        uitest::failCall(c.call, 0, 0);
    }
    GlobalDeleteAtom(atom);
}

TEST_F(LayerRecord, NoMemoryForTheRecord)
{
    HWND w = makeWindow(0, 0, 100, 100);
    tKVR_Display* d = nullptr;
    // Arms a failure of the record's allocation, and the line after the call disarms it.
    imk_test_fail_allocation(1);
    EXPECT_EQ(KVR_DisplayCreate(w, 64, 48, 1, 1, formats_, &d), 0x40010802u);
    imk_test_fail_allocation(0);
    EXPECT_EQ(d, nullptr);
}

// An allocation of the size of a node of the layer's tables (the live
// displays, a std::set; the subclassed windows, a std::map) fails while a
// display is made: the creation answers a resource failure (kind 2;
// 0x40000002 when the barrier caught what was thrown) and leaves nothing
// behind (no result, no atom, the window's procedure as it was, and, as the
// fixture checks, no DirectDraw or GDI object), and the window takes a
// display afterwards.
TEST_F(LayerRecord, AFailedAllocationWhileCreatingLeavesNothingBehind)
{
    HWND w = makeWindow(0, 0, 100, 100);
    const LONG_PTR procedure = GetWindowLongPtrA(w, GWLP_WNDPROC);
    int failed = 0;
    // Each pass arms a failure for exactly one allocation size, given as both the lower and upper
    // bound.
    for (const size_t size : {sizeof(void*) * 5, sizeof(void*) * 7}) {
        tKVR_Display* d = nullptr;
        qvl::test::FailNextAllocation(size, size);
        const uint32_t r = KVR_DisplayCreate(w, 64, 48, 1, 1, formats_, &d);
        // Read right after the creation, this tells whether the armed failure was actually used.
        const bool missed = qvl::test::AllocationFaultMissed();
        if (r == 0) {
            ASSERT_NE(d, nullptr) << size;
            EXPECT_EQ(KVR_DisplayDestroy(d), 0u) << size;
            continue;
        }
        EXPECT_FALSE(missed) << size;
        ++failed;
        // The mask keeps the top twelve bits and the low byte, and ignores the bits in between.
        EXPECT_EQ(r & 0xFFF000FFu, 0x40000002u) << "a resource failure, " << size << " bytes";
        EXPECT_EQ(d, nullptr) << size;
        EXPECT_EQ(GlobalFindAtomA("TarnwellDisplayAtom"), 0) << size;
        EXPECT_EQ(GetWindowLongPtrA(w, GWLP_WNDPROC), procedure) << size;
    }
    // At least one of the two sizes must make the creation fail.
    EXPECT_GT(failed, 0) << "no allocation of the creation failed";
    tKVR_Display* d = make(w);
    EXPECT_EQ(KVR_DisplayDestroy(d), 0u);
}

TEST_F(LayerRecord, EveryExportRefusesADestroyedDisplay)
{
    HWND w = makeWindow(0, 0, 100, 100);
    tKVR_Display* d = make(w);
    ASSERT_EQ(KVR_DisplayDestroy(d), 0u);
    uint32_t u = 0;
    uint8_t b = 0;
    tKVR_DisplayInfo info{};
    // After destruction, each export answers with its own code. Destroying a null pointer gets the
    // same code as destroying a destroyed display, and GetDC returns null.
    EXPECT_EQ(KVR_DisplayDestroy(d), 0x4001FF01u);
    EXPECT_EQ(KVR_DisplaySetVideoSize(d, 1, 1), 0x40025D01u);
    EXPECT_EQ(KVR_DisplaySetVideoRoi(d, 0, 0, 1, 1), 0x40027E01u);
    EXPECT_EQ(KVR_DisplayGetVideoRoi(d, &u, &u, &u, &u), 0x4002AC01u);
    EXPECT_EQ(KVR_DisplaySetDisplayRect(d, 0, 0, 1, 1), 0x4002C901u);
    EXPECT_EQ(KVR_DisplayGetDisplayRect(d, &u, &u, &u, &u), 0x4002F401u);
    EXPECT_EQ(KVR_DisplaySetFlag(d, 1, 1), 0x40030F01u);
    EXPECT_EQ(KVR_DisplayGetFlag(d, 1), 0x40034601u);
    EXPECT_EQ(KVR_DisplayStart(d, &info), 0x40037E01u);
    EXPECT_EQ(KVR_DisplayStop(d), 0x40040D01u);
    EXPECT_EQ(KVR_DisplayUpdate(d, 0), 0x40043B01u);
    EXPECT_EQ(KVR_DisplaySetColourKey(d, 1, 2, 3), 0x4006E201u);
    EXPECT_EQ(KVR_DisplayGetColourKey(d, &b, &b, &b), 0x40072E01u);
    EXPECT_EQ(KVR_DisplayReleaseDC(d, reinterpret_cast<void*>(uintptr_t(1))), 0x40077E01u);
    EXPECT_EQ(KVR_DisplayFillRect(d, 0, 0, 1, 1, 0, 0, 0), 0x4007D401u);
    EXPECT_EQ(KVR_DisplayText(d, "x", 0, 0, nullptr), 0x40080901u);
    EXPECT_EQ(KVR_DisplayGetScanLine(d, &u), 0x4000D101u);
    EXPECT_EQ(KVR_DisplayGetDC(d), nullptr);
    EXPECT_EQ(KVR_DisplayDestroy(nullptr), 0x4001FF01u);
}

TEST_F(LayerRecord, ArgumentChecksOfTheSetters)
{
    HWND w = makeWindow(0, 0, 100, 100);
    tKVR_Display* d = make(w, 2);
    uint32_t u = 0;
    // The braced list calls the rows in order, so the accepted ROI row takes effect before the
    // rows after it run.
    struct Row {
        const char* what;
        uint32_t result, code;
    } rows[] = {
        {"roi left negative", KVR_DisplaySetVideoRoi(d, -1, 0, 10, 10), 0x40028101},
        {"roi left > right", KVR_DisplaySetVideoRoi(d, 5, 0, 4, 10), 0x40028101},
        {"roi top > bottom", KVR_DisplaySetVideoRoi(d, 0, 5, 10, 4), 0x40028101},
        {"roi beyond width", KVR_DisplaySetVideoRoi(d, 0, 0, 65, 10), 0x40028401},
        {"roi beyond two buffers", KVR_DisplaySetVideoRoi(d, 0, 0, 64, 97), 0x40028401},
        {"roi of both buffers", KVR_DisplaySetVideoRoi(d, 0, 0, 64, 96), 0},
        {"get roi null", KVR_DisplayGetVideoRoi(d, &u, nullptr, &u, &u), 0x4002AF01},
        {"rect left > right", KVR_DisplaySetDisplayRect(d, 5, 0, 4, 4), 0x4002CC01},
        {"get rect null", KVR_DisplayGetDisplayRect(d, &u, &u, &u, nullptr), 0x4002F701},
        {"flag 2 read only", KVR_DisplaySetFlag(d, 2, 1), 0x40032901},
        {"flag 16 read only", KVR_DisplaySetFlag(d, 16, 0), 0x40032901},
        {"flag 3", KVR_DisplaySetFlag(d, 3, 1), 0x40032C01},
        {"get flag 3", KVR_DisplayGetFlag(d, 3), 0x40036A01},
        {"get flag 64", KVR_DisplayGetFlag(d, 64), 0x40036A01},
        {"start without record", KVR_DisplayStart(d, nullptr), 0x40038101},
        {"update before start", KVR_DisplayUpdate(d, 0), 0x40043E02},
        {"get key null", KVR_DisplayGetColourKey(d, nullptr, nullptr, nullptr), 0x40073101},
        {"release null dc", KVR_DisplayReleaseDC(d, nullptr), 0x40078101},
        {"fill left > right", KVR_DisplayFillRect(d, 10, 0, 5, 5, 0, 0, 0), 0x4007D701},
        {"fill negative top", KVR_DisplayFillRect(d, 0, -1, 5, 5, 0, 0, 0), 0x4007D701},
        {"text null", KVR_DisplayText(d, nullptr, 0, 0, nullptr), 0x40080C01},
    };
    for (const Row& r : rows) EXPECT_EQ(r.result, r.code) << r.what;
    uint32_t l, t, rr, b;
    // The accepted ROI is still in place after the refused calls around it.
    ASSERT_EQ(KVR_DisplayGetVideoRoi(d, &l, &t, &rr, &b), 0u);
    EXPECT_EQ(b, 96u);
    EXPECT_EQ(KVR_DisplayDestroy(d), 0u);
}

TEST_F(LayerRecord, TheColourKeyRoundTripsAsAColourref)
{
    HWND w = makeWindow(0, 0, 100, 100);
    tKVR_Display* d = make(w);
    uint8_t r = 0, g = 0, b = 0;
    ASSERT_EQ(KVR_DisplayGetColourKey(d, &r, &g, &b), 0u);
    // The key is packed like a COLORREF, with red in the low byte and blue in the third byte. So
    // 0x10, 0x20, 0x30 reads back as 0x302010.
    EXPECT_EQ((r | g << 8 | b << 16), 0x614361) << "default key on a 32-bit desktop";
    ASSERT_EQ(KVR_DisplaySetColourKey(d, 0x10, 0x20, 0x30), 0u);
    ASSERT_EQ(KVR_DisplayGetColourKey(d, &r, &g, &b), 0u);
    EXPECT_EQ((r | g << 8 | b << 16), 0x302010);
    EXPECT_EQ(KVR_DisplayDestroy(d), 0u);
}

// Knobs and registry values are applied before the creation and cleared after each case. setKey is
// what SetFlag(4, 1) must return.
struct SettingCase {
    const char* what;
    std::vector<std::pair<const char*, int64_t>> knobs;    // adapter knobs ("yes"/"no" by 1/0)
    std::vector<std::pair<const char*, int64_t>> settings; // registry values
    uint32_t flags[6];                                     // GetFlag of 1, 2, 4, 8, 16, 32 after create
    uint32_t setOverlay;                                   // SetFlag(1, on)
    uint32_t key;
    uint32_t setKey = 0; // SetFlag(4, on)
};

TEST_F(LayerRecord, SettingsOverrideTheHardwareCapabilities)
{
    HWND w = makeWindow(0, 0, 100, 100);
    // By default flags 2, 8, 16 and 32 read 1, and flags 1 and 4 read 0. Hiding the overlay, or
    // setting Overlay to 0, clears flag 8 and refuses flag 1. With both keys at 0, flag 2 clears,
    // the key is 0 and flag 4 is refused.
    const SettingCase cases[] = {
        {"hardware defaults", {}, {}, {0, 1, 0, 1, 1, 1}, 0, 0x614361},
        {"no overlay hardware", {{"overlay", 0}}, {}, {0, 1, 0, 0, 1, 1}, 0x40031901, 0x614361},
        {"Overlay 0", {}, {{"Overlay", 0}}, {0, 1, 0, 0, 1, 1}, 0x40031901, 0x614361},
        {"OverlayKey and BltKey 0", {}, {{"OverlayKey", 0}, {"BltKey", 0}}, {0, 0, 0, 1, 1, 1}, 0, 0, 0x40032201},
        {"Bob 0 clears the default chains", {}, {{"Bob", 0}}, {0, 1, 0, 0, 1, 1}, 0, 0x614361},
        {"BufferChains 0", {}, {{"BufferChains", 0}}, {0, 1, 0, 0, 1, 1}, 0, 0x614361},
        {"VideoBob 0", {}, {{"VideoBob", 0}}, {0, 1, 0, 1, 1, 0}, 0, 0x614361},
        {"OverlayStretch 0", {}, {{"OverlayStretch", 0}}, {0, 1, 0, 1, 0, 1}, 0, 0x614361},
        {"ColourKey", {}, {{"ColourKey", 0x102030}}, {0, 1, 0, 1, 1, 1}, 0, 0x102030},
    };
    for (const SettingCase& c : cases) {
        for (auto& [k, v] : c.knobs) uitest::setKnob(k, v ? "yes" : "no");
        for (auto& [n, v] : c.settings) dtest::setSetting(n, v);
        tKVR_Display* d = nullptr;
        ASSERT_EQ(KVR_DisplayCreate(w, 64, 48, 2, 1, formats_, &d), 0u) << c.what;
        const uint32_t ids[6] = {1, 2, 4, 8, 16, 32};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(KVR_DisplayGetFlag(d, ids[i]), c.flags[i]) << c.what << " flag " << ids[i];
        }
        EXPECT_EQ(KVR_DisplaySetFlag(d, 1, 1), c.setOverlay) << c.what;
        EXPECT_EQ(KVR_DisplaySetFlag(d, 4, 1), c.setKey) << c.what;
        uint8_t r, g, b;
        KVR_DisplayGetColourKey(d, &r, &g, &b);
        EXPECT_EQ(uint32_t(r | g << 8 | b << 16), c.key) << c.what;
        EXPECT_EQ(KVR_DisplayDestroy(d), 0u);
        for (auto& [k, v] : c.knobs) uitest::setKnob(k, "");
        dtest::clearSettings();
    }
}

TEST_F(LayerRecord, TheDefaultKeyIsZeroOffDeepRgbDesktops)
{
    // On a 16-bit desktop the default key is 0 instead of the value seen on 32-bit desktops.
    ASSERT_TRUE(uitest::setDesktop("640x480x16"));
    HWND w = makeWindow(0, 0, 100, 100);
    tKVR_Display* d = make(w);
    uint8_t r = 1, g = 1, b = 1;
    KVR_DisplayGetColourKey(d, &r, &g, &b);
    EXPECT_EQ(r | g | b, 0);
    EXPECT_EQ(KVR_DisplayDestroy(d), 0u);
}

// A procedure installed over the layer's, as another component would.
WNDPROC g_below = nullptr;
int g_outerCalls = 0;
// Counts each message and passes it on to g_below, the procedure it replaced.
LRESULT CALLBACK outerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    ++g_outerCalls;
    return CallWindowProcA(g_below, hwnd, message, wParam, lParam);
}

TEST_F(LayerRecord, SubclassChainsComeApartInBothOrders)
{
    for (bool layerFirst : {true, false}) {
        SCOPED_TRACE(layerFirst ? "layer removed first" : "outer removed first");
        HWND w = makeWindow(0, 0, 100, 100);
        const LONG_PTR original = GetWindowLongPtrA(w, GWLP_WNDPROC);
        tKVR_Display* d = make(w);
        const LONG_PTR layer = GetWindowLongPtrA(w, GWLP_WNDPROC);
        EXPECT_NE(layer, original);
        // The outer procedure is installed above the layer's, and g_below keeps the layer's
        // procedure so it can forward to it.
        g_below = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&outerProc)));
        if (layerFirst) {
            // Destroying the display while another procedure sits above the layer's leaves the
            // layer's procedure in the chain. Messages still pass through both, and putting
            // g_below back shows the layer's procedure is still in place.
            ASSERT_EQ(KVR_DisplayDestroy(d), 0u);
            // The layer's procedure stays under the outer one and forwards.
            g_outerCalls = 0;
            InvalidateRect(w, nullptr, TRUE);
            UpdateWindow(w);
            EXPECT_GT(g_outerCalls, 0);
            SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_below));
            EXPECT_EQ(GetWindowLongPtrA(w, GWLP_WNDPROC), layer);
        } else {
            // When the outer procedure is removed first, destroying the display puts the window's
            // original procedure back.
            SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_below));
            ASSERT_EQ(KVR_DisplayDestroy(d), 0u);
            EXPECT_EQ(GetWindowLongPtrA(w, GWLP_WNDPROC), original);
        }
        EXPECT_EQ(GlobalFindAtomA("TarnwellDisplayAtom"), 0);
        DestroyWindow(w);
    }
}

TEST_F(LayerRecord, ADestroyedWindowUndoesTheSubclassAndTheRecordStillFrees)
{
    HWND w = makeWindow(0, 0, 100, 100);
    tKVR_Display* d = make(w);
    tKVR_DisplayInfo info{};
    ASSERT_EQ(KVR_DisplayStart(d, &info), 0u);
    // Destroying the window removes the atom's reference and stops the display. The record is
    // still freed by a later destroy.
    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_EQ(GlobalFindAtomA("TarnwellDisplayAtom"), 0);
    EXPECT_EQ(KVR_DisplayUpdate(d, 0), 0x40043E02u) << "the window's destruction stopped the display";
    EXPECT_EQ(KVR_DisplayDestroy(d), 0u);
}

TEST_F(LayerRecord, AtomReferencesFollowTheLiveDisplays)
{
    HWND a = makeWindow(0, 0, 100, 100);
    HWND b = makeWindow(100, 0, 100, 100);
    tKVR_Display* da = make(a);
    tKVR_Display* db = make(b);
    const ATOM atom = GlobalFindAtomA("TarnwellDisplayAtom");
    ASSERT_NE(atom, 0);
    // One atom is shared, with one reference for each live display, and each window carries a
    // property named by it that holds its display.
    EXPECT_EQ(uitest::atomReferences(atom), 2);
    EXPECT_EQ(GetPropA(a, MAKEINTATOM(atom)), static_cast<HANDLE>(da));
    ASSERT_EQ(KVR_DisplayDestroy(da), 0u);
    EXPECT_EQ(uitest::atomReferences(atom), 1);
    EXPECT_EQ(GetPropA(a, MAKEINTATOM(atom)), nullptr);
    ASSERT_EQ(KVR_DisplayDestroy(db), 0u);
    // The atom is gone once its last display is destroyed.
    EXPECT_EQ(GlobalFindAtomA("TarnwellDisplayAtom"), 0);
}

} // namespace
