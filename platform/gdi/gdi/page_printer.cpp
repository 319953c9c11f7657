// Page DCs and their documents.
#include "page_printer.h"

#include "fill.h"

#include "gdi/screen/picture.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <strings.h>

namespace qvl::gdi {

namespace {

// The print state for the whole process: job and page counters and every page printed, all guarded
// by the lock.
struct Spooler {
    std::mutex lock;
    int jobs = 0;
    int pages = 0;
    std::vector<PrintedPage> printed;
};

Spooler& TheSpooler()
{
    // Allocated once and never freed, so it outlives other statics.
    static Spooler* spooler = new Spooler;
    return *spooler;
}

// Returns null for stale handles and for DCs that are not page DCs, so the document calls reject
// screen and memory DCs.
std::shared_ptr<DcObj> PageDc(HDC handle)
{
    auto dc = Find<DcObj>(handle);
    return dc != nullptr && dc->page != nullptr ? dc : nullptr;
}

std::string SpoolFolder(const PrinterConfig& printer)
{
    if (!printer.spool.empty()) return printer.spool;
    // When no folder is configured, pages go to a qvl-spool folder under the system temp
    // directory.
    return (std::filesystem::temp_directory_path() / "qvl-spool").string();
}

} // namespace

std::vector<PrintedPage> PrintedPages()
{
    Spooler& s = TheSpooler();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.printed;
}

} // namespace qvl::gdi

using namespace qvl::gdi;

HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR, const void*)
{
    QVL_GDI_FAULT_POINT(HDC);
    // Only the PAGE driver is accepted, in any letter case. The device name picks the printer
    // config, and that config sets the page bitmap's size.
    if (driver == nullptr || strcasecmp(driver, "PAGE") != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto dc = std::make_shared<DcObj>();
    dc->dcKind = DcKind::Page;
    dc->page = std::make_shared<PageState>();
    dc->page->printer = Printer(device != nullptr ? device : "");
    dc->surface = Surface::Make(PixelFormat::Bgr24, dc->page->printer.width, dc->page->printer.height, 4);
    if (dc->surface == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    dc->extent = {dc->surface->width, dc->surface->height};
    // The DC gets stock attributes, and the page starts out white.
    dc->attr.brush = GetStockObject(WHITE_BRUSH);
    dc->attr.pen = GetStockObject(BLACK_PEN);
    dc->attr.font = GetStockObject(SYSTEM_FONT);
    dc->attr.palette = GetStockObject(DEFAULT_PALETTE);
    FillDevice(*dc, ExtentRect(*dc), {255, 255, 255});
    return AddObject(dc);
}

int StartDocA(HDC handle, const DOCINFOA* info)
{
    auto dc = PageDc(handle);
    if (dc == nullptr || info == nullptr || dc->page->inDocument) return SP_ERROR;
    Spooler& s = TheSpooler();
    std::lock_guard<std::mutex> lock(s.lock);
    dc->page->inDocument = true;
    // Job ids run from 1 upward across all page DCs in the process.
    dc->page->job = ++s.jobs;
    return dc->page->job;
}

int StartPage(HDC handle)
{
    auto dc = PageDc(handle);
    if (dc == nullptr || !dc->page->inDocument || dc->page->inPage) return SP_ERROR;
    dc->page->inPage = true;
    // Each page starts from white, which wipes anything drawn between pages.
    FillDevice(*dc, ExtentRect(*dc), {255, 255, 255});
    return 1;
}

int EndPage(HDC handle)
{
    auto dc = PageDc(handle);
    if (dc == nullptr || !dc->page->inPage) return SP_ERROR;
    dc->page->inPage = false;
    PrintedPage page;
    page.printer = dc->page->printer.name;
    // Page numbers count across all documents and DCs, so the third page printed anywhere becomes
    // page-003.png. Numbers past 999 simply get wider. The file is written outside the spooler
    // lock.
    Picture picture = PictureOf(*dc->surface, ExtentRect(*dc));
    page.width = picture.width;
    page.height = picture.height;
    Spooler& s = TheSpooler();
    int number;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        number = ++s.pages;
    }
    const std::string folder = SpoolFolder(dc->page->printer);
    std::error_code ec;
    // Errors from this call are ignored. If the write then fails, page.path stays empty, but the
    // pixels are still recorded.
    std::filesystem::create_directories(folder, ec);
    char name[32];
    std::snprintf(name, sizeof name, "page-%03d.png", number);
    const std::string path = folder + "/" + name;
    if (WritePng(picture, path)) page.path = path;
    page.rgb = std::move(picture.rgb);
    std::lock_guard<std::mutex> lock(s.lock);
    s.printed.push_back(std::move(page));
    return 1;
}

int EndDoc(HDC handle)
{
    auto dc = PageDc(handle);
    if (dc == nullptr || !dc->page->inDocument) return SP_ERROR;
    // An open page is finished first, so it still gets spooled.
    if (dc->page->inPage) EndPage(handle);
    dc->page->inDocument = false;
    return 1;
}
