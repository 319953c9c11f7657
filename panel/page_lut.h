// The look-up-table page.
#pragma once

#include "qvl_page.h"

#define IDD_QVW_LUT 16165

class CQvlPageLut : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageLut)
public:
    CQvlPageLut() = default;
    explicit CQvlPageLut(CQvlSheet* owner) : CQvlPage(IDD_QVW_LUT, owner) { }
};
