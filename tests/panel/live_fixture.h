// The panel with a camera open on the simulated board and a display on the
// Sequence page, frames sent by the test and counted as the board library's
// event thread delivers them.
#pragma once

#include "panel_fixture.h"

#include "page_interrupt.h"
#include "page_sequence.h"
#include "qvl_ctrl.h"
#include "sim/board_dma.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace paneltest {

class Live : public Panel {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the panel and channel A of a 64 x 32 camera of the timing given,
    // then makes sure the Sequence page has a display to paint in.
    void OpenCamera(qvl::sim::CameraTiming timing = qvl::sim::CameraTiming::Manual, double fps = 30);

    // Clicks a sheet button on the real clock: the panel's settling sleeps
    // after a stop take their time, as the board expects.
    void Press(int id);

    qvl::sim::BoardDma& Dma();
    CQvlCtrl* Ctrl() const;
    CQvlPage* PageNamed(const char* tab) const;
    CQvlPageDisplay* Sequence() const { return static_cast<CQvlPageDisplay*>(PageNamed("Sequence")); }
    CQvwPageIntrpt* Interrupt() const { return static_cast<CQvwPageIntrpt*>(PageNamed("Interrupt")); }
    HWND DisplayWindow() const;

    // Sends one frame and waits until the event thread has handed its
    // buffer-ready event to the panel (the UI thread does not run meanwhile).
    void Send(u32 frames = 1);
    // Sends a frame, lets the panel paint it and answers the frame counter shown.
    u32 SendAndShow();
    // The frame counter in the first four pixels of the display window.
    u32 Shown() const;
    std::string Faults();
    static std::string LastBox();
    u32 Get(u32 param) const;
    // Waits for buffer-ready events to reach `count`; false when they do not.
    static bool AwaitEvents(u32 count);

    // The event word the next delivery carries besides its own bits.
    static std::atomic<u32> extraBits;
    static std::atomic<u32> bufferEvents;
    static std::mutex lock;
    static std::condition_variable delivered;
    static tQvlEventCallback panelCallback;
    static void Counting(hQvl camera, u32 events, void* context);

    hQvl camera = 0;
    tQvsDisp* ownDisplay = nullptr;
    std::string qcf;
};

} // namespace paneltest
