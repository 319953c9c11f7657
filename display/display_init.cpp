// Initialising a display: DirectDraw, the display format, the geometry from
// the camera, the buffers as surfaces, the camera's destination and palette.
#include "display_barrier.h"

#include <vector>

eStat QvsSetDisplayFormat(tQvsDisp* display);
eStat QvsGeometry(tQvsDisp* display);
eStat QvsPaletteCreate(tQvsDisp* display);

namespace {

// Turns a DirectDrawCreate failure code into the text that is reported. Any code not listed here
// gets the unknown-error message.
const char* CreateMessage(HRESULT result)
{
    switch (result) {
    case DDERR_GENERIC:
        return "DirectDrawCreate - DirectDraw undefined error";
    case E_OUTOFMEMORY:
        return "DirectDrawCreate - Out of memory";
    case E_INVALIDARG:
        return "DirectDrawCreate - Invalid parameters";
    case DDERR_INVALIDDIRECTDRAWGUID:
        return "DirectDrawCreate - Invalid GUID";
    case DDERR_DIRECTDRAWALREADYCREATED:
        return "DirectDrawCreate - Object already created";
    case DDERR_NODIRECTDRAWHW:
        return "DirectDrawCreate - No DirectDraw hardware";
    default:
        return "DirectDrawCreate - Unknown error";
    }
}

// Every failure in this file ends here, so callers see QVL_ERR_DIRECTDRAW_INIT_FAILED whatever the
// cause. The function name and message reach only the report, which is dropped when the record has
// no error-info.
eStat Fail(tQvsDisp* display, const char* function, const char* message)
{
    QvsReport(display, function, QVL_ERR_DIRECTDRAW_INIT_FAILED, message);
    return QVL_ERR_DIRECTDRAW_INIT_FAILED;
}

// Creates the DirectDraw object, the primary surface and a clipper bound to the display window.
// Each step needs the one before it, and the first failure returns at once with the later fields
// left as they were.
eStat SetUpDirectDraw(tQvsDisp* display)
{
    const char* fn = "QVS_DRV_DisplayInit";
    if (HRESULT hr = DirectDrawCreate(nullptr, &display->directDraw, nullptr); hr != DD_OK) {
        // The field is cleared after a failed create, so it reads null instead of holding whatever
        // the call left there.
        display->directDraw = nullptr;
        return Fail(display, fn, CreateMessage(hr));
    }
    // The normal cooperative level with no window means the display shares the desktop and does
    // not take the screen for itself.
    if (display->directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL) != DD_OK) {
        return Fail(display, fn, "Failed to set DirectDraw co-operative level");
    }
    // Only the caps are given, because the primary surface is the whole screen and DirectDraw
    // already knows its size and format.
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (display->directDraw->CreateSurface(&desc, &display->primary, nullptr) != DD_OK) {
        display->primary = nullptr;
        return Fail(display, fn, "Failed to create DirectDraw primary surface");
    }
    // The clipper keeps blits to the primary surface inside the display window, since the primary
    // surface covers the whole desktop.
    if (display->directDraw->CreateClipper(0, &display->clipper, nullptr) != DD_OK) {
        display->clipper = nullptr;
        return Fail(display, fn, "Failed to create DirectDraw Clipper");
    }
    if (display->clipper->SetHWnd(0, display->window) != DD_OK) {
        return Fail(display, fn, "Failed to set DirectDraw clipper to window");
    }
    if (display->primary->SetClipper(display->clipper) != DD_OK) {
        return Fail(display, fn, "Failed to set DirectDraw clip area");
    }
    return 0;
}

// Makes every buffer a surface of the display's size and format and lists
// their addresses for the camera; `last` is the list's last buffer (a
// display without buffers is refused).
eStat InitBuffers(tQvsDisp* display, std::vector<tQvlBufferEntry>& destinations, hQvbBuf& last)
{
    const char* fn = "QVS_DisplayInit";
    if (display->buffers == nullptr) {
        return Fail(display, fn, "No associated display buffers declared");
    }
    for (QvsBufferNode* node = display->buffers; node != nullptr; node = node->next) {
        // At most 32768 buffers are accepted. The check runs before each buffer, so a 32769th is
        // refused after the first 32768 were already initialised.
        if (destinations.size() >= 32768) {
            return Fail(display, fn, "Too many associated display buffers declared");
        }
        hQvbBuf b = node->buffer;
        // Every buffer gets the same size, format, pixel format and DirectDraw object. That is why
        // SetCameraDestination can read the stride from the last buffer alone.
        QVB_BufferParameterSet(b, QVB_BUF_WIDTH, &display->width);
        QVB_BufferParameterSet(b, QVB_BUF_HEIGHT, &display->height);
        QVB_BufferParameterSet(b, QVB_BUF_FORMAT, &display->displayFormat);
        QVB_BufferParameterSet(b, QVB_BUF_DD_PIXEL_FORMAT, &display->pixelFormat);
        QVB_BufferParameterSet(b, QVB_BUF_DIRECTDRAW, &display->directDraw);
        if (QVB_BufferInit(b) != 0) {
            return Fail(display, fn, "Failure in QVB_BufferInit");
        }
        void* address = nullptr;
        // The address is read only after QVB_BufferInit has succeeded. If the get does not write
        // it, the entry holds a null address.
        QVB_BufferParameterGet(b, QVB_BUF_ADDRESS, &address);
        destinations.push_back({address, b});
        last = b;
    }
    // The list ends with an all-null entry, so it carries its own end when it is handed on as a
    // bare pointer.
    destinations.push_back({nullptr, nullptr});
    return 0;
}

eStat SetCameraDestination(tQvsDisp* display, std::vector<tQvlBufferEntry>& destinations, hQvbBuf last)
{
    const char* fn = "QVS_DisplayInit";
    hQvl cam = display->camera;
    u32 stride = 0;
    // The stride read from the last buffer stands for every buffer, because InitBuffers set them
    // all alike. It becomes the X length, while the display height becomes the Y length.
    QVB_BufferParameterGet(last, QVB_BUF_STRIDE, &stride);
    u32 format = display->displayFormat;
    u32 height = display->height;
    u32 ptrType = QVL_DST_PTR_USER_VIRT;
    if (QVL_ParameterSet(cam, QVL_DST_FORMAT, &format) != 0) {
        return Fail(display, fn, "Failed to set display mode");
    }
    if (QVL_ParameterSet(cam, QVL_DST_PTRS_VIRT, destinations.data()) != 0) {
        return Fail(display, fn, "Failed to set destination pointers");
    }
    if (QVL_ParameterSet(cam, QVL_BUF_DST_XLENGTH, &stride) != 0) {
        return Fail(display, fn, "Failed to set destination buffer X Length");
    }
    if (QVL_ParameterSet(cam, QVL_BUF_DST_YLENGTH, &height) != 0) {
        return Fail(display, fn, "Failed to set destination buffer Y Length");
    }
    // Only this last call carries QVL_PARAM_APPLY and QVL_PARAM_FORCE, so it comes after the four
    // destination settings above it.
    if (QVL_ParameterSet(cam, QVL_DST_PTR_TYPE | QVL_PARAM_APPLY | QVL_PARAM_FORCE, &ptrType) != 0) {
        return Fail(display, fn, "Failed to set destination pointer type");
    }
    return 0;
}

// The camera's LUT record (QVL_LUT_INFO): which LUT, colour and tap, then
// its settings and the client's table.
struct LutInfo {
    // The field order and types form the record passed by address with QVL_LUT_INFO, so they must
    // not be reordered. lut, colour and tap choose the LUT that is read.
    u32 lut;
    u32 colour;
    u32 tap;
    u32 offset;
    u32 gain;
    u32 gamma;
    u32 floor;
    u32 ceiling;
    void* table;
};

// Mono, the four Bayer patterns and YUV (QVL_CAM_SRC_COL + 1 .. + 5).
bool PaletteCamera(u32 colour)
{
    return colour == 1 || (colour >= QVL_CAM_SRC_COL + 1 && colour <= QVL_CAM_SRC_COL + 5);
}

// Narrows every LUT of the camera to the grey levels a palette desktop shows
// as themselves, so that the static colours at both ends never appear.
eStat NarrowLuts(tQvsDisp* display)
{
    const char* fn = "QVS_DisplayInit";
    u32 colour = 0;
    // The source colour is read once. A camera outside PaletteCamera's set is refused before any
    // LUT is touched.
    if (QVL_ParameterGet(display->camera, QVL_CAM_SRC_COL, &colour) != 0) {
        return Fail(display, fn, "Failed to obtain camera source bands");
    }
    if (!PaletteCamera(colour)) {
        return Fail(display, fn, "Non-monochome cameras not supported on paletted displays");
    }
    // Walks all 256 LUTs, both taps and three colours, which is 1536 get-then-set pairs. A failure
    // stops the walk, and the LUTs before it stay narrowed.
    for (u32 lut = 0; lut < 256; ++lut)
        for (u32 tap = 0; tap < 2; ++tap)
            for (u32 c = 0; c < 3; ++c) {
                // Each record is read first, so offset, gain, gamma and table keep the camera's
                // values and only floor and ceiling change.
                LutInfo info{lut, c, tap, 0, 0, 0, 0, 0, nullptr};
                if (QVL_ParameterGet(display->camera, QVL_LUT_INFO, &info) != 0) {
                    return Fail(display, fn, "Failed to obtain LUT information");
                }
                u32 depth = 8;
                if (QVL_ParameterGet(display->camera, QVL_CAM_SRC_DEPTH, &depth) != 0) {
                    return Fail(display, fn, "Failed to obtain camera source depth");
                }
                // A camera of fewer than 8 bits narrows by the same fraction.
                info.floor = depth >= 8 ? display->lutFloor << (depth - 8) : display->lutFloor >> (8 - depth);
                info.ceiling = depth >= 8 ? display->lutCeiling << (depth - 8) : display->lutCeiling >> (8 - depth);
                if (QVL_ParameterSet(display->camera, QVL_LUT_INFO, &info) != 0) {
                    return Fail(display, fn, "Failed to set LUT information");
                }
            }
    return 0;
}

} // namespace

// The steps run in dependency order. DirectDraw comes first, since the buffers are given its
// object. The display format comes before the bytes per pixel and before the buffers that copy it.
// The camera geometry comes before the buffers take the display's width and height.
eStat QvsDisplayInit(tQvsDisp* display)
{
    if (eStat status = QvsCheck(display); status != 0) {
        return status;
    }
    if (eStat status = SetUpDirectDraw(display); status != 0) {
        return status;
    }
    if (eStat status = QvsSetDisplayFormat(display); status != 0) {
        return status;
    }
    display->bytesPerPixel = QvsBytesPerPixel(display->displayFormat);
    if (display->camera != 0) {
        if (eStat status = QvsGeometry(display); status != 0) {
            return status;
        }
    }
    std::vector<tQvlBufferEntry> destinations;
    hQvbBuf last = nullptr;
    if (eStat status = InitBuffers(display, destinations, last); status != 0) {
        return status;
    }
    // The kind of the last buffer decides the rest: only capture buffers get a palette and a
    // camera destination.
    u32 kind = 0;
    // If the kind query fails, palette and camera set-up are skipped, but the scroll bars are
    // still set up and that failure is what the call returns.
    eStat kindStatus = QVB_BufferParameterGet(last, QVB_BUF_KIND, &kind);
    if (kindStatus == 0 && (kind == QVB_TYPE_VIDEO_CAPTURE || kind == QVB_TYPE_SYSTEM_CAPTURE)) {
        // Its result is not checked, and in the shown code it always returns 0. It must run before
        // NarrowLuts, which scales the lutFloor and lutCeiling that it sets.
        QvsPaletteCreate(display);
        if (display->camera != 0) {
            if (eStat status = SetCameraDestination(display, destinations, last); status != 0) {
                return status;
            }
            // The LUTs are narrowed only for a paletted display with a camera, and only after the
            // destination has been set.
            if (display->paletted != 0) {
                if (eStat status = NarrowLuts(display); status != 0) {
                    return status;
                }
            }
        }
    }
    QvsScrollBarsInit(display);
    return kindStatus;
}
