// GDI: objects, device contexts, regions, bitmaps and DIBs, blits,
// palettes, fonts and text, device capabilities and printing.
//
// Everything draws into in-memory pixel targets: memory bitmaps, window
// buffers, the screen and printer pages. Values are our own unless a record
// is shared with files (the DIB headers are the BMP file's records).
#pragma once

#include "winui_types.h"

// ---------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------
#define GDI_ERROR 0xFFFFFFFFu
#define HGDI_ERROR ((HANDLE)(LONG_PTR)-1)

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

// Stock objects
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define ANSI_FIXED_FONT 11
#define SYSTEM_FONT 13
#define DEFAULT_PALETTE 15
#define DEFAULT_GUI_FONT 17

QVL_PLAT_API HGDIOBJ GetStockObject(int index);
// Stock objects are never deleted (TRUE); an object selected into a DC is
// refused (FALSE) and stays alive.
QVL_PLAT_API BOOL DeleteObject(HGDIOBJ object);
// Returns the previous object of the same kind (for a region: the clip type).
// A bitmap goes into one memory DC at a time.
QVL_PLAT_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
QVL_PLAT_API int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
QVL_PLAT_API DWORD GetObjectType(HGDIOBJ object);
#define GetObject GetObjectA

QVL_PLAT_API HBRUSH CreateSolidBrush(COLORREF colour);

// ---------------------------------------------------------------------------
// Device contexts
// ---------------------------------------------------------------------------
// A memory DC holds a 1x1 monochrome bitmap until a bitmap is selected.
QVL_PLAT_API HDC CreateCompatibleDC(HDC dc);
QVL_PLAT_API BOOL DeleteDC(HDC dc);
// Printer pages: CreateDCA("PAGE", printerName, NULL, NULL) makes a 24-bit
// page DC for a printer of the machine file ([printer NAME]; an unknown name
// or null gives the default page, 2480x3508 at 300 dpi).
QVL_PLAT_API HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void* initData);
#define CreateDC CreateDCA
QVL_PLAT_API int SaveDC(HDC dc);
// A negative level counts back from the newest saved state.
QVL_PLAT_API BOOL RestoreDC(HDC dc, int savedLevel);

QVL_PLAT_API BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous);
QVL_PLAT_API BOOL GetViewportOrgEx(HDC dc, LPPOINT origin);

// Clip results
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_ERROR ERROR

// The clip region is the target's bounds, the paint region and the
// application's clip; the application's part is given in logical units and
// kept in device units.
QVL_PLAT_API int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
QVL_PLAT_API int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
QVL_PLAT_API int SelectClipRgn(HDC dc, HRGN region);
QVL_PLAT_API int GetClipBox(HDC dc, LPRECT box);
QVL_PLAT_API BOOL RectVisible(HDC dc, const RECT* rect);

// Bounds accumulation
#define DCB_RESET 0x0001
#define DCB_ACCUMULATE 0x0002
#define DCB_SET (DCB_RESET | DCB_ACCUMULATE)
#define DCB_ENABLE 0x0004
#define DCB_DISABLE 0x0008
QVL_PLAT_API UINT SetBoundsRect(HDC dc, const RECT* rect, UINT flags);
// DCB_SET when something was drawn since the last reset, else DCB_RESET;
// flags DCB_RESET clears the rectangle after reading it.
QVL_PLAT_API UINT GetBoundsRect(HDC dc, LPRECT rect, UINT flags);

// Attributes
#define CLR_INVALID 0xFFFFFFFFu
#define TRANSPARENT 1
#define OPAQUE 2

#define TA_NOUPDATECP 0
#define TA_LEFT 0
#define TA_TOP 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_BOTTOM 8
#define TA_BASELINE 24

#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4

QVL_PLAT_API COLORREF SetTextColor(HDC dc, COLORREF colour);
QVL_PLAT_API COLORREF GetTextColor(HDC dc);
QVL_PLAT_API COLORREF SetBkColor(HDC dc, COLORREF colour);
QVL_PLAT_API COLORREF GetBkColor(HDC dc);
QVL_PLAT_API int SetBkMode(HDC dc, int mode);
QVL_PLAT_API int GetBkMode(HDC dc);
QVL_PLAT_API UINT SetTextAlign(HDC dc, UINT align);
QVL_PLAT_API UINT GetTextAlign(HDC dc);
// Every stretch mode draws nearest neighbour; the mode is recorded.
QVL_PLAT_API int SetStretchBltMode(HDC dc, int mode);
QVL_PLAT_API int GetStretchBltMode(HDC dc);

// ---------------------------------------------------------------------------
// Regions: lists of disjoint rectangles
// ---------------------------------------------------------------------------
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

QVL_PLAT_API HRGN CreateRectRgn(int left, int top, int right, int bottom);
QVL_PLAT_API HRGN CreateRectRgnIndirect(const RECT* rect);
QVL_PLAT_API BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);
QVL_PLAT_API int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode);
QVL_PLAT_API int OffsetRgn(HRGN region, int dx, int dy);
QVL_PLAT_API int GetRgnBox(HRGN region, LPRECT box);
QVL_PLAT_API BOOL PtInRegion(HRGN region, int x, int y);
QVL_PLAT_API BOOL RectInRegion(HRGN region, const RECT* rect);
QVL_PLAT_API BOOL EqualRgn(HRGN a, HRGN b);

// ---------------------------------------------------------------------------
// Bitmaps and DIBs
// ---------------------------------------------------------------------------
typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes; // rows padded to 2 bytes
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

// The records of the BMP file.
#define BI_RGB 0
#define BI_BITFIELDS 3

#pragma pack(push, 2)
typedef struct tagBITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
} BITMAPFILEHEADER;
#pragma pack(pop)

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize; // 40
    LONG biWidth;
    LONG biHeight; // negative: top-down rows
    WORD biPlanes;
    WORD biBitCount; // 1, 4, 8, 16, 24 or 32
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

// The colour table follows the header: entries for 1, 4 and 8 bits (biClrUsed
// of them, or all), three DWORD masks for BI_BITFIELDS.
typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1
#define CBM_INIT 0x04

// A device-dependent bitmap: the device's format (or 1-bit monochrome), top-
// down rows padded to 2 bytes.
QVL_PLAT_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// The DC's format; 1-bit for a memory DC that still holds its initial bitmap.
QVL_PLAT_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
QVL_PLAT_API HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                                    const BITMAPINFO* info, UINT usage);
// Both copy min(count, bitmap size) bytes and return the count copied.
QVL_PLAT_API LONG GetBitmapBits(HBITMAP bitmap, LONG count, LPVOID bits);
QVL_PLAT_API LONG SetBitmapBits(HBITMAP bitmap, DWORD count, const void* bits);

// ---------------------------------------------------------------------------
// Blits and fills
// ---------------------------------------------------------------------------
// Only SRCCOPY and PATCOPY are drawn; any other operation fails.
#define SRCCOPY 0x00000001u
#define PATCOPY 0x00000002u

QVL_PLAT_API BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
// Nearest neighbour for every stretch mode; negative extents are refused.
QVL_PLAT_API BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                             int srcHeight, DWORD rop);
// DIB coordinates (origin at the bottom-left of a bottom-up DIB); the bits
// hold scan lines startScan .. startScan + scanLines - 1. Returns the lines
// drawn, 0 on failure.
QVL_PLAT_API int SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int srcX, int srcY, UINT startScan,
                                   UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage);
// Returns the lines copied; failure is 0 or GDI_ERROR.
QVL_PLAT_API int StretchDIBits(HDC dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                               int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
QVL_PLAT_API BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
QVL_PLAT_API COLORREF GetPixel(HDC dc, int x, int y);
QVL_PLAT_API COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);

// System colours: a brush of COLOR_x + 1 paints with GetSysColor(COLOR_x).
#define QVL_SYSCOLOUR(name, index, r, g, b) name = index,
enum {
#include "../tables/syscolours.def"
    COLOR_COUNT_
};
#undef QVL_SYSCOLOUR
QVL_PLAT_API DWORD GetSysColor(int index);
QVL_PLAT_API HBRUSH GetSysColorBrush(int index);

QVL_PLAT_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
QVL_PLAT_API int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);

#define BDR_RAISEDOUTER 0x0001
#define BDR_SUNKENOUTER 0x0002
#define BDR_RAISEDINNER 0x0004
#define BDR_SUNKENINNER 0x0008
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define EDGE_BUMP (BDR_RAISEDOUTER | BDR_SUNKENINNER)
#define BF_LEFT 0x0001
#define BF_TOP 0x0002
#define BF_RIGHT 0x0004
#define BF_BOTTOM 0x0008
#define BF_RECT (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM)
#define BF_ADJUST 0x2000
// Our controls' frames: one line per edge part in the 3-D system colours.
QVL_PLAT_API BOOL DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags);

// ---------------------------------------------------------------------------
// Palettes
// ---------------------------------------------------------------------------
typedef struct tagPALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
} PALETTEENTRY, *PPALETTEENTRY, *LPPALETTEENTRY;

typedef struct tagLOGPALETTE {
    WORD palVersion; // 0x300
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
} LOGPALETTE, *PLOGPALETTE, *LPLOGPALETTE;

#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04
// A COLORREF naming an entry of the DC's logical palette.
#define PALETTEINDEX(i) ((COLORREF)(0x01000000u | (DWORD)(WORD)(i)))

// At most 256 entries, version 0x300.
QVL_PLAT_API HPALETTE CreatePalette(const LOGPALETTE* palette);
QVL_PLAT_API HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
// Returns the number of system entries that changed (0 in the background),
// GDI_ERROR on failure. On a palette desktop a foreground realisation writes
// logical entry i into system entry i for i in 10..245; when that changes
// the system palette every top-level window hears of it.
QVL_PLAT_API UINT RealizePalette(HDC dc);
QVL_PLAT_API BOOL UnrealizeObject(HGDIOBJ object);
// Remaps the window's pixels from the previous system palette to the current.
QVL_PLAT_API BOOL UpdateColors(HDC dc);
QVL_PLAT_API UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, LPPALETTEENTRY entries);
QVL_PLAT_API UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, LPPALETTEENTRY entries);
QVL_PLAT_API UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour);

// ---------------------------------------------------------------------------
// Fonts and text: built-in fixed-pitch glyphs in a 6x12 cell, scaled by an
// integer factor max(1, round(|height| / 12)).
// ---------------------------------------------------------------------------
#define LF_FACESIZE 32
typedef struct tagLOGFONTA {
    LONG lfHeight; // negative: character height
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA, *PLOGFONTA, *LPLOGFONTA;
typedef LOGFONTA LOGFONT;

#define FW_DONTCARE 0
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50

typedef struct tagTEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICA, *LPTEXTMETRICA;
typedef TEXTMETRICA TEXTMETRIC;

QVL_PLAT_API HFONT CreateFontIndirectA(const LOGFONTA* font);
#define CreateFontIndirect CreateFontIndirectA
// Text alignment chooses which point of the text box (x, y) names; OPAQUE
// fills the cells in the background colour first.
QVL_PLAT_API BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count);
#define TextOut TextOutA

#define DT_TOP 0x0000
#define DT_LEFT 0x0000
#define DT_CENTER 0x0001
#define DT_RIGHT 0x0002
#define DT_VCENTER 0x0004
#define DT_BOTTOM 0x0008
#define DT_SINGLELINE 0x0020
#define DT_CALCRECT 0x0400
#define DT_NOPREFIX 0x0800
// Returns the text height; DT_CALCRECT only measures (the rectangle's right
// and bottom grow or shrink to the text).
QVL_PLAT_API int DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format);
#define DrawText DrawTextA
QVL_PLAT_API BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size);
#define GetTextExtentPoint32 GetTextExtentPoint32A
QVL_PLAT_API BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics);
#define GetTextMetrics GetTextMetricsA

// ---------------------------------------------------------------------------
// Device capabilities
// ---------------------------------------------------------------------------
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define VREFRESH 116

#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2

#define RC_BITBLT 0x0001
#define RC_PALETTE 0x0100
#define RC_DI_BITMAP 0x0080
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000

// A memory DC answers for its bitmap; a page DC for its printer.
QVL_PLAT_API int GetDeviceCaps(HDC dc, int index);

// ---------------------------------------------------------------------------
// Printing: a page DC renders into a page bitmap; EndPage writes
// page-NNN.png into the printer's spool folder.
// ---------------------------------------------------------------------------
typedef struct _DOCINFOA {
    int cbSize;
    LPCSTR lpszDocName;
    LPCSTR lpszOutput;
    LPCSTR lpszDatatype;
    DWORD fwType;
} DOCINFOA, *LPDOCINFOA;
typedef DOCINFOA DOCINFO;

// Return the job number (above 0), or SP_ERROR.
#define SP_ERROR (-1)
QVL_PLAT_API int StartDocA(HDC dc, const DOCINFOA* info);
#define StartDoc StartDocA
QVL_PLAT_API int StartPage(HDC dc);
QVL_PLAT_API int EndPage(HDC dc);
QVL_PLAT_API int EndDoc(HDC dc);

// Aliases of system colours.
#define COLOR_DESKTOP COLOR_BACKGROUND
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
