// GetDeviceCaps: displays answer for the desktop, memory DCs for their
// bitmap's format, page DCs for their printer.
#include "dc.h"
#include "page_printer.h"

#include "gdi/screen/desktop.h"

using namespace qvl::gdi;

namespace {

// A surface whose colours come from the system palette counts as a palette device.
bool OnPaletteDevice(const DcObj& dc) { return dc.surface != nullptr && dc.surface->colours == Colours::System; }

int BitsOf(const DcObj& dc, const DesktopInfo& desktop)
{
    // Page DCs always report 24. A surface in the desktop's own format and colours reports the
    // desktop's bit count, which can differ from BitsPerPixel of that format.
    if (dc.page) return 24;
    if (dc.surface == nullptr) return desktop.bitsPixel;
    if (dc.surface->format == desktop.format && dc.surface->colours == desktop.colours) return desktop.bitsPixel;
    return BitsPerPixel(dc.surface->format);
}

int DisplayCaps(const DcObj& dc, int index, const DesktopInfo& desktop)
{
    const bool palette = OnPaletteDevice(dc);
    switch (index) {
    case TECHNOLOGY:
        return DT_RASDISPLAY;
    case HORZRES:
        return desktop.width;
    case VERTRES:
        return desktop.height;
    case HORZSIZE:
        // Millimetres at 96 dots per inch, 25.4 / 96 = 254 / 960: a 1024-pixel width gives 270.
        return desktop.width * 254 / 960;
    case VERTSIZE:
        return desktop.height * 254 / 960;
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case SIZEPALETTE:
        return palette ? desktop.paletteSize : 0;
    case NUMRESERVED:
        return palette ? 20 : 0;
    case NUMCOLORS:
        return palette ? 20 : -1;
    case VREFRESH:
        return desktop.refresh;
    default:
        return 0;
    }
}

int PageCaps(const PageState& page, int index)
{
    const PrinterConfig& p = page.printer;
    switch (index) {
    case TECHNOLOGY:
        return DT_RASPRINTER;
    case HORZRES:
    case PHYSICALWIDTH:
        return p.width;
    case VERTRES:
    case PHYSICALHEIGHT:
        return p.height;
    case HORZSIZE:
        // Millimetres at the printer's dpi, in 64 bits so the product cannot overflow: 4800 pixels
        // at 600 dpi gives 203.
        return static_cast<int>(int64_t(p.width) * 254 / (10 * p.dpi));
    case VERTSIZE:
        return static_cast<int>(int64_t(p.height) * 254 / (10 * p.dpi));
    case LOGPIXELSX:
    case LOGPIXELSY:
        return p.dpi;
    case NUMCOLORS:
        return -1;
    default:
        return 0;
    }
}

} // namespace

int GetDeviceCaps(HDC handle, int index)
{
    QVL_GDI_FAULT_POINT(int);
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr) return 0;
    // The desktop is read once per call, so every answer reflects the desktop at that moment.
    const DesktopInfo desktop = Desktop();
    switch (index) {
    case BITSPIXEL:
        return BitsOf(*dc, desktop);
    case PLANES:
        return 1;
    case COLORRES:
        return OnPaletteDevice(*dc) ? 18 : 24;
    case RASTERCAPS:
        return RC_BITBLT | RC_STRETCHBLT | RC_DI_BITMAP | RC_STRETCHDIB | (OnPaletteDevice(*dc) ? RC_PALETTE : 0);
    default:
        return dc->page ? PageCaps(*dc->page, index) : DisplayCaps(*dc, index, desktop);
    }
}
