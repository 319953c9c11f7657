// DirectDraw: one display adapter over in-memory surfaces of the simulated
// screen. Interfaces are abstract classes of ours with one reference count
// per object; identifiers, records and results are declared here from the
// documented behaviour, values ours except the interface identifiers, which
// are the ones the toolkit's displays name.
//
// Deliberate extensions (documented where they apply): surface memory never
// moves from creation to the last Release; Blt converts between the known
// pixel formats (knob convert-blits = no refuses).
#pragma once

#include "winui_types.h"

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------
#define DD_OK S_OK

#define QVL_DDERR(name, value, text) static constexpr HRESULT name = (HRESULT)(value##u);
#include "../tables/dd_errors.def"
#undef QVL_DDERR
// The generic results are the platform's own.
#define DDERR_GENERIC E_FAIL
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_UNSUPPORTED E_NOTIMPL

// The name of a result ("DDERR_SURFACELOST"), or null for an unknown value.
QVL_PLAT_API const char* DirectDrawResultName(HRESULT result);

// ---------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID, IID;
typedef const IID& REFIID;

static constexpr IID IID_IDirectDraw4 = {0x9C59509A, 0x39BD, 0x11D1, {0x8C, 0x4A, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
static constexpr IID IID_IDirectDrawSurface = {
    0x6C14DB81, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
static constexpr IID IID_IDirectDrawSurface2 = {
    0x57805885, 0x6EEC, 0x11CF, {0x94, 0x41, 0xA8, 0x23, 0x03, 0xC1, 0x0E, 0x27}};
static constexpr IID IID_IDirectDrawSurface4 = {
    0x0B2B8630, 0xAD35, 0x11D0, {0x8E, 0xA6, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
// Ours: the base interfaces.
static constexpr IID IID_IDirectDraw = {0x51564C44, 0x0001, 0x0000, {0x51, 0x56, 0x4C, 0x44, 0x44, 0x52, 0x41, 0x57}};
static constexpr IID IID_IDirectDrawClipper = {
    0x51564C44, 0x0002, 0x0000, {0x51, 0x56, 0x4C, 0x44, 0x44, 0x52, 0x41, 0x57}};

// ---------------------------------------------------------------------------
// Records (each with a size field, checked: a wrong size is INVALIDPARAMS)
// ---------------------------------------------------------------------------
typedef struct _DDCOLORKEY {
    DWORD dwColorSpaceLowValue; // raw pixel values of the surface's format
    DWORD dwColorSpaceHighValue;
} DDCOLORKEY, *LPDDCOLORKEY;

#define DDPF_ALPHAPIXELS 0x00000001u
#define DDPF_FOURCC 0x00000004u
#define DDPF_PALETTEINDEXED4 0x00000008u
#define DDPF_PALETTEINDEXED8 0x00000020u
#define DDPF_RGB 0x00000040u
#define DDPF_LUMINANCE 0x00020000u

#define MAKEFOURCC(a, b, c, d)                                                                                         \
    ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))

// 32 bytes.
typedef struct _DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    union {
        DWORD dwRGBBitCount;
        DWORD dwYUVBitCount;
        DWORD dwLuminanceBitCount;
    };
    union {
        DWORD dwRBitMask;
        DWORD dwYBitMask;
        DWORD dwLuminanceBitMask;
    };
    union {
        DWORD dwGBitMask;
        DWORD dwUBitMask;
    };
    union {
        DWORD dwBBitMask;
        DWORD dwVBitMask;
    };
    DWORD dwRGBAlphaBitMask;
} DDPIXELFORMAT, *LPDDPIXELFORMAT;

#define DDSCAPS_BACKBUFFER 0x00000004u
#define DDSCAPS_COMPLEX 0x00000008u
#define DDSCAPS_FLIP 0x00000010u
#define DDSCAPS_FRONTBUFFER 0x00000020u
#define DDSCAPS_OFFSCREENPLAIN 0x00000040u
#define DDSCAPS_OVERLAY 0x00000080u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_SYSTEMMEMORY 0x00000800u
#define DDSCAPS_VIDEOMEMORY 0x00004000u
#define DDSCAPS_VISIBLE 0x00008000u

typedef struct _DDSCAPS {
    DWORD dwCaps;
} DDSCAPS, *LPDDSCAPS;

#define DDSD_CAPS 0x00000001u
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_BACKBUFFERCOUNT 0x00000020u
#define DDSD_LPSURFACE 0x00000800u
#define DDSD_PIXELFORMAT 0x00001000u
#define DDSD_CKDESTOVERLAY 0x00002000u
#define DDSD_CKSRCBLT 0x00010000u

typedef struct _DDSURFACEDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    LONG lPitch;
    DWORD dwBackBufferCount;
    LPVOID lpSurface;
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS ddsCaps;
} DDSURFACEDESC, *LPDDSURFACEDESC;
// IDirectDraw4 and IDirectDrawSurface4 take the same record.
typedef DDSURFACEDESC DDSURFACEDESC2;
typedef DDSURFACEDESC* LPDDSURFACEDESC2;

#define DDCAPS_BLT 0x00000040u
#define DDCAPS_BLTSTRETCH 0x00000200u
#define DDCAPS_COLORKEY 0x00400000u
#define DDCAPS_OVERLAY 0x00000800u
#define DDCAPS_OVERLAYSTRETCH 0x00004000u
#define DDCAPS_ALIGNBOUNDARYDEST 0x00000002u
#define DDCAPS_ALIGNSIZEDEST 0x00000004u
#define DDCAPS_ALIGNBOUNDARYSRC 0x00000008u
#define DDCAPS_ALIGNSIZESRC 0x00000010u
#define DDCAPS2_CANFLIPODDEVEN 0x00002000u
#define DDCKEYCAPS_DESTOVERLAY 0x00000100u
#define DDCKEYCAPS_SRCBLT 0x00000200u

typedef struct _DDCAPS {
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCKeyCaps;
    DWORD dwAlignBoundarySrc;
    DWORD dwAlignSizeSrc;
    DWORD dwAlignBoundaryDest;
    DWORD dwAlignSizeDest;
    DWORD dwMaxVisibleOverlays;
    DWORD dwCurrVisibleOverlays;
    DWORD dwVidMemTotal;
    DWORD dwVidMemFree;
} DDCAPS, *LPDDCAPS;

#define DDBLTFX_NOTEARING 0x00000008u
#define DDBLTFX_MIRRORLEFTRIGHT 0x00000002u
#define DDBLTFX_MIRRORUPDOWN 0x00000004u

typedef struct _DDBLTFX {
    DWORD dwSize;
    DWORD dwDDFX;
    DWORD dwFillColor; // a raw pixel value of the destination's format
    DDCOLORKEY ddckSrcColorkey;
} DDBLTFX, *LPDDBLTFX;

typedef struct _DDOVERLAYFX {
    DWORD dwSize;
    DDCOLORKEY dckDestColorkey;
    DDCOLORKEY dckSrcColorkey;
} DDOVERLAYFX, *LPDDOVERLAYFX;

// Cooperative levels
#define DDSCL_FULLSCREEN 0x00000001u
#define DDSCL_NORMAL 0x00000008u
#define DDSCL_EXCLUSIVE 0x00000010u
#define DDSCL_NOWINDOWCHANGES 0x00000004u

// Lock, Blt, Flip, UpdateOverlay, colour keys
#define DDLOCK_WAIT 0x00000001u
#define DDLOCK_READONLY 0x00000010u
#define DDLOCK_WRITEONLY 0x00000020u
#define DDBLT_COLORFILL 0x00000400u
#define DDBLT_DDFX 0x00000800u
#define DDBLT_KEYSRC 0x00008000u
#define DDBLT_WAIT 0x01000000u
#define DDFLIP_WAIT 0x00000001u
#define DDFLIP_EVEN 0x00000002u
#define DDFLIP_ODD 0x00000004u
#define DDOVER_HIDE 0x00000200u
#define DDOVER_KEYDEST 0x00000400u
#define DDOVER_SHOW 0x00004000u
#define DDOVER_BOB 0x00200000u
#define DDCKEY_DESTOVERLAY 0x00000004u
#define DDCKEY_SRCBLT 0x00000008u

// ---------------------------------------------------------------------------
// Interfaces: one reference count per object, shared by its interfaces.
// ---------------------------------------------------------------------------
struct IDirectDrawUnknown {
    // Compares whole identifiers; adds a reference. Unknown: E_NOINTERFACE, null.
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    // Returns the new count.
    virtual ULONG Release() = 0;

protected:
    ~IDirectDrawUnknown() = default;
};

struct IDirectDrawClipper : IDirectDrawUnknown {
    // A live window; a blit through the clipper lands in that window's client area.
    virtual HRESULT SetHWnd(DWORD flags, HWND window) = 0;
    virtual HRESULT GetHWnd(HWND* window) = 0;

protected:
    ~IDirectDrawClipper() = default;
};
typedef IDirectDrawClipper* LPDIRECTDRAWCLIPPER;

struct IDirectDrawSurface : IDirectDrawUnknown {
    // DDBLT_COLORFILL, DDBLT_KEYSRC, DDBLT_DDFX (NOTEARING; mirroring refused);
    // stretch when sizes differ; conversion between known formats. Null
    // rectangles mean the whole surface.
    virtual HRESULT Blt(LPRECT dst, IDirectDrawSurface* src, LPRECT srcRect, DWORD flags, LPDDBLTFX fx) = 0;
    // Rotates a flip chain's blocks; addresses never change.
    virtual HRESULT Flip(IDirectDrawSurface* target, DWORD flags) = 0;
    // DDSCAPS_BACKBUFFER of a flip chain; adds a reference.
    virtual HRESULT GetAttachedSurface(LPDDSCAPS caps, IDirectDrawSurface** out) = 0;
    virtual HRESULT GetColorKey(DWORD flags, LPDDCOLORKEY key) = 0;
    // A DC over the surface (RGB formats); one lock or DC at a time.
    virtual HRESULT GetDC(HDC* dc) = 0;
    virtual HRESULT GetPixelFormat(LPDDPIXELFORMAT format) = 0;
    // Caps as allocated: video or system memory.
    virtual HRESULT GetSurfaceDesc(LPDDSURFACEDESC desc) = 0;
    virtual HRESULT IsLost() = 0;
    // The memory and pitch; the memory stays where it is after Unlock.
    virtual HRESULT Lock(LPRECT rect, LPDDSURFACEDESC desc, DWORD flags, HANDLE event) = 0;
    virtual HRESULT ReleaseDC(HDC dc) = 0;
    virtual HRESULT Restore() = 0;
    // Holds the clipper; null detaches.
    virtual HRESULT SetClipper(IDirectDrawClipper* clipper) = 0;
    virtual HRESULT SetColorKey(DWORD flags, LPDDCOLORKEY key) = 0;
    virtual HRESULT Unlock(LPVOID rect) = 0;
    virtual HRESULT UpdateOverlay(LPRECT srcRect, IDirectDrawSurface* dst, LPRECT dstRect, DWORD flags,
                                  LPDDOVERLAYFX fx) = 0;

protected:
    ~IDirectDrawSurface() = default;
};
typedef IDirectDrawSurface* LPDIRECTDRAWSURFACE;

struct IDirectDrawSurface2 : IDirectDrawSurface {
    // Counted; PageUnlock without PageLock: DDERR_NOTPAGELOCKED.
    virtual HRESULT PageLock(DWORD flags) = 0;
    virtual HRESULT PageUnlock(DWORD flags) = 0;

protected:
    ~IDirectDrawSurface2() = default;
};

struct IDirectDrawSurface4 : IDirectDrawSurface2 {
    // Client-memory surfaces only (else DDERR_INVALIDSURFACETYPE).
    virtual HRESULT SetSurfaceDesc(LPDDSURFACEDESC2 desc, DWORD flags) = 0;

protected:
    ~IDirectDrawSurface4() = default;
};

struct IDirectDraw : IDirectDrawUnknown {
    virtual HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** out, void* outer) = 0;
    // Client memory (DDSD_LPSURFACE, DDSD_PITCH) needs the IDirectDraw4 interface.
    virtual HRESULT CreateSurface(LPDDSURFACEDESC desc, IDirectDrawSurface** out, void* outer) = 0;
    virtual HRESULT GetCaps(LPDDCAPS driver, LPDDCAPS emulation) = 0;
    // From the platform clock and the refresh; in the blank
    // DDERR_VERTICALBLANKINPROGRESS.
    virtual HRESULT GetScanLine(LPDWORD line) = 0;
    // DDSCL_NORMAL (with DDSCL_NOWINDOWCHANGES); exclusive levels: DDERR_UNSUPPORTED.
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;

protected:
    ~IDirectDraw() = default;
};
typedef IDirectDraw* LPDIRECTDRAW;

struct IDirectDraw4 : IDirectDraw {
protected:
    ~IDirectDraw4() = default;
};

// guid null: the default driver. Knob hardware = no: DDERR_NODIRECTDRAWHW.
QVL_PLAT_API HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** out, void* outer);
