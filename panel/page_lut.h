// The look-up-table page: brightness, contrast and gamma curves with their
// floor and ceiling, for one mono component or for red, green and blue; the
// LUT shift and bypass; the one-shot white balance of Bayer cameras.
#pragma once

#include "qvl_page.h"

#include <array>
#include <cstddef>

#define IDD_QVW_LUT 16165
#define IDC_LUT_GROUP_RED 17144
#define IDC_LUT_GROUP_GREEN 17147
#define IDC_LUT_GROUP_BLUE 17148
#define IDC_LUT_LINK 17146
#define IDC_LUT_WHITE_BALANCE 17161
#define IDC_LUT_LOCK 17162
#define IDC_LUT_SHIFT 17164
#define IDC_LUT_BYPASS 17163

// The record of QVL_LUT_INFO: which LUT, colour and tap, the curve's
// settings, then a client table (none here).
struct tQvwLutInfo {
    u32 lut;
    u32 colour;
    u32 tap;
    u32 brightness; // the curve's offset
    u32 contrast;   // its gain
    u32 gamma;      // x 100
    u32 floor;
    u32 ceiling;
    u16* table;
};
static_assert(offsetof(tQvwLutInfo, table) == 32);
static_assert(sizeof(tQvwLutInfo) == 32 + sizeof(u16*));

// The controls of one component: red (or mono), green, blue.
struct tQvwLutControls {
    int group;
    int brightnessBar, contrastBar, gammaBar;
    int brightnessValue, contrastValue, gammaValue;
    int floor, ceiling, reset;
    int labels[5]; // brightness, contrast, gamma, floor, ceiling (-1: fixed)
};
inline constexpr tQvwLutControls kQvwLutComponents[3] = {
    {IDC_LUT_GROUP_RED, 17120, 17121, 17122, 17123, 17124, 17125, 17145, 17141, 17138, {-1, -1, -1, -1, -1}},
    {IDC_LUT_GROUP_GREEN,
     17126,
     17128,
     17130,
     17132,
     17134,
     17136,
     17149,
     17142,
     17139,
     {17155, 17156, 17157, 17151, 17152}},
    {IDC_LUT_GROUP_BLUE,
     17127,
     17129,
     17131,
     17133,
     17135,
     17137,
     17150,
     17143,
     17140,
     {17118, 17159, 17160, 17153, 17154}},
};

class CQvlPageLut : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageLut)
public:
    CQvlPageLut() = default;
    explicit CQvlPageLut(CQvlSheet* owner) : CQvlPage(IDD_QVW_LUT, owner) { }

    tQvwControls Controls() override { return m_controls; }
    BOOL OnInitDialog() override;
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    int m_link = 0;
    int m_brightness[3] = {100, 100, 100};
    int m_contrast[3] = {100, 100, 100};
    int m_gamma[3] = {100, 100, 100};
    int m_floor[3] = {};
    // Unsigned: the ceiling of a 32-bit camera is 2^32 - 1.
    UINT m_ceiling[3] = {};
    int m_lock = 0;
    int m_shiftRow = 0;
    int m_bypass = 0;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg LRESULT OnRefreshPage(WPARAM, LPARAM);
    afx_msg void OnLink();
    afx_msg void OnLock();
    afx_msg void OnLimitChange(UINT id);
    afx_msg void OnReset(UINT id);
    afx_msg void OnWhiteBalance();
    afx_msg void OnHScroll(UINT code, UINT position, CScrollBar* bar);

private:
    std::array<tQvwControl, 14> MakeControls();
    const std::array<tQvwControl, 14> m_controls = MakeControls();

    bool Active();
    bool Colour();
    // Stops the acquisition, writes the three colours' curves, and starts
    // live acquisition again when asked; false when a record could not be
    // read or written (no record is written after a failed read).
    bool WriteCurves(bool restart);
    int* Curve(int bar, int* component, int* minimum, int* maximum);
    void ShowComponent(int c, bool shown, bool open);

    bool m_propagating = false;
};
