// The interrupt page: which board events reach the panel's event callback,
// the overflow count, the buffers per buffer-ready event and the DMA timeout.
#pragma once

#include "qvl_page.h"

#include <array>

#define IDD_QVW_INTERRUPT 16170
#define IDC_INT_TEST 17347
#define IDC_INT_BUFFER_READY 17348
#define IDC_INT_FIFO_OVERFLOW 17349
#define IDC_INT_START_OF_FRAME 17352
#define IDC_INT_END_OF_FRAME 17353
#define IDC_INT_START_OF_LINE 17354
#define IDC_INT_END_OF_LINE 17355
#define IDC_INT_START_OF_ACQ_TRIGGER 17356
#define IDC_INT_END_OF_ACQ_TRIGGER 17357
#define IDC_INT_TIMEOUT 17358
#define IDC_INT_GLOBAL_ENABLE 17360
#define IDC_INT_BUFFER_READY_COUNT 17361
#define IDC_INT_DMA_TIMEOUT 17363
#define IDC_INT_OVERFLOW_COUNT 17364

// The event switches in the order they are applied: check box and event bit.
struct tQvwEventSwitch {
    int id;
    u32 bit;
};
inline constexpr tQvwEventSwitch kQvwEventSwitches[] = {
    {IDC_INT_TEST, QVL_INTRPT_TEST},
    {IDC_INT_BUFFER_READY, QVL_INTRPT_BUFFER_READY},
    {IDC_INT_FIFO_OVERFLOW, QVL_INTRPT_FIFO_OVERFLOW},
    {IDC_INT_START_OF_FRAME, QVL_INTRPT_START_OF_FRAME},
    {IDC_INT_END_OF_FRAME, QVL_INTRPT_END_OF_FRAME},
    {IDC_INT_START_OF_LINE, QVL_INTRPT_START_OF_LINE},
    {IDC_INT_END_OF_LINE, QVL_INTRPT_END_OF_LINE},
    {IDC_INT_START_OF_ACQ_TRIGGER, QVL_INTRPT_START_OF_ACQ_TRIGGER},
    {IDC_INT_END_OF_ACQ_TRIGGER, QVL_INTRPT_END_OF_ACQ_TRIGGER},
    {IDC_INT_TIMEOUT, QVL_INTRPT_TIMEOUT},
    {IDC_INT_GLOBAL_ENABLE, QVL_INTRPT_GLOBAL_ENABLE},
};
inline constexpr int kQvwEventSwitchCount = (int)(sizeof kQvwEventSwitches / sizeof kQvwEventSwitches[0]);

class QVW_CLASS CQvwPageIntrpt : public CQvlPage {
    DECLARE_DYNCREATE(CQvwPageIntrpt)
public:
    CQvwPageIntrpt() = default;
    explicit CQvwPageIntrpt(CQvlSheet* owner) : CQvlPage(IDD_QVW_INTERRUPT, owner) { }

    tQvwControls Controls() override { return m_controls; }
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    // Counted by the control object as the events arrive.
    int m_overflowCount = 0;
    int m_frameLostCount = 0;

    int m_switches[kQvwEventSwitchCount] = {};
    int m_bufferReadyCount = 0;
    int m_dmaTimeout = 0;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg LRESULT OnRefreshPage(WPARAM, LPARAM);

private:
    static constexpr size_t kControlCount = kQvwEventSwitchCount + 3;
    std::array<tQvwControl, kControlCount> MakeControls();
    const std::array<tQvwControl, kControlCount> m_controls = MakeControls();

    bool Active();
};
