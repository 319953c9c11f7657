// What the Register and CXP page tests share: a CoaXPress board with a
// CoaXPress camera on its first link, the camera-register controls both
// pages have, retyping an edit as a person does, and looks at the board's
// control channel and window.
#pragma once

#include "panel_fixture.h"
#include "sim/board_family2.h"
#include "sim/cxp_control.h"
#include "width_names.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace paneltest {

enum : int {
    kCamWriteAddress = 17390,
    kCamWriteData = 17391,
    kCamReadAddress = 17392,
    kCamReadCount = 17393,
    kCamReadData = 17394,
    kCamWrite = 17400,
    kCamRead = 17402,
    kCamReset = 17404,
};

class CxpPanel : public Panel {
protected:
    void SetUp() override
    {
        Panel::SetUp();
        BootTeak("camera0_interface = coaxpress\n");
    }

    // Replaces an edit's text by keys: to its end, back over every
    // character, then the new text.
    void Retype(int id, const std::string& text)
    {
        HWND const edit = Control(id);
        uitest::click(edit);
        uitest::key(VK_END);
        uitest::typeKeys(std::string(uitest::text(edit).size(), '\b') + text);
        uitest::pump();
    }

    // What the sheet's refresh does for the page holding the control: the
    // page reads the board again and updates its controls.
    void RefreshPageOf(int id)
    {
        SendMessageA(GetParent(Control(id)), WM_USER + 10, 0, 0);
        uitest::pump();
    }

    static qvl::sim::Family2Board& Board() { return *qvl::sim::Current()->Boards()[0]->Family2(); }
    // fn on the board's control channel, under its lock.
    template <typename Fn> static auto Channel(Fn fn)
    {
        auto& acq = Board().Acquisition();
        std::lock_guard<std::mutex> hold(acq.CxpLock());
        return fn(acq.Control());
    }
    static u32 BoardWord(u32 offset) { return Board().Read(offset, 4); }

    hQvl Camera() const
    {
        u32 camera = 0;
        panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
        return camera;
    }
    // Bytes into the camera's registers through the core library, as
    // another application would put them there.
    void WriteCamera(u32 address, std::vector<u8> bytes)
    {
        qvltest::ClockTicker ticker;
        u32 count = (u32)bytes.size();
        ASSERT_EQ(QVL_ControlWrite(Camera(), QVL_CTRL_PORT_CAMERA, &address, bytes.data(), &count, 1000), QVL_OK);
    }
};

} // namespace paneltest
