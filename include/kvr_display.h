/* The toolkit's display layer: a video stream that a capture source writes
 * straight into DirectDraw surface memory, shown in a window through a
 * hardware overlay or an off-screen surface blitted into the window, with
 * graphics drawn over it through a colour key.
 *
 * Every export returns 0 or a code 0x40000000 | site << 8 | kind: kind 1 a
 * bad argument or display, 2 a resource or system call failed, 3 a
 * DirectDraw operation failed while running. Nothing is reported.
 */
#ifndef KVR_DISPLAY_H
#define KVR_DISPLAY_H

#include <stdint.h>

#if defined(__cplusplus)
#define KVR_EXTERN_C extern "C"
#else
#define KVR_EXTERN_C extern
#endif
#if defined(__GNUC__)
#define KVR_API KVR_EXTERN_C __attribute__((visibility("default")))
#else
#define KVR_API KVR_EXTERN_C
#endif

/* A display, opaque to the caller. */
typedef struct tKVR_Display tKVR_Display;

/* One pixel format a capture source can deliver, best first in a list. */
typedef struct tKVR_DisplayFormat {
    uint32_t fourcc;     /* 0 for none */
    uint32_t bits;       /* bits per pixel */
    uint32_t red_mask;   /* or Y */
    uint32_t green_mask; /* or U */
    uint32_t blue_mask;  /* or V */
} tKVR_DisplayFormat;

/* Where the video buffers are, filled by KVR_DisplayStart. */
typedef struct tKVR_DisplayInfo {
    uint32_t format_index; /* entry of the format list to write pixels in */
    uint32_t buffer_count; /* entries of buffers[] that are set */
    void* buffers[3];
    uint32_t pitch; /* bytes from one line to the next */
    uint32_t reserved[2];
    uint32_t video_width;
    uint32_t video_height;
} tKVR_DisplayInfo;

/* Optional text attributes of KVR_DisplayText. */
typedef struct tKVR_TextAttributes {
    uint32_t font_kind;    /* 1 fixed-pitch modern, 2 roman, 3 swiss */
    uint32_t height;       /* logical units */
    uint32_t weight_index; /* 0 normal, 1 light, 2 bold */
    uint32_t style;        /* KVR_TEXT_x bits */
    uint8_t text_red, text_green, text_blue;
    uint8_t back_red, back_green, back_blue;
} tKVR_TextAttributes;

#define KVR_TEXT_BOTTOM 0x01u
#define KVR_TEXT_CENTRE 0x02u
#define KVR_TEXT_RIGHT 0x04u
#define KVR_TEXT_ITALIC 0x08u
#define KVR_TEXT_UNDERLINE 0x10u
#define KVR_TEXT_TRANSPARENT 0x20u

/* Flags (KVR_DisplaySetFlag / KVR_DisplayGetFlag). */
#define KVR_FLAG_OVERLAY 1u
#define KVR_FLAG_KEY_CAPABLE 2u /* read only */
#define KVR_FLAG_COLOUR_KEY 4u
#define KVR_FLAG_BUFFER_CHAINS 8u
#define KVR_FLAG_STRETCH_CAPABLE 16u /* read only */
#define KVR_FLAG_VIDEO_BOB 32u

#define KVR_IS_ERROR(code) (((code)&0x40000000u) != 0)

/* The window message that presents the current buffer by blitting: posted to
 * the display's window by a capture source that wrote a frame, when the
 * window's thread is to do the presenting instead of KVR_DisplayUpdate. */
#define KVR_WM_PRESENT 0x464u

KVR_API uint32_t KVR_DisplayCreate(void* window, int32_t width, int32_t height, uint32_t buffers, uint32_t format_count,
                                   const tKVR_DisplayFormat* formats, tKVR_Display** display);
KVR_API uint32_t KVR_DisplayDestroy(tKVR_Display* display);
KVR_API uint32_t KVR_DisplaySetVideoSize(tKVR_Display* display, int32_t width, int32_t height);
KVR_API uint32_t KVR_DisplaySetVideoRoi(tKVR_Display* display, int32_t left, int32_t top, int32_t right,
                                        int32_t bottom);
KVR_API uint32_t KVR_DisplayGetVideoRoi(tKVR_Display* display, uint32_t* left, uint32_t* top, uint32_t* right,
                                        uint32_t* bottom);
KVR_API uint32_t KVR_DisplaySetDisplayRect(tKVR_Display* display, int32_t left, int32_t top, int32_t right,
                                           int32_t bottom);
KVR_API uint32_t KVR_DisplayGetDisplayRect(tKVR_Display* display, uint32_t* left, uint32_t* top, uint32_t* right,
                                           uint32_t* bottom);
KVR_API uint32_t KVR_DisplaySetFlag(tKVR_Display* display, uint32_t flag, uint32_t on);
KVR_API uint32_t KVR_DisplayGetFlag(tKVR_Display* display, uint32_t flag);
KVR_API uint32_t KVR_DisplaySetColourKey(tKVR_Display* display, uint8_t red, uint8_t green, uint8_t blue);
KVR_API uint32_t KVR_DisplayGetColourKey(tKVR_Display* display, uint8_t* red, uint8_t* green, uint8_t* blue);
KVR_API uint32_t KVR_DisplayGetScanLine(tKVR_Display* display, uint32_t* line);

KVR_API uint32_t KVR_DisplayStart(tKVR_Display* display, tKVR_DisplayInfo* info);
KVR_API uint32_t KVR_DisplayStop(tKVR_Display* display);
KVR_API uint32_t KVR_DisplayUpdate(tKVR_Display* display, uint32_t buffer);
/* A device context (HDC) for drawing over the video, or null. */
KVR_API void* KVR_DisplayGetDC(tKVR_Display* display);
KVR_API uint32_t KVR_DisplayReleaseDC(tKVR_Display* display, void* dc);
KVR_API uint32_t KVR_DisplayFillRect(tKVR_Display* display, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                     uint8_t red, uint8_t green, uint8_t blue);
KVR_API uint32_t KVR_DisplayText(tKVR_Display* display, const char* text, uint32_t x, uint32_t y,
                                 const tKVR_TextAttributes* attributes);

#if defined(__cplusplus)
static_assert(sizeof(tKVR_DisplayFormat) == 20, "format entry layout");
static_assert(sizeof(tKVR_TextAttributes) == 24, "text attributes layout");
static_assert(sizeof(tKVR_DisplayInfo) == (sizeof(void*) == 8 ? 56 : 40), "start record layout");
#endif

#endif /* KVR_DISPLAY_H */
