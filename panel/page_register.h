// The register page (camera and grabber registers).
#pragma once

#include "qvl_page.h"

#define IDD_QVW_REGISTER 16173

class CQvwPageDevice : public CQvlPage {
    DECLARE_DYNCREATE(CQvwPageDevice)
public:
    CQvwPageDevice() = default;
    explicit CQvwPageDevice(CQvlSheet* owner) : CQvlPage(IDD_QVW_REGISTER, owner) { }
};
