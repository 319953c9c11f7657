// The acquisition-trigger page.
#pragma once

#include "qvl_page.h"

#define IDD_QVW_ACQTRIG 16165

class CQvlPageAcqtrig : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageAcqtrig)
public:
    CQvlPageAcqtrig() = default;
    explicit CQvlPageAcqtrig(CQvlSheet* owner) : CQvlPage(IDD_QVW_ACQTRIG, owner) { }
};
