// The region-of-interest page.
#pragma once

#include "qvl_page.h"

#define IDD_QVW_ROI 16163

class CQvlPageRoi : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageRoi)
public:
    CQvlPageRoi() = default;
    explicit CQvlPageRoi(CQvlSheet* owner) : CQvlPage(IDD_QVW_ROI, owner) { }
};
