// The I/O ports page: the board's TTL, opto-coupled and camera-control
// ports, addressed absolutely (ports A and B) or relative to the open
// channel (its own port).
#pragma once

#include "qvl_page.h"

#include <array>

#define IDD_QVW_IOPORTS 16169
#define IDC_IO_ABSOLUTE 17328
#define IDC_IO_RELATIVE 17329
#define IDC_IO_TTL_A_LABEL 17330
#define IDC_IO_TTL_B_LABEL 17331
#define IDC_IO_TTL_A_DIR 17270
#define IDC_IO_TTL_A_BIT0 17271 // bit k is IDC_IO_TTL_A_BIT0 + k
#define IDC_IO_TTL_B_DIR 17279
#define IDC_IO_TTL_B_BIT0 17280 // bit k is IDC_IO_TTL_B_BIT0 + k
#define IDC_IO_OPTO_A1_LABEL 17332
#define IDC_IO_OPTO_A2_LABEL 17333
#define IDC_IO_OPTO_B1_LABEL 17334
#define IDC_IO_OPTO_B2_LABEL 17335
#define IDC_IO_OPTO_A1 17324
#define IDC_IO_OPTO_A2 17325
#define IDC_IO_OPTO_B1 17326
#define IDC_IO_OPTO_B2 17327
#define IDC_IO_CCIO1 17336
#define IDC_IO_CCIO2 17337
#define IDC_IO_CCIO_A1 17288
#define IDC_IO_CCIO_A2 17289
#define IDC_IO_CCOUT1 17338
#define IDC_IO_CCOUT2 17339
#define IDC_IO_CCOUT3 17342
#define IDC_IO_CCOUT4 17343
#define IDC_IO_CCOUT_A1 17290 // .. IDC_IO_CCOUT_A4 17293
#define IDC_IO_CCIO_B1 17305
#define IDC_IO_CCIO_B2 17306
#define IDC_IO_CCOUT_B1 17307 // .. IDC_IO_CCOUT_B4 17310
#define IDC_IO_CC_A1 17294    // line combos A1 .. A4: 17294 .. 17297
#define IDC_IO_CC_B1 17311    // line combos B1 .. B4: 17311 .. 17314
#define IDC_IO_PORT_LABEL 17344
#define IDC_IO_PORT_A_LABEL 17322
#define IDC_IO_PORT_B_LABEL 17323
#define IDC_IO_CC_A_DIR 17300
#define IDC_IO_CC_B_DIR 17317

class CQvlPageIoPorts : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageIoPorts)
public:
    CQvlPageIoPorts() = default;
    explicit CQvlPageIoPorts(CQvlSheet* owner) : CQvlPage(IDD_QVW_IOPORTS, owner) { }

    tQvwControls Controls() override { return m_controls; }
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    // Port index 0 is A (the channel's own port in relative mode), 1 is B.
    int m_referenceMode = 1; // 0 absolute, 1 relative
    int m_ttlRow[2] = {1, 1};
    u32 m_ttlWord[2] = {};
    u32 m_ttlBits[2][8] = {};
    int m_ccDirRow[2] = {1, 1};
    int m_ccLineRow[2][4] = {{3, 3, 3, 3}, {3, 3, 3, 3}};
    // Opto lines by port and line (line 1 is index 0).
    int m_optoRow[2][2] = {{3, 3}, {3, 3}};
    int m_optoOut[2][2] = {{0, 1}, {0, 1}};

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg LRESULT OnRefreshPage(WPARAM, LPARAM);

private:
    // The reference mode, 8 combo boxes a port and 8 bits a port.
    static constexpr size_t kControlCount = 1 + 2 * 8 + 2 * 8;
    std::array<tQvwControl, kControlCount> MakeControls();
    const std::array<tQvwControl, kControlCount> m_controls = MakeControls();

    struct Board {
        bool active, cameraLink, base, relative;
    };
    Board State();
    bool ApplyTtl(hQvl camera, bool relative);
    bool ApplyOpto(hQvl camera, bool relative);
    bool ApplyCameraControl(hQvl camera, const Board& b);
    bool WriteLines(hQvl camera, int port, int lines, u32 param);
    void ShowPorts(const Board& b);
    void EnablePorts(const Board& b);
};
