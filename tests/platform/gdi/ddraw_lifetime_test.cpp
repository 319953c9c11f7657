// Reference counts, interfaces, clippers held by surfaces, release orders,
// lost surfaces and mode changes, and the result table.
#include "ddraw_test_util.h"

#include "gdi/ddraw/ddraw.h"
#include "uitest_windows.h"

#include <cstring>
#include <set>
#include <string>

using ddtest::DirectDrawTest;

namespace {

// Adds nothing to the shared fixture; each test below builds its own surfaces on the dd object
// that SetUp makes.
class DirectDrawLifetime : public DirectDrawTest { };

// Every interface taken from a surface shares one reference count: after two successful queries
// the count is 3, so AddRef reports 4, and each Release through any interface steps that same
// number down to 0.
TEST_F(DirectDrawLifetime, QueryInterfaceCountsOnTheOneObject)
{
    const DDPIXELFORMAT f = ddtest::Rgb32();
    IDirectDrawSurface* s = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 4, 4, &f);
    void* two = nullptr;
    void* four = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_IDirectDrawSurface2, &two), S_OK);
    ASSERT_EQ(s->QueryInterface(IID_IDirectDrawSurface4, &four), S_OK);
    EXPECT_EQ(s->AddRef(), 4u);
    EXPECT_EQ(s->Release(), 3u);
    // Starts the out pointer at its own address so the test can see that a refused query writes
    // null rather than leaving it untouched.
    void* none = &none;
    EXPECT_EQ(s->QueryInterface(IID_IDirectDraw4, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(static_cast<IDirectDrawSurface4*>(four)->Release(), 2u);
    EXPECT_EQ(static_cast<IDirectDrawSurface2*>(two)->Release(), 1u);
    EXPECT_EQ(s->Release(), 0u);

    void* dd4 = nullptr;
    // The object answers the newer interface the same way; releasing it at once brings the count
    // back to the 1 that the fixture holds.
    ASSERT_EQ(dd->QueryInterface(IID_IDirectDraw4, &dd4), S_OK);
    EXPECT_EQ(static_cast<IDirectDraw4*>(dd4)->Release(), 1u);
    // With the ddraw4 knob set to no, the same query is refused and the out pointer is cleared;
    // TearDown empties the knob again.
    uitest::setKnob("ddraw4", "no");
    EXPECT_EQ(dd->QueryInterface(IID_IDirectDraw4, &dd4), E_NOINTERFACE);
    EXPECT_EQ(dd4, nullptr);
}

TEST_F(DirectDrawLifetime, SurfacesHoldTheirClipper)
{
    IDirectDrawSurface* primary = Primary();
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    // Only handle 0x1234 passes the window check here, so a made-up handle can stand for a live
    // window and any other handle counts as dead.
    qvl::ddraw::SetWindowCheckHook([](HWND w) { return w == reinterpret_cast<HWND>(0x1234); });
    ASSERT_EQ(clipper->SetHWnd(0, reinterpret_cast<HWND>(0x1234)), DD_OK);
    ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
    EXPECT_EQ(clipper->Release(), 1u); // the surface holds it
    // No window, or a dead one: refused, the old window kept.
    EXPECT_EQ(clipper->SetHWnd(0, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(clipper->SetHWnd(0, reinterpret_cast<HWND>(0x9999)), DDERR_INVALIDPARAMS);
    qvl::ddraw::SetWindowCheckHook([](HWND w) { return IsWindow(w) != FALSE; }); // the windowing layer's check
    HWND window = nullptr;
    // The refused calls above left the first window in place.
    EXPECT_EQ(clipper->GetHWnd(&window), DD_OK);
    EXPECT_EQ(window, reinterpret_cast<HWND>(0x1234));
    // Takes an extra reference first so that detaching, which drops the surface's reference,
    // leaves the clipper alive for the final Release to reach 0.
    clipper->AddRef();
    ASSERT_EQ(primary->SetClipper(nullptr), DD_OK); // detached: given back
    EXPECT_EQ(clipper->Release(), 0u);
    EXPECT_EQ(primary->Release(), 0u);
}

TEST_F(DirectDrawLifetime, AClipperWithoutAWindowHasNoClipList)
{
    IDirectDrawSurface* primary = Primary();
    const DDPIXELFORMAT f = ddtest::Rgb32();
    IDirectDrawSurface* src = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 4, 4, &f);
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
    // With a windowless clipper attached, a blit to the whole primary (null destination rect) has
    // no clip list to work from and is refused.
    EXPECT_EQ(primary->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DDERR_NOCLIPLIST);
    ASSERT_EQ(primary->SetClipper(nullptr), DD_OK);
    RECT r{0, 0, 4, 4};
    // Once the clipper is detached, the same blit with an explicit 4 x 4 rectangle succeeds.
    EXPECT_EQ(primary->Blt(&r, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    // The count is 0 here because SetClipper(nullptr) already gave back the surface's reference.
    EXPECT_EQ(clipper->Release(), 0u);
    src->Release();
    primary->Release();
}

TEST_F(DirectDrawLifetime, ReleasingTheObjectKillsItsSurfacesButNotTheirMemory)
{
    const DDPIXELFORMAT f = ddtest::Rgb32();
    IDirectDrawSurface* s = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, 16, 16, &f);
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    ASSERT_EQ(s->Unlock(nullptr), DD_OK);
    auto* memory = static_cast<uint8_t*>(d.lpSurface);
    // Video-memory surfaces start on a 4096-byte boundary; the pointer is kept so the memory can
    // be written after the object dies.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 4096, 0u); // page-aligned
    // The object reaches 0 even though a surface and a clipper are still alive, so neither holds a
    // reference on it; clearing dd keeps TearDown from releasing it again.
    EXPECT_EQ(dd->Release(), 0u);
    dd = nullptr;
    // Children of a dead object answer DDERR_INVALIDOBJECT.
    EXPECT_EQ(s->IsLost(), DDERR_INVALIDOBJECT);
    EXPECT_EQ(clipper->SetHWnd(0, nullptr), DDERR_INVALIDOBJECT);
    // A capture source may still write the memory (ASan would see otherwise).
    std::memset(memory, 0x5A, 16 * 16 * 4);
    EXPECT_EQ(clipper->Release(), 0u);
    // Releasing the surface gives its 1024 bytes back, which TearDown's live-byte check confirms.
    EXPECT_EQ(s->Release(), 0u);
}

TEST_F(DirectDrawLifetime, LostSurfacesRestoreWithAMarkerAndModeChangesNeedTheirMode)
{
    const DDPIXELFORMAT f = ddtest::Rgb32();
    IDirectDrawSurface* video = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, 4, 4, &f);
    IDirectDrawSurface* system = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 4, 4, &f);
    IDirectDrawSurface* primary = Primary();
    // Only the video-memory surface and the primary become lost; the system-memory surface does
    // not.
    uitest::loseSurfaces();
    EXPECT_EQ(video->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(primary->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(system->IsLost(), DD_OK);
    ASSERT_EQ(video->Restore(), DD_OK);
    {
        // A restored surface is filled with the marker pattern, so its first 32-bit pixel reads
        // 0xA5A5A5A5.
        ddtest::Locked l(video);
        EXPECT_EQ(l.Px32(0, 0), 0xA5A5A5A5u); // the restore marker
    }
    EXPECT_EQ(primary->Restore(), DD_OK);
    // A mode change loses them again; the primary was made in the old mode.
    ASSERT_TRUE(uitest::setDesktop("1280x1024x16"));
    EXPECT_EQ(primary->IsLost(), DDERR_SURFACELOST);
    // The primary cannot be restored while the desktop stays at 16 bits; TearDown sets it back to
    // 32 for later tests.
    EXPECT_EQ(primary->Restore(), DDERR_WRONGMODE);
    EXPECT_EQ(video->Restore(), DD_OK); // its format was asked for, not the desktop's
    EXPECT_EQ(system->IsLost(), DD_OK);
    primary->Release();
    video->Release();
    system->Release();
}

TEST_F(DirectDrawLifetime, ResultNamesAndValuesAreUnique)
{
    // Collects every value and name from the error table so that duplicates and the alias checks
    // below can be detected.
    std::set<HRESULT> values;
    std::set<std::string> names;
// Expanded once per entry of dd_errors.def: each entry must be a failure code (negative), use a
// value no earlier entry used, and map back to its own name through DirectDrawResultName.
#define QVL_DDERR(name, value, text)                                                                                   \
    EXPECT_LT(name, 0) << #name;                                                                                       \
    EXPECT_TRUE(values.insert(name).second) << #name;                                                                  \
    EXPECT_STREQ(DirectDrawResultName(name), #name);                                                                   \
    names.insert(#name);
#include "gdi/tables/dd_errors.def"
#undef QVL_DDERR
    // These codes must be absent from the table, since inserting them must still succeed; two of
    // them are shown below to equal the standard COM codes.
    for (HRESULT alias : {DDERR_GENERIC, DDERR_OUTOFMEMORY, DDERR_INVALIDPARAMS, DDERR_UNSUPPORTED, E_NOINTERFACE})
        EXPECT_TRUE(values.insert(alias).second) << DirectDrawResultName(alias);
    EXPECT_EQ(DDERR_OUTOFMEMORY, E_OUTOFMEMORY);
    EXPECT_EQ(DDERR_INVALIDPARAMS, E_INVALIDARG);
    EXPECT_STREQ(DirectDrawResultName(DD_OK), "DD_OK");
    // A value with no entry gives nullptr, so callers must check before printing it.
    EXPECT_EQ(DirectDrawResultName(0x12345), nullptr);
    // The names the toolkit's and the display library's message tables use.
    for (const char* n : {"DDERR_SURFACELOST", "DDERR_WRONGMODE", "DDERR_NOCOOPERATIVELEVELSET",
                          "DDERR_INVALIDSURFACETYPE", "DDERR_HWNDALREADYSET", "DDERR_NOCLIPPERATTACHED"})
        EXPECT_TRUE(names.count(n)) << n;
}

// Counters bumped by the primary-lock hooks; they are globals because the hook lambdas capture
// nothing.
int g_composed = 0, g_writtenBack = 0;

TEST_F(DirectDrawLifetime, LockingThePrimaryComposesAndWritesBack)
{
    g_composed = 0;
    g_writtenBack = 0;
    // The first hook runs when the primary is locked and the second when it is unlocked; both
    // counters are zeroed first because globals keep their values between tests.
    qvl::ddraw::SetPrimaryLockHooks({[] { ++g_composed; }, [] { ++g_writtenBack; }});
    IDirectDrawSurface* primary = Primary();
    const DDPIXELFORMAT f = ddtest::Rgb32();
    IDirectDrawSurface* plain = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 4, 4, &f);
    {
        ddtest::Locked screen(primary);
        EXPECT_EQ(g_composed, 1);
        EXPECT_EQ(g_writtenBack, 0);
        // The locked primary matches the 1280-pixel desktop width.
        EXPECT_EQ(screen.desc.dwWidth, 1280u);
        // Locking an ordinary surface runs neither hook; it is unlocked first when the block ends,
        // because locals are destroyed in reverse order.
        ddtest::Locked other(plain);
    }
    // Unlocking the primary ran the write-back hook once and did not compose again.
    EXPECT_EQ(g_composed, 1);
    EXPECT_EQ(g_writtenBack, 1);
    // The windowing layer's own hooks back, for the tests that follow.
    uitest::installWindowHooks();
    plain->Release();
    primary->Release();
}

} // namespace
