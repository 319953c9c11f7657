// The sheet's Apply: the pages written in order, a failing page stopping the
// chain, and a page skipped because a panel message waits for it, reported
// and applied once that message has been handled.
#include "live_fixture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace paneltest {
namespace {

// Each page's window, subclassed: what it is sent is logged, and its answer
// to WM_QVW_APPLY may be scripted.
struct PageHooks {
    struct Hook {
        std::string name;
        WNDPROC previous;
    };
    // Static so the C callback Proc can reach them; keyed by page window, each entry holding the
    // tab name and the procedure that messages are passed on to.
    static inline std::map<HWND, Hook> hooks;
    // Entries read "refresh <tab>" or "apply <tab>", in the order the windows received them.
    static inline std::vector<std::string> log;
    // A scripted answer is returned in place of the page's own handling, so that page never
    // applies anything itself.
    static inline std::map<std::string, LRESULT> answers;
    // Runs after the apply is logged and before any scripted answer, letting a test post messages
    // in the middle of the chain.
    static inline std::function<void(const std::string&)> onApply;

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l)
    {
        const Hook& hook = hooks.at(window);
        if (message == WM_QVW_REFRESH) log.push_back("refresh " + hook.name);
        if (message == WM_QVW_APPLY) {
            log.push_back("apply " + hook.name);
            if (onApply) onApply(hook.name);
            // Returning here skips CallWindowProcA, so the answer alone decides whether the sheet
            // sees success.
            if (auto answer = answers.find(hook.name); answer != answers.end()) return answer->second;
        }
        return CallWindowProcA(hook.previous, window, message, w, l);
    }
    // The statics outlive each test, so they are cleared on both sides of it.
    static void Reset()
    {
        hooks.clear();
        log.clear();
        answers.clear();
        onApply = nullptr;
    }
};

class Apply : public Live {
protected:
    void SetUp() override
    {
        Live::SetUp();
        PageHooks::Reset();
    }
    void TearDown() override
    {
        // The fixture is torn down while the map is still filled, so Proc's hooks.at still finds
        // every window that is sent messages during the teardown.
        Live::TearDown();
        PageHooks::Reset();
    }
    void HookPages()
    {
        // Needs the page windows to exist, so it is called after OpenCamera.
        for (const std::string& tab : Tabs()) {
            CQvlPage* page = PageNamed(tab.c_str());
            ASSERT_NE(page->m_hWnd, nullptr) << tab;
            auto previous = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrA(page->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PageHooks::Proc)));
            PageHooks::hooks[page->m_hWnd] = {tab, previous};
        }
    }
    HWND PageWindow(const char* tab) const { return PageNamed(tab)->m_hWnd; }
    // Strips the six-character "apply " prefix, leaving tab names in the order they were applied.
    static std::vector<std::string> Applied()
    {
        std::vector<std::string> applied;
        for (const std::string& line : PageHooks::log)
            if (line.rfind("apply ", 0) == 0) applied.push_back(line.substr(6));
        return applied;
    }
    // Returns log.size() when the line is absent, so a missing line compares as later than every
    // logged one.
    static size_t IndexOf(const std::string& line, size_t from = 0)
    {
        auto it = std::find(PageHooks::log.begin() + (long)from, PageHooks::log.end(), line);
        return (size_t)(it - PageHooks::log.begin());
    }
    // A change on a page marks Apply pending, as a page's control does.
    void ChangeSomething()
    {
        Ctrl()->SetApply(1);
        ASSERT_TRUE(Enabled(kApply));
    }
};

// Both Applied() and the failure rows are checked against this order.
const std::vector<std::string> kApplyOrder = {"Camera",   "ROI",   "LUT",    "Sequence",  "Acq Trig",
                                              "Exposure", "Comms", "Status", "I/O Ports", "Interrupt"};

TEST_F(Apply, WritesThePagesInOrderThenRefreshesThem)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_NO_FATAL_FAILURE(HookPages());
    ASSERT_NO_FATAL_FAILURE(ChangeSomething());
    Press(kApply);
    EXPECT_EQ(Applied(), kApplyOrder);
    // Refreshing begins only after the last page has been applied.
    EXPECT_LT(IndexOf("apply Interrupt"), IndexOf("refresh Camera"));
    EXPECT_FALSE(Enabled(kApply));
    EXPECT_TRUE(reports.empty()) << reports.front().message;
}

struct FailRow {
    const char* page;
    size_t applied; // pages sent WM_QVW_APPLY, the failing one included
};

class ApplyFailure : public Apply, public ::testing::WithParamInterface<FailRow> { };

TEST_P(ApplyFailure, StopsAtTheFailingPageWithoutTheBoardWideApply)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_NO_FATAL_FAILURE(HookPages());
    // Any nonzero answer counts as failure; Sequence is fourth in kApplyOrder, so its row expects
    // four applies.
    PageHooks::answers[GetParam().page] = 1;
    ASSERT_NO_FATAL_FAILURE(ChangeSomething());
    Press(kApply);
    std::vector<std::string> const expected(kApplyOrder.begin(), kApplyOrder.begin() + (long)GetParam().applied);
    EXPECT_EQ(Applied(), expected);
    // The chain stopped: nothing was refreshed, Apply is no longer pending.
    EXPECT_EQ(IndexOf("refresh Camera"), PageHooks::log.size());
    EXPECT_FALSE(Enabled(kApply));
}

INSTANTIATE_TEST_SUITE_P(Pages, ApplyFailure,
                         ::testing::Values(FailRow{"Camera", 1}, FailRow{"Sequence", 4}, FailRow{"Interrupt", 10}),
                         [](const auto& info) { return std::string(info.param.page); });

TEST_F(Apply, APageWithAWaitingMessageIsReportedAndAppliedAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_NO_FATAL_FAILURE(HookPages());
    HWND const roi = PageWindow("ROI");
    // Posting to ROI while Camera applies leaves a message waiting in ROI's queue when its turn
    // comes.
    PageHooks::onApply = [roi](const std::string& page) {
        if (page == "Camera") PostMessageA(roi, WM_QVW_REFRESH, 0, 0);
    };
    ASSERT_NO_FATAL_FAILURE(ChangeSomething());
    Press(kApply);
    std::vector<std::string> expected = kApplyOrder;
    // Index 1 is "ROI": it drops out of its place and is applied last instead.
    expected.erase(expected.begin() + 1);
    expected.push_back("ROI");
    EXPECT_EQ(Applied(), expected);
    // The refresh that waited came first, then the apply it held back.
    size_t const waited = IndexOf("refresh ROI");
    EXPECT_LT(waited, IndexOf("apply ROI"));
    EXPECT_LT(IndexOf("apply ROI"), IndexOf("refresh Camera"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].function, "QvlCtrl::OnApply");
    EXPECT_NE(reports[0].message.find("ROI"), std::string::npos) << reports[0].message;
    EXPECT_FALSE(Enabled(kApply));
}

TEST_F(Apply, LiveGoesOnAfterTheHeldBackPageIsApplied)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_NO_FATAL_FAILURE(HookPages());
    HWND const lut = PageWindow("LUT");
    // LUT's queue gets a refresh while ROI applies, the page just before LUT.
    PageHooks::onApply = [lut](const std::string& page) {
        if (page == "ROI") PostMessageA(lut, WM_QVW_REFRESH, 0, 0);
    };
    Press(kLive);
    std::vector<std::string> const applied = Applied();
    // Held back once and then applied once, as the final page, before live acquisition starts.
    EXPECT_EQ(std::count(applied.begin(), applied.end(), "LUT"), 1);
    EXPECT_EQ(applied.back(), "LUT");
    EXPECT_TRUE(Enabled(kFreeze));
    u32 const next = Dma().CameraOf(0).FramesSent();
    EXPECT_EQ(SendAndShow(), next);
}

} // namespace
} // namespace paneltest
