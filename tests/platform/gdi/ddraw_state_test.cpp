// Every surface call in each state of a surface, as one table.
#include "ddraw_test_util.h"

#include "platform_clock.h"

#include <functional>
#include <vector>

using ddtest::DirectDrawTest;

namespace {

// kStates counts the states and sizes each Call's expected row, so a new state must go before it
// and get a name at the same position in kStateNames.
enum State { Fresh, Locked, DcOut, Lost, Dead, Client, kStates };
// Indexed by State; used only in failure messages.
const char* const kStateNames[] = {"fresh", "locked", "DC out", "lost", "dead object", "client memory"};

// One row of the table: a surface call and the result it must give in each State, indexed by the
// enum's values.
struct Call {
    const char* name;
    // Receives a surface already put in its state; a call that changes the state on success must
    // undo that change so the surface can still be released.
    std::function<HRESULT(IDirectDrawSurface*)> call;
    HRESULT expected[kStates];
};

class DirectDrawState : public DirectDrawTest {
protected:
    // Makes a surface in a state; undo returns it to a state it can be released in.
    IDirectDrawSurface* Enter(State state, std::function<void()>& undo)
    {
        // The default undo does nothing, for states that need no cleanup.
        undo = [] {};
        // Client surfaces wrap the fixture's own buffer: 4 pixels of 4 bytes give the pitch of 16.
        if (state == Client) {
            DDSURFACEDESC d = ddtest::Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 4, 4);
            d.dwFlags |= DDSD_LPSURFACE | DDSD_PITCH | DDSD_PIXELFORMAT;
            d.ddpfPixelFormat = ddtest::Rgb32();
            d.lpSurface = client_;
            d.lPitch = 16;
            IDirectDrawSurface* s = nullptr;
            EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), DD_OK);
            return s;
        }
        // loseSurfaces does not lose system memory, so the lost state needs a video-memory
        // surface; every other state uses system memory.
        const DWORD memory = state == Lost ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY;
        const DDPIXELFORMAT f = ddtest::Rgb32();
        IDirectDrawSurface* s = Make(DDSCAPS_OFFSCREENPLAIN | memory, 4, 4, &f);
        if (state == Locked) {
            DDSURFACEDESC d{};
            d.dwSize = sizeof d;
            EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
            // Undo unlocks so the surface is no longer busy when it is released.
            undo = [s] { s->Unlock(nullptr); };
        } else if (state == DcOut) {
            HDC dc = nullptr;
            EXPECT_EQ(s->GetDC(&dc), DD_OK);
            undo = [s, dc] { s->ReleaseDC(dc); };
        } else if (state == Lost) {
            // The surface is left lost; the test expects Release to work on it as it is.
            uitest::loseSurfaces();
        } else if (state == Dead) {
            // Ends the object while the surface is still held, leaving that surface dead; clearing
            // dd tells the loop to build a new object and stops TearDown from releasing it twice.
            EXPECT_EQ(dd->Release(), 0u);
            dd = nullptr;
        }
        return s;
    }
    // Pixel memory for client surfaces: 16 words for 4 x 4 pixels at 32 bits. As a member, it
    // outlives every surface made from it within a test.
    uint32_t client_[16] = {};
};

TEST_F(DirectDrawState, EveryCallInEveryState)
{
    // Short names keep each expected row readable in the table below.
    const HRESULT OK = DD_OK, BUSY = DDERR_SURFACEBUSY, LOST = DDERR_SURFACELOST, DEAD = DDERR_INVALIDOBJECT;
    const std::vector<Call> calls = {
        {"Lock",
         [](IDirectDrawSurface* s) {
             DDSURFACEDESC d{};
             d.dwSize = sizeof d;
             const HRESULT r = s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr);
             // Unlocks straight after a successful Lock so the surface leaves the call in the
             // state it entered with.
             if (r == DD_OK) s->Unlock(nullptr);
             return r;
         },
         {OK, BUSY, BUSY, LOST, DEAD, OK}},
        {"Unlock",
         [](IDirectDrawSurface* s) { return s->Unlock(nullptr); },
         {DDERR_NOTLOCKED, OK, DDERR_NOTLOCKED, DDERR_NOTLOCKED, DEAD, DDERR_NOTLOCKED}},
        {"GetDC",
         [](IDirectDrawSurface* s) {
             HDC dc = nullptr;
             const HRESULT r = s->GetDC(&dc);
             if (r == DD_OK) s->ReleaseDC(dc);
             return r;
         },
         {OK, BUSY, BUSY, LOST, DEAD, OK}},
        {"Blt colour fill",
         [](IDirectDrawSurface* s) {
             DDBLTFX fx{};
             fx.dwSize = sizeof fx;
             fx.dwFillColor = 0x123456;
             // A null destination rect fills the whole surface; a colour fill needs no source
             // surface.
             return s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
         },
         {OK, BUSY, BUSY, LOST, DEAD, OK}},
        {"IsLost", [](IDirectDrawSurface* s) { return s->IsLost(); }, {OK, OK, OK, LOST, DEAD, OK}},
        {"Restore", [](IDirectDrawSurface* s) { return s->Restore(); }, {OK, OK, OK, OK, DEAD, OK}},
        {"Flip",
         [](IDirectDrawSurface* s) { return s->Flip(nullptr, DDFLIP_WAIT); },
         {DDERR_NOTFLIPPABLE, BUSY, BUSY, LOST, DEAD, DDERR_NOTFLIPPABLE}},
        {"PageUnlock without PageLock",
         [](IDirectDrawSurface* s) { return static_cast<IDirectDrawSurface2*>(s)->PageUnlock(0); },
         {DDERR_NOTPAGELOCKED, DDERR_NOTPAGELOCKED, DDERR_NOTPAGELOCKED, DDERR_NOTPAGELOCKED, DEAD,
          DDERR_NOTPAGELOCKED}},
        {"GetColorKey without a key",
         [](IDirectDrawSurface* s) {
             DDCOLORKEY key{};
             // No colour key was ever set, so every live state answers DDERR_NOCOLORKEY.
             return s->GetColorKey(DDCKEY_SRCBLT, &key);
         },
         {DDERR_NOCOLORKEY, DDERR_NOCOLORKEY, DDERR_NOCOLORKEY, DDERR_NOCOLORKEY, DEAD, DDERR_NOCOLORKEY}},
        {"SetSurfaceDesc",
         [](IDirectDrawSurface* s) {
             // Static so the buffer stays valid after the lambda returns, because the
             // client-memory surface is repointed at it and is released only afterwards.
             static uint32_t other[16];
             DDSURFACEDESC d{};
             d.dwSize = sizeof d;
             d.dwFlags = DDSD_LPSURFACE;
             d.lpSurface = other;
             // Replacing the pixel pointer is accepted only for surfaces made on client memory;
             // surfaces that own their memory give DDERR_INVALIDSURFACETYPE.
             return static_cast<IDirectDrawSurface4*>(s)->SetSurfaceDesc(&d, 0);
         },
         {DDERR_INVALIDSURFACETYPE, BUSY, BUSY, LOST, DEAD, OK}},
    };
    // Every (call, state) pair runs on a newly made surface, so one case cannot leave state behind
    // for the next.
    for (const Call& c : calls)
        for (int state = 0; state < kStates; ++state) {
            // The dead state released the object, so a new one is made before going on; SetUp also
            // re-reads the leak baselines.
            if (dd == nullptr) SetUp();
            std::function<void()> undo;
            IDirectDrawSurface* s = Enter(static_cast<State>(state), undo);
            // ASSERT ends the whole test here, because the call below would dereference null.
            ASSERT_NE(s, nullptr);
            const HRESULT r = c.call(s);
            // The message names the call, the state and the result, with ? for a value the table
            // lacks.
            EXPECT_EQ(r, c.expected[state])
                << c.name << " on a " << kStateNames[state]
                << " surface: " << (DirectDrawResultName(r) ? DirectDrawResultName(r) : "?");
            // Undo runs before Release, and every case must drop to 0 references, so no call may
            // leave an extra reference behind.
            undo();
            EXPECT_EQ(s->Release(), 0u);
        }
}

TEST_F(DirectDrawState, RecordsWithAWrongSizeAreRefused)
{
    const DDPIXELFORMAT f = ddtest::Rgb32();
    IDirectDrawSurface* s = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 4, 4, &f);
    DDSURFACEDESC d{};
    // Four bytes short is enough: the size field must match the record exactly, both for reads and
    // for Lock.
    d.dwSize = sizeof d - 4;
    EXPECT_EQ(s->GetSurfaceDesc(&d), DDERR_INVALIDPARAMS);
    EXPECT_EQ(s->Lock(nullptr, &d, 0, nullptr), DDERR_INVALIDPARAMS);
    DDPIXELFORMAT pf{};
    // DDPIXELFORMAT is 32 bytes, so 31 is one short.
    pf.dwSize = 31;
    EXPECT_EQ(s->GetPixelFormat(&pf), DDERR_INVALIDPARAMS);
    DDBLTFX fx{};
    fx.dwSize = 1;
    EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_INVALIDPARAMS);
    DDCAPS caps{};
    // A size that is too large is refused as well as one that is too small.
    caps.dwSize = sizeof caps + 1;
    EXPECT_EQ(dd->GetCaps(&caps, nullptr), DDERR_INVALIDPARAMS);
    DDSURFACEDESC create = ddtest::Desc(DDSCAPS_OFFSCREENPLAIN, 4, 4);
    create.dwSize = 12;
    IDirectDrawSurface* none = nullptr;
    EXPECT_EQ(dd->CreateSurface(&create, &none, nullptr), DDERR_INVALIDPARAMS);
    // A refused create leaves the out pointer null.
    EXPECT_EQ(none, nullptr);
    s->Release();
}

TEST_F(DirectDrawState, CreationRules)
{
    // A new object with no cooperative level set refuses to make surfaces or clippers.
    IDirectDraw* fresh = nullptr;
    ASSERT_EQ(DirectDrawCreate(nullptr, &fresh, nullptr), DD_OK);
    DDSURFACEDESC d = ddtest::Desc(DDSCAPS_OFFSCREENPLAIN, 4, 4);
    IDirectDrawSurface* s = nullptr;
    EXPECT_EQ(fresh->CreateSurface(&d, &s, nullptr), DDERR_NOCOOPERATIVELEVELSET);
    IDirectDrawClipper* c = nullptr;
    EXPECT_EQ(fresh->CreateClipper(0, &c, nullptr), DDERR_NOCOOPERATIVELEVELSET);
    // Exclusive full-screen with a null window is refused with DDERR_UNSUPPORTED.
    EXPECT_EQ(fresh->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DDERR_UNSUPPORTED);
    fresh->Release();

    GUID someDriver{1, 2, 3, {4}};
    IDirectDraw* other = nullptr;
    // Only a null GUID, meaning the default driver, is accepted.
    EXPECT_EQ(DirectDrawCreate(&someDriver, &other, nullptr), DDERR_INVALIDDIRECTDRAWGUID);
    uitest::setKnob("hardware", "no");
    // With the hardware knob set to no, creation reports that there is no DirectDraw hardware; the
    // knob is emptied before the next call.
    EXPECT_EQ(DirectDrawCreate(nullptr, &other, nullptr), DDERR_NODIRECTDRAWHW);
    uitest::setKnob("hardware", "");
    // Makes DirectDrawCreate fail with DDERR_GENERIC; the refused call must still write null to
    // the out pointer.
    uitest::failCall("DirectDrawCreate", 1, DDERR_GENERIC);
    EXPECT_EQ(DirectDrawCreate(nullptr, &other, nullptr), DDERR_GENERIC);
    EXPECT_EQ(other, nullptr);

    // One primary per object; a new one once it is gone.
    IDirectDrawSurface* primary = Primary();
    DDSURFACEDESC p{};
    p.dwSize = sizeof p;
    p.dwFlags = DDSD_CAPS;
    p.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    // The same request that Primary() makes is refused because the first primary is still held.
    EXPECT_EQ(dd->CreateSurface(&p, &s, nullptr), DDERR_PRIMARYSURFACEALREADYEXISTS);
    primary->Release();
    primary = Primary();
    primary->Release();

    // Unknown formats, odd YUY2 widths, client pitches below the row.
    const DDPIXELFORMAT odd = ddtest::Rgb(16, 0xF000, 0x0F00, 0x00F0);
    // 4-4-4 masks in 16 bits match no known format.
    d = ddtest::Desc(DDSCAPS_OFFSCREENPLAIN, 4, 4, &odd);
    EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), DDERR_INVALIDPIXELFORMAT);
    const DDPIXELFORMAT yuy2 = ddtest::Yuy2();
    // YUY2 stores pixels in pairs, so an odd width of 3 is refused.
    d = ddtest::Desc(DDSCAPS_OFFSCREENPLAIN, 3, 4, &yuy2);
    EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), DDERR_INVALIDPARAMS);
    uint32_t memory[16];
    d = ddtest::Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 4, 4);
    d.dwFlags |= DDSD_LPSURFACE | DDSD_PITCH;
    d.lpSurface = memory;
    // A row of 4 pixels at 32 bits needs 16 bytes, so a pitch of 15 is too small.
    d.lPitch = 15;
    EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), DDERR_INVALIDPARAMS);
    // Past 256 MiB a surface: out of memory, nothing allocated.
    const DDPIXELFORMAT f32 = ddtest::Rgb32();
    // 16384 x 16384 x 4 bytes is 1 GiB, four times the limit.
    d = ddtest::Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 16384, 16384, &f32);
    EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), DDERR_OUTOFMEMORY);
}

TEST_F(DirectDrawState, VideoMemoryBudgetAndPitches)
{
    // Limits video memory to 70000 bytes.
    uitest::setKnob("video-memory", "70000");
    const DDPIXELFORMAT f = ddtest::Rgb32();
    // 100 x 100 x 4 = 40000 bytes (pitch 400 is a multiple of 64? no: 448).
    IDirectDrawSurface* video = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, 100, 100, &f);
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    ASSERT_EQ(video->GetSurfaceDesc(&d), DD_OK);
    // Video rows are padded to a multiple of 64 bytes: 400 rounds up to 448, so this surface uses
    // 44800 bytes.
    EXPECT_EQ(d.lPitch, 448);
    EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY);
    DDSURFACEDESC more = ddtest::Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, 100, 100, &f);
    IDirectDrawSurface* none = nullptr;
    // A second surface would bring the total to 89600, past 70000, so an explicit video-memory
    // request fails.
    EXPECT_EQ(dd->CreateSurface(&more, &none, nullptr), DDERR_OUTOFVIDEOMEMORY);
    // Without a memory request it falls back to system memory.
    IDirectDrawSurface* fallback = Make(DDSCAPS_OFFSCREENPLAIN, 100, 100, &f);
    ASSERT_EQ(fallback->GetSurfaceDesc(&d), DD_OK);
    EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
    // System memory keeps the unpadded pitch: 100 pixels x 4 bytes.
    EXPECT_EQ(d.lPitch, 400);
    fallback->Release();
    video->Release();
}

TEST_F(DirectDrawState, ScanLineFollowsThePlatformClock)
{
    // 1024 visible lines and 45 blank ones, 60 frames a second: line
    // t * 60 * 1069 / 1000 modulo 1069 at t milliseconds.
    QvlClockUseManual(0);
    struct Case {
        DWORD advance;
        DWORD line;
        HRESULT result;
    } cases[] = {{0, 0, DD_OK}, {8, 513, DD_OK}, {8, 1026, DDERR_VERTICALBLANKINPROGRESS}, {1, 21, DD_OK}};
    for (const Case& c : cases) {
        QvlClockAdvance(c.advance);
        // A value that no case expects, so a call that leaves the line unwritten fails.
        DWORD line = 12345;
        EXPECT_EQ(dd->GetScanLine(&line), c.result) << QvlClockNowMs();
        EXPECT_EQ(line, c.line) << QvlClockNowMs();
    }
    // Back to the real clock so later tests do not run on the manual one.
    QvlClockUseReal();
}

} // namespace
