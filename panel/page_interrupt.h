// The interrupt page.
#pragma once

#include "qvl_page.h"

#define IDD_QVW_INTERRUPT 16170

class CQvwPageIntrpt : public CQvlPage {
    DECLARE_DYNCREATE(CQvwPageIntrpt)
public:
    CQvwPageIntrpt() = default;
    explicit CQvwPageIntrpt(CQvlSheet* owner) : CQvlPage(IDD_QVW_INTERRUPT, owner) { }

    // Counted by the control object as the events arrive.
    int m_overflowCount = 0;
    int m_frameLostCount = 0;
};
