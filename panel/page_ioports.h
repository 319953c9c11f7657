// The I/O ports page.
#pragma once

#include "qvl_page.h"

#define IDD_QVW_IOPORTS 16169

class CQvlPageIoPorts : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageIoPorts)
public:
    CQvlPageIoPorts() = default;
    explicit CQvlPageIoPorts(CQvlSheet* owner) : CQvlPage(IDD_QVW_IOPORTS, owner) { }
};
