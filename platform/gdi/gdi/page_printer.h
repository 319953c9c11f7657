// Printing: page DCs render into a 24-bit page bitmap; each finished page
// becomes a picture in the printer's spool folder.
#pragma once

#include "dc.h"

#include "gdi/screen/desktop.h"

#include <string>
#include <vector>

namespace qvl::gdi {

struct PageState {
    PrinterConfig printer;
    bool inDocument = false;
    bool inPage = false;
    int job = 0;
    int pagesPrinted = 0;
};

// A page printed in this process.
struct PrintedPage {
    std::string printer;
    std::string path; // the picture in the spool folder ("" when it could not be written)
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // top-down RGB rows
};
QVL_PLAT_CXX std::vector<PrintedPage> PrintedPages();

} // namespace qvl::gdi
