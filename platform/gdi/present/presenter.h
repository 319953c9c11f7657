// The presenter: shows the simulated screen on a real X display. It is a
// module of its own (libqvlpresent_x11.so), loaded when a top-level window
// is first shown, DISPLAY is set and QVL_PRESENT is not "none"; headless
// processes never load libX11.
//
// The module's entry points (C linkage, looked up by name):
//   int  QvlPresentStart(char* error, size_t size)  0: presenting; else the
//        reason, written into error
//   void QvlPresentStop(void)                       ends the presenter thread
//   int  QvlPresentFlush(unsigned timeoutMs)        1 once the X events that
//        arrived so far went through the router and every damaged rectangle
//        reached the X server
//   unsigned long QvlPresentWindow(void)            the X window (0: none)
#pragma once

#include "gdi/gdi/gdi_export.h"
#include "winui_types.h"

#include <string>

namespace qvl::ui {

// ShowWindow's hook: starts presenting at the first top-level window shown
// when the environment asks for it (any thread, no layer lock held).
QVL_PLAT_CXX void NoteWindowShown(HWND hwnd);

struct PresenterState {
    bool running = false;
    std::string error;        // why presenting failed ("" when it did not)
    unsigned long window = 0; // the X window while running
};
QVL_PLAT_CXX PresenterState Presenter();

// Waits (real time, up to timeoutMs) until the presenter has routed the X
// input received so far and pushed all damage; false when not presenting.
QVL_PLAT_CXX bool FlushPresenter(unsigned timeoutMs);

// Ends presenting (the module stays loaded).
QVL_PLAT_CXX void StopPresenter();

} // namespace qvl::ui
