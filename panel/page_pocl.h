// The Power-over-Camera-Link page.
#pragma once

#include "qvl_page.h"

#define IDD_QVW_POCL 16172

class CQvwPagePocl : public CQvlPage {
    DECLARE_DYNCREATE(CQvwPagePocl)
public:
    CQvwPagePocl() = default;
    explicit CQvwPagePocl(CQvlSheet* owner) : CQvlPage(IDD_QVW_POCL, owner) { }
};
