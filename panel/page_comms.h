// The serial-communication page.
#pragma once

#include "qvl_page.h"

#define IDD_QVW_COMMS 16166

class CQvlPageComms : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageComms)
public:
    CQvlPageComms() = default;
    explicit CQvlPageComms(CQvlSheet* owner) : CQvlPage(IDD_QVW_COMMS, owner) { }
};
