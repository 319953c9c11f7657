// The self-test page.
#pragma once

#include "qvl_page.h"

#define IDD_QVW_TEST 16168

class CQvlPageTest : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageTest)
public:
    CQvlPageTest() = default;
    explicit CQvlPageTest(CQvlSheet* owner) : CQvlPage(IDD_QVW_TEST, owner) { }
};
