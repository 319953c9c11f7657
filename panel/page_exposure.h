// The exposure page.
#pragma once

#include "qvl_page.h"

#define IDD_QVW_EXPOSURE 16171

class CQvlPageExposure : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageExposure)
public:
    CQvlPageExposure() = default;
    explicit CQvlPageExposure(CQvlSheet* owner) : CQvlPage(IDD_QVW_EXPOSURE, owner) { }
};
