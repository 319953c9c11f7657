// The CoaXPress page.
#pragma once

#include "qvl_page.h"

#define IDD_QVW_CXP 16174

class CQvwPageCxp : public CQvlPage {
    DECLARE_DYNCREATE(CQvwPageCxp)
public:
    CQvwPageCxp() = default;
    explicit CQvwPageCxp(CQvlSheet* owner) : CQvlPage(IDD_QVW_CXP, owner) { }
};
