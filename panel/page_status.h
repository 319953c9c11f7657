// The status page.
#pragma once

#include "qvl_page.h"

#define IDD_QVW_STATUS 16167

class CQvlPageStatus : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageStatus)
public:
    CQvlPageStatus() = default;
    explicit CQvlPageStatus(CQvlSheet* owner) : CQvlPage(IDD_QVW_STATUS, owner) { }
};
