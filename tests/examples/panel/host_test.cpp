// The host program's headless close: when its time is up the frame closes
// as its close box would, and the program ends even when the close cannot
// be posted.
#include "host.h"
#include "platform_clock.h"
#include "sim/faults.h"
#include "uitest_windows.h"

#include <gtest/gtest.h>

namespace {

TEST(PanelHost, TheHeadlessCloseEndsTheProgramEvenWhenItsPostFails)
{
    for (bool postFails : {false, true}) {
        SCOPED_TRACE(postFails ? "the post of the close fails" : "the close is posted");
        QvlClockUseManual(QvlClockNowMs()); // the headless time passes only when the test says
        {
            PanelHostOptions options;
            options.headlessSeconds = 1;
            CPanelHostApp app(options);
            ASSERT_TRUE(app.InitInstance());
            HWND const frame = app.m_frame->m_hWnd;
            ASSERT_TRUE(uitest::pump().idle);
            ASSERT_TRUE(IsWindow(frame)) << "closed before its time";
            if (postFails) qvl::sim::ArmCallFault("PostMessageA", 1, FALSE);
            QvlClockAdvance(1000);
            uitest::PumpResult const run = uitest::pump();
            EXPECT_TRUE(run.quit) << "the program's pump does not end";
            EXPECT_EQ(run.quitCode, 0);
            EXPECT_FALSE(IsWindow(frame));
            EXPECT_EQ(app.m_panel, nullptr) << "the panel went with the frame";
        }
        qvl::sim::ClearFaults();
        QvlClockUseReal();
    }
}

} // namespace
